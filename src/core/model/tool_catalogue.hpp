#pragma once
// The tool catalogue as one table: each tool's JSON code, label, Alt-key
// shortcut, toolbar group and whether it draws an annotation with a
// prototype. Indexed by the tool's number.

#include "core/model/tools.hpp"

#include <array>
#include <string_view>

namespace qy::core::tools {

struct CatalogueEntry {
    Tool tool;
    std::string_view code;
    std::string_view label;
    char key;              // Alt+key selects it; 0: no shortcut
    int group;             // the toolbar's group, 0 to 3
    bool draws_annotation; // keeps a prototype in the current styles
};

inline constexpr std::array<CatalogueEntry, k_tool_count> k_catalogue = {{
    {Tool::Pointer, "pointer", "Select", 0, 0, false},
    {Tool::Arrow, "arrow", "Arrow", 'A', 0, true},
    {Tool::Line, "line", "Line", 'N', 0, true},
    {Tool::Text, "text", "Text", 'T', 1, true},
    {Tool::Callout, "callout", "Callout", 'D', 1, true},
    {Tool::Shape, "shape", "Shape", 'U', 0, true},
    {Tool::Stamp, "stamp", "Stamp", 'I', 1, true},
    {Tool::Fill, "fill", "Fill", 'F', 3, false},
    {Tool::Move, "move", "Move", 'V', 3, false},
    {Tool::Selection, "selection", "Selection", 'L', 3, false},
    {Tool::MagicWand, "magic_wand", "Magic Wand", 'W', 3, false},
    {Tool::Blur, "blur", "Blur", 'B', 2, true},
    {Tool::Simplify, "simplify", "Simplify", 'Y', 2, true},
    {Tool::Step, "step", "Step", 'S', 1, true},
    {Tool::Magnify, "magnify", "Magnify", 'M', 2, true},
    {Tool::Spotlight, "spotlight", "Spotlight", 'O', 2, true},
    {Tool::Pen, "pen", "Pen", 'P', 3, true},
    {Tool::Highlighter, "highlighter", "Highlighter", 'H', 2, true},
    {Tool::Crop, "crop", "Crop", 'C', 3, false},
    {Tool::CutOut, "cut_out", "Cut Out", 'X', 3, false},
    {Tool::Eraser, "eraser", "Eraser", 'E', 3, false},
    {Tool::GrabText, "grab_text", "Grab Text", 'G', 3, false},
    {Tool::EditText, "edit_text", "Edit Text", 0, 3, false},
}};

constexpr const CatalogueEntry& entry(Tool tool) { return k_catalogue[index(tool)]; }

// The table is in tool order: the index is the tool's number.
static_assert([] {
    for (std::size_t i = 0; i < k_tool_count; ++i)
        if (index(k_catalogue[i].tool) != i) return false;
    return true;
}());

}  // namespace qy::core::tools
