#pragma once
// Smart Move's element search: the on-screen element (a button, an icon, a
// word) under a pressed pixel, told from the flat background around it.

#include "core/model/geom.hpp"

#include <cstdint>
#include <optional>

namespace qy::core {
class RgbaImage;
}

namespace qy::core::imageops {

// A pixel stands out when a channel (alpha included) differs from the
// background by more than this.
inline constexpr int k_element_threshold = 28;

// The box around the element under pixel (x, y): the region of standing-out
// pixels grown through 7 × 7 windows from the first one within 11 pixels,
// plus a 2-pixel margin (its origin raised to 0, its size kept). None when
// the background cannot be sampled, nothing stands out nearby, or the
// region grows past a third of the image.
std::optional<Rect> find_element(const RgbaImage& image, std::int64_t x, std::int64_t y);

}  // namespace qy::core::imageops
