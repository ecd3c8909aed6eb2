// The results of background workers, handled in sending order.

#include "app/model/app_model.hpp"

#include "core/basics/log.hpp"

#include <utility>

namespace qy::app::model {
namespace {

// An empty string counts as only space too, as find_first_not_of then finds nothing.
bool only_space(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

void AppModel::drain_jobs() {
    for (auto& job : m_jobs.drain()) {
        // Cleared before the handler and not after it, so what a handler sets there stays; a drain
        // without jobs leaves the status alone.
        status.reset();
        handle_job(std::move(job));
    }
}

// Visits the job with one overload per kind; a kind added to JobVariant does not compile until it
// has one here. The job is owned by this call and visited as an lvalue, so the arms can take `j`
// by non-const reference and move its contents out.
void AppModel::handle_job(Job job) {
    struct Handler {
        AppModel& app;
        void operator()(job::OcrText& j) const {
            if (!j.result) {
                app.toast("Text recognition failed: " + j.result.error().to_string());
                return;
            }
            const std::string& text = *j.result;
            if (j.copy == job::TextCopy::AlsoClipboard) {
                // The clipboard gets the text as recognised; the "(No text found)" placeholder
                // goes only into the dialog.
                if (app.services.clipboard) app.services.clipboard->set_text(text);
                app.toast("Recognized text copied to the clipboard");
            }
            app.dialog = dialog::TextResult{j.title, only_space(text) ? "(No text found)" : text};
        }
        void operator()(job::OcrLines& j) const { app.recognition.lines_ready(std::move(j)); }
        void operator()(job::ModelsDownloaded& j) const {
            // Looked up now because the dialog may have been closed or replaced while the download
            // ran; then `open` is null and a failure becomes a toast.
            auto* open = app.dialog ? std::get_if<dialog::DownloadModels>(&*app.dialog) : nullptr;
            if (!j.result) {
                // The open dialog offers Download again with the reason.
                if (open) {
                    open->downloading = false;
                    open->error = j.result.error().to_string();
                } else {
                    app.toast("Download failed: " + j.result.error().to_string());
                }
                return;
            }
            app.toast("Text recognition is ready");
        }
        // Passed on even when the write failed, with the failure inside `j.result`; the tab, text
        // line and clipboard picture records are handed on whole in the same way.
        void operator()(job::AutosaveDone& j) const { app.autosave.finished(std::move(j)); }
        void operator()(job::TabRead& j) const { app.tabs.tab_read(std::move(j)); }
        void operator()(job::VideoOpened& j) const { app.tabs.video_opened(std::move(j)); }
        // The outcomes of write_guide arrive here, success and failure alike, already worded by
        // the worker.
        void operator()(job::Message& j) const { app.toast(std::move(j.text)); }
        void operator()(job::ItemSaved& j) const { app.tabs.item_saved(std::move(j)); }
        void operator()(job::StampImported& j) const { app.stamp_imported(std::move(j)); }
        void operator()(job::SelectedImages& j) const {
            app.composition.images_ready(std::move(j));
        }
        void operator()(job::ClipboardPicture& j) const {
            app.sharing.copy_all_ready(std::move(j));
        }
        void operator()(job::WebcamPhoto& j) const {
            if (!j.result) {
                app.toast("Webcam photo failed: " + j.result.error().to_string());
                return;
            }
            auto doc = core::Document::create(std::move(*j.result));
            doc.meta.capture_type = core::CaptureType::Webcam;
            app.tabs.add_capture(std::move(doc), model::Tabs::Show::Now);
        }
        void operator()(job::VideoSaved& j) const {
            if (!j.result)
                app.toast("Export failed: " + j.result.error().to_string());
            else
                app.toast("Saved " + *j.result);
        }
        // Tries to open the new video as a library item: add the file, look up its entry, resolve
        // the entry's path. When there is no library or one of these steps gives nothing, control
        // falls through to opening the file itself, without a library id.
        void operator()(job::VideoCreated& j) const {
            if (!j.result) {
                app.toast("Video failed: " + j.result.error().to_string());
                return;
            }
            const std::string& path = *j.result;
            auto meta = core::CaptureMetadata::make_default();
            meta.capture_type = core::CaptureType::Video;
            meta.window_title = j.title;
            const video_tab::MediaFacts facts = video_tab::media_facts(path);
            // The extension alone decides the kind: out.gif is a Gif, out.mp4 a Video.
            const auto kind = std::filesystem::path(path).extension() == ".gif" ? ItemKind::Gif
                                                                                 : ItemKind::Video;
            if (app.library) {
                auto added = app.library->add_media(path, kind, meta, facts.width, facts.height,
                                                    static_cast<float>(facts.duration_secs),
                                                    facts.poster ? &*facts.poster : nullptr);
                const auto entry = added ? app.library->get(*added) : std::nullopt;
                if (entry)
                    if (auto inside = confined_path(app.library->root(), entry->file)) {
                        // Opened from the library's path and with its id, not from the path the
                        // worker reported. The return below keeps the fallback from opening a
                        // second tab.
                        VideoDoc doc = VideoDoc::open(*inside, *added);
                        doc.name = entry->display_name;
                        app.tabs.open_item(std::move(doc));
                        return;
                    }
            }
            // The library's refusal is not reported: the video opens from its file.
            app.tabs.open_item(VideoDoc::open(path, std::nullopt));
        }
    };
    std::visit(Handler{*this}, job);
}

}  // namespace qy::app::model
