#pragma once
// The .qyproj project file: a ZIP archive holding header.json,
// document.json, base.png, one assets/{id}.png per distinct image id and
// thumbnail.png. Saving goes through a `qyproj.tmp` sibling and a rename.

#include "core/error.hpp"
#include "core/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qy::core::project {

// PNG bytes of the image as it is: 8-bit RGBA, libpng's default
// compression and filters. A 0-sized image fails.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Any PNG (palette, grey, 16-bit, interlaced) as RGBA8. Sizes beyond the
// pixel budget are refused before anything is allocated; non-PNG bytes fail.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// The sibling a save writes first: the path with its extension replaced by
// "qyproj.tmp" (a/b.qyproj and a/b both give a/b.qyproj.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `bytes` to temp_path_for(target) in full, fsyncs it and renames it
// over the target. At most one such write per target runs at a time in this
// process. A write failure carries "writing {temp}"; on any failure the old
// target is untouched and the temporary file removed.
Result<void> write_replacing(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes);

// The image scaled by min(max_side / longer side, 1), each side rounded and
// at least 1, by area averaging (never enlarged).
RgbaImage reduce_to_fit(const RgbaImage& image, std::uint32_t max_side);

}  // namespace qy::core::project
