#pragma once
// The command table: one row per `Action` alternative with its label, its
// default shortcut, the menu that shows it and whether it is built. The
// menus, the shortcut map, the Keyboard Shortcuts card and the Help card
// read their texts from here, so a command is stated once. Adding an
// alternative to `Action` fails to compile until it has a row (commands.cpp)
// and a handler (`visit_command`).

#include "app/frame/input.hpp"
#include "app/vocabulary/action.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qy::app::vocabulary {

// The menu bar's menu a command's entry sits in; None for commands that
// come from elsewhere (panels, the Library view, dialogs, the command line).
enum class MenuId : std::uint8_t { None, File, Edit, Capture, Image, Tools, View, Share, Help };

struct Command {
    std::string_view label;      // the menu entry's text; empty: no entry of its own
    std::string_view shortcut;   // "Cmd+Shift+Z" (Cmd is Ctrl here); empty: none
    std::string_view alternate;  // a second key for the same command ("Cmd+Y")
    MenuId menu = MenuId::None;
    bool built = true;  // false: drawn disabled, its key says it is not available
    // The toolkit's cut, copy and paste events bring this key, not the
    // shortcut map; the menu shows it all the same.
    bool clipboard_key = false;
};

// Every row, in the order of the alternatives: row i is alternative i.
std::span<const Command> commands();
// The row of the action's alternative.
const Command& command(const Action& action);
// The position of alternative T in `Action`.
template <class T>
constexpr std::size_t command_index() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        std::size_t found = 0;
        ((std::is_same_v<T, std::variant_alternative_t<I, ActionVariant>> ? (found = I, true)
                                                                          : false) ||
         ...);
        return found;
    }(std::make_index_sequence<std::variant_size_v<ActionVariant>>{});
}
template <class T>
const Command& command_of() {
    return commands()[command_index<T>()];
}

// The label as a name in a sentence: "Preferences…" → "Preferences".
std::string command_name(const Command& row);
// "Preferences is not available yet".
std::string not_available_text(const Command& row);

// "Cmd+Shift+Z" → Cmd, Shift and Z; "Cmd++" is Cmd with the "+" key.
frame::Shortcut parse_shortcut(std::string_view text);

// Runs the handler of the action's alternative. Unlike a visitor with a
// catch-all arm, a handler set that leaves an alternative out does not
// compile, so a new command cannot silently do nothing.
template <class Handlers>
decltype(auto) visit_command(Handlers&& handlers, Action& action) {
    constexpr bool every_alternative_handled = []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_invocable_v<Handlers&, std::variant_alternative_t<I, ActionVariant>&> &&
                ...);
    }(std::make_index_sequence<std::variant_size_v<ActionVariant>>{});
    static_assert(every_alternative_handled, "a command without a handler");
    return std::visit(handlers, static_cast<ActionVariant&>(action));
}

}  // namespace qy::app::vocabulary
