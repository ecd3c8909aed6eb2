#pragma once
// The canvas properties of the open image, shown by the Properties panel
// for the Select tool with nothing selected: size, canvas colour (an undo
// step), object count and the capture metadata with its editable URL, tags
// and flag (metadata: no undo step).

#include "app/editor/editor_doc.hpp"
#include "app/panels/widgets.hpp"
#include "core/model/capture_metadata.hpp"

#include <string>

namespace qy::app::panels {

// "%Y-%m-%d %H:%M" in the time's own UTC offset (the local time at capture).
std::string captured_text(const core::LocalDateTime& t);

void canvas_props(editor::EditorDoc& doc, CustomColors custom);

}  // namespace qy::app::panels
