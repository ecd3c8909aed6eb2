// Two monitors on an Xorg server with the dummy driver (scripts/test.sh starts
// it and names it in QY_TEST_TWO_MONITOR_DISPLAY): the monitor list, the
// monitor queries on it, grabs on the second monitor, and the pointer seen
// through the scale that Xft.dpi sets.

#include "capture/platform/x11/connection.hpp"
#include "capture/platform/x11/x11_backend.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/screen/pointer.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/windows.hpp"
#include "x11_fixtures.hpp"

#include <cstring>

namespace qy::capture::test {
namespace {

// Points each test at the two-monitor server and undoes what a test can leave on it. The server
// outlives the single test, so a DPI setting or a button still held would leak into the next one;
// both SetUp and TearDown therefore clear the resource database.
class TwoMonitors : public testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("QY_TEST_TWO_MONITOR_DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "QY_TEST_TWO_MONITOR_DISPLAY is not set (scripts/test.sh sets it when "
                            "Xorg with the dummy driver starts): two-monitor tests not run";
        // The scope comes before set_dpi, which connects to whatever display is the default at
        // that moment.
        scope.emplace(d);
        set_dpi("");
    }
    void TearDown() override {
        // googletest calls TearDown even after SetUp skipped; the scope is then empty and no
        // display may be touched.
        if (scope) {
            set_dpi("");
            run({"xdotool", "mouseup", "1"});
            run({"xdotool", "mouseup", "3"});
        }
        // Released last, because the clean-up above still needs this display.
        scope.reset();
    }
    // Replaces the root's resource database (empty: removes it).
    void set_dpi(const std::string& db) {
        auto c = platform::x11::connect_default();
        ASSERT_TRUE(c);
        if (db.empty())
            xcb_delete_property(c->get(), c->root, XCB_ATOM_RESOURCE_MANAGER);
        else
            xcb_change_property(c->get(), XCB_PROP_MODE_REPLACE, c->root,
                                XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8, db.size(), db.data());
        // A round trip: xcb only queues the property request, and the reply to a later request
        // shows that the server has handled it. The reply is malloc'd, hence the free, which also
        // accepts null.
        std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
        // Only after the property is in place, or a read in between could bring the old scale
        // back.
        platform::invalidate_global_scale();
    }
    // Engaged only when the display variable is set, so it also tells TearDown whether there is
    // anything to clean.
    std::optional<DisplayScope> scope;
};

TEST_F(TwoMonitors, BothAreListedWithTheirGeometry) {
    platform::x11::X11Backend b;
    auto list = screen::monitors(b);
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_EQ(list->size(), 2u);
    const auto& left = (*list)[0];
    const auto& right = (*list)[1];
    EXPECT_EQ(left.name, "LEFT");
    EXPECT_EQ(left.rect(), (core::IRect{0, 0, 1024, 768}));
    EXPECT_EQ(right.name, "RIGHT");
    EXPECT_EQ(right.rect(), (core::IRect{1024, 0, 1024, 768}));
    EXPECT_EQ(left.scale, 1.0f);
    EXPECT_NE(left.id, right.id);
    EXPECT_FALSE(right.is_primary);

    // Right edges are exclusive: x = 1023 is the left monitor's last column and 1024 the right
    // one's first.
    EXPECT_EQ(screen::monitor_at(*list, 1023, 0)->name, "LEFT");
    EXPECT_EQ(screen::monitor_at(*list, 1024, 0)->name, "RIGHT");
    EXPECT_EQ(screen::monitor_at(*list, 2048, 0)->name, "LEFT");  // right of all: primary or first
    EXPECT_EQ(screen::best_monitor({974, 0, 100, 10}, *list), right.id);  // a tie: the later
    // Of x 1000 to 1100, 24 columns fall on the left monitor and 76 on the right.
    EXPECT_EQ(screen::best_monitor({1000, 0, 100, 10}, *list), right.id);
    // y = 768 is the first row below both monitors, so nothing overlaps and there is no best one.
    EXPECT_EQ(screen::best_monitor({0, 768, 100, 10}, *list), std::nullopt);
}

TEST_F(TwoMonitors, ScaleFromXftDpiShrinksTheLogicalGeometry) {
    // 192 / 96 gives scale 2, which halves the second monitor's origin and size: 1024 to 512, 768
    // to 384. The key stands on the second line, so the lookup has to get past another entry.
    set_dpi("Xft.antialias: 1\nXft.dpi: 192\n");
    platform::x11::X11Backend b;
    auto list = QY_MUST(screen::monitors(b));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].scale, 2.0f);
    EXPECT_EQ(list[1].rect(), (core::IRect{512, 0, 512, 384}));
}

