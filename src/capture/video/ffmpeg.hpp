#pragma once
// The system's ffmpeg, which muxes AAC audio into recordings and makes HEVC
// copies: where it is, and running it with our fixed leading options.

#include "core/basics/error.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::capture::video {

// Searched after the folders of PATH, in this order.
inline const std::vector<std::filesystem::path> k_ffmpeg_folders = {
    "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"};

// The ffmpeg program to use, as an absolute path, or none. Reads the
// environment on every call: QY_CAPTURE_NO_FFMPEG (anything but empty or
// "0") hides it, QY_CAPTURE_FFMPEG names it (a regular file, else none).
// Without either the search of PATH and k_ffmpeg_folders runs once per
// process and is kept.
std::optional<std::filesystem::path> ffmpeg_path();

// The search itself: "ffmpeg" in each entry of `path_variable` (split at
// ":", an empty entry being the current folder; none when unset), then in
// `folders`; the first regular file (links followed) wins.
std::optional<std::filesystem::path> find_ffmpeg(std::optional<std::string_view> path_variable,
                                                 std::span<const std::filesystem::path> folders);

// `p` made absolute and normalised: how paths are handed to ffmpeg, so no
// name can pass for an option or a protocol.
std::filesystem::path absolute_path(const std::filesystem::path& p);

// Runs ffmpeg with "-y -hide_banner -nostdin -loglevel error" and `args`,
// without a shell or a time limit, and waits. Errors: the system's reason
// under "running ffmpeg" when it cannot start; "ffmpeg exited with {exit
// status N | signal N}: {the last 4 KiB of its standard error, trimmed}".
Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args);

}  // namespace qy::capture::video
