/*
 * Turns a pointer press into a change of selection, an edit gesture or a new object.
 * ObjectTool::press fixes the order: press_handle first, then press_object if the tool picks
 * objects, and last the tool's own empty_press. A successful step usually leaves a gesture in
 * c.doc.interaction. Existing objects get their undo step from open_step before the gesture is
 * stored, while new ones go through prototype and add, which make an undo step of their own. The
 * tool classes are hidden here and reached through the make_ functions.
 */
#include "app/editor/tools/object_tools.hpp"

#include "app/editor/smart_move.hpp"
#include "app/editor/tools/handles.hpp"
#include "app/editor/tools/overlay.hpp"
#include "core/render/stamps.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace qy::app::editor::tools {

// Walks the selection from its last entry to its first, so where handles of two selected objects
// overlap, the one selected later wins. Ids that no longer resolve and locked objects are passed
// over.
bool press_handle(ToolContext& c) {
    core::Document& doc = c.doc.document;
    for (auto it = c.doc.selected.rbegin(); it != c.doc.selected.rend(); ++it) {
        const core::Object* o = doc.find(*it);
        if (!o || o->locked) continue;
        const std::optional<std::uint8_t> h = handle_at(*o, c.p, c.unit, c.handle_radius());
        if (!h) continue;
        const std::uint64_t id = o->id;
        Interaction g;
        if (*h < core::k_box_handle_count) {
            g = gesture::Resize{*o, id, c.p, *h};
        } else if (*h == k_handle_rotate) {
            // The pivot is the centre of the normalized bounds, the same point the overlay turns
            // outlines about. The gesture keeps the press angle and the rotation at that moment; a
            // press level with the centre and to its right gives atan2(0, positive) = 0.
            const core::Point ctr = center_of(normalized(o->kind.bounds()));
            g = gesture::Rotate{id, ctr, std::atan2(c.p.y - ctr.y, c.p.x - ctr.x), o->rotation};
        } else if (*h == k_handle_arrow_start || *h == k_handle_arrow_end) {
            g = gesture::ArrowEnd{id, static_cast<std::uint8_t>(*h == k_handle_arrow_start ? 0 : 1)};
        } else if (*h == k_handle_arrow_middle) {
            g = gesture::ArrowCurve{id};
        } else {
            // Whatever is left counts as a tail handle, numbered from k_handle_tail, so that id
            // itself gives tail 0. A new kind of handle needs its own branch above this one.
            g = gesture::TailPoint{id, static_cast<std::uint8_t>(*h - k_handle_tail)};
        }
        // The gesture is already built from o at this point, so the pointer into the document is
        // not read again once the step is open.
        core::open_step(doc, "Edit");
        c.doc.interaction = std::move(g);
        return true;
    }
    return false;
}

