#pragma once
// The top toolbar: the Capture button, Favorites, Select, the user's tool
// strip and More on the left; "Share…", Copy All and the busy indicators on
// the right. Drawn every frame; the row itself only appends commands, its
// menus also edit the settings.

#include "app/application/action.hpp"
#include "app/frame/response.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::application {
class QuillotypeApp;
}

namespace qy::app::panels {

using application::Action;

// Where the strip leaves a gap: 0 select and lines, 1 text and badges,
// 2 regions and the highlighter, 3 pixel tools.
int tool_group(core::Tool tool);

// "Select", "Edit Text", or "{label} (Alt+{key})".
std::string tool_tip(core::Tool tool);

// One 34 × 32 button of the strip.
frame::Response tool_button(std::uint8_t icon, bool selected, std::string_view tooltip);

// Draws the row into the current panel.
void toolbar(application::QuillotypeApp& app, std::vector<Action>& actions);

}  // namespace qy::app::panels
