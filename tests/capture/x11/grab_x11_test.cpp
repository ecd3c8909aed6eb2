// Grabbing a real X server: the fixture client paints a known pattern and
// every way of grabbing must return it pixel for pixel.

#include "capture/platform/x11/x11_backend.hpp"
#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/stable_grab.hpp"
#include "../fake_backend.hpp"
#include "support/log_capture.hpp"
#include "x11_fixtures.hpp"

namespace qy::capture::test {
namespace {

using platform::x11::SharedMemory;
using platform::x11::X11Grabber;

// Checks img against the fixture pattern of a window at (wx, wy), the
// image's top-left corner being root pixel (ox, oy).
::testing::AssertionResult shows_pattern(const core::RgbaImage& img, std::int32_t ox,
                                         std::int32_t oy, std::int32_t wx, std::int32_t wy) {
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x) {
            const auto want = pattern_at(static_cast<std::uint32_t>(ox + x - wx),
                                         static_cast<std::uint32_t>(oy + y - wy));
            const auto got = img.pixel(x, y);
            if (got != core::Rgba8{want[0], want[1], want[2], want[3]})
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g)
                       << "," << int(got.b) << "," << int(got.a) << ", want " << int(want[0])
                       << "," << int(want[1]) << "," << int(want[2]) << ",255";
        }
    return ::testing::AssertionSuccess();
}

TEST(X11Grab, FastPathReturnsThePatternExactlyWithAndWithoutSharedMemory) {
    auto client = start_client({"--window", "100", "80", "400", "300", "--pattern"});
    ASSERT_TRUE(client);
    for (auto shm : {SharedMemory::Use, SharedMemory::Off}) {
        SCOPED_TRACE(shm == SharedMemory::Use ? "shared memory" : "socket");
        auto g = X11Grabber::create(shm);
        ASSERT_TRUE(g);
        if (shm == SharedMemory::Use) {
            EXPECT_TRUE(g->using_shared_memory());
        }
        // Odd size and offset inside the window.
        auto img = g->grab({137, 91, 47, 33});
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(img->width(), 47u);
        EXPECT_EQ(img->height(), 33u);
        EXPECT_TRUE(shows_pattern(*img, 137, 91, 100, 80));
        // A larger one after a smaller one grows the segment.
        auto big = g->grab({100, 80, 400, 300});
        ASSERT_TRUE(big) << big.error().to_string();
        EXPECT_TRUE(shows_pattern(*big, 100, 80, 100, 80));
    }
}

TEST(X11Grab, RegionGrabberUsesTheFastPathAndCaptureRegionAgrees) {
    auto client = start_client({"--window", "200", "150", "320", "240", "--pattern"});
    ASSERT_TRUE(client);
    auto g = screen::RegionGrabber::create({210, 160, 101, 57});
    ASSERT_TRUE(g) << g.error().to_string();
    ASSERT_TRUE(g->x11_rect());
    EXPECT_EQ(*g->x11_rect(), (core::IRect{210, 160, 101, 57}));
    auto img = g->grab();
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_TRUE(shows_pattern(*img, 210, 160, 200, 150));
    EXPECT_TRUE(g->x11_rect());

    auto once = screen::capture_region({210, 160, 101, 57});
    ASSERT_TRUE(once);
    EXPECT_EQ(*once, *img);
    // The backend's own ways give the same pixels.
    auto inner = g->grab_inner();
    ASSERT_TRUE(inner) << inner.error().to_string();
    EXPECT_EQ(*inner, *img);
}

TEST(X11Grab, BackendCapturesWholeMonitorsAndRegions) {
    auto client = start_client({"--window", "0", "0", "64", "48", "--pattern"});
    ASSERT_TRUE(client);
    platform::x11::X11Backend b;
    auto all = screen::capture_all(b);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 1u);
    const auto& [m, full] = all->front();
    EXPECT_EQ(full.width(), m.width);
    EXPECT_EQ(full.height(), m.height);
    auto mons = QY_MUST(b.list_monitors());
    auto region = b.capture_monitor_region(mons[0], 3, 5, 20, 10);
    ASSERT_TRUE(region) << region.error().to_string();
    EXPECT_TRUE(shows_pattern(*region, 3, 5, 0, 0));
    EXPECT_FALSE(b.capture_monitor_region(mons[0], m.width - 5, 0, 10, 10));
}

