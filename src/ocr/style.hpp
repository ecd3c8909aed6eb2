#pragma once
// The look of a recognised line guessed from its pixels alone: the colour of
// its text and of what is behind it, the text size and whether it is bold.
// Edit Text and Auto Simplify cover a line with its background and put text
// or a bar of its colour on top.

#include "core/basics/pixels.hpp"
#include "ocr/text_line.hpp"

namespace qy::ocr::style {

struct EstimatedStyle {
    core::Rgba8 text_color{0, 0, 0, 255};
    core::Rgba8 background_color{255, 255, 255, 255};
    // In image pixels: what the caller uses as the font size.
    float size = 1;
    bool bold = false;
};

// Never fails. A box outside the image, empty after clipping or not finite
// gives black on white at three quarters of its height (at least 1).
EstimatedStyle estimate(const core::RgbaImage& image, const core::Rect& box);

}  // namespace qy::ocr::style
