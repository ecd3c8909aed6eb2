// The video tab apart from its window: the timeline's ticks and mapping,
// the tile crop, the gestures' effect on the document, the save dialog's
// and the GIF's proposals, the work orders, and the per-tab decoder.

#include "app/video/frame_worker.hpp"
#include "app/video/save_dialog.hpp"
#include "app/video/timeline.hpp"
#include "app/video/video_doc.hpp"
#include "video_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace qy::app::video_tab::test {
namespace {

using namespace std::chrono_literals;

// Describes a video without any file behind it. The frame count is at least 1 even for a length of
// 0; 10 s at 30 frames a second gives 300.
VideoInfo info_of(double seconds, float fps = 30) {
    VideoInfo info;
    info.duration = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    info.frame_count = static_cast<std::uint64_t>(std::max(std::llround(seconds * fps), 1LL));
    info.width = 640;
    info.height = 360;
    info.fps = fps;
    return info;
}

TEST(VideoTimeline, TickStepsByLength) {
    // The lengths sit on both sides of each limit: up to 8 s the step is 0.5, up to 30 s it is 1,
    // up to 120 s it is 5, and beyond that 30. The limits themselves still take the smaller step.
    const struct {
        double length;
        double step;
    } cases[] = {{7.9, 0.5}, {8, 0.5}, {8.5, 1}, {30, 1}, {31, 5}, {120, 5}, {121, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(tick_step(c.length, 1000), c.step) << c.length;
        const auto ticks = tick_times(c.length, 1000);
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front(), 0);
        EXPECT_LE(ticks.back(), c.length);
        EXPECT_GT(ticks.back() + c.step, c.length) << "no tick left out before T";
    }
    // T itself gets a tick when it is a multiple of the step.
    for (const double length : {8.0, 30.0, 120.0, 240.0}) {
        const auto ticks = tick_times(length, 1000);
        EXPECT_DOUBLE_EQ(ticks.back(), length) << length;
    }
    // Sixteen steps of 0.5 s, plus the tick at 0.
    EXPECT_EQ(tick_times(8, 1000).size(), 17u);
}

TEST(VideoTimeline, ACenturyLongFileDrawsAtMostOneTickPerPoint) {
    // One sample of 0xFFFFFFFF ticks at timescale 1: about 136 years.
    const double length = 4294967295.0;
    for (const double width : {1.0, 300.0, 1000.0, 3840.0}) {
        const auto ticks = tick_times(length, width);
        EXPECT_LE(ticks.size(), static_cast<std::size_t>(width) + 1) << width;
        EXPECT_GE(ticks.size(), 1u);
    }
    // Steps of 3e7 s put 144 ticks on 1000 points, where a fixed step of 30 s would mean over 143
    // million.
    EXPECT_EQ(tick_step(length, 1000), 3e7);
}

TEST(VideoTimeline, MapsTimesAcrossTheWidthBothWays) {
    // The arguments are the left edge, the width and the length, so 5 s of 10 lies at 100 + 500 /
    // 2 = 350 and the right edge at 600. Both directions clamp to these ends.
    const TimelineScale s = TimelineScale::of(100, 500, 10);
    EXPECT_FLOAT_EQ(s.x(0), 100);
    EXPECT_FLOAT_EQ(s.x(5), 350);
    EXPECT_FLOAT_EQ(s.x(20), 600) << "clamped at the end";
    EXPECT_FLOAT_EQ(s.x(-1), 100);
    EXPECT_FLOAT_EQ(s.t(350), 5);
    EXPECT_FLOAT_EQ(s.t(0), 0);
    EXPECT_FLOAT_EQ(s.t(900), 10);
    // A video without length still maps (T = 0.001 s).
    EXPECT_FLOAT_EQ(TimelineScale::of(0, 100, 0).t(50), 0.0005f);
}

TEST(VideoTimeline, TilesCropThumbnailsToTheirShape) {
    // A 128 × 72 thumbnail in a 40 × 48 tile keeps its middle columns.
    const TileCrop wide = tile_crop(128, 72, 40, 48);
    // The tile's shape is 0.833 and the thumbnail's 1.778, so about 47 % of the width is kept. The
    // two edges adding up to 1 means that the crop is centred.
    EXPECT_NEAR(wide.u1 - wide.u0, (40.0 / 48) / (128.0 / 72), 1e-5);
    EXPECT_NEAR(wide.u0 + wide.u1, 1, 1e-6);
    EXPECT_EQ(wide.v0, 0);
    EXPECT_EQ(wide.v1, 1);
    // A 40 × 72 thumbnail in an 80 × 48 tile keeps its middle rows.
    const TileCrop tall = tile_crop(40, 72, 80, 48);
    EXPECT_EQ(tall.u0, 0);
    EXPECT_EQ(tall.u1, 1);
    // Here the shapes are 0.556 and 1.667, which keeps a third of the height.
    EXPECT_NEAR(tall.v1 - tall.v0, (40.0 / 72) / (80.0 / 48), 1e-5);
}

TEST(VideoTimeline, GesturesScrubSelectAndReanchor) {
    VideoDoc doc = VideoDoc::described("/v/clip.mp4", info_of(10));
    doc.toggle_playback();
    doc.advance_playback(1.0);
    // A drag of 0.4 % of T scrubs without selecting; it stops playback.
    apply_timeline_input(doc, {true, 5.04f, 5.0f, true, false, false, false});
    EXPECT_FALSE(doc.playing());
    EXPECT_FALSE(doc.selection);
    EXPECT_FLOAT_EQ(doc.position, 5.04f);
    apply_timeline_input(doc, {true, 5.04f, 5.0f, false, true, false, true});
    EXPECT_FALSE(doc.selection);
    // The anchor has to go when the drag ends, even if nothing was selected, so that the next drag
    // starts from its own press.
    EXPECT_FALSE(doc.drag_anchor);
    // 0.6 % selects; right to left is stored ordered when the drag ends.
    apply_timeline_input(doc, {true, 4.94f, 5.0f, true, false, false, false});
    ASSERT_TRUE(doc.selection);
    // While the drag goes on, the pair is anchor first and pointer second, so it may run
    // backwards. Code that reads the selection in the middle of a drag cannot rely on its order.
    EXPECT_FLOAT_EQ(doc.selection->first, 5.0f);
    EXPECT_FLOAT_EQ(doc.selection->second, 4.94f);
    apply_timeline_input(doc, {true, 2.0f, 5.0f, false, true, false, false});
    apply_timeline_input(doc, {true, 2.0f, 5.0f, false, true, false, true});
    ASSERT_TRUE(doc.selection);
    EXPECT_FLOAT_EQ(doc.selection->first, 2.0f);
    EXPECT_FLOAT_EQ(doc.selection->second, 5.0f);
    // Ordering the pair does not move the playhead, which stays where the pointer let go.
    EXPECT_FLOAT_EQ(doc.position, 2.0f);
    // A click while playing clears the selection and plays on from there.
    doc.toggle_playback();
    doc.advance_playback(2.0);
    apply_timeline_input(doc, {true, 7.0f, 7.0f, false, false, true, false});
    EXPECT_FALSE(doc.selection);
    EXPECT_FLOAT_EQ(doc.position, 7.0f);
    ASSERT_TRUE(doc.play_anchor);
    // NaN marks an anchor that has no clock time yet. The next advance, at 3.0, supplies it
    // without moving, and the one at 3.5 then adds 0.5 s to reach 7.5. Keeping the old clock time
    // of 2.0 would have jumped ahead by the second in between.
    EXPECT_TRUE(std::isnan(doc.play_anchor->time));
    doc.advance_playback(3.0);
    doc.advance_playback(3.5);
    EXPECT_FLOAT_EQ(doc.position, 7.5f);
}

TEST(VideoSaveDialog, ProposesRecordingWithTheVideosExtension) {
    // The extension is kept as written, case included. A trailing dot counts as an empty extension
    // and is kept, unlike in the H.265 temporary's name. Names without an extension, and
    // extensions that are not valid UTF-8, get mp4.
    const struct {
        const char* path;
        const char* name;
        const char* ext;
    } cases[] = {{"/v/talk.mov", "Recording.mov", "mov"},
                 {"/v/clip.MP4", "Recording.MP4", "MP4"},
                 {"/v/clip", "Recording.mp4", "mp4"},
                 {"/v/.hidden", "Recording.mp4", "mp4"},
                 {"/v/x.", "Recording.", ""},
                 {"/v/..", "Recording.mp4", "mp4"},
                 {"/v/bad.\xff\xfe", "Recording.mp4", "mp4"}};
    for (const auto& c : cases) {
        const SaveProposal p = video_save_proposal(c.path);
        EXPECT_EQ(p.file_name, c.name) << c.path;
        EXPECT_EQ(p.filter_name, "Video");
        EXPECT_EQ(p.extension, c.ext) << c.path;
    }
}

TEST(VideoSaveDialog, GifNamesAndRangeText) {
    // Every trailing .mp4 is taken off first, then every trailing .mov, and neither is tried
    // again. So a.mov.mp4 becomes a, but a.mp4.mov.mp4 stops at a.mp4. The match is
    // case-sensitive, which is why clip.MP4 keeps its ending.
    const struct {
        const char* title;
        const char* name;
    } cases[] = {{"clip.mp4", "clip.gif"},         {"clip.MP4", "clip.MP4.gif"},
                 {"a.mov.mp4", "a.gif"},           {"Screen 12", "Screen 12.gif"},
                 {"x.mov.mov.mp4.mp4", "x.gif"},   {"x.mp4.mov", "x.mp4.gif"},   {"a.mp4.mov.mp4", "a.mp4.gif"}};
    for (const auto& c : cases) EXPECT_EQ(gif_file_name(c.title), c.name) << c.title;

    EXPECT_EQ(gif_range_text(std::pair(2.5f, 6.0f)), "Exports the selection (2.5s \u2013 6.0s)");
    EXPECT_EQ(gif_range_text(std::pair(6.0f, 2.5f)), "Exports the selection (2.5s \u2013 6.0s)");
    EXPECT_EQ(gif_range_text(std::nullopt),
              "Exports the whole video (select a section to export part of it)");
}

TEST(VideoSaveDialog, WorkOrdersCarryTheCutsAndTheSelection) {
    VideoDoc doc = VideoDoc::described("/v/clip.mp4", info_of(10));
    EXPECT_FALSE(save_order(doc, "/out/a.mp4", false).kept) << "no cuts: a plain copy";
    doc.selection = {2, 4};
    // Cutting 2–4 out of ten seconds leaves two ranges, one ending at 2 and one starting at 4.
    doc.cut_selection();
    const SaveOrder save = save_order(doc, "/out/a.mp4", true);
    ASSERT_TRUE(save.kept);
    ASSERT_EQ(save.kept->size(), 2u);
    EXPECT_DOUBLE_EQ((*save.kept)[0].end.seconds(), 2);
    EXPECT_DOUBLE_EQ((*save.kept)[1].start.seconds(), 4);
    EXPECT_TRUE(save.hevc);
    EXPECT_EQ(save.source, "/v/clip.mp4");

    // Stored backwards, as in the middle of a drag from right to left; the order must still run
    // from 2.5 to 6.
    doc.selection = {6, 2.5f};
    doc.gif = {20, 640, false, false};
    const GifOrder gif = gif_order(doc, "/out/a.gif");
    ASSERT_TRUE(gif.settings.range);
    EXPECT_NEAR(gif.settings.range->start.seconds(), 2.5, 1e-6);
    EXPECT_NEAR(gif.settings.range->end.seconds(), 6, 1e-6);
    EXPECT_EQ(gif.settings.fps, 20u);
    EXPECT_EQ(gif.settings.max_width, 640u);
    EXPECT_FALSE(gif.settings.loop_forever);
    EXPECT_FALSE(gif.settings.dither);
    doc.selection.reset();
    EXPECT_FALSE(gif_order(doc, "/out/a.gif").settings.range) << "the whole video";
}

TEST(VideoSaveDialog, NoEncoderMeansNoHevc) {
    ::setenv("QY_CAPTURE_NO_FFMPEG", "1", 1);  // the next case gets its environment back
    // The user's wish for H.265 counts only when an encoder can be found, so even true comes back
    // as false.
    EXPECT_FALSE(save_as_hevc(true));
    EXPECT_FALSE(save_as_hevc(false));
}

// [SECTION] The decoder

TEST(VideoDecoder, ShowsTheLatestFrameAskedFor) {
    const fs::path movie = numbered_movie("view-decoder.mp4", 90, 30, 64, 48);
    auto reader = qy::capture::video::reader::VideoReader::open(movie);
    ASSERT_TRUE(reader) << reader.error().to_string();
    FrameWorker worker = FrameWorker::start(std::move(*reader));
    WakeCounter woken;
    worker.set_wake(woken.wake());
    // Many requests at once: the last one is what ends up shown.
    for (std::uint64_t i = 0; i < 60; ++i) worker.show(i);
    worker.show(77);
    std::optional<DecodedFrame> last;
    // A wake need not bring a frame, and earlier requests may be shown on the way, so the loop
    // takes whatever is there until 77 arrives. Each round asks for one more wake in total.
    for (int n = 1; n < 200 && (!last || last->index != 77); ++n) {
        ASSERT_TRUE(woken.wait_for(n));
        if (auto f = worker.take_shown()) last = std::move(f);
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->index, 77u);
    // The number is read from the picture itself, so the index and the pixels are shown to belong
    // together.
    EXPECT_EQ(number_of(last->image), 77);

    // One-off frames come with their own answer; the poster is frame 0.
    std::promise<Result<core::RgbaImage>> promise;
    auto answer = promise.get_future();
    // The callback holds the promise by reference, so the promise has to live until the answer has
    // come.
    worker.ask(45, [&](Result<core::RgbaImage> f) { promise.set_value(std::move(f)); });
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    auto frame = answer.get();
    ASSERT_TRUE(frame) << frame.error().to_string();
    EXPECT_EQ(number_of(*frame), 45);
    // Read before the poster is asked for; a wake that came between the request and a later
    // reading would be counted as old, and the wait below would miss it.
    const int before = woken.count();
    auto poster = worker.take_poster(32);
    // The first call may find no poster ready. One more wake then announces it, and the second
    // call has to deliver it.
    if (!poster) {
        ASSERT_TRUE(woken.wait_for(before + 1));
        poster = worker.take_poster(32);
    }
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width(), 32u);
    // The 64 × 48 frame at width 32 keeps its shape: 48 × 32 / 64 = 24.
    EXPECT_EQ(poster->height(), 24u);
}

}  // namespace
}  // namespace qy::app::video_tab::test
