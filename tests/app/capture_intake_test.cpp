// Taking in each answer of the capture helper without a window or an X
// server: a real library in a temporary folder, real PNG and MP4 files, the
// scripted clipboard; checks the tab, the library item, the clipboard copy,
// the shares and what the window is asked to do.

#include "app/model/capture_intake.hpp"
#include "app/model_run.hpp"
#include "app/video_fixtures.hpp"
#include "core/formats/codecs.hpp"

#include <cstdlib>
#include <fstream>

namespace qy::app::test {
namespace {

using namespace model;
namespace response = capture_ui::helper::response;
using capture_ui::helper::ImageResult;

// Feeds made-up helper answers to take_capture() on a running app model and checks what is left
// behind. picture() writes the file an answer names, and feed() joins the answer with a preset
// into the event the controller would deliver. The returned CaptureWindow says whether the window
// is to be shown or just unhidden; everything else is read from the app's tabs, library, dialog,
// toasts and the clipboard. start() must succeed before the first feed().
struct IntakeRun : ModelRun {
    // A helper's picture file, as the helper leaves it.
    std::string picture(const std::string& name, std::uint32_t w, std::uint32_t h) {
        const auto path = (dir.path / name).string();
        const auto bytes = QY_MUST(core::export_::encode_png(solid(w, h, {20, 120, 220, 255})));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Both arguments are taken by value, so a test can go on using its own answer and preset
    // afterwards, for instance to look up the path it sent.
    CaptureWindow feed(capture_ui::HelperResponse answer, core::CapturePreset preset) {
        capture_ui::CaptureEvent event{std::move(answer), std::make_unique<core::CapturePreset>(std::move(preset))};
        return take_capture(*app, std::move(event));
    }
};

core::CapturePreset preset_opening_in(core::OpenIn where) {
    core::CapturePreset p = core::CapturePreset::defaults()[1];  // Region Image
    p.open_in = where;
    return p;
}

TEST(CaptureIntake, AnImageBecomesATabALibraryItemAClipboardCopyAndItsShares) {
    IntakeRun r;
    ASSERT_TRUE(r.start());
    // Drops whatever tabs the start left open, so the counts below are those of the captures
    // alone.
    r.app->tabs.items.clear();
    auto preset = preset_opening_in(core::OpenIn::Editor);
    preset.copy_to_clipboard = true;
    core::ShareDestination::File file;
    file.folder = (r.dir.path / "shared").string();
    std::filesystem::create_directories(*file.folder);
    file.pattern = "shot";
    // The destination is copied into the preset here, so its folder and pattern must be set before
    // this line.
    preset.share = {core::ShareDestination(file)};

    ImageResult shot;
    // The odd size of 47 by 33 marks this picture: finding a width of 47 in the tab and on the
    // clipboard shows that both came from it.
    shot.path = r.picture("helper.png", 47, 33);
    shot.region = {10, 20, 47, 33};
    shot.window_title = "Terminal";
    EXPECT_EQ(r.feed(shot, preset), CaptureWindow::Show) << "a capture opened in a tab is shown";

    ASSERT_EQ(r.app->tabs.items.size(), 1u);
    const auto& tab = std::get<EditorDoc>(r.app->tabs.items[r.app->tabs.active]);
    EXPECT_EQ(tab.document.base.width(), 47u);
    EXPECT_EQ(tab.document.meta.window_title, std::optional<std::string>("Terminal"));
    ASSERT_TRUE(tab.library_id.has_value());
    EXPECT_TRUE(r.app->library->get(*tab.library_id).has_value()) << "the library keeps it";
    ASSERT_TRUE(r.clipboard->held.has_value());
    EXPECT_EQ(r.clipboard->held->width(), 47u);
    EXPECT_FALSE(std::filesystem::exists(shot.path)) << "the helper's file is taken";
    EXPECT_EQ(r.app->settings.last_region, shot.region);
    // The share to a folder writes there (on a worker).
    bool shared = false;
    // Each round runs a frame and then looks for the file, since it is written in the background.
    // The loop ends at the first PNG, and 400 rounds of 10 ms cap the sleeping at about 4 seconds
    // if none appears.
    for (int i = 0; i < 400 && !shared; ++i) {
        r.frame();
        for (const auto& e : std::filesystem::directory_iterator(*file.folder)) shared = shared || e.path().extension() == ".png";
        if (!shared) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the file is written on a worker
    }
    EXPECT_TRUE(shared);

    // Library only: a tab behind the active one, the window only comes back,
    // and a toast says where it went.
    auto only = preset_opening_in(core::OpenIn::LibraryOnly);
    only.copy_to_clipboard = false;
    // The first capture's copy is removed, otherwise the check that nothing was copied would find
    // the old picture.
    r.clipboard->held.reset();
    ImageResult second;
    second.path = r.picture("second.png", 12, 8);
    // Remembered before the feed, because the new tab is appended at the back and must not become
    // the active one.
    const auto shown = r.app->tabs.active;
    EXPECT_EQ(r.feed(second, only), CaptureWindow::Unhide);
    ASSERT_EQ(r.app->tabs.items.size(), 2u);
    EXPECT_EQ(r.app->tabs.active, shown);
    EXPECT_TRUE(library_identity(r.app->tabs.items.back()).has_value());
    EXPECT_FALSE(r.clipboard->held.has_value());
    EXPECT_EQ(r.app->toasts.back().text, "Capture saved to the Library");
}

TEST(CaptureIntake, FailuresCancelsAndUnreadablePictures) {
    IntakeRun r;
    ASSERT_TRUE(r.start());
    r.app->tabs.items.clear();
    // Gives the cancel a running series to end.
    r.app->timelapse = TimeLapse{core::CapturePreset::defaults()[0], 3, {}};
    EXPECT_EQ(r.feed(response::Cancelled{}, core::CapturePreset::defaults()[0]), CaptureWindow::Unhide);
    EXPECT_FALSE(r.app->timelapse) << "a cancel ends the repeats";
    EXPECT_FALSE(r.app->dialog);

    // No dialog was open after the cancel, so the one found here comes from this error, with the
    // helper's text passed on unchanged.
    EXPECT_EQ(r.feed(response::Error{"no screen"}, core::CapturePreset::defaults()[0]),
              CaptureWindow::Show);
    ASSERT_TRUE(r.app->dialog.has_value());
    const auto* message = std::get_if<dialog::Message>(&*r.app->dialog);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, "Capture failed");
    EXPECT_EQ(message->message, "no screen");

