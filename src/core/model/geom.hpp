#pragma once
// Plane geometry shared by the whole document model: points and rectangles
// in base-image pixels (origin top-left, y down), whole-pixel rectangles,
// the bounds of a turned rectangle and polyline simplification.

#include "core/basics/irect.hpp"
#include "core/json/describe.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qy::core {

struct Point {
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const Point&) const = default;
};

// Top-left corner and size. Nothing keeps w and h non-negative.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    // The axis-aligned box of this rectangle turned by `angle` radians about
    // its centre (clockwise on screen for a positive angle). An angle of ±0
    // returns the rectangle unchanged, not normalised.
    Rect rotated_bounds(float angle) const;

    bool operator==(const Rect&) const = default;
};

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
