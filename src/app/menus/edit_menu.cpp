// The Edit menu with its Arrange and Align sub-menus.

#include "app/menus/menus.hpp"

#include "app/vocabulary/commands.hpp"

namespace qy::app::menus {

namespace a = vocabulary::action;

std::vector<MenuEntry> edit_menu() {
    std::vector<MenuEntry> arrange = {
        entry(a::BringToFront{}),
        entry(a::BringForward{}),
        entry(a::SendBackward{}),
        entry(a::SendToBack{}),
    };
    // Indexed by the numeric value of AlignMode, so code 6 is shown as "Distribute Horizontally".
    // The order must follow the enum, and there must be at least k_align_mode_count labels, or the
    // loop below mislabels modes or reads past the end.
    static constexpr const char* align_labels[] = {
        "Left", "Center", "Right", "Top", "Middle", "Bottom", "Distribute Horizontally",
        "Distribute Vertically"};
    std::vector<MenuEntry> align;
    for (std::uint8_t code = 0; code < a::k_align_mode_count; ++code)
        align.push_back(entry(align_labels[code], a::Align{static_cast<a::AlignMode>(code)}));
    // Both sub-menus are complete by now, as they are moved into the list. The Align title is read
    // from the command table, while "Arrange" has no command of its own and is written out.
    return {
        entry(a::Undo{}),
        entry(a::Redo{}),
        separator(),
        entry(a::Cut{}),
        entry(a::Copy{}),
        entry(a::CopyAll{}),
        entry(a::Paste{}),
        entry(a::Duplicate{}),
        entry(a::Delete{}),
        separator(),
        entry(a::SelectAll{}),
        entry(a::DeselectAll{}),
        entry(a::InvertSelection{}),
        separator(),
        submenu("Arrange", std::move(arrange)),
        submenu(std::string(vocabulary::command_of<a::Align>().label), std::move(align)),
        entry(a::Flatten{}),
        entry(a::FlattenAll{}),
    };
}

}  // namespace qy::app::menus
