#pragma once
// What the output dialogs (Export, Batch Convert, Upload via FTP / SFTP)
// apply, without drawing: the file-dialog questions they ask, the export
// worker, and the upload's address and credentials.

#include "app/vocabulary/action.hpp"
#include "app/vocabulary/dialog.hpp"
#include "core/export/formats.hpp"
#include "core/model/document.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::model {
class AppModel;
}

namespace qy::app::model::output_dialogs {

namespace dialog = vocabulary::dialog;

// [SECTION] Export
// Ends the active image's text edit, keeps a copy of its document and asks
// the save dialog for "{stem}.{ext}" (the settings' file pattern). Nothing
// for a video tab, no tab, or while a file dialog is open.
void ask_export(AppModel& app, const dialog::Export& d);
// Writes `document` as `format` on a worker, to path_for_format(path): the
// toast "Exported {path}" with the path written, or "Export failed: {error}".
void export_to(AppModel& app, std::shared_ptr<const core::Document> document,
               core::ImageFormat format, const core::export_::EncodeOptions& options,
               const std::string& path);

// [SECTION] Batch Convert
// "Add Files…": the chosen files join the open Batch Convert dialog's list.
void ask_batch_files(AppModel& app);
void batch_files_chosen(AppModel& app, std::vector<std::string> paths);
// "Output Folder…": the answer replaces the folder, a cancel clears it.
void ask_output_folder(AppModel& app);
void output_folder_chosen(AppModel& app, std::optional<std::string> folder);
// Convert: false (nothing starts) while the list is empty. The effects are
// the active image's when asked for, none for a video tab.
bool apply_batch_convert(AppModel& app, const dialog::BatchConvert& d);

// [SECTION] Upload via FTP / SFTP
// The typed address trimmed, with "/" appended when its last segment has no
// dot (a folder); an address naming a file stays as it is.
std::string upload_url(std::string_view typed);
// "{user}:{password}", or the user alone with no password; the user
// trimmed, the password as typed.
std::string upload_user(std::string_view user, std::string_view password);
// Upload: false (nothing happens) for a blank address. Stores the address
// and user (never the password) and saves the settings, then appends the
// one Share command that carries the password.
bool apply_upload(AppModel& app, const dialog::FtpUpload& d,
                  std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::model::output_dialogs
