#pragma once
// The bodies of the output dialogs: Batch Convert Images, Export and Upload
// via FTP / SFTP. Each draws its fields and hands them, on its primary
// button, to model/output_dialogs.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

namespace qy::app::dialogs {

void batch_convert(const Body& b, vocabulary::dialog::BatchConvert& d);
void export_image(const Body& b, vocabulary::dialog::Export& d);
void ftp_upload(const Body& b, vocabulary::dialog::FtpUpload& d);

}  // namespace qy::app::dialogs
