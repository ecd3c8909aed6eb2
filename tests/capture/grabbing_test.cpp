// Region grabbing over a scripted backend: the rectangle arithmetic, the
// order of the ways and their giving up, the one-shot captures, and the
// grabs that wait for a still screen.

#include "capture/screen/region_grabber.hpp"
#include "capture/screen/stable_grab.hpp"
#include "fake_backend.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qy::capture::test {
namespace {

using screen::FastPath;
using screen::RegionGrabber;

// Sets only the geometry and the scale; the id, name and primary flag keep MonitorInfo's defaults,
// since these cases read nothing else from the result.
MonitorInfo mon(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, float scale) {
    MonitorInfo m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    return m;
}

TEST(RegionGeometry, PhysicalRectangleRounding) {
    struct Case {
        const char* name;
        core::IRect r;
        MonitorInfo m;
        // rect is the region clipped to the monitor, still in the coordinates of r. physical is
        // that rectangle scaled and counted from the monitor's own corner, while root is scaled
        // but counted from the desktop's origin. For the second monitor at 1.5, x 1290 lies 10 in
        // from 1280, so physical x is 10 * 1.5 = 15, and root x is 1290 * 1.5 = 1935.
        core::IRect rect, physical, root;
    };
    // The edges are rounded and the size is their difference; the size is not rounded by itself.
    // In the last case the left edge 1 * 2.5 = 2.5 goes to 3 and the right edge 2 * 2.5 is 5, so
    // the width is 2, where rounding 2.5 alone would give 3. The height runs from 0 to 2.5, which
    // rounds to 3.
    const Case cases[] = {
        {"corner at 1.25", {0, 0, 100, 100}, mon(0, 0, 1536, 864, 1.25f), {0, 0, 100, 100},
         {0, 0, 125, 125}, {0, 0, 125, 125}},
        {"one pixel in at 1.25", {1, 1, 100, 100}, mon(0, 0, 1536, 864, 1.25f), {1, 1, 100, 100},
         {1, 1, 125, 125}, {1, 1, 125, 125}},
        {"second monitor at 1.5", {1290, 10, 20, 20}, mon(1280, 0, 1280, 720, 1.5f),
         {1290, 10, 20, 20}, {15, 15, 30, 30}, {1935, 15, 30, 30}},
        {"clipped to the monitor", {-50, -50, 100, 100}, mon(0, 0, 1920, 1080, 1.0f),
         {0, 0, 50, 50}, {0, 0, 50, 50}, {0, 0, 50, 50}},
        {"bad scale counts as 1", {5, 5, 10, 10}, mon(0, 0, 100, 100, NAN), {5, 5, 10, 10},
         {5, 5, 10, 10}, {5, 5, 10, 10}},
        {"halves away from zero", {1, 0, 1, 1}, mon(0, 0, 100, 100, 2.5f), {1, 0, 1, 1},
         {3, 0, 2, 3}, {3, 0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = screen::region_geometry(c.r, c.m);
        // An assertion and not an expectation, because the next lines dereference g.
        ASSERT_TRUE(g) << g.error().to_string();
        EXPECT_EQ(g->rect, c.rect);
        EXPECT_EQ(g->physical, c.physical);
        EXPECT_EQ(g->root, c.root);
    }
    // The region starts at x 5000 and the monitor ends at 100, so the clip is empty and the result
    // is an error. The message quotes the rectangle that was asked for, not the clipped one.
    auto off = screen::region_geometry({5000, 0, 10, 10}, mon(0, 0, 100, 100, 1.0f));
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().to_string(),
              "region Rect { x: 5000, y: 0, width: 10, height: 10 } is not on any monitor");
}

// Two equal monitors side by side, sharing the edge x = 1920. No image callback is set here, so a
// test that wants pixels has to set region or full before it hands the backend over.
std::unique_ptr<FakeBackend> two_monitors() {
    auto b = std::make_unique<FakeBackend>();
    b->monitors = {FakeMonitor{.id = 1, .x = 0, .y = 0, .width = 1920, .height = 1080},
                   FakeMonitor{.id = 2, .x = 1920, .y = 0, .width = 1920, .height = 1080}};
    return b;
}

// A grabber covers one monitor, and what hangs over onto the other is dropped. The region
// 1870..1970 has 50 columns on each side, so the tie goes to the second monitor and the clip
// starts at 1920. The region 1800..1950 has 120 columns on the first against 30 on the second, so
// it stays on the first with width 120.
TEST(RegionGrabber, ChoosesAndClipsToTheMonitorOfLargestOverlap) {
    struct Case {
        const char* name;
        core::IRect r;
        std::uint32_t monitor;
        core::IRect rect;
    };
    const Case cases[] = {
        {"equal overlap: the later monitor", {1870, 100, 100, 50}, 2, {1920, 100, 50, 50}},
        {"mostly on the first", {1800, 0, 150, 10}, 1, {1800, 0, 120, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = RegionGrabber::create(c.r, two_monitors(), FastPath::Off);
        ASSERT_TRUE(g) << g.error().to_string();
        EXPECT_EQ(g->monitor().id, c.monitor);
        EXPECT_EQ(g->rect(), c.rect);
    }
}

TEST(RegionGrabber, CreationErrors) {
    // One zero side is enough to count as empty, even though the height is 10 and the corner lies
    // on a monitor.
    auto empty = RegionGrabber::create({0, 0, 0, 10}, two_monitors(), FastPath::Off);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "capture region is empty");

    // No overlap anywhere: the last monitor is chosen, and the clip is empty.
    auto off = RegionGrabber::create({-100, -100, 10, 10}, two_monitors(), FastPath::Off);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().to_string(),
              "region Rect { x: -100, y: -100, width: 10, height: 10 } is not on any monitor");

    // The flag has to be set before the move, because create lists the monitors itself and its
    // error wraps the backend's own message.
    auto b = two_monitors();
    b->monitors_fail = true;
    auto broken = RegionGrabber::create({0, 0, 10, 10}, std::move(b), FastPath::Off);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "cannot enumerate monitors: fake monitors unavailable");
}

TEST(RegionGrabber, RegionCaptureFailureIsLoggedAndGivenUpForGood) {
    qy::test::LogCapture log;
    auto b = two_monitors();
    // The raw pointer is taken before the move. Moving the unique_ptr leaves the object where it
    // is, so the counters can still be read through fake while g is alive.
    FakeBackend* fake = b.get();
    fake->region = [](auto&, auto, auto, auto, auto) -> Result<core::RgbaImage> {
        return fail("no region here");
    };
    // The image has the monitor's listed size, so the crop factor is 1 and the region's numbers
    // are also its pixel numbers.
    fake->full = [](const FakeMonitor&) { return gradient(1920, 1080); };
    auto g = QY_MUST(RegionGrabber::create({10, 20, 30, 40}, std::move(b), FastPath::Off));
    EXPECT_FALSE(g.region_capture_off());
    // The first grab tries the region capture, sees it fail and falls back to the full image
    // within the same call, so the caller still gets a picture. The second and third go straight
    // to the full capture, which gives one region call against three full ones.
    for (int i = 0; i < 3; ++i) {
        auto img = g.grab();
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(img->width(), 30u);
        EXPECT_EQ(img->height(), 40u);
        // The expected colour spells out the position 10, 20 in the full image, so a crop taken
        // from the wrong offset would show here.
        EXPECT_EQ(img->pixel(0, 0), (core::Rgba8{10, 20, 10 ^ 20, 255}));
    }
    EXPECT_EQ(fake->region_calls, 1);
    EXPECT_EQ(fake->full_calls, 3);
    EXPECT_TRUE(g.region_capture_off());
    EXPECT_NE(log.text().find("region capture failed, using full capture with crop: no region here"),
              std::string::npos)
        << log.text();
}

TEST(RegionGrabber, EmptyRegionImageSwitchesRegionCaptureOffQuietly) {
    qy::test::LogCapture log;
    auto b = two_monitors();
    FakeBackend* fake = b.get();
    // A successful result with no pixels is as useless as an error: the grab falls back and the
    // region capture is not tried again. The difference is that no failure is logged, as there is
    // no message to report.
    fake->region = [](auto&, auto, auto, auto, auto) -> Result<core::RgbaImage> {
        return core::RgbaImage{};
    };
    fake->full = [](const FakeMonitor&) { return gradient(1920, 1080); };
    auto g = QY_MUST(RegionGrabber::create({0, 0, 8, 8}, std::move(b), FastPath::Off));
    ASSERT_TRUE(g.grab());
    ASSERT_TRUE(g.grab());
    EXPECT_EQ(fake->region_calls, 1);
    EXPECT_TRUE(g.region_capture_off());
    EXPECT_EQ(log.text().find("region capture failed"), std::string::npos) << log.text();
}

TEST(RegionGrabber, RegionCaptureIsAskedForMonitorRelativePhysicalPixels) {
    auto b = std::make_unique<FakeBackend>();
    b->monitors = {FakeMonitor{.id = 7, .scale = 1.5f, .x = 1280, .y = 0, .width = 1280, .height = 720}};
    FakeBackend* fake = b.get();
    // Declared before g because the callback writes to it by reference during the grab.
    std::array<std::uint32_t, 4> asked{};
    fake->region = [&](auto&, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                       std::uint32_t h) -> Result<core::RgbaImage> {
        asked = {x, y, w, h};
        return gradient(w, h);
    };
    auto g = QY_MUST(RegionGrabber::create({1290, 10, 20, 20}, std::move(b), FastPath::Off));
    auto img = QY_MUST(g.grab());
    // The position is relative to the monitor and scaled: (1290 - 1280) * 1.5 = 15 across, 10 *
    // 1.5 = 15 down, and 20 * 1.5 = 30 for each side.
    EXPECT_EQ(asked, (std::array<std::uint32_t, 4>{15, 15, 30, 30}));
    // The image keeps its physical size; it is not scaled back to the 20 units asked for.
    EXPECT_EQ(img.width(), 30u);
    EXPECT_EQ(fake->full_calls, 0);
}

TEST(RegionGrabber, FullCaptureCropUsesTheImagesOwnScale) {
    // Listed 1920 wide at scale 1, but the image is 2880 wide: factor 1.5.
    auto b = std::make_unique<FakeBackend>();
    b->monitors = {FakeMonitor{.id = 1, .width = 1920, .height = 1080}};
    b->full = [](const FakeMonitor&) { return gradient(2880, 1620); };
    auto g = QY_MUST(RegionGrabber::create({100, 50, 11, 21}, std::move(b), FastPath::Off));
    auto img = QY_MUST(g.grab_inner());
    // x0 = round(150) .. x1 = round(166.5) = 167; y0 = 75 .. y1 = round(106.5) = 107.
    EXPECT_EQ(img.width(), 17u);
    EXPECT_EQ(img.height(), 32u);
    EXPECT_EQ(img.pixel(0, 0), (core::Rgba8{150, 75, 150 ^ 75, 255}));
    // The last pixel is 150 + 16 = 166 across and 75 + 31 = 106 down, so the crop copies
    // neighbouring pixels one to one without resampling, and the far edges 167 and 107 are
    // exclusive.
    EXPECT_EQ(img.pixel(16, 31), (core::Rgba8{166, 106, 166 ^ 106, 255}));
}

TEST(RegionGrabber, FullCaptureFailures) {
    struct Case {
        const char* name;
        // The common function type lets one case return an error and another a plain image in the
        // same table.
        std::function<Result<core::RgbaImage>(const FakeMonitor&)> full;
        const char* message;
    };
    const Case cases[] = {
        {"capture fails", [](const FakeMonitor&) -> Result<core::RgbaImage> { return fail("gone"); },
         "screen capture failed: gone"},
        {"image too small for the region", [](const FakeMonitor&) { return gradient(1920, 10); },
         "region outside captured monitor image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = std::make_unique<FakeBackend>();
        b->monitors = {FakeMonitor{}};
        b->full = c.full;
        // Row 500 is inside the listed monitor, so creation succeeds, but it is beyond the 10 rows
        // of the second case's image. That mismatch can only be noticed once the image has
        // arrived.
        auto g = QY_MUST(RegionGrabber::create({0, 500, 10, 10}, std::move(b), FastPath::Off));
        auto img = g.grab();
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().to_string(), c.message);
    }
}

TEST(OneShotCaptures, CaptureAllAndCaptureMonitor) {
    // Passed by reference to the one-shot functions, which do not take ownership, so the same fake
    // serves the whole test with its callback swapped halfway.
    FakeBackend b;
    b.monitors = {FakeMonitor{.id = 4, .width = 8, .height = 4}, FakeMonitor{.id = 9, .width = 2, .height = 2}};
    // Each image takes its monitor's size, so the widths 8 and 2 tell whose image was returned.
    b.full = [](const FakeMonitor& m) { return gradient(*m.width, *m.height); };
    auto all = QY_MUST(screen::capture_all(b));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first.id, 4u);
    EXPECT_EQ(all[0].second.width(), 8u);
    EXPECT_EQ(all[1].first.id, 9u);
    EXPECT_EQ(all[1].second.width(), 2u);
    EXPECT_EQ(QY_MUST(screen::capture_monitor(b, 9)).width(), 2u);

