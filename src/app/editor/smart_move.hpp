#pragma once
// Smart Move and pixel selections as the pointer tools call them: the Move
// tool's press lifts the element under the pointer, and a finished
// Selection-tool gesture becomes the pixel selection.

#include "app/editor/editor_doc.hpp"
#include "core/geom.hpp"
#include "core/tools.hpp"

#include <span>

namespace qy::app::editor {

// Lifts the element under p and leaves a Move gesture; when nothing can be
// lifted it leaves a Message request for the user instead.
void smart_move_press(EditorDoc& doc, core::Point p);

// Turns the gesture's points into a selection of the given shape and
// merges it into the pixel selection (Shift adds, Alt subtracts).
void finish_pixel_selection(EditorDoc& doc, bool shift, bool alt, std::span<const core::Point> points,
                            core::SelectionShape shape);

}  // namespace qy::app::editor
