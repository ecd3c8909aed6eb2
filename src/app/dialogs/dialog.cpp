// The main window's dialogs, drawn from the model's current one.

#include "app/dialogs/dialog.hpp"

#include "app/dialogs/composition_dialogs.hpp"
#include "app/dialogs/image_dialogs.hpp"
#include "app/dialogs/other_dialogs.hpp"
#include "app/dialogs/output_dialogs.hpp"
#include "app/dialogs/preferences.hpp"
#include "app/dialogs/smart_redact.hpp"
#include "core/basics/overload.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/palette.hpp"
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

// Draws an ordinary dialog button and returns true only in the frame it is clicked, so callers
// must act on the result at once.
bool pill(const char* label) {
    return shell::pill_button(label, shell::k_dialog_button, shell::ButtonState::Enabled, 28)
        .clicked;
}

bool prominent(const char* label) {
    return shell::pill_button(label, shell::k_prominent, shell::ButtonState::Enabled, 28).clicked;
}

// A turning arc beside busy labels.
void spinner(float size) {
    // The position is read before Dummy, which reserves the square and moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    // Angles are in radians: 6 per second is a full turn in about 1.05 seconds, and the 4.2 long
    // arc covers about 240 degrees. The angle comes from the clock, so the arc moves only when a
    // frame is drawn.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The radius leaves room for the stroke: at size 16 it is 6, and the 2 px line reaches 7 of
    // the 8 px available.
    draw->PathArcTo(centre, size / 2 - 2, start, start + 4.2f, 20);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// The bodies kept here until their own modules exist; false once closed.
struct KeptBodies {
    // References only, so an instance must not outlive the frame's call that built it.
    AppModel& app;
    frame::Context& context;
    std::vector<Action>& actions;

    // Save and Don't Save pass the tab and the then_all flag on, then return early, so buttons
    // further right are not drawn in that last frame. Cancel closes the dialog without calling the
    // tabs part.
    bool operator()(dialog::CloseUnsaved& d) const {
        shell::push_font(shell::bold(15));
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
        if (pill("Don't Save")) {
            app.tabs.discard_and_close(d.tab, d.then_all);
            return false;
        }
        ImGui::SameLine(0, 8);
        return !pill("Cancel");
    }

    bool operator()(dialog::TextResult& d) const {
        shell::push_font(shell::bold(15));
        ImGui::TextUnformatted(d.title.c_str());
        ImGui::PopFont();
        frame::note_item(d.title);
        const float rows = ImGui::GetTextLineHeight() * 12 + ImGui::GetStyle().FramePadding.y * 2;
        // The text field is twelve lines high and the scroll area caps it at 360. With a line
        // height of 20 and padding of 4 the field is 248 and the area 256; with lines of 30 the
        // field is 368, so the area stays at 360 and scrolls.
        ImGui::BeginChild("##text-scroll", ImVec2(536, std::min(360.0f, rows + 8)), false);
        text_area("##text", d.text, ImVec2(520, rows));
        ImGui::EndChild();
        ImGui::Spacing();
        // Copying is queued as an action for the caller's list, and the dialog stays open
        // afterwards.
        if (pill("Copy All Text")) actions.emplace_back(action::CopyText{d.text});
        frame::note_item("Copy All Text");
        ImGui::SameLine(0, 8);
        const bool close = pill("Close");
        frame::note_item("Close");
        return !close;
    }

    // Has two states, told apart by the downloading flag: first the question with its button row,
    // then a spinner that polls the models folder on each frame.
    bool operator()(dialog::DownloadModels& d) const {
        shell::push_font(shell::bold(15));
        ImGui::TextUnformatted("Text Recognition");
        ImGui::PopFont();
        ImGui::PushTextWrapPos(460);
        ImGui::TextUnformatted("Grab Text, Smart Redact, Auto Simplify and Edit Text use an on-device OCR "
                               "model (about 12 MB). It needs to be downloaded once.");
        ImGui::PopTextWrapPos();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        const std::string folder = "Models folder: " + ocr::models::model_dir().string();
        ImGui::TextUnformatted(folder.c_str());
        ImGui::PopStyleColor();
        frame::note_item(folder);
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
                // The action that was waiting for the models is queued just before the dialog
                // closes. Moving it out is fine because returning false drops the dialog; with
                // nothing pending it simply closes.
                if (d.pending) actions.push_back(std::move(*d.pending));
                return false;
            }
            return true;
        }
        // The common row: Enter presses Download, Escape cancels.
        const ButtonRow row = buttons("Download");
        // Download does not close the dialog: the flag switches the next frame to the spinner, and
        // the message of an earlier failure is cleared.
        if (row.primary) {
            d.downloading = true;
            d.error.reset();
            app.recognition.start_model_download();
        }
        return !row.cancel;
    }

    // Dialogs whose forms are drawn by their own modules once they exist.
    template <class D>
    bool operator()(D&) const {
        ImGui::TextUnformatted("This dialog is not available yet.");
        ImGui::Spacing();
        return !pill("Close");
    }
};

}  // namespace

