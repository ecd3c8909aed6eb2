#pragma once
// Small shared services: the private temporary folder and fresh names in it,
// opening paths with the desktop's default application, restarting after
// exit, and display texts for byte counts and program paths.

#include "core/model/color.hpp"
#include "core/basics/temp_files.hpp"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qy::app::shell {

inline constexpr std::string_view k_target = "quillotype::util";

// The private temporary folder (see core/temp_files.hpp), created if needed.
inline std::filesystem::path temp_dir() { return core::temp_dir(); }
// A fresh "{uuid}.{extension}" path in it; the file is not created.
inline std::filesystem::path temp_file(std::string_view extension) {
    return core::temp_file(extension);
}

// Opens a file, folder or URL with the desktop's default application without
// waiting. A failure to start the opener is logged ("open {path}: {error}").
void open_path(const std::string& path);

// Opens the folder of `path` (the path itself when it is a folder). A
// failure is logged ("reveal {folder}: {error}").
void reveal(const std::filesystem::path& path);

// What reveal opens for `path`.
std::filesystem::path reveal_target(const std::filesystem::path& path);

// Starts the program again once this process has ended. Fails silently.
void relaunch_after_exit();
// The same for any process and executable: a shell polls `pid` every 0.2 s
// and starts `exe`, without arguments, once it is gone. Returns whether the
// shell could be started.
bool relaunch_when_gone(pid_t pid, const std::filesystem::path& exe);

// "0 B", "1023 B", "1.0 KB", "1024.0 KB", "1.00 GB" (1 KB = 1024 bytes).
std::string human_bytes(std::uint64_t bytes);

// The display name of a program: the last path component without trailing
// ".app", then ".exe", suffixes ("/usr/bin/viewer" gives "viewer").
std::string program_label(std::string_view path);

// Straight RGBA to premultiplied RGBA, each colour channel rounded to the
// nearest integer of c * a / 255; alpha 0 gives all zeros.
std::array<std::uint8_t, 4> premultiply(std::array<std::uint8_t, 4> rgba);

// A colour as the GUI toolkit's packed premultiplied colour (red in the low
// byte, alpha in the high one).
std::uint32_t to_c32(core::Color color);

}  // namespace qy::app::shell
