// The session windows' rules that need no display: where the windows go,
// what the countdown shows, how steps and session results are saved and
// answered.

#include "app/capture/helper/countdown.hpp"
#include "app/capture/helper/placement.hpp"
#include "app/capture/helper/save_result.hpp"
#include "app/capture/helper/session_window.hpp"
#include "app/capture/helper/steps_window.hpp"
#include "core/export/open.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::MonitorInfo;
using Monitors = std::optional<std::vector<MonitorInfo>>;

// Feeds hand-built monitors, regions and images to the helper's functions and compares the answers
// with fixed numbers, so no window is opened. Placement is tested in stages: panoramic_spot and
// scrolling_spot choose a place beside the region, keep_clear moves a spot off the region where
// there is room, and window_position turns a logical spot into device pixels. The tests built on
// TempDir write real files and read images back, checking both the picture and the kind of answer.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, bool primary,
                    float scale = 1) {
    MonitorInfo m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.is_primary = primary;
    m.scale = scale;
    return m;
}

// Red holds the column and green the row, so swapped or shifted pixels show up when bytes are
// compared. Both wrap at 256. The result of create is dereferenced directly, so w and h must be
// sizes it accepts.
core::RgbaImage image(std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = *core::RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    return img;
}

// Gives each test an empty folder. The process id keeps test programs running at the same time
// apart; tests within one process reuse the path, which is why SetUp clears it first. StepSaving
// and ResultSaving are aliases of this fixture, giving separate suite names with the same set-up.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("qy-sessions-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // The owner's permissions are restored before the removal, since a folder without write and
    // search permission cannot be emptied.
    void TearDown() override {
        ::chmod(m_dir.c_str(), 0700);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST(SessionWindows, PlacementFollowsThePrimaryMonitor) {
    const Monitors none;
    const Monitors empty = std::vector<MonitorInfo>{};
    const Monitors no_primary = std::vector{monitor(0, 0, 1920, 1080, false)};
    const Monitors second_primary =
        std::vector{monitor(0, 0, 1920, 1080, false), monitor(1920, 0, 2560, 1440, true)};
    const Monitors one = std::vector{monitor(0, 0, 1920, 1080, true)};

    // With no list, an empty list or no monitor marked primary, the place is that of a 1920 by
    // 1080 screen at the origin: 1920 - 204 = 1716 and 1080 - 136 = 944.
    for (const Monitors* m : {&none, &empty, &no_primary})
        EXPECT_EQ(countdown_position(*m), (core::IPoint{1716, 944}));
    // The primary monitor's own origin is added, whatever its place in the list: 1920 + 2560 - 204
    // = 4276 across, and 1440 - 136 = 1304 down.
    EXPECT_EQ(countdown_position(second_primary), (core::IPoint{4276, 1304}));
    EXPECT_EQ(countdown_position(one), (core::IPoint{1716, 944}));

    for (const Monitors* m : {&none, &empty, &no_primary})
        EXPECT_EQ(steps_position(*m), (core::IPoint{1566, 48}));
    EXPECT_EQ(steps_position(one), (core::IPoint{1566, 48}));
    EXPECT_EQ(steps_position(second_primary), (core::IPoint{1920 + 2560 - 354, 48}));
    // The area reaches beyond the window's corner, 4 px to the left and 40 px up, and ends at x =
    // 1562 + 338 = 1900 and y = 8 + 140 = 148.
    EXPECT_EQ(steps_excluded_area({1566, 48}), (qy::core::IRect{1562, 8, 338, 140}));
}

TEST(SessionWindows, PanoramicAndScrollingWindowsSitBesideTheRegion) {
    const auto m = monitor(0, 0, 1920, 1080, true);
    struct Case {
        core::IRect region;
        std::optional<MonitorInfo> monitor;
        core::Point panoramic, scrolling;
    };
    // A window goes 12 px right of the region if enough room is left there: 317 px for the
    // panoramic window, 277 px for the scrolling one. Width 603 ends at 1603, leaving 317, so x is
    // 1615. One pixel less sends the panoramic window to 1000 - 312 = 688; the scrolling window
    // moves to 1000 - 272 = 728 only at width 644.
    const Case cases[] = {
        // 317 px to the right edge: panoramic to the right; scrolling too.
        {{1000, 100, 603, 200}, m, {1615, 100}, {1615, 100}},
        // 316 px: panoramic 312 px to the left.
        {{1000, 100, 604, 200}, m, {688, 100}, {1616, 100}},
        // 277 vs 276 for the scrolling window.
        {{1000, 100, 643, 200}, m, {688, 100}, {1655, 100}},
        {{1000, 100, 644, 200}, m, {688, 100}, {728, 100}},
        // Never further left than the monitor allows.
        {{100, 100, 1700, 200}, m, {4, 100}, {0, 100}},
        // A region above the monitor's top: the scrolling window stays on it.
        {{100, -50, 1700, 200}, m, {4, -50}, {0, 0}},
        // No monitor: the bounds of a 1920-wide screen at the origin.
        {{1000, 100, 604, 200}, std::nullopt, {688, 100}, {1616, 100}},
    };
    for (const Case& c : cases) {
        // Cases are traced by region width, which repeats between some of them, so check the
        // expected numbers as well when one fails.
        SCOPED_TRACE(c.region.w);
        const auto p = panoramic_spot(c.region, c.monitor);
        const auto s = scrolling_spot(c.region, c.monitor);
        EXPECT_EQ(p.x, c.panoramic.x);
        EXPECT_EQ(p.y, c.panoramic.y);
        EXPECT_EQ(s.x, c.scrolling.x);
        EXPECT_EQ(s.y, c.scrolling.y);
    }
}

// On a scaled X11 screen windows are placed in device pixels: a spot of
// logical pixels placed as it is would land at half its distance from the
// origin on a screen scaled by 2.
TEST(SessionWindows, SpotsArePlacedInTheWindowSystemsPixels) {
    struct Case {
        core::Point spot;
        std::optional<MonitorInfo> monitor;
        core::IPoint position;
    };
    // Both coordinates are multiplied by the monitor's scale, so 688 at 1.25 becomes 860. The
    // product covers negative origins too: -940 at scale 2 is -1880. Without a monitor the spot is
    // only rounded to whole pixels, 99.6 giving 100.
    const Case cases[] = {
        {{1615, 100}, monitor(0, 0, 1920, 1080, true), {1615, 100}},
        {{1615, 100}, monitor(0, 0, 960, 540, true, 2), {3230, 200}},
        {{688, 100}, monitor(0, 0, 1536, 864, true, 1.25f), {860, 125}},
        // The second monitor of a scaled screen, left of the first.
        {{-940, 24}, monitor(-960, 0, 960, 540, false, 2), {-1880, 48}},
        {{1615.4f, 99.6f}, std::nullopt, {1615, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spot.x);
        EXPECT_EQ(window_position(c.spot, c.monitor), c.position);
    }
}

TEST(SessionWindows, TheWindowNeverCoversTheCapturedRegion) {
    const auto left = monitor(0, 0, 1920, 1080, true);
    const auto right = monitor(1920, 0, 1920, 1080, false);
    struct Case {
        const char* what;
        core::IRect region;
        std::vector<MonitorInfo> monitors;
        core::Point spot;
    };
    // The places are tried in the order of the cases: beside, below, above, then another monitor.
    // Below gives 100 + 500 + 12 = 612, above gives 500 - 12 - 330 = 158, and another monitor is
    // entered 24 px from its corner. When all of these fail, the spot passed in is kept, even
    // though it overlaps the region.
    const Case cases[] = {
        {"room beside", {400, 100, 800, 600}, {left}, {1212, 100}},
        {"below", {0, 100, 1920, 500}, {left}, {4, 612}},
        {"above", {0, 500, 1920, 580}, {left}, {4, 158}},
        {"another monitor", {0, 0, 1920, 1080}, {left, right}, {1944, 24}},
        {"nowhere else", {0, 0, 1920, 1080}, {left}, {4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window is taken as 300 by 330. The starting spot comes from panoramic_spot, so a
        // change to its rules can alter these results as well.
        const auto spot = keep_clear(panoramic_spot(c.region, left), 300, 330, c.region, left, c.monitors);
        EXPECT_EQ(spot.x, c.spot.x);
        EXPECT_EQ(spot.y, c.spot.y);
    }
}

TEST(SessionWindows, CountdownShowsWholeSecondsRoundedUp) {
    // Rounding up keeps 1 on show until the time has run out, as 0.2 shows. Negative and NaN
    // inputs give 0, and a value too large for 32 bits stops at 4294967295; converting such floats
    // directly to an unsigned integer would be undefined behaviour.
    const std::pair<float, std::uint32_t> cases[] = {
        {5.0f, 5}, {4.001f, 5}, {4.0f, 4}, {0.2f, 1}, {0.0f, 0}, {-3.0f, 0}, {NAN, 0}, {1e12f, 4294967295u},
    };
    for (const auto& [remaining, shown] : cases) EXPECT_EQ(countdown_label(remaining), shown) << remaining;
}

TEST(SessionWindows, PreviewsShrinkToFitButNeverGrow) {
    // The smallest of the two ratios and 1 wins. Here 240 / 480 = 0.5 and 200 / 100 = 2 give 0.5;
    // in the next line the height decides, with 50 / 200 = 0.25.
    EXPECT_FLOAT_EQ(fit_scale(240, 200, 480, 100), 0.5f);
    EXPECT_FLOAT_EQ(fit_scale(240, 50, 480, 200), 0.25f);
    EXPECT_FLOAT_EQ(fit_scale(1000, 1000, 100, 100), 1.0f);
    EXPECT_FLOAT_EQ(fit_scale(10, 10, 0, 0), 1.0f);  // sizes below 1 count as 1
}

using StepSaving = TempDir;

// The width and the click's x are chosen by the caller, so that a test can tell one step from
// another after saving. Height, click y and app name are fixed.
qy::capture::step_capture::Step step(std::uint32_t w, std::int32_t cx, std::string title) {
    qy::capture::step_capture::Step s;
    s.image = image(w, 10);
    s.click = {cx, 3};
    s.title = std::move(title);
    s.app = "App";
    return s;
}

TEST_F(StepSaving, EveryStepBecomesAPngNamedByIdAndIndex) {
    std::vector<qy::capture::step_capture::Step> steps;
    // Width, click and title all depend on i, so steps saved or answered in the wrong order fail
    // the checks below.
    for (int i = 0; i < 3; ++i) steps.push_back(step(20 + i, i * 10, "T" + std::to_string(i)));
    const auto answer = save_steps(std::move(steps), m_dir.string());
    const auto* items = std::get_if<HelperResponse::Steps>(&answer);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->items.size(), 3u);
    // The id is 32 lowercase hex digits and the group captures the step's index, which must equal
    // its position in the answer.
    const std::string name = "step-[0-9a-f]{32}-([0-9])\\.png";
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& item = items->items[i];
        const std::string file = fs::path(item.path).filename().string();
        const auto m = qy::test::regex_match(file, name);
        ASSERT_TRUE(m) << file;
        EXPECT_EQ(m->groups[1], std::to_string(i));
        EXPECT_EQ(fs::path(item.path).parent_path(), m_dir);
        EXPECT_EQ(item.click, (std::array{static_cast<float>(i * 10), 3.0f}));
        EXPECT_EQ(item.title, "T" + std::to_string(i));
        EXPECT_EQ(item.app, "App");
        auto back = core::export_::open_image(item.path);
        ASSERT_TRUE(back);
        // Reading the file back ties the picture to its item: step 1 must be 21 pixels wide.
        EXPECT_EQ(back->width(), 20 + i);
    }
}

TEST_F(StepSaving, AStepThatCannotBeWrittenIsSkippedAndAllFailingIsAnError) {
    // Counts the calls for an id, so that exactly one step fails. The first and third calls return
    // 32 times 'b' and 'd'; the second puts a slash in the file name.
    int calls = 0;
    // The second id names a folder that does not exist.
    auto ids = [&] { return ++calls == 2 ? std::string("missing/x") : std::string(32, 'a' + calls); };
    std::vector<qy::capture::step_capture::Step> steps;
    for (int i = 0; i < 3; ++i) steps.push_back(step(8, 0, ""));
    const auto answer = save_steps(std::move(steps), m_dir.string(), ids);
    const auto* items = std::get_if<HelperResponse::Steps>(&answer);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->items.size(), 2u);
    // The indices keep the steps' original positions: with step 1 skipped the files end in -0 and
    // -2, not -0 and -1.
    EXPECT_TRUE(items->items[0].path.ends_with("-0.png"));
    EXPECT_TRUE(items->items[1].path.ends_with("-2.png"));

    // A folder nothing can be written to: the steps are not lost as a
    // cancellation; the first cause is answered.
    std::vector<qy::capture::step_capture::Step> more;
    more.push_back(step(8, 0, ""));
    const auto failed = save_steps(std::move(more), (m_dir / "no" / "such").string());
    const auto* error = std::get_if<HelperResponse::Error>(&failed);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.starts_with("saving step: ")) << error->message;

    // No steps at all is a cancellation, unlike steps that were taken but could not be written,
    // which give an error.
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(save_steps({}, m_dir.string())));
}

