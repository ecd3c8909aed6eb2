#pragma once
// What the save paths ask of the file system about an output: its container
// (by extension), whether it is the source itself, and the sibling a movie
// written onto its own source goes through.

#include "capture/video/mp4/layout.hpp"

#include <filesystem>

namespace qy::capture::video::edit {

// QuickTime MOV when the last component's extension is "mov" in any
// letter case; MP4 otherwise, also for ".mov", "a.mov.mp4" and names without
// an extension.
mp4::Flavour container_for(const std::filesystem::path& output);

// Both paths resolve to the same canonical path, or name the same inode (a
// hard link). False when either cannot be resolved, e.g. does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// `output` with its extension replaced by "qytrim" (clip.mp4 → clip.qytrim),
// the name cut on a character boundary to fit one file-name component.
std::filesystem::path trim_sibling(const std::filesystem::path& output);

}  // namespace qy::capture::video::edit
