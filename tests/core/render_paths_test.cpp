/*
 * Exercises the geometry builders with small rectangles, point lists and arrows whose results can
 * be worked out by hand, and compares the returned verbs, points and bounding boxes with those
 * numbers. Builders that return an optional path signal bad input by an empty result, so tests
 * check for a path before reading it, while callouts signal it by an empty outline list. Point
 * order is checked as well as position, because a path is compared as a sequence that starts at a
 * given vertex and runs in a given direction. y grows downwards throughout, so a positive y offset
 * lies below. The helpers at the top compare with a tolerance; where exact equality is used
 * instead, the values are expected to be bit-identical.
 */
#include "core/render/paths.hpp"

#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qy::core::ArrowHead;
using qy::core::ArrowObj;
using qy::core::CalloutShape;
using qy::core::LineStyle;
using qy::core::Point;
using qy::core::Rect;
using qy::core::RegionShape;
using qy::core::ShapeKind;
using qy::core::StepShape;
using qy::core::render::Path;
namespace paths = qy::core::render::paths;
using Verb = Path::Verb;

// NaN needs rows of its own beside infinity: every ordered comparison with it is false, so a limit
// written as a comparison can let it through or stop it depending on which way round it is
// written.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Both checks are non-fatal, so a wrong x does not hide a wrong y. The default tolerance suits
// coordinates up to a few hundred, where neighbouring floats are about 3e-5 apart; callers that
// compare trigonometric results or rounded constants pass 1e-3.
void expect_near(Point got, Point want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol) << "want (" << want.x << ", " << want.y << ")";
    EXPECT_NEAR(got.y, want.y, tol) << "want (" << want.x << ", " << want.y << ")";
}

void expect_points(const std::vector<Point>& got, const std::vector<Point>& want,
                   float tol = 1e-4f) {
    // The size check has to be fatal because the loop indexes both vectors with the same i. A
    // fatal failure returns from this helper but not from the test that called it, which carries
    // on with its next line.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expect_near(got[i], want[i], tol);
    }
}

// The vertices of a path made only of moves, lines and closes.
std::vector<Point> polygon_points(const Path& p) {
    // A cubic would add control points that are not vertices, so it is reported here. The check is
    // EXPECT because gtest's fatal ASSERT macros need a function returning void; the points are
    // returned even after a failure.
    for (Verb v : p.verbs()) EXPECT_TRUE(v == Verb::Move || v == Verb::Line || v == Verb::Close);
    return p.points();
}

// The verb list of a closed polygon with n vertices: for n = 4 a move, three lines and a close.
// The close carries no point, so there is one verb more than there are points. n must be at least
// 1, since n - 1 is unsigned and would wrap at 0.
std::vector<Verb> polygon_verbs(std::size_t n) {
    std::vector<Verb> v{Verb::Move};
    v.insert(v.end(), n - 1, Verb::Line);
    v.push_back(Verb::Close);
    return v;
}

float polyline_length(const std::vector<Point>& pts) {
    float total = 0;
    // Starting at 1 makes an empty list and a single point both come out as length 0 without a
    // special case.
    for (std::size_t i = 1; i < pts.size(); ++i)
        total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    return total;
}

// [SECTION] Rectangles, ellipses, rounded rectangles

TEST(RenderPaths, RectangleRuleNormalisesAndKeepsAMinimumExtent) {
    struct Case {
        const char* name;
        Rect rect;
        Rect want;  // the box of the path
    } cases[] = {
        {"positive", {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"dragged up and left", {40, 60, -30, -40}, {10, 20, 30, 40}},
        {"zero width", {5, 5, 0, 10}, {5, 5, 0.01f, 10}},
        {"zero both", {5, 5, 0, 0}, {5, 5, 0.01f, 0.01f}},
    };
    // The second row starts at (40, 60) and runs back by 30 and 40, so it covers x 10 to 40 and y
    // 20 to 60, the same box as the first row. A side of zero grows to 0.01 away from the origin,
    // which leaves x and y where they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ShapeKind kind : {ShapeKind::Rectangle, ShapeKind::Ellipse}) {
            const auto p = paths::shape_path(kind, c.rect, 12);
            ASSERT_TRUE(p);
            const Rect b = *p->bounds();
            // The tolerance is a thousandth of the 0.01 minimum extent, so a side that stayed at
            // zero would fail.
            EXPECT_NEAR(b.x, c.want.x, 1e-5f);
            EXPECT_NEAR(b.y, c.want.y, 1e-5f);
            EXPECT_NEAR(b.w, c.want.w, 1e-5f);
            EXPECT_NEAR(b.h, c.want.h, 1e-5f);
        }
    }
    // A mirrored rectangle draws over exactly the area of its twin.
    EXPECT_EQ(paths::shape_path(ShapeKind::Rectangle, {40, 60, -30, -40}, 0),
              paths::shape_path(ShapeKind::Rectangle, {10, 20, 30, 40}, 0));
    // Pins the starting corner and direction: top left, top right, bottom right, bottom left. With
    // x = 1, w = 3 and y = 2, h = 4, the far corner is (4, 6).
    const auto rect = paths::shape_path(ShapeKind::Rectangle, {1, 2, 3, 4}, 0);
    EXPECT_EQ(rect->verbs(), polygon_verbs(4));
    expect_points(rect->points(), {{1, 2}, {4, 2}, {4, 6}, {1, 6}});
}