using ResultSaving = TempDir;

// One image is saved and read back pixel for pixel, then the same image is sent to paths that must
// be refused.
TEST_F(ResultSaving, TheExtensionPicksTheFormatAndErrorsAreAnswered) {
    const auto img = image(30, 20);
    const core::IRect region{0, 0, 30, 20};
    const std::string png = (m_dir / "pano.png").string();
    const auto answer = save_result(img, png, region, core::CaptureType::Panoramic);
    const auto* result = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path, png);
    EXPECT_EQ(result->region, region);
    EXPECT_EQ(result->capture_type, core::CaptureType::Panoramic);
    EXPECT_FALSE(result->cursor);
    auto back = core::export_::open_image(png);
    ASSERT_TRUE(back);
    // PNG is lossless, so the decoded bytes must equal the originals exactly; a lossy format could
    // not be compared this way.
    EXPECT_EQ(back->bytes(), img.bytes());

    // An unusable extension, no extension and a missing folder are all answered as an Error with
    // the same prefix, so a caller need not tell them apart to report them.
    for (const char* bad : {"pano.xyz", "pano", "pano.qyp", "missing/pano.png"}) {
        const auto e = save_result(img, (m_dir / bad).string(), region, core::CaptureType::Scrolling);
        const auto* error = std::get_if<HelperResponse::Error>(&e);
        ASSERT_TRUE(error) << bad;
        EXPECT_TRUE(error->message.starts_with("saving capture: ")) << error->message;
    }
}

