// A real recording as the main window asks for one: the helper process gets a
// Record request, its toolbar starts the capture library's recorder at once,
// the length limit stops it, and the answer names a movie ffprobe reads.
// Screen Draw in that recording, clicked and dragged with real input, shows
// its mark on the screen and in the movie.

#include "app/capture/helper/protocol.hpp"
#include "app/frame/test_harness.hpp"
#include "capture/movie_probe.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "helper_answer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;

// The helper process recording `r` (no countdown, started at once) into
// dir/recording.mp4, its settings in dir/config.
std::optional<Child> spawn_recorder(const fs::path& dir, RecordRequest r) {
    r.video.countdown = false;
    r.output = (dir / "recording.mp4").string();
    r.auto_start = true;
    const fs::path request = dir / "request.json";
    std::ofstream(request) << encode_request(HelperRequest(r));
    ::setenv("QUILLOTYPE_LOG", "off", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    return Child::spawn({QY_PROGRAM, "--capture-helper", request.string()});
}

TEST(RecordingHelperX11, ARecordRequestStopsAtItsLengthLimitWithAMovie) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const fs::path dir = fs::temp_directory_path() / ("qy-record-helper-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");

    RecordRequest r;
    r.region = core::IRect{100, 100, 640, 480};
    r.video.fps = 30;
    r.video.max_duration_secs = 2;
    auto child = spawn_recorder(dir, r);
    ASSERT_TRUE(child);
    // The limit ends the recording by itself.
    const HelperResponse answer = read_answer(*child, response::Cancelled{});
    const auto* video = std::get_if<response::Video>(&answer);
    ASSERT_TRUE(video) << encode_response(answer);
    EXPECT_EQ(video->width, 640u);
    EXPECT_EQ(video->height, 480u);
    EXPECT_FALSE(video->has_audio);
    EXPECT_NEAR(video->duration_secs, 2.0, 0.3);
    ASSERT_TRUE(fs::exists(video->path)) << video->path;
    const auto probed = qy::capture::test::ffprobe(video->path);
    EXPECT_EQ(probed.streams, std::vector<std::string>{"video:h264"});
    EXPECT_NEAR(probed.duration, 2.0, 0.3);
    // Nothing but the movie is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(video->path).parent_path()))
        if (e.is_regular_file() && e.path().extension() != ".json") names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(video->path).filename().string()});
    fs::remove_all(dir);
}

// The geometry (x, y, width, height) of the visible window called `name`.
// True once the visible window called `upper` stands above the one called
// `lower` in the window manager's stacking (its client list, bottom to top).
bool stacked_above(const std::string& upper, const std::string& lower) {
    auto child = Child::spawn(
        {"sh", "-c",
         "u=$(xdotool search --onlyvisible --name '^" + upper + "$' | head -1); "
         "l=$(xdotool search --onlyvisible --name '^" + lower + "$' | head -1); "
         "[ -n \"$u\" ] && [ -n \"$l\" ] || exit 0; "
         "for w in $(xprop -root -notype _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\\n' | grep '^0x'); do "
         "[ $((w)) -eq $u ] && echo upper; [ $((w)) -eq $l ] && echo lower; done; true"});
    if (!child) return false;
    std::string order;
    while (auto line = child->read_line(std::chrono::seconds(10))) order += *line + " ";
    child->wait_exit();
    return order == "lower upper ";
}

std::optional<std::array<int, 4>> visible_window(const std::string& name) {
    auto child = Child::spawn({"sh", "-c",
                               "for w in $(xdotool search --onlyvisible --name '^" + name +
                                   "$'); do xdotool getwindowgeometry --shell $w; done"});
    if (!child) return std::nullopt;
    std::array<int, 4> g{};
    int seen = 0;
    while (auto line = child->read_line(std::chrono::seconds(10))) {
        for (auto [key, i] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}})
            if (line->starts_with(key)) {
                g[static_cast<std::size_t>(i)] = std::stoi(line->substr(std::strlen(key)));
                ++seen;
            }
    }
    child->wait_exit();
    if (seen < 4) return std::nullopt;
    return g;
}

// Polls `pred` every 50 ms until it holds or the limit passes.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the poll's period: the helper is another process
    }
    return pred();
}

