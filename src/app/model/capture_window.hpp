#pragma once
// What the Capture window keeps for the whole run: the working copy of a
// preset it edits and starts, the stored preset last chosen, a name being
// typed, whether it is open and the mode tab. Never written to disk; the
// window is drawn by app/capture/capture_window.

#include "core/model/presets.hpp"

#include <optional>
#include <string>
#include <utility>

namespace qy::app::model {

struct CaptureWindowState {
    // What the settings area shows and edits, and what its button starts.
    core::CapturePreset working =
        core::CapturePreset::make("Custom", core::CaptureMode::AllInOne, core::SelectionKind::Region{});
    // The id of the stored preset last chosen or created in the list.
    std::optional<std::string> selected_id;
    // While a stored preset's name is typed: its id and the typed name.
    std::optional<std::pair<std::string, std::string>> renaming;
    bool open = false;
    core::CaptureMode tab = core::CaptureMode::AllInOne;
    // A shortcut field of the window had the keyboard in its last frame:
    // the global shortcuts wait until it is left.
    bool typing_shortcut = false;
};

}  // namespace qy::app::model
