// The video tab in the real main window under Xvfb, driven by real input
// (XTest): the timeline's gestures and ticks, the control row, the keys and
// commands on a video tab, the save dialog and the Create GIF window, and
// screenshots of a cut tab in both themes.

#include "../video_fixtures.hpp"
#include "app/dialogs/builtin_file_dialog.hpp"
#include "app/video/timeline.hpp"
#include "app/video/video_ui.hpp"
#include "app_fixture.hpp"
#include "capture/video/hevc.hpp"
#include "capture/video/mp4/parser.hpp"
#include "support/wait.hpp"

#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using model::VideoDoc;
using video_tab::test::numbered_movie;
using video_tab::test::number_of;

// Adds what tests of a video tab need to the action fixture: waiting for work done off the GUI
// thread, finding items by label, and turning window positions into screen pixels for the X
// server. Item boxes come from frames already drawn, so the helpers look an item up each time, and
// a test that changes the tab itself must draw before it asks for one.
struct VideoRun : ActionRunOf<AppRun> {
    // Null while the library is shown, when no tab is active, and when the active tab is not a
    // video. The pointer leads into the tab list, so fetch it again after tabs open or close
    // instead of keeping it.
    VideoDoc* video() {
        if (app->model.show_library || app->model.tabs.active >= app->model.tabs.items.size()) return nullptr;
        return std::get_if<VideoDoc>(&app->model.tabs.items[app->model.tabs.active]);
    }
    // Draws until `done` holds (workers answer through wakes).
    template <class F>
    bool until(F&& done) {
        // Each round draws once and lets the window settle before it asks `done`, so the condition
        // sees what the workers have delivered by then. The result must be checked, since it is
        // false if the condition did not come true.
        return qy::test::poll_until([&] {
            h->draw(1);  // a change made by the test itself asks for no frame
            h->settle(3);
            return done();
        });
    }
    // Opens `path` as the active tab and draws until its first frame shows.
    bool open_video(const fs::path& path) {
        app->model.tabs.open_path(path.string());
        return until([&] {
            auto* v = video();
            // An open error ends the wait as well, so true does not mean that the movie plays;
            // tests that need it to play look at `decoder` too. Without an error, both the frame
            // and the filmstrip must be there.
            return v && !v->opening && (v->open_error || (v->frame_texture && v->filmstrip));
        });
    }
    frame::ItemRecord item(std::string_view label) {
        auto found = h->find(id, label);
        // A missing label is recorded as a failure, and the caller goes on with an empty record
        // instead of dereferencing nothing. Use has() where absence is a valid answer.
        EXPECT_TRUE(found) << label;
        return found.value_or(frame::ItemRecord{});
    }
    bool has(std::string_view label) { return h->find(id, label).has_value(); }
    std::pair<int, int> screen(float x, float y) {
        const auto [sx, sy] = h->screen_position(id);
        // Layout positions can be fractions while the X server takes whole pixels. Rounding keeps
        // the error to half a pixel, where a cast alone would turn 10.9 into 10.
        return {sx + static_cast<int>(std::lround(x)), sy + static_cast<int>(std::lround(y))};
    }
    // A press at `from`, moves in steps, a release at `to`: real pointer input.
    void drag(float x0, float x1, float y) {
        const auto a = screen(x0, y);
        ASSERT_TRUE(h->x_move(a.first, a.second));
        ASSERT_TRUE(h->x_button(1, true));
        // Quarter steps: a drag from 100 to 200 moves to 125, 150, 175 and 200, so the pointer is
        // already at the end when the button goes up. The ASSERTs here leave the helper and not
        // the test that called it.
        for (int i = 1; i <= 4; ++i) {
            const auto p = screen(x0 + (x1 - x0) * static_cast<float>(i) / 4, y);
            ASSERT_TRUE(h->x_move(p.first, p.second));
        }
        ASSERT_TRUE(h->x_button(1, false));
        h->settle();
    }
    void click_at(float x, float y) {
        const auto p = screen(x, y);
        ASSERT_TRUE(h->x_click(p.first, p.second));
        h->settle();
    }
    void click(std::string_view label) {
        // The item is looked up right before the click, because earlier clicks may have moved the
        // controls.
        const auto r = item(label);
        click_at(r.box.x + r.box.w / 2, r.box.y + r.box.h / 2);
    }
    // The timeline's x of a time.
    float x_of(float t) {
        const auto r = item("timeline");
        // Uses the application's own scale, so the tests aim where the timeline draws and need no
        // second copy of its margins. A video tab must be active.
        return video_tab::TimelineScale::of(r.box.x, r.box.w, video()->duration()).x(t);
    }
    float timeline_y() {
        const auto r = item("timeline");
        return r.box.y + r.box.h / 2;
    }
};