TEST(RenderPaths, NonFiniteRectanglesGiveNoPath) {
    // Each row spoils one field and leaves the other three finite, so a check that skipped one of
    // these fields or one kind of non-finite value would let a row through.
    const Rect bad[] = {
        {k_nan, 0, 10, 10}, {0, 0, k_inf, 10}, {0, 0, 10, k_nan}, {-k_inf, 0, 10, 10}};
    for (const Rect& r : bad) {
        SCOPED_TRACE(::testing::Message() << r.x << " " << r.y << " " << r.w << " " << r.h);
        for (ShapeKind kind :
             {ShapeKind::Rectangle, ShapeKind::Ellipse, ShapeKind::RoundedRectangle})
            EXPECT_FALSE(paths::shape_path(kind, r, 12)) << int(kind);
        for (RegionShape s :
             {RegionShape::Rectangle, RegionShape::RoundedRectangle, RegionShape::Ellipse})
            EXPECT_FALSE(paths::region_path(s, r));
        EXPECT_FALSE(paths::shape_path(ShapeKind::Star, r, 12));
        EXPECT_FALSE(paths::shape_path(ShapeKind::Heart, r, 12));
        // Callouts return a struct rather than an optional, so failure shows as no outlines at
        // all, with neither the body nor the bumps of the cloud.
        EXPECT_TRUE(paths::callout_path(CalloutShape::Cloud, r, {}, 0.3f, 12).outlines.empty());
    }
    // A side too long for a float fails the rectangle rule.
    const Rect huge{0, 0, std::numeric_limits<float>::max(), 10};
    // All four fields are finite here, so testing each of them with isfinite would not be enough
    // to reject this rectangle.
    EXPECT_FALSE(paths::shape_path(ShapeKind::Rectangle, huge, 0));
    EXPECT_FALSE(paths::shape_path(ShapeKind::Ellipse, huge, 0));
    EXPECT_FALSE(paths::region_path(RegionShape::Ellipse, huge));
    EXPECT_FALSE(paths::step_path(StepShape::Circle, k_nan, 0, 10));
    EXPECT_FALSE(paths::step_path(StepShape::Pin, 0, 0, k_inf));
}

TEST(RenderPaths, RoundedRectCommandsAndRadiusClamp) {
    // The usual handle length for approximating a quarter circle by one cubic, as a fraction of
    // the radius. With radius 10 the control points lie about 5.52 from the ends of the arc.
    constexpr float k = 0.5522848f;
    // Radius 50 on a 40 x 20 rectangle is clamped to half the height.
    const auto p = paths::rounded_rect_path({0, 0, 40, 20}, 50);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->verbs(),
              (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Cubic, Verb::Line, Verb::Cubic,
                                 Verb::Line, Verb::Cubic, Verb::Line, Verb::Cubic, Verb::Close}));
    const float r = 10, kr = k * r;
    // The path starts at the left end of the top edge and goes clockwise. With radius 10 on a
    // height of 20 the vertical sides shrink to nothing, yet their lines are still emitted, which
    // is why (40, 10) and (0, 10) each appear twice. The verb sequence therefore stays the same
    // however far the radius is clamped.
    expect_points(p->points(), {{10, 0},
                                {30, 0},
                                {30 + kr, 0},
                                {40, 10 - kr},
                                {40, 10},
                                {40, 10},
                                {40, 10 + kr},
                                {30 + kr, 20},
                                {30, 20},
                                {10, 20},
                                {10 - kr, 20},
                                {0, 10 + kr},
                                {0, 10},
                                {0, 10},
                                {0, 10 - kr},
                                {10 - kr, 0},
                                {10, 0}});

    // A radius at or below 0.01 (or negative, or NaN) appends a plain rectangle.
    for (float radius : {0.005f, 0.01f, -3.0f, k_nan}) {
        // 0.01 itself belongs to the plain side. NaN does too, although both radius > 0.01f and
        // radius <= 0.01f are false for it, so turning the condition round in the builder would
        // change the outcome of the last row.
        SCOPED_TRACE(radius);
        const auto plain = paths::rounded_rect_path({0, 0, 40, 20}, radius);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->verbs(), polygon_verbs(4));
    }

    // push_rounded_rect appends to what is there and leaves it alone on failure.
    Path built;
    paths::push_rounded_rect(built, {0, 0, 10, 10}, 2);
    // Taken after the first successful append: ten verbs, as in the rounded case above. The two
    // failing calls that follow cover a rounded and a plain radius, so both routes have to reject
    // the rectangle before they write a verb.
    const std::size_t n = built.verbs().size();
    paths::push_rounded_rect(built, {k_nan, 0, 10, 10}, 2);
    paths::push_rounded_rect(built, {0, 0, k_inf, 10}, 0);
    EXPECT_EQ(built.verbs().size(), n);
    paths::push_rounded_rect(built, {20, 0, 10, 10}, 2);
    // The third rectangle has a radius as well, so it adds another n verbs, starting a second
    // closed outline in the same path.
    EXPECT_EQ(built.verbs().size(), 2 * n);
}

TEST(RenderPaths, RegionCornerRadius) {
    struct Case {
        Rect rect;
        float radius;
    } cases[] = {
        {{0, 0, 10, 10}, 4},      // small regions keep a 4 px corner
        {{0, 0, 6, 20}, 3},       // unless half the shorter side is less
        {{0, 0, 100, 60}, 9},     // 0.15 of the shorter side
        {{0, 0, 1000, 300}, 40},  // never above 40
        {{1000, 300, -1000, -300}, 40},
    };
    // The rows follow from min(40, max(4, 0.15·side), side / 2), where side is the shorter one.
    // For 6 x 20, 0.15·6 = 0.9 is raised to 4 and then cut to 3; for 1000 x 300, 45 is cut to 40.
    // The half-side limit has to win over the 4 px floor, or opposite corners would overlap.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.w);
        const auto p = paths::region_path(RegionShape::RoundedRectangle, c.rect);
        ASSERT_TRUE(p);
        const float left = std::min(c.rect.x, c.rect.x + c.rect.w);
        // A rounded rectangle begins where the top left arc meets the top edge, so its first point
        // gives the radius away: x is the left side plus the radius. The min calls find the left
        // and top sides of the mirrored last row.
        expect_near(p->points()[0], {left + c.radius, std::min(c.rect.y, c.rect.y + c.rect.h)});
    }
    // Regions are normalised for the ellipse too: starting at (20, 10) and running back by 20 and
    // 10 gives the box from (0, 0) to (20, 10). Calling ellipse_path directly behaves differently,
    // as the next test shows.
    const auto ellipse = paths::region_path(RegionShape::Ellipse, {20, 10, -20, -10});
    const Rect b = *ellipse->bounds();
    EXPECT_NEAR(b.x, 0, 1e-5f);
    EXPECT_NEAR(b.w, 20, 1e-5f);
    EXPECT_NEAR(b.h, 10, 1e-5f);
}

