#pragma once
// Plane geometry of the document model beyond the records themselves
// (core/basics/geom.hpp): polyline simplification and the JSON forms.

#include "core/basics/geom.hpp"
#include "core/json/describe.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qy::core {

// Drops the points that lie within `epsilon` of the segment between their
// kept neighbours (split at the farthest point, lowest index on ties,
// without recursion). Fewer than 3 points come back as they are.
std::vector<Point> simplify_polyline(std::span<const Point> points, float epsilon);

}  // namespace qy::core

// JSON: {"x": .., "y": ..} and {"x", "y", "w", "h"}, every key required; also
// read from arrays of exactly 2 and 4 numbers. IRect has no JSON form.
template <>
struct qy::json::Describe<qy::core::Point> {
    using T = qy::core::Point;
    static constexpr auto desc = record<T>("Point", req("x", &T::x), req("y", &T::y));
};
template <>
struct qy::json::Describe<qy::core::Rect> {
    using T = qy::core::Rect;
    static constexpr auto desc =
        record<T>("Rect", req("x", &T::x), req("y", &T::y), req("w", &T::w), req("h", &T::h));
};
