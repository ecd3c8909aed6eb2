#pragma once
// The crop tool: drag a handle or an edge of the crop frame, move the frame,
// or draw a new one.

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

// The handle or edge of `frame` hit at p within `radius` (0 to 7, corners
// and edge centres clockwise from the top-left); none elsewhere.
std::optional<std::uint8_t> crop_handle_at(const core::Rect& frame, core::Point p, float radius);

// Keeps a crop rectangle inside a picture of W × H after its size changed
// (undo, redo, a new base): clipped to the picture, or cleared when nothing
// of it is left.
void fit_crop_to_image(std::optional<core::Rect>& crop, std::uint32_t W, std::uint32_t H);

std::unique_ptr<ToolBehaviour> make_crop_tool();

}  // namespace qy::app::editor::tools