TEST(RenderPaths, EllipsePathUsesTheStoredRectangle) {
    // Not normalised: a negative width is below the minimum and becomes 0.01.
    const auto p = paths::ellipse_path({10, 0, -10, 20});
    ASSERT_TRUE(p);
    // The box begins at the stored x = 10 rather than at the mirrored left side 0, so callers of
    // ellipse_path that may hold a dragged-back rectangle have to normalise it first.
    EXPECT_NEAR(p->bounds()->x, 10, 1e-5f);
    EXPECT_NEAR(p->bounds()->w, 0.01f, 1e-5f);
}

// [SECTION] Shapes

TEST(RenderPaths, ShapeVertices) {
    // Width and height differ so that a swapped axis shows up. The cross is centred on (50, 20)
    // with arms 12 thick, which puts its inner corners at 50 ± 6 and 20 ± 6, that is 44, 56, 14
    // and 26.
    const Rect r{0, 0, 100, 40};
    struct Case {
        ShapeKind kind;
        std::vector<Point> want;
    } cases[] = {
        {ShapeKind::Triangle, {{50, 0}, {100, 40}, {0, 40}}},
        {ShapeKind::RightTriangle, {{0, 0}, {100, 40}, {0, 40}}},
        {ShapeKind::Diamond, {{50, 0}, {100, 20}, {50, 40}, {0, 20}}},
        // Head base at x = 60 (100 - min(40, 40)), shaft from y = 10 to y = 30.
        {ShapeKind::ArrowRight,
         {{0, 10}, {60, 10}, {60, 0}, {100, 20}, {60, 40}, {60, 30}, {0, 30}}},
        // Arms 0.3·min(w, h) = 12 thick.
        {ShapeKind::Cross,
         {{44, 0},
          {56, 0},
          {56, 14},
          {100, 14},
          {100, 26},
          {56, 26},
          {56, 40},
          {44, 40},
          {44, 26},
          {0, 26},
          {0, 14},
          {44, 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const auto p = paths::shape_path(c.kind, r, 12);
        ASSERT_TRUE(p);
        // The vertex count comes from the expected list, so a new row needs no separate count.
        EXPECT_EQ(p->verbs(), polygon_verbs(c.want.size()));
        expect_points(polygon_points(*p), c.want);
    }
}

TEST(RenderPaths, RegularPolygonsAreInscribedInTheEllipse) {
    // Unequal semi-axes show that vertices are placed by angle and then scaled per axis, so the
    // polygon is stretched with the rectangle. The octagon's first vertex is (100 + 100·cos 22.5°,
    // 50 + 50·sin 22.5°) = (192.388, 69.134). The star has the pentagon's box because its outer
    // points are the pentagon's vertices.
    const Rect r{0, 0, 200, 100};  // centre (100, 50), semi-axes 100 and 50
    struct Case {
        ShapeKind kind;
        std::size_t vertices;
        Point first;
        Rect box;
    } cases[] = {
        // The pentagon points up and reaches down to cy + 0.4045·h.
        {ShapeKind::Pentagon, 5, {100, 0}, {4.894f, 0, 190.211f, 90.451f}},
        // The hexagon starts on the right and spans 0.866·h.
        {ShapeKind::Hexagon, 6, {200, 50}, {0, 6.699f, 200, 86.603f}},
        // The octagon is turned by 22.5° and spans 0.924·w.
        {ShapeKind::Octagon, 8, {192.388f, 69.134f}, {7.612f, 3.806f, 184.776f, 92.388f}},
        {ShapeKind::Star, 10, {100, 0}, {4.894f, 0, 190.211f, 90.451f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const auto p = paths::shape_path(c.kind, r, 12);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->verbs(), polygon_verbs(c.vertices));
        // The expected numbers are rounded to three decimals, hence the wider tolerance here and
        // for the box.
        expect_near(p->points()[0], c.first, 1e-3f);
        const Rect b = *p->bounds();
        EXPECT_NEAR(b.x, c.box.x, 1e-3f);
        EXPECT_NEAR(b.y, c.box.y, 1e-3f);
        EXPECT_NEAR(b.w, c.box.w, 1e-3f);
        EXPECT_NEAR(b.h, c.box.h, 1e-3f);
    }
    // The star's inner vertices lie at 0.45 of the outer radius (vertex 1 at -54°).
    const auto star = paths::shape_path(ShapeKind::Star, {0, 0, 100, 100}, 0);
    // Ten vertices are 36° apart and the first points up at -90°, so the next one is at -54°. Its
    // radius is 0.45·50 = 22.5, which puts it near (63.2, 31.8).
    const float a = -54.0f * 3.14159265f / 180.0f;
    expect_near(star->points()[1], {50 + 0.45f * 50 * std::cos(a), 50 + 0.45f * 50 * std::sin(a)},
                1e-3f);
}

TEST(RenderPaths, HeartStartsAndEndsAtTheBottomPoint) {
    const auto p = paths::shape_path(ShapeKind::Heart, {0, 0, 100, 100}, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->verbs(), (std::vector<Verb>{Verb::Move, Verb::Cubic, Verb::Cubic, Verb::Cubic,
                                             Verb::Cubic, Verb::Close}));
    expect_near(p->points().front(), {50, 95});
    expect_near(p->points().back(), {50, 95});
    // Point 0 belongs to the move and each cubic adds three points, two controls and an end, so
    // index 6 is the end of the second cubic.
    expect_near(p->points()[6], {50, 25});  // the dip between the lobes
    // The side lobes overshoot the rectangle by 5 %.
    EXPECT_NEAR(p->bounds()->x, -5, 1e-4f);
    EXPECT_NEAR(p->bounds()->w, 110, 1e-4f);
}

// [SECTION] Step badges

TEST(RenderPaths, StepBadges) {
    // The pin of size 40 at (100, 100): circle, then the triangle whose tip
    // lies beyond the bottom-left corner.
    const auto pin = paths::step_path(StepShape::Pin, 100, 100, 40);
    ASSERT_TRUE(pin);
    const auto& v = pin->verbs();
    // Fatal, because the slices below step 6 verbs in from the front and 3 points back from the
    // end.
    ASSERT_EQ(v.size(), 10u);  // ellipse (move, 4 cubics, close) + triangle
    EXPECT_EQ(std::vector<Verb>(v.begin() + 6, v.end()),
              (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Line, Verb::Close}));
    const auto& pts = pin->points();
    // The ends of the base lie 9.9 from the centre along one diagonal, and the tip lies 26 away in
    // x and y along the other. The box of a size 40 badge reaches only 20 from the centre, so the
    // tip at (74, 126) is outside its corner at (80, 120).
    expect_points({pts.end() - 3, pts.end()}, {{109.9f, 109.9f}, {74, 126}, {90.1f, 90.1f}}, 1e-3f);

    const auto diamond = paths::step_path(StepShape::Diamond, 50, 50, 20);
    // The half diagonal is 12, or 0.6 of the size, so a diamond reaches past the box of the square
    // badge, whose half side is 10.
    expect_points(polygon_points(*diamond), {{50, 38}, {62, 50}, {50, 62}, {38, 50}});

    const auto square = paths::step_path(StepShape::Square, 50, 50, 20);
    expect_points(polygon_points(*square), {{40, 40}, {60, 40}, {60, 60}, {40, 60}});

    const auto rounded = paths::step_path(StepShape::RoundedSquare, 50, 50, 20);
    expect_near(rounded->points()[0], {40 + 4.4f, 40});  // radius 0.22·s

    const auto circle = paths::step_path(StepShape::Circle, 50, 50, 20);
    EXPECT_NEAR(circle->bounds()->w, 20, 1e-4f);
}

// [SECTION] Callouts

TEST(RenderPaths, CloudBumpsUseTheFixedJitter) {
    // The fraction each bump adds to its radius, in bump order: br = m·(0.22 + 0.05·jitter). The
    // first bump on m = 200 has radius 200·(0.22 + 0.0473) = 53.46. Changing a value or the order
    // changes the outline of every cloud drawn with these parameters.
    const float want[10] = {0.94614f, 0.03984f, 0.24416f, 0.21105f, 0.57754f,
                            0.64862f, 0.74179f, 0.81582f, 0.15956f, 0.58550f};
    const Rect r{0, 0, 300, 200};  // m = 200
    const auto cloud = paths::callout_path(CalloutShape::Cloud, r, {}, 0.3f, 12);
    ASSERT_EQ(cloud.outlines.size(), 11u);
    EXPECT_FALSE(cloud.underline);
    // The central ellipse is inset by 0.12·m.
    const Rect body = *cloud.outlines[0].bounds();
    // The inset is 0.12·200 = 24 on each side, leaving 300 - 48 = 252 by 200 - 48 = 152.
    EXPECT_NEAR(body.x, 24, 1e-3f);
    EXPECT_NEAR(body.w, 252, 1e-3f);
    EXPECT_NEAR(body.h, 152, 1e-3f);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Outline 0 is the central ellipse, so bump i is outline i + 1. A bump is a circle, so
        // half its box width is its radius.
        const Rect b = *cloud.outlines[1 + i].bounds();
        const float br = b.w / 2;
        // Solves the radius formula for the jitter. The tolerance of 2e-4 corresponds to 0.002 px
        // of radius, since the difference is multiplied by 0.05·200 = 10.
        EXPECT_NEAR((br / 200 - 0.22f) / 0.05f, want[i], 2e-4f);
        // Bumps are 36° apart, starting 0.3 radians past the x axis. Their centres are drawn in by
        // 0.8 of their own radius, so larger bumps sit further in: bump 0 has its centre at x =
        // 150 + cos(0.3)·(150 - 42.77), about 252.4.
        const float theta = 2 * 3.14159265f * i / 10 + 0.3f;
        expect_near(
            {b.x + br, b.y + br},
            {150 + std::cos(theta) * (150 - 0.8f * br), 100 + std::sin(theta) * (100 - 0.8f * br)},
            1e-3f);
    }
    // A thought bubble shares the body exactly.
    const auto thought = paths::callout_path(CalloutShape::Thought, r, {}, 0.3f, 12);
    // Both calls pass no tails, so the thought bubble has no trailing circles and the lists can be
    // compared whole and exactly.
    EXPECT_EQ(thought.outlines, cloud.outlines);
}

TEST(RenderPaths, CalloutTailsInsideAndOutsideTheBody) {
    const Rect r{0, 0, 100, 50};
    const std::vector<Point> inside{{30, 20}}, edge{{100, 50}}, outside{{150, 100}};
    // body counts the outlines without a tail: 11 for a cloud is the central ellipse and ten
    // bumps. tail_inside tells whether a tip inside the body still gets a triangle, which in this
    // table is true of the arrow box alone.
    struct Case {
        CalloutShape shape;
        std::size_t body;
        bool tail_inside;
    } cases[] = {
        {CalloutShape::RoundedRectangle, 1, false},
        {CalloutShape::Rectangle, 1, false},
        {CalloutShape::Ellipse, 1, false},
        {CalloutShape::Cloud, 11, false},
        {CalloutShape::Pill, 1, false},
        {CalloutShape::ArrowBox, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.shape));
        EXPECT_EQ(paths::callout_path(c.shape, r, inside, 0.3f, 12).outlines.size(),
                  c.body + (c.tail_inside ? 1 : 0));
        // The body rectangle is closed: a tip on its edge is inside.
        EXPECT_EQ(paths::callout_path(c.shape, r, edge, 0.3f, 12).outlines.size(),
                  c.body + (c.tail_inside ? 1 : 0));
        // Once the tip is outside, each shape in the table adds exactly one outline for its one
        // tail, after those of the body.
        EXPECT_EQ(paths::callout_path(c.shape, r, outside, 0.3f, 12).outlines.size(), c.body + 1);
    }
    // A thought bubble always gets its three trailing circles, largest first.
    const auto thought = paths::callout_path(CalloutShape::Thought, r, inside, 0.3f, 12);
    ASSERT_EQ(thought.outlines.size(), 14u);
    // Each trailing circle sits at a fraction of the way from the body centre (50, 25) to the tip
    // (30, 20). The first is at (50 - 20·0.625, 25 - 5·0.625) = (37.5, 21.875). They follow the 11
    // body outlines, so they start at index 11.
    const float radii[3] = {8, 5.5f, 3.5f}, along[3] = {0.625f, 0.8f, 0.96f};
    for (int i = 0; i < 3; ++i) {
        const Rect b = *thought.outlines[11 + i].bounds();
        EXPECT_NEAR(b.w / 2, radii[i], 1e-4f);
        expect_near({b.x + b.w / 2, b.y + b.h / 2},
                    {50 + (30 - 50) * along[i], 25 + (20 - 25) * along[i]});
    }
}

TEST(RenderPaths, CalloutTailTriangles) {
    const Rect r{0, 0, 100, 50};  // centre (50, 25), m = 50
    // Straight down from the centre: the base runs along x.
    const auto rr = paths::callout_path(CalloutShape::RoundedRectangle, r,
                                        std::vector<Point>{{50, 125}}, 0.3f, 12);
    ASSERT_EQ(rr.outlines.size(), 2u);
    // The half-width of the base is tail_width·m/2 = 0.3·50/2 = 7.5. The base passes through the
    // body's centre rather than its edge, and the tip is the middle vertex.
    expect_points(polygon_points(rr.outlines[1]), {{42.5f, 25}, {50, 125}, {57.5f, 25}});
    // arrow_box: half-width min(2.6·tail_width, 0.95)·m/2, for a tip inside too.
    const auto box =
        paths::callout_path(CalloutShape::ArrowBox, r, std::vector<Point>{{50, 30}}, 0.3f, 12);
    ASSERT_EQ(box.outlines.size(), 2u);
    // 2.6·0.3 = 0.78 is under the limit of 0.95, so the half-width is 0.78·25 = 19.5 and the base
    // runs from 30.5 to 69.5.
    expect_points(polygon_points(box.outlines[1]), {{30.5f, 25}, {50, 30}, {69.5f, 25}});
    const auto wide =
        paths::callout_path(CalloutShape::ArrowBox, r, std::vector<Point>{{50, 30}}, 1.0f, 12);
    // With a tail width of 1 the factor 2.6 is cut to 0.95, which puts the first base point at 50
    // - 23.75 = 26.25.
    expect_near(wide.outlines[1].points()[0], {50 - 0.95f * 25, 25});
    // A tip at the centre has no direction: the perpendicular is (0, 1).
    const auto centre =
        paths::callout_path(CalloutShape::ArrowBox, r, std::vector<Point>{{50, 25}}, 0.3f, 12);
    // Without the fallback direction the normalisation would divide by a zero length. The
    // half-width stays 19.5, now measured along y: 25 + 19.5 = 44.5 and 25 - 19.5 = 5.5.
    expect_points(polygon_points(centre.outlines[1]), {{50, 44.5f}, {50, 25}, {50, 5.5f}});
    // arrow_box keeps its corners at 6 at most; pill takes half the height.
    expect_near(box.outlines[0].points()[0], {6, 0});
    // The pill's radius is 50/2 = 25 and not the 12 passed in, so its first point is at x = 25.
    expect_near(paths::callout_path(CalloutShape::Pill, r, {}, 0.3f, 12).outlines[0].points()[0],
                {25, 0});
    EXPECT_EQ(paths::callout_path(CalloutShape::Rectangle, r, {}, 0.3f, 12).outlines[0].verbs(),
              polygon_verbs(4));
}

TEST(RenderPaths, UnderlineCalloutKeepsTheLastLeaderOnly) {
    const Rect r{0, 0, 100, 40};
    const auto none = paths::callout_path(CalloutShape::Underline, r, {}, 0.3f, 12);
    // Without a tail this shape yields nothing, not even the line under the text.
    EXPECT_TRUE(none.outlines.empty());
    EXPECT_FALSE(none.underline);

    const std::vector<Point> tails{{-20, 80}, {130, -10}, {10, 90}};
    const auto three = paths::callout_path(CalloutShape::Underline, r, tails, 0.3f, 12);
    EXPECT_TRUE(three.outlines.empty());
    ASSERT_TRUE(three.underline);
    // The leader and the underline form one open polyline with no close, returned apart from the
    // closed outlines.
    EXPECT_EQ(three.underline->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Line}));
    // The line goes from the tip to the nearer end of the bottom edge and then along the edge to
    // the other end. The tip at x = 10 is nearer the left corner; in the next case x = 130 is
    // nearer the right one, so the edge is traversed the other way.
    expect_points(three.underline->points(), {{10, 90}, {0, 40}, {100, 40}});

    const auto right =
        paths::callout_path(CalloutShape::Underline, r, std::vector<Point>{{130, -10}}, 0.3f, 12);
    expect_points(right.underline->points(), {{130, -10}, {100, 40}, {0, 40}});
}

