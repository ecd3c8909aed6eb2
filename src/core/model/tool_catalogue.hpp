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
    {Tool::pointer, "pointer", "Select", 0, 0, false},
    {Tool::arrow, "arrow", "Arrow", 'A', 0, true},
    {Tool::line, "line", "Line", 'N', 0, true},
    {Tool::text, "text", "Text", 'T', 1, true},
    {Tool::callout, "callout", "Callout", 'D', 1, true},
    {Tool::shape, "shape", "Shape", 'U', 0, true},
    {Tool::stamp, "stamp", "Stamp", 'I', 1, true},
    {Tool::fill, "fill", "Fill", 'F', 3, false},
    {Tool::move, "move", "Move", 'V', 3, false},
    {Tool::selection, "selection", "Selection", 'L', 3, false},
    {Tool::magic_wand, "magic_wand", "Magic Wand", 'W', 3, false},
    {Tool::blur, "blur", "Blur", 'B', 2, true},
    {Tool::simplify, "simplify", "Simplify", 'Y', 2, true},
    {Tool::step, "step", "Step", 'S', 1, true},
    {Tool::magnify, "magnify", "Magnify", 'M', 2, true},
    {Tool::spotlight, "spotlight", "Spotlight", 'O', 2, true},
    {Tool::pen, "pen", "Pen", 'P', 3, true},
    {Tool::highlighter, "highlighter", "Highlighter", 'H', 2, true},
    {Tool::crop, "crop", "Crop", 'C', 3, false},
    {Tool::cut_out, "cut_out", "Cut Out", 'X', 3, false},
    {Tool::eraser, "eraser", "Eraser", 'E', 3, false},
    {Tool::grab_text, "grab_text", "Grab Text", 'G', 3, false},
    {Tool::edit_text, "edit_text", "Edit Text", 0, 3, false},
}};

constexpr const CatalogueEntry& entry(Tool tool) { return k_catalogue[index(tool)]; }

// The table is in tool order: the index is the tool's number.
static_assert([] {
    for (std::size_t i = 0; i < k_tool_count; ++i)
        if (index(k_catalogue[i].tool) != i) return false;
    return true;
}());

}  // namespace qy::core::tools
