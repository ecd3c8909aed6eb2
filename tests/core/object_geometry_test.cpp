/*
 * Checks the geometry that the object model derives from its records: bounds, margin, visual
 * bounds, moving, resizing, primary colour and the arrow's curve. Bounds come from the bare
 * geometry, margin is the extra room for strokes and similar, and visual_bounds combines both with
 * rotation and shadow. Kinds with a frame are resized by replacing it, while point-based kinds map
 * their points from the old box to the new one. Expected values are mostly small whole numbers, so
 * they can be compared exactly; the tolerance helper serves results that pass through trigonometry
 * or the curve. The last test feeds in non-finite values and only requires the calls to return.
 */
#include "core/model/object.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using namespace qy::core;
using namespace qy::core::testing;

// Compares each component by itself, so a failure shows which edge or size is off.
void expect_rect_near(const Rect& got, const Rect& want, float tol = 1e-3f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.w, want.w, tol);
    EXPECT_NEAR(got.h, want.h, tol);
}

TEST(ObjectGeometry, StraightArrowBoundsMarginAndVisualBounds) {
    ArrowObj a = arrow({10, 10}, {50, 10}, 4);
    // Arrows ignore rotation, so the three angles must give one result: 10 - 24 = -14 for the
    // origin, 40 + 48 = 88 wide and 0 + 48 = 48 high.
    for (float rotation : {0.0f, 1.0f, -2.5f}) {
        const Object o = object_of(a, rotation);
        SCOPED_TRACE(rotation);
        EXPECT_FALSE(o.kind.rect());
        EXPECT_EQ(o.kind.bounds(), (Rect{10, 10, 40, 0}));
        EXPECT_EQ(o.kind.margin(), 24.0f);
        EXPECT_EQ(o.visual_bounds(), (Rect{-14, -14, 88, 48}));
    }
    a.head_scale = 0.5f;
    EXPECT_EQ(ObjectKind(a).margin(), 16.0f);
    // A NaN head scale must not spread into the margin; it gives the same 16 as a scale of 0.5.
    a.head_scale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ObjectKind(a).margin(), 16.0f);
}

TEST(ObjectGeometry, ArrowSetRectScalesOnlyAxesWithExtent) {
    ObjectKind k = arrow({10, 10}, {50, 10});
    // The old box is 40 wide and 0 high. The x factor is 80 / 40 = 2, but a y factor of 20 / 0
    // would not be finite, so y is only shifted.
    k.set_rect({0, 0, 80, 20});
    const auto& a = std::get<ArrowObj>(k);
    EXPECT_EQ(a.start, (Point{0, 0}));
    EXPECT_EQ(a.end, (Point{80, 0}));  // old height 0: y factor 1

    // The control point follows the same mapping, so the curve scales with its box.
    ArrowObj curved = arrow({0, 0}, {100, 0});
    // The curve peaks halfway to its control point, so the box is 50 high. Going to 200 by 100
    // doubles both axes and takes the control point to (100, 200).
    curved.control = Point{50, 100};
    ObjectKind c = curved;
    const Rect old = c.bounds();
    EXPECT_NEAR(old.h, 50.0f, 1e-4f);
    c.set_rect({0, 0, 200, 100});
    EXPECT_EQ(std::get<ArrowObj>(c).end, (Point{200, 0}));
    EXPECT_EQ(*std::get<ArrowObj>(c).control, (Point{100, 200}));
    expect_rect_near(c.bounds(), {0, 0, 200, 100});
}

TEST(ObjectGeometry, ArrowBoundsFollowTheCurveNotTheControlPoint) {
    ArrowObj a = arrow({0, 0}, {10, 0});
    // At the middle of the curve y is half the control point's y, here 10 / 2 = 5, as both ends
    // lie at 0. A box around the control point would be twice as high.
    a.control = Point{5, 10};
    EXPECT_EQ(ObjectKind(a).bounds(), (Rect{0, 0, 10, 5}));
}

