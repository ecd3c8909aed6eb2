// The output dialogs and Text Result in a real main window with real input:
// Export from its shortcut through the built-in file dialog (the controls
// each format shows, the file, the toast, frames drawn while it writes),
// Batch Convert's list, folder and Convert, the upload form, and "Copy All
// Text" onto the X clipboard.

#include "app/application/main_window.hpp"
#include "app/dialogs/builtin_file_dialog.hpp"
#include "app_fixture.hpp"
#include "core/export/open.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;
using frame::Key;

constexpr std::uint32_t k_escape = 0xff1b, k_return = 0xff0d;

struct OutputRun : AppRun {
    std::shared_ptr<dialogs::BuiltinFileDialog> dialogs;
    OutputRun() {
        dialogs = std::make_shared<dialogs::BuiltinFileDialog>(dir.path, [this] { h->frame().wake(); });
        file_dialogs = dialogs;
    }
    // The window on one opened picture, its tab showing, the keyboard ours.
    void open_picture(const core::RgbaImage& picture) {
        const fs::path png = dir.path / "in.png";
        ASSERT_TRUE(frame::write_png(picture, png));
        ASSERT_TRUE(start({png.string()}));
        for (int i = 0; i < 100 && app->model.tabs.items.empty(); ++i) frame();
        ASSERT_EQ(app->model.tabs.items.size(), 1u);
        // A large picture is read on a worker behind a placeholder tab.
        ASSERT_TRUE(open_all());
        app->model.show_library = false;
        h->settle(5);
        take_focus();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) h->settle(5);
    }
    // Opens `d` as a command would and draws until its size is settled
    // (an auto-sized modal takes a frame to grow to its content).
    void show(vocabulary::Dialog d) {
        app->model.dialog = std::move(d);
        h->draw(3);
        settle();
    }
    template <class D>
    D* current() {
        return app->model.dialog ? std::get_if<D>(&*app->model.dialog) : nullptr;
    }
    bool shows(std::string_view label) { return h->find(id, label).has_value(); }
    void choose_format(std::string_view combo, std::string_view format) {
        click(combo);
        settle();
        click(format);
        settle();
    }
    void shot(const std::string& name) {
        h->settle(3);
        if (auto s = h->screenshot(id)) (void)frame::write_png(*s, fs::path(QY_BUILD_DIR) / name);
    }
};

TEST(ExportDialog, EachFormatShowsItsControlsAndTheFileIsWrittenOnAWorker) {
    OutputRun r;
    // Large enough that encoding takes many frames.
    r.open_picture(solid(3840, 2160, {40, 110, 190, 255}));
    r.keys({0xffe3, 0xffe1}, 'e');  // Ctrl+Shift+E
    r.h->draw(3);
    r.settle();
    auto* d = r.current<dialog::Export>();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(r.shows("exp-fmt"));
    EXPECT_FALSE(r.shows("Quality"));
    EXPECT_FALSE(r.shows("Page"));

    r.choose_format("exp-fmt", "JPEG");
    EXPECT_TRUE(r.shows("Quality"));
    EXPECT_FALSE(r.shows("Page"));
    r.current<dialog::Export>()->quality = 55;
    r.choose_format("exp-fmt", "PDF");
    EXPECT_FALSE(r.shows("Quality"));
    EXPECT_TRUE(r.shows("Page"));
    r.click("A4");
    r.shot("export_dialog_pdf.png");
    r.choose_format("exp-fmt", "PNG");
    EXPECT_FALSE(r.shows("Quality"));
    EXPECT_FALSE(r.shows("Page"));
    d = r.current<dialog::Export>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->quality, 55) << "hidden controls keep their values";
    EXPECT_EQ(d->pdf_page, core::export_::PdfPage::A4);

    // Clicked: a held Enter over a slow 4K frame would repeat into the
    // save dialog and take its proposed name.
    r.click("Export\u2026");
    EXPECT_FALSE(r.app->model.dialog);
    r.settle();
    ASSERT_TRUE(r.dialogs->busy()) << "the save dialog is open";
    r.shot("export_save_dialog.png");
    const fs::path target = r.dir.path / "exported.png";
    r.h->type(r.id, target.string());
    r.settle();
    r.h->tap(r.id, Key::Enter);
    // The window keeps drawing while the worker encodes and writes.
    int frames = 0;
    std::string toast;
    ASSERT_TRUE(qy::test::poll_until([&] {
        r.frame();
        for (const auto& t : r.app->model.toasts)
            if (t.text.starts_with("Export")) toast = t.text;
        if (toast.empty()) ++frames;
        return !toast.empty();
    }));
    EXPECT_EQ(toast, "Exported " + target.string());
    EXPECT_GT(frames, 0) << "frames were drawn before the file was written";
    auto back = core::export_::open_image(target);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->width(), 3840u);
    EXPECT_EQ(back->pixel(100, 100), (core::Rgba8{40, 110, 190, 255}));
}

