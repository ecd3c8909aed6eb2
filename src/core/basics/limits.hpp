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

// Largest files read whole, by what they hold. An image file can hold at
// most the pixel budget at 8 bytes a pixel (16-bit RGBA, uncompressed); a
// project file is a ZIP without zip64.
inline constexpr std::uint64_t k_max_image_file_bytes = std::uint64_t{2} << 30;
inline constexpr std::uint64_t k_max_project_file_bytes = (std::uint64_t{4} << 30) - 1;
inline constexpr std::uint64_t k_max_settings_file_bytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t k_max_ui_memory_file_bytes = std::uint64_t{16} << 20;
// The library index: a few hundred bytes an item, so room for about a
// hundred thousand items, read in well under a second at start-up.
inline constexpr std::uint64_t k_max_library_index_bytes = std::uint64_t{64} << 20;

// What one project may hold in all: the pixels of its base and assets
// together, the inflated bytes of its entries together, and the size of one
// JSON entry. Checked against the archive's declared sizes and the PNG
// headers before anything is inflated or decoded.
inline constexpr std::uint64_t k_project_pixel_budget = std::uint64_t{1} << 29;
inline constexpr std::uint64_t k_max_project_inflated_bytes = std::uint64_t{3} << 30;
inline constexpr std::uint64_t k_max_project_json_bytes = std::uint64_t{64} << 20;

// True when w × h pixels fit the pixel budget (and neither side is zero).
constexpr bool fits_pixel_budget(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return false;
    if (w > k_pixel_budget || h > k_pixel_budget) return false;
    return w * h <= k_pixel_budget;
}

}  // namespace qy::limits
