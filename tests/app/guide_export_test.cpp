// Export as Guide through the model without a window: which captures become
// steps and in which order, the save dialog, the toasts, the written files
// and the folder shown afterwards.

#include "app/model/guide_export.hpp"
#include "app/model_run.hpp"
#include "core/export/open.hpp"
#include "support/wait.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace qy::app::test {
namespace {

using namespace model;
namespace fs = std::filesystem;
using Run = ActionRunOf<ModelRun>;

// A capture whose caption names it and whose width tells it apart.
core::Document capture(const std::string& caption, std::uint32_t width, std::int64_t created,
                       core::CaptureType type = core::CaptureType::Region) {
    auto doc = core::Document::create(solid(width, 8, {40, 90, 200, 255}));
    doc.meta.window_title = caption;
    doc.meta.created.unix_seconds = created;
    doc.meta.capture_type = type;
    return doc;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the opener was asked to show, from the worker's thread.
struct Reveals {
    std::mutex m;
    std::vector<std::string> paths;
    std::vector<std::string> taken() {
        std::lock_guard lock(m);
        return paths;
    }
};

struct GuideRun : Run {
    std::shared_ptr<Reveals> reveals = std::make_shared<Reveals>();

    bool begin() {
        if (!start()) return false;
        app->services.opener = [r = reveals](const std::string& p) {
            std::lock_guard lock(r->m);
            r->paths.push_back(p);
        };
        return true;
    }
    void open_tab(core::Document doc) {
        app->tabs.items.emplace_back(EditorDoc(std::move(doc)));
    }
    // Runs the command, answers the save dialog with `answer` and waits
    // for the worker's toast.
    std::string export_to(const std::string& answer) {
        dialogs->answers.push_back(answer);
        app->toasts.clear();
        run(action::ExportGuide{});
        std::string said;
        const bool came = qy::test::poll_until([&] {
            frame();
            if (app->toasts.empty()) return false;
            said = app->toasts.back().text;
            return true;
        });
        return came ? said : std::string();
    }
};

// The step headings in the order the Markdown file lists them.
std::vector<std::string> markdown_headings(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("## ")) out.push_back(line.substr(line.find(". ") + 2));
    return out;
}

TEST(GuideExport, LibrarySelectionInCreationOrderVideosSkipped) {
    GuideRun r;
    auto& library = r.make_library();
    ASSERT_TRUE(r.begin());
    // Created 10:02, 10:00 and 10:01, selected in that order, and a video.
    ASSERT_TRUE(library.add_file("a", capture("ten-two", 12, 36120)));
    ASSERT_TRUE(library.add_file("b", capture("ten-zero", 10, 36000)));
    ASSERT_TRUE(library.add_file("c", capture("ten-one", 11, 36060)));
    ASSERT_TRUE(library.add_media(r.dir.path / "clip.mp4", ItemKind::Video, {}, 4, 4, 1.0f, nullptr));
    r.open_tab(capture("open tab", 9, 0));
    r.app->show_library = true;
    r.app->library_view.selected = {"a", "item4", "b", "c"};

    const fs::path md = r.dir.path / "out" / "Library guide.md";
    fs::create_directories(md.parent_path());
    EXPECT_EQ(r.export_to(md.string()), "Exported a guide with 3 steps");
    EXPECT_EQ(r.dialogs->last_save.file_name, "Step Guide.html");
    ASSERT_EQ(r.dialogs->last_save.filters.size(), 4u);
    EXPECT_EQ(r.dialogs->last_save.filters[0].name, "Web page (images embedded)");
    EXPECT_EQ(r.dialogs->last_save.filters[3].name, "Markdown (with images folder)");
    EXPECT_EQ(markdown_headings(md), (std::vector<std::string>{"ten-zero", "ten-one", "ten-two"}));
    EXPECT_TRUE(read_text(md).starts_with("# Library guide\n\n"));
    EXPECT_EQ(r.reveals->taken(), std::vector<std::string>{md.parent_path().string()});

    // Outside the Library view the selection is ignored: the open tab.
    r.app->show_library = false;
    EXPECT_EQ(r.export_to(md.string()), "Exported a guide with 1 steps");
    EXPECT_EQ(markdown_headings(md), std::vector<std::string>{"open tab"});

    // A selection of videos only falls back to the tabs as well.
    r.app->show_library = true;
    r.app->library_view.selected = {"item4"};
    EXPECT_EQ(r.export_to(md.string()), "Exported a guide with 1 steps");
    EXPECT_EQ(markdown_headings(md), std::vector<std::string>{"open tab"});
}

TEST(GuideExport, StepCapturesAmongTabsAreTheGuide) {
    GuideRun r;
    ASSERT_TRUE(r.begin());
    r.open_tab(capture("plain one", 10, 0));
    r.open_tab(capture("step one", 11, 0, core::CaptureType::StepCapture));
    r.open_tab(capture("plain two", 12, 0));
    r.open_tab(capture("step two", 13, 0, core::CaptureType::StepCapture));
    const fs::path md = r.dir.path / "steps.md";
    EXPECT_EQ(r.export_to(md.string()), "Exported a guide with 2 steps");
    EXPECT_EQ(markdown_headings(md), (std::vector<std::string>{"step one", "step two"}));
    EXPECT_EQ(core::export_::open_image(r.dir.path / "steps_images" / "step-02.png")->width(), 13u);
}

TEST(GuideExport, NothingCancelAndFailure) {
    GuideRun r;
    ASSERT_TRUE(r.begin());
    // No tabs: no dialog, only the hint.
    r.run(action::ExportGuide{});
    EXPECT_EQ(r.dialogs->asked, 0);
    ASSERT_FALSE(r.app->toasts.empty());
    EXPECT_EQ(r.app->toasts.back().text, "Open or select some captures first");

    // A cancelled dialog says nothing and starts no worker.
    r.open_tab(capture("one", 10, 0));
    r.dialogs->answers.push_back("");
    r.app->toasts.clear();
    r.run(action::ExportGuide{});
    r.frame(2);
    EXPECT_EQ(r.dialogs->asked, 1);
    EXPECT_EQ(r.dialogs->answered, 1);
    EXPECT_FALSE(r.app->files.waiting());
    EXPECT_TRUE(r.app->toasts.empty());

    // A folder that is not there: the writer's error, nothing shown.
    const fs::path gone = r.dir.path / "gone" / "g.docx";
    EXPECT_EQ(r.export_to(gone.string()),
              "Export failed: creating " + gone.string() + ": No such file or directory");
    EXPECT_TRUE(r.reveals->taken().empty());

    // The title is the chosen file's stem; a name without one is "Guide".
    const fs::path html = r.dir.path / "How to.html";
    EXPECT_EQ(r.export_to(html.string()), "Exported a guide with 1 steps");
    EXPECT_NE(read_text(html).find("<h1>How to</h1>"), std::string::npos);
}

TEST(GuideExport, UnreadableLibraryFilesFallBackToTheTabs) {
    GuideSources sources;
    sources.library.push_back({std::nullopt, "/nonexistent/a.qyproj"});
    sources.tabs.push_back({capture("tab", 5, 0), {}});
    const auto docs = guide_documents(sources);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].meta.window_title, "tab");
}

}  // namespace
}  // namespace qy::app::test
