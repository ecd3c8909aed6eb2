#pragma once
// The eight resize handles of a box and the one rule of what dragging each
// does, shared by every box the user resizes: annotations, the crop frame
// and the capture overlay's region.

#include "core/basics/box_edges.hpp"
#include "core/model/geom.hpp"

#include <cstdint>

namespace qy::core {

// Corners and edge centres clockwise from the top-left; the values are the
// editor's handle ids 0 to 7.
enum class BoxHandle : std::uint8_t {
    TopLeft,
    Top,
    TopRight,
    Right,
    BottomRight,
    Bottom,
    BottomLeft,
    Left,
};
inline constexpr std::uint8_t k_box_handle_count = 8;

// Which edges a handle moves.
struct MovedEdges {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
};

constexpr MovedEdges moved_edges(BoxHandle h) {
    switch (h) {
        case BoxHandle::TopLeft: return {true, true, false, false};
        case BoxHandle::Top: return {false, true, false, false};
        case BoxHandle::TopRight: return {false, true, true, false};
        case BoxHandle::Right: return {false, false, true, false};
        case BoxHandle::BottomRight: return {false, false, true, true};
        case BoxHandle::Bottom: return {false, false, false, true};
        case BoxHandle::BottomLeft: return {true, false, false, true};
        case BoxHandle::Left: return {true, false, false, false};
    }
    return {};
}

constexpr bool is_corner(BoxHandle h) {
    const MovedEdges m = moved_edges(h);
    return (m.left || m.right) && (m.top || m.bottom);
}

// Where the handle sits on the box.
constexpr Point box_handle_point(const BoxEdges& b, BoxHandle h) {
    const MovedEdges m = moved_edges(h);
    const float cx = b.left + (b.right - b.left) / 2.0f;
    const float cy = b.top + (b.bottom - b.top) / 2.0f;
    return {m.left ? b.left : m.right ? b.right : cx, m.top ? b.top : m.bottom ? b.bottom : cy};
}

// The resize rule: the edges the handle moves go to p, the others stay.
// The result may be inside out; callers order or flip it as they need.
constexpr BoxEdges drag_box_handle(BoxEdges b, BoxHandle h, Point p) {
    const MovedEdges m = moved_edges(h);
    if (m.left) b.left = p.x;
    if (m.right) b.right = p.x;
    if (m.top) b.top = p.y;
    if (m.bottom) b.bottom = p.y;
    return b;
}

}  // namespace qy::core