// [SECTION] Polylines, smoothing, sketching

TEST(RenderPaths, PolylinesPolygonsAndSmoothing) {
    EXPECT_FALSE(paths::polyline_path({}));
    EXPECT_FALSE(paths::polygon_path({}));
    EXPECT_FALSE(paths::smooth_path({}));
    EXPECT_FALSE(paths::polygon_path(std::vector<Point>{{1, 1}}));  // a lone move
    EXPECT_FALSE(paths::polyline_path(std::vector<Point>{{1, k_nan}}));

    const auto dot = paths::polyline_path(std::vector<Point>{{5, 5}});
    ASSERT_TRUE(dot);
    // A single point is stretched to a segment 0.01 long so that the path has a line in it.
    // polyline_path shifts x alone, while smooth_path shifts both coordinates.
    expect_points(dot->points(), {{5, 5}, {5.01f, 5}});

    const auto smooth_dot = paths::smooth_path(std::vector<Point>{{5, 5}});
    ASSERT_TRUE(smooth_dot);
    EXPECT_EQ(smooth_dot->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line}));
    expect_points(smooth_dot->points(), {{5, 5}, {5.01f, 5.01f}});

    const auto two = paths::smooth_path(std::vector<Point>{{0, 0}, {10, 0}});
    EXPECT_EQ(two->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line}));

    // Catmull-Rom: one cubic per segment, ends repeated as neighbours.
    const std::vector<Point> pts{{0, 0}, {6, 6}, {12, 0}, {18, 6}};
    // The control points of a segment are p1 + (p2 - p0)/6 and p2 - (p3 - p1)/6. In the first
    // segment p0 repeats p1, giving (0, 0) + (6, 6)/6 = (1, 1) and (6, 6) - (12, 0)/6 = (4, 6).
    // The curve passes through each input point.
    const auto curve = paths::smooth_path(pts);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->verbs(),
              (std::vector<Verb>{Verb::Move, Verb::Cubic, Verb::Cubic, Verb::Cubic}));
    expect_points(
        curve->points(),
        {{0, 0}, {1, 1}, {4, 6}, {6, 6}, {8, 6}, {10, 0}, {12, 0}, {14, 0}, {17, 5}, {18, 6}});
}

