#pragma once
// Pixel selections: an 8-bit coverage mask over an image (partial coverage
// along anti-aliased edges) with the bounding box of its covered pixels,
// the marquee builders, the magic wand, and the merge, test and extract
// operations of the pixel-selection tools.

#include "core/model/geom.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qy::core {

// How a new selection merges into the current one.
enum class CombineMode : std::uint8_t { Replace, Add, Subtract, Intersect };

class Selection {
public:
    // A pixel is inside from this coverage on (contains, edge_pixels).
    static constexpr std::uint8_t k_inside = 128;

    // Every builder makes a mask of max(width, 1) × max(height, 1), the size
    // of the image the selection belongs to.
    static Selection all(std::uint32_t width, std::uint32_t height);
    static Selection empty(std::uint32_t width, std::uint32_t height);
    // Hard-edged: edges rounded to whole pixels (halves away from zero),
    // clipped to width × height.
    static Selection rect(std::uint32_t width, std::uint32_t height, const Rect& r);
    // The anti-aliased ellipse inscribed in `r` (each extent at least 0.01);
    // empty when an edge is not finite.
    static Selection ellipse(std::uint32_t width, std::uint32_t height, const Rect& r);
    // The anti-aliased closed polygon through `points`, filled even-odd;
    // empty for fewer than three points or a point that is not finite.
    static Selection polygon(std::uint32_t width, std::uint32_t height,
                             std::span<const Point> points);
    // The pixels whose largest channel difference (alpha included) from the
    // seed pixel is at most `tolerance`: only those 4-connected to the seed
    // when `contiguous`, else all of them. Coverage is 0 or 255; a seed
    // outside the image gives an empty selection.
    static Selection magic_wand(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                std::uint8_t tolerance, bool contiguous);

    std::uint32_t width() const { return m_mask.width; }
    std::uint32_t height() const { return m_mask.height; }
    const Mask& mask() const { return m_mask; }
    std::uint8_t coverage(std::uint32_t x, std::uint32_t y) const { return m_mask.at(x, y); }
    // The smallest rectangle holding every pixel of non-zero coverage;
    // all zero when there is none. Always describes the current mask.
    const IRect& bounds() const { return m_bounds; }

    // Every coverage v becomes 255 − v.
    void invert();
    // Merges `other` in: Replace copies it (size included); Add takes the
    // larger coverage, Subtract the difference (at least 0), Intersect the
    // smaller, pairing pixels by their index in the mask bytes over the
    // shorter of the two masks.
    void combine(const Selection& other, CombineMode mode);
    // Whether the pixel under (x, y) is inside; false outside the mask.
    bool contains(float x, float y) const;
    // The selected pixels of `image` cropped to the bounds, alpha scaled by
    // coverage; at least 1 × 1 (transparent when nothing is selected).
    RgbaImage extract(const RgbaImage& image) const;
    // The inside pixels with at least one of their four neighbours outside
    // the mask or not inside, in row order (the marching-ants outline).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_pixels() const;

    bool operator==(const Selection&) const = default;

private:
    Selection(std::uint32_t width, std::uint32_t height);
    void rescan_bounds();

    Mask m_mask;
    IRect m_bounds;
};

}  // namespace qy::core
