#pragma once
// One drag step of the gesture in progress, by its kind. Each step marks
// only the union of the object's old and new visual bounds dirty (the
// whole canvas for a spotlight); a resize starts again from the pressed
// copy, so nothing accumulates over many steps.

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

// The point p with the direction from q snapped to the nearest 45°; the
// length stays.
core::Point snap_45(core::Point q, core::Point p);
// The rectangle between the press and the pointer: Shift makes it a square,
// Alt centres it on the press; normalised.
core::Rect drag_rect(core::Point start, core::Point p, bool shift, bool alt);
// The box rule of a resize handle: the new (possibly negative) rectangle of
// `at_press` with handle 0 to 7 dragged to p.
core::Rect resize_rect(const core::Object& at_press, std::uint8_t handle, core::Point p, bool shift, bool alt);
// The crop frame after a step; image W × H, the result in whole pixels,
// at least 1 × 1 and inside the image.
core::Rect crop_step(const gesture::Crop& crop, core::Point p, std::uint32_t W, std::uint32_t H,
                     std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect);

// Applies one step of `doc.interaction` for the pointer at c.p.
void on_drag(ToolContext& c);

}  // namespace qy::app::editor::tools