namespace {

bool is_selected(const EditorDoc& doc, std::uint64_t id) {
    return std::find(doc.selected.begin(), doc.selected.end(), id) != doc.selected.end();
}

// A press on an object: double-click actions, Shift/Ctrl toggling, or
// select and start moving. True when the press is used up.
bool press_object(ToolContext& c) {
    const std::optional<std::uint64_t> hit = object_at(c.doc, c.p, c.tolerance);
    if (!hit) return false;
    const core::Object* o = c.doc.document.find(*hit);
    // Double-clicks on other kinds of object fall through and act as a plain press.
    if (c.double_click) {
        if (std::holds_alternative<core::TextObj>(o->kind) || std::holds_alternative<core::CalloutObj>(o->kind)) {
            c.doc.begin_text_edit(*hit);
            return true;
        }
        if (std::holds_alternative<core::StepObj>(o->kind)) {
            c.doc.requests.push_back(EditStepValue{*hit});
            return true;
        }
    }
    // Taking an object out of the selection ends the press here, with no undo step and no drag.
    // Adding one carries on below, so the enlarged selection can be dragged at once.
    if (c.shift() || c.command()) {
        auto it = std::find(c.doc.selected.begin(), c.doc.selected.end(), *hit);
        if (it != c.doc.selected.end()) {
            c.doc.selected.erase(it);
            return true;
        }
        c.doc.selected.push_back(*hit);
    } else if (!is_selected(c.doc, *hit)) {
        // An object that is already selected leaves the selection as it is; otherwise pressing one
        // member of a group would break up the group before it could be moved.
        select_only(c.doc, *hit);
    }
    // The move takes the whole selection, with start and current point both at the press. The
    // closing false is the flag that SelectionTool sets to true after lifting pixels.
    core::open_step(c.doc.document, "Move");
    c.doc.interaction = gesture::Move{c.doc.selected, c.p, c.p, false};
    return true;
}

// A new object from a tool, as its own undo step.
std::uint64_t add(ToolContext& c, std::string label, core::Object o) {
    // Filled in by the lambda, through the reference capture, while core::edit runs.
    std::uint64_t id = 0;
    core::edit(c.doc.document, std::move(label),
               [&](core::Document& d) { id = d.add_object(std::move(o)); });
    return id;
}

// The tool's current style as an object with its id cleared; the id that counts is the one
// add_object returns. Empty when the tool has no style, so callers must test it before use.
std::optional<core::Object> prototype(const ToolContext& c) {
    std::optional<core::Object> proto = c.settings.style_for(c.tool);
    if (proto) proto->id = 0;
    return proto;
}

class PointerTool final : public ObjectTool {
    void empty_press(ToolContext& c) override { c.doc.interaction = gesture::Marquee{c.p, c.p}; }
    std::optional<frame::CursorShape> cursor(const ToolContext& c) override {
        return object_at(c.doc, c.p, c.tolerance) ? frame::CursorShape::Move : frame::CursorShape::Default;
    }
};

class MoveTool final : public ObjectTool {
    // Makes press skip press_object, so a press on top of an object reaches smart_move_press.
    // Handles of the selection still come first.
    bool picks_objects() const override { return false; }
    void empty_press(ToolContext& c) override { smart_move_press(c.doc, c.p); }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::Grab; }
};

class DrawTool final : public ObjectTool {
    void empty_press(ToolContext& c) override {
        std::optional<core::Object> o = prototype(c);
        if (!o) return;
        const core::Rect r{c.p.x, c.p.y, 1.0f, 1.0f};
        // The end starts half a unit from the start, so the new arrow has a length and a direction
        // from the outset. A bend carried over from the style is dropped, and so are a callout's
        // tails below.
        if (auto* a = std::get_if<core::ArrowObj>(&o->kind)) {
            a->start = c.p;
            a->end = {c.p.x + 0.5f, c.p.y};
            a->control.reset();
        } else if (auto* co = std::get_if<core::CalloutObj>(&o->kind)) {
            co->rect = r;
            co->tails.clear();
        } else {
            o->kind.set_rect(r);
        }
        // The object enters the document before the gesture starts, because Create refers to it by
        // id. Unlike the stamp and step tools, this one does not select the new object here.
        const std::uint64_t id =
            add(c, fmt::format("Add {}", core::tools::label(c.tool)), std::move(*o));
        c.doc.interaction = gesture::Create{id, c.p, c.tool};
    }
    std::optional<frame::CursorShape> cursor(const ToolContext& c) override {
        if (c.tool == core::Tool::Text) return frame::CursorShape::Text;
        return ObjectTool::cursor(c);
    }
};

class StampTool final : public ObjectTool {
    void empty_press(ToolContext& c) override {
        std::optional<core::Object> o = prototype(c);
        auto* s = o ? std::get_if<core::StampObj>(&o->kind) : nullptr;
        if (!s) return;
        // A built-in stamp is 64 high and as wide as its aspect asks, centred on the press. An
        // aspect of 1.5 gives 96 by 64, placed 48 to the left of the pointer and 32 above it.
        if (const auto* b = std::get_if<core::BuiltinStamp>(&s->source)) {
            const float h = 64.0f, w = 64.0f * core::render::stamps::aspect(b->id);
            s->rect = {c.p.x - w / 2.0f, c.p.y - 32.0f, w, h};
        } else {
            // Other stamps keep the size from their style, without its sign and at least 16 each
            // way: a width of -40 becomes 40, and 10 becomes 16.
            const float w = std::max(std::abs(s->rect.w), 16.0f), h = std::max(std::abs(s->rect.h), 16.0f);
            s->rect = {c.p.x - w / 2.0f, c.p.y - h / 2.0f, w, h};
        }
        const std::uint64_t id = add(c, "Add Stamp", std::move(*o));
        select_only(c.doc, id);
        c.doc.interaction = gesture::Create{id, c.p, core::Tool::Stamp};
    }
};

