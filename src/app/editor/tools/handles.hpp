#pragma once
// The handles of an annotation: ids 0 to 7 on the box (corners and edge
// centres clockwise from the top-left), 8 rotation, 9 and 10 the arrow's
// ends, 11 its middle, 20 + i the tip of callout tail i.

#include "core/model/geom.hpp"
#include "core/model/object.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qy::app::editor::tools {

inline constexpr std::uint8_t k_handle_rotate = 8;
inline constexpr std::uint8_t k_handle_arrow_start = 9;
inline constexpr std::uint8_t k_handle_arrow_end = 10;
inline constexpr std::uint8_t k_handle_arrow_middle = 11;
inline constexpr std::uint8_t k_handle_tail = 20;
inline constexpr std::size_t k_max_tail_handles = 235;
inline constexpr float k_rotate_handle_distance = 26.0f;  // points above the top edge

struct Handle {
    std::uint8_t id = 0;
    core::Point at;
};

// Whether rotation applies to the kind (shape, text, callout, stamp,
// image, simplify).
bool rotates(const core::Object& o);
// The box the outline and box handles follow: the rectangle, or the
// bounds for arrows, pens and non-rectangle highlighters; normalised.
core::Rect handle_box(const core::Object& o);
// The point turned by `angle` radians about `c`.
core::Point rotate_about(core::Point p, core::Point c, float angle);
core::Point center_of(const core::Rect& r);
core::Rect normalized(const core::Rect& r);

// The object's handles in id order; `unit` is one screen point in image
// pixels and sets the rotation handle's distance.
std::vector<Handle> handles(const core::Object& o, float unit);
// The first handle within `radius` of p.
std::optional<std::uint8_t> handle_at(const core::Object& o, core::Point p, float unit, float radius);

}  // namespace qy::app::editor::tools
