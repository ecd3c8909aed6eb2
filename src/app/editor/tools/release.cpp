/*
 * Turns the end of a pointer gesture into its lasting result. finish_interaction takes the gesture
 * out of the document and hands it, by type, to a helper that tidies the object, edits pixels,
 * updates the selection or queues a request. The press may already have recorded an undo step, so
 * several helpers mainly decide whether that step stays or is taken back. Helpers reach objects by
 * id through the document, since the gesture holds no object itself.
 */
#include "app/editor/tools/release.hpp"

#include "app/editor/smart_move.hpp"
#include "app/editor/tools/handles.hpp"
#include "core/imageops/cut_out.hpp"
#include "core/imageops/geometry.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <cmath>

namespace qy::app::editor::tools {
namespace {

float dist(core::Point a, core::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

void after_draw(ToolContext& c, std::uint64_t id) {
    if (c.settings.tool_settings.select_after_draw && c.doc.document.find(id)) select_only(c.doc, id);
}

void finish_create(ToolContext& c, const gesture::Create& g) {
    core::Document& doc = c.doc.document;
    if (!doc.find(g.id)) return;
    // Measured from press to release in image pixels, so a drag that returns to its start also
    // counts as a click. An offset of (2, 2) is 2.83 and a click; (3, 0) is exactly 3 and a drag.
    const bool click = dist(g.start, c.p) < k_click_threshold;
    if (g.tool == core::Tool::Text) {
        if (click) {
            const float h = default_text_height(c.settings);
            // The box is centred vertically on the press: at y = 50 with h = 43.2 it spans 28.4 to
            // 71.6.
            doc.modify_object(g.id, [&](core::Object& o) {
                o.kind.set_rect(core::Rect{g.start.x, g.start.y - h / 2.0f, 260.0f, h});
            });
        }
        normalize_object(doc, g.id);
        c.doc.begin_text_edit_no_checkpoint(g.id);
        return;
    }
    if (g.tool == core::Tool::Callout) {
        if (click) {
            doc.modify_object(g.id, [&](core::Object& o) {
                if (auto* co = std::get_if<core::CalloutObj>(&o.kind)) {
                    // The bubble ends 10 pixels above the press and its single tail points below
                    // left. A click at (100, 200) gives a rectangle from (100, 110) to (320, 190)
                    // and a tail at (70, 240).
                    co->rect = core::Rect{g.start.x, g.start.y - 90.0f, 220.0f, 80.0f};
                    co->tails = {core::Point{g.start.x - 30.0f, g.start.y + 40.0f}};
                }
            });
        }
        normalize_object(doc, g.id);
        c.doc.begin_text_edit_no_checkpoint(g.id);
        return;
    }
    // Stamps are exempt because a plain click is enough to place one. Text and callouts have
    // returned by now, so they survive a click too.
    if (click && g.tool != core::Tool::Stamp) {
        // A click with a drawing tool leaves nothing behind, in the
        // document or in the history.
        const std::uint64_t ids[1] = {g.id};
        doc.remove_objects(ids);
        core::take_back_step(doc);
        return;
    }
    normalize_object(doc, g.id);
    after_draw(c, g.id);
}

// Freehand strokes have no click test, so even a very short one is kept. Highlighters in other
// modes pass through unchanged.
void finish_freehand(ToolContext& c, const gesture::Freehand& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        std::vector<core::Point>* points = nullptr;
        if (auto* pen = std::get_if<core::PenObj>(&o.kind)) points = &pen->points;
        if (auto* h = std::get_if<core::HighlighterObj>(&o.kind); h && h->mode == core::HighlightMode::Freehand)
            points = &h->points;
        if (points) *points = core::simplify_polyline(*points, 0.6f);
    });
    after_draw(c, g.id);
}

void finish_move(ToolContext& c, const gesture::Move& g) {
    core::Document& doc = c.doc.document;
    // The early return also keeps a mere click on an object from growing the canvas.
    if (!g.moved) {
        core::take_back_step(doc);
        return;
    }
    if (c.settings.auto_expand_canvas) core::imageops::expand_to_fit_objects(doc, doc.canvas_color);
}

void finish_resize(ToolContext& c, const gesture::Resize& g) {
    const core::Object* o = c.doc.document.find(g.id);
    // Dragging a handle past the opposite side can leave a negative size: x = 50, w = -20 becomes
    // x = 30, w = 20. Step objects are left out even if they report a rectangle.
    if (o && !std::holds_alternative<core::StepObj>(o->kind) && o->kind.rect()) normalize_object(c.doc.document, g.id);
}

void finish_marquee(ToolContext& c, const gesture::Marquee& g) {
    const core::Rect r = normalized({g.start.x, g.start.y, g.current.x - g.start.x, g.current.y - g.start.y});
    // One side over 2 pixels is enough, so a flat 40 by 0 band still selects. Anything smaller
    // leaves the selection as it was.
    if (!(r.w > 2.0f || r.h > 2.0f)) return;
    const std::vector<std::uint64_t> ids = c.doc.document.objects_in_rect(r);
    // Shift adds the hits without duplicates and keeps the existing order. Without it, a band that
    // touches nothing clears the selection.
    if (c.shift()) {
        for (const std::uint64_t id : ids)
            if (std::find(c.doc.selected.begin(), c.doc.selected.end(), id) == c.doc.selected.end())
                c.doc.selected.push_back(id);
    } else {
        c.doc.selected = ids;
    }
}

void finish_erase(ToolContext& c, const gesture::Erase& g) {
    const core::ToolSettings& ts = c.settings.tool_settings;
    bool erased = g.erased;
    // A single point means the stroke had no further points, so the dot is erased here. The call
    // stands left of || so that it runs even when erased is already true.
    if (g.points.size() == 1)
        erased = core::imageops::erase(c.doc.document, g.points, ts.eraser_square, ts.eraser_width) || erased;
    // A stroke that missed the picture changed nothing.
    if (!erased) core::take_back_step(c.doc.document);
}

// The longer axis of the drag picks the orientation, and a tie counts as horizontal. From (10, 20)
// to (18, 80), dx = 8 and dy = 60, so the cut is vertical with a = 20 and b = 80. Dragging
// backwards gives a > b. The choice is written to the tool settings and outlasts the gesture.
void finish_cut_out(ToolContext& c, const gesture::CutOut& g) {
    if (!(dist(g.start, g.current) > 4.0f)) return;
    core::ToolSettings& ts = c.settings.tool_settings;
    const float dx = std::abs(g.current.x - g.start.x), dy = std::abs(g.current.y - g.start.y);
    const bool vertical = dy > dx;
    ts.cut_orientation = vertical ? core::CutOrientation::Vertical : core::CutOrientation::Horizontal;
    core::Document& doc = c.doc.document;
    const float a = vertical ? g.start.y : g.start.x;
    const float b = vertical ? g.current.y : g.current.x;
    core::edit(doc, "Cut Out", [&](core::Document& d) {
        return core::imageops::cut_out(d, ts.cut_orientation, ts.cut_style, a, b);
    });
}

// A handle pressed and let go without changing the object leaves no
// empty "Edit" step in the history.
void finish_handle(ToolContext& c, std::uint64_t id) {
    const core::Document& doc = c.doc.document;
    const auto& undo = doc.history().undo;
    const core::Object* now = doc.find(id);
    // The label test keeps this from taking back a step that some other action recorded.
    if (undo.empty() || undo.back().label != "Edit" || !now) return;
    for (const core::Object& before : undo.back().objects)
        if (before.id == id) {
            // Taking the step back may destroy the snapshot being iterated, so the loop must be
            // left at once.
            if (before == *now) core::take_back_step(c.doc.document);
            return;
        }
}

void finish_grab_text(ToolContext& c, const gesture::GrabText& g) {
    const float dx = g.current.x - g.start.x, dy = g.current.y - g.start.y;
    // The flag needs both sides over 4 pixels: 30 by 3 gives false. The request is queued either
    // way.
    c.doc.requests.push_back(editor::GrabText{std::abs(dx) > 4.0f && std::abs(dy) > 4.0f,
                                              normalized({g.start.x, g.start.y, dx, dy})});
}

}  // namespace

