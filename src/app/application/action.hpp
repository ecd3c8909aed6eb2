#pragma once
// The commands of the main window as values: menus, shortcuts, panels, the
// empty state and the command line append them to a list that the
// application executes in order. Only the commands built so far are here;
// the rest join in their place in the list.

#include "core/presets.hpp"

#include <string>
#include <variant>

namespace qy::app::application {

namespace action {
struct CaptureWithPreset {
    core::CapturePreset preset;
};
// Finds the preset by its id (global shortcuts send ids, not names).
struct CaptureWithPresetNamed {
    std::string id;
};
struct RepeatLastCapture {};
struct NewImage {};
struct NewFromClipboard {};
struct Open {};
struct OpenPath {
    std::string path;
};
struct SaveAll {};
struct Close {};
struct CloseAll {};
struct Quit {};
struct ShowLibrary {};
struct OpenLibraryItem {
    std::string id;
};
}  // namespace action

using Action =
    std::variant<action::CaptureWithPreset, action::CaptureWithPresetNamed,
                 action::RepeatLastCapture, action::NewImage, action::NewFromClipboard,
                 action::Open, action::OpenPath, action::SaveAll, action::Close,
                 action::CloseAll, action::Quit, action::ShowLibrary, action::OpenLibraryItem>;

}  // namespace qy::app::application
