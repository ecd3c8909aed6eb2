#pragma once
// The bodies of the dialogs that ask or inform: Unsaved Changes, About,
// Message, Allow Screen Recording, and the Keyboard Shortcuts card. Each
// draws its own buttons.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qy::app::dialogs {

void unsaved_changes(const Body& b, vocabulary::dialog::UnsavedChanges& d);
void about(const Body& b);
void message(const Body& b, vocabulary::dialog::Message& d);
void allow_screen_recording(const Body& b);
void keyboard_shortcuts(const Body& b);

// The version line About shows; the platform line is the one captures record.
inline constexpr const char* k_about_version = "Version 1.0.0";

}  // namespace qy::app::dialogs