// Ten seconds at 30 frames a second, so the frame at time t is 30 t: 2.5 s is frame 75 and 4.5 s
// is frame 135.
fs::path ten_seconds() { return numbered_movie("view-ten.mp4", 300, 30, 160, 90); }

// The timeline's gestures through real pointer input.
TEST(VideoView, TimelineGesturesScrubSelectAndStopPlayback) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    const auto tl = run.item("timeline");
    const float width = tl.box.w;
    const float y = run.timeline_y();
    // Whole pixels a little under and over 0.5 % of T.
    const float small = std::floor(0.0045f * width), large = std::ceil(0.0055f * width);
    ASSERT_LT(small / width, 0.005f);
    ASSERT_GT(large / width, 0.005f);

    // Playing, a short drag scrubs without a selection and stops playback.
    run.video()->toggle_playback();
    run.at(1);
    run.at(1.5);
    ASSERT_TRUE(run.video()->playing());
    const float x5 = run.x_of(5);
    run.drag(x5, x5 + small, y);
    EXPECT_FALSE(run.video()->playing());
    EXPECT_FALSE(run.video()->selection);
    // The playhead follows the pointer to where it is released. Pixels become seconds through T /
    // width: 4 pixels of 1000 are 0.04 s, which gives 5.04.
    EXPECT_NEAR(run.video()->position, 5 + 10 * small / width, 0.02);

    // A little more makes one; right to left is stored ordered.
    run.drag(x5, x5 - large, y);
    ASSERT_TRUE(run.video()->selection);
    EXPECT_LT(run.video()->selection->first, run.video()->selection->second);
    // The drag went left from 5 s, so its start must end up as the second value.
    EXPECT_NEAR(run.video()->selection->second, 5, 0.02);
    const float x2 = run.x_of(2), x4 = run.x_of(4);
    run.drag(x4, x2, y);
    ASSERT_TRUE(run.video()->selection);
    EXPECT_NEAR(run.video()->selection->first, 2, 0.02);
    EXPECT_NEAR(run.video()->selection->second, 4, 0.02);
    // The text is built from the stored selection and not from "2.00", since whole-pixel pointer
    // positions can move either end by a hundredth or so.
    EXPECT_TRUE(run.has(fmt::format("Selection {:.2f}s", run.video()->selection->second -
                                                          run.video()->selection->first)));
    EXPECT_FALSE(run.has("Drag on the timeline to select a section to cut"));

    // A click while playing clears the selection and plays on from there.
    run.video()->toggle_playback();
    // Puts the clock at a known 2 s before the click, so the position a second later can be worked
    // out.
    run.at(2);
    run.click_at(run.x_of(7), y);
    EXPECT_FALSE(run.video()->selection);
    EXPECT_TRUE(run.has("Drag on the timeline to select a section to cut"));
    ASSERT_TRUE(run.video()->playing());
    const float clicked = run.video()->position;
    EXPECT_NEAR(clicked, 7, 0.02);
    // The frame after the click takes its time (2 s) as the new anchor.
    run.at(3);
    // Measured from where the click landed, not from 7, so pixel rounding does not count against
    // the much tighter tolerance.
    EXPECT_NEAR(run.video()->position, clicked + 1.0f, 1e-3);
    // The frame follows the playhead, decoded off the GUI thread.
    ASSERT_TRUE(run.until([&] {
        return run.video()->frame_texture_index == run.video()->playhead_frame();
    }));
}

// Counts the tick marks drawn in the row just above the timeline's bottom.
int drawn_ticks(VideoRun& run) {
    const auto tl = run.item("timeline");
    auto shot = run.h->screenshot(run.id);
    EXPECT_TRUE(shot);
    // No case expects -1, so a failed screenshot cannot pass for a count of ticks.
    if (!shot) return -1;
    const auto y = static_cast<std::uint32_t>(tl.box.bottom() - 2);
    int runs = 0;
    bool in = false;
    // One pixel more on either side, so the marks at 0 and at T, which sit right on the edges, are
    // counted.
    for (auto x = static_cast<std::uint32_t>(tl.box.x) - 1; x <= static_cast<std::uint32_t>(tl.box.right()) + 1; ++x) {
        const core::Rgba8 p = shot->pixel(x, y);
        // Runs of lit pixels are counted, not the pixels themselves, so a mark that antialiasing
        // spreads over two neighbouring columns counts once.
        const bool lit = p.r > 60 && p.g > 40;
        if (lit && !in) ++runs;
        in = lit;
    }
    return runs;
}

