#pragma once
// The menus the top toolbar opens: the Capture context menu (presets and
// the Capture window), the Favorites menu, the More tools menu and its
// Customize Toolbar submenu. The content functions draw into the open
// popup; the operations below them are what a click does, so tests can run
// them without pixels.

#include "app/vocabulary/action.hpp"
#include "app/shell/settings.hpp"

#include <string>
#include <vector>

namespace qy::app::panels {

using vocabulary::Action;

// [SECTION] Contents (drawn every frame while the popup is open)
void capture_context_menu(const shell::Settings& settings, std::vector<Action>& actions);
void favorites_menu(shell::Settings& settings, std::vector<Action>& actions);
void more_tools_menu(const std::vector<core::Tool>& strip, std::vector<core::Tool>& live,
                     core::Tool current, std::vector<Action>& actions);
void customize_toolbar_menu(std::vector<core::Tool>& live);

// [SECTION] What the entries do
// "{tool} — {name}".
std::string favorite_label(const shell::Favorite& favorite);
// The favourite's style becomes its tool's prototype and the tool is chosen.
void choose_favorite(shell::Settings& settings, std::size_t index, std::vector<Action>& actions);
// Removes the entry at `index` (nothing when there is none).
void remove_favorite(shell::Settings& settings, std::size_t index);
// The tools the More menu lists: Tool order, without the pointer and the
// tools on the strip.
std::vector<core::Tool> more_tools(const std::vector<core::Tool>& strip);
// Ticking appends the tool at the end; unticking removes every copy.
void set_on_toolbar(std::vector<core::Tool>& live, core::Tool tool, bool ticked);

}  // namespace qy::app::panels
