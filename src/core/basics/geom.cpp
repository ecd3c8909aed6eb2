/*
 * Does the rectangle arithmetic for float and whole-pixel rectangles: unions, intersections, the
 * box of a turned rectangle and the conversion from float to pixels. Both kinds store an origin
 * and a size, so the operations turn sizes into far edges, compare edges and subtract to get a
 * size back. The integer code widens to 64 bits for this and clamps on the way out, since an
 * origin plus a size can exceed 32 bits.
 */
#include "core/basics/geom.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::core {

std::int32_t sat_add(std::int32_t a, std::int64_t b) {
    // Added in 64 bits and then clamped: 2147483647 plus 1 stays 2147483647 and does not wrap to a
    // negative edge.
    const std::int64_t s = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Rect Rect::united(const Rect& o) const {
    const float left = min_number(x, o.x), top = min_number(y, o.y);
    const float r = max_number(right(), o.right()), b = max_number(bottom(), o.bottom());
    return Rect{left, top, r - left, b - top};
}

Rect Rect::intersected(const Rect& o) const {
    const float left = std::max(x, o.x), top = std::max(y, o.y);
    const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // For spans 0 to 10 and 20 to 30, left is 20 and r is 10, so the width becomes 0 while the
    // origin stays at 20.
    return Rect{left, top, r > left ? r - left : 0.0f, b > top ? b - top : 0.0f};
}

Rect Rect::rotated_bounds(float angle) const {
    if (angle == 0.0f) return *this;
    const float cx = x + w * 0.5f;
    const float cy = y + h * 0.5f;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    // Each corner is turned about the centre and the extremes are kept. A 4 by 2 rectangle at the
    // origin turned by a quarter circle gives, up to rounding, x 1, y -1, width 2, height 4.
    for (int i = 0; i < 4; ++i) {
        const float dx = corners[i].x - cx;
        const float dy = corners[i].y - cy;
        const float px = cx + dx * c - dy * s;
        const float py = cy + dx * s + dy * c;
        // The first corner sets the limits; starting from 0 would stretch the box to the
        // coordinate origin.
        if (i == 0) {
            min_x = max_x = px;
            min_y = max_y = py;
            continue;
        }
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    return Rect{min_x, min_y, max_x - min_x, max_y - min_y};
}

// Rounds the edges, not the size: x 1.5 with width 2 ends at 3.5, so the pixels run from 1 to 4
// and the width is 3.
IRect IRect::from_rect(const Rect& r) {
    const std::int32_t x = saturate_floor<std::int32_t>(r.x);
    const std::int32_t y = saturate_floor<std::int32_t>(r.y);
    const std::int32_t right = saturate_ceil<std::int32_t>(r.x + r.w);
    const std::int32_t bottom = saturate_ceil<std::int32_t>(r.y + r.h);
    // 64-bit so that right − x cannot overflow when the two lie far apart.
    const std::int64_t w = std::int64_t{right} - x;
    const std::int64_t h = std::int64_t{bottom} - y;
    return IRect{x, y, w > 0 ? static_cast<std::uint32_t>(w) : 0u,
                 h > 0 ? static_cast<std::uint32_t>(h) : 0u};
}

namespace {

constexpr std::int64_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

// Negative differences, as disjoint rectangles produce, become 0.
std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, k_u32_max));
}
// Far edges in 64 bits: unlike right() and bottom(), never saturated.
std::int64_t right64(const IRect& r) { return std::int64_t{r.x} + r.w; }
std::int64_t bottom64(const IRect& r) { return std::int64_t{r.y} + r.h; }

}  // namespace

std::int32_t IRect::right() const { return sat_add(x, w); }
std::int32_t IRect::bottom() const { return sat_add(y, h); }

bool IRect::contains(std::int32_t px, std::int32_t py) const {
    return x <= px && px < right() && y <= py && py < bottom();
}

IRect IRect::united(const IRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    // Held in 64 bits so that the subtractions below cannot overflow; a span too wide for the size
    // field is clamped.
    const std::int64_t ux = std::min(x, o.x), uy = std::min(y, o.y);
    return IRect{static_cast<std::int32_t>(ux), static_cast<std::int32_t>(uy),
                 clamp_u32(std::max(right64(*this), right64(o)) - ux),
                 clamp_u32(std::max(bottom64(*this), bottom64(o)) - uy)};
}

IRect IRect::intersected(const IRect& o) const {
    const std::int64_t left = std::max(x, o.x), top = std::max(y, o.y);
    const std::int64_t r = std::min(right64(*this), right64(o));
    const std::int64_t b = std::min(bottom64(*this), bottom64(o));
    return IRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                 clamp_u32(r - left), clamp_u32(b - top)};
}

std::uint64_t overlap(const IRect& a, const IRect& b) {
    const std::int64_t left = std::max(a.x, b.x), rt = std::min(a.right(), b.right());
    const std::int64_t top = std::max(a.y, b.y), bot = std::min(a.bottom(), b.bottom());
    // Must come before the casts, which would turn a negative side into a huge one. With saturated
    // edges a side is at most 2^32 - 1, so the product fits in 64 unsigned bits.
    if (rt <= left || bot <= top) return 0;
    return static_cast<std::uint64_t>(rt - left) * static_cast<std::uint64_t>(bot - top);
}

std::string debug_string(const IRect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.w, r.h);
}

}  // namespace qy::core
