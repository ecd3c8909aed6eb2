// The main window's dialogs, drawn from the model's current one.

#include "app/dialogs/dialog.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/frame/panels.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/shell/theme.hpp"
#include "ocr/models.hpp"

#include <imgui.h>

#include <algorithm>

namespace qy::app::dialogs {
namespace {

using model::AppModel;
using vocabulary::Action;
using vocabulary::Dialog;
namespace action = vocabulary::action;
namespace dialog = vocabulary::dialog;

bool button(const char* label) { return theme::pill_button(label, theme::rgb(58, 58, 60), true, 28).clicked; }

bool prominent(const char* label) {
    return theme::pill_button(label, theme::k_prominent, true, 28).clicked;
}

// Enter closes a dialog that only informs, as its one button does.
bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// The system and processor the program was built for.
#if defined(__x86_64__)
constexpr const char* k_platform = "Linux (x86_64)";
#elif defined(__aarch64__)
constexpr const char* k_platform = "Linux (aarch64)";
#else
constexpr const char* k_platform = "Linux";
#endif

std::string dialog_title(const dialog::NewImage&) { return "New Image"; }
std::string dialog_title(const dialog::UnsavedChanges&) { return "Unsaved Changes"; }
std::string dialog_title(const dialog::Message& d) { return d.title; }
std::string dialog_title(const dialog::TextResult& d) { return d.title; }
std::string dialog_title(const dialog::ResizeImage&) { return "Resize Image"; }
std::string dialog_title(const dialog::CanvasSize&) { return "Canvas Size"; }
std::string dialog_title(const dialog::RotateImage&) { return "Rotate Image"; }
std::string dialog_title(const dialog::Export&) { return "Export"; }
std::string dialog_title(const dialog::BatchConvert&) { return "Batch Convert Images"; }
std::string dialog_title(const dialog::KeyboardShortcuts&) { return "Keyboard Shortcuts"; }
std::string dialog_title(const dialog::About&) { return "Quillotype"; }
std::string dialog_title(const dialog::FtpUpload&) { return "Upload via FTP / SFTP"; }
std::string dialog_title(const dialog::CloseUnsaved&) { return "Unsaved Changes"; }
std::string dialog_title(const dialog::DownloadModels&) { return "Text Recognition"; }

// An editable multi-line field on a std::string.
bool text_area(const char* id, std::string& text, ImVec2 size) {
    auto grow = [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
            auto* str = static_cast<std::string*>(data->UserData);
            str->resize(static_cast<std::size_t>(data->BufTextLen));
            data->Buf = str->data();
        }
        return 0;
    };
    return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size,
                                     ImGuiInputTextFlags_CallbackResize, grow, &text);
}

// A turning arc beside busy labels.
void spinner(float size) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, size / 2 - 2, start, start + 4.2f, 20);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// Draws one dialog; false once it has closed.
struct Body {
    AppModel& app;
    frame::Context& context;
    std::vector<Action>& actions;

