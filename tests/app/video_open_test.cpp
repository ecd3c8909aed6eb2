// Opening a video file as a tab: the reader is opened on a worker, so a
// FIFO, a huge or a damaged file never holds the window, and a file that
// cannot be played gives a tab that says why (and a warning in the log).

#include "app/model_run.hpp"
#include "support/log_capture.hpp"
#include "video_fixtures.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using model::VideoDoc;

// Steps until the active video tab's reader is settled (a bounded poll).
VideoDoc* opened_tab(ModelRun& run) {
    for (int i = 0; i < 2000; ++i) {
        run.frame();
        auto* doc = std::get_if<VideoDoc>(&run.app->tabs.items.at(run.app->tabs.active));
        if (!doc || !doc->opening) return doc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the worker's turn
    }
    return nullptr;
}

TEST(VideoOpen, AFileThatCannotBePlayedGivesATabThatSaysWhy) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const fs::path fifo = run.dir.path / "fifo.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path empty = run.dir.path / "empty.mp4";
    std::ofstream{empty};
    const fs::path junk = run.dir.path / "junk.mov";
    std::ofstream(junk) << std::string(100, 'A');
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {fifo, "opening " + fifo.string() + ": not a regular file"},
        {empty, "parsing " + empty.string() + ": not an MP4/MOV file (no moov box)"},
        {junk, "parsing " + junk.string() + ": not an MP4/MOV file (no moov box)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        qy::test::LogCapture log;
        // The tab is there at once; the reader follows from a worker.
        run.app->tabs.open_path(c.path.string());
        auto* tab = std::get_if<VideoDoc>(&run.app->tabs.items.at(run.app->tabs.active));
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->opening);
        EXPECT_EQ(tab->title(), c.path.filename().string());

        tab = opened_tab(run);
        ASSERT_NE(tab, nullptr);
        EXPECT_FALSE(tab->decoder);
        EXPECT_FALSE(tab->info);
        ASSERT_TRUE(tab->open_error);
        EXPECT_EQ(*tab->open_error, c.error);
        EXPECT_EQ(tab->info_label(), c.error);
        EXPECT_NE(log.text().find("WARN  quillotype::video] cannot play " + c.path.string() + ": " + c.error),
                  std::string::npos)
            << log.text();
    }
}

TEST(VideoOpen, AGoodMovieGetsItsReader) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const fs::path movie = video_tab::test::numbered_movie("open-tab.mp4", 30, 30, 64, 48);
    run.app->tabs.open_path(movie.string());
    VideoDoc* tab = opened_tab(run);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->decoder) << tab->open_error.value_or("");
    EXPECT_FALSE(tab->open_error);
    EXPECT_EQ(tab->info->frame_count, 30u);
    EXPECT_EQ(tab->info->width, 64u);
}

}  // namespace
}  // namespace qy::app::test
