#pragma once
// Smart Move: a press with the move tool lifts the element under the
// pointer out of the picture as a movable image object.

#include "app/editor/editor_doc.hpp"
#include "app/editor/pixel_selection.hpp"
#include "core/model/geom.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qy::app::editor {

inline constexpr std::string_view k_no_element_message = "No movable element found here";

// Finds the element under `p` (image pixels), moves its box into a new image
// object (one "Smart Move" undo step, the hole inpainted) and selects it.
// Returns the new object's id. Outside the image nothing happens; where no
// element is found the message request is pushed and the document is not
// touched.
std::optional<std::uint64_t> smart_move_lift(EditorDoc& doc, core::Point p);

// The move tool's press: lifts the element and drags it on with the same
// press (the gesture counts as moved, so its release keeps the undo step).
void smart_move_press(EditorDoc& doc, core::Point p);

}  // namespace qy::app::editor
