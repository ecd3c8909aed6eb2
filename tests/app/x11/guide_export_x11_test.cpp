// Export as Guide from the window: File ▸ "Export as Guide…", a name typed
// in the built-in file dialog, the toast, and the guide another program
// reads back.

#include "app/dialogs/builtin_file_dialog.hpp"
#include "app_fixture.hpp"
#include "core/export/open.hpp"
#include "support/run_tool.hpp"

namespace qy::app::test {
namespace {

using frame::Key;

// Drives a guide export through the real menu and file dialog, then checks the written files from
// outside the exporter. The fixture puts its own file dialog in place before the test calls
// start(), and keeps a typed pointer to it so that export_as() can ask whether it is open. The
// test adds two captures as tabs, exports them once as Word and once as Markdown, and compares the
// toast, the headings and the pictures.
struct GuideRun : AppRun {
    std::shared_ptr<dialogs::BuiltinFileDialog> dialogs;
    GuideRun() {
        // The callback reads h through this when it runs, so the fixture must stay at one address
        // while the dialog lives.
        dialogs = std::make_shared<dialogs::BuiltinFileDialog>(dir.path, [this] { h->frame().wake(); });
        file_dialogs = dialogs;
    }
    void settle() {
        for (int i = 0; i < 4; ++i) h->settle(5);
    }
    void open_capture(const std::string& title, core::Rgba8 colour) {
        auto doc = core::Document::create(solid(120, 80, colour));
        // The title becomes the step's heading: "Turn on sharing" in the second tab is read back
        // as "Step 2. Turn on sharing".
        doc.meta.window_title = title;
        app->model.tabs.items.emplace_back(model::EditorDoc(std::move(doc)));
    }
    // File ▸ Export as Guide…, then the name typed and Enter.
    std::string export_as(const std::filesystem::path& path) {
        click("menu:File");
        click("Export as Guide (HTML, Word, PowerPoint, Markdown)\u2026");
        settle();
        EXPECT_TRUE(dialogs->busy()) << "the save dialog did not open";
        h->type(id, path.string());
        settle();
        h->tap(id, Key::Enter);
        settle();
        return next_toast();
    }
};

TEST(GuideExportX11, FileMenuToWordAndMarkdownGuides) {
    GuideRun r;
    ASSERT_TRUE(r.start());
    r.take_focus();
    r.open_capture("Open the settings", {200, 60, 60, 255});
    r.open_capture("Turn on sharing", {60, 160, 90, 255});
    r.app->model.tabs.active = 0;
    r.app->model.show_library = false;
    r.settle();

    const auto docx = r.dir.path / "guide.docx";
    EXPECT_EQ(r.export_as(docx), "Exported a guide with 2 steps");
    ASSERT_TRUE(std::filesystem::exists(docx));
    const auto headings = qy::test::run_tool(
        {"/usr/bin/python3", "-c",
         "import sys, docx\n"
         "print([p.text for p in docx.Document(sys.argv[1]).paragraphs if p.style.name == 'Heading 1'])\n",
         docx.string()});
    if (headings.status == 0) {
        EXPECT_EQ(headings.output, "['Step 1. Open the settings', 'Step 2. Turn on sharing']\n");
    } else {
        // Non-fatal, so the Markdown export is still tested when the Word file can't be read.
        ADD_FAILURE() << "python3-docx could not read the guide: " << headings.output;
    }

    const auto md = r.dir.path / "guide.md";
    EXPECT_EQ(r.export_as(md), "Exported a guide with 2 steps");
    for (const char* name : {"step-01.png", "step-02.png"}) {
        auto picture = core::export_::open_image(r.dir.path / "guide_images" / name);
        ASSERT_TRUE(picture) << name;
        // The captures are 120 pixels wide, so the pictures were not scaled.
        EXPECT_EQ(picture->width(), 120u);
    }
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "guide_export.png");
}

}  // namespace
}  // namespace qy::app::test