TEST(RenderPaths, SketchSampleCountAndEnds) {
    struct Case {
        float length;
        std::size_t points;
    } cases[] = {{12, 5}, {29.9f, 5}, {36, 7}, {600, 101}, {3000, 401}};
    // The line is split into length / 6 steps, rounded down and held between 4 and 400, with one
    // more point than steps. 12 px gives 2 steps, raised to 4, hence 5 points; 29.9 px still gives
    // 4; 3000 px gives 500, cut to 400.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<Point> line{{10, 10}, {10 + c.length, 10}};
        const auto out = paths::sketchify(line, 7, 2);
        ASSERT_EQ(out.size(), c.points);
        // Compared exactly: the wobble has to leave both ends untouched so that a sketched line
        // still meets whatever it is attached to.
        EXPECT_EQ(out.front(), line.front());
        EXPECT_EQ(out.back(), line.back());
    }
    // Fewer than two points come back unchanged.
    const std::vector<Point> one{{3, 4}};
    EXPECT_EQ(paths::sketchify(one, 1, 2), one);
}

TEST(RenderPaths, SketchWobbleIsDeterministicPerSeed) {
    // Two segments at a right angle, so the displacement is checked along two different normals.
    const std::vector<Point> line{{0, 0}, {120, 0}, {120, 120}};
    const auto a = paths::sketchify(line, 42, 3);
    EXPECT_EQ(a, paths::sketchify(line, 42, 3));
    const auto b = paths::sketchify(line, 43, 3);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.front(), b.front());
    EXPECT_EQ(a.back(), b.back());
    // N = 40 samples over 240 px: sample i sits at arc i·6, displaced along
    // the normal of its segment by the three-sine wave faded in over 4 samples.
    ASSERT_EQ(a.size(), 41u);
    const float phase = 42 * 0.37f;
    // The samples cover the fade-in (1 and 2, at a quarter and a half of full strength), full
    // strength on the first segment (5 and 19) and on the second (25), and the fade-out (39, again
    // a quarter).
    for (int i : {1, 2, 5, 19, 25, 39}) {
        SCOPED_TRACE(i);
        const float s = i * 6.0f, u = s / 40;
        // The weights 0.5, 0.3 and 0.2 add up to 1, so the sum of sines stays within ±1 and the
        // offset within the amplitude of 3. The fade uses the distance in samples to the nearer
        // end, and is zero at both ends.
        const float o =
            (0.5f * std::sin(2.1f * u + phase) + 0.3f * std::sin(4.7f * u + 1.3f * phase) +
             0.2f * std::sin(9.3f * u + 2.1f * phase)) *
            3 * std::min(0.25f * std::min(40 - i, i), 1.0f);
        // First segment runs along +x (normal (0, 1)), the second along +y
        // (normal (-1, 0)); arc 120 itself is still on the first.
        const Point want = s <= 120 ? Point{s, o} : Point{120 - o, s - 120};
        expect_near(a[i], want, 1e-3f);
    }
    // The amplitude bounds the displacement.
    for (const Point p : a) EXPECT_LE(std::min(std::fabs(p.y), std::fabs(p.x - 120)), 3.0f + 1e-4f);
}

