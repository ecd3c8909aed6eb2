#pragma once
// The bodies of the menu bar's eight menus, each building the entries of
// its open menu from the data it is handed and the command table. A command
// not built yet is greyed; so are the File menu's document commands while
// no document is open and two of the Share menu's entries. Otherwise whether
// a command has anything to act on is decided when it runs.

#include "app/vocabulary/dialog.hpp"
#include "app/vocabulary/menu.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {
class AppModel;
}  // namespace qy::app::model

namespace qy::app::menus {

// The menu record and its builders are shared with the editor's context menu.
using vocabulary::Action;
using vocabulary::button;
using vocabulary::choose;
using vocabulary::display_shortcut;
using vocabulary::draw_entries;
using vocabulary::entry;
using vocabulary::item;
using vocabulary::MenuEntry;
using vocabulary::separator;
using vocabulary::submenu;

// The recent files are shown whole, as text (bad UTF-8 as U+FFFD); a chosen
// one opens the stored bytes. Without `has_document`, Save, Save As, Export,
// Print and Close are greyed.
std::vector<MenuEntry> file_menu(const std::vector<std::string>& recent_files,
                                 bool has_document = true);
std::vector<MenuEntry> edit_menu();
// Preset entries carry a full copy of their preset; hotkeys shown as stored.
std::vector<MenuEntry> capture_menu(const std::vector<core::CapturePreset>& presets);
std::vector<MenuEntry> image_menu();
// Alt and the tool's letter; the current tool shown selected.
std::vector<MenuEntry> tools_menu(core::Tool current);
std::vector<MenuEntry> view_menu();
// The articles, then "Keyboard Shortcuts" and "About Quillotype", which
// replace the application's current dialog.
std::vector<MenuEntry> help_menu(std::optional<vocabulary::Dialog>& dialog);
// The destinations, "Open With" with the saved programs, the upload dialog,
// "Animated GIF…" (videos only) and "Export…" (not for videos).
std::vector<MenuEntry> share_menu(model::AppModel& app);

// The tool's Alt letter from the tool catalogue, if it has one.
std::optional<char> tool_letter(core::Tool tool);

}  // namespace qy::app::menus
