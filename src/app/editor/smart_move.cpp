/*
 * Picks the element box under a point, turns it into a rectangular selection and lifts that into a
 * new object within one document edit. The press handler then starts a move gesture holding the
 * new id, so the pointer steps that follow drag the lifted object.
 */
#include "app/editor/smart_move.hpp"

#include "app/editor/editor_doc.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/imageops/smart_move.hpp"
#include "core/model/edit.hpp"

#include <cmath>

namespace qy::app::editor {

std::optional<std::uint64_t> smart_move_lift(EditorDoc& doc, core::Point p) {
    const core::RgbaImage& image = doc.document.base.image();
    const float W = static_cast<float>(image.width()), H = static_cast<float>(image.height());
    if (!(p.x >= 0 && p.y >= 0 && p.x < W && p.y < H)) return std::nullopt;
    const auto box = core::imageops::find_element(image, static_cast<std::int64_t>(std::floor(p.x)),
                                                  static_cast<std::int64_t>(std::floor(p.y)));
    if (box) {
        const core::Selection selection =
            core::Selection::rect(image.width(), image.height(), *box);
        std::optional<std::uint64_t> id;
        if (core::edit(doc.document, "Smart Move", [&](core::Document& d) {
                id = core::imageops::lift_selection(d, selection, core::HoleFill::Smart);
                return id.has_value();
            })) {
            doc.selected = {*id};
            return id;
        }
    }
    // Reached both when no box was found and when the lift gave no id, so either failure shows the
    // same message; a point outside the image returned earlier without one.
    doc.requests.emplace_back(Message{std::string(k_no_element_message)});
    return std::nullopt;
}

void smart_move_press(EditorDoc& doc, core::Point p) {
    // Moved from the start: the lift changed the document, so the release
    // keeps the undo step even when the pointer never moves.
    if (const auto id = smart_move_lift(doc, p)) doc.interaction = gesture::Move{{*id}, p, p, true};
}

}  // namespace qy::app::editor
