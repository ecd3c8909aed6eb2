#pragma once
// The Capture window: the stored presets on the left (pick, create, rename,
// update, order, delete, start), the working copy's settings on the right,
// ending with the Capture/Record button. A native window of its own, shown
// from the main window's frame; its state is the model's
// CaptureWindowState. Everything here runs on the GUI thread.

#include "app/frame/children.hpp"
#include "app/model/capture_window.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/settings.hpp"
#include "app/vocabulary/action.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::dialogs::capture_window {

using model::CaptureWindowState;
using vocabulary::Action;

inline constexpr std::string_view k_window_id = "quillotype-capture-window";
inline constexpr std::string_view k_title = "Quillotype Capture";

// What the window needs of the application besides its state: the
// settings (their presets edited in place), the frame's command list, and
// the settings save.
struct Host {
    shell::Settings& settings;
    std::vector<Action>& actions;
    std::function<void()> save_settings;
};

// Draws the window for this frame while `state.open`; the main window's
// context shows it as its child. A frame that does not call this closes it.
void show(frame::Context& ctx, CaptureWindowState& state, Host host);

// One icon toggle: 34 × 34, selected while on, tooltip "{label}: On/Off".
void toggle(bool& value, shell::Icon icon, std::string_view label);

// The two panels' contents.
void presets_list(CaptureWindowState& state, Host& host);
void tabs(CaptureWindowState& state, Host& host);

// [SECTION] Placement

// x of the window: the monitor's width less 680, not below 0; 760 when
// the monitor's size is not known.
float window_x(std::optional<float> monitor_width);
frame::ChildOptions window_options(std::optional<float> monitor_width);

// [SECTION] What the controls do (the state changes, without drawing)

// "New preset from current settings": appends a copy of the working preset
// under a new id, named "{selection label} {count + 1}", without shortcut,
// and selects it. The working copy keeps its own id and name.
void add_preset(CaptureWindowState& state, std::vector<core::CapturePreset>& presets);
// A click on a row: the working copy becomes the stored preset.
void load_preset(CaptureWindowState& state, const core::CapturePreset& preset);
// "Update from current settings" and "Save to preset": the stored preset
// takes the working copy but keeps its own id, name and shortcut.
void update_from(core::CapturePreset& stored, const core::CapturePreset& working);
// The stored preset `selected_id` names, if any.
core::CapturePreset* selected_preset(CaptureWindowState& state,
                                     std::vector<core::CapturePreset>& presets);

// A mode tab clicked; Video keeps only the selections a recording can make.
void choose_tab(CaptureWindowState& state, core::CaptureMode tab);
core::SelectionKind for_video(const core::SelectionKind& selection);
// The selection kinds offered in the "Selection" list.
std::vector<core::SelectionKind> selection_choices(bool video);

// "Time-lapse every" ticked (10 s, 6 captures) or unticked.
void set_time_lapse(core::DelayOptions& delay, bool on);
// "Max length": 0 means no limit.
void set_max_length(core::VideoOptions& video, std::uint32_t seconds);

// The icon of a preset's row.
shell::Icon row_icon(const core::CapturePreset& preset);
// "Border", "Shadow", … "Corner Rounding".
std::string_view effect_name(const core::Effect& effect);
// The file destination the share list's "Add…" menu adds.
core::ShareDestination file_destination(const shell::Settings& settings);
// The share list's "Add…" items, in menu order.
std::vector<core::ShareDestination> share_choices(const shell::Settings& settings);

// Removes every entry equal to `entry` (two identical entries go together).
template <class T>
void remove_equal(std::vector<T>& list, const T& entry) {
    std::erase_if(list, [&](const T& e) { return e == entry; });
}

}  // namespace qy::app::dialogs::capture_window
