// Export, Batch Convert and the upload form: what their buttons apply.

#include "app/model/output_dialogs.hpp"

#include "app/model/app_model.hpp"
#include "app/model/batch_convert.hpp"
#include "app/model/spawn_job.hpp"
#include "core/export/filenames.hpp"

#include <new>

namespace qy::app::model::output_dialogs {
namespace {

namespace ex = core::export_;

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto begin = s.find_first_not_of(space);
    // A blank string ends here, before the length is worked out. Otherwise " a b " has begin 1 and
    // last 3, giving length 3 and "a b". The result views the caller's characters and must not
    // outlive them.
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

// Null when no dialog is open or another kind is. The pointer leads into app.dialog, so it is good
// until that dialog is replaced or closed.
dialog::BatchConvert* open_batch(AppModel& app) {
    return app.dialog ? std::get_if<dialog::BatchConvert>(&*app.dialog) : nullptr;
}

}  // namespace

// [SECTION] Export

void ask_export(AppModel& app, const dialog::Export& d) {
    editor::EditorDoc* image = app.tabs.active_image();
    if (!image) return;
    // Must come before the document is copied below, or text still being typed would be missing
    // from the export.
    image->commit_text_edit();
    const shell::Settings& settings = app.settings;
    ex::EncodeOptions options;
    options.background = core::Color{255, 255, 255, 255};
    options.scale = d.scale;
    options.quality = d.quality;
    options.pdf_page = d.pdf_page;
    FileDialogs::SaveRequest r;
    r.title = "Export";
    r.file_name = ex::expand_pattern(settings.file_pattern, &image->document,
                                     settings.capture_counter) +
                  "." + std::string(ex::extension(d.format));
    r.folder = settings.default_save_folder;
    r.filters = {{std::string(ex::label(d.format)), {std::string(ex::extension(d.format))}}};
    // The pixels are shared with the tab: the copy costs no image.
    auto document = std::make_shared<const core::Document>(image->document);
    (void)app.files.ask_save(file_request::Export{std::move(document), d.format, options}, r);
}

void export_to(AppModel& app, std::shared_ptr<const core::Document> document,
               core::ImageFormat format, const ex::EncodeOptions& options, const std::string& path) {
    // The job captures its own sender, path, options and share of the document, so it needs
    // neither the app nor the tab while it runs. Its outcome comes back as a message.
    const auto tx = app.job_sender();
    const job::Message failed{"Export failed: " + std::string(k_no_thread)};
    spawn_job("export", tx, failed, [document = std::move(document), format, options, path, tx] {
        std::string text;
        // Ordinary failures come back in the result; running out of memory arrives as an exception
        // and is turned into text here, so that it is reported the same way.
        try {
            auto written = ex::export_document(*document, path, format, options);
            text = written ? "Exported " + written->string()
                           : "Export failed: " + written.error().to_string();
        } catch (const std::bad_alloc&) {
            text = "Export failed: out of memory";
        }
        (void)tx.send(job::Message{std::move(text)});
    });
}

// [SECTION] Batch Convert

void ask_batch_files(AppModel& app) {
    FileDialogs::OpenRequest r;
    r.title = "Add Files";
    r.filter_name = "Images";
    r.extensions = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "qyproj"};
    r.multiple = true;
    (void)app.files.ask_open(file_request::BatchFiles{}, r);
}

void batch_files_chosen(AppModel& app, std::vector<std::string> paths) {
    // The Batch Convert dialog may be gone by the time the files are chosen; the paths are then
    // dropped. Otherwise they are appended without a check for duplicates, so a file chosen twice
    // is listed twice.
    auto* d = open_batch(app);
    if (!d) return;
    for (auto& p : paths) d->files.push_back(std::move(p));
}

void ask_output_folder(AppModel& app) {
    FileDialogs::FolderRequest r;
    r.title = "Output Folder";
    if (auto* d = open_batch(app)) r.folder = d->output_folder;
    (void)app.files.ask_folder(file_request::BatchOutputFolder{}, r);
}

void output_folder_chosen(AppModel& app, std::optional<std::string> folder) {
    if (auto* d = open_batch(app)) d->output_folder = std::move(folder);
}

bool apply_batch_convert(AppModel& app, const dialog::BatchConvert& d) {
    if (d.files.empty()) return false;
    BatchInput input;
    // Copied rather than moved, since the dialog's own list has to stay as it is.
    input.files = d.files;
    input.format = d.format;
    input.output_folder = d.output_folder;
    if (d.apply_effects)
        if (editor::EditorDoc* image = app.tabs.active_image()) input.effects = image->document.effects;
    input.scale = d.scale;
    batch_convert(app, std::move(input));
    // True means the batch was handed over, not that its files were converted.
    return true;
}

// [SECTION] Upload via FTP / SFTP

std::string upload_url(std::string_view typed) {
    std::string url(trim(typed));
    // The empty test has to come first, as back() needs at least one character.
    if (url.empty() || url.back() == '/') return url;
    const auto slash = url.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash + 1);
    // The dot alone decides: "host/pub" has the last segment "pub" and becomes "host/pub/", while
    // "host/a.png" is left alone. `last` views url's own characters, so it must not be used after
    // the append, which may move them.
    if (last.find('.') == std::string_view::npos) url += '/';
    return url;
}

std::string upload_user(std::string_view user, std::string_view password) {
    std::string text(trim(user));
    // Spaces in a password may belong to it, so user " me " with password "x y" gives "me:x y". An
    // empty user still gets the colon, as in ":x y".
    if (!password.empty()) {
        text += ':';
        text += password;
    }
    return text;
}

bool apply_upload(AppModel& app, const dialog::FtpUpload& d, std::vector<vocabulary::Action>& actions) {
    // Checked before anything is stored, so a blank address leaves the saved address and user
    // untouched.
    if (trim(d.url).empty()) return false;
    std::string url = upload_url(d.url);
    // Stores the completed address, with any added "/", not the typed one. It is copied here
    // because url is moved into the action below.
    app.settings.ftp_url = url;
    app.settings.ftp_user = std::string(trim(d.user));
    // Saved before the action is queued, so the address and user are kept whatever becomes of the
    // upload.
    app.save_settings_now();
    actions.emplace_back(vocabulary::action::Share{
        core::ShareDestination::Ftp{std::move(url), upload_user(d.user, d.password)}});
    return true;
}

}  // namespace qy::app::model::output_dialogs