TEST(VideoView, TicksFollowTheLength) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    // The count is the number of whole steps in the length, plus one for the mark at 0: 7.9 / 0.5
    // holds 15 steps and gives 16 marks, and 31 / 5 holds 6 and gives 7. The lengths are chosen to
    // fall under different step sizes.
    const struct {
        const char* name;
        std::uint32_t frames;  // at 10 fps
        int ticks;
    } cases[] = {{"view-7.9.mp4", 79, 16},   // every 0.5 s: 0 … 7.5
                 {"view-8.5.mp4", 85, 9},    // every second: 0 … 8
                 {"view-10.mp4", 100, 11},   // 0 … 10, T itself included
                 {"view-31.mp4", 310, 7},    // every 5 s: 0 … 30
                 {"view-121.mp4", 1210, 5}};  // every 30 s: 0 … 120
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The movies open one after another in the same window, and each becomes the active tab
        // that drawn_ticks measures.
        ASSERT_TRUE(run.open_video(numbered_movie(c.name, c.frames, 10, 32, 18)));
        EXPECT_EQ(drawn_ticks(run), c.ticks);
    }
}

TEST(VideoView, ACenturyLongSampleKeepsTheTimelineSparse) {
    // Declared before `run` and so destroyed after it, which keeps the directory while the
    // application has the movie open.
    video_tab::test::Scratch scratch;
    const fs::path path = scratch / "century.mp4";
    {
        namespace edit = qy::capture::video::edit;
        auto sink = QY_MUST(edit::EncodeSink::create(path, 32, 18, 1, 1));
        core::RgbaImage frame = QY_MUST(core::RgbaImage::create(32, 18));
        frame.fill(video_tab::test::code_of(3));
        // The largest 32-bit duration on a single frame. One unit is a second here, so the movie
        // lasts 4294967295 s, about 136 years.
        QY_MUST(sink.push(frame, 0xFFFFFFFFu, true));
        // Finishing uses the sink up, hence the move; nothing may be pushed after it.
        auto writer = QY_MUST(std::move(sink).finish());
        QY_MUST(writer.write_file(path, capture::video::mp4::Flavour::Mp4));
    }
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(path));
    ASSERT_TRUE(run.video()->decoder) << run.video()->open_error.value_or("");
    EXPECT_GT(run.video()->duration(), 4e9f);
    const auto tl = run.item("timeline");
    const int ticks = drawn_ticks(run);
    EXPECT_GE(ticks, 1);
    // Asks for at least 4 pixels a mark on average. With the 30 s step of a two-minute movie there
    // would be 4294967295 / 30, about 143 million marks.
    EXPECT_LE(ticks, static_cast<int>(tl.box.w) / 4) << "a few ticks, not 10^8";
    run.frame(5);  // still drawing
}

TEST(VideoView, AFileThatDoesNotReadShowsOnlyItsError) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    const fs::path junk = run.dir.path / "notes.mp4";
    std::ofstream(junk) << "not a movie";
    // True although the file is not a movie, because open_video also stops waiting at an open
    // error.
    ASSERT_TRUE(run.open_video(junk));
    ASSERT_TRUE(run.video()->open_error);
    run.h->settle();
    EXPECT_TRUE(run.has("Cannot play this video: " + *run.video()->open_error));
    // None of the player's parts may be drawn, since there is no frame or length for them to work
    // on.
    for (const char* label : {"timeline", "Save Frame", "Play/Pause (Space)", "video-click"})
        EXPECT_FALSE(run.has(label)) << label;
}

// [SECTION] The control row

