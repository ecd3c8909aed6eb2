#pragma once
// The program's private temporary folder and fresh file names in it.
// The folder is `quillotype` under the system temporary directory when that
// is a real folder owned by us with mode 0700; otherwise (another user made
// it, or it is a link, or its mode is wider) `quillotype-{uid}` is used, so
// captures and recordings are never readable by other local users.

#include "core/error.hpp"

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

// Whether `folder` is a real folder (not a link), owned by the effective
// user, with exactly the permission bits 0700.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace qy::core
