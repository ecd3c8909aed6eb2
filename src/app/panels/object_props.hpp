#pragma once
// The style editor of one annotation object: a section per kind, then the
// object's opacity and drop shadow. It edits a working copy in place and
// reports whether anything changed; the Properties panel commits it.

#include "app/vocabulary/action.hpp"
#include "app/panels/panel_state.hpp"
#include "app/panels/widgets.hpp"
#include "core/model/object.hpp"

#include <vector>

namespace qy::app::panels {

// The point "Curved" hands to ArrowObj::set_mid_handle: a bow of a fifth of
// the arrow's length to the side of its midpoint.
core::Point curve_handle(const core::ArrowObj& arrow);
// "Add tail": below and to the right of the box.
core::Point new_tail(const core::Rect& box);
// "Original size": the image's pixel size about the same centre.
core::Rect original_size_rect(const core::Rect& rect, std::uint32_t width, std::uint32_t height);
// Alpha sliders: shown as a percentage; set back cut to a whole number.
float alpha_percent(std::uint8_t alpha);
std::uint8_t alpha_from_percent(float percent);

bool object_props_ui(PanelState& state, frame::Textures* textures, core::Object& object,
                     CustomColors custom, std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::panels