    bool operator()(dialog::NewImage& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("New Image");
        ImGui::PopFont();
        int size[2] = {static_cast<int>(d.width), static_cast<int>(d.height)};
        ImGui::SetNextItemWidth(200);
        if (ImGui::InputInt2("Size", size)) {
            d.width = static_cast<std::uint32_t>(std::clamp(size[0], 1, 32767));
            d.height = static_cast<std::uint32_t>(std::clamp(size[1], 1, 32767));
        }
        float colour[4] = {d.background.r / 255.0f, d.background.g / 255.0f,
                           d.background.b / 255.0f, d.background.a / 255.0f};
        if (ImGui::ColorEdit4("Background", colour, ImGuiColorEditFlags_NoInputs)) {
            auto byte = [](float f) {
                return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f);
            };
            d.background = {byte(colour[0]), byte(colour[1]), byte(colour[2]), byte(colour[3])};
        }
        ImGui::Spacing();
        if (prominent("Create")) {
            auto image = core::RgbaImage::create(d.width, d.height);
            if (!image) {
                app.toast("Could not create the image: " + image.error().to_string());
                return false;
            }
            image->fill({d.background.r, d.background.g, d.background.b, d.background.a});
            auto doc = core::Document::create(std::move(*image));
            doc.meta.capture_type = core::CaptureType::Blank;
            app.tabs.add_capture(std::move(doc), true);
            return false;
        }
        ImGui::SameLine(0, 8);
        return !button("Cancel");
    }

    bool operator()(dialog::UnsavedChanges& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("Unsaved Changes");
        ImGui::PopFont();
        ImGui::Text(d.count == 1 ? "%zu image has unsaved changes." :
                                   "%zu images have unsaved changes.",
                    d.count);
        ImGui::Spacing();
        if (prominent("Save All & Quit")) {
            actions.emplace_back(action::SaveAll{});
            app.quit_confirmed = true;
            context.close();
            return false;
        }
        ImGui::SameLine(0, 8);
        if (button("Quit Without Saving")) {
            app.quit_confirmed = true;
            context.close();
            return false;
        }
        ImGui::SameLine(0, 8);
        return !button("Cancel");
    }

    bool operator()(dialog::CloseUnsaved& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("Unsaved Changes");
        ImGui::PopFont();
        ImGui::PushTextWrapPos(420);
        ImGui::Text("\"%s\" has unsaved changes. Save them before closing?", d.name.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        if (prominent("Save")) {
            app.tabs.save_and_close(d.tab, d.then_all);
            return false;
        }
        ImGui::SameLine(0, 8);
        if (button("Don't Save")) {
            app.tabs.discard_and_close(d.tab, d.then_all);
            return false;
        }
        ImGui::SameLine(0, 8);
        return !button("Cancel");
    }

    bool operator()(dialog::Message& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted(d.title.c_str());
        ImGui::PopFont();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(d.message.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        return !button("OK") && !enter_pressed();
    }

    bool operator()(dialog::TextResult& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted(d.title.c_str());
        ImGui::PopFont();
        frame::note_item(d.title);
        const float rows = ImGui::GetTextLineHeight() * 12 + ImGui::GetStyle().FramePadding.y * 2;
        ImGui::BeginChild("##text-scroll", ImVec2(536, std::min(360.0f, rows + 8)), false);
        text_area("##text", d.text, ImVec2(520, rows));
        ImGui::EndChild();
        ImGui::Spacing();
        if (button("Copy All Text")) actions.emplace_back(action::CopyText{d.text});
        frame::note_item("Copy All Text");
        ImGui::SameLine(0, 8);
        const bool close = button("Close");
        frame::note_item("Close");
        return !close;
    }

    bool operator()(dialog::DownloadModels& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("Text Recognition");
        ImGui::PopFont();
        ImGui::PushTextWrapPos(460);
        ImGui::TextUnformatted("Grab Text, Smart Redact, Auto Simplify and Edit Text use an on-device OCR "
                               "model (about 12 MB). It needs to be downloaded once.");
        ImGui::PopTextWrapPos();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        ImGui::Text("Models folder: %s", ocr::models::model_dir().string().c_str());
        ImGui::PopStyleColor();
        if (d.error) {
            ImGui::PushTextWrapPos(460);
            ImGui::TextColored(ImVec4(220 / 255.0f, 80 / 255.0f, 70 / 255.0f, 1), "%s", d.error->c_str());
            ImGui::PopTextWrapPos();
            frame::note_item(*d.error);
        }
        ImGui::Spacing();
        if (d.downloading) {
            spinner(16);
            ImGui::SameLine(0, 8);
            ImGui::TextUnformatted("Downloading\u2026");
            frame::note_item("Downloading\u2026");
            // No progress comes from the job: the folder tells when it is done.
            context.request_redraw_after(0.25);
            if (ocr::models::models_present()) {
                if (d.pending) actions.push_back(std::move(*d.pending));
                return false;
            }
            return true;
        }
        if (prominent("Download")) {
            d.downloading = true;
            d.error.reset();
            app.recognition.start_model_download();
        }
        frame::note_item("Download");
        ImGui::SameLine(0, 8);
        const bool cancel = button("Cancel");
        frame::note_item("Cancel");
        return !cancel;
    }

    bool operator()(dialog::KeyboardShortcuts&) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("Keyboard Shortcuts");
        ImGui::PopFont();
        const auto rows = menus::shortcut_list();
        // Every row when the window has room, else as many as fit, scrolled.
        const float row = ImGui::GetTextLineHeightWithSpacing();
        const float room = ImGui::GetIO().DisplaySize.y - 160;
        const float height = std::max(row * 6, std::min(row * static_cast<float>(rows.size()) + 4, room));
        if (ImGui::BeginTable("shortcuts", 2, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg,
                              ImVec2(600, height))) {
            ImGui::TableSetupColumn("Command", ImGuiTableColumnFlags_WidthFixed, 330);
            ImGui::TableSetupColumn("Keys", ImGuiTableColumnFlags_WidthStretch);
            for (const auto& [keys, label] : rows) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(label.c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(keys.c_str());
            }
            ImGui::EndTable();
        }
        ImGui::Spacing();
        return !button("Close");
    }

    bool operator()(dialog::About&) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("Quillotype");
        ImGui::PopFont();
        ImGui::TextUnformatted("Version " QY_VERSION);
        frame::note_item("Version " QY_VERSION);
        ImGui::TextUnformatted(
            "Screen capture, annotation and recording, with a library of every capture.");
        const ImVec4 weak = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        ImGui::TextColored(weak, "%s", k_platform);
        theme::push_font({11, theme::Family::Proportional});
        ImGui::PushTextWrapPos(420);
        ImGui::TextColored(weak, "Interface font: Inter, by Rasmus Andersson and the Inter "
                                 "project authors, under the SIL Open Font License 1.1.");
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        ImGui::Spacing();
        return !button("Close") && !enter_pressed();
    }

    bool operator()(dialog::FtpUpload& d) const {
        theme::push_font(theme::bold(15));
        ImGui::TextUnformatted("FTP / SFTP Upload");
        ImGui::PopFont();
        auto field = [](const char* label, std::string& text, ImGuiInputTextFlags flags) {
            char buf[512];
            const std::size_t n = std::min(text.size(), sizeof buf - 1);
            std::copy_n(text.data(), n, buf);
            buf[n] = 0;
            ImGui::SetNextItemWidth(320);
            if (ImGui::InputText(label, buf, sizeof buf, flags)) text = buf;
        };
        field("Address", d.url, 0);
        field("User", d.user, 0);
        field("Password", d.password, ImGuiInputTextFlags_Password);
        ImGui::Spacing();
        if (prominent("Upload")) {
            app.settings.ftp_url = d.url;
            app.settings.ftp_user = d.user;
            // The password rides along in the user text, which the upload
            // hands to curl on its standard input; it is never stored.
            std::string user = d.password.empty() ? d.user : d.user + ":" + d.password;
            std::fill(d.password.begin(), d.password.end(), '\0');
            actions.emplace_back(action::Share{core::ShareDestination::Ftp{d.url, std::move(user)}});
            return false;
        }
        ImGui::SameLine(0, 8);
        return !button("Cancel");
    }

    // Dialogs whose forms are drawn by their own modules once they exist.
    template <class D>
    bool operator()(D&) const {
        ImGui::TextUnformatted("This dialog is not available yet.");
        ImGui::Spacing();
        return !button("Close");
    }
};

}  // namespace

void show_dialog(AppModel& app, frame::Context& context, std::vector<Action>& actions) {
    if (!app.dialog) return;
    Dialog current = std::move(*app.dialog);
    app.dialog.reset();
    bool open = false;
    // The title bar names the dialog; the id stays the same for all of them.
    const std::string title = std::visit([](const auto& d) { return dialog_title(d); }, current) +
                              "###qy-modal";
    if (frame::begin_modal(title.c_str(), 100)) {
        open = std::visit(Body{app, context, actions}, current);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) open = false;
        if (!open) frame::close_modal();
        frame::end_modal();
    }
    // A dialog set while this one was drawn replaces it.
    if (open && !app.dialog) app.dialog = std::move(current);
}

}  // namespace qy::app::dialogs
