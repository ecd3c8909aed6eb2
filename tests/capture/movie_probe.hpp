#pragma once
// What tests ask ffprobe and ffmpeg about a movie they made: its streams and
// durations, and how loud its audio is around a frequency.

#include "support/run_tool.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace qy::capture::test {

// What ffprobe sees: "type:codec" of each stream, its duration, and the
// file's.
struct Probed {
    std::vector<std::string> streams;
    std::vector<double> durations;
    double duration = 0;
};

inline Probed ffprobe(const std::filesystem::path& path) {
    const auto run = ::qy::test::run_tool({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,codec_name,duration:format=duration",
                                           "-of", "default=nw=1", path.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    Probed out;
    std::istringstream lines(run.output);
    std::string codec;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("codec_name=")) codec = line.substr(11);
        if (line.starts_with("codec_type=")) out.streams.push_back(line.substr(11) + ":" + codec);
        if (!line.starts_with("duration=")) continue;
        // Each stream's comes after its name and type, the file's last.
        out.duration = std::atof(line.c_str() + 9);
        if (out.durations.size() < out.streams.size()) out.durations.push_back(out.duration);
    }
    return out;
}

// The RMS level in dB (all channels) of `movie`'s first audio stream in a
// narrow band around `hz`, as ffmpeg's bandpass and astats measure it; -inf
// when nothing was measured.
inline double band_level_db(const std::filesystem::path& movie, double hz) {
    const auto run = ::qy::test::run_tool(
        {"ffmpeg", "-hide_banner", "-nostats", "-i", movie.string(), "-map", "0:a:0", "-af",
         fmt::format("bandpass=f={}:width_type=h:w={},astats", hz, hz / 20), "-f", "null", "-"});
    // The overall figure is the last one printed.
    const std::string key = "RMS level dB: ";
    const auto at = run.output.rfind(key);
    if (at == std::string::npos) return -HUGE_VAL;
    return std::atof(run.output.c_str() + at + key.size());
}

}  // namespace qy::capture::test
