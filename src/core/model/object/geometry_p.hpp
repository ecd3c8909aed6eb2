#pragma once
// Geometry rules shared by the object geometry and hit testing.

#include "core/model/geom.hpp"

#include <span>

namespace qy::core::geometry {

// The box of a point list: (0, 0, 0, 0) when empty; NaN coordinates skipped.
Rect box_of(std::span<const Point> points);

}  // namespace qy::core::geometry
