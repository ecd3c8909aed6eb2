#pragma once
// What a widget reports for the frame it was drawn in.

#include "core/basics/geom.hpp"

namespace qy::app::frame {

struct Response {
    bool clicked = false;
    bool hovered = false;
    bool held = false;  // the primary button is down on the widget
    core::Rect rect;    // where it was drawn, in window points
};

}  // namespace qy::app::frame