// [SECTION] Arrows

ArrowObj make_arrow(Point start, Point end, float w, ArrowHead start_head, ArrowHead end_head,
                    LineStyle style = LineStyle::Uniform) {
    // Fields not set here keep the fixture's values, so tests that need another head_scale or a
    // control point assign it afterwards. The expected head lengths below rest on that fixture: L
    // = 3·w + 4, or 16 for w = 4.
    ArrowObj a = qy::core::testing::arrow(start, end, w);
    a.start_head = start_head;
    a.end_head = end_head;
    a.style = style;
    return a;
}

TEST(RenderPaths, ArrowWorkedExample) {
    const ArrowObj a = make_arrow({0, 0}, {100, 0}, 4, ArrowHead::None, ArrowHead::Arrow);
    const auto g = paths::arrow_geometry(a, 0);
    ASSERT_TRUE(g.shaft);
    EXPECT_FALSE(g.tapered_shaft);
    EXPECT_FALSE(g.stroked_heads);
    EXPECT_EQ(g.shaft->verbs(), (std::vector<Verb>{Verb::Move, Verb::Line}));
    // The shaft is shortened by 0.8·L = 12.8, so it stops at 87.2, inside the head whose base is
    // at 84. The overlap of 3.2 px leaves no gap between the two, while the blunt end of the
    // stroke stays clear of the tip.
    expect_points(g.shaft->points(), {{0, 0}, {87.2f, 0}});
    ASSERT_TRUE(g.filled_heads);
    EXPECT_EQ(g.filled_heads->verbs(), polygon_verbs(3));
    expect_points(g.filled_heads->points(), {{100, 0}, {84, 8}, {84, -8}});

    ArrowObj tapered = a;
    tapered.style = LineStyle::Tapered;
    const auto t = paths::arrow_geometry(tapered, 0);
    // A tapered shaft is a filled quadrilateral, so it takes the place of the stroked one and the
    // two are not both set.
    EXPECT_FALSE(t.shaft);
    ASSERT_TRUE(t.tapered_shaft);
    EXPECT_EQ(t.tapered_shaft->verbs(), polygon_verbs(4));
    // 1.2 px wide at the start, 4 px wide at the trimmed end.
    expect_points(t.tapered_shaft->points(), {{0, 0.6f}, {87.2f, 2}, {87.2f, -2}, {0, -0.6f}});
}