TEST(X11Grab, OverWideRectangleDropsTheFastPathAndTheGrabGoesOn) {
    qy::test::LogCapture log;
    // A backend that reports a monitor 70000 pixels wide: the fast path is
    // asked for more than X11 can carry.
    auto b = std::make_unique<FakeBackend>();
    b->monitors = {FakeMonitor{.id = 1, .width = 70000, .height = 100}};
    FakeBackend* fake = b.get();
    fake->region = [](auto&, auto, auto, std::uint32_t w, std::uint32_t h) { return gradient(w, h); };
    auto g = screen::RegionGrabber::create({0, 0, 70000, 10}, std::move(b));
    ASSERT_TRUE(g) << g.error().to_string();
    ASSERT_TRUE(g->x11_rect());
    auto img = g->grab();
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->width(), 70000u);
    EXPECT_FALSE(g->x11_rect());
    EXPECT_EQ(fake->region_calls, 1);
    EXPECT_NE(log.text().find("X11 fast capture failed, the screen-capture library takes over: "
                              "invalid X11 capture rectangle Rect { x: 0, y: 0, width: 70000, "
                              "height: 10 }"),
              std::string::npos)
        << log.text();
    // Given up for good: the next grab goes straight to the backend.
    ASSERT_TRUE(g->grab());
    EXPECT_EQ(fake->region_calls, 2);

    auto direct = X11Grabber::create();
    ASSERT_TRUE(direct);
    for (core::IRect bad : {core::IRect{0, 0, 0, 5}, core::IRect{0, 0, 5, 0}, core::IRect{0, 0, 65536, 5}}) {
        auto r = direct->grab(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "invalid X11 capture rectangle " + debug_string(bad));
    }
    // Off the screen: the server refuses, the grabber says so and stays usable.
    auto off = direct->grab({5000, 5000, 10, 10});
    ASSERT_FALSE(off);
    EXPECT_NE(off.error().to_string().find("X11 GetImage reply"), std::string::npos)
        << off.error().to_string();
    EXPECT_TRUE(direct->grab({0, 0, 10, 10}));
}

::testing::AssertionResult all_of(const core::RgbaImage& img, core::Rgba8 want) {
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != want)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    return ::testing::AssertionSuccess();
}

TEST(X11Grab, HeldFramesKeepTheirPixelsWhileLaterGrabsReuseGivenBackOnes) {
    const core::IRect r{600, 400, 64, 48};
    auto first = start_client({"--window", "600", "400", "64", "48", "--color", "112233"});
    ASSERT_TRUE(first);
    auto g = QY_MUST(screen::RegionGrabber::create(r));
    ASSERT_TRUE(g.x11_rect());
    const core::Rgba8 old_colour{0x11, 0x22, 0x33, 255}, new_colour{0xAA, 0x55, 0x00, 255};
    const auto a = QY_MUST(g.grab());
    const auto b = QY_MUST(g.grab());
    ASSERT_TRUE(all_of(a, old_colour));
    ASSERT_TRUE(all_of(b, old_colour));

    // A window of another colour on top; the grabs that see it go through
    // the pool while a and b are held.
    auto second = start_client({"--window", "600", "400", "64", "48", "--color", "AA5500"});
    ASSERT_TRUE(second);
    std::optional<core::RgbaImage> seen;
    ASSERT_TRUE(eventually([&] {
        auto c = QY_MUST(g.grab());
        if (all_of(c, new_colour)) {
            seen = std::move(c);
            return true;
        }
        g.pool()->give_back(std::move(c));
        return false;
    }));
    EXPECT_NE(seen->data(), a.data());
    EXPECT_NE(seen->data(), b.data());
    EXPECT_TRUE(all_of(a, old_colour));
    EXPECT_TRUE(all_of(b, old_colour));

    // Given back, a buffer is written over by the next grab.
    auto given = a;
    const std::uint8_t* bytes = given.data();
    g.pool()->give_back(std::move(given));
    const auto d = QY_MUST(g.grab());
    EXPECT_EQ(d.data(), bytes);
    EXPECT_TRUE(all_of(d, new_colour));
    EXPECT_TRUE(all_of(b, old_colour));
}

