// Videos arriving in the application: a finished recording and a video made
// from images join the real library with their length, size and a
// thumbnail of frame 0, and open as video tabs.

#include "../video_fixtures.hpp"
#include "app_fixture.hpp"
#include "core/export/open.hpp"
#include "core/library/store.hpp"

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using model::VideoDoc;
using video_tab::test::code_of;
using video_tab::test::numbered_movie;

// A 64 × 48 movie of 30 numbered frames (one second) where the helper or
// the worker would leave it.
fs::path movie_in(AppRun& run, const std::string& name) {
    const fs::path path = run.dir.path / name;
    // The test hands over a copy, so nothing the library does with the file touches the fixture's
    // movie.
    fs::copy_file(numbered_movie("tabs-second.mp4", 30, 30, 64, 48), path);
    return path;
}

// The tolerance is wide because colours that went through a video codec come back slightly
// changed.
void expect_near(core::Rgba8 got, core::Rgba8 want) {
    EXPECT_NEAR(got.r, want.r, 6);
    EXPECT_NEAR(got.g, want.g, 6);
    EXPECT_NEAR(got.b, want.b, 6);
    EXPECT_EQ(got.a, 255);
}

TEST(VideoTabs, ARecordingGetsAThumbnailOfItsFirstFrame) {
    AppRun run;
    ASSERT_TRUE(run.start());
    // This is a copy of the preset, so changing where it opens leaves the settings alone.
    core::CapturePreset recorder = run.app->model.settings.presets.front();
    recorder.open_in = core::OpenIn::Editor;
    capture_ui::helper::response::Video answer;
    answer.path = movie_in(run, "recording.mp4").string();
    answer.width = 64;
    answer.height = 48;
    answer.duration_secs = 1;
    // The answer is given as the capture helper would give it, and the next frame files the movie
    // in the library and opens its tab.
    run.captures->answer(answer, recorder);
    run.frame();

    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    auto* tab = std::get_if<VideoDoc>(&run.app->model.tabs.items[0]);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->library_id);
    ASSERT_TRUE(tab->decoder) << tab->open_error.value_or("");
    const auto entry = run.app->model.library->get(*tab->library_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(tab->title(), entry->display_name);
    // The tab plays the library's file and not the one the helper left.
    EXPECT_EQ(tab->path, run.app->model.library->root() / entry->file);

    core::library::Library* store = run.app->model.library->store();
    ASSERT_NE(store, nullptr);
    const auto thumb = core::export_::open_image(store->thumbnail_path(*tab->library_id));
    ASSERT_TRUE(thumb) << thumb.error().to_string();
    // The centre of the thumbnail must have the colour that stands for number 0, which a thumbnail
    // of a later frame would not.
    expect_near(thumb->pixel(thumb->width() / 2, thumb->height() / 2), code_of(0));
}

TEST(VideoTabs, ACreatedVideoOpensWithItsRealLengthAndSize) {
    AppRun run;
    ASSERT_TRUE(run.start());
    model::job::VideoCreated made;
    made.title = "Slides";
    made.result = movie_in(run, "slides.mp4").string();
    // The message carries a title and a path but no length or size, so the values checked below
    // have to be read from the movie itself.
    ASSERT_TRUE(run.app->model.job_sender().send(std::move(made)));
    run.frame();

    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    auto* tab = std::get_if<VideoDoc>(&run.app->model.tabs.items[0]);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->library_id);
    ASSERT_TRUE(tab->info) << tab->open_error.value_or("");
    EXPECT_EQ(tab->info->frame_count, 30u);
    const core::library::Library* store = run.app->model.library->store();
    ASSERT_NE(store, nullptr);
    const auto* item = store->get(*tab->library_id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->width, 64u);
    EXPECT_EQ(item->height, 48u);
    // 30 frames at 30 frames a second.
    EXPECT_NEAR(item->duration_secs, 1.0, 1e-3);
    EXPECT_EQ(item->window_title, "Slides");
    EXPECT_TRUE(fs::exists(store->thumbnail_path(*tab->library_id)));

    // A file the reader refuses is still kept, with no length or size, and
    // its tab tells why.
    const fs::path junk = run.dir.path / "broken.mp4";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // message is sent.
    std::ofstream(junk) << "not a movie";
    model::job::VideoCreated broken;
    broken.result = junk.string();
    ASSERT_TRUE(run.app->model.job_sender().send(std::move(broken)));
    run.frame();
    ASSERT_EQ(run.app->model.tabs.items.size(), 2u);
    // The newest tab is at the front, so index 0 is now the broken video and "Slides" has moved to
    // index 1.
    auto* bad = std::get_if<VideoDoc>(&run.app->model.tabs.items[0]);
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(bad->decoder);
    // The label shows the error in place of the length and size.
    EXPECT_EQ(bad->info_label(), *bad->open_error);
    ASSERT_TRUE(bad->library_id);
    const auto* kept = store->get(*bad->library_id);
    ASSERT_NE(kept, nullptr);
    // Zero stands for unknown here; the entry exists all the same, so the user's file is not lost.
    EXPECT_EQ(kept->width, 0u);
    EXPECT_EQ(kept->duration_secs, 0.0f);
}

}  // namespace
}  // namespace qy::app::test
