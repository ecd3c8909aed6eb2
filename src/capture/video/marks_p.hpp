#pragma once
// The marks layer's drawing step, shared with the benchmark that draws the
// same paths straight onto a frame-sized cairo surface.

#include "capture/video/marks.hpp"

#include <cairo.h>

#include <cstdint>

namespace qy::capture::video::marks::detail {

// ea > 0.003 and at least one point.
bool is_visible(const ScreenMark& mark);

// Strokes (and for an arrow fills the head of) one mark on `cr`, whose
// matrix maps screen units to pixels. False when the mark's path cannot be
// built (a coordinate or the width is not finite) or draws nothing (an arrow
// shorter than one unit); nothing is drawn then.
bool draw_mark(cairo_t* cr, const ScreenMark& mark);

// Premultiplied source-over of n layer pixels (cairo ARGB32 words) onto n
// opaque RGBA frame pixels; a pixel of alpha 0 leaves its frame pixel as it
// was. blend_pixel is the plain rule that blend_row (vectorised) must equal.
void blend_row(const std::uint32_t* src, std::uint8_t* dst, std::uint32_t n);
void blend_pixel(std::uint32_t src, std::uint8_t* dst);
// The same onto B,G,R,X frame pixels, the layer's own byte order.
void blend_row_bgrx(const std::uint32_t* src, std::uint8_t* dst, std::uint32_t n);

}  // namespace qy::capture::video::marks::detail
