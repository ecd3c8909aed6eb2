// The per-frame polling step: preset shortcuts, shortcut presses and the
// results of background workers.

#include "app/application/quillotype_app.hpp"

#include "app/menus/menus.hpp"
#include "app/menus/shortcuts.hpp"
#include "core/basics/log.hpp"

#include <utility>

namespace qy::app::application {
namespace {

// An empty string counts as blank too, because the search finds no character outside the set: ""
// and " \n" both give true.
bool only_space(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

// Presets are tried in order, and the first one with this id and a hotkey decides, even when its
// keys have no in-app command. A matching preset without a hotkey does not end the search. With an
// empty result, poll_jobs starts the preset's capture instead.
std::optional<Action> QuillotypeApp::in_app_command_for(const std::string& preset_id) const {
    for (const auto& p : settings.presets)
        if (p.id == preset_id && p.hotkey) return menus::in_app_command(*p.hotkey);
    return std::nullopt;
}

void QuillotypeApp::choose_share_program() {
    if (!services.file_dialogs) return;
    // The answer arrives through poll_jobs on a later frame and does not say which request it
    // belongs to, so this flag has to be set for it to be taken as a program choice.
    choosing_program = true;
    services.file_dialogs->open({"Open With", "", {}, false});
}

// Shortcut presses and program choices end as commands queued in pending, while capture events and
// worker results are handled on the spot. The capture service must be present here; shortcuts and
// file dialogs may be absent, and their steps are then skipped.
void QuillotypeApp::poll_jobs(frame::Context& context) {
    sync_presets();
    for (auto& event : services.capture->poll()) handle_capture_event(context, std::move(event));
    if (services.shortcuts)
        for (auto& id : services.shortcuts->poll()) {
            // The desktop hands us the keys even while our own window has
            // the focus; there the editor's table says what they mean. The
            // focus is asked of the window system as the keys arrive: the
            // last focus event may not have reached this frame yet.
            if (m_focused && context.has_focus_now())
                if (auto command = in_app_command_for(id)) {
                    // The press is used up by the editor command; without the continue it would
                    // start the preset's capture as well.
                    pending.push_back(std::move(*command));
                    continue;
                }
            // The id is moved out here, so this has to stay the last use of it in the loop.
            pending.emplace_back(action::CaptureWithPresetNamed{std::move(id)});
        }
    if (services.file_dialogs)
        if (auto chosen = services.file_dialogs->poll()) {
            // The exchange clears the flag with whichever answer comes, a cancelled one included.
            // If a cancelled program choice left it set, the files picked in the next ordinary
            // dialog would be taken for a program.
            if (std::exchange(choosing_program, false)) {
                if (!chosen->empty()) menus::program_chosen(*this, chosen->front(), pending);
            } else {
                file_dialog_answered(std::move(*chosen));
            }
        }
    for (auto& job : m_jobs.drain()) {
        // The old status goes before the handler runs, so a status that the handler itself sets is
        // kept.
        status.reset();
        handle_job(context, std::move(job));
    }
    timelapse_step(context);
}

// Each kind of job has its own overload in Handler, and std::visit picks the one for the
// alternative held. The overloads take the job by non-const reference so that they can move its
// contents out; the job belongs to this call and is not used afterwards.
void QuillotypeApp::handle_job(frame::Context&, Job job) {
    struct Handler {
        QuillotypeApp& app;
        void operator()(job::OcrText& j) const {
            // The failure has to be ruled out before std::get<0>, which throws when the variant
            // holds Failed. The other handlers that read a result keep the same order.
            if (auto* e = std::get_if<Failed>(&j.result)) {
                app.toast("Text recognition failed: " + e->text);
                return;
            }
            const std::string& text = std::get<0>(j.result);
            std::string title = j.title;
            bool copy = false;
            // Trailing \x01 characters on the title ask for a clipboard copy. They are all
            // stripped so that none reaches the dialog: "Page\x01\x01" becomes "Page" with copy
            // set, while a title without the mark is left as it is.
            while (!title.empty() && title.back() == '\x01') {
                title.pop_back();
                copy = true;
            }
            if (copy) {
                if (app.services.clipboard) app.services.clipboard->set_text(text);
                app.toast("Recognized text copied to the clipboard");
            }
            // The placeholder is for the dialog alone; the clipboard step above works with the
            // recognized text unchanged.
            app.dialog = dialog::TextResult{title, only_space(text) ? "(No text found)" : text};
        }
        void operator()(job::OcrLines& j) const {
            if (auto* e = std::get_if<Failed>(&j.result)) {
                app.toast("Text recognition failed: " + e->text);
                return;
            }
            // Line results are applied by the text-recognition commands;
            // a result for a tab that is gone is dropped.
        }
        void operator()(job::ModelsDownloaded& j) const {
            if (auto* e = std::get_if<Failed>(&j.result))
                app.toast("Download failed: " + e->text);
            else
                app.toast("Text recognition is ready");
        }
        void operator()(job::AutosaveDone& j) const { app.handle_autosave_done(std::move(j)); }
        void operator()(job::TabRead& j) const { app.tab_read(std::move(j)); }
        void operator()(job::Message& j) const { app.toast(std::move(j.text)); }
        void operator()(job::ItemSaved& j) const { app.item_saved(std::move(j)); }
        void operator()(job::StampImported& j) const { app.stamp_imported(std::move(j)); }
        void operator()(job::ClipboardPicture& j) const { app.copy_all_ready(std::move(j)); }
        void operator()(job::WebcamPhoto& j) const {
            if (auto* e = std::get_if<Failed>(&j.result)) {
                app.toast("Webcam photo failed: " + e->text);
                return;
            }
            auto doc = core::Document::create(std::move(std::get<0>(j.result)));
            // The capture type has to be set before the document is moved into add_capture.
            doc.meta.capture_type = core::CaptureType::Webcam;
            app.add_capture(std::move(doc), true);
        }
        void operator()(job::VideoSaved& j) const {
            if (auto* e = std::get_if<Failed>(&j.result))
                app.toast("Export failed: " + e->text);
            else
                app.toast("Saved " + std::get<0>(j.result));
        }
        // A finished video is added to the library first and opened from there under its entry's
        // display name. If there is no library, or adding, looking up or resolving the entry
        // fails, control falls through to the last line, which opens the original path without a
        // library id.
        void operator()(job::VideoCreated& j) const {
            if (auto* e = std::get_if<Failed>(&j.result)) {
                app.toast("Video failed: " + e->text);
                return;
            }
            const std::string& path = std::get<0>(j.result);
            auto meta = core::CaptureMetadata::make_default();
            meta.capture_type = core::CaptureType::Video;
            meta.window_title = j.title;
            const video::MediaFacts facts = video::media_facts(path);
            // The extension alone decides the kind, not the contents: "clip.gif" is stored as gif,
            // "clip.mp4" as video.
            const auto kind = std::filesystem::path(path).extension() == ".gif" ? LibraryKind::gif
                                                                                 : LibraryKind::video;
            if (app.library) {
                // The poster is passed as a pointer into facts, or null when there is none, so
                // facts has to stay alive during the call.
                auto added = app.library->add_media(
                    path, kind, meta, static_cast<float>(facts.duration_secs), facts.width,
                    facts.height, facts.poster ? &*facts.poster : nullptr);
                const auto entry = added ? app.library->get(*added) : std::nullopt;
                if (entry)
                    if (auto inside = confined_path(app.library->root(), entry->file)) {
                        VideoDoc doc = VideoDoc::open(*inside, *added);
                        doc.name = entry->display_name;
                        app.open_item(std::move(doc));
                        // Returning here keeps the same video from being opened a second time from
                        // its original path.
                        return;
                    }
            }
            // The library's refusal is not reported: the video opens from its file.
            app.open_item(VideoDoc::open(path, std::nullopt));
        }
    };
    std::visit(Handler{*this}, job);
}

}  // namespace qy::app::application
