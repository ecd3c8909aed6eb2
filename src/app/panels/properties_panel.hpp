#pragma once
// The Properties panel: the style of the first selected object, else the
// current tool's style, options and buttons, else (Select with nothing
// selected) the canvas properties; with the theme row and quick styles for
// annotation tools.

#include "app/vocabulary/action.hpp"
#include "app/editor/editor_doc.hpp"
#include "app/panels/panel_state.hpp"
#include "app/shell/settings.hpp"
#include "core/model/tools.hpp"

#include <vector>

namespace qy::app::panels {

// The tool an object of this kind belongs to (arrows without heads are
// lines, images belong to Select).
core::Tool tool_of_object(const core::Object& o);

// "{width} × {height} px" of the crop rectangle (rounded) or the image.
std::string crop_size_text(const editor::EditorDoc& doc);

// `textures` holds the preview pictures (the window's; none: no pictures).
void properties_panel(shell::Settings& settings, core::Tool tool, PanelState& state,
                      frame::Textures* textures, std::vector<vocabulary::Action>& actions,
                      editor::EditorDoc* doc);

// "Fill hole" with "Auto-fill", "Canvas", "Transparent".
void hole_fill_ui(core::HoleFill& hole_fill);
// Crop, Delete, Fill, Blur, Invert, Copy of a pixel selection.
void selection_buttons(std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::panels
