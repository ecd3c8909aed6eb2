#pragma once
// The top toolbar: the Capture button, Favorites, Select, the user's tool
// strip and More on the left; "Share…", Copy All and the busy indicators on
// the right. Drawn every frame; the row itself only appends commands, its
// menus also edit the settings.

#include "app/frame/response.hpp"
#include "app/shell/theme.hpp"
#include "app/vocabulary/action.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::model {
class AppModel;
}

namespace qy::app::panels {

using vocabulary::Action;

// Where the strip leaves a gap: 0 select and lines, 1 text and badges,
// 2 regions and the highlighter, 3 pixel tools.
int tool_group(core::Tool tool);

// "Select", "Edit Text", or "{label} (Alt+{key})".
std::string tool_tip(core::Tool tool);

// One 34 × 32 button of the strip.
frame::Response tool_button(std::uint8_t icon, shell::ButtonLook look, std::string_view tooltip);

// Draws the row into the current panel.
void toolbar(model::AppModel& app, std::vector<Action>& actions);

}  // namespace qy::app::panels
