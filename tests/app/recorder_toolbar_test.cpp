// The recorder toolbar's rules: the options handed to the pipeline, where
// the bar goes, its size, its texts and the frame's geometry and colours.

#include "app/capture/helper/border.hpp"
#include "app/capture/helper/recorder_layout.hpp"

#include <gtest/gtest.h>

namespace qy::app::capture_ui::helper {
namespace {

// Checks the plain functions behind the recorder toolbar, mostly with tables of inputs and
// expected values. They cover the path from the user's video options to the options for the
// pipeline, then the choice of monitor, the bar's position and size, its timer and countdown
// texts, and the strips and colours of the frame round the recorded region. The tests keep no
// state between them and can run in any order. The placement test uses 470 × 58, the size the
// toolbar has in its plain state.
TEST(RecordOptionsTest, ClampsAndDefaultsWhatThePipelineGets) {
    struct Case {
        std::uint32_t fps;
        float webcam_size;
        std::uint32_t want_fps;
        float want_size;
    };
    // The frame rate is held to 5 to 60 and the webcam size to 0.08 to 0.5. So 0 and 3 both become
    // 5, 75 becomes 60, and values within range, such as 30 and 0.22, pass unchanged.
    for (const Case c : {Case{0, 0.9f, 5, 0.5f}, Case{3, 0.01f, 5, 0.08f}, Case{75, 0.22f, 60, 0.22f},
                         Case{30, 0.5f, 30, 0.5f}}) {
        SCOPED_TRACE(c.fps);
        core::VideoOptions v;
        v.fps = c.fps;
        v.webcam = true;
        v.webcam_size = c.webcam_size;
        const auto o = record_options("/tmp/out.mp4", v, core::IRect{10, 20, 300, 200});
        EXPECT_EQ(o.fps, c.want_fps);
        ASSERT_TRUE(o.webcam);
        EXPECT_FLOAT_EQ(o.webcam->size, c.want_size);
    }

    core::VideoOptions v;
    v.microphone = true;
    v.webcam = false;
    v.max_duration_secs = 300;
    v.record_cursor = false;
    v.reduce_noise = true;
    // A region left of the origin, as on a monitor placed to the left of the main one, must keep
    // its negative x.
    auto o = record_options("/tmp/out.mp4", v, core::IRect{-1920, 0, 1920, 1080});
    // With the microphone on and no device named, the name "default" is filled in.
    EXPECT_EQ(o.microphone_device, "default");
    EXPECT_FALSE(o.webcam);
    EXPECT_EQ(o.max_duration, std::chrono::seconds(300));
    EXPECT_EQ(o.region, (qy::core::IRect{-1920, 0, 1920, 1080}));
    EXPECT_FALSE(o.record_cursor);
    EXPECT_TRUE(o.reduce_noise);
    EXPECT_EQ(o.output, "/tmp/out.mp4");

    v.microphone_device = "USB Mic";
    EXPECT_EQ(record_options("x", v, {}).microphone_device, "USB Mic");
    // The device name is still set here, so this shows that the switch wins over a remembered
    // name.
    v.microphone = false;
    EXPECT_FALSE(record_options("x", v, {}).microphone_device);
}

// Each monitor made here is marked primary, so in the list of two the flag cannot decide which one
// is picked.
qy::capture::MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    qy::capture::MonitorInfo m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = 1;
    m.is_primary = true;
    return m;
}

TEST(PlaceNearTest, BelowAboveOrInsideAndKeptOnTheMonitor) {
    const auto fhd = monitor(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        core::IRect region;
        std::optional<qy::capture::MonitorInfo> mon;
        core::Point want;
    };
    // The bar is centred under the region: 100 + 640 / 2 - 470 / 2 = 185, and 100 + 480 + 12 =
    // 592. In the second case the bar would end at 600 + 460 + 12 + 58 = 1130, past 1080, so it
    // goes above. On the 400 wide monitor the 470 wide bar cannot fit, and the left margin wins
    // over the right one.
    const Case cases[] = {
        {"room below: 12 under, centred", {100, 100, 640, 480}, fhd, {185, 592}},
        {"no room below: 12 above", {100, 600, 640, 460}, fhd, {185, 600 - 58 - 12}},
        {"whole monitor: 8 above its bottom, inside", {0, 0, 1920, 1080}, fhd, {725, 1080 - 58 - 8}},
        {"near the left edge: 4 in", {0, 100, 100, 100}, fhd, {4, 212}},
        {"near the right edge: 4 in", {1900, 100, 20, 100}, fhd, {1920 - 470 - 4, 212}},
        {"narrow monitor: 4 from its left", {2000, 0, 200, 100}, monitor(2000, 0, 400, 800), {2004, 112}},
        {"no monitor: 1920 × 1080 bounds", {100, 100, 640, 480}, std::nullopt, {185, 592}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_near(c.region, 470, 58, c.mon), c.want);
    }
    // The monitor is the one under the region's centre.
    const std::vector list{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
    // The centre is 1800 + 200 = 2000, past the border at 1920, though the region starts on the
    // first monitor. The next region has its centre at 1900 and stays on the first.
    EXPECT_EQ(monitor_for(core::IRect{1800, 0, 400, 100}, list)->x, 1920);
    EXPECT_EQ(monitor_for(core::IRect{1700, 0, 400, 100}, list)->x, 0);
}

// An error adds 22 to the height in both layouts: 58 becomes 80 and 100 becomes 122. The width
// depends on the first flag alone.
TEST(ToolbarSizeTest, WideWhileDrawingOrChoosingTheWebcamAndHigherWithAnError) {
    EXPECT_EQ(toolbar_size(false, false), (ToolbarSize{470, 58}));
    EXPECT_EQ(toolbar_size(true, false), (ToolbarSize{575, 100}));
    EXPECT_EQ(toolbar_size(false, true), (ToolbarSize{470, 80}));
    EXPECT_EQ(toolbar_size(true, true), (ToolbarSize{575, 122}));
}

// Seconds are rounded to tenths before minutes are split off: 59.96 becomes 60.0 and shows as
// 1:00.0, where the other order would give 0:60.0. Negative times show as zero.
TEST(TimerTextTest, MinutesAndTenths) {
    const std::pair<double, const char*> cases[] = {
        {7.43, "0:07.4"}, {754.2, "12:34.2"}, {720, "12:00.0"}, {300, "5:00.0"}, {0, "0:00.0"},
        {-3, "0:00.0"},   {59.96, "1:00.0"},  {119.97, "2:00.0"}, {59.94, "0:59.9"},
    };
    for (auto [secs, want] : cases) EXPECT_EQ(timer_text(secs), want) << secs;
}

// Rounding goes up, so 2.01 still reads 3 and exactly 2.0 reads 2; the last fraction of a second
// shows 1, not 0.
TEST(CountdownTextTest, CountsWholeSecondsUp) {
    const std::pair<float, const char*> cases[] = {{3.0f, "Recording starts in 3"},
                                                   {2.01f, "Recording starts in 3"},
                                                   {2.0f, "Recording starts in 2"},
                                                   {1.5f, "Recording starts in 2"},
                                                   {0.2f, "Recording starts in 1"}};
    for (auto [left, want] : cases) EXPECT_EQ(countdown_text(left), want) << left;
}

// Strips are 3 thick. The top and bottom ones span 640 + 2 × 3 = 646 and so include the corners,
// while the side strips are only as high as the region and do not overlap them.
TEST(BorderTest, StripsTouchTheRegionFromOutside) {
    const auto s = border_strips(core::IRect{100, 50, 640, 480});
    EXPECT_EQ(s[0], (BorderStrip{97, 47, 646, 3}));
    EXPECT_EQ(s[1], (BorderStrip{97, 530, 646, 3}));
    EXPECT_EQ(s[2], (BorderStrip{97, 50, 3, 480}));
    EXPECT_EQ(s[3], (BorderStrip{740, 50, 3, 480}));
    // At the screen's corner the top and left strips start off screen.
    const auto corner = border_strips(core::IRect{0, 0, 10, 10});
    EXPECT_EQ(corner[0], (BorderStrip{-3, -3, 16, 3}));
    EXPECT_EQ(corner[2], (BorderStrip{-3, 0, 3, 10}));
}

TEST(BorderTest, ColourTellsTheRecordingsState) {
    EXPECT_EQ(border_color(BorderState::Recording), shell::rgb(255, 59, 48));
    EXPECT_EQ(border_color(BorderState::Paused), shell::rgb(245, 176, 31));
    EXPECT_EQ(border_color(BorderState::Waiting), shell::rgb(255, 138, 31));
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