TEST(VideoView, CodecChoiceOnlyWithAnEncoder) {
    {
        ::setenv("QY_CAPTURE_NO_FFMPEG", "1", 1);
        VideoRun run;
        // The settings ask for H.265, so the labels below show that a stored choice gives way when
        // no encoder can be used.
        ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.video_hevc = true; }));
        ASSERT_TRUE(run.open_video(ten_seconds()));
        EXPECT_TRUE(run.has("Save as MP4\u2026"));
        EXPECT_FALSE(run.has("Save as MP4 (H.265)\u2026"));
        EXPECT_FALSE(run.has("video-codec"));
        // Saving asks for H.264 then.
        const fs::path out = run.dir.path / "out.mp4";
        run.dialogs->answers = {out.string()};
        run.click("Save as MP4\u2026");
        EXPECT_EQ(run.dialogs->last_save.file_name, "Recording.mp4");
        EXPECT_EQ(run.next_toast(), "Saved " + out.string());
        ::unsetenv("QY_CAPTURE_NO_FFMPEG");
    }
    // Checked after the variable is gone. Where no encoder is installed, the half without one has
    // already run.
    if (!qy::capture::video::hevc::hevc_available()) GTEST_SKIP() << "no H.265 encoder here";
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    EXPECT_TRUE(run.has("Save as MP4\u2026"));
    ASSERT_TRUE(run.has("video-codec"));
    // Opens the list. Its entries are found under the list's own label, a colon and their text, as
    // in the next click.
    run.click("video-codec");
    run.click("video-codec:H.265 / HEVC (about half the size)");
    EXPECT_TRUE(run.app->model.settings.video_hevc);
    EXPECT_TRUE(run.has("Save as MP4 (H.265)\u2026"));
    // Reads the settings file itself, to show that the choice was written out and not just kept in
    // memory.
    std::ifstream in(run.settings_path());
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(written.find("\"video_hevc\": true"), std::string::npos) << written;
}

TEST(VideoView, CutsRestoreAndTheirLabels) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    EXPECT_FALSE(run.has("Restore cuts"));
    EXPECT_TRUE(run.has("0:00.0 / 0:10.0"));
    const float y = run.timeline_y();
    run.drag(run.x_of(2), run.x_of(4), y);
    ASSERT_TRUE(run.has("Cut selection"));
    run.click("Cut selection");
    ASSERT_EQ(run.video()->cuts.size(), 1u);
    // After a cut the playhead stands at the cut's end, so playing goes on with the part that was
    // kept.
    EXPECT_NEAR(run.video()->position, 4, 0.02);
    // 10 s less the 2 s between the marks.
    EXPECT_TRUE(run.has("(0:08.0 after cuts)"));
    EXPECT_TRUE(run.has("Restore cuts"));

    // Undo and Redo act on the cuts (real keys).
    run.take_focus();
    run.keys({XK_Control_L}, XK_z);
    EXPECT_TRUE(run.video()->cuts.empty());
    EXPECT_FALSE(run.has("Restore cuts"));
    run.keys({XK_Control_L, XK_Shift_L}, XK_z);
    EXPECT_EQ(run.video()->cuts.size(), 1u);
    run.click("Restore cuts");
    EXPECT_TRUE(run.video()->cuts.empty());
    EXPECT_FALSE(run.has("(0:08.0 after cuts)"));

    // The tab's textures go with it.
    const auto tab = run.video()->tab;
    auto& textures = run.h->window(run.id).context().textures();
    // The texture must exist first, or finding none after Close would prove nothing.
    EXPECT_TRUE(textures.get(video_tab::frame_texture_name(tab)));
    run.run(vocabulary::action::Close{});
    EXPECT_FALSE(run.video());
    EXPECT_FALSE(textures.get(video_tab::frame_texture_name(tab)));
    EXPECT_FALSE(textures.get(video_tab::filmstrip_texture_name(tab, 0)));
}

TEST(VideoView, KeysPlayAndStep) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    run.take_focus();
    run.keys({}, XK_space);
    EXPECT_TRUE(run.video()->playing());
    // The position is the clock time since play began, so a frame at 1 s stands at 1 s of the
    // movie.
    run.at(1);  // the clock stood at 0 when play began
    EXPECT_NEAR(run.video()->position, 1, 1e-3);
    run.keys({}, XK_space);
    EXPECT_FALSE(run.video()->playing());
    run.keys({}, XK_Right);
    // One step is one frame, 1 / 30 s.
    EXPECT_NEAR(run.video()->position, 1 + 1.0 / 30, 1e-4);
    run.keys({}, XK_Left);
    run.keys({}, XK_Left);
    // Two steps back from 1 + 1/30 pass 1 s and end one frame before it.
    EXPECT_NEAR(run.video()->position, 1 - 1.0 / 30, 1e-4);
    // Space at the end starts again from 0.
    run.video()->position = run.video()->duration();
    run.keys({}, XK_space);
    // Exactly 0, since the clock has not moved since the key was pressed.
    EXPECT_EQ(run.video()->position, 0);
    EXPECT_TRUE(run.video()->playing());
}

