#include "core/model/geom.hpp"
#include "core/model/box_handle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using qy::core::IRect;
using qy::core::Point;
using qy::core::Rect;
using qy::core::simplify_polyline;

std::string str(const std::vector<Point>& pts) {
    std::string s;
    for (const Point& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}

TEST(Geom, SimplifyPolyline) {
    struct Case {
        const char* name;
        std::vector<Point> in;
        float eps;
        std::vector<Point> out;
    };
    const Case cases[] = {
        {"empty", {}, 0.6f, {}},
        {"one point", {{1, 2}}, 5.0f, {{1, 2}}},
        {"two points", {{1, 2}, {3, 4}}, 100.0f, {{1, 2}, {3, 4}}},
        {"collinear middle dropped at 0", {{0, 0}, {1, 0}, {2, 0}}, 0.0f, {{0, 0}, {2, 0}}},
        // The middle point lies 1 px beyond the segment's end, not on it.
        {"distance to segment, not line", {{0, 0}, {2, 0}, {1, 0}}, 0.6f, {{0, 0}, {2, 0}, {1, 0}}},
        {"exactly epsilon is dropped", {{0, 0}, {1, 1}, {2, 0}}, 1.0f, {{0, 0}, {2, 0}}},
        {"beyond epsilon survives", {{0, 0}, {1, 1}, {2, 0}}, 0.99f, {{0, 0}, {1, 1}, {2, 0}}},
        // (1,1) and (3,1) are both 1 px away: splitting at the lower index
        // leaves (3,1) within 0.9 of (1,1)–(4,0); splitting at the higher
        // one would have kept (3,1) and dropped (1,1).
        {"ties go to the lowest index",
         {{0, 0}, {1, 1}, {3, 1}, {4, 0}},
         0.9f,
         {{0, 0}, {1, 1}, {4, 0}}},
        {"three equal points", {{5, 5}, {5, 5}, {5, 5}}, 0.0f, {{5, 5}, {5, 5}}},
        // A closed run: the point farthest from the shared end is kept, then
        // both halves are simplified on their own.
        {"closed stroke",
         {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 0}},
         0.5f,
         {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = simplify_polyline(c.in, c.eps);
        EXPECT_EQ(got, c.out) << str(got);
    }
}

TEST(Geom, SimplifyLongStrokeKeepsEnds) {
    // A long noisy stroke: every split is worked from the explicit stack.
    std::vector<Point> pts;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-3, 3);
    for (int i = 0; i < 200'000; ++i) pts.push_back({static_cast<float>(i) * 0.01f, d(rng)});
    const auto out = simplify_polyline(pts, 0.6f);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), pts.front());
    EXPECT_EQ(out.back(), pts.back());
    EXPECT_LT(out.size(), pts.size());
}

TEST(Geom, RotatedBounds) {
    const Rect neg{1, 2, -3, -4};
    EXPECT_EQ(neg.rotated_bounds(0.0f), neg);
    EXPECT_EQ(neg.rotated_bounds(-0.0f), neg);

    const Rect r = Rect{0, 0, 4, 2}.rotated_bounds(std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(r.x, 1, 1e-5);
    EXPECT_NEAR(r.y, -1, 1e-5);
    EXPECT_NEAR(r.w, 2, 1e-5);
    EXPECT_NEAR(r.h, 4, 1e-5);

    // A non-zero angle normalises a negative size.
    const Rect n = neg.rotated_bounds(std::numbers::pi_v<float>);
    EXPECT_NEAR(n.x, -2, 1e-5);
    EXPECT_NEAR(n.y, -2, 1e-5);
    EXPECT_NEAR(n.w, 3, 1e-5);
    EXPECT_NEAR(n.h, 4, 1e-5);
}

TEST(Geom, IRectFromRect) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Rect in;
        IRect out;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 1, 1}, {0, 0, 2, 2}},
        {{2, 3, 0, 0}, {2, 3, 0, 0}},
        {{5, 0, -3, 1}, {5, 0, 0, 1}},
        {{-1.5f, -0.5f, 1, 1}, {-2, -1, 2, 2}},
        {{nan, nan, 4, 4}, {0, 0, 0, 0}},
        // Saturating edges: the extent is computed without overflow.
        {{-inf, 0, inf, 1}, {INT32_MIN, 0, 2147483648u, 1}},  // -inf + inf is NaN: right = 0
        {{-3e9f, 0, 6e9f, 1}, {INT32_MIN, 0, UINT32_MAX, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h);
        const IRect got = IRect::from_rect(c.in);
        EXPECT_EQ(got.x, c.out.x);
        EXPECT_EQ(got.y, c.out.y);
        EXPECT_EQ(got.w, c.out.w);
        EXPECT_EQ(got.h, c.out.h);
    }
}