    ImageResult gone;
    // This file is never written. A picture that cannot be read gives a toast instead of a dialog
    // and leaves no empty tab, but the window is still shown so that the user sees the message.
    gone.path = (r.dir.path / "missing.png").string();
    EXPECT_EQ(r.feed(gone, preset_opening_in(core::OpenIn::Editor)), CaptureWindow::Show);
    EXPECT_TRUE(r.app->tabs.items.empty());
    ASSERT_FALSE(r.app->toasts.empty());
    EXPECT_TRUE(r.app->toasts.back().text.starts_with("Could not read capture: "))
        << r.app->toasts.back().text;

    EXPECT_EQ(r.feed(response::Done{}, core::CapturePreset::defaults()[0]), CaptureWindow::Unhide);
}

TEST(CaptureIntake, GrabTextWithoutModelsKeepsThePictureAndAsksForThem) {
    IntakeRun r;
    // Made before start() and kept in scope to the end, so it covers both the start and the feed.
    const NoModels none(r.dir.path / "no-models");
    ASSERT_TRUE(r.start());
    r.app->tabs.items.clear();
    response::Text text;
    text.image.path = r.picture("text.png", 30, 10);
    // The window is just unhidden, although a dialog now waits. Saving first means that turning
    // down the download does not cost the user the capture.
    EXPECT_EQ(r.feed(text, core::CapturePreset::defaults()[8]), CaptureWindow::Unhide);
    ASSERT_EQ(r.app->tabs.items.size(), 1u)
        << "the picture is kept before the models are asked for";
    EXPECT_TRUE(library_identity(r.app->tabs.items[0]).has_value());
    ASSERT_TRUE(r.app->dialog.has_value());
    EXPECT_TRUE(std::holds_alternative<dialog::DownloadModels>(*r.app->dialog));
}

TEST(CaptureIntake, AVideoGoesToTheLibraryAndOpensInATab) {
    IntakeRun r;
    ASSERT_TRUE(r.start());
    r.app->tabs.items.clear();
    const auto movie = r.dir.path / "recording.mp4";
    // The answer gets a copy in the test's own folder, so the intake does not work on the
    // fixture's file. Its 6 frames at 30 a second give the 0.2 seconds reported below, and the
    // size matches too.
    std::filesystem::copy_file(video_tab::test::numbered_movie("intake.mp4", 6, 30, 64, 48), movie);
    response::Video v;
    v.path = movie.string();
    v.width = 64;
    v.height = 48;
    v.duration_secs = 0.2f;
    auto preset = core::CapturePreset::defaults()[2];  // Screen Video
    preset.open_in = core::OpenIn::Editor;
    EXPECT_EQ(r.feed(v, preset), CaptureWindow::Show);
    ASSERT_EQ(r.app->tabs.items.size(), 1u);
    // The type of the tab matters here: a recording has to open as a VideoDoc, not as an image
    // document.
    const auto* tab = std::get_if<VideoDoc>(&r.app->tabs.items[0]);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->library_id.has_value());
    const auto entry = r.app->library->get(*tab->library_id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->kind, ItemKind::Video);
}

}  // namespace
}  // namespace qy::app::test
