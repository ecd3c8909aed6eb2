// The window list over a scripted backend (the window manager's list) and
// the conversion of the X11 tree walk's records.

#include "capture/platform/session.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/screen/windows.hpp"
#include "fake_backend.hpp"

#include <gtest/gtest.h>

namespace qy::capture::test {
namespace {

using platform::x11::RawWindow;

// Routes the thread's backend (and so the global scale) to a fake.
class WindowsTest : public testing::Test {
protected:
    void SetUp() override {
        b.monitors = {FakeMonitor{.id = 1, .width = 1920, .height = 1080}};
        use(1.0f);
    }
    // The override is a plain pointer to b, which dies with the fixture, so it must be cleared
    // here. The cached scale goes too, or the next test would start with this one's.
    void TearDown() override {
        platform::set_backend_override(nullptr);
        platform::invalidate_global_scale();
    }
    // Can be called again in the middle of a test. The scale is cached outside the fake, so
    // changing the monitor takes effect only once the cache is dropped. Needs at least one monitor
    // in b.
    void use(float scale) {
        b.monitors[0].scale = scale;
        platform::set_backend_override(&b);
        platform::invalidate_global_scale();
    }
    std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& list) {
        std::vector<std::uint32_t> out;
        for (const auto& w : list) out.push_back(w.id);
        return out;
    }
    FakeBackend b;
};

TEST_F(WindowsTest, LibraryListSkipsAndRanksFrontToBack) {
    // Listed front to back. Rank is the list's length minus the index, counted before anything is
    // skipped: id 10 gets 6 - 0 = 6 and id 15 gets 6 - 5 = 1. An unknown position drops a window,
    // while an unknown minimized state counts as not minimized, and a missing pid or text becomes
    // 0 or an empty string.
    b.windows = {
        FakeWindow{.id = 10, .x = 10, .y = 10, .title = "front"},
        FakeWindow{.id = 11, .minimized = true},
        FakeWindow{.id = 12, .width = 1},
        FakeWindow{.id = 13, .x = std::nullopt},
        FakeWindow{.id = 14, .x = 5000},  // off every monitor
        FakeWindow{.id = 15, .minimized = std::nullopt, .pid = std::nullopt,
                   .app_name = std::nullopt, .title = std::nullopt},
    };
    auto list = QY_MUST(screen::windows(b));
    ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{10, 15}));
    EXPECT_EQ(list[0].z_order, 6u);
    EXPECT_EQ(list[0].title, "front");
    EXPECT_EQ(list[0].monitor, 1u);
    EXPECT_FALSE(list[0].minimized);
    EXPECT_EQ(list[1].z_order, 1u);
    EXPECT_EQ(list[1].pid, 0u);
    EXPECT_EQ(list[1].app_name, "");
    EXPECT_EQ(list[1].title, "");
}

TEST_F(WindowsTest, ThreeWindowsRankThreeTwoOneAndKeepRanksAcrossASkip) {
    b.windows = {FakeWindow{.id = 1}, FakeWindow{.id = 2}, FakeWindow{.id = 3}};
    auto all = QY_MUST(screen::windows(b));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].z_order, 3u);
    EXPECT_EQ(all[1].z_order, 2u);
    EXPECT_EQ(all[2].z_order, 1u);
    // Hiding the middle window leaves ranks 3 and 1 with a gap, since ranks are not closed up
    // after a skip.
    b.windows[1].minimized = true;
    auto skipped = QY_MUST(screen::windows(b));
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].z_order, 3u);
    EXPECT_EQ(skipped[1].z_order, 1u);
}

TEST_F(WindowsTest, WithoutMonitorsEveryWindowStaysWithNoMonitor) {
    // At x = 90000 the window would be dropped as off every monitor if the monitor list could be
    // read. When that query fails there is nothing to judge by, so the window is kept.
    b.windows = {FakeWindow{.id = 1, .x = 90000}};
    b.monitors_fail = true;
    auto list = QY_MUST(screen::windows(b));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].monitor, std::nullopt);
}

