/*
 * Turns the Library selection or the open tabs into a combined picture, a template image or a
 * video. A request takes a snapshot of its sources, and a worker reads and flattens them without
 * touching the app's state. The pictures come back as a job message that opens the dialog for the
 * request's purpose. Building then starts from that dialog's values: the two image results open as
 * new tabs, while a video is encoded on a second worker and answers with its own message. One
 * flag, set by the request and cleared by its answer, keeps two readings from overlapping.
 */
#include "app/model/composition.hpp"

#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/temp_files.hpp"
#include "core/export/open.hpp"
#include "core/export/templates.hpp"
#include "core/imageops/combine.hpp"
#include "core/render/render.hpp"

#include <algorithm>
#include <utility>

namespace qy::app::model {

namespace dialog = vocabulary::dialog;
namespace edit = ::qy::capture::video::edit;

namespace {

constexpr std::string_view k_select_two =
    "Select two or more images in the Library (or open several captures)";
constexpr std::string_view k_select_some = "Open or select some captures first";
constexpr std::string_view k_video_title = "Video from Images";

// A file that does not open gives nullopt, which the callers skip, so one bad file does not end
// the whole reading.
std::optional<core::RgbaImage> flatten_file(const std::filesystem::path& path) {
    auto doc = core::export_::open_document(path);
    if (!doc) return std::nullopt;
    return core::render::flatten(*doc);
}

// `image` blended over opaque white with its top left at (x0, y0).
void blend_on_white(core::RgbaImage& canvas, const core::RgbaImage& image, std::uint32_t x0,
                    std::uint32_t y0) {
    // Each source row writes only its own canvas row, so bands running side by side never overlap.
    // Nothing is clipped: the caller must pass an offset at which the image fits.
    core::parallel_rows(image.height(), [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t y = from; y < to; ++y) {
            const std::uint8_t* in = image.row(y);
            std::uint8_t* out = canvas.row(y0 + y) + std::size_t{x0} * 4;
            for (std::uint32_t x = 0; x < image.width(); ++x, in += 4, out += 4) {
                const unsigned a = in[3];
                // The +127 rounds to nearest instead of down. A value of 100 at alpha 128 gives
                // (12800 + 32385 + 127) / 255 = 177. The canvas alpha is not written and stays as
                // filled.
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<std::uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
    });
}

}  // namespace

std::vector<core::RgbaImage> read_selected_images(const ImageSources& sources) {
    std::vector<core::RgbaImage> out;
    for (const auto& path : sources.library)
        if (auto image = flatten_file(path)) out.push_back(std::move(*image));
    // The tabs are a fallback: they are read only when the Library gave no picture, which includes
    // a selection whose files all failed to open.
    if (!out.empty()) return out;
    for (const auto& tab : sources.tabs) {
        if (tab.document) {
            out.push_back(core::render::flatten(core::Document::from_state(*tab.document)));
            continue;
        }
        if (auto image = flatten_file(tab.path)) out.push_back(std::move(*image));
    }
    return out;
}

// All frames get one size, the largest width and the largest height taken separately: 800x600 and
// 400x900 both land on 800x900, at (0, 150) and (200, 0). One canvas that cannot be created fails
// the whole call.
Result<std::vector<edit::ShownImage>> slide_canvases(std::vector<core::RgbaImage> images,
                                                     float seconds) {
    std::uint32_t w = 0, h = 0;
    for (const auto& image : images) {
        w = std::max(w, image.width());
        h = std::max(h, image.height());
    }
    if (images.empty()) w = h = 2;
    const edit::Duration shown = edit::Duration::from_seconds(seconds);
    std::vector<edit::ShownImage> frames;
    frames.reserve(images.size());
    for (auto& image : images) {
        core::RgbaImage canvas = QY_TRY(core::RgbaImage::create(w, h));
        canvas.fill(core::Rgba8{255, 255, 255, 255});
        // The maxima above keep these unsigned differences from wrapping. An odd remainder leaves
        // its extra pixel at the right or bottom.
        blend_on_white(canvas, image, (w - image.width()) / 2, (h - image.height()) / 2);
        image = core::RgbaImage{};  // its pixels are on the canvas now
        frames.push_back(edit::ShownImage{std::move(canvas), shown});
    }
    return frames;
}

ImageSources Composition::selected_sources() const {
    ImageSources sources;
    if (m_app.show_library && m_app.library) {
        for (const auto& id : m_app.library_view.selected) {
            const auto entry = m_app.library->get(id);
            if (!entry || entry->kind != ItemKind::Image) continue;
            if (auto path = confined_path(m_app.library->root(), entry->file))
                sources.library.push_back(std::move(*path));
        }
    }
    // Every image tab counts, not just the active one. One still pending has no document yet, so
    // its path is passed on for the worker to read.
    for (const Item& item : m_app.tabs.items) {
        if (const auto* image = std::get_if<EditorDoc>(&item))
            sources.tabs.push_back({image->document.state(), {}});
        else if (const auto* pending = std::get_if<PendingDoc>(&item))
            sources.tabs.push_back({std::nullopt, pending->path});
    }
    return sources;
}

void Composition::request(Purpose purpose) {
    if (m_collecting) return;
    m_collecting = true;
    const auto tx = m_app.job_sender();
    // The sources are collected while the lambda is built, on the calling thread. The message with
    // no pictures stands in when the job cannot start, so images_ready still clears the flag.
    spawn_job("reading the selected captures", tx, job::SelectedImages{purpose, {}},
              [purpose, tx, sources = selected_sources()] {
                  (void)tx.send(job::SelectedImages{purpose, read_selected_images(sources)});
              });
}

void Composition::images_ready(job::SelectedImages selected) {
    // Cleared before any return below, so a selection that is too small does not block the next
    // request.
    m_collecting = false;
    auto& images = selected.images;
    switch (selected.purpose) {
        case Purpose::Combine:
            // Counts the pictures that were read, so two selected files of which one failed also
            // end here.
            if (images.size() < 2) {
                m_app.toast(std::string(k_select_two));
                return;
            }
            m_app.dialog =
                dialog::CombineImages{1, 10, core::Color{255, 255, 255, 255}, std::move(images)};
            return;
        case Purpose::Template:
            if (images.empty()) {
                m_app.toast(std::string(k_select_some));
                return;
            }
            m_app.dialog =
                dialog::FromTemplate{"steps-vertical", "How to \u2026", std::move(images)};
            return;
        case Purpose::Video:
            if (images.empty()) {
                m_app.toast(std::string(k_select_some));
                return;
            }
            m_app.dialog = dialog::VideoFromImages{3.0f, 15, std::move(images)};
            return;
    }
}

void Composition::create_from_template(dialog::FromTemplate& d) {
    auto built = core::templates::build(d.template_id, std::move(d.images), d.title);
    d.images.clear();
    if (!built) {
        m_app.toast("Could not create the image: " + built.error().to_string());
        return;
    }
    // A build can succeed without a document; then no tab opens.
    if (!*built) return;
    m_app.tabs.add_capture(std::move(**built), model::Tabs::Show::Now);
}

void Composition::combine(const dialog::CombineImages& d) {
    auto combined =
        core::imageops::combine_images(d.images, d.direction == 1, d.spacing, d.background);
    if (!combined) {
        m_app.toast("Could not combine the images: " + combined.error().to_string());
        return;
    }
    auto doc = core::Document::create(std::move(*combined));
    doc.meta.capture_type = core::CaptureType::Combined;
    m_app.tabs.add_capture(std::move(doc), model::Tabs::Show::Now);
}

void Composition::create_video_from_images(std::vector<core::RgbaImage> images,
                                           float seconds_per_image, std::uint32_t fps) {
    m_app.status = "Creating video\u2026";
    const auto tx = m_app.job_sender();
    const std::string title(k_video_title);
    spawn_job("video from images", tx, job::VideoCreated{title},
              [tx, title, images = std::move(images), seconds_per_image, fps]() mutable {
                  const auto path = core::temp_file("mp4");
                  // The inner lambda catches the early return of QY_TRY, so a failed canvas still
                  // reaches the send below as an error.
                  auto written = [&]() -> Result<void> {
                      auto frames = QY_TRY(slide_canvases(std::move(images), seconds_per_image));
                      return edit::images_to_video(frames, fps, path);
                  }();
                  job::VideoCreated done{title};
                  if (written)
                      done.result = path.string();
                  else
                      done.result = std::move(written).error();
                  (void)tx.send(std::move(done));
              });
}

}  // namespace qy::app::model