std::array<std::uint8_t, 3> screen_rgb(int x, int y) {
    auto img = qy::capture::screen::capture_region(core::IRect{x, y, 1, 1});
    if (!img) return {0, 0, 0};
    const auto p = img->pixel(0, 0);
    return {p.r, p.g, p.b};
}

// The arrow's red (235, 59, 45), allowing for the encoder.
bool reddish(core::Rgba8 p) { return p.r > 170 && p.g < 120 && p.b < 120; }

TEST(RecordingHelperX11, ScreenDrawMarksShowOnTheScreenAndInTheMovie) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const fs::path dir =
        fs::temp_directory_path() / ("qy-record-draw-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    const core::IRect region{200, 150, 640, 360};

    RecordRequest r;
    r.region = region;
    r.video.fps = 30;
    r.video.record_cursor = false;
    r.video.max_duration_secs = 120;  // only if a click went astray
    auto child = spawn_recorder(dir, r);
    ASSERT_TRUE(child);

    // Recording: the frame round the region turns red.
    ASSERT_TRUE(eventually([&] {
        return screen_rgb(region.x + 300, region.y - 2) == std::array<std::uint8_t, 3>{255, 59, 48};
    }, std::chrono::seconds(90))) << "the recording did not start";  // a helper start under load
    auto bar = visible_window("Quillotype Recorder");
    ASSERT_TRUE(bar);
    // The fifth button of the recording row (34 wide, 8 apart, 10 in).
    const int pen_x = (*bar)[0] + 10 + 4 * 42 + 17, row_y = (*bar)[1] + 29;
    ASSERT_EQ(qy::capture::test::run({"xdotool", "mousemove", std::to_string(pen_x),
                                      std::to_string(row_y), "click", "1"}),
              0);
    ASSERT_TRUE(eventually([&] {
        return visible_window("Quillotype Screen Draw") ==
               std::array<int, 4>{region.x, region.y, static_cast<int>(region.w),
                                  static_cast<int>(region.h)};
    })) << "no drawing window over the region";

    // An arrow (the first tool) dragged across the region, in steps.
    const int x0 = region.x + 100, y0 = region.y + 100, x1 = region.x + 400, y1 = region.y + 250;
    ASSERT_EQ(qy::capture::test::run({"xdotool", "mousemove", std::to_string(x0),
                                      std::to_string(y0), "mousedown", "1"}),
              0);
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(
            qy::capture::test::run({"xdotool", "mousemove", std::to_string(x0 + (x1 - x0) * i / 6),
                                    std::to_string(y0 + (y1 - y0) * i / 6)}),
            0);
    ASSERT_EQ(qy::capture::test::run({"xdotool", "mouseup", "1"}), 0);
    const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    EXPECT_TRUE(eventually([&] {
        const auto c = screen_rgb(mx, my);
        return reddish({c[0], c[1], c[2], 255});
    })) << "the mark is not on the screen";
    auto drawn = qy::capture::screen::capture_region(region);
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(frame::write_png(*drawn, fs::path(QY_BUILD_DIR) / "screen-draw-recording.png"));
    // Beside the shaft the recorded desktop shows through the backdrop.
    EXPECT_FALSE(reddish(drawn->pixel(static_cast<std::uint32_t>(mx - region.x),
                                      static_cast<std::uint32_t>(my - region.y - 30))));

    // Recorded a little longer with the mark, then stopped from the bar
    // (now two rows high, the recording row on top).
    const auto t0 = std::chrono::steady_clock::now();
    eventually([&] { return std::chrono::steady_clock::now() - t0 > std::chrono::seconds(1); });
    bar = visible_window("Quillotype Recorder");
    ASSERT_TRUE(bar);
    ASSERT_EQ(qy::capture::test::run({"xdotool", "mousemove", std::to_string((*bar)[0] + 10 + 17),
                                      std::to_string((*bar)[1] + 28), "click", "1"}),
              0);
    const HelperResponse answer = read_answer(*child, response::Cancelled{});
    const auto* video = std::get_if<response::Video>(&answer);
    ASSERT_TRUE(video) << encode_response(answer);

    // The movie's last frame holds the mark where it was drawn.
    const fs::path still = dir / "last.png";
    ASSERT_EQ(qy::capture::test::run({"ffmpeg", "-loglevel", "error", "-y", "-sseof", "-0.5", "-i",
                                      video->path, "-frames:v", "1", still.string()}),
              0);
    auto frame_png = frame::read_png(still);
    ASSERT_TRUE(frame_png) << frame_png.error().to_string();
    ASSERT_EQ(frame_png->width(), region.w);
    const auto px = frame_png->pixel(static_cast<std::uint32_t>(mx - region.x),
                                     static_cast<std::uint32_t>(my - region.y));
    EXPECT_TRUE(reddish(px)) << int(px.r) << "," << int(px.g) << "," << int(px.b);
    (void)frame::write_png(*frame_png, fs::path(QY_BUILD_DIR) / "screen-draw-movie-frame.png");
    fs::remove_all(dir);
}

