// The monitor list's reading rules, best_monitor and monitor_at.

#include "capture/screen/monitors.hpp"
#include "fake_backend.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qy::capture::test {
namespace {

using screen::best_monitor;
using screen::monitor_at;

TEST(Monitors, NamesFallBackAsTheyAreRead) {
    FakeBackend b;
    b.monitors = {
        FakeMonitor{.id = 1, .name = "HDMI-1"},
        // Blank, and blank again: the blank name is kept untrimmed.
        FakeMonitor{.id = 2, .name = "   ", .second_name = "   "},
        // Blank, then unreadable.
        FakeMonitor{.id = 3, .name = " ", .second_read_fails = true},
        // Unreadable both times.
        FakeMonitor{.id = 4, .name = std::nullopt},
        // Unreadable once, then readable.
        FakeMonitor{.id = 5, .name = std::nullopt, .second_name = "DP-2"},
        // Untrimmed text is stored as read.
        FakeMonitor{.id = 6, .name = " eDP-1 "},
    };
    auto list = screen::monitors(b);
    ASSERT_TRUE(list) << list.error().to_string();
    std::vector<std::string> names;
    for (const auto& m : *list) names.push_back(m.name);
    // A blank or unreadable name is read a second time, and whatever that read returns is kept,
    // even if blank. The made-up "Display 3" appears only when the second read fails as well; the
    // blank from the first is not used then.
    EXPECT_EQ(names, (std::vector<std::string>{"HDMI-1", "   ", "Display 3", "Display 4", "DP-2",
                                               " eDP-1 "}));
}

TEST(Monitors, ScaleAndPrimaryFallBack) {
    FakeBackend b;
    b.monitors = {FakeMonitor{.id = 1, .scale = 0.0f}, FakeMonitor{.id = 2, .scale = -1.5f},
                  FakeMonitor{.id = 3, .scale = NAN}, FakeMonitor{.id = 4, .scale = std::nullopt},
                  FakeMonitor{.id = 5, .scale = 1.25f, .primary = true},
                  FakeMonitor{.id = 6, .primary = std::nullopt}};
    auto list = QY_MUST(screen::monitors(b));
    ASSERT_EQ(list.size(), 6u);
    // Zero, negative, NaN and unreadable scales all become 1, so later code can multiply by the
    // scale without checking it.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i].scale, 1.0f) << "monitor " << list[i].id;
    EXPECT_EQ(list[4].scale, 1.25f);
    EXPECT_TRUE(list[4].is_primary);
    // An unreadable primary flag counts as false and does not cost the monitor its place in the
    // list.
    EXPECT_FALSE(list[5].is_primary);
}

TEST(Monitors, UnreadableGeometrySkipsTheMonitorWithAWarning) {
    qy::test::LogCapture log;
    FakeBackend b;
    b.monitors = {FakeMonitor{.id = 1, .x = std::nullopt}, FakeMonitor{.id = 2},
                  FakeMonitor{.id = 3, .height = std::nullopt}};
    auto list = QY_MUST(screen::monitors(b));
    // A missing name, scale or flag has a substitute, but a missing position or size has none, so
    // the monitor is left out while the others stay.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 2u);
    const std::string text = log.text();
    EXPECT_NE(text.find("skipping monitor: monitor x: fake x unreadable"), std::string::npos) << text;
    EXPECT_NE(text.find("skipping monitor: monitor height: fake height unreadable"),
              std::string::npos) << text;
    EXPECT_NE(text.find("WARN"), std::string::npos);

    // When the only monitor is skipped the result is an error and not an empty list, and its
    // wording differs from that of a failed enumeration below.
    b.monitors = {FakeMonitor{.width = std::nullopt}};
    auto none = screen::monitors(b);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no monitors found");

    b.monitors_fail = true;
    auto broken = screen::monitors(b);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "cannot enumerate monitors: fake monitors unavailable");
}