class StepTool final : public ObjectTool {
    void empty_press(ToolContext& c) override {
        std::optional<core::Object> o = prototype(c);
        auto* s = o ? std::get_if<core::StepObj>(&o->kind) : nullptr;
        if (!s) return;
        core::ToolSettings& ts = c.settings.tool_settings;
        s->center = c.p;
        // The next number is read before the badge is added, so the new badge cannot count itself.
        // draw_step_preview makes the same choice and has to stay in line with this one.
        s->value = ts.step_sequence_restart ? 1 : c.doc.document.next_step_value(s->sequence);
        ts.step_sequence_restart = false;  // a restart applies to one badge
        const std::uint64_t id = add(c, "Add Step", std::move(*o));
        select_only(c.doc, id);
    }
    void overlay(const OverlayContext& c) override { draw_step_preview(c); }
};

class StrokeTool final : public ObjectTool {
    void empty_press(ToolContext& c) override {
        std::optional<core::Object> o = prototype(c);
        if (!o) return;
        auto* pen = std::get_if<core::PenObj>(&o->kind);
        auto* hl = std::get_if<core::HighlighterObj>(&o->kind);
        if (!pen && !hl) return;
        bool freehand = true;
        if (pen) pen->points = {c.p};
        // The highlighter starts with two equal points, so its straight mode already has a start
        // and an end. The pen starts with one and is always freehand.
        if (hl) {
            hl->points = {c.p, c.p};
            freehand = hl->mode == core::HighlightMode::Freehand;
        }
        const std::uint64_t id = add(c, std::string(core::tools::label(c.tool)), std::move(*o));
        if (freehand)
            c.doc.interaction = gesture::Freehand{id, c.p, c.tool};
        else
            c.doc.interaction = gesture::Create{id, c.p, c.tool};
    }
    std::optional<frame::CursorShape> cursor(const ToolContext&) override { return frame::CursorShape::None; }
    void overlay(const OverlayContext& c) override { draw_brush_preview(c); }
};

}  // namespace

// The selection is cleared only after both earlier attempts fail, since press_handle and
// press_object work from it. Holding Shift keeps it, so a marquee can start with objects still
// selected.
void ObjectTool::press(ToolContext& c) {
    if (press_handle(c)) return;
    if (picks_objects() && press_object(c)) return;
    if (!c.shift()) c.doc.selected.clear();
    empty_press(c);
}

std::optional<frame::CursorShape> ObjectTool::cursor(const ToolContext& c) {
    return object_at(c.doc, c.p, c.tolerance) ? frame::CursorShape::Move : frame::CursorShape::Crosshair;
}

// An object that is already selected keeps the whole selection, so the menu can act on a group. A
// miss changes nothing.
void select_for_context_menu(EditorDoc& doc, core::Point p, float tolerance) {
    const std::optional<std::uint64_t> hit = object_at(doc, p, tolerance);
    if (hit && !is_selected(doc, *hit)) select_only(doc, *hit);
}

std::unique_ptr<ToolBehaviour> make_pointer_tool() { return std::make_unique<PointerTool>(); }
std::unique_ptr<ToolBehaviour> make_move_tool() { return std::make_unique<MoveTool>(); }
std::unique_ptr<ToolBehaviour> make_draw_tool() { return std::make_unique<DrawTool>(); }
std::unique_ptr<ToolBehaviour> make_stamp_tool() { return std::make_unique<StampTool>(); }
std::unique_ptr<ToolBehaviour> make_step_tool() { return std::make_unique<StepTool>(); }
std::unique_ptr<ToolBehaviour> make_stroke_tool() { return std::make_unique<StrokeTool>(); }

}  // namespace qy::app::editor::tools
