// Copy and paste, and sharing a tab. Flattening, file writes and external
// programs run on worker threads that answer through the job channel, so the frame never waits for
// a disk or a child process.

#include "app/model/sharing.hpp"

#include "app/model/app_actions.hpp"
#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"

#include "app/shell/share.hpp"
#include "app/shell/stamp_store.hpp"
#include "app/shell/util.hpp"
#include "core/basics/log.hpp"
#include "core/basics/resample.hpp"
#include "core/basics/utf8.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/formats/project.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/edit.hpp"
#include "core/render/render.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qy::app::model {
namespace {

constexpr std::string_view k_log = "quillotype::app_actions";

// Halves go away from zero; saturated to u32 and at least 1.
std::uint32_t scaled_side(std::uint32_t side, float factor) {
    // A side of 5 at factor 2 gives 2.5 and rounds to 3. The lower check is written as a negation
    // so that NaN, for which every comparison is false, also ends as 1 instead of reaching the
    // cast.
    const double v = std::round(double(side) / double(factor));
    if (!(v >= 1)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

core::RgbaImage downscale_by(core::RgbaImage image, float factor) {
    // Factors up to 1.01, and NaN, return the picture untouched, so an ordinary screen's 1.0 costs
    // no resampling. If the resize fails, the full-size picture is returned: callers always get
    // something to share.
    if (!(factor > 1.01f)) return image;
    auto r = core::resample::resize(image, scaled_side(image.width(), factor),
                                    scaled_side(image.height(), factor),
                                    core::resample::Filter::Lanczos3);
    return r ? std::move(*r) : std::move(image);
}

core::RgbaImage downscale_for(core::RgbaImage image, bool enabled, float factor) {
    if (!enabled) return image;
    return downscale_by(std::move(image), factor);
}

// Keeps a toast short: one context text if the error has any, otherwise the bare message, and not
// the whole chain.
std::string top_message(const Error& e) {
    return e.contexts().empty() ? e.message() : e.contexts().front();
}

// Creates a file that did not exist, never through a link: "{stem}.{ext}",
// else "{stem} 2.{ext}", … A name taken between looking and creating moves
// on to the next counter.
Result<std::pair<std::filesystem::path, int>> create_fresh(const std::filesystem::path& folder,
                                                           const std::string& stem,
                                                           std::string_view ext) {
    for (std::uint32_t n = 1; n < 100000; ++n) {
        const std::string name =
            n == 1 ? fmt::format("{}.{}", stem, ext) : fmt::format("{} {}.{}", stem, n, ext);
        const auto path = folder / name;
        // O_EXCL makes the test for existence and the creation a single step, so two writers
        // cannot both get the same name. O_CLOEXEC keeps the descriptor out of the programs that
        // sharing starts.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The caller owns the returned descriptor and must close it. Only a taken name moves on to
        // the next counter; an error such as a missing folder would repeat for every name, so it
        // ends the search at once.
        if (fd >= 0) return std::pair{path, fd};
        if (errno != EEXIST) return fail("creating {}: {}", path.string(), std::strerror(errno));
    }
    return fail("no free name for {} in {}", stem, folder.string());
}

// write may accept fewer bytes than asked, so the loop resumes where the last call stopped: of 10
// bytes with 4 taken, the next call offers 6 from offset 4. An interrupted call is repeated, and a
// result of zero counts as failure so the loop cannot spin. The descriptor stays open for the
// caller to close.
Result<void> write_all(int fd, const std::vector<std::uint8_t>& bytes,
                       const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("writing {}: {}", path.string(), std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// A fresh PNG of the image in the private temporary folder.
Result<std::filesystem::path> write_share_file(const core::RgbaImage& image,
                                               const std::string& name) {
    // Encoding comes before the file is created, so a picture that cannot be encoded leaves no
    // empty file behind.
    auto bytes = QY_TRY(core::export_::encode(image, core::ImageFormat::Png, encode_options(90)));
    auto [path, fd] = QY_TRY(create_fresh(shell::temp_dir(), name, "png"));
    auto written = write_all(fd, bytes, path);
    // Closing can report a write error that came late, so its result counts too. It is only
    // recorded when the writing itself succeeded, which keeps the earlier and more precise error.
    if (::close(fd) != 0 && written) written = fail("writing {}", path.string());
    if (!written) {
        std::error_code ec;
        // A partly written file is removed. The error_code overload does not throw for filesystem
        // errors, and its result is ignored so that the write error is the one reported.
        std::filesystem::remove(path, ec);
        return fail(written.error());
    }
    return path;
}

// What a share worker needs, all owned.
struct ShareJob {
    core::ShareDestination destination;
    // A job carries either a document or a video path: run_share reads video_path without a check
    // whenever there is no document. In the same way file_path must be set when the destination is
    // a file.
    std::optional<core::Document> document;  // image tabs
    std::optional<std::string> video_path;   // video tabs
    std::string share_name;
    bool downscale = false;
    std::uint8_t jpeg_quality = 90;
    std::optional<std::filesystem::path> file_path;  // file destination: where to write
};

// Runs on the worker and returns the text of the toast. An empty text means there is nothing to
// tell the user, as after revealing the file in its folder.
std::string run_share(ShareJob job) {
    std::optional<core::RgbaImage> image;
    if (job.document)
        image = downscale_for(core::render::flatten(*job.document), job.downscale,
                              job.document->meta.scale_factor);

    if (auto* file = std::get_if<core::ShareDestination::File>(&job.destination)) {
        (void)file;
        const auto& path = *job.file_path;
        if (!job.document) {
            std::error_code ec;
            // Overwriting is required here: share_item has already reserved the name by creating
            // an empty file, and a path from the save dialog may also exist.
            std::filesystem::copy_file(*job.video_path, path,
                                       std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return "Share failed: " + ec.message();
            return "Saved " + path.string();
        }
        // The project format saves the document itself, so neither downscaling nor the JPEG
        // quality affects it. Other formats write the flattened picture.
        Result<void> written =
            core::export_::from_path(path) == core::ImageFormat::Project
                ? core::project::save(*job.document, path)
                : core::export_::save_image(*image, path, encode_options(job.jpeg_quality));
        if (!written) return "Share failed: " + top_message(written.error());
        return "Saved " + path.string();
    }

    // The remaining destinations hand a path to something outside the application. An image is
    // first written as a temporary PNG; a video is passed as the file it already is, without a
    // copy.
    std::filesystem::path shared;
    if (image) {
        auto made = write_share_file(*image, job.share_name);
        if (!made) return "Share failed: Could not prepare the file";
        shared = *made;
    } else {
        shared = *job.video_path;
    }
    return std::visit(
        [&](const auto& d) -> std::string {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, core::ShareDestination::Program>) {
                auto r = shell::share::open_with(d.program, shared);
                if (!r) return "Share failed: " + r.error().to_string();
                return "Opened in " + shell::program_label(d.program);
            } else if constexpr (std::is_same_v<D, core::ShareDestination::Email>) {
                auto r = shell::share::email(shared);
                if (!r) return "Share failed: " + r.error().to_string();
                return "Opened your mail app";
            } else if constexpr (std::is_same_v<D, core::ShareDestination::Print>) {
                auto r = shell::share::print(shared);
                if (!r) return "Share failed: " + r.error().to_string();
                return "Sent to the printer";
            } else if constexpr (std::is_same_v<D, core::ShareDestination::Ftp>) {
                auto r = shell::share::ftp_upload(shared, d.url, d.user);
                if (!r) return "Upload failed: " + r.error().to_string();
                return "Uploaded to " + *r;
            } else if constexpr (std::is_same_v<D, core::ShareDestination::Reveal>) {
                shell::reveal(shared);
                return {};
            } else {
                // Destinations with no branch above end here silently. The clipboard is one of
                // them, but share_item deals with it before a job is made.
                return {};
            }
        },
        job.destination.base());
}

// The share on a worker; its outcome comes back as a toast.
void start_share(ShareJob job, const JobChannel::Sender& tx) {
    spawn_job("share", tx, job::Message{"Share failed: " + std::string(k_no_thread)},
              [job = std::move(job), tx]() mutable {
                  // The lambda is mutable because the job is moved out of it. It holds the job and
                  // its own copy of the sender, so the worker needs nothing from the tab, which
                  // may close meanwhile.
                  auto text = run_share(std::move(job));
                  if (!text.empty()) (void)tx.send(job::Message{std::move(text)});
              });
}

}  // namespace

// Keeps the list newest first and without duplicates: remembering c in [a, b, c] gives [c, a, b],
// and the oldest entries drop off past the limit. The program must not be a reference into the
// list itself, since erasing shifts the elements before it is inserted.
void remember_program(std::vector<std::string>& programs, const std::string& program) {
    std::erase(programs, program);
    programs.insert(programs.begin(), program);
    if (programs.size() > k_max_share_programs) programs.resize(k_max_share_programs);
}

// [SECTION] Copy and paste

std::optional<core::RgbaImage> Sharing::active_flattened() {
    EditorDoc* image = m_app.tabs.active_image();
    if (!image) return std::nullopt;
    // Text still being typed is committed first, so that the picture includes it.
    image->commit_text_edit();
    return core::render::flatten(image->document);
}

// Without an active image the factor is 1, which downscale_by returns unchanged even when the
// setting is on.
core::RgbaImage Sharing::maybe_downscale(core::RgbaImage image) {
    const EditorDoc* a = m_app.tabs.active_image();
    return downscale_for(std::move(image), m_app.settings.scale_down_retina_on_share,
                         a ? a->document.meta.scale_factor : 1.0f);
}

void Sharing::copy(Copy mode) {
    const bool cut = mode == Copy::Cut;
    if (m_app.show_library) return;
    EditorDoc* image = m_app.tabs.active_image();
    // With neither a pixel selection nor selected objects the whole picture is copied instead,
    // through the action queue. Cut takes this way too, and then removes nothing.
    if (!image || (!image->pixel_selection && image->selected.empty())) {
        m_app.pending.emplace_back(action::CopyAll{});
        return;
    }
    auto* clip = m_app.services.clipboard.get();
    clipboard_written();
    if (image->pixel_selection) {
        // The pixels are taken before a cut clears them; in the other order the clipboard would
        // receive the hole.
        auto picture =
            image->pixel_selection->extract(core::render::flatten_without_effects(image->document));
        const bool copied = clip && clip->set_image(std::move(picture));
        if (cut) {
            const core::Selection sel = *image->pixel_selection;
            core::edit(image->document, "Cut", [&](core::Document& d) {
                core::imageops::clear_selection(d, sel, m_app.settings.tool_settings.hole_fill);
            });
            image->pixel_selection.reset();
        }
        if (copied) m_app.toast("Copied selection");
        return;
    }
    // Selected objects are copied in two forms: clones kept in the application, which paste can
    // add as editable objects again, and a rendered picture for other programs. The loop also
    // gathers the area that the picture has to cover.
    std::vector<core::Object> objects;
    core::Rect u{};
    for (const auto* o : image->selected_objects()) {
        objects.push_back(o->clone());
        const core::Rect b = o->visual_bounds();
        // An all-zero rectangle means that no object has been seen yet, so the first bounds
        // replace it; a union would stretch the area to the origin. After that, (10, 10, 20, 20)
        // joined with (25, 5, 10, 10) gives (10, 5, 25, 25).
        if (u == core::Rect{}) {
            u = b;
        } else {
            const float x0 = std::min(u.x, b.x), y0 = std::min(u.y, b.y);
            const float x1 = std::max(u.x + u.w, b.x + b.w), y1 = std::max(u.y + u.h, b.y + b.h);
            u = {x0, y0, x1 - x0, y1 - y0};
        }
    }
    // Converting a float outside the target's range is undefined, so values are clamped first. The
    // upper limit is the largest float below 2^31. The widest possible difference, 4294967168,
    // still fits the unsigned 32-bit sides computed below.
    auto sat = [](float v) -> std::int64_t {
        if (std::isnan(v)) return 0;
        return static_cast<std::int64_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
    };
    // Rounding outwards keeps partly covered edge pixels: a left edge of 10.4 with a width of 5.2
    // spans 10 to 16, so 6 pixels. The sides are at least 1, because an object may have no extent
    // in one direction.
    const std::int64_t x0 = sat(std::floor(u.x)), y0 = sat(std::floor(u.y));
    const std::int64_t x1 = sat(std::ceil(u.x + u.w)), y1 = sat(std::ceil(u.y + u.h));
    const auto w = static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 1));
    const auto h = static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0, 1));
    auto base = core::RgbaImage::create(w, h);
    if (base) {
        auto scratch = core::Document::create(std::move(*base));
        for (const auto& o : objects) {
            // Only the copy is shifted to the small canvas's origin. The clones in the list keep
            // their document positions for a later paste.
            core::Object moved = o.clone();
            moved.kind.translate(-float(x0), -float(y0));
            scratch.add_object(std::move(moved));
        }
        auto picture = core::render::flatten_without_effects(scratch);
        // The hash is taken before the picture is moved away. paste compares it with the
        // clipboard's picture to tell whether this copy is still the current one.
        clipboard_stamp = hash_image(picture);
        if (clip) (void)clip->set_image(std::move(picture));
    } else {
        log::warn(k_log, "copy: {}", base.error().to_string());
    }
    copied_objects = std::move(objects);
    if (cut) image->delete_selection();
}

