// The geometry rules behind the pointer tools: resize handles, crop frames,
// size labels, edge-pixel thinning, double-click timing and cursors. The
// gestures themselves are driven with real pointer events in
// x11/canvas_tools_test.cpp.

#include "app/editor/tools/crop_tool.hpp"
#include "app/editor/tools/drag.hpp"
#include "app/editor/tools/handles.hpp"
#include "app/editor/tools/overlay.hpp"
#include "app/editor/tools/tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qy::app::editor::tools {
namespace {

core::Object shape_at(core::Rect r, float rotation = 0) {
    core::ShapeObj s;
    s.rect = r;
    core::Object o;
    o.kind = s;
    o.rotation = rotation;
    return o;
}

void expect_rect(const core::Rect& got, const core::Rect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-3);
    EXPECT_NEAR(got.y, want.y, 1e-3);
    EXPECT_NEAR(got.w, want.w, 1e-3);
    EXPECT_NEAR(got.h, want.h, 1e-3);
}

TEST(ResizeRule, HandlesWithShiftAndAlt) {
    const core::Object o = shape_at({10, 10, 100, 50});
    struct Case {
        std::uint8_t handle;
        core::Point to;
        bool shift, alt;
        core::Rect want;
    };
    const Case cases[] = {
        {4, {150, 80}, false, false, {10, 10, 140, 70}},
        {4, {150, 80}, true, false, {10, 10, 140, 70}},     // hh = 70 is not below hw = 70
        {4, {150, 120}, true, false, {10, 10, 220, 110}},   // the height leads
        {4, {300, 40}, true, false, {10, 10, 290, 145}},    // the width leads
        {7, {0, 30}, false, true, {0, 10, 120, 50}},        // right edge mirrors about x = 60
        {1, {50, 0}, false, true, {10, 0, 100, 70}},        // bottom mirrors about y = 35
        {0, {0, 0}, true, false, {-10, 0, 120, 60}},        // top-left keeps 2:1 from the far corner
        {7, {200, 30}, false, false, {200, 10, -90, 50}},   // past the right edge: negative until release
        {5, {999, 90}, false, false, {10, 10, 100, 80}},    // an edge handle moves only its edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << int(c.handle) << " to " << c.to.x << "," << c.to.y);
        expect_rect(resize_rect(o, c.handle, c.to, c.shift, c.alt), c.want);
    }
}

TEST(ResizeRule, RotatedShapeKeepsTheOppositeEdgeOnScreen) {
    // Turned 90°, the unrotated right edge (handle 3) points down on screen.
    const float quarter = std::numbers::pi_v<float> / 2;
    const core::Object o = shape_at({0, 0, 100, 50}, quarter);
    const core::Point c{50, 25};
    const core::Point left_mid_before = rotate_about({0, 25}, c, quarter);
    const core::Point pulled = rotate_about({140, 25}, c, quarter);
    const core::Rect r = resize_rect(o, 3, pulled, false, false);
    EXPECT_NEAR(r.w, 140, 1e-3);
    const core::Point centre{r.x + r.w / 2, r.y + r.h / 2};
    const core::Point left_mid_after = rotate_about({r.x, r.y + r.h / 2}, centre, quarter);
    EXPECT_NEAR(left_mid_after.x, left_mid_before.x, 1e-3);
    EXPECT_NEAR(left_mid_after.y, left_mid_before.y, 1e-3);
}

TEST(CropRule, FramesStayInsideThePicture) {
    const std::uint32_t W = 400, H = 300;
    gesture::Crop move{{100, 100}, {50, 50}, 200, 100, true, gesture::k_crop_move};
    // Dragged far past the lower right, the frame stops at the edge.
    expect_rect(crop_step(move, {900, 900}, W, H, std::nullopt), {200, 200, 200, 100});
    expect_rect(crop_step(move, {-900, -900}, W, H, std::nullopt), {0, 0, 200, 100});
    // A frame larger than the picture (kept over an undo that shrank it)
    // pins to the origin instead of clamping with a negative upper bound.
    gesture::Crop big{{10, 10}, {0, 0}, 600, 500, true, gesture::k_crop_move};
    const core::Rect pinned = crop_step(big, {30, 40}, W, H, std::nullopt);
    EXPECT_EQ(pinned.x, 0);
    EXPECT_EQ(pinned.y, 0);
    // A new frame with a 16:9 ratio.
    gesture::Crop fresh{{20, 20}, {}, 0, 0, false, gesture::k_crop_move};
    expect_rect(crop_step(fresh, {180, 40}, W, H, std::pair<std::uint32_t, std::uint32_t>{16, 9}), {20, 20, 160, 90});
    // Handle 0 dragged past the far corner flips and normalises.
    gesture::Crop corner{{50, 50}, {50, 50}, 100, 100, true, 0};
    expect_rect(crop_step(corner, {200, 170}, W, H, std::nullopt), {150, 150, 50, 20});
}

TEST(CropRule, FrameFollowsAPictureThatShrank) {
    std::optional<core::Rect> crop = core::Rect{100, 50, 300, 200};
    fit_crop_to_image(crop, 250, 400);
    ASSERT_TRUE(crop);
    expect_rect(*crop, {100, 50, 150, 200});
    fit_crop_to_image(crop, 80, 80);  // nothing of it is left
    EXPECT_FALSE(crop);
}

TEST(CropRule, HandleAndEdgeHits) {
    const core::Rect f{100, 100, 200, 100};
    EXPECT_EQ(crop_handle_at(f, {101, 99}, 9), 0);
    EXPECT_EQ(crop_handle_at(f, {300, 150}, 9), 3);
    EXPECT_EQ(crop_handle_at(f, {104, 130}, 9), 7);  // left edge
    EXPECT_EQ(crop_handle_at(f, {250, 196}, 9), 5);  // bottom edge
    EXPECT_FALSE(crop_handle_at(f, {200, 150}, 9));
}

