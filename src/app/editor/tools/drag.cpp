/*
 * Turns pointer positions into changes of the document while a gesture is in progress. on_drag
 * picks the step for the kind of gesture held in the document's interaction, and the step writes
 * to the object, the crop frame or the gesture itself. Resizing, rotating and cropping work from
 * values recorded at the press, while moving and erasing continue from the previous step, so those
 * gestures are updated in place. The geometry sits in functions that take plain values and do not
 * touch the document.
 */
#include "app/editor/tools/drag.hpp"

#include "app/editor/tools/handles.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/box_handle.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qy::app::editor::tools {
namespace {

constexpr float k_quarter_pi = std::numbers::pi_v<float> / 4.0f;
constexpr float k_rotate_step = std::numbers::pi_v<float> / 12.0f;  // 15°

float dist(core::Point a, core::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
core::Point midpoint(core::Point a, core::Point b) { return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}; }
// The point of the quadratic curve at t = 0.5, where the weights are 1/4, 1/2 and 1/4. The control
// point is read unchecked, so the arrow must have one.
core::Point curve_middle(const core::ArrowObj& a) {
    return {0.25f * a.start.x + 0.5f * a.control->x + 0.25f * a.end.x,
            0.25f * a.start.y + 0.5f * a.control->y + 0.25f * a.end.y};
}

// The control point that makes the curve pass through m at its middle, or
// none when m is within 2 px of the chord's midpoint.
std::optional<core::Point> control_through(const core::ArrowObj& a, core::Point m) {
    // Inverts curve_middle: the middle is halfway between the chord's midpoint and the control
    // point, so control = 2m - chord. With ends (0, 0) and (10, 0) and m = (5, 4), the control
    // point is (5, 8).
    const core::Point chord = midpoint(a.start, a.end);
    if (dist(m, chord) < 2.0f) return std::nullopt;
    return core::Point{2.0f * m.x - chord.x, 2.0f * m.y - chord.y};
}

// A marked rectangle is at least as tall and as wide as the marker: a
// horizontal drag marks a band the marker's width, not an invisible line.
void widen_to_marker(core::HighlighterObj& h) {
    if (h.points.size() != 2 || !(h.width > 0)) return;
    core::Point& a = h.points[0];
    core::Point& b = h.points[1];
    // Widens about the middle and keeps the drag direction. With a 20 px marker, two points both
    // at y = 50 move to 40 and 60; a side already long enough is left alone.
    auto widen = [w = h.width](float& lo, float& hi) {
        if (std::abs(hi - lo) >= w) return;
        const float mid = (lo + hi) / 2.0f;
        const float sign = hi >= lo ? 1.0f : -1.0f;
        lo = mid - sign * w / 2.0f;
        hi = mid + sign * w / 2.0f;
    };
    widen(a.x, b.x);
    widen(a.y, b.y);
}

void step_create(ToolContext& c, const gesture::Create& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        if (auto* a = std::get_if<core::ArrowObj>(&o.kind)) {
            a->end = c.shift() ? snap_45(g.start, c.p) : c.p;
        } else if (auto* h = std::get_if<core::HighlighterObj>(&o.kind)) {
            const bool line = h->mode == core::HighlightMode::Line;
            h->points = {g.start, c.shift() && line ? snap_45(g.start, c.p) : c.p};
            if (h->mode == core::HighlightMode::Rectangle) widen_to_marker(*h);
        } else if (auto* s = std::get_if<core::StampObj>(&o.kind)) {
            // The stamp stays centred on the press and its height is the pointer's distance, at
            // least 8. Its proportions come from its present rectangle: one of 100 × 50 dragged 40
            // px away becomes 80 × 40. Up to 4 px the rectangle is left as it is, so a mere click
            // keeps the initial size.
            const float d = dist(c.p, g.start);
            if (d <= 4.0f) return;
            const float a = s->rect.w / std::max(s->rect.h, 1.0f);
            const float h2 = std::max(d, 8.0f);
            const float w2 = std::max(a, 0.2f) * h2;
            s->rect = {g.start.x - w2 / 2.0f, g.start.y - h2 / 2.0f, w2, h2};
        } else if (auto* co = std::get_if<core::CalloutObj>(&o.kind)) {
            // The tail tip is placed anew below and to the left of the box. The floor of 30 keeps
            // it at least 27 px below a flat one: a box {100, 100, 200, 20} gets its tip at (70,
            // 147).
            const core::Rect r = drag_rect(g.start, c.p, c.shift(), c.alt());
            co->rect = r;
            co->tails = {core::Point{r.x - 0.15f * r.w, r.y + r.h + 0.9f * std::max(r.h, 30.0f)}};
        } else {
            o.kind.set_rect(drag_rect(g.start, c.p, c.shift(), c.alt()));
        }
    });
}

