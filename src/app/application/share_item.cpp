// Sending one open tab to a share destination: a file in a folder, the
// clipboard, another program, a new e-mail, the printer, an upload, or the
// file manager. Every outcome is a toast; only the upload leaves the GUI
// thread.

#include "app/application/quillotype_app.hpp"

#include "app/shell/share.hpp"
#include "app/shell/util.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/project.hpp"
#include "core/render/render.hpp"
#include "core/resample.hpp"

#include <cmath>
#include <limits>
#include <thread>

namespace qy::app::application {
namespace {

namespace dest = core::share_destination;

// Divides one side and rounds to the nearest pixel, kept between 1 and the largest 32-bit value:
// 1001 at 1.5 gives 667.33, so 667.
std::uint32_t scaled_side(std::uint32_t side, float factor) {
    const double v = std::round(static_cast<double>(side) / factor);
    // Written as a negated test so that NaN lands here too. A side of 1 at factor 3 rounds to 0
    // and is raised to 1, since an image needs at least one pixel each way.
    if (!(v >= 1)) return 1;
    // Checked before the cast, because converting a double beyond the target's range is undefined
    // behaviour.
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Takes the image by value and gives back either a smaller copy or the same image, never an error.
// 2880 x 1800 at factor 2 becomes 1440 x 900.
core::RgbaImage downscale_for_share(core::RgbaImage image, float scale_factor) {
    // A factor of 1, anything below it, NaN and tiny excesses up to 1.01 leave the pixels alone,
    // so this function only ever shrinks.
    if (!(scale_factor > 1.01f)) return image;
    auto scaled = core::resample::resize(image, scaled_side(image.width(), scale_factor),
                                         scaled_side(image.height(), scale_factor),
                                         core::resample::Filter::lanczos3);
    // When resizing fails the share goes on at full size. The explicit move is needed because a
    // conditional expression does not move a local by itself.
    return scaled ? std::move(*scaled) : std::move(image);
}

namespace {

// The document rendered whole, scaled down by its HiDPI factor when the
// settings ask for it.
core::RgbaImage share_image(const core::Document& doc, bool scale_down) {
    auto image = core::render::flatten(doc);
    // The setting alone is not enough: the document's own factor must also exceed 1.01 for the
    // size to change.
    return scale_down ? downscale_for_share(std::move(image), doc.meta.scale_factor) : image;
}

// The extension of a video file's name, "mp4" when it has none.
std::string video_extension(const std::string& path) {
    // Only the last path component is searched, so a dot in a folder name does not count:
    // "/a.b/clip" gives "mp4".
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    // No dot, only a leading dot (".clip") and a trailing dot ("clip.") all count as having no
    // extension. "a.b.webm" gives "webm".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "mp4";
    return name.substr(dot + 1);
}

}  // namespace

// Renders an image tab up front, then runs the one branch that matches the destination's type. A
// branch that cannot go on returns through failed, so its success toast is not reached.
void QuillotypeApp::share_item(frame::Context& context, std::size_t index,
                               core::ShareDestination destination) {
    // A stale index is ignored without a toast.
    if (index >= items.size()) return;
    EditorDoc* image = std::get_if<EditorDoc>(&items[index]);
    const VideoDoc* video = std::get_if<VideoDoc>(&items[index]);
    // Filled for an image tab only; it stays empty for a video, so check the tab's kind before
    // dereferencing it.
    std::optional<core::RgbaImage> picture;
    if (image) {
        // Must come before the render and the name pattern, so that both see the document with the
        // edit committed.
        image->commit_text_edit();
        picture = share_image(image->document, settings.scale_down_retina_on_share);
    }
    // Names the temporary file only; the File branch builds its stem from the destination's own
    // pattern.
    const std::string name =
        image ? core::export_::expand_pattern(settings.file_pattern, &image->document,
                                              settings.capture_counter)
              : std::string("Recording");
    auto failed = [this](const std::string& why) { toast("Share failed: " + why); };

    // The file handed to programs outside: a PNG in the private temporary
    // folder, or the video itself.
    auto share_file = [&]() -> std::optional<std::filesystem::path> {
        // The video is not copied, so the other program gets the user's own file.
        if (video) return std::filesystem::path(video->path);
        const auto path = util::temp_dir() / (name + ".png");
        core::export_::EncodeOptions options;
        options.quality = 90;
        // The toast is raised here, so callers just return when they get no path.
        if (!core::export_::save_image(*picture, path, options)) {
            failed("Could not prepare the file");
            return std::nullopt;
        }
        return path;
    };

    // The destination is cast to its variant base for the visit. An alternative without a branch
    // below would compile and do nothing, so a new destination needs its own branch.
    std::visit(
        [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, dest::Clipboard>) {
                // Returning here keeps a video from reaching *picture, which is empty for it.
                if (video) return failed("Videos can't be copied to the clipboard");
                if (services.clipboard) (void)services.clipboard->set_image(*picture);
                toast("Copied to the clipboard");
            } else if constexpr (std::is_same_v<D, dest::File>) {
                const std::string stem =
                    image ? core::export_::expand_pattern(d.pattern, &image->document,
                                                          settings.capture_counter)
                          : std::string("Recording");
                // The destination's format applies to images only. A video is copied byte for
                // byte, so it keeps its own extension.
                const std::string ext =
                    image ? std::string(core::export_::extension(d.format))
                          : video_extension(video->path);
                // The destination's folder wins, then the one in the settings, then the built-in
                // default.
                std::filesystem::path folder =
                    d.folder ? std::filesystem::path(*d.folder)
                             : settings.default_save_folder
                                   ? std::filesystem::path(*settings.default_save_folder)
                                   : shell::share::default_folder();
                std::error_code ec;
                // The error_code overload reports a path that can't be examined as false instead
                // of throwing. A missing folder is not created.
                if (!std::filesystem::is_directory(folder, ec))
                    return failed("the folder " + folder.string() + " does not exist");
                // Without a save dialog, an asking destination takes a free
                // name in its folder like any other.
                const auto path = core::export_::unique_path(folder, stem, ext);
                if (image) {
                    Result<void> written = ok();
                    // Decided by the extension of the final path. A project is saved from the
                    // document itself, every other format from the flattened picture.
                    if (core::export_::from_path(path) == core::export_::ImageFormat::project) {
                        written = core::project::save(image->document, path);
                    } else {
                        core::export_::EncodeOptions options;
                        options.quality = settings.jpeg_quality;
                        written = core::export_::save_image(*picture, path, options);
                    }
                    if (!written) return failed(written.error().message());
                } else {
                    // Without an overwrite option copy_file refuses an existing target, so a file
                    // that appears after unique_path chose the name ends in a toast and is not
                    // replaced.
                    std::filesystem::copy_file(video->path, path, ec);
                    if (ec) return failed(ec.message());
                }
                toast("Saved " + path.string());
            } else if constexpr (std::is_same_v<D, dest::Program>) {
                const auto file = share_file();
                if (!file) return;
                if (auto r = shell::share::open_with(d.program, *file); !r)
                    return failed(r.error().to_string());
                toast("Opened in " + util::program_label(d.program));
            } else if constexpr (std::is_same_v<D, dest::Email>) {
                const auto file = share_file();
                if (!file) return;
                if (auto r = shell::share::email(*file); !r) return failed(r.error().to_string());
                toast("Opened your mail app");
            } else if constexpr (std::is_same_v<D, dest::Print>) {
                const auto file = share_file();
                if (!file) return;
                if (auto r = shell::share::print(*file); !r) return failed(r.error().to_string());
                toast("Sent to the printer");
            } else if constexpr (std::is_same_v<D, dest::Ftp>) {
                const auto file = share_file();
                if (!file) return;
                toast("Uploading\u2026");
                // The thread outlives this call, so the path, address and user are copied and
                // nothing refers to the tab or the destination.
                auto upload = [file = *file, url = d.url, user = d.user, jobs = job_sender(),
                               gui = context.frame().handle()] {
                    // The result goes through the job channel because toasts belong to the GUI
                    // thread. It is sent before the wake, so the new frame finds it waiting.
                    auto r = shell::share::ftp_upload(file, url, user);
                    (void)jobs.send(job::Message{r ? "Uploaded to " + *r
                                                   : "Upload failed: " + r.error().to_string()});
                    gui.wake();
                };
                // std::thread throws when the system can't start another thread; uncaught, that
                // would leave share_item as an exception.
                try {
                    std::thread(std::move(upload)).detach();
                } catch (const std::system_error& e) {
                    failed(e.what());
                }
            } else if constexpr (std::is_same_v<D, dest::Reveal>) {
                if (const auto file = share_file()) util::reveal(*file);
            }
        },
        static_cast<core::ShareDestination::variant&>(destination));
}

}  // namespace qy::app::application
