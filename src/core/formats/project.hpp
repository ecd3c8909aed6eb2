#pragma once
// The .qyproj project file: a ZIP archive holding header.json,
// document.json, base.png, one assets/{id}.png per distinct image id and
// thumbnail.png. Saving goes through a fresh sibling with the extension
// `qyproj.tmp` and a rename.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/basics/resample.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace qy::core {
class Document;
class ImageRef;
}

namespace qy::core::project {

// Serialises the document to `path` through write_replacing; nothing is
// written when building the archive fails. The document is left unchanged.
Result<void> save(const Document& doc, const std::filesystem::path& path);

// Reads the project file at `path`. Every failure carries "reading {path}";
// one from an entry's content names the entry too
// ("reading a.qyproj: base.png: not a PNG image").
Result<Document> load(const std::filesystem::path& path);

// The whole archive: header.json, document.json (deflated), base.png, one
// assets/{id}.png per distinct image id, thumbnail.png (stored). The same
// document always gives the same bytes.
Result<std::vector<std::uint8_t>> to_bytes(const Document& doc);

// Parses an archive held in memory. The document starts unchanged:
// revision and saved revision 1, dirty Full, no history. The entries stay
// within the project budgets of limits.hpp (inflated bytes, pixels of all
// images together), checked from declared sizes and PNG headers before
// anything large is inflated or allocated.
Result<Document> from_bytes(std::span<const std::uint8_t> bytes);

// The thumbnail stored in the archive: the flattened document reduced to at
// most `max_side` pixels on its longer side.
RgbaImage thumbnail(const Document& doc, std::uint32_t max_side);

// Whether an image id may become part of an entry name.
bool is_safe_asset_id(std::string_view id);

// PNG bytes of the image as it is: 8-bit RGBA, libpng's default
// compression and filters. A 0-sized image fails.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Any PNG (palette, grey, 16-bit, interlaced) as RGBA8. Sizes beyond the
// pixel budget are refused before anything is allocated; non-PNG bytes fail.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// A new image decoded from PNG bytes that keeps them: a project holding it
// stores these bytes as its entry, since they decode to exactly its pixels.
// Fails as decode_png does.
Result<ImageRef> image_from_png(std::vector<std::uint8_t> bytes);

// The extension of the sibling a save writes first: a/b.qyproj and a/b are
// written through a/b.{token}.qyproj.tmp, the token fresh for every save so
// two saves never share it.
inline constexpr std::string_view k_temp_extension = "qyproj.tmp";

// Writes `bytes` to a fresh temporary sibling in full, fsyncs it and renames
// it over the target (file::replace). A write failure carries
// "writing {temp}"; on any failure the old target is untouched and the
// temporary file removed.
Result<void> write_replacing(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes);

// The thumbnail's reduction, kept under this name for its callers.
using resample::reduce_to_fit;

}  // namespace qy::core::project
