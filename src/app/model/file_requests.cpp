// Asking the file dialog and handing its answer to the part that asked.

#include "app/model/file_requests.hpp"

#include "app/model/app_actions.hpp"
#include "app/model/app_model.hpp"
#include "app/model/output_dialogs.hpp"
#include "app/shell/stamp_store.hpp"
#include "core/basics/log.hpp"
#include "core/basics/overload.hpp"
#include "core/export/formats.hpp"

#include <utility>

namespace qy::app::model {

// Returns false, with nothing opened, when there is no dialog service or a dialog is already up.
// On true the answer arrives later through poll(), never from this call.
bool FileRequests::ask_open(FileRequest request, const FileDialogs::OpenRequest& dialog) {
    const auto& dialogs = m_app.services.file_dialogs;
    if (!dialogs || dialogs->busy()) return false;
    // Stored only after the busy check: there is a single slot, and a refused question must not
    // replace the one whose dialog is still open.
    m_request = std::move(request);
    dialogs->open(dialog);
    return true;
}

// Follows the same rules as ask_open: one question at a time, and a refused one leaves the waiting
// request alone.
bool FileRequests::ask_save(FileRequest request, const FileDialogs::SaveRequest& dialog) {
    const auto& dialogs = m_app.services.file_dialogs;
    if (!dialogs || dialogs->busy()) return false;
    m_request = std::move(request);
    dialogs->save(dialog);
    return true;
}

// The folder is answered as a list of paths as well, so poll() needs no separate route for it.
bool FileRequests::ask_folder(FileRequest request, const FileDialogs::FolderRequest& dialog) {
    const auto& dialogs = m_app.services.file_dialogs;
    if (!dialogs || dialogs->busy()) return false;
    m_request = std::move(request);
    dialogs->choose_folder(dialog);
    return true;
}

void FileRequests::poll() {
    if (!m_app.services.file_dialogs) return;
    // No value means that there is no answer yet. A cancelled dialog is an answer too, with an
    // empty list of paths.
    auto chosen = m_app.services.file_dialogs->poll();
    if (!chosen) return;
    // The slot is emptied before the answer is handled, so a handler can ask its next question
    // without this one being cleared afterwards.
    auto request = std::exchange(m_request, std::nullopt);
    // An answer nobody here asked for (a dialog opened around the model)
    // is not taken for anything.
    if (!request) {
        log::info("quillotype::app", "a file dialog answered no question of the model");
        return;
    }
    answered(std::move(*request), std::move(*chosen));
}

// Both arguments are owned here, so the handlers can move documents, destinations and paths out of
// them. An empty list means cancelled, and each handler decides for itself what that does.
void FileRequests::answered(FileRequest request, std::vector<std::string> paths) {
    std::visit(
        Overload{
            [&](file_request::OpenFiles&) {
                // Each file becomes its own queued command, so they open one by one in the order
                // chosen. A cancelled dialog queues nothing.
                for (auto& path : paths)
                    m_app.pending.emplace_back(action::OpenPath{std::move(path)});
            },
            [&](file_request::SaveItem& s) {
                // Cancelled: a tab waiting for this save stays open.
                if (paths.empty()) {
                    m_app.tabs.save_cancelled();
                    return;
                }
                // A name with no format's extension (a chooser that cannot say
                // which format was picked) is saved in the proposed one.
                std::string path = std::move(paths.front());
                // A path whose extension names a known format is left alone; for a name such as
                // "shot" the path is rebuilt for PNG.
                if (!core::export_::from_path(path))
                    path = core::export_::path_for_format(path, core::ImageFormat::Png).string();
                m_app.tabs.write_to_file(s.tab, std::move(path));
            },
            [&](file_request::ShareToFile& s) {
                // Cancelling drops the request together with its destination, and nothing is
                // shared.
                if (paths.empty()) return;
                m_app.sharing.share_to_file(s.tab, std::move(s.destination),
                                            std::move(paths.front()));
            },
            [&](file_request::ImportStampFile&) {
                if (paths.empty()) return;
                import_stamp_file(paths.front(), shell::stamps_dir(m_app.settings_path),
                                  m_app.job_sender());
            },
            [&](file_request::ChooseProgram&) {
                if (!paths.empty()) m_app.sharing.program_chosen(paths.front());
            },
            [&](file_request::ChooseFolder& f) {
                if (!paths.empty()) m_app.folder_chosen(f.purpose, paths.front());
            },
            [&](file_request::SaveVideo& s) {
                if (!paths.empty()) m_app.tabs.save_video_to(s.tab, paths.front());
            },
            [&](file_request::ExportGif& g) {
                // Cancelled: the Create GIF window stays open.
                if (!paths.empty()) m_app.tabs.export_gif_to(g.tab, paths.front());
            },
            [&](file_request::ExportGuide& g) {
                if (paths.empty()) return;  // cancelled: silent
                write_guide(std::move(g.sources), paths.front(), m_app.services.opener,
                            m_app.job_sender());
            },
            [&](file_request::Export& e) {
                if (paths.empty()) return;
                output_dialogs::export_to(m_app, std::move(e.document), e.format, e.options,
                                          paths.front());
            },
            [&](file_request::BatchFiles&) {
                // Passed on even when empty, so batch_files_chosen has to deal with a cancelled
                // choice itself.
                output_dialogs::batch_files_chosen(m_app, std::move(paths));
            },
            [&](file_request::BatchOutputFolder&) {
                std::optional<std::string> folder;
                // A cancelled choice stays without a value and is still reported, so the receiver
                // can tell it from a chosen folder.
                if (!paths.empty()) folder = std::move(paths.front());
                output_dialogs::output_folder_chosen(m_app, std::move(folder));
            },
        },
        request);
}

}  // namespace qy::app::model
