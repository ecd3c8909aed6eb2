/*
 * Holds the tools that work on the image's pixels instead of its objects. Fill and the magic wand
 * do their work within the press itself. The eraser, the cut-out and most selection shapes only
 * store a starting gesture in c.doc.interaction, and the polygon selection gathers corners in the
 * document over several presses. Undo steps are opened here for filling and erasing, before any
 * pixels change.
 */
#include "app/editor/tools/pixel_tools.hpp"

#include "app/editor/smart_move.hpp"
#include "app/editor/tools/overlay.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/edit.hpp"

#include <cmath>

namespace qy::app::editor::tools {
namespace {

class FillTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        const core::ToolSettings& ts = c.settings.tool_settings;
        core::edit(c.doc.document, "Fill", [&](core::Document& d) {
            // The result of flood_fill is handed on to core::edit as the lambda's own result.
            return core::imageops::flood_fill(d, ts.fill_paint, ts.fill_tolerance, c.p.x, c.p.y);
        });
    }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Cell; }
};

class SelectionTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        EditorDoc& doc = c.doc;
        // A plain press inside the selection lifts its pixels into an object and moves that. With
        // Shift or Alt held, the press starts or extends an outline instead, and the keys are
        // passed on when the polygon is finished.
        if (doc.pixel_selection && doc.pixel_selection->contains(c.p.x, c.p.y) && !c.shift() && !c.alt()) {
            // The lift already changed the document: the release keeps the
            // entry even when the pointer never moves.
            if (const auto id = lift_pixel_selection(doc, c.settings.tool_settings.hole_fill))
                doc.interaction = gesture::Move{{*id}, c.p, c.p, true};
            return;
        }
        if (c.settings.tool_settings.selection_shape == core::SelectionShape::Polygon) {
            // A double-click closes the polygon once it has three corners, and its own position is
            // not added. With fewer corners it counts as one more click.
            if (c.double_click && doc.polygon_points.size() > 2) {
                const std::vector<core::Point> points = std::move(doc.polygon_points);
                // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
                // This also empties the polygon before the selection is finished, and the next
                // click starts a new one.
                doc.polygon_points.clear();
                finish_pixel_selection(doc, c.shift(), c.alt(), points, core::SelectionShape::Polygon);
            } else {
                doc.polygon_points.push_back(c.p);
            }
            return;
        }
        // Starts with the press point alone, which draw_gesture uses as both the first and the
        // last point.
        doc.interaction = gesture::PixelSelect{{c.p}};
    }
    std::optional<frame::CursorShape> cursor(const ToolContext& c) override {
        const auto& sel = c.doc.pixel_selection;
        return sel && sel->contains(c.p.x, c.p.y) ? frame::CursorShape::Move : frame::CursorShape::Crosshair;
    }
};

class MagicWandTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        const core::ToolSettings& ts = c.settings.tool_settings;
        // Selects at once and leaves no gesture behind, so dragging after the press has nothing to
        // continue.
        magic_wand_select(c.doc, c.shift(), c.alt(), c.p, ts.wand_tolerance, ts.wand_contiguous);
    }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Cell; }
};

class EraserTool final : public ToolBehaviour {
    void press(ToolContext& c) override {
        // The step is opened at the press, so the whole stroke can belong to one undo entry.
        core::open_step(c.doc.document, "Erase");
        c.doc.interaction = gesture::Erase{{c.p}};
    }
    // The system cursor is hidden because the overlay draws rings of the eraser's real size at the
    // pointer.
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::None; }
    void overlay(const OverlayContext& c) override { draw_eraser_preview(c); }
};

class CutOutTool final : public ToolBehaviour {
    // Both ends start at the press. No undo step is opened here, unlike in the eraser, as the
    // press only begins to mark a band.
    void press(ToolContext& c) override { c.doc.interaction = gesture::CutOut{c.p, c.p}; }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Crosshair; }
};

}  // namespace

std::unique_ptr<ToolBehaviour> make_fill_tool() { return std::make_unique<FillTool>(); }
std::unique_ptr<ToolBehaviour> make_selection_tool() { return std::make_unique<SelectionTool>(); }
std::unique_ptr<ToolBehaviour> make_magic_wand_tool() { return std::make_unique<MagicWandTool>(); }
std::unique_ptr<ToolBehaviour> make_eraser_tool() { return std::make_unique<EraserTool>(); }
std::unique_ptr<ToolBehaviour> make_cut_out_tool() { return std::make_unique<CutOutTool>(); }

}  // namespace qy::app::editor::tools
