// Export as Guide.

#include "app/model/guide_export.hpp"

#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "app/shell/util.hpp"
#include "core/basics/utf8.hpp"
#include "core/export/guide.hpp"
#include "core/export/open.hpp"
#include "core/library/local_time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qy::app::model {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_nothing = "Open or select some captures first";

// A document held in the source wins over the path, so an open tab is never read from disk. It is
// copied out because the source is const; one read from a file is moved instead.
std::optional<core::Document> read_source(const GuideSource& source) {
    if (source.document) return *source.document;
    auto opened = core::export_::open_document(source.path);
    if (!opened) return std::nullopt;  // skipped without a message
    return std::move(*opened);
}

// The file's stem, or "Guide" when the path has none.
std::string guide_title(const fs::path& path) {
    const std::string stem = path.stem().string();
    if (stem.empty()) return "Guide";
    return lossy_utf8(stem);
}

}  // namespace

// The two lists are alternatives and are never mixed. Sources that cannot be read drop out one by
// one: with three selected files of which one can be read, the guide gets that one document and
// the tabs are not looked at. They are read only when the library list ends up empty.
std::vector<core::Document> guide_documents(const GuideSources& sources) {
    std::vector<core::Document> library;
    for (const auto& source : sources.library)
        if (auto doc = read_source(source)) library.push_back(std::move(*doc));
    if (!library.empty()) {
        std::stable_sort(library.begin(), library.end(), [](const auto& a, const auto& b) {
            return core::library::instant_less(a.meta.created, b.meta.created);
        });
        return library;
    }
    std::vector<core::Document> tabs;
    for (const auto& source : sources.tabs)
        if (auto doc = read_source(source)) tabs.push_back(std::move(*doc));
    const bool any_steps = std::any_of(tabs.begin(), tabs.end(), [](const auto& d) {
        return d.meta.capture_type == core::CaptureType::StepCapture;
    });
    // Without this check a set with no step capture would be erased to nothing. Tabs of step,
    // webcam, step come out as the two steps, while webcam, webcam stays as it is.
    if (any_steps)
        std::erase_if(tabs, [](const auto& d) {
            return d.meta.capture_type != core::CaptureType::StepCapture;
        });
    return tabs;
}

// Runs before the save dialog and only gathers; no project file is read here, since
// guide_documents does that on the worker. Video tabs match neither branch of the loop and add
// nothing.
void export_guide(AppModel& app) {
    GuideSources sources;
    for (auto& item : app.tabs.items) {
        if (auto* image = std::get_if<EditorDoc>(&item)) {
            // Has to come before the copy on the next line, or text still being typed would be
            // missing from the guide.
            image->commit_text_edit();
            sources.tabs.push_back({image->document, {}});
        } else if (auto* pending = std::get_if<PendingDoc>(&item)) {
            sources.tabs.push_back({std::nullopt, pending->path});
        }
    }
    // The Library view's selection counts only while the view shows.
    if (app.show_library && app.library) {
        const fs::path root = app.library->root();
        for (const auto& id : app.library_view.selected) {
            const auto entry = app.library->get(id);
            if (!entry || entry->kind != ItemKind::Image) continue;  // videos and GIFs
            auto path = confined_path(root, entry->file);
            if (path) sources.library.push_back({std::nullopt, std::move(*path)});
        }
    }
    // This counts sources, not readable documents: a selection of videos alone with no image tab
    // stops here, while files that cannot be read only show up in write_guide.
    if (sources.library.empty() && sources.tabs.empty()) {
        app.toast(std::string(k_nothing));
        return;
    }
    FileDialogs::SaveRequest r;
    r.file_name = "Step Guide.html";
    r.filters = {{"Web page (images embedded)", {"html"}},
                 {"Word document", {"docx"}},
                 {"PowerPoint presentation", {"pptx"}},
                 {"Markdown (with images folder)", {"md"}}};
    (void)app.files.ask_save(file_request::ExportGuide{std::move(sources)}, r);
}

void write_guide(GuideSources sources, fs::path path,
                 std::function<void(const std::string&)> reveal, const JobChannel::Sender& tx) {
    (void)spawn_job("guide export", tx, job::Message{"Export failed: " + std::string(k_no_thread)},
                    [sources = std::move(sources), path = std::move(path),
                     reveal = std::move(reveal), tx]() mutable {
                        auto documents = guide_documents(sources);
                        // Tab documents were copied by read_source, so the sources are released
                        // here instead of being held as a second set during the export. This
                        // assignment needs the lambda to be mutable.
                        sources = {};
                        if (documents.empty()) {
                            // Every file that was to be read failed.
                            (void)tx.send(job::Message{std::string(k_nothing)});
                            return;
                        }
                        std::vector<core::guide::GuideStep> steps;
                        steps.reserve(documents.size());
                        for (const auto& doc : documents)
                            steps.push_back(core::guide::GuideStep::from_document(doc));
                        documents.clear();
                        auto written = core::guide::export_guide(guide_title(path), steps, path);
                        if (!written) {
                            (void)tx.send(job::Message{"Export failed: " + written.error().to_string()});
                            return;
                        }
                        // Called on the worker thread and before the message is sent, so `reveal`
                        // must not rely on running on the GUI thread. An empty function is
                        // skipped.
                        if (reveal) reveal(shell::reveal_target(path).string());
                        (void)tx.send(job::Message{
                            fmt::format("Exported a guide with {} steps", steps.size())});
                    });
}

}  // namespace qy::app::model