    auto missing = screen::capture_monitor(b, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "monitor 5 not found");

    // Monitor 4 still works, yet capture_all fails as a whole and does not return a partial list.
    // The message names the monitor that failed and reads the same from both functions.
    b.full = [](const FakeMonitor& m) -> Result<core::RgbaImage> {
        if (m.id == 9) return fail("unplugged");
        return gradient(1, 1);
    };
    auto one_fails = screen::capture_all(b);
    ASSERT_FALSE(one_fails);
    EXPECT_EQ(one_fails.error().to_string(), "capturing monitor 9 failed: unplugged");
    auto bad = screen::capture_monitor(b, 9);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "capturing monitor 9 failed: unplugged");
}

TEST(StableGrabs, ConsistentGrabStopsAtTheFirstAgreement) {
    struct Case {
        const char* name;
        std::vector<int> frames;  // the colour each successive grab shows
        int grabs;
        std::optional<int> result;
    };
    // Each frame is compared with the one just before it, and two equal in a row end the search.
    // With 1, 2, 2 the third grab agrees with the second, so the result is 2 after three grabs.
    // After four grabs without agreement the result is empty, so the fifth frame of the last case
    // is never asked for.
    const Case cases[] = {
        {"still screen", {1, 1, 1, 1}, 2, 1},
        {"settles on the third", {1, 2, 2, 2}, 3, 2},
        {"settles on the fourth", {1, 2, 3, 3}, 4, 3},
        {"keeps changing", {1, 2, 3, 4, 5}, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = std::make_unique<FakeBackend>();
        b->monitors = {FakeMonitor{.width = 4, .height = 4}};
        FakeBackend* fake = b.get();
        b->full = [&](const FakeMonitor&) {
            auto img = QY_MUST(core::RgbaImage::create(4, 4));
            // The fake counts a call before running the callback, so the first grab sees 1 and
            // reads frame 0. The checked at() throws if more grabs are made than the case lists.
            const int n = fake->full_calls - 1;
            img.fill({static_cast<std::uint8_t>(c.frames.at(n)), 0, 0, 255});
            return img;
        };
        auto g = QY_MUST(RegionGrabber::create({0, 0, 4, 4}, std::move(b), FastPath::Off));
        // Two layers: the Result carries capture errors and is unwrapped here, while the optional
        // inside says whether two frames agreed.
        auto img = QY_MUST(screen::grab_consistent(g));
        EXPECT_EQ(fake->full_calls, c.grabs);
        // Has to stop the test on a mismatch, since c.result is dereferenced below whenever img
        // has a value.
        ASSERT_EQ(img.has_value(), c.result.has_value());
        if (img) {
            EXPECT_EQ(img->pixel(0, 0).r, *c.result);
        }
    }
}

TEST(StableGrabs, StableGrabReturnsTheFifthWhateverItShows) {
    auto b = std::make_unique<FakeBackend>();
    b->monitors = {FakeMonitor{.width = 2, .height = 2}};
    FakeBackend* fake = b.get();
    b->full = [&](const FakeMonitor&) {
        auto img = QY_MUST(core::RgbaImage::create(2, 2));
        // The call number is the colour, so no two frames agree. The grab still ends after five
        // and hands back the last one, where grab_consistent would have given an empty optional.
        img.fill({static_cast<std::uint8_t>(fake->full_calls), 0, 0, 255});
        return img;
    };
    auto g = QY_MUST(RegionGrabber::create({0, 0, 2, 2}, std::move(b), FastPath::Off));
    auto img = QY_MUST(screen::grab_stable(g, std::chrono::milliseconds(30)));
    EXPECT_EQ(fake->full_calls, 5);
    EXPECT_EQ(img.pixel(0, 0).r, 5);
}

TEST(StableGrabs, PauseIsAThirdWithinBounds) {
    using std::chrono::milliseconds;
    // A third of the argument, held between 15 and 120 ms: 30 / 3 = 10 is raised to 15, 180 / 3 =
    // 60 stays as it is, 1000 / 3 = 333 is cut to 120, and zero still pauses for 15.
    EXPECT_EQ(screen::stable_pause(milliseconds(30)), milliseconds(15));
    EXPECT_EQ(screen::stable_pause(milliseconds(180)), milliseconds(60));
    EXPECT_EQ(screen::stable_pause(milliseconds(1000)), milliseconds(120));
    EXPECT_EQ(screen::stable_pause(milliseconds(0)), milliseconds(15));
}

TEST(StableGrabs, GrabErrorsPassThroughAndInputErrorWording) {
    auto b = std::make_unique<FakeBackend>();
    // Neither region nor full is set, so the fallback fails too and its message reaches the caller
    // behind the usual prefix. This is an error, unlike a screen that keeps changing, which gives
    // an empty optional.
    b->monitors = {FakeMonitor{}};
    auto g = QY_MUST(RegionGrabber::create({0, 0, 2, 2}, std::move(b), FastPath::Off));
    auto r = screen::grab_consistent(g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "screen capture failed: fake full capture unavailable");
    EXPECT_EQ(screen::input_err("XTest missing").to_string(),
              "cannot simulate mouse input (on macOS grant Accessibility permission): XTest missing");
}

}  // namespace
}  // namespace qy::capture::test
