#pragma once
// Output file names: a user's pattern with {date}, {app} and the like
// expanded into a stem that is safe as one file name, and the first free
// "{stem}.{ext}" / "{stem} {n}.{ext}" in a folder.

#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qy::core {
class Document;
}

namespace qy::core::export_ {

// Replaces {date}, {time}, {datetime}, {app}, {title}, {type}, {counter},
// {width} and {height} (in that order, each everywhere it occurs), then
// cleans the result. Without a document the time is now and the capture
// facts are "Capture" or empty. Never empty ("Capture" instead), at most 60
// characters.
std::string expand_pattern(std::string_view pattern, const Document* document,
                           std::uint32_t counter);

// The cleaning applied to names and titles and to the whole result: / \ : * ?
// " < > | become "-", white space is trimmed from both ends, other control
// characters become "-" (a NUL would cut the path short), and the text is
// cut after 60 characters. Invalid UTF-8 becomes U+FFFD.
std::string clean_name(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The first of folder/"{stem}.{ext}", folder/"{stem} 2.{ext}", … whose
// metadata cannot be read (following symbolic links). Creates nothing.
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view ext);

// The first name of unique_path's sequence that this call could create
// as a new empty file (file::create_new): two writers at once never get
// the same name, and no existing file is ever replaced. The caller fills
// the file (or removes it when it cannot).
Result<std::filesystem::path> claim_unique_path(const std::filesystem::path& folder,
                                                std::string_view stem, std::string_view ext);

}  // namespace qy::core::export_
