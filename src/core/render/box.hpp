/*
 * Holds half-open rectangles as edges: Box::of widens an IRect before adding, intersect and join
 * combine boxes, and rect() narrows the result back to an IRect.
 */
#pragma once
// The renderers' pixel rectangle: 64-bit edges, so growing and intersecting
// rectangles near the coordinate limits never wraps.

#include "core/model/geom.hpp"

#include <algorithm>
#include <cstdint>

namespace qy::core::render {

struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;

    static Box of(const IRect& r) {
        return {r.x, r.y, r.x + std::int64_t{r.w}, r.y + std::int64_t{r.h}};
    }
    bool empty() const { return right <= left || bottom <= top; }
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }
    Box intersect(const Box& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    // An empty box is left out, since its coordinates would otherwise stretch the result.
    Box join(const Box& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    bool contains(const Box& o) const {
        return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
    }
    // Needs edges that fit 32 bits and a box that is not inverted: intersecting 0 to 2 with 5 to 9
    // gives width -3, which the unsigned cast turns into a huge size.
    IRect rect() const {
        return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height())};
    }
};

}  // namespace qy::core::render
