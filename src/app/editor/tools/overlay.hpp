#pragma once
// The editing aids drawn over the image: selection outlines and handles,
// the group bounds, the gesture in progress, the polygon being clicked, the
// pixel selection with marching ants, the crop frame and the live size
// label; and the tools' previews at the pointer. None of it is part of the
// document or of exported pictures. Sizes are points.

#include "app/editor/tools/tool.hpp"

#include <cstdint>
#include <string>

namespace qy::app::editor::tools {

inline constexpr std::size_t k_edge_pixel_limit = 59'999;
inline constexpr std::size_t k_edge_pixel_budget = 20'000;

// The live label of an object being shaped: "{length} px  {angle}°" for an
// arrow, "{w} × {h}" of the bounds otherwise, in whole image pixels.
std::string size_label(const core::Object& o);
// The crop frame's label "{w} × {h}".
std::string crop_label(const core::Rect& frame);

// Every how many edge pixels one is drawn: 0 draws none (too many, or the
// selection is a plain rectangle whose ants say it all).
std::size_t edge_pixel_stride(std::size_t n, std::uint32_t bounds_w, std::uint32_t bounds_h, bool corners_selected);

// The cursor over a handle of a selected object.
frame::CursorShape cursor_for_handle(std::uint8_t handle);

void draw_overlays(const OverlayContext& c);

// Tool previews at the pointer.
void draw_brush_preview(const OverlayContext& c);
void draw_eraser_preview(const OverlayContext& c);
void draw_step_preview(const OverlayContext& c);

}  // namespace qy::app::editor::tools
