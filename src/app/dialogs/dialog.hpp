#pragma once
// The model's current dialog, drawn once a frame: Preferences as a window
// of its own, every other dialog as the modal "qy-modal" whose body draws
// and applies it.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

#include <vector>

namespace qy::app::dialogs {

// The least width of a modal dialog's content.
inline constexpr float k_modal_min_width = 360;

// Takes the dialog out of the model and draws it; puts it back only when it
// is still open and no other dialog was set while it was drawn (that one
// replaces it). A click on the dimmed backdrop or Escape closes a modal
// without applying it.
void show_dialog(model::AppModel& app, frame::Context& context,
                 std::vector<vocabulary::Action>& actions);

// Draws the body of a modal dialog and applies it; clears `b.keep` to close.
// Given Preferences, it draws nothing.
void modal_body(const Body& b, vocabulary::Dialog& dialog);

}  // namespace qy::app::dialogs
