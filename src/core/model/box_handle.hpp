#pragma once
// The eight resize handles of a box and the one rule of what dragging each
// does, shared by every box the user resizes: annotations, the crop frame
// and the capture overlay's region.

#include "core/basics/geom.hpp"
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

// Where the handle sits on the box with corners `lo` (top-left) and `hi`.
constexpr Point box_handle_point(Point lo, Point hi, BoxHandle h) {
    const MovedEdges m = moved_edges(h);
    const float cx = lo.x + (hi.x - lo.x) / 2.0f;
    const float cy = lo.y + (hi.y - lo.y) / 2.0f;
    return {m.left ? lo.x : m.right ? hi.x : cx, m.top ? lo.y : m.bottom ? hi.y : cy};
}
constexpr Point box_handle_point(const Rect& b, BoxHandle h) {
    return box_handle_point(b.top_left(), b.bottom_right(), h);
}

// The resize rule: the edges the handle moves go to p, the others stay.
// The result may be inside out; callers order or flip it as they need. On
// the corners every edge it does not move stays exactly where it was;
// a Rect's far edges may come back an ulp off when the values are
// fractional (see Rect::from_edges).
constexpr void drag_box_handle(Point& lo, Point& hi, BoxHandle h, Point p) {
    const MovedEdges m = moved_edges(h);
    if (m.left) lo.x = p.x;
    if (m.right) hi.x = p.x;
    if (m.top) lo.y = p.y;
    if (m.bottom) hi.y = p.y;
}
constexpr Rect drag_box_handle(const Rect& b, BoxHandle h, Point p) {
    Point lo = b.top_left(), hi = b.bottom_right();
    drag_box_handle(lo, hi, h, p);
    return Rect::from_edges(lo.x, lo.y, hi.x, hi.y);
}

}  // namespace qy::core
