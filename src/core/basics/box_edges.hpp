#pragma once
// The program's one float rectangle by its edges, beside the origin-and-size
// records of geom.hpp: for boxes dragged edge by edge (the resize handles),
// drawn from ImGui's min and max corners, or grown as running bounds. Moving
// one edge never moves another, and every edge comes back exactly as it went
// in, where a Rect's x + w need not give back the right edge it was made
// from.

#include "core/basics/geom.hpp"

namespace qy::core {

// Nothing keeps left <= right or top <= bottom.
struct BoxEdges {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    constexpr float width() const { return right - left; }
    constexpr float height() const { return bottom - top; }
    constexpr Point top_left() const { return {left, top}; }
    constexpr Point bottom_right() const { return {right, bottom}; }

    bool operator==(const BoxEdges&) const = default;
};

}  // namespace qy::core
