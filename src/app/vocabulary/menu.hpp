#pragma once
// Menus as data: each body builds the entries it offers this frame (label,
// shortcut text as shown, the command it appends, enabled and selected
// states, sub-menus), and one function draws them. Tests read what a menu
// offers from the entries, without pixels.

#include "app/vocabulary/action.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::vocabulary {

struct MenuEntry {
    enum class Kind : std::uint8_t { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string label;
    std::string shortcut;  // as shown ("Ctrl+Shift+Z"); empty: none
    std::optional<Action> action;
    // Entries that act directly (dialogs, the program picker) instead of
    // appending a command; runs after the menu has closed.
    std::function<void()> effect;
    bool enabled = true;
    bool selected = false;  // the toolkit's highlighted state (Tools menu)
    std::string tooltip;    // shown while the pointer is over it, enabled or not
    std::vector<MenuEntry> children;  // Submenu
};

// "Cmd+" written in shortcut texts becomes "Ctrl+", every occurrence.
std::string display_shortcut(std::string_view shortcut);

// An entry made the usual way: the label, the shortcut in "Cmd+" notation
// (shown with Ctrl), and the command.
MenuEntry item(std::string label, std::string_view shortcut, Action action);
// The command table's entry for the command: its label and shortcut, drawn
// disabled with the tooltip "Not available yet" while it is not built.
MenuEntry entry(Action action);
// The same with a label of its own and no shortcut ("Rotate Left", the
// alignments).
MenuEntry entry(std::string label, Action action);
inline constexpr std::string_view k_not_available_tooltip = "Not available yet";

// A plain button: the label and the command, the shortcut text as given.
MenuEntry button(std::string label, Action action, std::string shortcut = {});
MenuEntry separator();
MenuEntry submenu(std::string label, std::vector<MenuEntry> children);

// Draws the entries into the open menu; a clicked entry appends its command
// (or runs its effect) and the whole drop-down closes in the same frame.
void draw_entries(std::vector<MenuEntry>& entries, std::vector<Action>& actions);

// What a click on the entry does, as draw_entries would do it (tests).
void choose(MenuEntry& entry, std::vector<Action>& actions);

}  // namespace qy::app::vocabulary
