#pragma once
// The Preferences window: six tabs whose controls write straight into the
// settings, so every change holds from the next frame on. Not a modal: the
// main window stays usable behind it.

#include "app/vocabulary/dialog.hpp"

namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}

namespace qy::app::dialogs {

inline constexpr float k_preferences_width = 620, k_preferences_height = 460;

// Draws one frame of the window; false once its close button was used
// (the settings file is written then).
bool preferences_window(model::AppModel& app, frame::Context& context,
                        vocabulary::dialog::Preferences& d);

}  // namespace qy::app::dialogs