TEST(X11Grab, LentFramesShowThePatternAsTheRgbaGrabDoes) {
    auto client = start_client({"--window", "100", "80", "641", "481", "--pattern"});
    ASSERT_TRUE(client);
    for (const core::IRect r : {core::IRect{100, 80, 641, 481}, core::IRect{150, 90, 1, 300},
                                core::IRect{150, 90, 300, 1}}) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        auto g = QY_MUST(screen::RegionGrabber::create(r));
        auto frame = QY_MUST(g.grab_frame());
        EXPECT_TRUE(frame.is_lent());
        EXPECT_EQ(frame.order(), PixelOrder::Bgrx);
        const auto rgba = QY_MUST(frame.to_rgba());
        EXPECT_TRUE(shows_pattern(rgba, r.x, r.y, 100, 80));
        EXPECT_EQ(rgba, QY_MUST(g.grab()));
    }
}

TEST(X11Grab, LentFramesAreNeverGrabbedIntoWhileHeld) {
    const core::IRect r{600, 400, 64, 48};
    auto first = start_client({"--window", "600", "400", "64", "48", "--color", "112233"});
    ASSERT_TRUE(first);
    auto g = QY_MUST(screen::RegionGrabber::create(r));
    const core::Rgba8 old_colour{0x11, 0x22, 0x33, 255}, new_colour{0xAA, 0x55, 0x00, 255};
    auto shows = [](const ScreenFrame& f, core::Rgba8 c) {
        return all_of(QY_MUST(f.to_rgba()), c);
    };
    std::vector<ScreenFrame> held;
    held.push_back(QY_MUST(g.grab_frame()));
    held.push_back(QY_MUST(g.grab_frame()));
    ASSERT_TRUE(held[0].is_lent());
    EXPECT_NE(held[0].data(), held[1].data());
    ASSERT_TRUE(shows(held[0], old_colour));
    ASSERT_TRUE(shows(held[1], old_colour));

    // Later grabs see another window while the first two are held; the
    // frames let go of on the way are grabbed into again.
    auto second = start_client({"--window", "600", "400", "64", "48", "--color", "AA5500"});
    ASSERT_TRUE(second);
    std::optional<ScreenFrame> seen;
    ASSERT_TRUE(eventually([&] {
        auto c = QY_MUST(g.grab_frame());
        if (!shows(c, new_colour)) return false;
        seen = std::move(c);
        return true;
    }));
    for (const auto& h : held) {
        EXPECT_NE(seen->data(), h.data());
        EXPECT_TRUE(shows(h, old_colour));
    }

    // With every segment held the grab fails and says why, the fast path
    // staying; one let go of serves the next grab.
    held.push_back(std::move(*seen));
    for (;;) {
        auto more = g.grab_frame();
        if (!more) {
            EXPECT_NE(more.error().to_string().find("all shared-memory frames are held"),
                      std::string::npos) << more.error().to_string();
            break;
        }
        held.push_back(std::move(*more));
        ASSERT_LE(held.size(), platform::x11::k_max_segments);
    }
    EXPECT_EQ(held.size(), platform::x11::k_max_segments);
    EXPECT_TRUE(g.x11_rect());
    EXPECT_FALSE(g.grab());  // the RGBA grab needs a segment as well
    EXPECT_TRUE(g.x11_rect());
    const std::uint8_t* freed = held[0].data();
    held.erase(held.begin());
    const auto next = QY_MUST(g.grab_frame());
    EXPECT_EQ(next.data(), freed);
    EXPECT_TRUE(shows(next, new_colour));
    EXPECT_TRUE(shows(held[0], old_colour));
}

// A changing screen is covered by the scripted backend, which counts the
// grabs: a client repainting every millisecond cannot promise to under load.
TEST(X11Grab, ConsistentGrabOnAStillScreen) {
    auto client = start_client({"--window", "300", "300", "80", "80", "--pattern"});
    ASSERT_TRUE(client);
    auto g = QY_MUST(screen::RegionGrabber::create({300, 300, 80, 80}));
    auto img = QY_MUST(screen::grab_consistent(g));
    ASSERT_TRUE(img);
    EXPECT_TRUE(shows_pattern(*img, 300, 300, 300, 300));
}

}  // namespace
}  // namespace qy::capture::test