TEST_F(WindowsTest, ScaleTwoRoundingDiffersBetweenTheTwoPaths) {
    use(2.0f);
    // Id 1 halves to a logical width of 1 and still stays in the library list, so that path checks
    // for tiny windows before scaling. The fallback checks after scaling and drops it. Id 3 is too
    // narrow either way.
    b.windows = {FakeWindow{.id = 1, .x = 0, .y = 0, .width = 2, .height = 40},
                 FakeWindow{.id = 2, .x = 0, .y = 0, .width = 3, .height = 40},
                 FakeWindow{.id = 3, .x = 0, .y = 0, .width = 1, .height = 40}};
    auto lib = QY_MUST(screen::windows(b));
    ASSERT_EQ(ids(lib), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(lib[0].width, 1u);
    EXPECT_EQ(lib[1].width, 2u);  // right edge round(1.5) = 2

    const std::vector<RawWindow> raw = {{.width = 2, .height = 40, .id = 1},
                                        {.width = 3, .height = 40, .id = 2},
                                        {.width = 1, .height = 40, .id = 3}};
    const auto mons = QY_MUST(screen::monitors(b));
    auto x11 = screen::linux_fallback_windows(raw, mons, 2.0f);
    ASSERT_EQ(ids(x11), (std::vector<std::uint32_t>{2}));
    // Second of three raw records, so 3 - 1 = 2: the fallback also ranks before it drops.
    EXPECT_EQ(x11[0].z_order, 2u);
}

TEST(WindowConversion, EdgesRoundHalfAwayFromZero) {
    struct Case {
        std::int32_t x, y;
        std::uint32_t w, h;
        float scale;
        core::IRect expected;
    };
    // Both edges are scaled and rounded, and the size is their difference. At scale 2 a window
    // from -3 to -1 has edges -1.5 and -0.5, which round to -2 and -1, so its width is 1. In the
    // last case the right edge passes INT32_MAX and must not wrap to a negative number; as floats
    // both edges become 2^31, halve to 1073741824 and leave a width of 0.
    const Case cases[] = {
        {0, 0, 3, 3, 2.0f, {0, 0, 2, 2}},
        {-3, -3, 2, 2, 2.0f, {-2, -2, 1, 1}},
        {101, 51, 300, 200, 1.5f, {67, 34, 200, 133}},
        {7, 9, 11, 13, 1.0f, {7, 9, 11, 13}},
        {INT32_MAX - 1, 0, 100, 10, 2.0f, {1073741824, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        EXPECT_EQ(screen::logical_window_rect(c.x, c.y, c.w, c.h, c.scale), c.expected);
    }
}

TEST(WindowConversion, FallbackRecordsKeepTheirFields) {
    // The second record spans x from -500 to -450, left of the only monitor, so it is dropped when
    // monitors are known. It still counts for ranking, which gives the first record a z_order of
    // 2.
    const std::vector<RawWindow> raw = {
        {.app_name = "Term", .title = "shell", .x = 10, .y = 20, .width = 300, .height = 200,
         .id = 77, .pid = 4242},
        {.x = -500, .width = 50, .height = 50, .id = 78},
    };
    std::vector<MonitorInfo> mons(1);
    mons[0].id = 3;
    mons[0].width = 1920;
    mons[0].height = 1080;
    auto list = screen::linux_fallback_windows(raw, mons, 1.0f);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "shell");
    EXPECT_EQ(list[0].app_name, "Term");
    EXPECT_EQ(list[0].pid, 4242u);
    EXPECT_EQ(list[0].monitor, 3u);
    EXPECT_EQ(list[0].rect(), (core::IRect{10, 20, 300, 200}));
    EXPECT_EQ(list[0].z_order, 2u);
    // With no monitors the off-screen record stays, without a monitor.
    auto unplaced = screen::linux_fallback_windows(raw, {}, 1.0f);
    ASSERT_EQ(unplaced.size(), 2u);
    EXPECT_EQ(unplaced[1].monitor, std::nullopt);
}

TEST(WindowQueries, WindowAtTakesTheFrontMostOutsideTheExcludedProcess) {
    std::vector<WindowInfo> list(3);
    auto make = [](std::uint32_t id, std::uint32_t pid, core::IRect r) {
        WindowInfo w;
        w.id = id;
        w.pid = pid;
        w.x = r.x;
        w.y = r.y;
        w.width = r.w;
        w.height = r.h;
        return w;
    };
    // The order is front to back, and the first two overlap between 50 and 99 on both axes. A
    // point there tells whether the front one wins and whether excluding its process uncovers the
    // one behind.
    list[0] = make(1, 10, {0, 0, 100, 100});
    list[1] = make(2, 20, {50, 50, 100, 100});
    list[2] = make(3, 30, {500, 0, 10, 10});
    struct Case {
        std::int32_t x, y;
        std::optional<std::uint32_t> exclude;
        std::optional<std::uint32_t> expected;
    };
    // Rectangles are half-open: the third window starts at 500 and is 10 wide, so 509 hits and 510
    // misses. Excluding a pid that owns no window, such as 99, changes nothing.
    const Case cases[] = {
        {60, 60, std::nullopt, 1}, {60, 60, 10u, 2}, {60, 60, 99u, 1},
        {100, 100, std::nullopt, 2},  // right edge of the front one is outside it
        {5, 5, 10u, std::nullopt},    {509, 9, std::nullopt, 3}, {510, 9, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        auto w = screen::window_at(list, c.x, c.y, c.exclude);
        EXPECT_EQ(w ? std::optional{w->id} : std::nullopt, c.expected);
    }
}

TEST_F(WindowsTest, FrontmostPrefersTheFocusedForeignWindow) {
    const std::uint32_t own = 500;
    // Our own window is both front-most and focused, and must be passed over on both counts. Id 2
    // lies in front of id 3, so the first check shows that focus outranks stacking order.
    b.windows = {FakeWindow{.id = 1, .pid = own, .focused = true},
                 FakeWindow{.id = 2, .pid = 7},
                 FakeWindow{.id = 3, .pid = 8, .focused = true}};
    EXPECT_EQ(screen::frontmost_window(b, own)->id, 3u);
    // Focus on our own window only: the front-most foreign one.
    b.windows[2].focused = false;
    EXPECT_EQ(screen::frontmost_window(b, own)->id, 2u);
    // A focus query that fails counts as no.
    b.windows[2].focused = std::nullopt;
    EXPECT_EQ(screen::frontmost_window(b, own)->id, 2u);
    // With no foreign window left the answer is empty; it does not fall back to our own.
    b.windows = {FakeWindow{.id = 1, .pid = own}};
    EXPECT_EQ(screen::frontmost_window(b, own), std::nullopt);
}

}  // namespace
}  // namespace qy::capture::test