TEST(SnapRule, DirectionsSnapTo45DegreesAndKeepTheLength) {
    const core::Point q{0, 0};
    const core::Point p = snap_45(q, {100, 10});
    EXPECT_NEAR(p.x, std::hypot(100.0f, 10.0f), 1e-3);
    EXPECT_NEAR(p.y, 0, 1e-3);
    const core::Point d = snap_45(q, {50, 60});
    EXPECT_NEAR(d.x, d.y, 1e-3);
    const core::Rect sq = drag_rect({10, 10}, {-30, 20}, true, false);
    expect_rect(sq, {-30, 10, 40, 40});
    expect_rect(drag_rect({50, 50}, {60, 70}, false, true), {40, 30, 20, 40});
}

TEST(OverlayText, LiveSizeLabels) {
    EXPECT_EQ(size_label(shape_at({0, 0, 120.4f, 80.6f})), "120 × 81");
    core::ArrowObj a;
    a.start = {0, 0};
    a.end = {30, 40};
    core::Object arrow;
    arrow.kind = a;
    EXPECT_EQ(size_label(arrow), "50 px  53°");
    a.end = {-10, 0};
    arrow.kind = a;
    EXPECT_EQ(size_label(arrow), "10 px  180°");
    EXPECT_EQ(crop_label({0, 0, 119.6f, 80.4f}), "120 × 80");
}

TEST(OverlayText, EdgePixelsAreThinnedOrSkipped) {
    struct Case {
        std::size_t n;
        std::uint32_t w, h;
        bool corners;
        std::size_t stride;
    };
    const Case cases[] = {
        {30'000, 2000, 2000, false, 1}, {45'000, 3000, 3000, false, 2}, {60'000, 3000, 3000, false, 0},
        {59'999, 3000, 3000, false, 2}, {408, 100, 100, true, 0},       // a plain rectangle
        {409, 100, 100, true, 1},       {408, 100, 100, false, 1},      // a lasso with cut corners
    };
    for (const Case& c : cases)
        EXPECT_EQ(edge_pixel_stride(c.n, c.w, c.h, c.corners), c.stride) << c.n << " edge pixels";
}

TEST(DoubleClick, WithinFourTenthsOfASecondAndSixPoints) {
    const std::optional<CanvasShared::Press> last = CanvasShared::Press{10.0, ImVec2(100, 100)};
    struct Case {
        double time;
        ImVec2 pos;
        bool want;
    };
    const Case cases[] = {
        {10.39, {100, 100}, true}, {10.41, {100, 100}, false}, {10.1, {105.9f, 100}, true},
        {10.1, {104, 104}, true}, {10.1, {106, 100}, false}, {9.9, {100, 100}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_double_click(last, c.time, c.pos), c.want) << c.time << " at " << c.pos.x << "," << c.pos.y;
    EXPECT_FALSE(is_double_click(std::nullopt, 10.0, ImVec2(100, 100)));
}

TEST(Cursors, EveryHandleHasOne) {
    using frame::CursorShape;
    const std::pair<std::uint8_t, CursorShape> cases[] = {
        {0, CursorShape::ResizeNwSe}, {4, CursorShape::ResizeNwSe}, {2, CursorShape::ResizeNeSw},
        {6, CursorShape::ResizeNeSw}, {1, CursorShape::ResizeVertical}, {5, CursorShape::ResizeVertical},
        {3, CursorShape::ResizeHorizontal}, {7, CursorShape::ResizeHorizontal}, {8, CursorShape::Alias},
        {9, CursorShape::Crosshair}, {11, CursorShape::Crosshair}, {24, CursorShape::Crosshair},
    };
    for (const auto& [handle, shape] : cases) EXPECT_EQ(cursor_for_handle(handle), shape) << int(handle);
}

TEST(Handles, PlacementPerKind) {
    // An arrow: only its ends and the middle of its curve.
    core::ArrowObj a;
    a.start = {0, 0};
    a.end = {100, 0};
    a.control = core::Point{50, 40};
    core::Object arrow;
    arrow.kind = a;
    const auto ah = handles(arrow, 1);
    ASSERT_EQ(ah.size(), 3u);
    EXPECT_EQ(ah[2].id, k_handle_arrow_middle);
    EXPECT_NEAR(ah[2].at.y, 20, 1e-4);
    // A rotated shape: the rotation handle 26 points out from the top edge,
    // turned with the shape.
    const auto sh = handles(shape_at({0, 0, 100, 50}, std::numbers::pi_v<float>), 2.0f);
    ASSERT_EQ(sh.size(), 9u);
    EXPECT_EQ(sh[8].id, k_handle_rotate);
    EXPECT_NEAR(sh[8].at.x, 50, 1e-3);
    EXPECT_NEAR(sh[8].at.y, 50 + 52, 1e-3);
    // A pen: box handles only.
    core::PenObj pen;
    pen.points = {{0, 0}, {10, 10}};
    core::Object po;
    po.kind = pen;
    EXPECT_EQ(handles(po, 1).size(), 8u);
    // A callout: box, rotation and one handle per tail from id 20.
    core::CalloutObj co;
    co.rect = {0, 0, 50, 50};
    co.tails = {{0, 90}, {40, 90}};
    core::Object callout;
    callout.kind = co;
    const auto ch = handles(callout, 1);
    ASSERT_EQ(ch.size(), 11u);
    EXPECT_EQ(ch[10].id, 21);
}

}  // namespace
}  // namespace qy::app::editor::tools
