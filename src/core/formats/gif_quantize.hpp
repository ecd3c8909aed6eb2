#pragma once
// Colour reduction for GIF frames: a NeuQuant neural-network quantiser and
// the builder that turns an RGBA image into palette indices with a two-level
// alpha. Shared by the single-image GIF export and the animated GIF writer.

#include "core/basics/pixels.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qy::core::gif_quantize {

using Rgb = std::array<std::uint8_t, 3>;

// The nearest entry of a palette (1..256 colours) by the sum of absolute
// channel differences, ties to the lower index.
class NearestColor {
public:
    NearestColor() = default;
    explicit NearestColor(std::vector<Rgb> palette);

    const std::vector<Rgb>& palette() const { return m_palette; }
    std::uint8_t index_of(Rgb c) const;
    // The distance from `c` to its nearest entry.
    int distance_of(Rgb c) const;

private:
    std::vector<Rgb> m_palette;
    std::vector<std::uint8_t> m_by_green;            // palette indices sorted by green
    std::array<std::uint16_t, 257> m_green_start{};  // first m_by_green slot with green >= g
};

// Learns a palette of `colors` (2..256) entries from RGB samples. `sample`
// is the sampling factor, 1 (every pixel, best) to 30 (fastest).
class NeuQuant {
public:
    NeuQuant(const std::vector<Rgb>& pixels, int colors, int sample);

    const std::vector<Rgb>& palette() const { return m_nearest.palette(); }
    // Index of the palette entry nearest to the colour (sum of absolute
    // channel differences).
    std::uint8_t index_of(Rgb c) const { return m_nearest.index_of(c); }

private:
    NearestColor m_nearest;
};

// A palette of at most `colors` (2..256) entries for many frames' samples:
// the colours that cover large areas (flat backgrounds, bars, white paper)
// exactly, so they need no dithering, and NeuQuant's colours for the rest.
std::vector<Rgb> learn_palette(const std::vector<Rgb>& samples, int colors);

// One frame as palette indices, row by row from the top left.
struct IndexedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Rgb> palette;  // 1..256 entries
    std::vector<std::uint8_t> indices;
    std::optional<std::uint8_t> transparent;  // index written for alpha 0
};

// Alpha 0 becomes the transparent index, every other alpha is opaque. When
// the image then holds at most 256 distinct colours (transparency counting
// as one) they form the palette exactly; otherwise NeuQuant at `speed`
// (1..30, clamped) computes it. Mapping runs on the worker pool.
IndexedFrame frame_from_rgba(const RgbaImage& image, int speed);

}  // namespace qy::core::gif_quantize
