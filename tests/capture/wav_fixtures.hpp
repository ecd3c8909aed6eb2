#pragma once
// Audio fixtures shared by the WAV, mixing and noise-reduction tests: 16-bit
// tracks written with our writer, sines, whole-file reads, and outside
// programs (ffmpeg, ffprobe) run with their output kept in a log.

#include "capture/video/audio/track.hpp"
#include "capture/video/wav.hpp"
#include "core/export_test_util.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QY_HAVE_ALLOCATION_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#endif

namespace qy::capture::test {

using qy::test::TempDir;
namespace wav = video::wav;

inline wav::WavSpec pcm16(std::uint32_t rate, std::uint16_t channels) {
    return {channels, rate, 16, wav::SampleFormat::Int};
}

// Writes interleaved samples as a 16-bit file and returns it as a track.
inline video::audio::AudioTrack write_track(const std::filesystem::path& path, std::uint32_t rate,
                                            std::uint16_t channels,
                                            const std::vector<std::int16_t>& samples) {
    auto writer = QY_MUST(wav::WavWriter::create(path, pcm16(rate, channels)));
    QY_MUST(writer.write_samples(samples));
    QY_MUST(writer.finalize());
    return {path, samples.size() / channels, rate, channels};
}

// Every sample of a 16-bit file.
inline std::vector<std::int16_t> read_samples(const std::filesystem::path& path) {
    auto reader = QY_MUST(wav::WavReader::open(path));
    std::vector<std::int16_t> out(reader.samples_present());
    out.resize(QY_MUST(reader.read_i16(out)));
    return out;
}

// `frames` frames of a sine of `hz` at `amplitude`, one channel.
inline std::vector<std::int16_t> sine(double hz, std::uint32_t rate, std::size_t frames,
                                      double amplitude) {
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return out;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void put_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The largest single allocation since reset(), seen through the
// sanitizer's allocator hooks (absent from builds without AddressSanitizer).
class LargestAllocation {
public:
    static bool available() {
#ifdef QY_HAVE_ALLOCATION_HOOKS
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
        return installed;
#else
        return false;
#endif
    }
    static void reset() { largest().store(0); }
    static std::size_t get() { return largest().load(); }

private:
    static std::atomic<std::size_t>& largest() {
        static std::atomic<std::size_t> value{0};
        return value;
    }
    static void on_malloc(const volatile void*, std::size_t size) {
        std::size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size)) {
        }
    }
    static void on_free(const volatile void*) {}
};

// A RIFF file built by hand from chunks.
inline std::vector<std::uint8_t> riff(std::initializer_list<std::vector<std::uint8_t>> chunks) {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}
inline std::vector<std::uint8_t> chunk(const char* id, std::vector<std::uint8_t> body,
                                std::uint32_t declared = UINT32_MAX) {
    const std::uint32_t size = declared == UINT32_MAX ? static_cast<std::uint32_t>(body.size()) : declared;
    std::vector<std::uint8_t> out(id, id + 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}
// A 16-byte format chunk body at 22050 Hz.
inline std::vector<std::uint8_t> fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                                   std::uint16_t block_align) {
    return {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
            static_cast<std::uint8_t>(channels), 0, 0x22, 0x56, 0, 0, 0, 0, 0, 0,
            static_cast<std::uint8_t>(block_align), 0, static_cast<std::uint8_t>(bits), 0};
}

using ProgramRun = qy::test::ToolRun;

// Runs a program from PATH, its output also kept in `log`.
inline ProgramRun run_program(const std::vector<std::string>& argv,
                              const std::filesystem::path& log) {
    ProgramRun run = qy::test::run_tool(argv);
    put_bytes(log, {run.output.begin(), run.output.end()});
    return run;
}

}  // namespace qy::capture::test
