#pragma once
// A per-frame record of labelled widgets, so tests (and the harness) can find
// a widget by its id or label and read where it was drawn. The records
// belong to the window's context and go with it.

#include "core/basics/geom.hpp"

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {

struct ItemRecord {
    std::string label;  // the widget's label or id text
    core::Rect box;     // screen rectangle in window points
    bool hovered = false;
    bool clicked = false;
    bool enabled = true;  // false: drawn disabled (greyed, takes no click)
};

// Records ImGui's last item under `label` for the current ImGui context.
void note_item(std::string_view label);
// Records an explicit rectangle.
void note_item(std::string_view label, ImVec2 min, ImVec2 max, bool hovered, bool clicked);

// Items of the frame last drawn in that context, in drawing order.
const std::vector<ItemRecord>& recorded_items(ImGuiContext* context);
// The last item with that label; then toolkit windows of that name.
std::optional<ItemRecord> find_item(ImGuiContext* context, std::string_view label);

// Frame layer side.
void begin_item_frame(ImGuiContext* context);
void end_item_frame(ImGuiContext* context);

}  // namespace qy::app::frame
