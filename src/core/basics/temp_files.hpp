#pragma once
// The program's private temporary folder and fresh file names in it.
// The folder is `quillotype` under the system temporary directory when that
// is a real folder owned by us with mode 0700; otherwise (another user made
// it, or it is a link, or its mode is wider) `quillotype-{uid}` is used, so
// captures and recordings are never readable by other local users.

#include "core/basics/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qy::core {

// The system temporary directory: $TMPDIR when it names an absolute path,
// else /tmp.
std::filesystem::path system_temp_dir();

// The private folder, created with mode 0700 when missing. Never fails: a
// creation that fails is ignored and whoever writes there gets the error.
std::filesystem::path temp_dir();

// A fresh random (version 4) UUID as 32 lower-case hexadecimal digits.
std::string fresh_uuid_hex();

// "{temp_dir}/{uuid}.{extension}"; the file itself is not created.
std::filesystem::path temp_file(std::string_view extension);

// A file made in the temporary folder, created exclusively (never an existing
// file or a link) with mode 0600 and open for writing.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
};
Result<TempFile> create_temp_file(std::string_view extension);

// Removes from the private folder the files of the capture helper's name
// forms ("{uuid}.json" requests, "{uuid}.png" and "step-{uuid}-{n}.png"
// pictures) last changed more than `older_than_secs` ago: what a killed
// program or helper left. A request pipe of a helper started ahead goes too,
// unless a live helper still holds its lock on it. Returns how many went.
std::size_t sweep_temp_dir(std::int64_t older_than_secs);

// Whether `path` is a request or picture file of the helper in the private
// folder (its name forms above), which the helper may remove when done.
bool is_helper_temp_file(const std::filesystem::path& path);

// Whether `folder` is a real folder (not a link), owned by the effective
// user, with exactly the permission bits 0700.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace qy::core