TEST(ObjectGeometry, FlatPenKeepsItsOffsetsOnTheFlatAxis) {
    // An x extent of 0.5 already counts as flat. Scaling it to 50 would blow it up by 100; instead
    // the x offsets 0.5 and 0.25 are kept, while y is scaled by 20 / 10 = 2.
    ObjectKind k = pen({{0, 0}, {0.5f, 10}, {0.25f, 5}});
    k.set_rect({100, 100, 50, 20});
    const auto& p = std::get<PenObj>(k).points;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], (Point{100, 100}));
    EXPECT_EQ(p[1], (Point{100.5f, 120}));
    EXPECT_EQ(p[2], (Point{100.25f, 110}));
}

TEST(ObjectGeometry, ShapeMarginStrokeShadowAndRotation) {
    Object o = object_of(shape(ShapeKind::Rectangle, {10, 20, 100, 50}));
    EXPECT_EQ(o.kind.margin(), 4.0f);
    EXPECT_EQ(o.visual_bounds(), (Rect{6, 16, 108, 58}));

    std::get<ShapeObj>(o.kind).stroke = stroke_of(4);
    // The stroke adds its full width to the base margin: 4 + 4 = 8.
    EXPECT_EQ(o.kind.margin(), 8.0f);
    EXPECT_EQ(o.visual_bounds(), (Rect{2, 12, 116, 66}));

    // The box ran from 2 to 118 in x and now runs from -1 to 131, which equals a shift of 5 with 8
    // of growth on each side. In y, 12 to 78 becomes 9 to 91 in the same way.
    o.shadow = Shadow{Color{0, 0, 0, 128}, 5, 5, 3};
    EXPECT_EQ(o.visual_bounds(), (Rect{-1, 9, 132, 82}));

    // A quarter turn about the centre (60, 45) swaps the sides, giving x 35 to 85 and y -5 to 95.
    // The margin of 4 is added after that. Float rounding of the angle rules out an exact
    // comparison.
    Object turned =
        object_of(shape(ShapeKind::Rectangle, {10, 20, 100, 50}), std::numbers::pi_v<float> / 2);
    expect_rect_near(turned.visual_bounds(), {31, -9, 58, 108});
}

TEST(ObjectGeometry, RotationCountsOnlyForFramedKinds) {
    for (const ObjectKind& k : one_of_each_kind()) {
        SCOPED_TRACE(k.type_code());
        const Object flat = object_of(k);
        const Object turned = object_of(k, 0.7f);
        const Rect b = k.bounds();
        const float m = k.margin();
        const Rect expected_flat{b.x - m, b.y - m, b.w + 2 * m, b.h + 2 * m};
        EXPECT_EQ(flat.visual_bounds(), expected_flat);
        if (k.honours_rotation()) {
            // The frame is rotated first and the margin is added to the resulting upright box.
            // Rotating an already grown frame would give a larger box.
            const Rect rb = b.rotated_bounds(0.7f);
            EXPECT_EQ(turned.visual_bounds(),
                      (Rect{rb.x - m, rb.y - m, rb.w + 2 * m, rb.h + 2 * m}));
        } else {
            EXPECT_EQ(turned.visual_bounds(), expected_flat);
        }
    }
}

TEST(ObjectGeometry, TextMarginAddsBorderOutlineAndFontSize) {
    TextObj t = text_box({0, 0, 100, 20});
    // The font size counts in full on top of a base of 4: 24 + 4 = 28. The border then adds 2 and
    // the outline 1.
    t.style.font.size = 24;
    EXPECT_EQ(ObjectKind(t).margin(), 28.0f);
    t.border = stroke_of(2);
    t.style.outline = stroke_of(1);
    EXPECT_EQ(ObjectKind(t).margin(), 31.0f);
}

