#pragma once
// Pixel edits of a document's base image under a pixel selection or an
// eraser stroke, and the push–pull hole filling behind the Smart hole fill.
// Each works on a copy of the base and installs it under a new image id; the
// size never changes and objects stay where they are. No undo checkpoint is
// taken here.

#include "core/model/color.hpp"
#include "core/model/geom.hpp"
#include "core/model/imageops_enums.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace qy::core {
class Document;
class RgbaImage;
class Selection;
}  // namespace qy::core

namespace qy::core::imageops {

// Fills the 4-connected area around (x, y) whose pixels differ from the
// clicked one by at most `tolerance` in every channel. False, with nothing
// changed, for a point outside the image.
bool flood_fill(Document& doc, const Paint& paint, std::uint8_t tolerance, float x, float y);

// Paints the selection's bounds with `paint` and blends it in by coverage.
void fill_selection(Document& doc, const Selection& selection, const Paint& paint);

// Empties the selected pixels: towards transparent black, towards the
// document's canvas colour, or by inpainting from their surroundings.
void clear_selection(Document& doc, const Selection& selection, HoleFill fill);

// Moves the selected pixels into a new image object on top (role selection)
// and empties them in the base. Nothing, with nothing changed, for an empty
// selection.
std::optional<std::uint64_t> lift_selection(Document& doc, const Selection& selection,
                                            HoleFill fill);

// Erases along the polyline through `points` (one point: a dot) with a
// round or square tip of `width`, towards the canvas colour. False, with
// nothing changed, when the stroke misses the image.
bool erase(Document& doc, std::span<const Point> points, bool square, float width);

// Fills every pixel of `image` whose coverage in `selection` is 9 or more
// from the pixels around it (a push–pull pyramid). Nothing happens when the
// selection's size differs from the image's or no pixel is known.
void inpaint(RgbaImage& image, const Selection& selection);

}  // namespace qy::core::imageops
