// Carrying out one command.

#include "app/model/app_model.hpp"

#include "app/editor/crop.hpp"
#include "app/model/app_actions.hpp"
#include "app/model/guide_export.hpp"
#include "app/model/spawn_job.hpp"
#include "app/shell/stamp_store.hpp"
#include "app/vocabulary/commands.hpp"
#include "app/vocabulary/menu.hpp"
#include "core/export/formats.hpp"
#include "core/imageops/combine.hpp"
#include "core/imageops/geometry.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/edit.hpp"

#include <fmt/format.h>
#include "capture/video/webcam/feed.hpp"
#include "core/basics/log.hpp"
#include "core/basics/overload.hpp"

#include <algorithm>

namespace qy::app::model {

namespace {

namespace video = qy::capture::video;

// Takes the photo on a worker of its own (it waits for the camera for
// seconds) and answers with job::WebcamPhoto; false when no thread could be
// started.
bool start_webcam_photo(std::uint32_t camera,
                        std::shared_ptr<video::webcam::CameraBackend> cameras,
                        JobChannel::Sender tx) {
    // The closure owns its share of the camera backend, so the backend outlives the call and stays
    // valid for as long as the worker runs.
    return spawn_job("webcam photo", [camera, cameras = std::move(cameras), tx = std::move(tx)] {
        // No backend was handed in: the Video4Linux one is used. Both branches are references, so
        // nothing is copied.
        auto& backend = cameras ? *cameras : video::webcam::v4l2_backend();
        // This call blocks, which is why it runs here and not on the GUI thread. Whatever it
        // returns is sent on as it is, and a send that fails is ignored.
        auto photo = video::webcam_snapshot(camera, backend);
        (void)tx.send(job::WebcamPhoto{std::move(photo)});
    });
}

}  // namespace

// The text comes from the command's own row in the vocabulary, so the log line and the toast
// always say the same for a given command.
void AppModel::not_available(const Action& a) {
    const auto& row = vocabulary::command(a);
    log::info("quillotype::app_actions", "{}", vocabulary::not_available_text(row));
    toast(vocabulary::not_available_text(row));
}

// Dispatches one command to the handler of its type. The action is taken by value, so handlers may
// move documents, paths and styles out of it. Many handlers only set a flag, fill `dialog` or
// queue a further action, and the work follows elsewhere. `doc` is looked up once, before the
// dispatch, and is null when the active tab is not an image, so each handler that uses it has to
// check it first.
void AppModel::execute(Action a) {
    // The document commands act on the active image.
    EditorDoc* doc = tabs.active_image();
    // Rotations, flips and canvas growth: the view fits the new size.
    auto with_doc = [&](auto operation, const char* label) {
        // Without an active image the command does nothing, so callers of with_doc need no check
        // of their own.
        if (!doc) return;
        // The open text edit is ended before the operation's own edit begins, so the two do not
        // mix in one step.
        doc->commit_text_edit();
        core::edit(doc->document, label, operation);
        doc->fit_pending = true;
        // The pixel selection and the crop frame are given in the old canvas's coordinates. After
        // a turn, a flip or a growth they would mark other pixels, so both are dropped.
        doc->pixel_selection.reset();
        doc->crop.reset();
    };
    // For the stacking commands: `operation` is a pointer to a core::Document member that takes
    // the list of selected ids. An empty selection returns before core::edit, so it leaves no undo
    // step.
    auto with_sel = [&](auto operation, const char* label) {
        if (!doc || doc->selected.empty()) return;
        // A copy, so the operation works on a fixed list whatever happens to the editor's
        // selection meanwhile.
        const auto ids = doc->selected;
        core::edit(doc->document, label, [&](core::Document& d) { (d.*operation)(ids); });
    };
    vocabulary::visit_command(
        Overload{
            [&](action::CaptureWithPreset& c) { start_capture(c.preset); },
            [&](action::CaptureWithPresetNamed& c) {
                // The first preset with this id wins. An id that is no longer in the settings
                // starts nothing and shows no message.
                for (const auto& p : settings.presets)
                    if (p.id == c.id) {
                        // A copy is handed over, so the entry in the settings is not touched by
                        // the capture.
                        start_capture(core::CapturePreset(p));
                        return;
                    }
            },
            [&](action::RepeatLastCapture&) {
                // Three sources in falling order: the capture started last, the first preset in
                // the settings, the first built-in default. The last step keeps the command
                // working when the preset list is empty.
                if (auto last = services.capture->last_started())
                    start_capture(*last);
                else if (!settings.presets.empty())
                    start_capture(core::CapturePreset(settings.presets.front()));
                else
                    start_capture(core::CapturePreset::defaults().front());
            },
            [&](action::WebcamPhoto&) {
                // The camera chosen in the Capture window's webcam options.
                if (start_webcam_photo(capture_window.working.video.webcam_device, services.cameras,
                                       job_sender()))
                    toast("Taking a webcam photo…");
                else
                    toast("Webcam photo failed: no thread for the camera");
            },
            [&](action::NewImage&) {
                // Only opens the dialog, filled with the size and colour from the settings. No
                // image is made here.
                dialog = dialog::NewImage{settings.new_image_size.first,
                                          settings.new_image_size.second,
                                          settings.new_image_color};
            },
            [&](action::NewFromClipboard&) {
                // A missing clipboard service is treated like a clipboard without an image, so
                // both end in the toast below.
                auto image = services.clipboard ? services.clipboard->image() : std::nullopt;
                if (!image) {
                    toast("The clipboard does not contain an image");
                    return;
                }
                // This `doc` is a new document by value and hides the outer pointer to the active
                // image, which this handler does not touch.
                auto doc = core::Document::create(std::move(*image));
                // The type has to be set before the document is moved into its tab on the next
                // line.
                doc.meta.capture_type = core::CaptureType::Clipboard;
                tabs.add_capture(std::move(doc), model::Tabs::Show::Now);
            },
            [&](action::Open&) {
                (void)files.ask_open(file_request::OpenFiles{},
                                     {"Open",
                                      "Images & videos",
                                      {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp",
                                       "ico", "qyproj", "mp4", "mov"},
                                      true});
            },
            [&](action::OpenPath& o) { tabs.open_path(o.path); },
            [&](action::SaveAll&) {
                // One set of options serves all files in the loop; the JPEG quality is read from
                // the settings once.
                core::export_::EncodeOptions options;
                options.quality = settings.jpeg_quality;
                for (auto& item : tabs.items) {
                    auto* image = std::get_if<EditorDoc>(&item);
                    // Video tabs and images without changes to write are skipped. The path is
                    // dereferenced below without another check, so file_dirty() may be true only
                    // for an image that has a path.
                    if (!image || !image->file_dirty()) continue;
                    auto saved = core::export_::save_document(image->document, *image->path, options);
                    if (saved) {
                        // The saved mark moves up to the current revision only after a successful
                        // write. An image whose save failed keeps its old mark and so is tried
                        // again by the next Save All.
                        image->document.set_saved_revision(image->document.revision());
                        continue;
                    }
                    log::error("quillotype::app_actions", "save {}: {}", *image->path,
                               saved.error().to_string());
                    // The loop goes on after a failure: the remaining files are still written, and
                    // each failed file gets its own toast.
                    toast("Save failed: " + saved.error().to_string());
                    // A failed save never lets the quit it was asked for go
                    // through.
                    quit_confirmed = false;
                }
            },
            [&](action::Close&) { tabs.request_close(tabs.active); },
            [&](action::CloseAll&) { tabs.request_close_all(); },
            [&](action::Quit&) { quit_requested = true; },
            [&](action::ShowLibrary&) {
                // The active tab's pending autosave is flushed before the view switches, so the
                // library is not shown ahead of it.
                autosave.flush(tabs.active);
                show_library = true;
            },
            [&](action::OpenLibraryItem& o) { tabs.open_library_item_later(o.id); },
            [&](action::AddCapture& c) {
                // The document is moved out of the action, which therefore can be carried out only
                // once.
                tabs.add_capture(std::move(c.document), model::Tabs::Show::Now);
            },
            [&](action::ShowEditor&) { show_library = false; },
            [&](action::ToggleProperties&) {
                settings.show_properties = !settings.show_properties;
            },
            [&](action::ToggleEffects&) {
                settings.show_effects_panel = !settings.show_effects_panel;
            },
            [&](action::ToggleSidebar&) { settings.show_tray = !settings.show_tray; },
            [&](action::ShowHelp& h) { help_requested = h.slug; },
            [&](action::NextItem&) {
                const std::size_t n = tabs.items.size();
                // Wraps from the last tab to the first: with 3 tabs and tab 2 active, (2 + 1) % 3
                // = 0. The check on n keeps an empty tab list from dividing by zero.
                if (n > 0) tabs.active = (tabs.active + 1) % n;
            },
            [&](action::PreviousItem&) {
                const std::size_t n = tabs.items.size();
                // n is added before 1 is taken away because the index is unsigned and 0 - 1 would
                // wrap to a huge number. With 3 tabs and tab 0 active, (0 + 3 - 1) % 3 = 2.
                if (n > 0) tabs.active = (tabs.active + n - 1) % n;
            },
            [&](action::CopyText& c) {
                // Sharing is told before the text is set. The toast, by contrast, appears only
                // when there is a clipboard and set_text reports success.
                sharing.clipboard_written();
                if (services.clipboard && services.clipboard->set_text(c.text))
                    toast("Copied text to the clipboard");
            },
            [&](action::CloseLibraryItems& c) { tabs.close_library_items(c.ids); },
            [&](action::Save&) { tabs.save_active(Tabs::Ask::IfNew); },
            [&](action::SaveAs&) { tabs.save_active(Tabs::Ask::Always); },
            [&](action::Print&) { sharing.share_active(core::ShareDestination::Print{}); },
            [&](action::Share& s) { sharing.share_active(std::move(s.destination)); },
            [&](action::Undo&) {
                // Images and videos each keep their own history, so the step goes to whichever
                // kind the active tab is. With neither, nothing happens.
                if (auto* image = tabs.active_image())
                    image->undo();
                else if (auto* video = tabs.active_video())
                    video->undo();
            },
            [&](action::Redo&) {
                if (auto* image = tabs.active_image())
                    image->redo();
                else if (auto* video = tabs.active_video())
                    video->redo();
            },
            [&](action::Cut&) { sharing.copy(Sharing::Copy::Cut); },
            [&](action::Copy&) { sharing.copy(Sharing::Copy::Keep); },
            [&](action::CopyAll&) { sharing.copy_all(); },
            [&](action::Paste&) { sharing.paste(); },
            [&](action::ZoomIn&) {
                // The zoom commands act on image tabs only; next_zoom picks the step from the
                // current zoom.
                if (auto* image = tabs.active_image())
                    image->zoom = next_zoom(ZoomStep::In, image->zoom);
            },
            [&](action::ZoomOut&) {
                if (auto* image = tabs.active_image())
                    image->zoom = next_zoom(ZoomStep::Out, image->zoom);
            },
            [&](action::ActualSize&) {
                if (auto* image = tabs.active_image()) {
                    image->zoom = 1.0f;
                    // The pan belongs to the zoom that was left, so it is reset together with it.
                    image->pan = {};
                }
            },
            [&](action::ZoomToFit&) {
                // Only a request is set here; this handler leaves the zoom value itself alone.
                if (auto* image = tabs.active_image()) image->fit_pending = true;
            },
            [&](action::SelectTool& t) {
                if (auto* image = tabs.active_image()) {
                    image->commit_text_edit();
                    // A frame already drawn survives when the Crop tool is picked again; any other
                    // tool discards it.
                    if (t.tool != core::Tool::Crop) image->crop.reset();
                    // Points of a half-drawn polygon never carry over to the next tool, nor to a
                    // fresh start of the same one.
                    image->polygon_points.clear();
                }
                // The tool changes even when no image is active, and the editor replaces the
                // library view so that the tool can be used.
                tool = t.tool;
                show_library = false;
            },
            [&](action::Crop&) {
                // Nothing framed yet: the command starts the crop frame, as
                // the toolbar's crop button does.
                if (doc && !doc->crop && tool != core::Tool::Crop) {
                    // Calls itself once, not in a loop: the handler for SelectTool issues no
                    // further command. With the Crop tool already active this branch is skipped
                    // and the code goes on to apply_crop.
                    execute(action::SelectTool{core::Tool::Crop});
                    return;
                }
                if (auto* image = tabs.active_image()) {
                    image->commit_text_edit();
                    // The view is fitted again only when apply_crop reports a change; otherwise
                    // the user's zoom and pan stay.
                    if (editor::apply_crop(*image)) image->fit_pending = true;
                }
                // Cropping ends the tool's use, so the pointer comes back, whether or not
                // apply_crop changed anything.
                if (tool == core::Tool::Crop) tool = core::Tool::Pointer;
            },
            [&](action::ResizeImage&) {
                // The dialog starts from the base picture's present size. Without an active image
                // no dialog opens, and one already set is left alone.
                if (auto* image = tabs.active_image())
                    dialog = dialog::ResizeImage{.width = image->document.base.width(),
                                                 .height = image->document.base.height()};
            },
            [&](action::CanvasSize&) {
                // Like Resize Image, this starts from the present size; the fill for added canvas
                // is proposed from the settings.
                if (auto* image = tabs.active_image())
                    dialog = dialog::CanvasSize{.width = image->document.base.width(),
                                                .height = image->document.base.height(),
                                                .anchor = 4,
                                                .fill = settings.canvas_color};
            },
            [&](action::RotateArbitrary&) { dialog = dialog::RotateImage{}; },
            [&](action::Export&) {
                dialog = dialog::Export{settings.default_format, settings.jpeg_quality};
            },
            [&](action::BatchConvert&) { dialog = dialog::BatchConvert{}; },
            [&](action::GrabText&) { recognition.start_grab_text(std::nullopt); },
            // [SECTION] Document commands
            [&](action::SelectAll&) {
                // The command has three targets, tried in this order: the items of the library
                // while it is shown, the pixels with a selection tool, otherwise the objects.
                if (show_library) {
                    if (auto* store = library ? library->store() : nullptr)
                        library_view.select_all(*store);
                    // Returns even when there is no store, so the document hidden behind the
                    // library is never selected by accident.
                    return;
                }
                if (!doc) return;
                // With one of these tools the user works on pixels, so the whole base picture is
                // selected and the object selection stays as it is.
                if (tool == core::Tool::Selection || tool == core::Tool::MagicWand) {
                    doc->pixel_selection = core::Selection::all(doc->document.base.width(),
                                                                  doc->document.base.height());
                    return;
                }
                // The old selection is cleared first, so no id appears twice. Locked objects are
                // left out.
                doc->selected.clear();
                for (const auto& o : doc->document.objects)
                    if (!o.locked) doc->selected.push_back(o.id);
                return;
            },
            [&](action::DeselectAll&) {
                // Clears the library's selection as well as the image's, whichever of the two
                // views is shown.
                library_view.selected.clear();
                if (doc) {
                    doc->selected.clear();
                    doc->pixel_selection.reset();
                }
                return;
            },
            [&](action::InvertSelection&) {
                if (!doc) return;
                // Takes the selection out and leaves none behind, so the result has to be put back
                // explicitly below.
                auto sel = std::exchange(doc->pixel_selection, std::nullopt);
                // No selection counts as an empty one, and inverting it therefore selects the
                // whole picture.
                core::Selection s = sel ? std::move(*sel)
                                        : core::Selection::empty(doc->document.base.width(),
                                                                 doc->document.base.height());
                s.invert();
                // Inverting a selection of everything leaves empty bounds. That is stored as no
                // selection, so other handlers can take a present pixel selection to mean that
                // there are pixels in it.
                if (s.bounds().w > 0 && s.bounds().h > 0) doc->pixel_selection = std::move(s);
                return;
            },
            [&](action::SelectAllOfKind& k) {
                if (!doc) return;
                // Replaces the selection instead of adding to it. Unlike Select All, this does not
                // skip locked objects.
                doc->selected.clear();
                for (const auto& o : doc->document.objects)
                    if (object_kind_label(o) == k.kind) doc->selected.push_back(o.id);
                return;
            },
            [&](action::Duplicate&) {
                if (doc) doc->duplicate_selection();
                return;
            },
            [&](action::Delete&) {
                // Objects go first: delete_selection() does the deleting as part of the test, and
                // pixels are considered only when it returns false. The pixel deletion is queued
                // as a command of its own, not run inside this one.
                if (doc && !doc->delete_selection() && doc->pixel_selection)
                    pending.emplace_back(action::DeletePixels{});
                return;
            },
            [&](action::BringToFront&) {
                with_sel(&core::Document::bring_to_front, "Bring to Front");
                return;
            },
            [&](action::SendToBack&) {
                with_sel(&core::Document::send_to_back, "Send to Back");
                return;
            },
            [&](action::BringForward&) {
                with_sel(&core::Document::bring_forward, "Bring Forward");
                return;
            },
            [&](action::SendBackward&) {
                with_sel(&core::Document::send_backward, "Send Backward");
                return;
            },
            [&](action::Flatten&) {
                if (!doc) return;
                // Left empty when nothing is selected, which is the same argument Flatten All
                // passes; with a selection only those objects are named.
                std::optional<std::vector<std::uint64_t>> ids;
                if (!doc->selected.empty()) ids = doc->selected;
                // Has to be read before the edit, since flattening takes objects out of the
                // document and the toast below depends on what was there.
                const bool had_objects = !doc->document.objects.empty();
                // Nothing to flatten takes no undo step: a held key repeats,
                // and each empty step would hide the real one from Ctrl+Z.
                core::edit(doc->document, "Flatten", [&](core::Document& d) {
                    if (d.objects.empty()) return false;
                    core::imageops::flatten_objects(d, ids);
                    return true;
                });
                // The ids may name objects that are now part of the picture, so the selection must
                // not outlive the edit.
                doc->selected.clear();
                // Its key sits beside the Grab Text capture's global one: say
                // that the annotations can come back.
                if (had_objects)
                    toast(fmt::format(
                        "Flattened \u2014 {} to undo",
                        vocabulary::display_shortcut(vocabulary::command_of<action::Undo>().shortcut)));
                return;
            },
            [&](action::FlattenAll&) {
                if (!doc) return;
                core::edit(doc->document, "Flatten All", [](core::Document& d) {
                    // Returning false tells core::edit that nothing changed, for the same reason
                    // as in Flatten.
                    if (d.objects.empty()) return false;
                    core::imageops::flatten_objects(d, std::nullopt);
                    return true;
                });
                doc->selected.clear();
                return;
            },
            [&](action::SetLocked& l) {
                if (!doc) return;
                // Loops over a copy of the ids, so the loop stays valid even if the selection
                // changes along the way.
                for (const auto id : std::vector(doc->selected))
                    doc->document.modify_object(id, [&](core::Object& o) { o.locked = l.locked; });
                // Locking also deselects, so the following commands no longer act on these
                // objects. Unlocking keeps the selection.
                if (l.locked) doc->selected.clear();
                return;
            },
            [&](action::Align& al) {
                if (doc) align(doc->document, doc->selected, al.mode);
                return;
            },
            [&](action::AddToQuickStyles& q) {
                auto& list = settings.quick_styles[q.tool];
                // The number comes from the list's length before the new entry: with two styles
                // present the third is called "Custom 3".
                list.push_back({fmt::format("Custom {}", list.size() + 1), std::move(q.prototype)});
                // Works on the entry in the list, not on the moved-from prototype, and runs before
                // the settings are saved so that the file holds the entry in its final form.
                shell::keep_stamp_pictures(shell::stamps_dir(settings_path),
                                           list.back().proto);
                save_settings_now();
                toast("Added to Quick Styles");
                return;
            },
            [&](action::AddToFavorites& f) {
                // Counted before the push, so the first favorite is "Favorite 1".
                const auto n = settings.favorites.size() + 1;
                settings.favorites.push_back(
                    {f.tool, core::QuickStyle{fmt::format("Favorite {}", n), std::move(f.prototype)}});
                // As for quick styles, the stored entry is handled first and the settings are
                // written after it.
                shell::keep_stamp_pictures(shell::stamps_dir(settings_path),
                                           settings.favorites.back().style.proto);
                save_settings_now();
                toast("Added to Favorites");
                return;
            },
            [&](action::ImportStamp&) {
                (void)files.ask_open(file_request::ImportStampFile{},
                                     {"Import Stamp",
                                      "Images",
                                      {"png", "jpg", "jpeg", "svg", "gif", "webp"},
                                      false});
                return;
            },
            [&](action::CropToSelection&) {
                if (!doc) return;
                core::IRect r;
                // A pixel selection takes precedence over selected objects; with neither, the
                // command ends without an edit.
                if (doc->pixel_selection) {
                    r = doc->pixel_selection->bounds();
                } else if (auto b = doc->selection_bounds(); b && !doc->selected.empty()) {
                    // Object bounds are fractional while a crop needs whole pixels, so they are
                    // converted here and checked for size below.
                    r = core::IRect::from_rect(*b);
                } else {
                    return;
                }
                // A sliver under one pixel would leave an empty picture.
                if (r.w < 1 || r.h < 1) return;
                // Objects wholly off the picture leave nothing to keep.
                if (!core::edit(doc->document, "Crop to Selection",
                                [&](core::Document& d) { return core::imageops::crop(d, r); }))
                    return;
                // Reached only after a successful crop. The selection and the frame refer to the
                // uncropped picture and would be out of place now.
                doc->pixel_selection.reset();
                doc->crop.reset();
                doc->fit_pending = true;
                return;
            },
            [&](action::Trim&) {
                if (!doc) return;
                // When auto_trim reports that nothing was cut, the selection, the crop frame and
                // the view all stay as they were.
                if (!core::edit(doc->document, "Trim",
                                [](core::Document& d) { return core::imageops::auto_trim(d, 8); }))
                    return;
                doc->pixel_selection.reset();
                doc->crop.reset();
                doc->fit_pending = true;
                return;
            },
            [&](action::Rotate90& r) {
                // with_doc runs the operation at once, so capturing the action by reference is
                // fine here.
                with_doc(
                    [&](core::Document& d) {
                        core::imageops::rotate90(d, r.turn == action::Turn::Clockwise
                                                           ? core::imageops::QuarterTurn::Clockwise
                                                           : core::imageops::QuarterTurn::CounterClockwise);
                    },
                    "Rotate");
                return;
            },
            [&](action::Rotate180&) {
                with_doc([](core::Document& d) { core::imageops::rotate180(d); }, "Rotate");
                return;
            },
            [&](action::FlipHorizontal&) {
                with_doc([](core::Document& d) { core::imageops::flip(d, core::imageops::Mirror::LeftToRight); },
                         "Flip");
                return;
            },
            [&](action::FlipVertical&) {
                with_doc([](core::Document& d) { core::imageops::flip(d, core::imageops::Mirror::TopToBottom); },
                         "Flip");
                return;
            },
            [&](action::ExpandCanvas&) {
                // The colour is read before the edit and captured by reference; with_doc finishes
                // before this variable goes out of scope.
                const auto fill = settings.canvas_color;
                with_doc(
                    [&](core::Document& d) { core::imageops::expand_to_fit_objects(d, fill); },
                    "Expand Canvas");
                return;
            },
            [&](action::FillSelection&) {
                if (!doc || !doc->pixel_selection) return;
                // The selection is copied, not taken, so it is still there after the fill and can
                // be used for another command.
                const core::Selection sel = *doc->pixel_selection;
                core::edit(doc->document, "Fill Selection", [&](core::Document& d) {
                    core::imageops::fill_selection(d, sel, settings.tool_settings.fill_paint);
                });
                return;
            },
            [&](action::DeletePixels&) {
                if (!doc) return;
                // Unlike Fill Selection, this uses the selection up: it is gone once the pixels
                // are cleared.
                auto sel = std::exchange(doc->pixel_selection, std::nullopt);
                if (!sel) return;
                core::edit(doc->document, "Delete Pixels", [&](core::Document& d) {
                    core::imageops::clear_selection(d, *sel, settings.tool_settings.hole_fill);
                });
                return;
            },
            [&](action::BlurSelection&) {
                // A copy of the Blur tool's current style serves as the pattern for the new
                // object, so the result looks like one drawn with the tool.
                auto proto = settings.style_for(core::Tool::Blur);
                if (!doc) return;
                // The selection is used up here, before it is known whether there is a style to
                // work with.
                auto sel = std::exchange(doc->pixel_selection, std::nullopt);
                if (!sel || !proto) return;
                const auto b = sel->bounds();
                // The blur covers the selection's bounding box, not its exact shape: bounds at x
                // 10, y 20 with size 30 × 40 give the rectangle {10, 20, 30, 40}, even when the
                // selected area is irregular.
                proto->kind.set_rect({float(b.x), float(b.y), float(b.w), float(b.h)});
                // The prototype's own id must not reach the document; the id to use is the one
                // add_object returns.
                proto->id = 0;
                core::edit(doc->document, "Blur Selection", [&](core::Document& d) {
                    // The new object becomes the only selected one, so it can be adjusted right
                    // away. Moving out of the style is fine because this edit is its last use.
                    doc->selected = {d.add_object(std::move(*proto))};
                });
                return;
            },
            [&](action::AutoSimplify&) {
                (void)recognition.start_ocr_lines(job::OcrLines::Purpose::AutoSimplify);
            },
            [&](action::SmartRedact&) {
                (void)recognition.start_ocr_lines(job::OcrLines::Purpose::SmartRedact);
            },
            [&](action::ExportGuide&) { export_guide(*this); },
            [&](action::ShowCaptureWindow&) { capture_window.open = true; },
            // Always on the General tab.
            [&](action::Preferences&) { dialog = dialog::Preferences{0}; },
            [&](action::CombineImages&) { composition.request(Composition::Purpose::Combine); },
            [&](action::CreateFromTemplate&) {
                composition.request(Composition::Purpose::Template);
            },
            [&](action::AnimatedGif&) {
                // The flag lives in the video's tab, so each video has its own GIF window. On an
                // image tab the command does nothing.
                if (auto* video = tabs.active_video()) video->gif_window_open = true;
            },
            [&](action::CreateVideoFromImages&) {
                composition.request(Composition::Purpose::Video);
            },
        },
        a);
}

}  // namespace qy::app::model
