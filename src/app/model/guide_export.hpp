#pragma once
// Export as Guide: which captures become the guide's steps and in which
// order, the save dialog, and the worker that writes the guide.

#include "app/model/job.hpp"
#include "core/model/document.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

// Where a step's document comes from: a copy of an open tab's document, or
// a project file still to be read (a tab not read yet, a library item).
struct GuideSource {
    std::optional<core::Document> document;
    std::filesystem::path path;
};

// What the guide is made of, gathered when the command runs: the Library
// view's selected images, and the open image tabs, which stand in when no
// selected file can be read.
struct GuideSources {
    std::vector<GuideSource> library;
    std::vector<GuideSource> tabs;
};

// The command: gathers the sources and asks where to write; with nothing to
// export, the toast "Open or select some captures first".
void export_guide(AppModel& app);

// The documents of the guide, in step order: the library's that can be
// read, oldest first (equal times keep selection order); else the tabs' in
// tab order, only the step captures when there are any. Reads files: for
// workers.
std::vector<core::Document> guide_documents(const GuideSources& sources);

// Writes the guide to `path` on a worker: steps from the documents, the
// title from the file's stem ("Guide" without one); on success `reveal`
// is called with the folder to show. The outcome comes back as a
// job::Message ("Exported a guide with {n} steps", "Export failed: {error}").
void write_guide(GuideSources sources, std::filesystem::path path,
                 std::function<void(const std::string&)> reveal, const JobChannel::Sender& tx);

}  // namespace qy::app::model