void step_freehand(ToolContext& c, const gesture::Freehand& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        std::vector<core::Point>* points = nullptr;
        if (auto* pen = std::get_if<core::PenObj>(&o.kind)) points = &pen->points;
        if (auto* h = std::get_if<core::HighlighterObj>(&o.kind)) points = &h->points;
        // Points within 1 px of the last one are dropped, which keeps the stroke from filling up
        // with near duplicates. For other kinds of object the pointer stays null and nothing is
        // added.
        if (points && (points->empty() || dist(points->back(), c.p) > 1.0f)) points->push_back(c.p);
    });
}

void step_move(ToolContext& c, gesture::Move& g) {
    core::Point p = c.p;
    // The axis is chosen from the whole drag since the press, so it can switch midway. If Shift
    // goes down after a move to (10, 6) from a press at (0, 0), a pointer at (12, 6) becomes (12,
    // 0), and the step of (2, -6) brings the objects back onto the line.
    if (c.shift()) {
        if (std::abs(p.x - g.start.x) > std::abs(p.y - g.start.y))
            p.y = g.start.y;
        else
            p.x = g.start.x;
    }
    if (p != g.last) {
        const float dx = p.x - g.last.x, dy = p.y - g.last.y;
        for (const std::uint64_t id : g.ids) {
            const core::Object* o = c.doc.document.find(id);
            if (!o || o->locked) continue;
            c.doc.document.modify_object(id, [&](core::Object& obj) { obj.kind.translate(dx, dy); });
        }
    }
    // Must follow the loop, since the next step's offset is measured from here. The moved flag
    // below stays set even if the pointer returns to the start.
    g.last = p;
    if (dist(p, g.start) > 0.5f) g.moved = true;
}

void step_resize(ToolContext& c, const gesture::Resize& g) {
    if (!c.doc.document.find(g.id)) return;
    const core::Rect r = resize_rect(g.at_press, g.handle, c.p, c.shift(), c.alt());
    // Works on a copy of the pressed object and hands back its kind alone, so the live object's
    // other fields, such as rotation, are not overwritten. For a callout just the rectangle
    // changes and the tail tips keep their pressed positions.
    core::Object copy = g.at_press;
    if (auto* co = std::get_if<core::CalloutObj>(&copy.kind)) {
        co->rect = r;
    } else if (auto* st = std::get_if<core::StepObj>(&copy.kind)) {
        st->center = center_of(r);
        // A step has one size, so the longer side decides it, with a floor of 10.
        st->size = std::max({std::abs(r.w), std::abs(r.h), 10.0f});
    } else {
        copy.kind.set_rect(r);
    }
    c.doc.document.modify_object(g.id, [&](core::Object& o) { o.kind = std::move(copy.kind); });
}

void step_rotate(ToolContext& c, const gesture::Rotate& g) {
    const float alpha = std::atan2(c.p.y - g.center.y, c.p.x - g.center.x);
    // Adds the angle swept since the press to the rotation held then, so grabbing the handle
    // off-centre causes no jump. Shift rounds the resulting rotation rather than the sweep: 37°
    // becomes 30°.
    float rotation = g.start_rotation + alpha - g.start_angle;
    if (c.shift()) rotation = std::round(rotation / k_rotate_step) * k_rotate_step;
    c.doc.document.modify_object(g.id, [&](core::Object& o) { o.rotation = rotation; });
}

void step_arrow_end(ToolContext& c, const gesture::ArrowEnd& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        auto* a = std::get_if<core::ArrowObj>(&o.kind);
        if (!a) return;
        // The curve's middle must be taken before an end moves; the control point is then
        // recomputed so that the curve still passes through it. If that middle comes within 2 px
        // of the new chord's midpoint, the control point is dropped and the arrow stays straight
        // in later steps.
        const std::optional<core::Point> m = a->control ? std::optional(curve_middle(*a)) : std::nullopt;
        core::Point& moving = g.which == 0 ? a->start : a->end;
        const core::Point other = g.which == 0 ? a->end : a->start;
        moving = c.shift() ? snap_45(other, c.p) : c.p;
        if (m) a->control = control_through(*a, *m);
    });
}

void step_arrow_curve(ToolContext& c, const gesture::ArrowCurve& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        // The pointer marks the curve's middle, not its control point, so the curve stays under
        // the pointer; near the chord's midpoint the arrow straightens.
        if (auto* a = std::get_if<core::ArrowObj>(&o.kind)) a->control = control_through(*a, c.p);
    });
}

