// The video document: cuts with their undo history, playback with injected
// input times, the derived values and texts, and opening real files.

#include "app/video/video_doc.hpp"
#include "video_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

namespace qy::app::video_tab::test {
namespace {

using namespace std::chrono_literals;

// Rounds rather than truncates, so a product just under a whole number isn't one short. Twelve
// seconds at the default 30 fps make 360 frames.
VideoInfo info_of(double seconds, std::uint32_t w = 1920, std::uint32_t h = 1080, float fps = 30) {
    VideoInfo info;
    info.duration = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    info.frame_count = static_cast<std::uint64_t>(std::llround(seconds * fps));
    info.width = w;
    info.height = h;
    info.fps = fps;
    return info;
}

// The frame at the playhead, asked of the document's decoder and waited for.
Result<core::RgbaImage> frame_at_playhead(VideoDoc& doc) {
    // Shared with the callback, which may still run after the wait below has given up. A promise
    // owned by this function alone would be gone by then.
    auto promise = std::make_shared<std::promise<Result<core::RgbaImage>>>();
    auto future = promise->get_future();
    if (!doc.ask_frame([promise](Result<core::RgbaImage> f) { promise->set_value(std::move(f)); }))
        return fail("no decoder");
    if (future.wait_for(120s) != std::future_status::ready) return fail("no answer");
    return future.get();
}

// The poster once the decoder made it.
const core::RgbaImage* poster_of(VideoDoc& doc) {
    WakeCounter woken;
    // Taken before the request, so a wake-up that comes before the wait begins still counts.
    const int before = woken.count();
    if (const auto* poster = doc.poster_image(woken.wake())) return poster;
    // The first request gave no image but may have started the work. After the wake-up the poster
    // is asked for again, and null means it didn't come in time.
    if (!woken.wait_for(before + 1)) return nullptr;
    return doc.poster_image();
}

VideoDoc twelve_seconds() { return VideoDoc::described("/videos/clip.mp4", info_of(12)); }

// Takes the ends in either order, like a drag. An accepted cut also moves the playhead to its
// later end, so tests that care about the position set it afterwards.
void cut(VideoDoc& doc, float a, float b) {
    doc.selection = {a, b};
    doc.cut_selection();
}

// One string per list makes comparing simple and a failure readable. Whole numbers print without
// decimals, as in "(2, 4)(6, 7)".
std::string cuts_text(const std::vector<Cut>& cuts) {
    std::string out;
    for (const Cut& c : cuts) out += fmt::format("({}, {})", c.start, c.end);
    return out;
}

TEST(VideoDocTexts, InfoLabelShowsTheKeptLength) {
    VideoDoc doc = twelve_seconds();
    EXPECT_EQ(doc.info_label(), "1920 × 1080  •  30 fps  •  0:12.0  •  /videos/clip.mp4");
    cut(doc, 2, 4);
    cut(doc, 6, 7);
    // 12 seconds less cuts of 2 and 1 leave 9. The label shows this length, not the file's.
    EXPECT_FLOAT_EQ(doc.kept_length(), 9);
    EXPECT_EQ(doc.info_label(), "1920 × 1080  •  30 fps  •  0:09.0  •  /videos/clip.mp4");
}

TEST(VideoDocTexts, ClockTextRoundsToTenthsFirst) {
    // Rounding comes before the split into minutes, so 59.96 becomes 1:00.0 and not 0:60.0.
    // Minutes don't roll over into hours, and negative, infinite or NaN input reads as zero.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00.0"},       {65.3, "1:05.3"},   {59.96, "1:00.0"},
                 {59.94, "0:59.9"},   {0.05, "0:00.1"},   {3600, "60:00.0"},
                 {-3, "0:00.0"},      {NAN, "0:00.0"},    {INFINITY, "0:00.0"},
                 {static_cast<float>(65.3), "1:05.3"}};
    for (const auto& c : cases) EXPECT_EQ(clock_text(c.seconds), c.text) << c.seconds;
    // The sidebar's length: the duration less its cuts, never below zero.
    EXPECT_EQ(clock_text(kept_length(90, {{10, 40}})), "1:00.0");
    // The cut is longer than the video, and 5 - 9 is held at zero.
    EXPECT_EQ(clock_text(kept_length(5, {{0, 9}})), "0:00.0");
}

TEST(VideoDocTexts, TitleFromTheNameOrTheFile) {
    // Paths whose last part is empty, "." or ".." have no usable file name and fall back to
    // "Video" unless the document has a name. The literal is split after \xff because the c of
    // "clip" would otherwise be read as another hex digit.
    const struct {
        const char* path;
        const char* name;
        const char* title;
    } cases[] = {
        {"/videos/clip.mp4", nullptr, "clip.mp4"},
        {"/videos/..", nullptr, "Video"},
        {"/", nullptr, "Video"},
        {"/videos/.", nullptr, "Video"},
        {"/videos/..", "Recording 3", "Recording 3"},
        {"/videos/\xff" "clip.mov", nullptr, "\xEF\xBF\xBD" "clip.mov"},
    };
    for (const auto& c : cases) {
        VideoDoc doc = VideoDoc::described(c.path, info_of(1));
        if (c.name) doc.name = c.name;
        EXPECT_EQ(doc.title(), c.title) << c.path;
    }
}

TEST(VideoDocCuts, SelectionsBecomeSortedSeparateCuts) {
    // The playhead goes to the end of the selection, not of the merged cut: 1.5 to 3.5 over two
    // cuts gives one cut from 1 to 4 but position 3.5. A selection inside an existing cut changes
    // no cut and still adds an undo step. Past the end, the cut keeps its 14 while the position
    // stops at 12.
    const struct {
        const char* what;
        std::vector<Cut> before;
        float a, b;
        std::vector<Cut> after;
        bool undo_step;
        float position;
    } cases[] = {
        {"too short", {}, 3, 3.019f, {}, false, 0},
        {"touching merge", {{1, 3}}, 3, 5, {{1, 5}}, true, 5},
        {"either order", {}, 5, 4, {{4, 5}}, true, 5},
        {"sorted by start", {{6, 7}}, 1, 2, {{1, 2}, {6, 7}}, true, 2},
        {"spanning two", {{1, 2}, {3, 4}}, 1.5f, 3.5f, {{1, 4}}, true, 3.5f},
        {"inside one", {{1, 6}}, 2, 3, {{1, 6}}, true, 3},
        {"past the end", {}, 11, 14, {{11, 14}}, true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoDoc doc = twelve_seconds();
        // Set directly, which adds nothing to the history, so the stack size below counts only the
        // cut under test.
        doc.cuts = c.before;
        cut(doc, c.a, c.b);
        EXPECT_EQ(cuts_text(doc.cuts), cuts_text(c.after));
        EXPECT_EQ(doc.undo_stack.size(), c.undo_step ? 1u : 0u);
        EXPECT_FLOAT_EQ(doc.position, c.position);
        // The selection is cleared even when it was too short to cut.
        EXPECT_FALSE(doc.selection);
    }
    VideoDoc none = twelve_seconds();
    none.cut_selection();  // no selection: nothing
    EXPECT_TRUE(none.cuts.empty());
    EXPECT_TRUE(none.undo_stack.empty());
}

TEST(VideoDocCuts, UndoRestoresCutsButNotThePlayhead) {
    VideoDoc doc = twelve_seconds();
    cut(doc, 2, 4);
    EXPECT_FLOAT_EQ(doc.position, 4);
    cut(doc, 8, 9);
    // Moved away from the last cut's end, so an undo that touched the playhead would be noticed.
    doc.position = 1;
    doc.undo();
    EXPECT_EQ(cuts_text(doc.cuts), "(2, 4)");
    EXPECT_FLOAT_EQ(doc.position, 1);
    doc.undo();
    EXPECT_TRUE(doc.cuts.empty());
    doc.undo();  // nothing left: no change
    EXPECT_TRUE(doc.cuts.empty());
    doc.redo();
    EXPECT_EQ(cuts_text(doc.cuts), "(2, 4)");
    // Two undos took effect and one was redone, so one step is still waiting.
    ASSERT_EQ(doc.redo_stack.size(), 1u);
    cut(doc, 5, 6);  // a new edit drops what could be redone
    EXPECT_TRUE(doc.redo_stack.empty());
    doc.redo();
    EXPECT_EQ(cuts_text(doc.cuts), "(2, 4)(5, 6)");

    // Dropping all cuts is an edit like the others, so one undo brings them back.
    doc.restore_cuts();
    EXPECT_TRUE(doc.cuts.empty());
    doc.undo();
    EXPECT_EQ(cuts_text(doc.cuts), "(2, 4)(5, 6)");
    // Snapshots are copies: editing the list leaves the history alone.
    doc.cuts[0].start = 0;
    // Undo puts the edited list (0, 4)(5, 6) aside for redo and takes (2, 4) from the stack, and
    // redo swaps them back. Had the history shared the live list, the start of 0 would have shown
    // up in the stored snapshot too.
    doc.undo();
    doc.redo();
    EXPECT_EQ(cuts_text(doc.cuts), "(0, 4)(5, 6)");
    EXPECT_EQ(cuts_text(doc.undo_stack.back()), "(2, 4)");
}

TEST(VideoDocCuts, KeptRangesAreTheGapsBetweenCuts) {
    using qy::capture::video::edit::trim_test::range;
    VideoDoc doc = VideoDoc::described("/v.mp4", info_of(10));
    // Without cuts there is no list at all, rather than one range over the whole video.
    EXPECT_FALSE(doc.kept_ranges());
    // Cuts at both edges leave only the middle, with no empty ranges before or after it.
    doc.cuts = {{0, 2}, {8, 10}};
    EXPECT_EQ(*doc.kept_ranges(), (std::vector{range(2, 8)}));
    doc.cuts = {{3, 4}};
    EXPECT_EQ(*doc.kept_ranges(), (std::vector{range(0, 3), range(4, 10)}));
}

TEST(VideoDocPlayback, PlayNearTheEndRestartsElsePlaysToTheEnd) {
    VideoDoc doc = twelve_seconds();
    // 0.04 s before the end counts as finished and starts over, while 0.06 s, tried further down,
    // plays on.
    doc.position = 12 - 0.04f;
    doc.toggle_playback();
    EXPECT_FLOAT_EQ(doc.position, 0);
    ASSERT_TRUE(doc.play_anchor);
    // NaN marks an anchor that has no clock time yet. The first advance fills it in, so time
    // passed before that frame doesn't move the playhead.
    EXPECT_TRUE(std::isnan(doc.play_anchor->time));
    doc.advance_playback(50);  // the first frame only takes the time
    EXPECT_FLOAT_EQ(doc.position, 0);
    doc.advance_playback(50.5);
    EXPECT_FLOAT_EQ(doc.position, 0.5f);

    doc.toggle_playback();  // pause keeps the position
    EXPECT_FALSE(doc.playing());
    EXPECT_FLOAT_EQ(doc.position, 0.5f);

    doc.position = 12 - 0.06f;
    doc.toggle_playback();
    EXPECT_FLOAT_EQ(doc.position, 12 - 0.06f);
    doc.advance_playback(10);
    // 11.94 + 0.03 is 11.97, still inside the video. The next call would reach 12.04, so it stops
    // at 12 and ends playback.
    doc.advance_playback(10.03);
    EXPECT_TRUE(doc.playing());
    EXPECT_NEAR(doc.position, 11.97, 1e-4);
    doc.advance_playback(10.1);
    EXPECT_FALSE(doc.playing());
    EXPECT_FLOAT_EQ(doc.position, 12);
}

TEST(VideoDocPlayback, APositionInsideACutJumpsToItsEnd) {
    VideoDoc doc = twelve_seconds();
    cut(doc, 2, 4);
    // 1.9 + 0.2 is 2.1, inside the cut from 2 to 4, so the playhead goes to 4.
    doc.position = 1.9f;
    doc.toggle_playback();
    doc.advance_playback(0);
    doc.advance_playback(0.2);
    EXPECT_FLOAT_EQ(doc.position, 4);
    ASSERT_TRUE(doc.play_anchor);
    // The jump also moves the anchor to the current time. Measured from the old one, the next
    // frame would be at 1.9 + 0.3 = 2.2, back inside the cut.
    EXPECT_DOUBLE_EQ(doc.play_anchor->time, 0.2);
    doc.advance_playback(0.3);  // goes on from the cut's end
    EXPECT_NEAR(doc.position, 4.1, 1e-5);

    // One cut a frame: a jump that lands in the next cut waits a frame.
    doc.cuts = {{2, 4}, {4, 6}};
    doc.position = 1.9f;
    // Playback is still running from the part above. Without the reset the toggle would pause
    // instead of starting at the new position.
    doc.play_anchor.reset();
    doc.toggle_playback();
    doc.advance_playback(0);
    doc.advance_playback(1);
    EXPECT_FLOAT_EQ(doc.position, 4);
    doc.advance_playback(1.01);
    EXPECT_FLOAT_EQ(doc.position, 6);
}

TEST(VideoDocPlayback, StepsStayInsideTheVideo) {
    VideoDoc doc = twelve_seconds();
    // At the start there is no frame before, so the position stays at zero.
    doc.step_frame(-1);
    EXPECT_FLOAT_EQ(doc.position, 0);
    doc.step_frame(+1);
    EXPECT_FLOAT_EQ(doc.position, 1.0f / 30);
    doc.toggle_playback();  // a step stops playback
    doc.position = 12;
    doc.step_frame(+1);
    EXPECT_FALSE(doc.playing());
    EXPECT_FLOAT_EQ(doc.position, 12);

    // At 0.5 fps a frame lasts two seconds, but the step is held to one.
    VideoDoc slow = VideoDoc::described("/v.mp4", info_of(10, 64, 48, 0.5f));
    slow.step_frame(+1);  // below 1 fps a step is a second
    EXPECT_FLOAT_EQ(slow.position, 1);
}

TEST(VideoDocPlayback, PlayheadFrameIndex) {
    VideoDoc doc = twelve_seconds();
    // The index is position times fps, rounded down and kept within 0 to 359: 11.99 * 30 is 359.7
    // and gives 359. Just short of the second frame still gives 0, a huge position gives the last
    // frame, and NaN gives the first.
    const struct {
        float position;
        std::uint64_t frame;
    } cases[] = {{0, 0}, {1, 30}, {1.0f / 30 - 1e-4f, 0}, {-5, 0}, {11.99f, 359}, {1e30f, 359}, {NAN, 0}};
    for (const auto& c : cases) {
        doc.position = c.position;
        EXPECT_EQ(doc.playhead_frame(), c.frame) << c.position;
    }
}

TEST(VideoDocFiles, OpensAVideoAndShowsItsFrames) {
    // 60 frames at 30 fps last two seconds, so the latest position tried below, 1.99, falls on the
    // last frame, 59.
    const fs::path movie = numbered_movie("doc-numbered.mp4", 60, 30, 64, 48);
    VideoDoc doc = VideoDoc::open(movie, std::string("lib-1"));
    ASSERT_TRUE(doc.decoder) << doc.open_error.value_or("");
    EXPECT_FALSE(doc.open_error);
    ASSERT_TRUE(doc.info);
    EXPECT_EQ(doc.info->frame_count, 60u);
    EXPECT_FLOAT_EQ(doc.duration(), 2);
    EXPECT_EQ(doc.library_id, "lib-1");
    for (const float at : {0.0f, 0.5f, 1.99f}) {
        doc.position = at;
        const auto frame = frame_at_playhead(doc);
        ASSERT_TRUE(frame) << frame.error().to_string();
        // The number is read back from the frame's colour, so this checks which frame was decoded
        // and not just that one came: 0.5 s must give frame 15.
        EXPECT_EQ(number_of(*frame), static_cast<std::int64_t>(at * 30)) << at;
    }
    const core::RgbaImage* poster = poster_of(doc);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width(), 64u) << "never enlarged";
    // The poster is made from the first frame, although the playhead is now near the end.
    EXPECT_EQ(number_of(*poster), 0);
    // The same pointer means the stored image was returned, not an equal copy made anew.
    EXPECT_EQ(doc.poster_image(), poster) << "made once";
}

TEST(VideoDocFiles, PosterIsAtMost200PixelsLong) {
    VideoDoc wide = VideoDoc::open(numbered_movie("doc-1080p.mp4", 2, 30, 1920, 1080), std::nullopt);
    const core::RgbaImage* poster = poster_of(wide);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width(), 200u);
    // 1080 * 200 / 1920 is 112.5, which rounds up to 113.
    EXPECT_EQ(poster->height(), 113u);
}

