#pragma once
// The helper's picture files: each capture it answers with is written as a
// fresh PNG in the output folder of the request. That folder must be a real
// folder of ours (not a link, not another user's), and the file is created
// exclusively with mode 0600, so no other local user reads, replaces or
// redirects a capture.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qy::app::capture_ui::helper {

// Writes `picture` as `name` in `folder`; returns the file's path.
Result<std::string> write_picture(const std::filesystem::path& folder, std::string_view name,
                                  const core::RgbaImage& picture);

}  // namespace qy::app::capture_ui::helper