TEST_F(TwoMonitors, RegionOnTheSecondMonitorIsClippedAndGrabbed) {
    // The window spans x 1000 to 1200, across the border at 1024, so every pixel of the clipped
    // region below has its colour.
    auto client = start_client({"--window", "1000", "100", "200", "100", "--color", "3366cc"});
    ASSERT_TRUE(client);
    platform::x11::X11Backend probe;
    platform::set_backend_override(&probe);
    // Of x 990 to 1090, 34 columns lie on the left monitor and 66 on the right, so the right one
    // is chosen and the region is cut to start at 1024.
    auto g = screen::RegionGrabber::create({990, 110, 100, 20});
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->monitor().name, "RIGHT");
    EXPECT_EQ(g->rect(), (core::IRect{1024, 110, 66, 20}));
    // Physical coordinates count from the monitor's own corner: 1024 - 1024 = 0.
    EXPECT_EQ(g->physical(), (core::IRect{0, 110, 66, 20}));
    // Both ways of grabbing must return the same pixels; the two corners checked would show a
    // shifted or short crop.
    for (auto way : {0, 1}) {
        SCOPED_TRACE(way == 0 ? "fast path" : "full capture and crop");
        auto img = way == 0 ? g->grab() : g->grab_inner();
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(img->width(), 66u);
        EXPECT_EQ(img->pixel(0, 0), (core::Rgba8{0x33, 0x66, 0xcc, 255}));
        EXPECT_EQ(img->pixel(65, 19), (core::Rgba8{0x33, 0x66, 0xcc, 255}));
    }
    auto right_only = screen::capture_monitor(probe, g->monitor().id);
    ASSERT_TRUE(right_only);
    EXPECT_EQ(right_only->width(), 1024u);
    // Column 0, row 100 of this monitor is (1024, 100) on the whole screen, the window's top row.
    EXPECT_EQ(right_only->pixel(0, 100), (core::Rgba8{0x33, 0x66, 0xcc, 255}));
}

TEST_F(TwoMonitors, PointerIsSeenThroughTheScale) {
    platform::x11::X11Backend b;
    platform::set_backend_override(&b);
    // Xorg keeps the pointer on a real output, and only the left monitor has one.
    ASSERT_EQ(run({"xdotool", "mousemove", "901", "301"}), 0);
    EXPECT_EQ(screen::cursor_position(), (core::IPoint{901, 301}));
    EXPECT_EQ(screen::monitor_at(901, 301)->name, "LEFT");

    // 144 / 96 gives scale 1.5.
    set_dpi("Xft.dpi: 144\n");
    ASSERT_EQ(run({"xdotool", "mousemove", "901", "301"}), 0);
    // 901 / 1.5 = 600.67 and 301 / 1.5 = 200.67, floored.
    EXPECT_EQ(screen::cursor_position(), (core::IPoint{600, 200}));

    // The first flag is the left button, X button 1; the second is the right, X button 3.
    EXPECT_EQ(screen::mouse_buttons_down(), (screen::Buttons{false, false}));
    ASSERT_EQ(run({"xdotool", "mousedown", "1"}), 0);
    EXPECT_EQ(screen::mouse_buttons_down(), (screen::Buttons{true, false}));
    ASSERT_EQ(run({"xdotool", "mousedown", "3"}), 0);
    EXPECT_EQ(screen::mouse_buttons_down(), (screen::Buttons{true, true}));
    // Both from one query, as a recorded frame asks.
    const screen::PointerState both = screen::pointer_state();
    EXPECT_EQ(both.position, (core::IPoint{600, 200}));
    EXPECT_EQ(both.buttons, (screen::Buttons{true, true}));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    ASSERT_EQ(run({"xdotool", "mouseup", "3"}), 0);
    EXPECT_EQ(screen::mouse_buttons_down(), (screen::Buttons{false, false}));
}

// Needs no fixture, since no server is expected at this display. Pointer queries answer with no
// position and no buttons rather than an error, and asking again after a failed connection must be
// harmless.
TEST(PointerWithoutServer, GivesNothingAndRetries) {
    DisplayScope scope(":9999");
    EXPECT_EQ(screen::cursor_position(), std::nullopt);
    EXPECT_EQ(screen::mouse_buttons_down(), (screen::Buttons{false, false}));
    EXPECT_EQ(screen::pointer_state().position, std::nullopt);
    EXPECT_EQ(screen::pointer_state().buttons, (screen::Buttons{false, false}));
    platform::x11::X11Backend b;
    auto list = screen::monitors(b);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), "cannot enumerate monitors: cannot connect to the X server");
    // Unlike the monitor list, the window list counts as a success here, only an empty one.
    EXPECT_TRUE(QY_MUST(screen::windows(b)).empty());
}

}  // namespace
}  // namespace qy::capture::test
