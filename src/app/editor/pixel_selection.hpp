#pragma once
// The pixel selection of an image: finishing a marquee, lasso or polygon
// gesture, the magic wand, and picking the selected pixels up to move them.
// Shift adds to the current selection, Alt (without Shift) takes away.

#include "core/model/geom.hpp"
#include "core/model/imageops_enums.hpp"
#include "core/model/tools.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace qy::app::editor {

class EditorDoc;

// Turns a finished gesture into a selection over the whole image and merges
// it in. A rectangle click (under 2 pixels both ways) clears the selection
// unless Shift is held; a lasso or polygon needs three points; a result
// that selects nothing leaves no selection.
void finish_pixel_selection(EditorDoc& doc, bool shift, bool alt,
                            std::span<const core::Point> points, core::SelectionShape shape);

// The magic wand at `p` (inside the image; nothing happens elsewhere),
// merged in like a gesture but kept even when it ends up empty.
void magic_wand_select(EditorDoc& doc, bool shift, bool alt, core::Point p,
                       std::uint8_t tolerance, bool contiguous);

// Lifts the selected pixels into a new image object (one "Move Selection"
// undo step, the hole filled as `fill` says), selects it alone and clears
// the pixel selection. None, with no undo entry, when nothing is lifted.
std::optional<std::uint64_t> lift_pixel_selection(EditorDoc& doc, core::HoleFill fill);

}  // namespace qy::app::editor