void Sharing::copy_all() {
    EditorDoc* image = m_app.tabs.active_image();
    if (!image) {
        // A video's frame at full size, decoded by the tab's decoder; it
        // reaches the clipboard unless something was copied meanwhile.
        VideoDoc* video = m_app.show_library ? nullptr : m_app.tabs.active_video();
        if (!video || !video->decoder) return;
        // This must come before the serial is captured below, so that the answer carries the
        // number belonging to this copy. The count raised next comes down only in copy_all_ready,
        // so the callback has to send a message even when decoding failed.
        clipboard_written();
        ++m_copies_flattening;
        video->ask_frame([serial = m_clipboard_serial, tx = m_app.job_sender()](
                             Result<core::RgbaImage> frame) {
            (void)tx.send(job::ClipboardPicture{serial, std::move(frame), true});
        });
        return;
    }
    image->commit_text_edit();
    // Flattening a large capture takes long enough to stall the window: a
    // worker renders a copy of the document (the pixels are shared) and the
    // picture moves on to the clipboard without ever being copied.
    const bool downscale = m_app.settings.scale_down_retina_on_share;
    const float scale = image->document.meta.scale_factor;
    clipboard_written();
    ++m_copies_flattening;
    // The settings and the scale are captured by value, so changes made while the worker runs do
    // not affect this copy.
    const bool started =
        spawn_job("copy all", [doc = image->document.clone(), downscale, scale,
                               serial = m_clipboard_serial, tx = m_app.job_sender()]() mutable {
            auto picture = downscale_for(core::render::flatten(doc), downscale, scale);
            (void)tx.send(job::ClipboardPicture{serial, std::move(picture)});
        });
    // Without a thread no answer will arrive to lower the count, so it is lowered here. Otherwise
    // paste would go on postponing itself.
    if (!started) {
        --m_copies_flattening;
        m_app.toast("Copy failed: " + std::string(k_no_thread));
    }
}

