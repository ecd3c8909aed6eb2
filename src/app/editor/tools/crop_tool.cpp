/*
 * Starts a crop drag and trims a frame that no longer fits. A press takes the current frame, or
 * the whole picture when there is none, asks crop_handle_at what lies under the pointer and stores
 * a gesture::Crop as the document's interaction. on_drag then derives the frame from that record
 * through crop_step, so the press must fill in the start point and the frame as it was.
 */
#include "app/editor/tools/crop_tool.hpp"

#include "core/model/box_handle.hpp"

#include <algorithm>
#include <cmath>

namespace qy::app::editor::tools {

std::optional<std::uint8_t> crop_handle_at(const core::Rect& f, core::Point p, float radius) {
    const float l = f.x, t = f.y, r = f.x + f.w, b = f.y + f.h;
    // The handle points are tested before the edges, so near a corner the corner wins over the two
    // edges meeting there.
    for (std::uint8_t i = 0; i < core::k_box_handle_count; ++i) {
        const core::Point h = core::box_handle_point(f, static_cast<core::BoxHandle>(i));
        if (std::hypot(h.x - p.x, h.y - p.y) <= radius) return i;
    }
    const bool within_y = p.y > t && p.y < b, within_x = p.x > l && p.x < r;
    if (within_y && std::abs(p.x - l) < radius) return 7;
    if (within_y && std::abs(p.x - r) < radius) return 3;
    if (within_x && std::abs(p.y - t) < radius) return 1;
    if (within_x && std::abs(p.y - b) < radius) return 5;
    return std::nullopt;
}

void fit_crop_to_image(std::optional<core::Rect>& crop, std::uint32_t W, std::uint32_t H) {
    if (!crop) return;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float l = std::max(std::min(crop->x, crop->x + crop->w), 0.0f);
    const float t = std::max(std::min(crop->y, crop->y + crop->h), 0.0f);
    const float r = std::min(std::max(crop->x, crop->x + crop->w), fw);
    const float b = std::min(std::max(crop->y, crop->y + crop->h), fh);
    // A crop of {90, 10, 30, 20} in a 100 × 100 picture becomes {90, 10, 10, 20}; with less than
    // one pixel left either way it is cleared.
    if (r - l < 1.0f || b - t < 1.0f) {
        crop.reset();
        return;
    }
    *crop = core::Rect{l, t, r - l, b - t};
}

namespace {

class CropTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        const auto& base = c.doc.document.base;
        const core::Rect whole{0, 0, static_cast<float>(base.width()), static_cast<float>(base.height())};
        const core::Rect frame = c.doc.crop.value_or(whole);
        const std::optional<std::uint8_t> hit = crop_handle_at(frame, c.p, k_crop_handle_factor * c.tolerance);
        c.doc.crop = frame;
        const bool inside = c.p.x >= frame.x && c.p.x <= frame.x + frame.w && c.p.y >= frame.y &&
                            c.p.y <= frame.y + frame.h;
        gesture::Crop g;
        g.start = c.p;
        g.origin = {frame.x, frame.y};
        g.width = frame.w;
        g.height = frame.h;
        // A frame covering the whole picture has no room to move, so a press inside it draws a new
        // one.
        g.active = hit.has_value() || (inside && frame != whole);
        g.handle = hit.value_or(gesture::k_crop_move);
        c.doc.interaction = g;
    }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Crosshair; }
};

}  // namespace

std::unique_ptr<ToolBehaviour> make_crop_tool() { return std::make_unique<CropTool>(); }

}  // namespace qy::app::editor::tools
