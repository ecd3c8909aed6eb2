#pragma once
// Replacing a file safely: the new content goes to a temporary sibling
// (written with a loop, then fsync'd), which is renamed over the target, and
// the folder is fsync'd. At most one replacement per target path runs at a
// time in this process (an autosave and an exit save wait for each other
// instead of sharing the temporary file).

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qy::core {

// The target with its extension replaced by `extension` ("settings.json" and
// "json.tmp" give "settings.json.tmp"; a name without an extension gains it).
std::filesystem::path sibling_with_extension(const std::filesystem::path& target,
                                             std::string_view extension);

// Writes `bytes` to `temp` (default: the target's name plus ".tmp"), then
// renames it over `target`. The target's permission bits are kept when it
// exists. On failure the target is untouched and the temporary file removed.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const std::filesystem::path& temp = {});

// For writers that need a path of their own (ZIP, video muxers): `produce`
// creates the file at the temporary path it is given; it is then fsync'd and
// renamed over the target, under the same per-path lock.
Result<void> replace_file_with(
    const std::filesystem::path& target, const std::filesystem::path& temp,
    const std::function<Result<void>(const std::filesystem::path& temp)>& produce);

}  // namespace qy::core