void step_tail(ToolContext& c, const gesture::TailPoint& g) {
    c.doc.document.modify_object(g.id, [&](core::Object& o) {
        if (auto* co = std::get_if<core::CalloutObj>(&o.kind); co && g.index < co->tails.size())
            co->tails[g.index] = c.p;
    });
}

void step_erase(ToolContext& c, gesture::Erase& g) {
    if (!g.points.empty() && dist(g.points.back(), c.p) <= 1.0f) return;
    // Erases along the line from the last recorded point, so a fast drag leaves no gaps. The first
    // step has no earlier point and uses a segment of zero length at the pointer.
    const core::Point from = g.points.empty() ? c.p : g.points.back();
    const core::Point segment[2] = {from, c.p};
    const core::ToolSettings& ts = c.settings.tool_settings;
    if (core::imageops::erase(c.doc.document, segment, ts.eraser_square, ts.eraser_width)) g.erased = true;
    g.points.push_back(c.p);
}

}  // namespace

core::Point snap_45(core::Point q, core::Point p) {
    const float vx = p.x - q.x, vy = p.y - q.y;
    const float len = std::hypot(vx, vy);
    // The direction becomes a whole number of eighth turns. From (0, 0), the point (10, 3) lies at
    // about 17°, which rounds to 0 and gives about (10.44, 0). When both points coincide the
    // length is 0 and q comes back.
    const float k = std::round(std::atan2(vy, vx) / k_quarter_pi);
    return {q.x + len * std::cos(k * k_quarter_pi), q.y + len * std::sin(k * k_quarter_pi)};
}

core::Rect drag_rect(core::Point start, core::Point p, bool shift, bool alt) {
    float dx = p.x - start.x, dy = p.y - start.y;
    if (shift) {
        // The longer side sets both, and copysign keeps the direction of the drag. From (10, 10)
        // to (40, 20) with Shift the result is {10, 10, 30, 30}; with Alt as well it is {-20, -20,
        // 60, 60}.
        const float m = std::max(std::abs(dx), std::abs(dy));
        dx = std::copysign(m, dx);
        dy = std::copysign(m, dy);
    }
    const core::Point a = alt ? core::Point{start.x - dx, start.y - dy} : start;
    const core::Point b{start.x + dx, start.y + dy};
    return normalized(core::Rect{a.x, a.y, b.x - a.x, b.y - a.y});
}

core::Rect resize_rect(const core::Object& at_press, std::uint8_t handle, core::Point p, bool shift, bool alt) {
    const bool line_kind = std::holds_alternative<core::ArrowObj>(at_press.kind) ||
                           std::holds_alternative<core::PenObj>(at_press.kind) ||
                           std::holds_alternative<core::HighlighterObj>(at_press.kind);
    core::Rect B;
    if (line_kind)
        B = at_press.kind.bounds();
    else if (auto r = at_press.kind.rect())
        B = *r;
    else
        B = at_press.kind.bounds();
    B = normalized(B);
    const core::Point C = center_of(B);
    const float theta = rotates(at_press) ? at_press.rotation : 0.0f;
    // Turns the pointer back into the unrotated box's axes, so the edge arithmetic below can
    // ignore rotation.
    if (theta != 0.0f) p = rotate_about(p, C, -theta);

    if (handle >= core::k_box_handle_count) return B;
    const auto box_handle = static_cast<core::BoxHandle>(handle);
    const core::MovedEdges moves = core::moved_edges(box_handle);
    core::Point lo = B.top_left(), hi = B.bottom_right();
    core::drag_box_handle(lo, hi, box_handle, p);
    auto [left, top] = lo;
    auto [right, bottom] = hi;
    // Mirrors the dragged edge about the old centre: for a box from 0 to 100, dragging the left
    // edge to -10 puts the right edge at 110.
    if (alt) {
        if (moves.left) right = 2.0f * C.x - left;
        if (moves.right) left = 2.0f * C.x - right;
        if (moves.top) bottom = 2.0f * C.y - top;
        if (moves.bottom) top = 2.0f * C.y - bottom;
    }
    const bool corner = core::is_corner(box_handle);
    const bool keep_ratio = shift || std::holds_alternative<core::StepObj>(at_press.kind);
    // The side that asks for the larger box wins. A 200 × 100 box with its bottom right corner
    // dragged to 300 × 120 would need a height of 150 for that width, more than 120, so it becomes
    // 300 × 150. The height test avoids a division by zero.
    if (corner && keep_ratio && B.h > 0.0f) {
        const float a = B.w / B.h;
        const float hw = std::abs(right - left) / a;
        const float hh = std::abs(bottom - top);
        float width, height;
        if (hh < hw) {
            width = std::abs(right - left);
            height = hw;
        } else {
            width = a * hh;
            height = hh;
        }
        // The size is applied from the edges the handle does not move, so the opposite corner
        // holds still.
        if (moves.left)
            left = right - width;
        else
            right = left + width;
        if (moves.bottom)
            bottom = top + height;
        else
            top = bottom - height;
    }
    core::Rect r{left, top, right - left, bottom - top};
    // A rotated object turns about its own centre, which the resize has shifted. Turning the new
    // centre about the old one makes up for this; otherwise the edges that should stay put would
    // drift on screen.
    if (theta != 0.0f) {
        const core::Point centre = rotate_about(center_of(r), C, theta);
        r.x = centre.x - r.w / 2.0f;
        r.y = centre.y - r.h / 2.0f;
    }
    return r;
}