TEST(ResultAnswer, ScaleFromTheCornerMonitorAndTheWindowAtTheCentre) {
    const core::IRect region{0, 0, 101, 40};
    EXPECT_EQ(region_centre(region), (core::IPoint{50, 20}));
    // Half the size, rounded down, is added to the corner: -101 + 50 = -51 and -3 + 1 = -2.
    // Halving the sum of the two edges with C++ integer division would round towards zero and give
    // -50 and -1.
    EXPECT_EQ(region_centre(core::IRect{-101, -3, 101, 3}), (core::IPoint{-51, -2}));

    struct Case {
        ScreenFacts facts;
        float scale;
        std::optional<std::string> app, title;
    };
    qy::capture::WindowInfo named;
    named.app_name = "Editor";
    named.title = "notes.txt";
    qy::capture::WindowInfo nameless;
    // A scale is taken over only if it is usable: a missing monitor, NaN and -1 all give 1. A
    // window without names gives the same empty optionals as no window.
    const Case cases[] = {
        {{monitor(0, 0, 10, 10, false, 2), named}, 2, "Editor", "notes.txt"},
        {{std::nullopt, std::nullopt}, 1, std::nullopt, std::nullopt},
        {{monitor(0, 0, 10, 10, false, NAN), nameless}, 1, std::nullopt, std::nullopt},
        {{monitor(0, 0, 10, 10, false, -1), std::nullopt}, 1, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto answer = save_result(image(1, 1), "x.png", region, core::CaptureType::Scrolling, c.facts);
        // std::get throws if the answer is an Error, so a failed save ends the test here and the
        // fields are not compared.
        const auto& r = std::get<ImageResult>(answer);
        EXPECT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.app_name, c.app);
        EXPECT_EQ(r.window_title, c.title);
    }
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