TEST(RenderPaths, ArrowHeadKinds) {
    // End head at (100, 0) pointing along +x, w = 4, L = 16.
    struct Case {
        ArrowHead head;
        bool filled;
        float shaft_end;  // x where the trimmed shaft stops
        std::vector<Point> points;
    } cases[] = {
        {ArrowHead::None, false, 100, {}},
        {ArrowHead::Arrow, true, 87.2f, {{100, 0}, {84, 8}, {84, -8}}},
        {ArrowHead::Swept, true, 91.2f, {{100, 0}, {84, 8.4f}, {90.08f, 0}, {84, -8.4f}}},
        {ArrowHead::Open, false, 100, {{84, 8}, {100, 0}, {84, -8}}},
        {ArrowHead::Square,
         true,
         95.2f,
         {{106.08f, 6.08f}, {106.08f, -6.08f}, {93.92f, -6.08f}, {93.92f, 6.08f}}},
        {ArrowHead::Diamond, true, 95.2f, {{108, 0}, {100, 5.6f}, {92, 0}, {100, -5.6f}}},
        {ArrowHead::Bar, false, 100, {{100, 8}, {100, -8}}},
    };
    // The trims are fractions of L = 16: 0.8 for Arrow, 0.55 for Swept, and 0.3 for Square and
    // Diamond, which are centred on the tip. Open, Bar and None leave the shaft at full length.
    // The swept head's notch is at 100 - 0.62·16 = 90.08, so its shaft, ending at 91.2, reaches
    // just past the notch.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.head));
        const auto g =
            paths::arrow_geometry(make_arrow({0, 0}, {100, 0}, 4, ArrowHead::None, c.head), 0);
        ASSERT_TRUE(g.shaft);
        expect_near(g.shaft->points().back(), {c.shaft_end, 0});
        // A head kind is either filled or stroked, so its points are looked for in one path and
        // the other has to be absent.
        const auto& heads = c.filled ? g.filled_heads : g.stroked_heads;
        const auto& other = c.filled ? g.stroked_heads : g.filled_heads;
        EXPECT_FALSE(other);
        if (c.points.empty()) {
            EXPECT_FALSE(heads);
            // A line without heads has neither path, so the row ends here, before the check that
            // requires one.
            continue;
        }
        ASSERT_TRUE(heads);
        expect_points(heads->points(), c.points);
    }
    // The circle is centred on the tip with radius max(0.4·L, w).
    const auto circle = paths::arrow_geometry(
        make_arrow({0, 0}, {100, 0}, 4, ArrowHead::None, ArrowHead::Circle), 0);
    // The radius is max(0.4·16, 4) = 6.4, so the box starts at 100 - 6.4 = 93.6 and is 12.8 wide.
    const Rect b = *circle.filled_heads->bounds();
    EXPECT_NEAR(b.x, 93.6f, 1e-4f);
    EXPECT_NEAR(b.w, 12.8f, 1e-4f);
    expect_near(circle.shaft->points().back(), {95.2f, 0});
    // A thick line widens the centred heads to the stroke width.
    const auto thick =
        paths::arrow_geometry(make_arrow({0, 0}, {200, 0}, 30, ArrowHead::None, ArrowHead::Bar), 0);
    // L = 3·30 + 4 = 94, half length max(47, 45) = 47.
    expect_points(thick.stroked_heads->points(), {{200, 47}, {200, -47}});
}

TEST(RenderPaths, ArrowHeadsComeStartFirstAndPointAwayFromTheShaft) {
    const auto g = paths::arrow_geometry(
        make_arrow({0, 0}, {0, 100}, 4, ArrowHead::Arrow, ArrowHead::Open), 0);
    // Start head: tip (0, 0), pointing up (d = (0, -1)).
    expect_points(g.filled_heads->points(), {{0, 0}, {8, 16}, {-8, 16}});
    // The first wing lies on the side of the normal (-d.y, d.x). For this head d = (0, 1), so it
    // is at x = -8; for the start head d is reversed and the first wing is at +8.
    expect_points(g.stroked_heads->points(), {{-8, 84}, {0, 100}, {8, 84}});
    // Only the start is trimmed, by 12.8, because an open head leaves its end at full length.
    expect_points(g.shaft->points(), {{0, 12.8f}, {0, 100}});
}

TEST(RenderPaths, ArrowEdgeCases) {
    // Start equals end: nothing is trimmed, both heads point along +x.
    const auto dot = paths::arrow_geometry(
        make_arrow({10, 10}, {10, 10}, 4, ArrowHead::Arrow, ArrowHead::Arrow), 0);
    ASSERT_TRUE(dot.filled_heads);
    // With no length to take a direction from, +x is used: the base is at 10 - 16 = -6. Both heads
    // give the same triangle, appended twice to one path.
    expect_points(dot.filled_heads->points(),
                  {{10, 10}, {-6, 18}, {-6, 2}, {10, 10}, {-6, 18}, {-6, 2}});
    expect_points(dot.shaft->points(), {{10, 10}, {10, 10}});

    // A 20 px arrow with two 16 px heads: each trim is capped at 9.
    const auto short_arrow = paths::arrow_geometry(
        make_arrow({0, 0}, {20, 0}, 4, ArrowHead::Arrow, ArrowHead::Arrow), 0);
    // A trim is limited to 0.45 of the length: 0.45·20 = 9 instead of 12.8. Two trims can thus
    // take at most nine tenths of the line, and here 2 px remain.
    expect_points(short_arrow.shaft->points(), {{9, 0}, {11, 0}});

    // head_scale below 1, or NaN, counts as 1: L = w + 4.
    for (float scale : {0.2f, k_nan}) {
        SCOPED_TRACE(scale);
        ArrowObj a = make_arrow({0, 0}, {100, 0}, 4, ArrowHead::None, ArrowHead::Arrow);
        a.head_scale = scale;
        const auto g = paths::arrow_geometry(a, 0);
        // With the scale held at 1, L is 4 + 4 = 8, so the base is at 92 and its half-width is 4.
        expect_points(g.filled_heads->points(), {{100, 0}, {92, 4}, {92, -4}});
    }
}

