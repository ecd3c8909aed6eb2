/*
 * Works out where an object's handles lie in image pixels and which one a point hits. handles()
 * builds the list from the object's present geometry, and handle_at searches that same list, so
 * what is drawn from it and what is hit agree. The small geometry helpers are shared with the drag
 * steps.
 */
#include "app/editor/tools/handles.hpp"

#include <cmath>
#include <variant>

namespace qy::app::editor::tools {

bool rotates(const core::Object& o) { return o.kind.honours_rotation(); }

core::Rect normalized(const core::Rect& r) {
    // {10, 10, -4, 6} becomes {6, 10, 4, 6}.
    return core::Rect{std::min(r.x, r.x + r.w), std::min(r.y, r.y + r.h), std::abs(r.w), std::abs(r.h)};
}

core::Point center_of(const core::Rect& r) { return {r.x + r.w / 2.0f, r.y + r.h / 2.0f}; }

core::Point rotate_about(core::Point p, core::Point c, float angle) {
    // With y growing downwards, a positive angle turns clockwise on screen: a quarter turn takes a
    // point right of c to below it.
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float dx = p.x - c.x, dy = p.y - c.y;
    return {c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs};
}

core::Rect handle_box(const core::Object& o) {
    if (auto r = o.kind.rect()) return normalized(*r);
    return normalized(o.kind.bounds());
}

std::vector<Handle> handles(const core::Object& o, float unit) {
    std::vector<Handle> out;
    if (const auto* a = std::get_if<core::ArrowObj>(&o.kind)) {
        out.push_back({k_handle_arrow_start, a->start});
        out.push_back({k_handle_arrow_end, a->end});
        core::Point mid{(a->start.x + a->end.x) / 2.0f, (a->start.y + a->end.y) / 2.0f};
        if (a->control)
            mid = {0.25f * a->start.x + 0.5f * a->control->x + 0.25f * a->end.x,
                   0.25f * a->start.y + 0.5f * a->control->y + 0.25f * a->end.y};
        out.push_back({k_handle_arrow_middle, mid});
        return out;
    }
    const core::Rect b = handle_box(o);
    const float l = b.x, t = b.y;
    const float cx = l + b.w / 2.0f;
    for (std::uint8_t i = 0; i < core::k_box_handle_count; ++i)
        out.push_back({i, core::box_handle_point(b, static_cast<core::BoxHandle>(i))});
    const bool line_kind = std::holds_alternative<core::PenObj>(o.kind) ||
                           (std::holds_alternative<core::HighlighterObj>(o.kind) && !o.kind.rect());
    if (line_kind) return out;
    if (rotates(o)) {
        // Scaling by unit keeps the distance constant on screen: at 0.5 image pixels per point the
        // handle sits 13 pixels above the box.
        out.push_back({k_handle_rotate, {cx, t - k_rotate_handle_distance * unit}});
        if (o.rotation != 0.0f) {
            const core::Point c = center_of(normalized(o.kind.bounds()));
            // Runs after the rotation handle is added, so that it turns with the box, and before
            // the tails, whose tips are listed exactly as stored.
            for (Handle& h : out) h.at = rotate_about(h.at, c, o.rotation);
        }
    }
    if (const auto* c = std::get_if<core::CalloutObj>(&o.kind)) {
        // The cap keeps ids within eight bits: the last tail gets 20 + 234 = 254.
        const std::size_t n = std::min(c->tails.size(), k_max_tail_handles);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({static_cast<std::uint8_t>(k_handle_tail + i), c->tails[i]});
    }
    return out;
}

std::optional<std::uint8_t> handle_at(const core::Object& o, core::Point p, float unit, float radius) {
    // Where handles overlap, as on a tiny object, the one listed first wins, so box handles come
    // before rotation and tails.
    for (const Handle& h : handles(o, unit))
        if (std::hypot(h.at.x - p.x, h.at.y - p.y) <= radius) return h.id;
    return std::nullopt;
}

}  // namespace qy::app::editor::tools
