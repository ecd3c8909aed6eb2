/*
 * Draws the Batch Convert, Export and FTP upload dialogs, one frame per call. The widgets write
 * straight into the dialog object d, so a half-filled form carries over from frame to frame. Two
 * small helpers draw the format box and the scale slider that Batch Convert and Export share. File
 * pickers and the work itself are left to model::output_dialogs, which gets d when the primary
 * button is pressed. A body never closes itself: it sets b.keep to false and leaves the rest to
 * its caller.
 */
#include "app/dialogs/output_dialogs.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/model/output_dialogs.hpp"
#include "app/shell/theme.hpp"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>

namespace qy::app::dialogs {

namespace dialog = vocabulary::dialog;
namespace apply = model::output_dialogs;
namespace ex = core::export_;

namespace {

// The small text style of file lists and notes.
constexpr shell::FontId k_small{11.5f};

// "Format" and a combo box of the nine formats; each entry is found by its
// label.
void format_row(const char* id, core::ImageFormat& format) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Format");
    ImGui::SameLine();
    // ImGui takes null-terminated text, so the label is held in a std::string for the length of
    // the call.
    const std::string shown(ex::label(format));
    ImGui::SetNextItemWidth(200);
    // The "##" prefix keeps the id from being drawn beside the box: "exp-fmt" becomes "##exp-fmt".
    // EndCombo may be called only when BeginCombo returned true, so it stays inside this block.
    if (ImGui::BeginCombo(fmt::format("##{}", id).c_str(), shown.c_str())) {
        for (const core::ImageFormat f : ex::k_image_formats) {
            const std::string name(ex::label(f));
            if (ImGui::Selectable(name.c_str(), f == format)) format = f;
            frame::note_item(name);
        }
        ImGui::EndCombo();
    }
    frame::note_item(id);
}

void scale_slider(float& scale) {
    ImGui::SetNextItemWidth(240);
    ImGui::SliderFloat("Scale", &scale, 0.1f, 4.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    // AlwaysClamp limits only what the user enters in the slider. This clamp also corrects a value
    // that was out of range before: a scale of 5.0 becomes 4.0 the first time it is drawn.
    scale = std::clamp(scale, 0.1f, 4.0f);
    frame::note_item("Scale");
}

}  // namespace

void batch_convert(const Body& b, dialog::BatchConvert& d) {
    heading("Batch Convert Images");
    if (button("Add Files\u2026")) apply::ask_batch_files(b.app);
    ImGui::SameLine();
    if (button("Clear")) d.files.clear();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const std::string count = fmt::format("{} file(s)", d.files.size());
    ImGui::TextUnformatted(count.c_str());
    frame::note_item(count);

    // Measured before k_small is pushed, so the row height is that of the font in use here.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The list grows with its files between one row and 120 points. With a line of 17, no files
    // give 17 + 4 = 21, three give 55, and ten would give 174 but are cut to 120, where the child
    // scrolls.
    const float list_h =
        std::min(120.0f, std::max(line, line * static_cast<float>(d.files.size())) + 4);
    ImGui::BeginChild("##batch-files", ImVec2(0, list_h), false);
    shell::push_font(k_small);
    for (const std::string& f : d.files) ImGui::TextUnformatted(f.c_str());
    ImGui::PopFont();
    ImGui::EndChild();

    format_row("batch-fmt", d.format);
    scale_slider(d.scale);
    ImGui::Checkbox("Apply effects of the current image", &d.apply_effects);
    frame::note_item("Apply effects of the current image");
    if (button("Output Folder\u2026")) apply::ask_output_folder(b.app);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // The text in brackets is only for display; d.output_folder stays unset.
    const std::string folder = d.output_folder ? *d.output_folder : "(same folder)";
    ImGui::TextUnformatted(folder.c_str());
    frame::note_item(folder);

    const auto row = buttons("Convert");
    // An empty list keeps the dialog open: there is nothing to convert yet.
    if (row.primary && apply::apply_batch_convert(b.app, d)) b.keep = false;
    if (row.cancel) b.keep = false;
}

void export_image(const Body& b, dialog::Export& d) {
    heading("Export");
    format_row("exp-fmt", d.format);
    // Hidden fields keep their values for a switch back.
    if (d.format == core::ImageFormat::Jpeg) {
        // SliderInt needs an int, so it edits a copy, which is written back only on a change. The
        // range 10 to 100 fits the 8-bit field.
        int quality = d.quality;
        ImGui::SetNextItemWidth(240);
        if (ImGui::SliderInt("Quality", &quality, 10, 100, "%d", ImGuiSliderFlags_AlwaysClamp))
            d.quality = static_cast<std::uint8_t>(std::clamp(quality, 10, 100));
        frame::note_item("Quality");
    }
    if (d.format == core::ImageFormat::Pdf) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Page");
        frame::note_item("Page");
        static constexpr std::pair<const char*, ex::PdfPage> k_pages[] = {
            {"Fit image", ex::PdfPage::FitImage},
            {"Letter", ex::PdfPage::Letter},
            {"A4", ex::PdfPage::A4}};
        for (const auto& [label, page] : k_pages) {
            ImGui::SameLine();
            if (choice(label, d.pdf_page == page)) d.pdf_page = page;
        }
    }
    scale_slider(d.scale);
    const auto row = buttons("Export\u2026");
    // The dialog closes here without waiting for any result of ask_export, whereas Batch Convert
    // and Upload stay open when their apply call returns false.
    if (row.primary) {
        b.keep = false;
        apply::ask_export(b.app, d);
    }
    if (row.cancel) b.keep = false;
}

void ftp_upload(const Body& b, dialog::FtpUpload& d) {
    heading("Upload via FTP / SFTP");
    // Popped outside the if below, so the style stack stays balanced even when BeginTable returns
    // false.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));
    if (ImGui::BeginTable("ftp", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Draws one table row, the label on the left and the field on the right. The text is taken
        // by reference, so typing edits d directly.
        auto row = [](const char* label, const char* id, const char* hint, std::string& text,
                      ImGuiInputTextFlags flags) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            ImGui::TableNextColumn();
            input_text_hint(id, hint, text, 300, flags);
        };
        row("Folder URL", "##ftp-url", "sftp://example.com/uploads/", d.url, 0);
        row("User", "##ftp-user", "", d.user, 0);
        row("Password", "##ftp-password", "", d.password, ImGuiInputTextFlags_Password);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    shell::push_font(k_small);
    weak_label("Uploads with the system curl. The password is not stored.");
    ImGui::PopFont();
    const auto row = buttons("Upload");
    // A blank address keeps the dialog open.
    if (row.primary && apply::apply_upload(b.app, d, b.actions)) {
        // The one copy the upload needs is in its command now.
        std::fill(d.password.begin(), d.password.end(), '\0');
        b.keep = false;
    }
    if (row.cancel) b.keep = false;
}

}  // namespace qy::app::dialogs
