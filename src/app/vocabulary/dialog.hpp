#pragma once
// The application's single current dialog, as data: commands open one,
// the dialog layer draws it, and opening one discards the one shown.

#include "app/vocabulary/action.hpp"
#include "app/vocabulary/tab_id.hpp"
#include "core/export/formats.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/color.hpp"
#include "core/model/geom.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::vocabulary {

namespace dialog {
// The fields are what each dialog edits from frame to frame; only its
// primary button turns them into an effect.
struct NewImage {
    std::uint32_t width = 800, height = 600;
    core::Color background{255, 255, 255, 255};
};
struct ResizeImage {
    std::uint32_t width = 0, height = 0;  // opened with the base image's size
    float scale = 100.0f;                 // percent
    bool keep_proportions = true;
    std::uint8_t filter = 2;  // Nearest, Bilinear, Bicubic, Lanczos
};
struct CanvasSize {
    std::uint32_t width = 0, height = 0;
    std::uint8_t anchor = 4;  // the centre of the 3 × 3 grid
    core::Color fill{0, 0, 0, 0};
};
struct RotateImage {
    float angle = 15.0f;  // degrees
};
// Retypes the label of one step badge, in the badge's own sequence.
struct StepValue {
    std::uint64_t object_id = 0;
    std::string text;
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
enum class RedactStyle : std::uint8_t { Pixelate, Blur, Solid };
// One finding of Smart Redact: the area (base-image pixels) it would cover.
struct RedactRow {
    std::string label;
    std::string text;
    core::Rect rect;
    bool chosen = true;
    // The ink of the words found, before the margins `rect` adds.
    core::Rect words;
};
struct SmartRedact {
    // The image that was searched: Redact covers it, whichever tab is
    // active by then.
    TabId tab;
    core::Color color{0, 0, 0, 255};
    RedactStyle style = RedactStyle::Pixelate;
    std::vector<RedactRow> rows;
};
struct FromTemplate {
    std::string template_id = "steps-vertical";
    std::string title = "How to \u2026";
    std::vector<core::RgbaImage> images;
};
struct CombineImages {
    std::uint8_t direction = 1;  // 0 horizontal, 1 vertical
    std::uint32_t spacing = 10;
    core::Color background{255, 255, 255, 255};
    std::vector<core::RgbaImage> images;
};
struct VideoFromImages {
    float seconds_per_image = 3.0f;
    std::uint32_t fps = 15;
    std::vector<core::RgbaImage> images;
};
struct BatchConvert {
    std::vector<std::string> files;
    core::export_::ImageFormat format = core::export_::ImageFormat::Png;
    bool apply_effects = false;
    float scale = 1.0f;
    std::optional<std::string> output_folder;
};
struct Export {
    core::export_::ImageFormat format = core::export_::ImageFormat::Png;
    std::uint8_t quality = 90;
    core::export_::PdfPage pdf_page = core::export_::PdfPage::FitImage;
    float scale = 1.0f;
};
// Asked on close when files of their own have unsaved changes.
struct UnsavedChanges {
    std::size_t count = 0;
};
// The settings window; not modal. `tab`: 0 General … 5 Shortcuts.
struct Preferences {
    std::uint8_t tab = 0;
};
struct KeyboardShortcuts {};
struct About {};
struct Message {
    std::string title;
    std::string message;
};
// A help dialog of a desktop that asks before screen recording; nothing on
// this platform opens it.
struct AllowScreenRecording {};
// The upload form; the password is typed each time and never stored.
struct FtpUpload {
    std::string url;
    std::string user;
    std::string password;
};
// Asked when a tab whose edits would be lost is closed; the tab stays
// until the answer. `then_all`: the rest of a Close All follows.
struct CloseUnsaved {
    TabId tab;
    std::string name;
    bool then_all = false;
};
}  // namespace dialog

// Copied, moved and destroyed through functions compiled once (dialog.cpp).
// The order is the dialogs' numbering.
using DialogVariant =
    std::variant<dialog::NewImage, dialog::ResizeImage, dialog::CanvasSize, dialog::RotateImage,
                 dialog::StepValue, dialog::TextResult, dialog::DownloadModels,
                 dialog::SmartRedact, dialog::FromTemplate, dialog::CombineImages,
                 dialog::VideoFromImages, dialog::BatchConvert, dialog::Export,
                 dialog::UnsavedChanges, dialog::Preferences, dialog::KeyboardShortcuts,
                 dialog::About, dialog::Message, dialog::AllowScreenRecording, dialog::FtpUpload,
                 dialog::CloseUnsaved>;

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
