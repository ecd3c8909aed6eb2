// Carrying out one command.

#include "app/application/quillotype_app.hpp"

#include "core/export/formats.hpp"
#include "core/log.hpp"

namespace qy::app::application {
namespace {

// Inherits the call operator of each lambda, so std::visit picks the handler by the type of the
// command held.
template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
// Deduces the base classes from the lambdas passed in, whose types have no name to write out.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

// Takes the command by value, so handlers may change or move from its fields. A command type added
// to the variant without a handler here fails to compile.
void QuillotypeApp::execute(frame::Context& context, Action a) {
    std::visit(
        Overload{
            [&](action::CaptureWithPreset& c) { start_capture(c.preset); },
            [&](action::CaptureWithPresetNamed& c) {
                for (const auto& p : settings.presets)
                    if (p.id == c.id) {
                        // Passes a copy, so the entry in the settings stays as it is. The return
                        // stops at the first match; an id that matches no preset does nothing.
                        start_capture(core::CapturePreset(p));
                        return;
                    }
            },
            [&](action::RepeatLastCapture&) {
                // Falls back in order: the last capture started, the first preset in the settings,
                // then the first built-in default when the user's list is empty.
                if (auto last = services.capture->last_started())
                    start_capture(*last);
                else if (!settings.presets.empty())
                    start_capture(core::CapturePreset(settings.presets.front()));
                else
                    start_capture(core::CapturePreset::defaults().front());
            },
            [&](action::NewImage&) {
                // Only sets the dialog, replacing one already set, with the size and colour kept
                // in the settings. No image is made here.
                dialog = dialog::NewImage{settings.new_image_size.first,
                                          settings.new_image_size.second,
                                          settings.new_image_color};
            },
            [&](action::NewFromClipboard&) {
                // A missing clipboard service and a clipboard without an image both end as an
                // empty optional, so both give the same toast.
                auto image = services.clipboard ? services.clipboard->image() : std::nullopt;
                if (!image) {
                    toast("The clipboard does not contain an image");
                    return;
                }
                auto doc = core::Document::create(std::move(*image));
                // Set before the document is moved into add_capture.
                doc.meta.capture_type = core::CaptureType::Clipboard;
                add_capture(std::move(doc), true);
            },
            [&](action::Open&) {
                if (!services.file_dialogs) return;
                // Returns nothing to use here; the chosen paths are fetched later through the
                // dialogs' poll().
                services.file_dialogs->open({"Open",
                                             "Images & videos",
                                             {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff",
                                              "webp", "ico", "qyproj", "mp4", "mov"},
                                             true});
            },
            [&](action::OpenPath& o) { open_path(context, o.path); },
            [&](action::SaveAll&) {
                core::export_::EncodeOptions options;
                options.quality = settings.jpeg_quality;
                for (auto& item : items) {
                    auto* image = std::get_if<EditorDoc>(&item);
                    // Skips items that are not images or have nothing to save. The lines below
                    // rely on file_dirty() being true only when a path is set.
                    if (!image || !image->file_dirty()) continue;
                    auto saved = core::export_::save_document(image->document, *image->path, options);
                    if (saved) {
                        // Marks the current revision as the one on disk. After a failure this is
                        // not reached, so the document still counts as changed, and the loop goes
                        // on to the next item.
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
            [&](action::Close&) { close_item(active); },
            [&](action::CloseAll&) {
                while (!items.empty()) close_item(0);
            },
            [&](action::Quit&) { context.close(); },
            [&](action::ShowLibrary&) {
                // Flushes while `active` still names the item in view, then switches to the
                // library. The item stays open behind it.
                flush_item_autosave(active);
                show_library = true;
            },
            [&](action::OpenLibraryItem& o) { open_library_item(o.id, true); },
        },
        a);
}

}  // namespace qy::app::application
