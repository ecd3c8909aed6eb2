#pragma once
// Geometry rules shared by the object geometry and hit testing.

#include "core/model/geom.hpp"

#include <span>

namespace qy::core::geometry {

// The box of a point list: (0, 0, 0, 0) when empty; NaN coordinates skipped.
Rect box_of(std::span<const Point> points);

// The union of two rectangles, where an all-zero `a` counts as nothing; each
// edge comparison ignores a NaN operand.
Rect join(const Rect& a, const Rect& b);

}  // namespace qy::core::geometry
