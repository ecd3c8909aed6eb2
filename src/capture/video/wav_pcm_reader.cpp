/*
 * Hands out a 16-bit PCM WAV file as little-endian bytes that stop after a set number of frames.
 * open() checks the format and turns the frame limit into a sample budget, which read() lowers as
 * it pulls samples from the WavReader and splits them into bytes. into_source() moves the reader,
 * position and budget included, into a callable.
 */
#include "capture/video/wav_pcm_reader.hpp"

#include <algorithm>
#include <memory>

namespace qy::capture::video {

namespace {
// Samples converted per call at most, so a large buffer needs no large copy.
constexpr std::size_t k_batch = 16384;
}  // namespace

Result<WavPcmReader> WavPcmReader::open(const std::filesystem::path& path, std::uint64_t frames) {
    auto opened = [&]() -> Result<WavPcmReader> {
        wav::WavReader reader = QY_TRY(wav::WavReader::open(path));
        if (!wav::is_pcm16(reader.spec()))
            return fail("unsupported WAV format ({}-bit {}), only 16-bit integer PCM is stored",
                        reader.spec().bits_per_sample,
                        reader.spec().sample_format == wav::SampleFormat::Float ? "float" : "integer");
        WavPcmReader out(std::move(reader));
        const std::uint64_t channels = std::max<std::uint16_t>(out.m_reader.spec().channels, 1);
        // The budget counts samples over all channels: 100 stereo frames give 200. A product past
        // 64 bits would wrap to a small budget, so it becomes UINT64_MAX instead.
        out.m_budget = frames > UINT64_MAX / channels ? UINT64_MAX : frames * channels;
        return out;
    }();
    if (!opened) return Failure{std::move(opened).error().context(fmt::format("opening {}", path.string()))};
    return opened;
}

Result<std::size_t> WavPcmReader::read(std::span<std::uint8_t> out) {
    // The smallest limit wins: 4097 bytes of room with ample budget gives 2048 samples.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({out.size() / 2, m_budget, k_batch}));
    if (want == 0) return std::size_t{0};
    m_samples.resize(want);
    const std::size_t got = QY_TRY(m_reader.read_i16(m_samples));
    for (std::size_t i = 0; i < got; ++i) {
        const auto v = static_cast<std::uint16_t>(m_samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    m_budget -= got;
    return got * 2;
}

mp4::PcmSource WavPcmReader::into_source() && {
    // PcmSource is a std::function, which must be copyable; the reader is not.
    auto shared = std::make_shared<WavPcmReader>(std::move(*this));
    return [shared](std::span<std::uint8_t> out) { return shared->read(out); };
}

}  // namespace qy::capture::video
