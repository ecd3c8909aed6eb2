#pragma once
// The Theme row and the quick-styles strip of the Properties panel: a pick
// makes a quick style the tool's current style and restyles the selected
// objects of that kind; the strip also adds the current style and deletes
// one; a theme regenerates every tool's quick styles and the custom colours.

#include "app/editor/editor_doc.hpp"
#include "app/panels/panel_state.hpp"
#include "core/model/color.hpp"
#include "core/model/tools.hpp"

#include <optional>
#include <vector>

namespace qy::app::panels {

// The sixteen custom colours a new installation starts with.
const std::vector<core::Color>& default_custom_colors();

// The thirteen tools that have a style prototype, in tool order.
const std::vector<core::Tool>& annotation_tools();

// Choosing theme `index`: every annotation tool's quick styles are
// regenerated from its colours and the custom colours refilled.
void choose_theme(std::size_t index, core::QuickStyleMap& quick_styles,
                  const std::vector<core::Theme>& themes, std::vector<core::Color>& my_colors);
// Appends "Custom {n}" with a copy of `style`.
void add_quick_style(core::QuickStyleMap& quick_styles, core::Tool tool, const core::Object& style);
// What a pick stores as the tool's current style: the picked look over the
// tool's own prototype, never the selected object's geometry, text or id.
core::Object picked_tool_style(const std::optional<core::Object>& tool_style,
                               const core::Object& picked);

void themes_ui(core::QuickStyleMap& quick_styles, const std::vector<core::Theme>& themes,
               std::vector<core::Color>& my_colors, std::size_t& theme_index);

// True when the user picked a style in this frame (after it was applied).
bool quick_styles_ui(core::Tool tool, core::QuickStyleMap& quick_styles,
                     core::PrototypeMap& current_styles, const core::Object& edited,
                     const std::optional<core::Object>& tool_style, PanelState& state,
                     frame::Textures* textures, editor::EditorDoc* doc);

}  // namespace qy::app::panels
