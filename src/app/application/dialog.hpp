#pragma once
// The application's single current dialog. The dialogs built so far are
// here; the others join as their commands are built.

#include "app/application/action.hpp"
#include "core/color.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::frame {
class Context;
}

namespace qy::app::application {

class QuillotypeApp;

namespace dialog {
struct NewImage {
    std::uint32_t width = 800, height = 600;
    core::Color background{255, 255, 255, 255};
};
// Asked on close when files of their own have unsaved changes.
struct UnsavedChanges {
    std::size_t count = 0;
};
struct Message {
    std::string title;
    std::string message;
};
struct TextResult {
    std::string title;
    std::string text;
};
struct KeyboardShortcuts {};
struct About {};
// The upload form; the password is typed each time and never stored.
struct FtpUpload {
    std::string url;
    std::string user;
    std::string password;
};
}  // namespace dialog

using Dialog = std::variant<dialog::NewImage, dialog::UnsavedChanges, dialog::Message,
                            dialog::TextResult, dialog::KeyboardShortcuts, dialog::About,
                            dialog::FtpUpload>;

// Draws the current dialog as a modal ("qy-modal"); puts it back only when
// it is still open and no other dialog was set while it was drawn.
void show_dialog(QuillotypeApp& app, frame::Context& context, std::vector<Action>& actions);

}  // namespace qy::app::application
