#pragma once
// The tools that work on the picture's pixels: fill, the pixel selection
// and the magic wand, the eraser and the cut-out band.

#include "app/editor/tools/tool.hpp"

namespace qy::app::editor::tools {

std::unique_ptr<ToolBehaviour> make_fill_tool();
std::unique_ptr<ToolBehaviour> make_selection_tool();
std::unique_ptr<ToolBehaviour> make_magic_wand_tool();
std::unique_ptr<ToolBehaviour> make_eraser_tool();
std::unique_ptr<ToolBehaviour> make_cut_out_tool();

}  // namespace qy::app::editor::tools
