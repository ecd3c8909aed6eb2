#pragma once
// The points and rectangles of the whole program, origin top-left, y down:
// float ones for the document model, the screen and the UI, whole-pixel ones
// for crops, dirty areas, render regions, screen regions and the capture
// helper's wire protocol. Every rectangle is its top-left corner and size,
// its far edges exclusive.

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace qy::core {

struct Point {
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const Point&) const = default;
};

struct IPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const IPoint&) const = default;
};

// Nothing keeps w and h non-negative.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    // A rectangle by its edges. x + (r - x) gives back r exactly for whole
    // numbers below 2^24 (window and pixel geometry); for fractional edges
    // a far edge read back may be one ulp off the one given.
    static constexpr Rect from_edges(float l, float t, float r, float b) {
        return {l, t, r - l, b - t};
    }

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    constexpr Point top_left() const { return {x, y}; }
    constexpr Point bottom_right() const { return {right(), bottom()}; }
    // Move one edge, the opposite one staying (up to that ulp).
    constexpr void set_left(float l) { w = right() - l, x = l; }
    constexpr void set_top(float t) { h = bottom() - t, y = t; }
    constexpr void set_right(float r) { w = r - x; }
    constexpr void set_bottom(float b) { h = b - y; }
    // No positive area (a NaN extent counts as none).
    bool empty() const { return !(w > 0.0f && h > 0.0f); }
    // x <= px < right and y <= py < bottom.
    bool contains(Point p) const { return x <= p.x && p.x < right() && y <= p.y && p.y < bottom(); }
    // The smallest rectangle holding both: least origin, greatest far
    // edges, where a NaN edge gives way to the other's. Empty ones count
    // too: callers with a rectangle that stands for "nothing yet" skip it.
    Rect united(const Rect& o) const;
    // The common part; w and h are 0 when the two do not overlap.
    Rect intersected(const Rect& o) const;

    // The axis-aligned box of this rectangle turned by `angle` radians about
    // its centre (clockwise on screen for a positive angle). An angle of ±0
    // returns the rectangle unchanged, not normalised.
    Rect rotated_bounds(float angle) const;

    bool operator==(const Rect&) const = default;
};

struct IRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    // The smallest pixel rectangle covering every pixel `r` overlaps: floor of
    // the origin, ceiling of the far edges, saturating; a non-positive extent
    // gives 0.
    static IRect from_rect(const Rect& r);

    // x + w and y + h, saturating at the i32 limits.
    std::int32_t right() const;
    std::int32_t bottom() const;
    bool empty() const { return w == 0 || h == 0; }
    // x <= px < right and y <= py < bottom.
    bool contains(std::int32_t px, std::int32_t py) const;
    bool contains(IPoint p) const { return contains(p.x, p.y); }
    // The smallest rectangle holding both, its size saturating; an empty
    // one adds nothing.
    IRect united(const IRect& o) const;
    // The common part, far edges taken unsaturated; w and h are 0 when the
    // two do not overlap.
    IRect intersected(const IRect& o) const;

    bool operator==(const IRect&) const = default;
};

// Saturating i32 + i64 (offsets and sums of edges).
std::int32_t sat_add(std::int32_t a, std::int64_t b);
// Area of the intersection, 0 when the two do not overlap.
std::uint64_t overlap(const IRect& a, const IRect& b);

// "Rect { x: 10, y: 20, width: 300, height: 200 }": the form error messages
// print.
std::string debug_string(const IRect& r);

}  // namespace qy::core

template <>
struct fmt::formatter<qy::core::IRect> : fmt::formatter<std::string> {
    auto format(const qy::core::IRect& r, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(qy::core::debug_string(r), ctx);
    }
};