TEST(VideoView, SaveFrameAndCopyTakeTheFrameAtThePlayhead) {
    VideoRun run;
    // Comes before start(), so the application has a library in which the saved frame can get its
    // entry.
    run.make_library();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    run.video()->position = 2.5f;  // frame 75
    run.h->settle();
    run.take_focus();
    run.keys({XK_Control_L}, XK_c);
    EXPECT_EQ(run.next_toast(), "Copied video frame to the clipboard");
    ASSERT_TRUE(run.clipboard->held);
    // The movie's frames carry their number in the picture, so this shows that frame 75 itself was
    // decoded and not a neighbour.
    EXPECT_EQ(number_of(*run.clipboard->held), 75);
    EXPECT_EQ(run.clipboard->held->width(), 160u) << "full size";

    // Counted before the click; the wait below ends when the frame has been saved and opened as
    // one more tab.
    const std::size_t tabs = run.app->model.tabs.items.size();
    run.click("Save Frame");
    ASSERT_TRUE(run.until([&] { return run.app->model.tabs.items.size() == tabs + 1; }));
    auto* image = run.app->model.tabs.active_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->document.meta.capture_type, core::CaptureType::VideoFrame);
    EXPECT_EQ(number_of(image->document.base.image()), 75);
    ASSERT_TRUE(image->library_id);
    EXPECT_TRUE(run.app->model.library->get(*image->library_id));
}

// A frame that cannot be decoded is not copied, and the user is told.
TEST(VideoView, CopyingAFrameThatCannotBeDecodedSaysSo) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    const fs::path movie = run.dir.path / "broken.mp4";
    // The file is damaged below, so it has to be this test's own copy.
    fs::copy_file(numbered_movie("view-keys.mp4", 24, 30, 64, 48, true), movie);
    // Frame 5's NAL length now runs past its sample.
    {
        const qy::capture::test::OpenFile file(movie);
        const auto parsed = QY_MUST(qy::capture::video::mp4::parse_movie(file.fd()));
        // Samples start with the length of their first NAL unit, so the sample's file offset is
        // where that length stands.
        const std::uint64_t offset = parsed.video->samples.at(5).offset;
        const int fd = ::open(movie.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Read as a big-endian number this is 2147483647 bytes, far more than the sample holds.
        const std::uint8_t huge[4] = {0x7F, 0xFF, 0xFF, 0xFF};
        // Overwrites four bytes in place. The file keeps its size and its sample table, so the
        // movie still opens and the trouble shows when frame 5 is decoded.
        ASSERT_EQ(::pwrite(fd, huge, 4, static_cast<off_t>(offset)), 4);
        ::close(fd);
    }
    ASSERT_TRUE(run.open_video(movie));
    // Half a frame past the start of frame 5, so float rounding cannot slip back into frame 4.
    run.video()->position = 5.5f / 30;  // frame 5
    run.h->settle();
    run.take_focus();
    run.keys({XK_Control_L}, XK_c);
    EXPECT_TRUE(run.next_toast().starts_with("Copy failed: "));
    EXPECT_FALSE(run.clipboard->held);
}

TEST(VideoView, SaveCommandsAndAFileShareOpenTheSaveDialog) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    const fs::path talk = run.dir.path / "talk.mov";
    // The .mov ending matters: the suggested name and the dialog's filter must both follow the
    // movie's own type.
    fs::copy_file(ten_seconds(), talk);
    ASSERT_TRUE(run.open_video(talk));
    run.take_focus();
    const fs::path out = run.dir.path / "kept.mov";
    // The first answer is a cancel and the second a path, so Ctrl+S leaves nothing behind and
    // Ctrl+Shift+S saves.
    run.dialogs->answers = {"", out.string()};
    run.keys({XK_Control_L}, XK_s);
    ASSERT_TRUE(run.until([&] { return run.dialogs->asked == 1; }));
    EXPECT_EQ(run.dialogs->last_save.file_name, "Recording.mov");
    ASSERT_EQ(run.dialogs->last_save.filters.size(), 1u);
    EXPECT_EQ(run.dialogs->last_save.filters[0].name, "Video");
    EXPECT_EQ(run.dialogs->last_save.filters[0].extensions, std::vector<std::string>{"mov"});
    run.h->settle();  // cancelled
    run.keys({XK_Control_L, XK_Shift_L}, XK_s);
    // The count shows that the second chord opened a dialog of its own.
    ASSERT_TRUE(run.until([&] { return run.dialogs->asked == 2; }));
    EXPECT_EQ(run.next_toast(), "Saved " + out.string());
    EXPECT_EQ(video_tab::test::bytes_of(out), video_tab::test::bytes_of(talk)) << "no cuts: a copy";

    // A file destination that asks: the share's dialog, then a copy.
    const fs::path shared = run.dir.path / "shared.mov";
    run.dialogs->answers = {shared.string()};
    core::ShareDestination::File file;
    // With `ask` set the dialog opens even though a folder is given.
    file.ask = true;
    file.folder = run.dir.path.string();
    run.run(vocabulary::action::Share{core::ShareDestination{file}});
    ASSERT_TRUE(run.until([&] { return run.dialogs->asked == 3; }));
    EXPECT_EQ(run.dialogs->last_save.file_name, "Recording.mov");
    EXPECT_EQ(run.next_toast(), "Saved " + shared.string());
    EXPECT_TRUE(fs::exists(shared));
}