// Picks the body by the dialog's type and lets it edit the current dialog in place. Bodies report
// closing only by clearing keep; nothing here sets it back to true.
void modal_body(const Body& b, Dialog& current) {
    const KeptBodies kept{b.app, b.context, b.actions};
    // An exact lambda wins over the generic one at the end. A dialog type without its own lambda
    // still compiles: it goes to the kept bodies, and to their placeholder text if they have no
    // overload for it.
    std::visit(qy::Overload{
                   [&](dialog::NewImage& d) { new_image(b, d); },
                   [&](dialog::ResizeImage& d) { resize_image(b, d); },
                   [&](dialog::CanvasSize& d) { canvas_size(b, d); },
                   [&](dialog::RotateImage& d) { rotate_image(b, d); },
                   [&](dialog::StepValue& d) { step_value(b, d); },
                   [&](dialog::FromTemplate& d) { from_template(b, d); },
                   [&](dialog::CombineImages& d) { combine_images(b, d); },
                   [&](dialog::VideoFromImages& d) { video_from_images(b, d); },
                   [&](dialog::UnsavedChanges& d) { unsaved_changes(b, d); },
                   // The window of its own, never a modal body.
                   [&](dialog::Preferences&) {},
                   [&](dialog::KeyboardShortcuts&) { keyboard_shortcuts(b); },
                   [&](dialog::About&) { about(b); },
                   [&](dialog::Message& d) { message(b, d); },
                   [&](dialog::AllowScreenRecording&) { allow_screen_recording(b); },
                   [&](dialog::SmartRedact& d) { smart_redact(b, d); },
                   [&](dialog::BatchConvert& d) { batch_convert(b, d); },
                   [&](dialog::Export& d) { export_image(b, d); },
                   [&](dialog::FtpUpload& d) { ftp_upload(b, d); },
                   [&](auto& d) {
                       if (!kept(d)) b.keep = false;
                   },
               },
               static_cast<vocabulary::DialogVariant&>(current));
}

// Runs once per frame. The dialog is taken out of the model, drawn, and put back only if it should
// stay open and no other has taken its place.
void show_dialog(AppModel& app, frame::Context& context, std::vector<Action>& actions) {
    // Only a shortcut field of Preferences holds the registration back.
    if (!app.dialog || !std::holds_alternative<dialog::Preferences>(*app.dialog))
        app.hold_hotkeys = false;
    if (!app.dialog) return;
    Dialog current = std::move(*app.dialog);
    // Moving from an optional leaves it engaged, so it must be reset. From here on, a value in
    // app.dialog can only be one set during drawing.
    app.dialog.reset();
    // Starts true so that a frame in which begin_modal returns false keeps the dialog for the next
    // one.
    bool keep = true;
    if (auto* prefs = std::get_if<dialog::Preferences>(&current)) {
        keep = preferences_window(app, context, *prefs);
    } else if (frame::begin_modal("qy-modal", 100,
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoMove,
                                  k_modal_min_width)) {
        // Asked before the body draws: a combo or colour menu opened from
        // the body takes the click or the key first.
        const bool dismissed = frame::modal_dismissed();
        // Body refers to this local keep, which is how a button inside the body reaches the checks
        // below.
        modal_body(Body{app, context, actions, keep}, current);
        if (dismissed) keep = false;
        // When a body sets a new dialog but leaves keep true, the modal is not closed here, and
        // the next frame draws the new body under the same id.
        if (!keep) frame::close_modal();
        frame::end_modal();
    }
    // A dialog set while this one was drawn replaces it.
    if (keep && !app.dialog) app.dialog = std::move(current);
}

}  // namespace qy::app::dialogs
