// Carrying out one command.

#include "app/model/app_model.hpp"

#include "core/export/formats.hpp"
#include "app/model/app_actions.hpp"
#include "app/editor/crop.hpp"
#include "capture/video/webcam/feed.hpp"
#include "core/basics/log.hpp"
#include "core/basics/overload.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace qy::app::model {

void AppModel::close_library_items(const std::vector<std::string>& ids) {
    // Highest index first so the earlier indices stay valid.
    for (std::size_t i = items.size(); i-- > 0;) {
        const auto& id = library_identity(items[i]);
        if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    active = items.empty() ? 0 : std::min(active, items.size() - 1);
}

namespace {

namespace video = qy::capture::video;

// Takes the photo on a worker of its own (it waits for the camera for
// seconds) and answers with job::WebcamPhoto; false when no thread could be
// started.
bool start_webcam_photo(std::uint32_t camera,
                        std::shared_ptr<video::webcam::CameraBackend> cameras,
                        JobChannel::Sender tx) {
    try {
        std::thread([camera, cameras = std::move(cameras), tx = std::move(tx)] {
            auto& backend = cameras ? *cameras : video::webcam::v4l2_backend();
            auto photo = video::webcam_snapshot(camera, backend);
            job::WebcamPhoto done{Failed{}};
            if (photo)
                done.result = std::move(*photo);
            else
                done.result = Failed{photo.error().to_string()};
            (void)tx.send(std::move(done));
        }).detach();
    } catch (const std::system_error& e) {
        log::error("quillotype::app_actions", "webcam photo: {}", e.what());
        return false;
    }
    return true;
}

}  // namespace

void AppModel::execute(Action a) {
    std::visit(
        Overload{
            [&](action::CaptureWithPreset& c) { start_capture(c.preset); },
            [&](action::CaptureWithPresetNamed& c) {
                for (const auto& p : settings.presets)
                    if (p.id == c.id) {
                        start_capture(core::CapturePreset(p));
                        return;
                    }
            },
            [&](action::RepeatLastCapture&) {
                if (auto last = services.capture->last_started())
                    start_capture(*last);
                else if (!settings.presets.empty())
                    start_capture(core::CapturePreset(settings.presets.front()));
                else
                    start_capture(core::CapturePreset::defaults().front());
            },
            [&](action::WebcamPhoto&) {
                // Camera 0 until the Capture window lets the user choose one.
                if (start_webcam_photo(0, services.cameras, job_sender()))
                    toast("Taking a webcam photo…");
                else
                    toast("Webcam photo failed: no thread for the camera");
            },
            [&](action::NewImage&) {
                dialog = dialog::NewImage{settings.new_image_size.first,
                                          settings.new_image_size.second,
                                          settings.new_image_color};
            },
            [&](action::NewFromClipboard&) {
                auto image = services.clipboard ? services.clipboard->image() : std::nullopt;
                if (!image) {
                    toast("The clipboard does not contain an image");
                    return;
                }
                auto doc = core::Document::create(std::move(*image));
                doc.meta.capture_type = core::CaptureType::Clipboard;
                add_capture(std::move(doc), true);
            },
            [&](action::Open&) {
                if (!services.file_dialogs || services.file_dialogs->busy()) return;
                m_file_request = OpenFiles{};
                services.file_dialogs->open({"Open",
                                             "Images & videos",
                                             {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff",
                                              "webp", "ico", "qyproj", "mp4", "mov"},
                                             true});
            },
            [&](action::OpenPath& o) { open_path(o.path); },
            [&](action::SaveAll&) {
                core::export_::EncodeOptions options;
                options.quality = settings.jpeg_quality;
                for (auto& item : items) {
                    auto* image = std::get_if<EditorDoc>(&item);
                    if (!image || !image->file_dirty()) continue;
                    auto saved = core::export_::save_document(image->document, *image->path, options);
                    if (saved) {
                        image->document.set_saved_revision(image->document.revision());
                        continue;
                    }
                    log::error("quillotype::app_actions", "save {}: {}", *image->path,
                               saved.error().to_string());
                    toast("Save failed: " + saved.error().to_string());
                    // A failed save never lets the quit it was asked for go
                    // through.
                    quit_confirmed = false;
                }
            },
            [&](action::Close&) { request_close(active); },
            [&](action::CloseAll&) { request_close_all(); },
            [&](action::Quit&) { quit_requested = true; },
            [&](action::ShowLibrary&) {
                flush_item_autosave(active);
                show_library = true;
            },
            [&](action::OpenLibraryItem& o) { open_library_item(o.id, true); },
            [&](action::AddCapture& c) { add_capture(std::move(c.document), true); },
            [&](action::ShowEditor&) { show_library = false; },
            [&](action::ToggleProperties&) { settings.show_properties = !settings.show_properties; },
            [&](action::ToggleEffects&) {
                settings.show_effects_panel = !settings.show_effects_panel;
            },
            [&](action::ToggleSidebar&) { settings.show_tray = !settings.show_tray; },
            [&](action::ShowHelp& h) { help_requested = h.slug; },
            [&](action::NextItem&) {
                if (!items.empty()) active = (active + 1) % items.size();
            },
            [&](action::PreviousItem&) {
                if (!items.empty()) active = (active + items.size() - 1) % items.size();
            },
            [&](action::CopyText& c) {
                clipboard_written();
                if (services.clipboard && services.clipboard->set_text(c.text))
                    toast("Copied text to the clipboard");
            },
            [&](action::CloseLibraryItems& c) { close_library_items(c.ids); },
            [&](action::Save&) { save_active(false); },
            [&](action::SaveAs&) { save_active(true); },
            [&](action::Print&) { share_active(core::ShareDestination::Print{}); },
            [&](action::Share& s) { share_active(std::move(s.destination)); },
            [&](action::Undo&) {
                if (auto* image = active_image()) image->undo();
            },
            [&](action::Redo&) {
                if (auto* image = active_image()) image->redo();
            },
            [&](action::Cut&) { copy(true); },
            [&](action::Copy&) { copy(false); },
            [&](action::CopyAll&) { copy_all(); },
            [&](action::Paste&) { paste(); },
            [&](action::ZoomIn&) {
                if (auto* image = active_image()) image->zoom = next_zoom(true, image->zoom);
            },
            [&](action::ZoomOut&) {
                if (auto* image = active_image()) image->zoom = next_zoom(false, image->zoom);
            },
            [&](action::ActualSize&) {
                if (auto* image = active_image()) {
                    image->zoom = 1.0f;
                    image->pan = {};
                }
            },
            [&](action::ZoomToFit&) {
                if (auto* image = active_image()) image->fit_pending = true;
            },
            [&](action::SelectTool& t) {
                if (auto* image = active_image()) {
                    image->commit_text_edit();
                    if (t.tool != core::Tool::crop) image->crop.reset();
                    image->polygon_points.clear();
                }
                tool = t.tool;
                show_library = false;
            },
            [&](action::Crop&) {
                if (auto* image = active_image()) {
                    image->commit_text_edit();
                    if (editor::apply_crop(*image)) image->fit_pending = true;
                }
                if (tool == core::Tool::crop) tool = core::Tool::pointer;
            },
            [&](action::ResizeImage&) {
                if (auto* image = active_image())
                    dialog = dialog::ResizeImage{image->document.base.width(),
                                                 image->document.base.height()};
            },
            [&](action::CanvasSize&) {
                if (auto* image = active_image())
                    dialog = dialog::CanvasSize{image->document.base.width(),
                                                image->document.base.height(), 4,
                                                settings.canvas_color};
            },
            [&](action::RotateArbitrary&) { dialog = dialog::RotateImage{}; },
            [&](action::Export&) {
                dialog = dialog::Export{settings.default_format, settings.jpeg_quality};
            },
            [&](action::BatchConvert&) { dialog = dialog::BatchConvert{}; },
            [&](action::GrabText&) { start_grab_text(std::nullopt); },
            [&](auto&) {
                if (!execute_document_command(a))
                    log::info("quillotype::app_actions", "command {} is not available yet",
                              a.index());
            },
        },
        a);
}

}  // namespace qy::app::model