// Under a window manager (openbox), a drawing window over the whole screen
// leaves the toolbar on top: its pen button, clicked again, ends drawing
// instead of drawing a dot on the still image of the toolbar.
TEST(RecordingHelperOpenbox, ScreenDrawOverTheWholeScreenLeavesTheToolbarOnTop) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (qy::capture::test::run({"sh", "-c", "command -v openbox >/dev/null"}) != 0)
        GTEST_SKIP() << "openbox is not installed";
    const fs::path dir = fs::temp_directory_path() / ("qy-record-wm-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto wm = Child::spawn({"openbox", "--sm-disable"});
    ASSERT_TRUE(wm);
    ASSERT_TRUE(eventually([] {
        return qy::capture::test::run(
                   {"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0;
    })) << "openbox did not start";

    RecordRequest r;
    r.region = core::IRect{0, 0, 1920, 1080};
    r.video.fps = 10;
    r.video.record_cursor = false;
    r.video.max_duration_secs = 120;  // only if a click went astray
    auto child = spawn_recorder(dir, r);
    ASSERT_TRUE(child);

    std::optional<std::array<int, 4>> bar;
    ASSERT_TRUE(
        eventually([&] { return (bar = visible_window("Quillotype Recorder")).has_value(); }));
    // Recording once the row's dot blinks red.
    const int dot_x = (*bar)[0] + 10 + 5 * 42 + 7, row_y = (*bar)[1] + 29;
    ASSERT_TRUE(eventually([&] {
        return screen_rgb(dot_x, row_y) == std::array<std::uint8_t, 3>{255, 59, 48};
    }, std::chrono::seconds(90))) << "the recording did not start";  // a helper start under load
    auto click = [](int x, int y) {
        return qy::capture::test::run(
            {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    };
    const int pen_x = (*bar)[0] + 10 + 4 * 42 + 17;
    ASSERT_EQ(click(pen_x, row_y), 0);
    ASSERT_TRUE(eventually([&] { return visible_window("Quillotype Screen Draw").has_value(); }))
        << "no drawing window";
    // The bar grows a row below, its own row staying where it was.
    ASSERT_TRUE(eventually([&] {
        bar = visible_window("Quillotype Recorder");
        return bar && (*bar)[3] == 100;
    }));
    // The drawing window opens on top; the toolbar raises itself above it
    // in its own time, and a click before that would land on the drawing.
    ASSERT_TRUE(eventually([] { return stacked_above("Quillotype Recorder", "Quillotype Screen Draw"); }))
        << "the toolbar stayed under the drawing window";
    const int top_row_y = (*bar)[1] + 28;
    ASSERT_EQ(click(pen_x, top_row_y), 0);
    EXPECT_TRUE(eventually([&] { return !visible_window("Quillotype Screen Draw").has_value(); }))
        << "the click went to the drawing window over the toolbar";

    // Back to one row, Stop ends the recording.
    ASSERT_TRUE(eventually([&] {
        bar = visible_window("Quillotype Recorder");
        return bar && (*bar)[3] == 58;
    }));
    ASSERT_EQ(click((*bar)[0] + 10 + 17, (*bar)[1] + 29), 0);
    const HelperResponse answer = read_answer(*child, response::Cancelled{});
    EXPECT_TRUE(std::holds_alternative<response::Video>(answer)) << encode_response(answer);
    wm->stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
