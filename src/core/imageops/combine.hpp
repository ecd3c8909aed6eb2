#pragma once
// Merging pixels: several images joined into one strip, and annotation
// objects burnt into a document's base image.

#include "core/model/color.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qy::core {
class Document;
class RgbaImage;
}  // namespace qy::core

namespace qy::core::imageops {

// The images in a column (`vertical`) or a row, `gap` pixels apart, each
// centred across the strip and composited over `background`. An empty list
// gives a 1 × 1 transparent image. Fails when the strip would exceed the
// pixel budget.
Result<RgbaImage> combine_images(std::span<const RgbaImage> images, bool vertical,
                                 std::uint32_t gap, Color background);

// Draws the objects with these ids (all objects when `ids` is absent) into
// the base image and removes them; the others stay, in order, above the new
// base. Effects and the canvas colour are not drawn.
void flatten_objects(Document& doc, const std::optional<std::vector<std::uint64_t>>& ids);

}  // namespace qy::core::imageops