TEST(ExportDialog, AVideoTabOpensNoSaveDialog) {
    OutputRun r;
    ASSERT_TRUE(r.start());
    r.app->model.show_library = false;
    r.app->model.tabs.items.emplace_back(model::VideoDoc::open(r.dir.path / "none.mp4", std::nullopt));
    r.app->model.tabs.active = 0;
    r.h->settle(5);
    r.take_focus();
    r.show(dialog::Export{});
    r.click("Export\u2026");
    EXPECT_FALSE(r.app->model.dialog);
    r.settle();
    EXPECT_FALSE(r.dialogs->busy());
}

TEST(BatchConvertDialog, ListFolderAndConvertThroughRealInput) {
    OutputRun r;
    r.open_picture(solid(30, 20, {200, 60, 60, 255}));
    r.run(action::BatchConvert{});
    r.h->draw(3);
    r.settle();
    ASSERT_NE(r.current<dialog::BatchConvert>(), nullptr);
    EXPECT_TRUE(r.shows("0 file(s)"));
    EXPECT_TRUE(r.shows("(same folder)"));

    // Convert with nothing listed keeps the dialog.
    r.click("Convert");
    ASSERT_NE(r.current<dialog::BatchConvert>(), nullptr);

    // A folder chosen, then a cancelled chooser: "(same folder)" again.
    const fs::path out = r.dir.path / "out";
    fs::create_directories(out);
    r.click("Output Folder\u2026");
    r.settle();
    ASSERT_TRUE(r.dialogs->busy());
    r.h->type(r.id, out.string());
    r.settle();
    r.h->tap(r.id, Key::Enter);
    r.settle();
    ASSERT_NE(r.current<dialog::BatchConvert>(), nullptr);
    EXPECT_EQ(r.current<dialog::BatchConvert>()->output_folder, out.string());
    EXPECT_TRUE(r.shows(out.string()));
    r.click("Output Folder\u2026");
    r.settle();
    ASSERT_TRUE(r.dialogs->busy());
    r.keys({}, k_escape);
    r.settle();
    ASSERT_NE(r.current<dialog::BatchConvert>(), nullptr) << "Escape closed the chooser only";
    EXPECT_TRUE(r.shows("(same folder)"));

    r.click("Add Files\u2026");
    r.settle();
    ASSERT_TRUE(r.dialogs->busy());
    r.h->type(r.id, (r.dir.path / "in.png").string());
    r.settle();
    r.h->tap(r.id, Key::Enter);
    r.settle();
    EXPECT_TRUE(r.shows("1 file(s)"));
    r.choose_format("batch-fmt", "WebP");
    r.shot("batch_convert_dialog.png");
    r.click("Convert");
    EXPECT_FALSE(r.app->model.dialog);
    EXPECT_EQ(r.next_toast(), "Converted 1 file(s)");
    EXPECT_TRUE(fs::exists(r.dir.path / "in.webp")) << "beside its source";
}

TEST(UploadDialog, ABlankAddressWaitsAndTheFormStoresAddressAndUser) {
    OutputRun r;
    r.open_picture(solid(20, 20, {10, 10, 10, 255}));
    r.show(dialog::FtpUpload{});
    EXPECT_TRUE(r.shows("Upload via FTP / SFTP"));
    r.click("Upload");
    ASSERT_NE(r.current<dialog::FtpUpload>(), nullptr) << "a blank address keeps the form";

    r.click("##ftp-url");
    r.h->type(r.id, "  ftp://127.0.0.1:9/up  ");
    r.click("##ftp-user");
    r.h->type(r.id, "me");
    r.click("##ftp-password");
    r.h->type(r.id, "pw-typed");
    r.settle();
    r.shot("upload_dialog.png");
    EXPECT_EQ(r.current<dialog::FtpUpload>()->password, "pw-typed");
    r.keys({}, k_return);
    EXPECT_FALSE(r.app->model.dialog);
    EXPECT_EQ(r.app->model.settings.ftp_url, "ftp://127.0.0.1:9/up/");
    EXPECT_EQ(r.app->model.settings.ftp_user, "me");
    // Nothing listens on the port: the upload fails and says so.
    std::string toast = r.next_toast();
    if (toast == "Uploading\u2026") toast = r.next_toast();
    EXPECT_TRUE(toast.starts_with("Upload failed: ")) << toast;
}

TEST(TextResultDialog, CopyAllTextPutsTheEditedTextOnTheClipboard) {
    OutputRun r;
    r.clipboard_service = application::system_clipboard();
    r.open_picture(solid(20, 20, {255, 255, 255, 255}));
    r.show(dialog::TextResult{"Grab Text", "first line"});
    r.click("##text");
    r.keys({}, 0xff57);  // End
    r.h->type(r.id, " edited");
    r.settle();
    ASSERT_EQ(r.current<dialog::TextResult>()->text, "first line edited");
    r.click("Copy All Text");
    ASSERT_NE(r.current<dialog::TextResult>(), nullptr) << "the dialog stays";
    std::string clip;
    EXPECT_TRUE(qy::test::poll_until([&] {
        r.frame();
        clip = qy::test::shell_output("xclip -selection clipboard -o 2>/dev/null");
        return clip == "first line edited";
    })) << clip;
}

}  // namespace
}  // namespace qy::app::test
