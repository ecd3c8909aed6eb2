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

// The 38 shortcuts in their fixed order.
std::vector<ShortcutEntry> shortcuts();

// "Cmd+Shift+Z" → Cmd, Shift and Z; "Cmd++" is Cmd with the "+" key.
frame::Shortcut parse_shortcut(std::string_view text);

// The command of the in-app table bound to the same keys as a global
// shortcut's text ("Ctrl+Shift+S" → Save As); none when the table has none.
std::optional<vocabulary::Action> in_app_command(std::string_view global_shortcut);

// The Keyboard Shortcuts card, 29 rows: (keys as shown, description).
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