// Receives the picture from copy_all's worker or from the video decoder. The count drops before
// any early return, because outdated and failed copies are finished as well and must not hold up a
// paste.
void Sharing::copy_all_ready(job::ClipboardPicture done) {
    --m_copies_flattening;
    if (done.serial != m_clipboard_serial) return;  // something newer was copied
    if (!done.picture) {
        m_app.toast("Copy failed: " + done.picture.error().to_string());
        return;
    }
    if (m_app.services.clipboard && m_app.services.clipboard->set_image(std::move(*done.picture)))
        m_app.toast(done.video_frame ? "Copied video frame to the clipboard"
                                     : "Copied image to the clipboard");
}

void Sharing::paste() {
    // A Copy All still flattening is what the user means to paste.
    if (m_copies_flattening > 0) {
        // Paste puts itself back in the action queue until copy_all_ready has brought the count
        // down to zero.
        m_app.pending.emplace_back(action::Paste{});
        return;
    }
    auto* clip = m_app.services.clipboard.get();
    std::optional<core::RgbaImage> img = clip ? clip->image() : std::nullopt;
    // True when the clipboard's picture is the one copy rendered, and also when there is no
    // picture at all. The kept objects may then be pasted as objects; a different picture means
    // something else was copied since and takes precedence.
    const bool same = !img || hash_image(*img) == clipboard_stamp;
    EditorDoc* image = m_app.show_library ? nullptr : m_app.tabs.active_image();
    // With the library showing, or no image tab active, there is no document to paste into. A
    // picture then opens as a new tab, and kept objects and text are ignored.
    if (!image) {
        if (!img) return;
        auto doc = core::Document::create(std::move(*img));
        doc.meta.capture_type = core::CaptureType::Clipboard;
        m_app.tabs.add_capture(std::move(doc), model::Tabs::Show::Now);
        return;
    }
    std::optional<core::Point> at;
    // The pointer counts only while it is over the picture, borders included: on an 800 by 600
    // picture x may run from 0 to 800. Otherwise the position stays empty.
    if (const auto& p = image->hover_pos; p && p->x >= 0 && p->y >= 0 &&
                                          p->x <= float(image->document.base.width()) &&
                                          p->y <= float(image->document.base.height()))
        at = *p;
    if (same && !copied_objects.empty()) {
        image->paste_objects(copied_objects, at);
        return;
    }
    if (img) {
        image->paste_image(std::move(*img), at);
        return;
    }
    auto text = clip ? clip->text() : std::nullopt;
    if (!text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;
    auto proto = m_app.settings.style_for(core::Tool::Text);
    if (!proto) return;
    if (auto* t = std::get_if<core::TextObj>(&proto->kind)) {
        // The text box is 300 by 40 and centred on the pointer, or on the middle of the picture: a
        // point at (400, 300) puts its corner at (250, 280).
        const core::Point p = at.value_or(
            core::Point{image->document.base.width() * 0.5f, image->document.base.height() * 0.5f});
        t->text = *text;
        t->rect = {p.x - 150, p.y - 20, 300, 40};
    }
    // The id from the saved style is cleared before the object is added, and the selection takes
    // the id that add_object returns.
    proto->id = 0;
    core::edit(image->document, "Paste Text",
               [&](core::Document& d) { image->selected = {d.add_object(std::move(*proto))}; });
}

// [SECTION] Sharing

core::RgbaImage downscale_for_share(core::RgbaImage image, float scale_factor) {
    return downscale_by(std::move(image), scale_factor);
}

void Sharing::share_active(core::ShareDestination destination) {
    // The active index can lie outside the list, for example when no tab is open.
    if (m_app.tabs.active < m_app.tabs.items.size())
        share_item(m_app.tabs.active, std::move(destination));
}

// Chooses between three routes. The clipboard is served at once on this thread, a file may first
// need the save dialog, whose answer continues in share_to_file, and everything else becomes a job
// for a worker.
void Sharing::share_item(std::size_t index, core::ShareDestination destination) {
    if (index >= m_app.tabs.items.size()) return;
    // A tab still being opened has nothing to share yet.
    if (std::holds_alternative<PendingDoc>(m_app.tabs.items[index])) return;
    ShareJob job;
    job.downscale = m_app.settings.scale_down_retina_on_share;
    job.jpeg_quality = m_app.settings.jpeg_quality;
    EditorDoc* image = std::get_if<EditorDoc>(&m_app.tabs.items[index]);
    if (image) {
        image->commit_text_edit();
        job.share_name = core::export_::expand_pattern(
            m_app.settings.file_pattern, &image->document, m_app.settings.capture_counter);
    } else {
        job.video_path = std::get<VideoDoc>(m_app.tabs.items[index]).path.string();
        job.share_name = "Recording";
    }

    if (std::holds_alternative<core::ShareDestination::Clipboard>(destination)) {
        if (!image) {
            m_app.toast("Share failed: Videos can't be copied to the clipboard");
            return;
        }
        // Marks the clipboard as newly written before rendering, so a Copy All still in progress
        // is dropped by copy_all_ready instead of replacing this picture.
        clipboard_written();
        auto picture = downscale_for(core::render::flatten(image->document), job.downscale,
                                     image->document.meta.scale_factor);
        // Only a clipboard that took the picture is reported as holding it.
        if (m_app.services.clipboard && m_app.services.clipboard->set_image(std::move(picture)))
            m_app.toast("Copied to the clipboard");
        else
            m_app.toast("Share failed: could not copy to the clipboard");
        return;
    }

    if (auto* file = std::get_if<core::ShareDestination::File>(&destination)) {
        std::string name = "Recording", ext;
        if (image) {
            name = core::export_::expand_pattern(file->pattern, &image->document,
                                                 m_app.settings.capture_counter);
            ext = core::export_::extension(file->format);
        } else {
            // A copied video keeps its extension: "clip.webm" gives "webm". A name without a dot,
            // or with only a leading one such as ".clip", falls back to "mp4".
            const std::string stem = std::filesystem::path(*job.video_path).filename().string();
            const auto dot = stem.rfind('.');
            ext = dot == std::string::npos || dot == 0 ? "mp4" : stem.substr(dot + 1);
        }
        // The destination's own folder wins, then the default save folder from the settings, then
        // the built-in one.
        const std::filesystem::path folder =
            file->folder ? std::filesystem::path(*file->folder)
            : m_app.settings.default_save_folder
                ? std::filesystem::path(*m_app.settings.default_save_folder)
                : shell::share::default_folder();
        std::error_code ec;
        // A missing folder, or one that cannot be checked, leads to the dialog instead of an
        // error. The request remembers the tab by id, since its index may change while the dialog
        // is open.
        if (file->ask || !std::filesystem::exists(folder, ec)) {
            FileDialogs::SaveRequest r;
            r.file_name = name + "." + ext;
            r.folder = folder.string();
            (void)m_app.files.ask_save(
                file_request::ShareToFile{tab_of(m_app.tabs.items[index]), std::move(destination)},
                r);
            return;
        }
        // Reserve the name now so two shares in a row never pick the same one.
        auto fresh = create_fresh(folder, name, ext);
        if (!fresh) {
            m_app.toast("Share failed: " + top_message(fresh.error()));
            return;
        }
        ::close(fresh->second);
        // Only the name was needed, so the descriptor is closed already; the worker later writes
        // over the empty file that holds the place.
        job.file_path = fresh->first;
    }

    if (image) job.document = image->document.clone();
    // Read before the destination is moved into the job, which leaves the local value unusable for
    // the test. Uploads alone announce their start, the others just report their outcome.
    const bool ftp = std::holds_alternative<core::ShareDestination::Ftp>(destination);
    job.destination = std::move(destination);
    if (ftp) m_app.toast("Uploading…");
    start_share(std::move(job), m_app.job_sender());
}

// Continues share_item once the save dialog has given a path. The tab is looked up again by id, as
// it may have closed in the meantime; in that case nothing is shared. The destination has to be a
// file, the only kind for which run_share reads file_path.
void Sharing::share_to_file(TabId tab, core::ShareDestination destination, std::string path) {
    if (Item* item = m_app.tabs.find(tab); item && std::holds_alternative<VideoDoc>(*item)) {
        // A video shared to a file is its file copied there.
        ShareJob job;
        job.destination = std::move(destination);
        job.video_path = std::get<VideoDoc>(*item).path.string();
        job.share_name = "Recording";
        job.file_path = std::move(path);
        start_share(std::move(job), m_app.job_sender());
        return;
    }
    EditorDoc* image = m_app.tabs.find_image(tab);
    if (!image) return;
    ShareJob job;
    job.destination = std::move(destination);
    // The document is cloned only now, so edits made while the dialog was open are included.
    // share_name stays empty because a file destination makes no temporary file.
    job.document = image->document.clone();
    job.downscale = m_app.settings.scale_down_retina_on_share;
    job.jpeg_quality = m_app.settings.jpeg_quality;
    job.file_path = std::move(path);
    start_share(std::move(job), m_app.job_sender());
}

void Sharing::choose_program() {
    (void)m_app.files.ask_open(file_request::ChooseProgram{}, {"Open With", "", {}, false});
}

void Sharing::program_chosen(const std::string& path) {
    // The conversion changes a string only if it has invalid bytes, so any difference means the
    // path could not be kept faithfully as text.
    if (qy::lossy_utf8(path) != path) {
        m_app.toast("This program cannot be used: its path is not valid UTF-8");
        return;
    }
    // The choice is saved before the share is queued, so the program stays in the list even if
    // opening the file with it fails.
    remember_program(m_app.settings.share_programs, path);
    m_app.save_settings_now();
    m_app.pending.emplace_back(action::Share{core::ShareDestination::Program{path}});
}

}  // namespace qy::app::model