TEST(VideoView, CreateGifWindowExportsTheSelection) {
    VideoRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_video(ten_seconds()));
    // Share ▸ Animated GIF… opens the window.
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Share"));
    // The entries can be clicked once the open menu has been drawn.
    run.h->settle();
    run.click("Animated GIF\u2026");
    ASSERT_TRUE(run.video()->gif_window_open);
    EXPECT_TRUE(run.has("Exports the whole video (select a section to export part of it)"));
    // Set directly and not by a drag, so the text below can be compared with exact numbers. A
    // change made by the test asks for no frame, so the next line draws.
    run.video()->selection = {2.5f, 6.0f};
    run.frame(2);
    EXPECT_TRUE(run.has("Exports the selection (2.5s \u2013 6.0s)"));

    // Cancel in the file dialog keeps the window; a file closes it.
    const fs::path gif = run.dir.path / "part.gif";
    // Cancelled first, then answered with a file: the two exports below must leave the window open
    // and then close it.
    run.dialogs->answers = {"", gif.string()};
    run.click("Export GIF\u2026");
    // Waits for `answered` and not `asked`, because what happens to the window depends on the
    // answer having come back.
    ASSERT_TRUE(run.until([&] { return run.dialogs->answered == 1; }));
    // The suggestion takes the movie's own name with a new ending, view-ten.mp4 to view-ten.gif,
    // unlike the "Recording" offered when the video itself is saved.
    EXPECT_EQ(run.dialogs->last_save.file_name, "view-ten.gif");
    EXPECT_EQ(run.dialogs->last_save.filters.at(0).name, "GIF");
    EXPECT_TRUE(run.video()->gif_window_open);
    run.click("Export GIF\u2026");
    ASSERT_TRUE(run.until([&] { return run.dialogs->answered == 2; }));
    EXPECT_FALSE(run.video()->gif_window_open);
    EXPECT_EQ(run.next_toast(), "Saved " + gif.string());
    EXPECT_TRUE(fs::exists(gif));

    // The GIF button toggles it; Cancel closes it.
    run.click("Create animated GIF");
    EXPECT_TRUE(run.video()->gif_window_open);
    run.click("Cancel");
    EXPECT_FALSE(run.video()->gif_window_open);
}

// [SECTION] Screenshots

double distance(core::Rgba8 a, core::Rgba8 b) {
    // Straight-line distance between two colours, from 0 to about 442 for black against white.
    // Alpha is left out.
    return std::sqrt(std::pow(a.r - b.r, 2) + std::pow(a.g - b.g, 2) + std::pow(a.b - b.b, 2));
}

// The closest pixel to `want` in a box around (x, y).
double nearest(const core::RgbaImage& shot, float x, float y, int reach, core::Rgba8 want) {
    // Starts far above the largest possible distance, so the first pixel replaces it. The box must
    // lie inside the picture, because coordinates become unsigned without a check.
    double best = 1e9;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            best = std::min(best, distance(shot.pixel(static_cast<std::uint32_t>(x + dx),
                                                      static_cast<std::uint32_t>(y + dy)),
                                           want));
    return best;
}

