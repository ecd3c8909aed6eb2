#pragma once
// What a widget reports for the frame it was drawn in.

#include <imgui.h>

namespace qy::app::frame {

struct Response {
    bool clicked = false;
    bool hovered = false;
    bool held = false;  // the primary button is down on the widget
    ImVec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

}  // namespace qy::app::frame
