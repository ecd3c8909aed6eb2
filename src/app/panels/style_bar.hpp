#pragma once
// The style bar at the bottom of the main window: on the left what is being
// edited (the current tool's style, the selected objects' style, a tool's
// settings, or a summary of the Library or a video) with its controls; on
// the right, while an image is edited, the panel buttons and the size and
// zoom label with its zoom menu.

#include "app/vocabulary/action.hpp"
#include "app/panels/style_bar_controls.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {
class AppModel;
}

namespace qy::app::panels {

// Draws the bar into the current panel.
void style_bar(model::AppModel& app, std::vector<Action>& actions);

// "{w} × {h}", " @{scale}x" above 1.01, " · {zoom}%".
std::string size_zoom_label(std::uint32_t width, std::uint32_t height, float scale, float zoom);

// The tool that draws this object: `line` for a headless arrow, `pointer`
// for an image, else the tool of the kind's name.
core::Tool tool_for_object(const core::Object& object);

// What the bar edits this frame: the first selected object (object mode)
// when it exists, else the current tool.
struct EditTarget {
    core::Tool tool = core::Tool::Pointer;
    std::optional<core::Object> object;  // object mode: a copy of the selected object
    std::size_t selected = 0;            // number of selected ids
};
EditTarget edit_target(const editor::EditorDoc& doc, core::Tool current);

// The title: the tool's label, "{label} ({n})" with two or more selected.
std::string edit_title(const EditTarget& target);

}  // namespace qy::app::panels