TEST(Monitors, LogicalGeometryTruncatesAndSaturates) {
    struct Case {
        std::int64_t x, y, w, h;
        float scale;
        core::IRect expected;
    };
    // Positions and sizes are divided by the scale and cut towards zero: 1001 / 1.5 = 667.33 gives
    // 667, and -1001 gives -667 where rounding down would give -668. A scale of 0 counts as 1.
    // Values beyond the 32-bit range stop at its ends, and a negative height becomes 0.
    const Case cases[] = {
        {3840, 0, 3840, 2160, 2.0f, {1920, 0, 1920, 1080}},
        {1001, -1001, 1001, 3, 1.5f, {667, -667, 667, 2}},
        {100, 100, 100, 100, 0.0f, {100, 100, 100, 100}},
        {std::int64_t{1} << 40, -(std::int64_t{1} << 40), std::int64_t{1} << 40, -5, 1.0f,
         {INT32_MAX, INT32_MIN, UINT32_MAX, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " @"
                                        << c.scale);
        const auto g = platform::logical_geometry(c.x, c.y, c.w, c.h, c.scale);
        EXPECT_EQ(g.x, c.expected.x);
        EXPECT_EQ(g.y, c.expected.y);
        EXPECT_EQ(g.w, c.expected.w);
        EXPECT_EQ(g.h, c.expected.h);
    }
}

// The scale keeps its default, as best_monitor and monitor_at are tested here on position, size
// and the primary flag alone.
MonitorInfo mon(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                bool primary = false) {
    MonitorInfo m;
    m.id = id;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.is_primary = primary;
    return m;
}

TEST(Monitors, BestMonitorTakesTheLargestOverlapAndTheLaterOnATie) {
    const std::vector<MonitorInfo> two = {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1920, 1080)};
    struct Case {
        const char* name;
        core::IRect r;
        std::optional<std::uint32_t> expected;
    };
    // The region 1900..2000 has 20 columns on the first monitor and 80 on the second. At 1870 it
    // is 50 each, and the later one wins. Far edges are exclusive, so a region starting at y 1080
    // or x 3840 shares no pixel. In the last case the right edge passes the 32-bit range and must
    // not wrap round into an overlap.
    const Case cases[] = {
        {"inside the first", {10, 10, 100, 100}, 1},
        {"mostly on the second", {1900, 0, 100, 100}, 2},
        {"equal halves", {1870, 0, 100, 100}, 2},
        {"touches an edge only", {1820, 1080, 100, 100}, std::nullopt},
        {"touches the right edge only", {3840, 0, 10, 10}, std::nullopt},
        {"nowhere", {-500, -500, 10, 10}, std::nullopt},
        {"saturating size", {INT32_MAX - 5, 0, UINT32_MAX, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(best_monitor(c.r, two), c.expected);
    }
    EXPECT_EQ(best_monitor({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(Monitors, MonitorAtPrefersContainingThenPrimaryThenFirst) {
    const std::vector<MonitorInfo> no_primary = {mon(1, 0, 0, 1920, 1080),
                                                 mon(2, 1920, 0, 1280, 1024)};
    const std::vector<MonitorInfo> primary = {mon(1, 0, 0, 1920, 1080),
                                              mon(2, 1920, 0, 1280, 1024, true)};
    struct Case {
        const char* name;
        // A pointer, so that the cases can share the two lists above, which have to outlive the
        // table.
        const std::vector<MonitorInfo>* list;
        std::int32_t x, y;
        std::uint32_t expected;
    };
    // Containment also excludes the far edges: x 1920 is already the second monitor's, and its
    // last row is 1023, so y 1024 lies on no monitor. A point outside them all goes to the
    // primary, or to the first in the list if none is marked.
    const Case cases[] = {
        {"on the first", &no_primary, 5, 5, 1},
        {"on the second", &primary, 1920, 1023, 2},
        {"right edge of the first is the second", &no_primary, 1920, 5, 2},
        {"right of every monitor, no primary", &no_primary, 5000, 5, 1},
        {"right of every monitor, a primary", &primary, 5000, 5, 2},
        {"below the second", &no_primary, 2000, 1024, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = monitor_at(*c.list, c.x, c.y);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, c.expected);
    }
    // With an empty list there is not even a first monitor to fall back on, so this is where the
    // result is empty.
    EXPECT_EQ(monitor_at({}, 0, 0), std::nullopt);
}

TEST(Monitors, DebugFormOfRect) {
    // The same text appears in the "is not on any monitor" errors, so changing this form changes
    // those messages too.
    EXPECT_EQ(core::debug_string({10, 20, 300, 200}), "Rect { x: 10, y: 20, width: 300, height: 200 }");
    EXPECT_EQ(fmt::format("{}", core::IRect{-1, 0, 0, 4294967295u}),
              "Rect { x: -1, y: 0, width: 0, height: 4294967295 }");
}

}  // namespace
}  // namespace qy::capture::test
