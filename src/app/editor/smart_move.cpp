#include "app/editor/smart_move.hpp"

// The lifting and selection building are not here yet: until they are, the
// Move tool's press and a finished selection gesture leave the document as
// it is.

namespace qy::app::editor {

void smart_move_press(EditorDoc&, core::Point) {}

void finish_pixel_selection(EditorDoc&, bool, bool, std::span<const core::Point>, core::SelectionShape) {}

}  // namespace qy::app::editor
