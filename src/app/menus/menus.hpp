#pragma once
// The bodies of the menu bar's eight menus, each building the entries of
// its open menu from the data it is handed. Every entry is enabled except
// two of the Share menu's; whether a command has anything to act on is
// decided when it runs.

#include "app/application/dialog.hpp"
#include "app/menus/menu.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::application {
class QuillotypeApp;
}  // namespace qy::app::application

namespace qy::app::menus {

// The recent files are shown whole, as text (bad UTF-8 as U+FFFD); a chosen
// one opens the stored bytes.
std::vector<MenuEntry> file_menu(const std::vector<std::string>& recent_files);
std::vector<MenuEntry> edit_menu();
// Preset entries carry a full copy of their preset; hotkeys shown as stored.
std::vector<MenuEntry> capture_menu(const std::vector<core::CapturePreset>& presets);
std::vector<MenuEntry> image_menu();
// Alt and the tool's letter; the current tool shown selected.
std::vector<MenuEntry> tools_menu(core::Tool current);
std::vector<MenuEntry> view_menu();
// The articles, then "Keyboard Shortcuts" and "About Quillotype", which
// replace the application's current dialog.
std::vector<MenuEntry> help_menu(std::optional<application::Dialog>& dialog);
// The destinations, "Open With" with the saved programs, the upload dialog,
// "Animated GIF…" (videos only) and "Export…" (not for videos).
std::vector<MenuEntry> share_menu(application::QuillotypeApp& app);

// The tool letters with Alt, for tools 1 to 21 ("ANTDUIFVLWBYSMOPHCXEG").
inline constexpr std::string_view k_tool_letters = "ANTDUIFVLWBYSMOPHCXEG";
// The tool's letter, if it has one.
std::optional<char> tool_letter(core::Tool tool);

// The saved programs after `program` was chosen: moved or inserted at the
// front, at most 8 kept.
inline constexpr std::size_t k_max_share_programs = 8;
void remember_program(std::vector<std::string>& programs, const std::string& program);
// Stores a program chosen in the "Open With" picker and appends its share
// command; a path that is not valid UTF-8 cannot be stored as text and run
// again, so it is refused with a toast.
void program_chosen(application::QuillotypeApp& app, const std::string& path,
                    std::vector<Action>& actions);

}  // namespace qy::app::menus
