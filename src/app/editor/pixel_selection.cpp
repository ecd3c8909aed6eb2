/*
 * Builds a fresh mask the size of the base image from gesture points or a wand click, then hands
 * it to one merge step that replaces, adds to or cuts from doc.pixel_selection. Lifting reads that
 * stored selection, moves its pixels into a new object inside a single document edit, and only
 * then clears it. Only lifting goes through core::edit; the selecting functions write
 * doc.pixel_selection directly.
 */
#include "app/editor/pixel_selection.hpp"

#include "app/editor/editor_doc.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qy::app::editor {
namespace {

// Shift wins when both keys are held. With no selection yet, Alt has nothing to cut from, so the
// new shape becomes the selection.
void merge(EditorDoc& doc, core::Selection made, bool shift, bool alt) {
    if (!doc.pixel_selection || (!shift && !alt)) {
        doc.pixel_selection = std::move(made);
        return;
    }
    doc.pixel_selection->combine(made, shift ? core::CombineMode::Add : core::CombineMode::Subtract);
}

}  // namespace

void finish_pixel_selection(EditorDoc& doc, bool shift, bool alt,
                            std::span<const core::Point> points, core::SelectionShape shape) {
    if (points.empty()) return;
    const core::Point a = points.front(), b = points.back();
    // Only the first and last points shape the box, and min and abs make the drag direction
    // irrelevant: from (30, 10) to (10, 40) gives x 10, y 10, width 20, height 30.
    const core::Rect r{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                       std::abs(b.y - a.y)};
    const std::uint32_t W = doc.document.base.width(), H = doc.document.base.height();
    std::optional<core::Selection> made;
    switch (shape) {
        case core::SelectionShape::Freehand:
        case core::SelectionShape::Polygon:
            if (points.size() < 3) return;
            made = core::Selection::polygon(W, H, points);
            break;
        case core::SelectionShape::Ellipse:
            made = core::Selection::ellipse(W, H, r);
            break;
        case core::SelectionShape::Rectangle:
            if (r.w < 2 && r.h < 2) {
                if (!shift) doc.pixel_selection.reset();
                return;
            }
            made = core::Selection::rect(W, H, r);
            break;
    }
    merge(doc, std::move(*made), shift, alt);
    const core::IRect& bounds = doc.pixel_selection->bounds();
    if (bounds.w == 0 || bounds.h == 0) doc.pixel_selection.reset();
}

void magic_wand_select(EditorDoc& doc, bool shift, bool alt, core::Point p,
                       std::uint8_t tolerance, bool contiguous) {
    const core::RgbaImage& image = doc.document.base.image();
    // Written as a negated test so that a NaN coordinate, which fails each comparison, is turned
    // away too before the casts to unsigned.
    if (!(p.x >= 0 && p.y >= 0 && p.x < static_cast<float>(image.width()) &&
          p.y < static_cast<float>(image.height())))
        return;
    merge(doc,
          core::Selection::magic_wand(image, static_cast<std::uint32_t>(std::floor(p.x)),
                                      static_cast<std::uint32_t>(std::floor(p.y)), tolerance,
                                      contiguous),
          shift, alt);
}

std::optional<std::uint64_t> lift_pixel_selection(EditorDoc& doc, core::HoleFill fill) {
    if (!doc.pixel_selection) return std::nullopt;
    const core::Selection selection = *doc.pixel_selection;
    std::optional<std::uint64_t> id;
    if (!core::edit(doc.document, "Move Selection", [&](core::Document& d) {
            id = core::imageops::lift_selection(d, selection, fill);
            return id.has_value();
        }))
        return std::nullopt;
    doc.pixel_selection.reset();
    doc.selected = {*id};
    return id;
}

}  // namespace qy::app::editor
