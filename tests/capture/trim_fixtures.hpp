#pragma once
// Sources for the trimmed-export tests (recordings of numbered frames made
// by our own encoder, with PCM audio when asked) and what the tests read the
// outputs back with: our parser, ffprobe and ffmpeg's decoder.

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/export_trimmed.hpp"
#include "capture/video/mp4/parser.hpp"
#include "movie_fixtures.hpp"
#include "wav_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qy::capture::video::edit::trim_test {

namespace fs = std::filesystem;
using core::Rgba8;

inline Duration secs(double s) { return Duration::from_seconds(s); }
inline TimeRange range(double a, double b) { return {secs(a), secs(b)}; }

// [SECTION] Sources

// Frame i shows its number as a colour: ones, tens and hundreds in the
// red, green and blue channels, 25 levels apart so encoding cannot blur them.
inline Rgba8 code_of(std::uint64_t i) {
    return {static_cast<std::uint8_t>(20 + i % 10 * 23), static_cast<std::uint8_t>(20 + i / 10 % 10 * 23),
            static_cast<std::uint8_t>(20 + i / 100 % 10 * 23), 255};
}

// The frame number a decoded frame shows, read at its centre.
inline std::int64_t number_of(const RgbaImage& frame) {
    const Rgba8 p = frame.pixel(frame.width() / 2, frame.height() / 2);
    auto digit = [](std::uint8_t v) { return (std::lround((v - 20) / 23.0) + 10) % 10; };
    return digit(p.r) + 10 * digit(p.g) + 100 * digit(p.b);
}

// A mono 16-bit PCM tone whose sample k is k (wrapping), `frames` long.
inline std::vector<std::uint8_t> counting_pcm(std::size_t frames) {
    std::vector<std::uint8_t> out(frames * 2);
    for (std::size_t k = 0; k < frames; ++k) {
        out[2 * k] = static_cast<std::uint8_t>(k);
        out[2 * k + 1] = static_cast<std::uint8_t>(k >> 8);
    }
    return out;
}

inline constexpr std::uint32_t k_pcm_rate = 8000;

// A recording of `frames` numbered frames at `fps` made with our encoder,
// with `pcm_seconds` of counting PCM audio (a QuickTime file then).
inline fs::path recording(const std::string& name, std::uint32_t frames, std::uint32_t fps, std::uint32_t w,
                   std::uint32_t h, double pcm_seconds = 0) {
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const fs::path out = test::fixture_dir() / name;
    EncodeSink sink = QY_MUST(EncodeSink::create(out, w, h, fps, fps * 1000));
    RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t i = 0; i < frames; ++i) {
        frame.fill(code_of(i));
        QY_MUST(sink.push(frame, 1000, false));
    }
    mp4::Mp4Writer writer = QY_MUST(std::move(sink).finish());
    if (pcm_seconds > 0) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(
            counting_pcm(static_cast<std::size_t>(pcm_seconds * k_pcm_rate)));
        auto at = std::make_shared<std::size_t>(0);
        QY_MUST(writer.add_pcm_audio(k_pcm_rate, 1, [bytes, at](std::span<std::uint8_t> b) -> Result<std::size_t> {
            const std::size_t n = std::min(b.size(), bytes->size() - *at);
            std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(*at), n, b.begin());
            *at += n;
            return n;
        }));
    }
    QY_MUST(writer.write_file(out, pcm_seconds > 0 ? mp4::Flavour::Mov : mp4::Flavour::Mp4));
    made[name] = out;
    return out;
}

// 10 s at 30 fps, 64 × 48.
inline fs::path ten_seconds() { return recording("trim-ten.mp4", 300, 30, 64, 48); }

// [SECTION] Reading outputs back

inline mp4::Movie parse(const fs::path& movie) {
    const test::OpenFile file(movie);
    return QY_MUST(mp4::parse_movie(file.fd()));
}

inline std::vector<std::uint32_t> durations_of(const mp4::Track& track) {
    std::vector<std::uint32_t> out;
    for (const mp4::Sample& s : track.samples) out.push_back(s.duration);
    return out;
}

inline std::vector<std::size_t> sync_indices(const mp4::Track& track) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < track.samples.size(); ++i)
        if (track.samples[i].sync) out.push_back(i);
    return out;
}

inline std::string probe(const fs::path& movie, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(movie.string());
    const qy::test::ToolRun run = qy::test::run_tool(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

// ffmpeg decodes the whole movie without a word.
inline void expect_clean_decode(const fs::path& movie) {
    const qy::test::ToolRun run =
        qy::test::run_tool({"ffmpeg", "-v", "error", "-i", movie.string(), "-f", "null", "-"});
    EXPECT_EQ(run.status, 0) << movie;
    EXPECT_EQ(run.output, "") << movie;
}

inline Result<void> export_to(const fs::path& source, const fs::path& output, std::vector<TimeRange> kept) {
    return export_trimmed(source, output, kept, [](std::uint64_t, std::uint64_t) {});
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qy::capture::video::edit::trim_test