float default_text_height(const shell::Settings& settings) {
    const std::optional<core::Object> proto = settings.style_for(core::Tool::Text);
    // A font size of 24 gives 1.3 * 24 + 12 = 43.2, the same as the fallback used when there is no
    // text style.
    if (proto)
        if (const auto* t = std::get_if<core::TextObj>(&proto->kind)) return 1.3f * t->style.font.size + 12.0f;
    return 43.2f;
}

void normalize_object(core::Document& doc, std::uint64_t id) {
    doc.modify_object(id, [](core::Object& o) {
        if (auto* co = std::get_if<core::CalloutObj>(&o.kind)) {
            co->rect = normalized(co->rect);
        } else if (const std::optional<core::Rect> r = o.kind.rect()) {
            o.kind.set_rect(normalized(*r));
        }
    });
}

void finish_interaction(ToolContext& c) {
    if (!c.doc.interaction) return;
    Interaction g = std::move(*c.doc.interaction);
    // Moving from an optional leaves it engaged, so it has to be reset explicitly. Doing so before
    // the dispatch means the helpers see no gesture under way.
    c.doc.interaction.reset();
    std::visit(
        [&](auto& v) {
            using G = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<G, gesture::Create>) finish_create(c, v);
            else if constexpr (std::is_same_v<G, gesture::Freehand>) finish_freehand(c, v);
            else if constexpr (std::is_same_v<G, gesture::Move>) finish_move(c, v);
            else if constexpr (std::is_same_v<G, gesture::Resize>) {
                // Normalizing comes first so that finish_handle compares the final rectangle with
                // the snapshot.
                finish_resize(c, v);
                finish_handle(c, v.id);
            } else if constexpr (std::is_same_v<G, gesture::Rotate> || std::is_same_v<G, gesture::ArrowEnd> ||
                                 std::is_same_v<G, gesture::ArrowCurve> || std::is_same_v<G, gesture::TailPoint>)
                finish_handle(c, v.id);
            else if constexpr (std::is_same_v<G, gesture::Marquee>) finish_marquee(c, v);
            else if constexpr (std::is_same_v<G, gesture::Erase>) finish_erase(c, v);
            else if constexpr (std::is_same_v<G, gesture::CutOut>) finish_cut_out(c, v);
            else if constexpr (std::is_same_v<G, gesture::PixelSelect>)
                finish_pixel_selection(c.doc, c.shift(), c.alt(), v.points,
                                       c.settings.tool_settings.selection_shape);
            else if constexpr (std::is_same_v<G, gesture::Crop>) {
                // Only the pending crop rectangle is tidied; the picture itself is not cropped
                // here.
                if (c.doc.crop) *c.doc.crop = normalized(*c.doc.crop);
            } else if constexpr (std::is_same_v<G, gesture::GrabText>) finish_grab_text(c, v);
        },
        g);
}

}  // namespace qy::app::editor::tools