// The edges are exclusive and saturate at the i32 limits; the union skips
// an empty rectangle, the intersection of disjoint ones has no area.
TEST(Geom, IRectEdgesUnionAndIntersection) {
    const IRect a{10, 20, 30, 40};
    EXPECT_EQ(a.right(), 40);
    EXPECT_EQ(a.bottom(), 60);
    EXPECT_TRUE(a.contains(10, 20));
    EXPECT_TRUE(a.contains(qy::core::IPoint{39, 59}));
    EXPECT_FALSE(a.contains(40, 20));
    EXPECT_FALSE(a.contains(10, 60));
    const IRect far{INT32_MAX - 5, 0, 100, 1};
    EXPECT_EQ(far.right(), INT32_MAX);
    EXPECT_FALSE(far.contains(INT32_MAX, 0));
    EXPECT_TRUE((IRect{5, 5, 0, 3}.empty()));

    struct Case {
        IRect a, b, united, intersected;
    };
    const Case cases[] = {
        {a, {30, 50, 20, 20}, {10, 20, 40, 50}, {30, 50, 10, 10}},
        {a, {100, 100, 5, 5}, {10, 20, 95, 85}, {100, 100, 0, 0}},
        {a, {0, 0, 0, 9}, a, {10, 20, 0, 0}},
        {{0, 0, 0, 0}, a, a, {10, 20, 0, 0}},
        {{INT32_MIN, 0, 10, 1},
         {INT32_MAX - 1, 0, 10, 1},
         {INT32_MIN, 0, UINT32_MAX, 1},
         {INT32_MAX - 1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qy::core::debug_string(c.a) + " with " + qy::core::debug_string(c.b));
        EXPECT_EQ(c.a.united(c.b), c.united);
        EXPECT_EQ(c.a.intersected(c.b), c.intersected);
        EXPECT_EQ(qy::core::overlap(c.a, c.b),
                  std::uint64_t{c.intersected.w} * std::uint64_t{c.intersected.h});
    }
}

// The float union counts empty rectangles and lets a NaN edge give way.
TEST(Geom, RectUnionAndIntersection) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const Rect a{1, 2, 3, 4};
    EXPECT_EQ(a.right(), 4.0f);
    EXPECT_EQ(a.bottom(), 6.0f);
    EXPECT_TRUE(a.contains({1, 2}));
    EXPECT_FALSE(a.contains({4, 2}));
    EXPECT_TRUE((Rect{0, 0, -1, 5}.empty()));
    EXPECT_TRUE((Rect{0, 0, nan, 5}.empty()));
    EXPECT_EQ(a.united({0, 0, 0, 0}), (Rect{0, 0, 4, 6}));
    EXPECT_EQ(a.united({10, 10, 1, 1}), (Rect{1, 2, 10, 9}));
    EXPECT_EQ(a.united({nan, nan, 1, 1}), a);
    EXPECT_EQ((Rect{nan, 2, 3, 4}.united({5, 0, 1, 1})), (Rect{5, 0, 1, 6}));
    EXPECT_EQ(a.intersected({2, 3, 10, 10}), (Rect{2, 3, 2, 3}));
    EXPECT_EQ(a.intersected({5, 5, 1, 1}), (Rect{5, 5, 0, 1}));
}

}  // namespace

// Edges in and out: exact for whole numbers (window and pixel geometry);
// each setter moves one edge and leaves the opposite one.
TEST(Geom, RectByEdges) {
    const Rect r = Rect::from_edges(-20, 10, 1900, 1070);
    EXPECT_EQ(r, (Rect{-20, 10, 1920, 1060}));
    EXPECT_EQ(r.bottom_right(), (Point{1900, 1070}));
    struct Case {
        const char* name;
        void (*move)(Rect&);
        Rect after;
    } cases[] = {
        {"left", [](Rect& q) { q.set_left(100); }, Rect::from_edges(100, 10, 1900, 1070)},
        {"top", [](Rect& q) { q.set_top(-5); }, Rect::from_edges(-20, -5, 1900, 1070)},
        {"right", [](Rect& q) { q.set_right(0); }, Rect::from_edges(-20, 10, 0, 1070)},
        {"bottom past the top", [](Rect& q) { q.set_bottom(0); }, Rect{-20, 10, 1920, -10}},
    };
    for (const auto& c : cases) {
        Rect q = r;
        c.move(q);
        EXPECT_EQ(q, c.after) << c.name;
    }
}

// The resize rule on corners leaves every edge it does not move exactly as
// it was, fractional ones too (x + (r - x) need not give r back: 102.93 and
// 3670.66 are such a pair).
TEST(Geom, BoxHandlesMoveOnlyTheirEdges) {
    using qy::core::BoxHandle;
    const Point lo{0x1.9bbbep+6f, 20.25f}, hi{0x1.cad522p+11f, 480.75f};
    const Point p{7.5f, 9.5f};
    struct Case {
        BoxHandle handle;
        Point lo, hi;
    } cases[] = {
        {BoxHandle::TopLeft, {p.x, p.y}, hi},
        {BoxHandle::Top, {lo.x, p.y}, hi},
        {BoxHandle::TopRight, {lo.x, p.y}, {p.x, hi.y}},
        {BoxHandle::Right, lo, {p.x, hi.y}},
        {BoxHandle::BottomRight, lo, {p.x, p.y}},
        {BoxHandle::Bottom, lo, {hi.x, p.y}},
        {BoxHandle::BottomLeft, {p.x, lo.y}, {hi.x, p.y}},
        {BoxHandle::Left, {p.x, lo.y}, hi},
    };
    for (const auto& c : cases) {
        Point a = lo, z = hi;
        qy::core::drag_box_handle(a, z, c.handle, p);
        EXPECT_EQ(a, c.lo) << static_cast<int>(c.handle);
        EXPECT_EQ(z, c.hi) << static_cast<int>(c.handle);
        // A corner handle sits where it was dragged to.
        if (qy::core::is_corner(c.handle))
            EXPECT_EQ(qy::core::box_handle_point(a, z, c.handle), p) << static_cast<int>(c.handle);
    }
}
