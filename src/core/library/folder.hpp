#pragma once
// Writes below a library folder that never leave it. Every folder under the
// root is opened one name at a time without following links, and files are
// created, replaced, moved in and removed inside the opened folder, so a
// link planted anywhere below the root is refused (a folder) or replaced
// (a file), never followed. The root itself is the user's choice and may be
// a link. Thread-safe: nothing is shared between calls.

#include "core/basics/error.hpp"
#include "core/basics/file.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace qy::core::library {

enum class MakeFolders : bool { No, Yes };

// The folder `relative` below `root` ("" is the root itself,
// "Captures/2025-03" a month folder), made on the way when asked. A link or
// a non-folder on the way fails with "{path} is a link or not a folder".
Result<file::Fd> open_folder(const std::filesystem::path& root, std::string_view relative,
                             MakeFolders make);

// Replaces root/relative through a fresh temporary sibling in the same
// folder (file::replace_at); the folders on the way must exist.
Result<void> replace_file(const std::filesystem::path& root, std::string_view relative,
                          std::span<const std::uint8_t> bytes, std::string_view temp_extension);

// Moves `source` to root/relative, never over an existing entry: a rename,
// or across file systems a synced copy (the result is then true and the
// source stays). On failure nothing is left at root/relative.
Result<bool> move_in(const std::filesystem::path& source, const std::filesystem::path& root,
                     std::string_view relative);

// Renames root/relative back to `dest`, never over an existing file.
Result<void> move_out(const std::filesystem::path& root, std::string_view relative,
                      const std::filesystem::path& dest);

// Removes root/relative (a link itself, never what it points to). A missing
// file, or a link or a missing folder on the way, removes nothing.
void remove_file(const std::filesystem::path& root, std::string_view relative);

}  // namespace qy::core::library
