#pragma once
// What the Preferences window's controls change in the settings, without
// drawing: every change is live, the window only draws and calls these.

#include "app/shell/settings.hpp"

#include <string_view>

namespace qy::core {
struct CapturePreset;
}

namespace qy::app::model::preferences {

// A shortcut field's text: stored without the white space around it; a
// text of nothing but white space removes the shortcut.
void set_hotkey(core::CapturePreset& preset, std::string_view text);
// The age limit's checkbox: ticking starts at 90 days whatever was set
// before, clearing removes the limit.
inline constexpr std::uint32_t k_autodelete_default = 90;
inline constexpr std::uint32_t k_autodelete_max = 3650;
void set_autodelete(shell::Settings& settings, bool on);
// Every tool's quick styles back to the defaults, and no current style.
void reset_quick_styles(shell::Settings& settings);
// The built-in presets in place of the whole list.
void restore_default_presets(shell::Settings& settings);

}  // namespace qy::app::model::preferences