TEST(VideoDocFiles, AnUnreadableFileKeepsItsChainedError) {
    Scratch scratch;
    const fs::path junk = scratch / "notes.mp4";
    std::ofstream(junk) << "not a movie";
    // One file exists but holds no video, the other doesn't exist. Both must leave a document that
    // can still be shown.
    for (const fs::path& path : {junk, scratch / "missing.mp4"}) {
        SCOPED_TRACE(path.string());
        VideoDoc doc = VideoDoc::open(path, std::nullopt);
        EXPECT_FALSE(doc.decoder);
        EXPECT_FALSE(doc.info);
        ASSERT_TRUE(doc.open_error);
        // With no video details to show, the label carries the error, and the error names the
        // path.
        EXPECT_EQ(doc.info_label(), *doc.open_error);
        EXPECT_NE(doc.open_error->find(path.string() + ": "), std::string::npos) << *doc.open_error;
        EXPECT_EQ(doc.title(), path.filename().string());
        EXPECT_FALSE(doc.poster_image());
        // False tells the caller that no frame will come, so it must not wait for the callback.
        EXPECT_FALSE(doc.ask_frame([](Result<core::RgbaImage>) {}));
        EXPECT_FLOAT_EQ(doc.duration(), 0);
        // With a duration of zero, the playback controls must be harmless and leave the playhead
        // at the start.
        doc.toggle_playback();
        doc.step_frame(+1);
        EXPECT_FLOAT_EQ(doc.position, 0);
    }
}

}  // namespace
}  // namespace qy::app::video_tab::test
