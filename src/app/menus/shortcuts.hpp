#pragma once
// The main window's fixed keyboard shortcuts and their dispatch, read once
// per frame before anything is drawn: matched presses are taken out of the
// frame's input, so the widgets drawn afterwards never see them.

#include "app/vocabulary/action.hpp"
#include "app/frame/input.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}  // namespace qy::app::model

namespace qy::app::menus {

struct ShortcutEntry {
    std::string text;  // "Cmd+Shift+Z", as the menus write it
    frame::Shortcut keys;
    vocabulary::Action action;
};

// The 38 shortcuts of the command table, in the order of its rows (a
// command's second key right after its first).
std::vector<ShortcutEntry> shortcuts();

// The command of the in-app table bound to the same keys as a global
// shortcut's text ("Ctrl+Shift+S" → Save As); none when the table has none.
std::optional<vocabulary::Action> in_app_command(std::string_view global_shortcut);
// A global shortcut as the Capture menu and the Keyboard Shortcuts card show
// it: as stored, marked "(outside Quillotype)" when the window's own table
// takes those keys while the window has the keyboard.
std::string global_shortcut_text(std::string_view hotkey);

// The Keyboard Shortcuts card, 29 rows: (keys as shown, description), the
// keys read from the command table, the default presets and the tools.
std::vector<std::pair<std::string, std::string>> shortcut_list();

// The commands of this frame's keys that need no open item, in order: the
// cut, copy and paste commands, the table (most modifiers first), then the
// tool keys. With `text_focus` the text field keeps cut, copy, paste, undo,
// redo, select and deselect all, and the tool keys.
void dispatch_keys(frame::FrameInput& input, bool text_focus,
                   std::vector<vocabulary::Action>& actions);

// The whole dispatch of a frame: dispatch_keys, then the keys of the active
// image or video (Delete, Escape, Enter, the arrows) unless the Library view
// is shown.
void handle_shortcuts(frame::Context& context, model::AppModel& app,
                      std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::menus
