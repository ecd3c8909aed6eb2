// The model half of taking in a capture: documents, library entries, tabs,
// clipboard copies, shares, follow-up helper runs, dialogs and toasts.

#include "app/model/capture_intake.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/util.hpp"
#include "app/video/video_doc.hpp"
#include "core/basics/log.hpp"
#include "core/export/open.hpp"
#include "core/export/step_guide.hpp"
#include "core/render/render.hpp"
#include "core/render/stamps.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace qy::app::model {
namespace {

namespace response = capture_ui::helper::response;
namespace dialog = vocabulary::dialog;
using capture_ui::helper::ImageResult;

constexpr std::string_view k_target = "quillotype::app_actions";

// round(v) with halves away from zero, saturated to u32 (NaN gives 0).
std::uint32_t round_u32(double v) {
    if (!(v > 0)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// The captured pointer as an image object: the arrow's tip, at (14, 4) of
// a 64-unit picture, lies on the pointer position.
core::Object cursor_object(float cx, float cy, float scale) {
    const std::uint32_t s = round_u32(static_cast<double>(scale) * 32.0);
    const float size = static_cast<float>(s);
    core::ImageObj image;
    image.rect = core::Rect{cx - 14.0f * size / 64.0f, cy - 4.0f * size / 64.0f, size, size};
    image.image = core::ImageRef::make(core::render::stamps::cursor_image(s));
    image.role = core::ImageRole::Cursor;
    core::Object object;
    object.kind = std::move(image);
    return object;
}

// A helper's picture file is deleted once read; one left behind after a
// failed read is harmless.
void remove_picture(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Reads a helper's picture once; its PNG bytes stay with the pixels, so the
// library's project file stores them instead of encoding the pixels again.
Result<core::ImageRef> take_picture(const std::string& path) {
    auto image = QY_TRY(core::export_::open_image_ref(path));
    remove_picture(path);
    return image;
}

// The pixels alone, for a picture that only goes to text recognition.
Result<core::RgbaImage> take_pixels(const std::string& path) {
    auto image = QY_TRY(core::export_::open_image(path));
    remove_picture(path);
    return image;
}

struct CaptureAnswer {
    AppModel& app;
    core::CapturePreset preset;
    CaptureWindow window = CaptureWindow::Stay;

    void follow_up(capture_ui::HelperRequest request) {
        app.services.capture->spawn(std::move(request), preset);
    }

    void operator()(response::Cancelled&) {
        app.timelapse.reset();
        unhide();
    }
    void operator()(response::Done&) { unhide(); }
    void operator()(response::Error& e) {
        app.timelapse.reset();
        show();
        app.dialog = dialog::Message{"Capture failed", std::move(e.message)};
    }
    void operator()(response::StartVideo& v) {
        app.settings.last_region = v.region;
        capture_ui::helper::RecordRequest record;
        record.region = v.region;
        record.video = preset.video;
        record.output = shell::temp_file("mp4").string();
        record.countdown = app.settings.video_countdown && preset.video.countdown;
        record.auto_start = app.settings.auto_start_recording;
        follow_up(std::move(record));
    }
    void operator()(response::StartPanoramic& v) {
        app.settings.last_region = v.region;
        follow_up(capture_ui::helper::request::Panoramic{v.region, shell::temp_file("png").string()});
    }
    void operator()(response::StartScrolling& v) {
        follow_up(capture_ui::helper::request::Scrolling{v.region, shell::temp_file("png").string(),
                                                      v.horizontal});
    }
    void operator()(ImageResult& r) { image(r); }
    void operator()(response::Text& t) {
        unhide();
        auto picture = take_pixels(t.image.path);
        if (!picture) {
            app.toast("Could not read capture: " + picture.error().to_string());
            return;
        }
        app.recognition.ocr_image(
            std::move(*picture), "Grab Text",
            preset.copy_text_only ? job::TextCopy::AlsoClipboard : job::TextCopy::DialogOnly);
    }
    void operator()(response::Video& v) { video(v); }
    void operator()(response::Steps& s) { steps(s); }

    void unhide() {
        if (window == CaptureWindow::Stay) window = CaptureWindow::Unhide;
    }
    void show() { window = CaptureWindow::Show; }

    void image(ImageResult& r);
    void video(response::Video& v);
    void steps(response::Steps& s);
};

void CaptureAnswer::image(ImageResult& r) {
    app.settings.last_region = r.region;
    auto picture = take_picture(r.path);
    if (!picture) {
        app.timelapse.reset();
        show();
        app.toast("Could not read capture: " + picture.error().to_string());
        return;
    }
    auto doc = core::Document::create(std::move(*picture));
    doc.meta.capture_type = r.capture_type;
    doc.meta.app_name = r.app_name;
    doc.meta.window_title = r.window_title;
    doc.meta.scale_factor = r.scale;
    doc.effects = preset.effects;
    if (r.cursor) doc.add_object(cursor_object((*r.cursor)[0], (*r.cursor)[1], r.scale));
    if (app.settings.capture_counter < std::numeric_limits<std::uint32_t>::max())
        ++app.settings.capture_counter;

    if (preset.copy_to_clipboard && app.services.clipboard) {
        app.sharing.clipboard_written();
        // A capture with nothing drawn on it is its own picture, and the
        // PNG it was read from goes to the clipboard as it is.
        const bool plain = doc.objects.empty() && doc.effects.empty() && doc.canvas_color.a == 0 &&
                           !doc.base.png().empty() &&
                           !(app.settings.scale_down_retina_on_share && doc.meta.scale_factor > 1.01f);
        if (plain) {
            (void)app.services.clipboard->set_picture(doc.base);
        } else {
            auto flat = core::render::flatten(doc);
            // The capture's own HiDPI factor decides: the tab that happens to
            // be active may come from another screen.
            if (app.settings.scale_down_retina_on_share)
                flat = downscale_for_share(std::move(flat), doc.meta.scale_factor);
            (void)app.services.clipboard->set_image(std::move(flat));  // the clipboard logs its failures
        }
    }

    const bool activate = preset.open_in == core::OpenIn::Editor;
    app.tabs.add_capture(std::move(doc), activate ? Tabs::Show::Now : Tabs::Show::Behind);
    capture_ui::helper::log_timing("capture opened");
    const std::size_t index = activate ? app.tabs.active : app.tabs.items.size() - 1;
    for (auto& destination : preset.share) app.sharing.share_item(index, destination);

    if (activate)
        show();
    else
        unhide();
    if (preset.open_in == core::OpenIn::LibraryOnly) app.toast("Capture saved to the Library");
}

void CaptureAnswer::video(response::Video& v) {
    // Options changed in the recorder's toolbar become the preset's.
    if (v.video && *v.video != preset.video) {
        for (auto& p : app.settings.presets)
            if (p.id == preset.id) p.video = *v.video;
        if (app.capture_window.working.id == preset.id) app.capture_window.working.video = *v.video;
        app.save_settings_now();
    }
    auto meta = core::CaptureMetadata::make_default();
    meta.capture_type = core::CaptureType::Video;
    const auto ext = std::filesystem::path(v.path).extension().string();
    const ItemKind kind = ext == ".gif" ? ItemKind::Gif : ItemKind::Video;

    std::string path = v.path;
    std::optional<std::string> id;
    std::optional<std::string> name;
    if (app.library) {
        const auto poster = video_tab::media_facts(v.path).poster;
        auto added = app.library->add_media(v.path, kind, meta, v.width, v.height, v.duration_secs,
                                            poster ? &*poster : nullptr);
        if (added) {
            id = *added;
            if (auto entry = app.library->get(*id)) {
                name = entry->display_name;
                if (auto inside = confined_path(app.library->root(), entry->file))
                    path = inside->string();
            }
        } else {
            log::error(k_target, "library add video: {}", added.error().to_string());
        }
    }
    if (preset.open_in == core::OpenIn::Editor) {
        VideoDoc doc = VideoDoc::open(path, id);
        doc.name = std::move(name);
        app.tabs.open_item(std::move(doc));
        show();
        return;
    }
    unhide();
    // A recording the library did not take would otherwise sit unseen in
    // the temporary folder.
    if (!id) app.toast("Recording kept at " + path);
}

void CaptureAnswer::steps(response::Steps& s) {
    std::vector<core::templates::StepItem> steps;
    for (const auto& item : s.items) {
        auto picture = take_picture(item.path);
        if (!picture) continue;  // unreadable steps are left out
        std::string caption = item.title.empty() ? std::string() : "Click in " + item.title;
        steps.push_back({std::move(*picture), {item.click[0], item.click[1]}, std::move(caption)});
    }
    // One document per step, the last added first so the tabs end in step
    // order with the first step active.
    auto documents = core::templates::step_guide(steps, "Step Capture");
    for (auto it = documents.rbegin(); it != documents.rend(); ++it)
        app.tabs.add_capture(std::move(*it), model::Tabs::Show::Now);
    show();
    app.toast(fmt::format("Step Capture: {} steps added", steps.size()));
}

}  // namespace

CaptureWindow take_capture(AppModel& app, capture_ui::CaptureEvent event) {
    // A runner that could not even start answers without a preset.
    core::CapturePreset preset = event.preset ? std::move(*event.preset) : core::CapturePreset{};
    CaptureAnswer answer{app, std::move(preset)};
    std::visit(answer, event.response);
    return answer.window;
}

}  // namespace qy::app::model