TEST(RenderPaths, CurvedArrowFollowsTheTangent) {
    ArrowObj a = make_arrow({0, 0}, {100, 0}, 2, ArrowHead::Arrow, ArrowHead::Arrow);
    a.control = Point{50, 50};
    const auto g = paths::arrow_geometry(a, 0);
    // L = 10; at the end the tangent is (end - control) = (50, -50).
    const float s = 1 / std::sqrt(2.0f);
    // d is the unit direction of the end head and n its normal (-d.y, d.x). b is the middle of the
    // head's base, 10 px back from the tip, and the wings lie 5 px to either side of it.
    const Point d{s, -s}, n{s, s};
    const Point b{100 - 10 * d.x, 0 - 10 * d.y};
    const auto& pts = g.filled_heads->points();
    ASSERT_EQ(pts.size(), 6u);
    // The start head fills points 0 to 2, so the end head begins at index 3.
    expect_points({pts.begin() + 3, pts.end()},
                  {{100, 0}, {b.x + 5 * n.x, b.y + 5 * n.y}, {b.x - 5 * n.x, b.y - 5 * n.y}});
    // The start head points back along (start - control).
    expect_near(pts[1], {0 + 10 * s + 5 * s, 10 * s - 5 * s});

    // The trimmed shaft keeps every polyline point beyond the trimmed 8 px
    // at each end and is 2·8 px shorter than the curve.
    const auto full = a.polyline();
    const auto& shaft = g.shaft->points();
    // Trimming is measured along the polyline and not as a straight distance from the tip: 0.8·10
    // = 8 px at each end. The tolerance allows for rounding over many short segments.
    const float lost = polyline_length(full) - polyline_length(shaft);
    EXPECT_NEAR(lost, 16, 1e-2f);
    ASSERT_GE(shaft.size(), 3u);
    // The first and last points are left out because trimming creates them by interpolation. The
    // size check above makes sure that at least one inner point is tested.
    for (std::size_t i = 1; i + 1 < shaft.size(); ++i) {
        // std::find compares exactly, so the inner points have to be copied from the original
        // polyline and not recomputed.
        const auto it = std::find(full.begin(), full.end(), shaft[i]);
        EXPECT_NE(it, full.end()) << i;
    }
}

TEST(RenderPaths, TrimmingNeverConsumesTheLine) {
    for (float len : {1.0f, 5.0f, 20.0f, 40.0f}) {
        for (ArrowHead h : {ArrowHead::Arrow, ArrowHead::Swept, ArrowHead::Circle}) {
            SCOPED_TRACE(::testing::Message() << len << " " << int(h));
            ArrowObj a = make_arrow({0, 0}, {len, 0}, 10, h, h);
            // Makes L = 10·10 + 4 = 104, longer than each of the lines tried, so a trim without
            // the 0.45 limit would exceed the whole shaft.
            a.head_scale = 10;
            const auto g = paths::arrow_geometry(a, 0);
            ASSERT_TRUE(g.shaft);
            EXPECT_GE(polyline_length(g.shaft->points()), 0.1f * len - 1e-4f);
        }
    }
}

TEST(RenderPaths, TrimFront) {
    const std::vector<Point> pts{{0, 0}, {10, 0}, {10, 10}};
    struct Case {
        const char* name;
        float distance;
        std::vector<Point> want;
    } cases[] = {
        {"nothing", 0, pts},
        {"negative", -5, pts},
        {"within the first segment", 4, {{4, 0}, {10, 0}, {10, 10}}},
        {"exactly the first segment", 10, {{10, 0}, {10, 0}, {10, 10}}},
        {"into the second", 15, {{10, 5}, {10, 10}}},
        {"beyond the end", 25, {{10, 10}}},
    };
    // 15 uses up the first segment's 10 px and goes 5 into the second, giving (10, 5). A distance
    // of exactly 10 still counts as being on the first segment, so the cut point and the original
    // vertex are both kept and the result starts with a zero-length segment. 25 exceeds the total
    // of 20 and leaves just the last point.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_points(paths::trim_front(pts, c.distance), c.want);
    }
    EXPECT_TRUE(paths::trim_front({}, 0).empty());
    // An empty list stays empty when there is nothing to trim, but a positive distance yields one
    // point at the origin, so a caller cannot rely on empty input giving empty output.
    EXPECT_EQ(paths::trim_front({}, 3), (std::vector<Point>{{0, 0}}));
}

TEST(RenderPaths, SketchArrowWobblesBetweenFixedEnds) {
    ArrowObj a =
        make_arrow({0, 0}, {300, 0}, 4, ArrowHead::None, ArrowHead::None, LineStyle::Sketch);
    const auto g1 = paths::arrow_geometry(a, 5);
    const auto g2 = paths::arrow_geometry(a, 6);
    ASSERT_TRUE(g1.shaft);
    // The second argument seeds the wobble, so redrawing with the same seed gives an identical
    // shaft and a different seed a different one.
    EXPECT_EQ(g1.shaft, paths::arrow_geometry(a, 5).shaft);
    EXPECT_NE(g1.shaft, g2.shaft);
    const auto& p = g1.shaft->points();
    // 300 px in steps of 6 gives 50 steps and 51 points. With no heads nothing is trimmed, so the
    // ends stay at 0 and 300.
    EXPECT_EQ(p.size(), 51u);
    expect_near(p.front(), {0, 0});
    expect_near(p.back(), {300, 0});
    // Amplitude max(w, 2)/2 = 2.
    float most = 0;
    // The arrow lies on the x axis, so y is the displacement itself. The lower limit that follows
    // catches a shaft that was resampled but left straight.
    for (const Point q : p) most = std::max(most, std::fabs(q.y));
    EXPECT_LE(most, 2.0f + 1e-4f);
    EXPECT_GT(most, 0.5f);
}

}  // namespace
