// Drawing on the screen: drags into marks, the keys, fading, and how a mark
// is painted (arrow heads, the highlighter).

#include "app/capture/helper/screen_draw.hpp"

#include <gtest/gtest.h>

namespace qy::app::capture_ui::helper {
namespace {

using namespace std::chrono_literals;
using Clock = ScreenDraw::Clock;

frame::FrameInput keys(std::initializer_list<std::pair<frame::Key, bool>> presses) {
    std::vector<frame::Event> events;
    for (auto [key, ctrl] : presses) {
        frame::Event e;
        e.kind = frame::Event::Kind::Key;
        e.key = key;
        e.pressed = true;
        e.modifiers.ctrl = ctrl;
        events.push_back(e);
        e.pressed = false;  // releases never count
        events.push_back(e);
    }
    frame::FrameInput in;
    in.reset(std::move(events), {}, {});
    return in;
}

void drag(ScreenDraw& d, std::initializer_list<core::Point> path,
          Clock::time_point at = Clock::now()) {
    auto it = path.begin();
    d.drag_started(*it);
    for (++it; it != path.end(); ++it) d.dragged(*it);
    d.drag_stopped(at);
}

TEST(ScreenDrawTest, StartsAsAnArrowInRedSixWide) {
    const ScreenDraw d(std::nullopt);
    EXPECT_EQ(d.tool(), MarkTool::Arrow);
    EXPECT_EQ(d.color(), (core::Rgba8{235, 59, 45, 255}));
    EXPECT_EQ(d.width(), 6.0f);
    EXPECT_FALSE(d.fade());
    EXPECT_FALSE(d.backdrop());
}

TEST(ScreenDrawTest, PenDragsBecomeDotsOrPaths) {
    ScreenDraw d(std::nullopt);
    d.set_tool(MarkTool::Pen);
    // Never 1.5 from the start: the two press points stay, a dot.
    drag(d, {{10, 10}, {11, 10.5f}, {10.9f, 11}});
    ASSERT_EQ(d.marks().size(), 1u);
    EXPECT_EQ(d.marks()[0].mark.points, (std::vector<core::Point>{{10, 10}, {10, 10}}));
    // A real path: the duplicated start point goes.
    drag(d, {{0, 0}, {0.5f, 0}, {2, 0}, {4, 0}});
    EXPECT_EQ(d.marks()[1].mark.points, (std::vector<core::Point>{{0, 0}, {2, 0}, {4, 0}}));
    // The shapes keep the start and follow the pointer with the end.
    d.set_tool(MarkTool::Rectangle);
    drag(d, {{50, 40}, {20, 30}, {5, 8}});
    EXPECT_EQ(d.marks()[2].mark.points, (std::vector<core::Point>{{50, 40}, {5, 8}}));
    EXPECT_EQ(d.marks()[2].mark.tool, MarkTool::Rectangle);
}

TEST(ScreenDrawTest, KeysPickToolsUndoAndClear) {
    ScreenDraw d(std::nullopt);
    EXPECT_FALSE(d.handle_keys(keys({{frame::Key::Num5, false}})));
    EXPECT_EQ(d.tool(), MarkTool::Ellipse);
    d.handle_keys(keys({{frame::Key::Num4, false}, {frame::Key::Num2, false}}));
    EXPECT_EQ(d.tool(), MarkTool::Rectangle);  // the highest of one frame wins
    d.handle_keys(keys({{frame::Key::Num1, true}}));
    EXPECT_EQ(d.tool(), MarkTool::Pen);  // with or without Ctrl

    drag(d, {{0, 0}, {5, 5}});
    drag(d, {{10, 0}, {15, 5}});
    // Ctrl+Z while dragging drops only the mark being drawn.
    d.drag_started({30, 30});
    d.dragged({40, 40});
    d.handle_keys(keys({{frame::Key::Z, true}}));
    EXPECT_FALSE(d.current());
    EXPECT_EQ(d.marks().size(), 2u);
    d.handle_keys(keys({{frame::Key::Z, true}}));
    EXPECT_EQ(d.marks().size(), 1u);
    // Z without Ctrl and Ctrl+C do nothing; C clears.
    d.handle_keys(keys({{frame::Key::Z, false}, {frame::Key::C, true}}));
    EXPECT_EQ(d.marks().size(), 1u);
    d.handle_keys(keys({{frame::Key::C, false}}));
    EXPECT_TRUE(d.marks().empty());
    d.handle_keys(keys({{frame::Key::Z, true}, {frame::Key::C, false}}));  // nothing left: no harm
    // Escape asks to stop drawing and changes nothing else.
    EXPECT_TRUE(d.handle_keys(keys({{frame::Key::Escape, false}})));
}

TEST(ScreenDrawTest, FadingMarksFadeFromThreeSecondsAndGoAtThreePointSix) {
    EXPECT_FLOAT_EQ(fade_opacity(0), 1);
    EXPECT_FLOAT_EQ(fade_opacity(3.0), 1);
    EXPECT_NEAR(fade_opacity(3.3), 0.5, 1e-5);
    EXPECT_FLOAT_EQ(fade_opacity(3.6), 0);
    EXPECT_FLOAT_EQ(fade_opacity(-5), 1);  // a time stamp from the future

    const auto t0 = Clock::now();
    ScreenDraw d(std::nullopt);
    drag(d, {{0, 0}, {9, 9}}, t0 - 10s);
    drag(d, {{0, 0}, {9, 9}}, t0 - 8s);
    drag(d, {{0, 0}, {9, 9}}, t0 - 3300ms);
    // Fade off: old marks stay, fully opaque.
    d.drop_faded(t0);
    ASSERT_EQ(d.visible_marks(t0).size(), 3u);
    for (const auto& m : d.visible_marks(t0)) EXPECT_EQ(m.opacity, 1.0f);
    // Switched on, all three start fading together now.
    d.set_fade(true, t0);
    d.drop_faded(t0 + 3300ms);
    const auto half = d.visible_marks(t0 + 3300ms);
    ASSERT_EQ(half.size(), 3u);
    for (const auto& m : half) EXPECT_NEAR(m.opacity, 0.5, 1e-4);
    d.drop_faded(t0 + 3600ms);
    EXPECT_TRUE(d.marks().empty());
    // The mark being drawn is always shown, last.
    d.drag_started({1, 1});
    EXPECT_EQ(d.visible_marks(t0).size(), 1u);
    EXPECT_TRUE(d.animating());
}

TEST(MarkPaintTest, ArrowHeadsFollowLengthAndWidth) {
    struct Case {
        float length, width, head, head_width;
    };
    for (const Case c : {Case{10, 6, 10, 11}, Case{100, 6, 21, 23.1f}, Case{100, 2, 12, 13.2f}}) {
        SCOPED_TRACE(c.length);
        const auto a = arrow_shape({5, 5}, {5 + c.length, 5}, c.width);
        ASSERT_TRUE(a);
        EXPECT_FLOAT_EQ(a->head_length, c.head);
        EXPECT_NEAR(a->head_width, c.head_width, 1e-4);
        EXPECT_EQ(a->head[0], (core::Point{5 + c.length, 5}));
        EXPECT_NEAR(a->head[1].y - a->head[2].y, c.head_width, 1e-4);
        // The shaft runs 30 % into the head.
        EXPECT_NEAR(a->shaft_end.x, 5 + c.length - 0.7f * c.head, 1e-4);
    }
    EXPECT_FALSE(arrow_shape({5, 5}, {5.5f, 5.5f}, 6));
}

TEST(MarkPaintTest, HighlighterIsThreeTimesWideAtFortyFivePercent) {
    ScreenMark m;
    m.color = {255, 204, 0, 255};
    m.width = 6;
    m.tool = MarkTool::Highlighter;
    EXPECT_EQ(mark_paint(m).stroke, 18.0f);
    EXPECT_EQ(mark_paint(m).alpha, 115);  // round(255 × 0.45)
    m.tool = MarkTool::Pen;
    EXPECT_EQ(mark_paint(m).stroke, 6.0f);
    EXPECT_EQ(mark_paint(m).alpha, 255);
    m.opacity = 0.5f;
    m.color.a = 128;
    EXPECT_EQ(mark_paint(m).alpha, 64);
    m.opacity = -1;
    EXPECT_EQ(mark_paint(m).alpha, 0);
    m.width = 0.2f;
    EXPECT_EQ(mark_paint(m).stroke, 1.0f);
}

TEST(MarkPaintTest, EllipseIsTheSameWhicheverWayItWasDragged) {
    const auto a = ellipse_outline({10, 20}, {110, 70}, 16);
    const auto b = ellipse_outline({110, 70}, {10, 20}, 16);
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a, b);
    EXPECT_FLOAT_EQ(a[0].x, 110);  // the right end of the horizontal axis
    EXPECT_FLOAT_EQ(a[0].y, 45);
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