TEST(ObjectGeometry, MarginsOfTheOtherKinds) {
    struct Case {
        ObjectKind kind;
        float margin;
    };
    ImageObj bordered;
    bordered.border = stroke_of(3);
    MagnifyObj magnify;
    magnify.stroke = stroke_of(2);
    SpotlightObj spotlight;
    spotlight.stroke = stroke_of(9);  // its stroke does not count
    StepObj stroked = step({0, 0}, 40);
    stroked.stroke = stroke_of(2);
    // Bases differ by kind: a pen of width 3 gives 4 + 3, a bordered image 2 + 3, and a step 0.3
    // of its size plus 4, so 12 + 4 = 16 at size 40.
    const Case cases[] = {
        {callout({0, 0, 10, 10}, {}), 4},
        {StampObj{}, 2},
        {ImageObj{}, 2},
        {bordered, 5},
        {pen({}, 3), 7},
        {highlighter(HighlightMode::Line, {}, 10), 14},
        {step({10, 10}, 40), 16},
        {stroked, 0.3f * 40 + 2 + 4},
        {BlurObj{}, 2},
        {MagnifyObj{}, 4},
        {magnify, 6},
        {spotlight, 2},
        {SimplifyObj{}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.type_code());
        EXPECT_EQ(c.kind.margin(), c.margin);
    }
}