core::Rect crop_step(const gesture::Crop& g, core::Point p, std::uint32_t W, std::uint32_t H,
                     std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect) {
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    core::Point corner;
    float w = g.width, h = g.height;
    if (g.active && g.handle == gesture::k_crop_move) {
        // The upper bound never falls below 0: a frame left larger than the
        // picture (after an undo shrank it) pins to the origin.
        corner.x = std::clamp(p.x - g.start.x + g.origin.x, 0.0f, std::max(0.0f, fw - w));
        corner.y = std::clamp(p.y - g.start.y + g.origin.y, 0.0f, std::max(0.0f, fh - h));
    } else if (g.active) {
        core::Rect e{g.origin.x, g.origin.y, g.width, g.height};
        if (g.handle < core::k_box_handle_count) e = core::drag_box_handle(e, static_cast<core::BoxHandle>(g.handle), p);
        // A handle dragged past the opposite edge gives a negative size; normalising turns it into
        // an ordinary frame on the other side.
        const core::Rect n = normalized(e);
        corner = {n.x, n.y};
        w = n.w, h = n.h;
    } else {
        corner = {std::min(g.start.x, p.x), std::min(g.start.y, p.y)};
        w = std::abs(p.x - g.start.x);
        h = std::abs(p.y - g.start.y);
        // With a fixed aspect the width follows the pointer and the height is derived from it: at
        // 16 to 9, a drag 320 wide gives a height of 180. A zero in the pair counts as 1.
        if (aspect) {
            const float aw = aspect->first == 0 ? 1.0f : static_cast<float>(aspect->first);
            const float ah = aspect->second == 0 ? 1.0f : static_cast<float>(aspect->second);
            h = w * ah / aw;
        }
    }
    // The far corner must be taken before the near one is clamped, or a frame reaching out to the
    // left would keep its full width. In a 100 × 100 picture, corner (-10, 5) with size 50 × 20
    // becomes (0, 5) with 40 × 20.
    const core::Point far{std::min(corner.x + w, fw), std::min(corner.y + h, fh)};
    corner = {std::max(corner.x, 0.0f), std::max(corner.y, 0.0f)};
    if (far.x > corner.x && far.y > corner.y) {
        w = far.x - corner.x;
        h = far.y - corner.y;
    }
    return core::Rect{std::round(corner.x), std::round(corner.y), std::max(std::round(w), 1.0f),
                      std::max(std::round(h), 1.0f)};
}

void on_drag(ToolContext& c) {
    if (!c.doc.interaction) return;
    // The gesture is visited by reference because several steps store their progress in it.
    std::visit(
        [&](auto& g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, gesture::Create>) step_create(c, g);
            else if constexpr (std::is_same_v<G, gesture::Freehand>) step_freehand(c, g);
            else if constexpr (std::is_same_v<G, gesture::Move>) step_move(c, g);
            else if constexpr (std::is_same_v<G, gesture::Resize>) step_resize(c, g);
            else if constexpr (std::is_same_v<G, gesture::Rotate>) step_rotate(c, g);
            else if constexpr (std::is_same_v<G, gesture::ArrowEnd>) step_arrow_end(c, g);
            else if constexpr (std::is_same_v<G, gesture::ArrowCurve>) step_arrow_curve(c, g);
            else if constexpr (std::is_same_v<G, gesture::TailPoint>) step_tail(c, g);
            else if constexpr (std::is_same_v<G, gesture::Erase>) step_erase(c, g);
            else if constexpr (std::is_same_v<G, gesture::PixelSelect>) g.points.push_back(c.p);
            else if constexpr (std::is_same_v<G, gesture::Crop>) {
                const auto& base = c.doc.document.base;
                c.doc.crop = crop_step(g, c.p, base.width(), base.height(),
                                       c.settings.tool_settings.crop_aspect);
            } else {
                // A gesture type not named above needs a `current` member, or this does not
                // compile.
                g.current = c.p;  // Marquee, CutOut, GrabText
            }
        },
        *c.doc.interaction);
}

}  // namespace qy::app::editor::tools
