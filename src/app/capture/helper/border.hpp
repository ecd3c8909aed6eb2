#pragma once
// The frame round a region being recorded or captured: four thin windows
// just outside it, above everything, that the pointer passes through and
// the grabs of the region never see.

#include "app/capture/helper/protocol.hpp"
#include "app/frame/frame.hpp"
#include "app/shell/theme.hpp"

#include <array>

namespace qy::app::capture_ui::helper {

inline constexpr int k_border_thickness = 3;

struct BorderStrip {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BorderStrip&) const = default;
};

// Top, bottom, left, right: the top and bottom strips cover the corners.
std::array<BorderStrip, 4> border_strips(const core::IRect& region);

// Shows the four strips for this frame of the calling window, filled with
// `color`; the same windows are moved and recoloured from frame to frame,
// and closed in the first frame that does not show them.
void show_border(frame::Context& ctx, const core::IRect& region, shell::Color32 color);

}  // namespace qy::app::capture_ui::helper
