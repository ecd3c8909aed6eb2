#pragma once
// The canvas's right-click menu: the editing commands that apply to what is
// selected, as menu data (so tests read the entries) and drawn by the menu
// layer. Choosing an entry only appends its command.

#include "app/application/action.hpp"
#include "app/menus/menu.hpp"
#include "core/model/object.hpp"
#include "core/model/tools.hpp"

#include <optional>
#include <vector>

namespace qy::app::editor {

class EditorDoc;

inline constexpr float k_context_menu_min_width = 190.0f;  // points

// The tool that draws objects of this kind (an arrow without heads is a
// line); none for pictures.
std::optional<core::Tool> tool_for_object(const core::Object& object);

// The entries for the document's current selection, top to bottom.
std::vector<menus::MenuEntry> context_menu_entries(const EditorDoc& doc);

// Draws the menu into the open pop-up; a chosen entry appends its command
// to `actions` and closes the menu.
void context_menu(const EditorDoc& doc, std::vector<application::Action>& actions);

// Before the menu opens: the topmost unlocked object under `p` becomes the
// only selection unless it is selected already; a miss keeps the selection.
void select_for_context_menu(EditorDoc& doc, core::Point p, float tolerance);

}  // namespace qy::app::editor
