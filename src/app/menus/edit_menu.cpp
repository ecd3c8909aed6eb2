// The Edit menu with its Arrange and Align sub-menus.

#include "app/menus/menus.hpp"

namespace qy::app::menus {

namespace a = vocabulary::action;

std::vector<MenuEntry> edit_menu() {
    std::vector<MenuEntry> arrange = {
        item("Bring to Front", "", a::BringToFront{}),
        item("Bring Forward", "", a::BringForward{}),
        item("Send Backward", "", a::SendBackward{}),
        item("Send to Back", "", a::SendToBack{}),
    };
    static constexpr const char* align_labels[] = {
        "Left", "Center", "Right", "Top", "Middle", "Bottom", "Distribute Horizontally",
        "Distribute Vertically"};
    std::vector<MenuEntry> align;
    for (std::uint8_t code = 0; code < 8; ++code)
        align.push_back(item(align_labels[code], "", a::Align{code}));
    return {
        item("Undo", "Cmd+Z", a::Undo{}),
        item("Redo", "Cmd+Shift+Z", a::Redo{}),
        separator(),
        item("Cut", "Cmd+X", a::Cut{}),
        item("Copy", "Cmd+C", a::Copy{}),
        item("Copy All", "Cmd+Alt+C", a::CopyAll{}),
        item("Paste", "Cmd+V", a::Paste{}),
        item("Duplicate", "Cmd+Shift+D", a::Duplicate{}),
        item("Delete", "", a::Delete{}),
        separator(),
        item("Select All", "Cmd+A", a::SelectAll{}),
        item("Deselect All", "Cmd+D", a::DeselectAll{}),
        item("Invert Selection", "Cmd+Shift+I", a::InvertSelection{}),
        separator(),
        submenu("Arrange", std::move(arrange)),
        submenu("Align", std::move(align)),
        item("Flatten", "Cmd+Shift+T", a::Flatten{}),
        item("Flatten All", "", a::FlattenAll{}),
    };
}

}  // namespace qy::app::menus
