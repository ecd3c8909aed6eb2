/*
 * Turns a region into four strip rectangles and shows each as its own child window. The strips lie
 * wholly outside the region: for x 100, y 50, 200 by 100, the top one is at (97, 47), 206 by 3,
 * and the right one at (300, 50), 3 by 100.
 */
#include "app/capture/helper/border.hpp"

#include "app/capture/helper/session_window.hpp"
#include "app/frame/children.hpp"

#include <algorithm>
#include <climits>
#include <string>

namespace qy::app::capture_ui::helper {

namespace {

int clamp_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

std::array<BorderStrip, 4> border_strips(const core::IRect& region) {
    // Sums run in 64 bits and are clamped afterwards, so a region near the int limits cannot
    // overflow.
    const std::int64_t x = region.x, y = region.y, w = region.w, h = region.h, t = k_border_thickness;
    return {{
        {clamp_int(x - t), clamp_int(y - t), clamp_int(w + 2 * t), k_border_thickness},
        {clamp_int(x - t), clamp_int(y + h), clamp_int(w + 2 * t), k_border_thickness},
        {clamp_int(x - t), clamp_int(y), k_border_thickness, clamp_int(h)},
        {clamp_int(x + w), clamp_int(y), k_border_thickness, clamp_int(h)},
    }};
}

void show_border(frame::Context& ctx, const core::IRect& region, shell::Color32 color) {
    const auto strips = border_strips(region);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const BorderStrip& s = strips[i];
        frame::ChildOptions c;
        // A region with no height gives side strips of height 0; the window still gets at least 1.
        c.window = session_window("Quillotype Border", s.x, s.y, std::max(s.width, 1), std::max(s.height, 1));
        c.window.focused = false;
        c.taskbar = false;
        c.mouse_passthrough = true;
        // A solid fill: on X11 the server paints the strips, so the first
        // frame round a region sets up no GL for them.
        (void)frame::show_solid_child(ctx, "border " + std::to_string(i), c, shell::to_imgui(color));
    }
}

}  // namespace qy::app::capture_ui::helper
