#pragma once
// Taking in a capture without a window: every answer of the capture helper
// becomes documents, library entries, tabs, clipboard copies, shares,
// follow-up helper runs, dialogs and toasts; what is left for the window
// (showing itself again) comes back as the answer's outcome. GUI thread.

#include "app/capture/controller.hpp"

#include <cstdint>

namespace qy::app::model {

class AppModel;

// What the main window does after an answer: nothing, show itself again
// if a capture hid it, or come to the front (a capture opened in a tab, a
// failure to read).
enum class CaptureWindow : std::uint8_t { Stay, Unhide, Show };

CaptureWindow take_capture(AppModel& app, capture_ui::CaptureEvent event);

}  // namespace qy::app::model
