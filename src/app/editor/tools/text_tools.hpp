#pragma once
// Grab Text (a rectangle whose text is recognised) and Edit Text (edit a
// text object in place, or the picture's text through recognition).

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

std::unique_ptr<ToolBehaviour> make_grab_text_tool();
std::unique_ptr<ToolBehaviour> make_edit_text_tool();

}  // namespace qy::app::editor::tools