TEST(ObjectGeometry, StepFrameAndResize) {
    // A step stores a centre and a size, so its frame is derived: 50 - 20 = 30 and 60 - 20 = 40
    // for the corner.
    ObjectKind k = step({50, 60}, 40);
    EXPECT_EQ(k.rect(), (Rect{30, 40, 40, 40}));
    EXPECT_EQ(k.bounds(), (Rect{30, 40, 40, 40}));
    EXPECT_EQ(k.margin(), 16.0f);
    struct Case {
        Rect r;
        Point center;
        float size;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The new size is the longer side of the given frame, but at least 8, so 4 by 2 yields 8. A
    // NaN side is ignored for the size, yet it still makes the centre NaN on that axis.
    const Case cases[] = {
        {{0, 0, 4, 2}, {2, 1}, 8},         {{0, 0, 30, 50}, {15, 25}, 50},
        {{0, 0, 60, 10}, {30, 5}, 60},     {{0, 0, nan, 20}, {nan, 10}, 20},
        {{0, 0, nan, nan}, {nan, nan}, 8},
    };
    for (const Case& c : cases) {
        k.set_rect(c.r);
        const auto& s = std::get<StepObj>(k);
        // NaN compares unequal to itself, so EXPECT_EQ could not confirm an expected NaN.
        if (std::isnan(c.center.x))
            EXPECT_TRUE(std::isnan(s.center.x));
        else
            EXPECT_EQ(s.center.x, c.center.x);
        if (std::isnan(c.center.y))
            EXPECT_TRUE(std::isnan(s.center.y));
        else
            EXPECT_EQ(s.center.y, c.center.y);
        EXPECT_EQ(s.size, c.size);
    }
}

TEST(ObjectGeometry, CalloutBoundsIncludeTailsAndMovingCarriesThem) {
    // The tail tip lies outside the frame and stretches the bounds to (150, 120), whereas rect()
    // stays the frame alone.
    ObjectKind k = callout({0, 0, 100, 50}, {{150, 120}});
    EXPECT_EQ(k.rect(), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(k.bounds(), (Rect{0, 0, 150, 120}));
    k.translate(10, 10);
    EXPECT_EQ(std::get<CalloutObj>(k).rect, (Rect{10, 10, 100, 50}));
    EXPECT_EQ(std::get<CalloutObj>(k).tails[0], (Point{160, 130}));
    // Unlike a move, a resize changes the frame only: the tail keeps pointing at the same spot.
    k.set_rect({0, 0, 200, 100});
    EXPECT_EQ(std::get<CalloutObj>(k).rect, (Rect{0, 0, 200, 100}));
    EXPECT_EQ(std::get<CalloutObj>(k).tails[0], (Point{160, 130}));

    // An all-zero frame counts as empty when the tails are joined in.
    EXPECT_EQ(ObjectKind(callout({0, 0, 0, 0}, {{5, 5}, {10, 20}})).bounds(), (Rect{5, 5, 5, 15}));
}

TEST(ObjectGeometry, HighlighterResizeDependsOnMode) {
    const std::vector<Point> many = {{0, 0}, {3, 7}, {9, 2}, {4, 4}, {12, 12}};
    ObjectKind rect_mode = highlighter(HighlightMode::Rectangle, many, 6);
    EXPECT_EQ(rect_mode.rect(), (Rect{0, 0, 12, 12}));
    // In rectangle mode a resize replaces the five points by two opposite corners of the new
    // frame, (10, 10) and (30, 15).
    rect_mode.set_rect({10, 10, 20, 5});
    EXPECT_EQ(std::get<HighlighterObj>(rect_mode).points, (std::vector<Point>{{10, 10}, {30, 15}}));

    ObjectKind freehand = highlighter(HighlightMode::Freehand, many, 6);
    EXPECT_FALSE(freehand.rect());
    // Freehand has no rect(), but set_rect still works by scaling from the box of the points. That
    // box is 12 by 12, so the factors are 2 and 0.5 and (3, 7) becomes (6, 3.5).
    freehand.set_rect({0, 0, 24, 6});
    const auto& p = std::get<HighlighterObj>(freehand).points;
    ASSERT_EQ(p.size(), many.size());
    EXPECT_EQ(p[1], (Point{6, 3.5f}));
    EXPECT_EQ(p[4], (Point{24, 6}));

    freehand.translate(1, 2);
    EXPECT_EQ(std::get<HighlighterObj>(freehand).points[0], (Point{1, 2}));
    rect_mode.translate(1, 2);
    EXPECT_EQ(std::get<HighlighterObj>(rect_mode).points[1], (Point{31, 17}));
}

TEST(ObjectGeometry, BoxOfPointsSkipsNaNAndIsZeroWhenEmpty) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<Point> points;
        Rect box;
    };
    // NaN is skipped per coordinate, not per point: in {nan, 1}, {2, 5} the y of 1 still counts,
    // so the box is 4 high while its width is 0.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{{3, 4}}, {3, 4, 0, 0}},
        {{{4, 1}, {2, 5}}, {2, 1, 2, 4}},
        {{{nan, 1}, {2, 5}}, {2, 1, 0, 4}},
        {{{1, 1}, {nan, nan}, {3, 2}}, {1, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        for (HighlightMode mode : {HighlightMode::Rectangle, HighlightMode::Line}) {
            const HighlighterObj h = highlighter(mode, c.points, 4);
            EXPECT_EQ(h.rect(), c.box);
            EXPECT_EQ(ObjectKind(h).bounds(), c.box);
        }
        EXPECT_EQ(ObjectKind(pen(c.points)).bounds(), c.box);
    }
}

TEST(ObjectGeometry, FramedKindsMoveAndResizeTheirRect) {
    for (const ObjectKind& original : one_of_each_kind()) {
        // These kinds have their own resize or bounds rules, covered by other tests. The skip also
        // protects the dereference of rect() below, which is empty for arrows and freehand
        // highlighters.
        if (original.index() == 0 || std::holds_alternative<PenObj>(original) ||
            std::holds_alternative<HighlighterObj>(original) ||
            std::holds_alternative<StepObj>(original) ||
            std::holds_alternative<CalloutObj>(original))
            continue;
        SCOPED_TRACE(original.type_code());
        ObjectKind k = original;
        const Rect r = *k.rect();
        k.translate(3, -4);
        EXPECT_EQ(k.rect(), (Rect{r.x + 3, r.y - 4, r.w, r.h}));
        k.set_rect({1, 2, 3, 4});
        EXPECT_EQ(k.rect(), (Rect{1, 2, 3, 4}));
        EXPECT_EQ(k.bounds(), (Rect{1, 2, 3, 4}));
    }
}

TEST(ObjectGeometry, TranslateMovesEveryPointOfTheLineKinds) {
    ArrowObj a = arrow({0, 0}, {10, 0});
    // The control point has to move along with both ends, or the curve would change its shape.
    a.control = Point{5, 5};
    ObjectKind k = a;
    k.translate(2, 3);
    EXPECT_EQ(std::get<ArrowObj>(k).start, (Point{2, 3}));
    EXPECT_EQ(std::get<ArrowObj>(k).end, (Point{12, 3}));
    EXPECT_EQ(*std::get<ArrowObj>(k).control, (Point{7, 8}));
    ObjectKind p = pen({{1, 1}, {2, 2}});
    p.translate(-1, -1);
    EXPECT_EQ(std::get<PenObj>(p).points, (std::vector<Point>{{0, 0}, {1, 1}}));
    ObjectKind s = step({5, 5}, 10);
    s.translate(1, 1);
    EXPECT_EQ(std::get<StepObj>(s).center, (Point{6, 6}));
}

TEST(ObjectGeometry, PrimaryColor) {
    const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
    const Color black{0, 0, 0, 255};
    // A gradient without stops has no colour to offer, and the expected fallback is opaque black.
    const Paint no_stops = LinearPaint{{}, 45};
    // The first stop decides, so this paint counts as green and the red stop is never reported.
    const Paint radial = RadialPaint{{{0.0f, green}, {1.0f, red}}};
    CalloutObj bare_callout = callout({0, 0, 1, 1}, {});
    bare_callout.text_style.color = blue;
    CalloutObj filled_callout = bare_callout;
    filled_callout.fill = radial;
    TextObj text = text_box({});
    text.style.color = green;
    StepObj gradient_step = step({0, 0}, 10);
    gradient_step.fill = no_stops;
    MagnifyObj stroked_magnify;
    stroked_magnify.stroke = stroke_of(1, blue);
    SimplifyObj simplify;
    simplify.color = green;
    struct Case {
        const char* name;
        ObjectKind kind;
        std::optional<Color> color;
    };
    // Order of precedence: a shape reports its stroke before its fill, and a callout its fill
    // before its text colour. Kinds with nothing to report give nullopt, as do a bare shape and a
    // magnifier without a stroke.
    const Case cases[] = {
        {"arrow", arrow({0, 0}, {1, 1}), red},
        {"pen", pen({}), red},
        {"shape stroke over fill", shape(ShapeKind::Ellipse, {}, SolidPaint{blue}, stroke_of(1)),
         red},
        {"shape fill", shape(ShapeKind::Ellipse, {}, SolidPaint{blue}), blue},
        {"shape gradient without stops", shape(ShapeKind::Ellipse, {}, no_stops), black},
        {"shape radial", shape(ShapeKind::Ellipse, {}, radial), green},
        {"shape bare", shape(ShapeKind::Ellipse, {}), std::nullopt},
        {"text", text, green},
        {"callout without fill", bare_callout, blue},
        {"callout with fill", filled_callout, green},
        {"stamp", StampObj{}, std::nullopt},
        {"image", ImageObj{}, std::nullopt},
        {"highlighter", highlighter(HighlightMode::Line, {}, 1), Color{255, 255, 0, 128}},
        {"step", step({0, 0}, 10), Color{200, 0, 0, 255}},
        {"step gradient", gradient_step, black},
        {"blur", BlurObj{}, std::nullopt},
        {"magnify", MagnifyObj{}, std::nullopt},
        {"magnify stroked", stroked_magnify, blue},
        {"spotlight", SpotlightObj{}, std::nullopt},
        {"simplify", simplify, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.kind.primary_color(), c.color);
    }
}

TEST(ArrowCurve, PolylineSamples) {
    ArrowObj a = arrow({0, 0}, {10, 0});
    EXPECT_EQ(a.polyline(), (std::vector<Point>{{0, 0}, {10, 0}}));
    a.control = Point{5, 10};
    const std::vector<Point> line = a.polyline();
    // A curve is sampled as 32 segments, hence 33 points. Index 16 is the halfway sample, where x
    // is (0 + 2 * 5 + 10) / 4 = 5 and y is 2 * 10 / 4 = 5.
    ASSERT_EQ(line.size(), 33u);
    EXPECT_EQ(line.front(), (Point{0, 0}));
    EXPECT_EQ(line.back(), (Point{10, 0}));
    EXPECT_EQ(line[16], (Point{5, 5}));
}

TEST(ArrowCurve, MiddleHandle) {
    struct Case {
        Point p;
        std::optional<Point> control;
    };
    // The control point is twice the handle minus the midpoint of the ends, so (5, 2) gives (5,
    // 4). Closeness is measured to the midpoint (5, 0), not to the line: (0, 0) lies on the arrow
    // but is 5 away and still makes a curve.
    const Case cases[] = {
        {{5, 0}, std::nullopt},   {{5, 1.9f}, std::nullopt},
        {{5, 2.0f}, Point{5, 4}},  // exactly 2 px makes a curve
        {{5, 5}, Point{5, 10}},   {{0, 0}, Point{-5, 0}},
    };
    for (const Case& c : cases) {
        ArrowObj a = arrow({0, 0}, {10, 0});
        // Starting from a curved arrow shows that a handle near the middle clears an existing
        // control point.
        a.control = Point{1, 1};
        a.set_mid_handle(c.p);
        EXPECT_EQ(a.control, c.control);
        EXPECT_EQ(a.start, (Point{0, 0}));
        EXPECT_EQ(a.end, (Point{10, 0}));
        // A straight polyline has just two points, so index 16 exists only when a curve is
        // expected.
        if (c.control) {
            EXPECT_EQ(a.polyline()[16], c.p);
        }
    }
}

// Geometry of records holding NaN or infinite values (a hand-edited file
// can hold 1e39, which reads as infinity) must neither crash nor trap.
TEST(ObjectGeometry, NonFiniteValuesDoNotCrash) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        for (ObjectKind k : one_of_each_kind()) {
            // The visitor edits k in place through a reference to its variant base. Which fields
            // are spoiled depends on the members a record has.
            std::visit(
                [&](auto& rec) {
                    using R = std::decay_t<decltype(rec)>;
                    // HighlighterObj has rect() as a method, so the requires test is false there
                    // and only its points are spoiled.
                    if constexpr (requires { rec.rect; }) rec.rect.w = bad;
                    if constexpr (requires { rec.points; }) rec.points.push_back({bad, bad});
                    if constexpr (std::is_same_v<R, ArrowObj>) rec.end.x = bad;
                    if constexpr (std::is_same_v<R, StepObj>) rec.size = bad;
                    if constexpr (std::is_same_v<R, CalloutObj>) rec.tails.push_back({bad, 0});
                },
                static_cast<ObjectKindVariant&>(k));
            Object o = object_of(k, bad);
            o.shadow = Shadow{Color{}, bad, 1, bad};
            (void)o.visual_bounds();
            (void)o.kind.primary_color();
            (void)o.kind.rect();
            for (float t : {0.0f, bad}) {
                (void)o.hit_test(5, 5, t);
                (void)o.hit_test(bad, 5, 1);
            }
            // Moving and resizing come last, since they overwrite the geometry; the bounds are
            // then computed once more from the result.
            o.kind.translate(bad, 1);
            o.kind.set_rect({bad, bad, bad, bad});
            (void)o.visual_bounds();
        }
    }
}

}  // namespace