TEST(VideoView, ScreenshotsOfACutTabInBothThemes) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        VideoRun run;
        // The theme is set before the window opens, so the first frame already has its colours.
        ASSERT_TRUE(run.start({}, false, [&](shell::Settings& s) {
            s.theme = dark ? shell::UiTheme::Dark : shell::UiTheme::Light;
        }));
        ASSERT_TRUE(run.open_video(ten_seconds()));
        // open_video waits for the filmstrip but not for its pictures. They are all needed here,
        // or the screenshot could show a strip half filled.
        ASSERT_TRUE(run.until([&] {
            const auto& t = run.video()->filmstrip->textures;
            return std::all_of(t.begin(), t.end(), [](const auto& s) { return s.has_value(); });
        }));
        const float y = run.timeline_y();
        // The first stretch is cut and the second stays selected, so one picture shows a cut, a
        // selection and the playhead at places that do not overlap.
        run.drag(run.x_of(1), run.x_of(2.5f), y);
        run.click("Cut selection");
        run.drag(run.x_of(6), run.x_of(8), y);
        run.video()->position = 4.5f;
        // 4.5 s at 30 frames a second is frame 135. Waiting for it keeps an earlier frame out of
        // the picture.
        ASSERT_TRUE(run.until([&] { return run.video()->frame_texture_index == 135; }));
        auto shot = run.h->screenshot(run.id);
        ASSERT_TRUE(shot);
        ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/video-tab-" +
                                                (dark ? "dark" : "light") + ".png"));
        const auto tl = run.item("timeline");
        // The playhead near the top of the timeline. A reach of 1 makes up for its column being
        // rounded.
        EXPECT_LT(nearest(*shot, run.x_of(4.5f), tl.box.y + 4, 1, {255, 59, 48, 255}), 4);
        // The left edge of the selection at 6 s, halfway down the timeline, where a wider match is
        // allowed than for the playhead.
        EXPECT_LT(nearest(*shot, run.x_of(6), tl.box.y + tl.box.h / 2, 2, {10, 132, 255, 255}), 40);
        const auto panel = run.item("video-click");
        const core::Rgba8 back = dark ? core::Rgba8{0, 0, 0, 255} : core::Rgba8{216, 216, 220, 255};
        // Ten pixels left of the timeline lies the bare panel, whose colour depends on the theme.
        EXPECT_LT(distance(shot->pixel(static_cast<std::uint32_t>(tl.box.x - 10),
                                       static_cast<std::uint32_t>(tl.box.y)), back), 3);
        const core::Rgba8 strip = dark ? core::Rgba8{28, 28, 30, 255} : core::Rgba8{245, 245, 247, 255};
        // 9.3 s is outside the cut, the selection and the playhead, and two pixels below the top
        // edge the strip shows its own colour.
        EXPECT_LT(distance(shot->pixel(static_cast<std::uint32_t>(run.x_of(9.3f)),
                                       static_cast<std::uint32_t>(tl.box.y + 2)), strip), 3);
        // The frame fills its rectangle: the frame at 4.5 s (number 135).
        const auto middle = shot->pixel(static_cast<std::uint32_t>(panel.box.x + panel.box.w / 2),
                                        static_cast<std::uint32_t>(panel.box.y + panel.box.h / 2));
        // Matched loosely, since the colour went through the video codec and was scaled to the
        // window.
        EXPECT_LT(distance(middle, video_tab::test::code_of(135)), 16);
        // A cut is shaded: darker than the same tile outside it would be.
        EXPECT_LT(shot->pixel(static_cast<std::uint32_t>(run.x_of(1.75f)),
                              static_cast<std::uint32_t>(tl.box.y + 2)).r,
                  strip.r);
    }
}


// [SECTION] End to end

// What ffprobe says of a file's first video stream ("codec_name,codec_tag_string")
// and its duration in seconds.
std::string probe(const fs::path& path, const std::string& entries) {
    // `-v error` keeps notes out of the output, and `csv=p=0` prints bare values without the
    // section name in front.
    auto done = core::child_process::run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                          "-show_entries", entries, "-of", "csv=p=0",
                                          path.string()},
                                         {});
    // A failed run is recorded here, but the text still goes back and may be empty. std::stod
    // throws on empty text, so such a failure can end the calling test.
    EXPECT_TRUE(done && done->exited && done->status == 0) << path;
    // Line ends and commas are taken off the end alone, so one value can be compared as it is,
    // while a list of packets keeps its inner line breaks.
    std::string out = done ? done->out : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// Swaps the scripted dialogs for the application's built-in one and sends keys through xdotool, so
// a whole session runs as it would for a user.
struct EndToEnd : VideoRun {
    std::shared_ptr<dialogs::BuiltinFileDialog> builtin;
    EndToEnd() {
        // Assigned in the constructor, before start() opens the window. `h` may therefore still be
        // null when the callback is called, and it is checked each time. The wake makes the window
        // draw again when the dialog has news.
        builtin = std::make_shared<dialogs::BuiltinFileDialog>(dir.path, [this] {
            if (h) h->frame().wake();
        });
        file_dialogs = builtin;
    }
    // A key chord through xdotool, read by the window.
    void xdo_key(const std::string& chord) {
        // xdotool is a process of its own that sends the keys to the X server, so the window has
        // to read them from its connection before it can settle.
        ASSERT_EQ(qy::test::run_command({"xdotool", "key", chord}), 0);
        ASSERT_TRUE(h->x_read());
        h->settle();
    }
    // Types a path into the open built-in dialog and accepts it.
    void choose(const fs::path& path) {
        // Typing may begin once the dialog's field has been drawn; sooner, the keys would go to
        // the video tab.
        ASSERT_TRUE(until([&] { return h->find(id, "File name").has_value(); }));
        ASSERT_EQ(qy::test::run_command({"xdotool", "type", "--delay", "5", path.string()}), 0);
        ASSERT_TRUE(h->x_read());
        xdo_key("Return");
        // The next step relies on the dialog having handed its answer over.
        ASSERT_TRUE(until([&] { return !builtin->busy(); }));
    }
    std::string toast() { return next_toast(); }
};

