#pragma once
// Sine tones for the audio tests, and measuring the tone of a WAV file.

#include "capture/video/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

namespace qy::capture::test {

// One sine tone, 16-bit, interleaved over `channels`.
inline std::vector<std::int16_t> tone(double hz, std::uint32_t rate, std::uint16_t channels,
                               std::size_t frames, std::size_t offset = 0) {
    std::vector<std::int16_t> out;
    out.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + offset) / rate;
        const auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * t)));
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

// A WAV file of `seconds` of the tone, for a player to play.
inline void write_tone_wav(const std::filesystem::path& path, double hz, std::uint32_t rate,
                           std::uint16_t channels, double seconds) {
    auto w = QY_MUST(video::wav::WavWriter::create(path, {channels, rate, 16, video::wav::SampleFormat::Int}));
    QY_MUST(w.write_samples(tone(hz, rate, channels, static_cast<std::size_t>(seconds * rate))));
    QY_MUST(w.finalize());
}

// The tone's frequency in the first channel from its rising zero crossings,
// measured between the first and the last of them (silence around the tone
// is left out).
inline double measured_hz(const std::filesystem::path& path, std::uint16_t* channels = nullptr,
                          std::uint32_t* rate = nullptr,
                          std::uint64_t max_frames = UINT64_MAX) {
    auto reader = QY_MUST(video::wav::WavReader::open(path));
    const std::uint16_t n = reader.spec().channels;
    if (channels) *channels = n;
    if (rate) *rate = reader.spec().sample_rate;
    std::vector<std::int16_t> s(std::min<std::uint64_t>(reader.frames(), max_frames) * n);
    s.resize(QY_MUST(reader.read_i16(s)));
    std::int64_t first = -1, last = -1, count = 0;
    for (std::size_t i = n; i < s.size(); i += n) {
        if (s[i - n] < 0 && s[i] >= 0) {
            const auto frame = static_cast<std::int64_t>(i / n);
            if (first < 0) first = frame;
            last = frame;
            ++count;
        }
    }
    if (count < 3) return 0;
    return static_cast<double>(count - 1) * reader.spec().sample_rate / static_cast<double>(last - first);
}

}  // namespace qy::capture::test
