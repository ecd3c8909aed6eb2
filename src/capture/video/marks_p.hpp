#pragma once
// The marks layer's drawing step, shared with the benchmark that draws the
// same paths straight onto a frame-sized cairo surface.

#include "capture/video/marks.hpp"

#include <cairo.h>

namespace qy::capture::video::marks::detail {

// ea > 0.003 and at least one point.
bool is_visible(const ScreenMark& mark);

// Strokes (and for an arrow fills the head of) one mark on `cr`, whose
// matrix maps screen units to pixels. False when the mark's path cannot be
// built (a coordinate or the width is not finite) or draws nothing (an arrow
// shorter than one unit); nothing is drawn then.
bool draw_mark(cairo_t* cr, const ScreenMark& mark);

}  // namespace qy::capture::video::marks::detail
