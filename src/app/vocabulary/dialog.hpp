#pragma once
// The application's single current dialog, as data: commands open one,
// the dialog layer draws it. The dialogs built so far are here; the others
// join as their commands are built.

#include "app/vocabulary/action.hpp"
#include "app/vocabulary/tab_id.hpp"
#include "core/export/formats.hpp"
#include "core/model/color.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::vocabulary {

namespace dialog {
struct NewImage {
    std::uint32_t width = 800, height = 600;
    core::Color background{255, 255, 255, 255};
};
// Asked on close when files of their own have unsaved changes.
struct UnsavedChanges {
    std::size_t count = 0;
};
// Asked when a tab whose edits would be lost is closed; the tab stays
// until the answer. `then_all`: the rest of a Close All follows.
struct CloseUnsaved {
    TabId tab;
    std::string name;
    bool then_all = false;
};
struct Message {
    std::string title;
    std::string message;
};
struct TextResult {
    std::string title;
    std::string text;
};
// Asks for the text-recognition models; `pending` runs once they are there.
struct DownloadModels {
    bool downloading = false;
    std::optional<Action> pending;
    std::optional<std::string> error;
};
struct ResizeImage {
    std::uint32_t width = 0, height = 0;
    float scale_percent = 100.0f;
    bool keep_proportions = true;
    std::uint8_t filter = 2;  // Nearest, Bilinear, Bicubic, Lanczos
};
struct CanvasSize {
    std::uint32_t width = 0, height = 0;
    std::uint8_t anchor = 4;  // the centre of the 3 × 3 grid
    core::Color color{0, 0, 0, 0};
};
struct RotateImage {
    float degrees = 15.0f;
};
struct Export {
    core::export_::ImageFormat format = core::export_::ImageFormat::png;
    std::uint8_t quality = 90;
    core::export_::PdfPage pdf_page = core::export_::PdfPage::fit_image;
    float scale = 1.0f;
};
struct BatchConvert {
    std::vector<std::string> files;
    core::export_::ImageFormat format = core::export_::ImageFormat::png;
    bool apply_effects = false;
    float scale = 1.0f;
    std::optional<std::string> output_folder;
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

// Copied, moved and destroyed through functions compiled once (dialog.cpp).
using DialogVariant =
    std::variant<dialog::NewImage, dialog::UnsavedChanges, dialog::Message, dialog::TextResult,
                 dialog::ResizeImage, dialog::CanvasSize, dialog::RotateImage, dialog::Export,
                 dialog::BatchConvert, dialog::KeyboardShortcuts, dialog::About, dialog::FtpUpload,
                 dialog::CloseUnsaved, dialog::DownloadModels>;

struct Dialog : DialogVariant {
    using DialogVariant::DialogVariant;
    Dialog();
    Dialog(const Dialog&);
    Dialog(Dialog&&) noexcept;
    Dialog& operator=(const Dialog&);
    Dialog& operator=(Dialog&&) noexcept;
    ~Dialog();
};

}  // namespace qy::app::vocabulary