TEST(VideoViewEndToEnd, OpenPlayCutSaveAndExport) {
    EndToEnd run;
    ASSERT_TRUE(run.start());
    const fs::path movie = run.dir.path / "ten.mp4";
    fs::copy_file(ten_seconds(), movie);
    run.take_focus();

    // File ▸ Open… (its Ctrl+O) and the built-in dialog.
    run.frame(2);
    run.xdo_key("ctrl+o");
    run.choose(movie);
    ASSERT_TRUE(run.until([&] {
        auto* v = run.video();
        return v && v->decoder && v->frame_texture;
    }));
    EXPECT_EQ(run.video()->path, movie);

    // Space plays: the playhead and the frame move on.
    run.xdo_key("space");
    ASSERT_TRUE(run.video()->playing());
    // 0.5 s in is frame 15, which the wait below looks for.
    run.at(0.5);  // the clock stood at 0 when play began
    EXPECT_NEAR(run.video()->position, 0.5, 1e-3);
    ASSERT_TRUE(run.until([&] { return run.video()->frame_texture_index == 15; }));
    // Stops playback, so the playhead stands still while the cut is made.
    run.xdo_key("space");

    // 2 – 4 s cut with the scissors.
    const float y = run.timeline_y();
    run.drag(run.x_of(2), run.x_of(4), y);
    run.click("Cut selection");
    ASSERT_EQ(run.video()->cuts.size(), 1u);
    const auto cut = run.video()->cuts[0];
    // Taken from the cut as stored and not as 8, because the drag landed on whole pixels. The
    // saved file is measured against this number.
    const double kept = 10 - (cut.end - cut.start);
    EXPECT_NEAR(kept, 8, 0.05);

    // Save as MP4…: H.264 of the kept 8 s.
    const fs::path h264 = run.dir.path / "cut-h264.mp4";
    run.click("Save as MP4\u2026");
    run.choose(h264);
    EXPECT_EQ(run.toast(), "Saved " + h264.string());
    EXPECT_EQ(probe(h264, "stream=codec_name"), "h264");
    // A file holds whole frames, so its length may differ from the cut's exact times by one frame,
    // 1 / 30 s.
    EXPECT_NEAR(std::stod(probe(h264, "format=duration")), kept, 1.0 / 30 + 1e-3);

    if (qy::capture::video::hevc::hevc_available()) {
        run.click("video-codec");
        run.click("video-codec:H.265 / HEVC (about half the size)");
        const fs::path hevc = run.dir.path / "cut-h265.mp4";
        run.click("Save as MP4 (H.265)\u2026");
        run.choose(hevc);
        EXPECT_EQ(run.toast(), "Saved " + hevc.string());
        // `hvc1` is the MP4 tag for H.265 whose parameter sets stand in the file's header and not
        // among the frames.
        EXPECT_EQ(probe(hevc, "stream=codec_name,codec_tag_string"), "hevc,hvc1");
    }

    // Create GIF of 5 – 7 s: its delays add up to the selection's length.
    run.drag(run.x_of(5), run.x_of(7), y);
    ASSERT_TRUE(run.video()->selection);
    const auto [lo, hi] = *run.video()->selection;
    run.click("Create animated GIF");
    ASSERT_TRUE(run.has("Create GIF"));
    const fs::path gif = run.dir.path / "part.gif";
    run.click("Export GIF\u2026");
    run.choose(gif);
    EXPECT_EQ(run.toast(), "Saved " + gif.string());
    EXPECT_FALSE(run.video()->gif_window_open);
    double total = 0;
    std::istringstream lines(probe(gif, "packet=duration_time"));
    // ffprobe prints one line for each packet, that is, for each frame of the GIF, and the sum of
    // their delays is its playing time.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) total += std::stod(line);
    // GIF delays are whole hundredths of a second, so the total may be off by one of them.
    // Rounding each delay by itself would add up: at 30 frames a second 3.33 would become 3 and
    // lose about 0.2 s over 2 s.
    EXPECT_NEAR(total, hi - lo, 0.011);
}

}  // namespace
}  // namespace qy::app::test
