#pragma once
// What the open file dialog was asked for: one request kind per purpose, so
// an answer is only ever taken for the question it answers (a Save As path
// never opens as a file, a program path never saves). A new purpose adds a
// kind here and its arm in file_requests.cpp; the visit there does not
// compile until it has one.

#include "app/model/guide_export.hpp"
#include "app/model/services.hpp"
#include "app/vocabulary/tab_id.hpp"
#include "core/export/formats.hpp"
#include "core/model/presets.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::model {

class AppModel;

// The folders Preferences asks the folder chooser for.
enum class FolderPurpose : std::uint8_t { DefaultSaveFolder, LibraryFolder };

namespace file_request {
// Open: every chosen file opens as a tab.
struct OpenFiles {};
// Save As of an image tab (also the close question's Save).
struct SaveItem {
    vocabulary::TabId tab;
};
// Share to a file that asks where (or whose folder is gone).
struct ShareToFile {
    vocabulary::TabId tab;
    core::ShareDestination destination;
};
// Import Stamp: the picture of a new stamp.
struct ImportStampFile {};
// "Open With": the program to share to.
struct ChooseProgram {};
// Preferences: a folder for a setting, applied if Preferences is still open.
struct ChooseFolder {
    FolderPurpose purpose;
};
// A video tab's "Save as MP4…" (and its Save, Save As): the new movie.
struct SaveVideo {
    vocabulary::TabId tab;
};
// The Create GIF window's "Export GIF…": the GIF.
struct ExportGif {
    vocabulary::TabId tab;
};
// Export as Guide: the guide file, written from what was gathered when the
// command ran.
struct ExportGuide {
    GuideSources sources;
};
// Export's save dialog: the document as it was when Export… was pressed.
struct Export {
    std::shared_ptr<const core::Document> document;
    core::ImageFormat format = core::ImageFormat::Png;
    core::export_::EncodeOptions options;
};
// Batch Convert's "Add Files…": the files join its list.
struct BatchFiles {};
// Batch Convert's "Output Folder…": its folder, cleared by a cancel.
struct BatchOutputFolder {};
}  // namespace file_request

using FileRequest =
    std::variant<file_request::OpenFiles, file_request::SaveItem, file_request::ShareToFile,
                 file_request::ImportStampFile, file_request::ChooseProgram,
                 file_request::ChooseFolder, file_request::SaveVideo, file_request::ExportGif,
                 file_request::ExportGuide, file_request::Export, file_request::BatchFiles,
                 file_request::BatchOutputFolder>;

// The model's one outstanding file-dialog question and the hand-over of its
// answer. GUI thread.
class FileRequests {
public:
    explicit FileRequests(AppModel& app) : m_app(app) {}

    // Opens the open-file (or save-file) dialog for `request`; false when
    // there are no dialogs or one is open already (nothing is asked).
    bool ask_open(FileRequest request, const FileDialogs::OpenRequest& dialog);
    bool ask_save(FileRequest request, const FileDialogs::SaveRequest& dialog);
    bool ask_folder(FileRequest request, const FileDialogs::FolderRequest& dialog);
    // The answer of the open dialog, once it is there, handed to the part
    // that asked (an empty answer is a cancel).
    void poll();
    // A question is waiting for its answer.
    bool waiting() const { return m_request.has_value(); }

private:
    void answered(FileRequest request, std::vector<std::string> paths);

    AppModel& m_app;
    std::optional<FileRequest> m_request;
};

}  // namespace qy::app::model
