#pragma once
// Named size limits, checked with 64-bit arithmetic wherever a size comes
// from a file or a user number.

#include <cstdint>

namespace qy::limits {

// Most pixels one image, pixmap, layer or effect canvas may hold (2^28).
inline constexpr std::uint64_t k_pixel_budget = std::uint64_t{1} << 28;

// Widest pixmap: 4 bytes a pixel must fit a signed 32-bit row stride.
inline constexpr std::uint64_t k_max_pixmap_width = 536'870'911;

// cairo refuses surfaces with a side above this; draw through views.
inline constexpr int k_cairo_max_side = 32767;

// True when w × h pixels fit the pixel budget (and neither side is zero).
constexpr bool fits_pixel_budget(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return false;
    if (w > k_pixel_budget || h > k_pixel_budget) return false;
    return w * h <= k_pixel_budget;
}

}  // namespace qy::limits
