#pragma once
// Destructive geometry edits of a document: crop, trim, mirror, turn,
// resample and canvas changes. Each builds a new base image and moves the
// annotation objects so they stay on the same picture content. None takes
// an undo checkpoint: the caller does, and drops it when nothing changed.

#include "core/model/color.hpp"
#include "core/model/geom.hpp"

#include <cstdint>

namespace qy::core {
class Document;
}

namespace qy::core::imageops {

// Keeps the part of the base inside `r` (clamped to the image); objects move
// by the cut-off offset. False, with nothing changed, when the clamped
// rectangle is empty.
bool crop(Document& doc, const IRect& r);

// Crops away the border whose pixels differ from the top-left pixel by at
// most `tolerance` in every channel. False for images of a side ≤ 1, uniform
// images and images with no such border.
bool auto_trim(Document& doc, std::uint8_t tolerance);

// Which way flip() mirrors.
enum class Mirror : std::uint8_t { LeftToRight, TopToBottom };
// Which way rotate90() turns, as seen on screen.
enum class QuarterTurn : std::uint8_t { Clockwise, CounterClockwise };

// Mirrors the image; rotations are negated and image objects toggle the
// matching flip flag.
void flip(Document& doc, Mirror mirror);

// A quarter turn.
void rotate90(Document& doc, QuarterTurn turn);
void rotate180(Document& doc);

// Turns by `degrees` (clockwise on screen for positive angles) onto a canvas
// just large enough for the turned picture; the uncovered corners take
// `fill`. False, with nothing changed, when that canvas exceeds the pixel
// budget.
bool rotate_arbitrary(Document& doc, Color fill, float degrees);

// Resamples the base to width × height with the filter of the Resize dialog
// (0 nearest, 1 bilinear, 2 bicubic Catmull-Rom, 3 and above Lanczos-3) and
// scales the objects. False, with nothing changed, for a zero side, the
// current size, or a size beyond the pixel budget.
bool resize(Document& doc, std::uint32_t width, std::uint32_t height, std::uint8_t filter);

// A canvas of width × height in `fill` with the old picture placed by the
// anchor (3 · row + column on a 3 × 3 grid, 0 top-left … 8 bottom-right;
// larger values count as 8); objects move with the picture. False, with
// nothing changed, when the canvas exceeds the pixel budget.
bool canvas_size(Document& doc, std::uint32_t width, std::uint32_t height, std::uint8_t anchor,
                 Color fill);

// Grows the canvas (never shrinks it) to hold the visual bounds of every
// visible object, the new area in `fill`. False when nothing needs adding
// (or the grown canvas exceeds the pixel budget).
bool expand_to_fit_objects(Document& doc, Color fill);

}  // namespace qy::core::imageops
