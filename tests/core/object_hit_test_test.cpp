/*
 * Checks Object::hit_test, which decides whether a point with a tolerance touches an object. Most
 * tests build an object and run a table of probes placed just inside and just outside the expected
 * edge, so a changed reach or an inclusive edge turned exclusive shows up. The rules differ by
 * kind: frames, bands along an outline, distance to a line, and discs. Rotation matters for framed
 * kinds alone, where the point is turned back before the test.
 */
#include "core/model/object.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

namespace {

using namespace qy::core;
using namespace qy::core::testing;

// Holds the three arguments of hit_test, the last being the tolerance, and the expected answer.
struct Probe {
    float x, y, t;
    bool hit;
};

void expect_probes(const Object& o, std::initializer_list<Probe> probes) {
    for (const Probe& p : probes) {
        // EXPECT lets the remaining probes run after a failure, and the message names the kind and
        // the point.
        EXPECT_EQ(o.hit_test(p.x, p.y, p.t), p.hit)
            << o.kind.type_code() << " at (" << p.x << ", " << p.y << ") t " << p.t;
    }
}

TEST(HitTest, HiddenNeverHitsLockedStillDoes) {
    for (const ObjectKind& k : one_of_each_kind()) {
        Object o = object_of(k);
        const Rect b = k.bounds();
        const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
        o.locked = true;
        o.hidden = true;
        // Hidden wins over everything: even a tolerance of 1000 must not hit. The object is also
        // locked here and stays so for the check below.
        EXPECT_FALSE(o.hit_test(cx, cy, 1000)) << k.type_code();
        o.hidden = false;
        // Each sample kind's geometry passes near its bounds' centre or fills it.
        EXPECT_TRUE(o.hit_test(cx, cy, 30)) << k.type_code();
    }
}

TEST(HitTest, FilledRectangleIsInclusive) {
    // The frame grows by the tolerance and its edge counts: with 4, x = -4 hits and so does the
    // corner (104, 54), but 104.01 misses.
    expect_probes(object_of(shape(ShapeKind::Rectangle, {0, 0, 100, 50}, SolidPaint{})),
                  {{50, 25, 0, true},
                   {-3, 25, 4, true},
                   {-3, 25, 2, false},
                   {-4, 25, 4, true},
                   {104, 54, 4, true},
                   {104.01f, 25, 4, false}});
}

// The band reaches inward only; outside the frame the tolerance alone counts, so x = -5 misses at
// t = 4. The inner edge itself is a miss: 8 fails where 7.9 hits, and 42 fails where 42.1 hits.
TEST(HitTest, OutlineShapesHitOnABandAlongTheEdge) {
    // band = t + half the stroke width + 2 = 8
    expect_probes(object_of(shape(ShapeKind::Rectangle, {0, 0, 100, 50}, {}, stroke_of(4))),
                  {{50, 25, 4, false},
                   {5, 25, 4, true},
                   {-3, 25, 4, true},
                   {-5, 25, 4, false},
                   {8, 25, 4, false},
                   {7.9f, 25, 4, true},
                   {50, 42, 4, false},
                   {50, 42.1f, 4, true}});
    // The inner size is negative: the whole grown frame hits.
    const Object small = object_of(shape(ShapeKind::Hexagon, {0, 0, 10, 10}, {}, stroke_of(4)));
    // Shrinking a side of 10 by 8 at both ends leaves -6, so there is no hole. The frame grown by
    // 4 spans -4 to 14, which the loops cover up to the edge.
    for (float x = -4; x <= 14; x += 2)
        for (float y = -4; y <= 14; y += 2) EXPECT_TRUE(small.hit_test(x, y, 4)) << x << "," << y;
    EXPECT_FALSE(small.hit_test(-4.5f, 5, 4));
    // Without a stroke the half width is 0.5: band 2.5 at t = 0.
    expect_probes(object_of(shape(ShapeKind::Rectangle, {0, 0, 100, 50})),
                  {{2.4f, 25, 0, true}, {2.5f, 25, 0, false}});
}

TEST(HitTest, Ellipses) {
    expect_probes(object_of(shape(ShapeKind::Ellipse, {0, 0, 100, 50})),
                  {{50, 25, 0, false}, {1, 25, 0, true}, {2, 2, 0, false}, {50, 1, 0, true}});
    // With a fill, the tolerance enlarges the ellipse: at t = 1 its left end is at -1, which still
    // hits, while -1.5 misses. The corners of the frame stay outside.
    expect_probes(object_of(shape(ShapeKind::Ellipse, {0, 0, 100, 50}, SolidPaint{})),
                  {{50, 25, 0, true}, {1, 1, 0, false}, {-1, 25, 1, true}, {-1.5f, 25, 1, false}});
    // Filled polygons hit in the empty corners of their frame.
    for (ShapeKind k : {ShapeKind::Triangle, ShapeKind::Star, ShapeKind::Heart})
        expect_probes(object_of(shape(k, {0, 0, 100, 50}, SolidPaint{})),
                      {{1, 1, 0, true}, {99, 1, 0, true}});
}

TEST(HitTest, ArrowsStraightAndCurved) {
    // T = 3 + 1.5 × 4 = 9
    expect_probes(object_of(arrow({0, 0}, {100, 0}, 4)),
                  {{50, 9, 3, true}, {-9, 0, 3, true}, {50, 9.5f, 3, false}, {109, 0, 3, true}});
    // With width 2 and no tolerance the reach is 1.5 * 2 = 3, so (50, 53) hits above the peak and
    // (50, 54) misses. The control point itself is no part of the arrow.
    ArrowObj curved = arrow({0, 0}, {100, 0}, 2);
    curved.control = Point{50, 100};  // the curve peaks at (50, 50)
    expect_probes(object_of(curved),
                  {{50, 50, 0, true}, {50, 100, 2, false}, {50, 53, 0, true}, {50, 54, 0, false}});
    // Rotation is ignored for arrows.
    expect_probes(object_of(arrow({0, 0}, {100, 0}, 4), 1.5f), {{50, 0, 0, true}});
}

TEST(HitTest, PensAndHighlighters) {
    // A single point acts as a disc with radius t plus half the width, here 1 + 1 = 2.
    expect_probes(object_of(pen({{5, 5}}, 2)), {{7, 5, 1, true}, {7.5f, 5, 1, false}});
    // Without points there is nothing to measure against, so no tolerance is large enough.
    expect_probes(object_of(pen({}, 2)), {{0, 0, 1000, false}});
    expect_probes(object_of(pen({{0, 0}, {10, 0}, {10, 10}}, 2)),
                  {{5, 1, 0, true}, {11, 5, 0, true}, {5, 5, 0, false}});
    // A repeated point is a degenerate segment measured from its start.
    expect_probes(object_of(pen({{3, 3}, {3, 3}}, 2)), {{4, 3, 0, true}, {5, 3, 0, false}});

    const std::vector<Point> diagonal = {{0, 0}, {10, 10}};
    // Rectangle mode tests the box of the points and ignores the width: (11, 1) misses at t = 0
    // although half the width would be 2.
    expect_probes(object_of(highlighter(HighlightMode::Rectangle, diagonal, 4)),
                  {{9, 1, 0, true}, {11, 1, 0, false}, {11, 1, 1, true}});
    // The line modes measure the distance to the stroke, with a reach of 2 here: (6, 4) is about
    // 1.4 away and hits, (9, 1) is about 5.7 away and misses.
    for (HighlightMode m : {HighlightMode::Freehand, HighlightMode::Line})
        expect_probes(object_of(highlighter(m, diagonal, 4)),
                      {{5, 5, 0, true}, {9, 1, 0, false}, {6, 4, 0, true}});
}

TEST(HitTest, StepsAreDiscsWhateverTheirShape) {
    for (StepShape shape : {StepShape::Circle, StepShape::Square, StepShape::Pin}) {
        // The radius is half the size, 10. The probe (17.1, 17.1) is about 10.04 from the centre
        // and must miss even for the square, whose frame contains it.
        StepObj s = step({10, 10}, 20);
        s.shape = shape;
        s.stroke = stroke_of(10);  // does not count
        expect_probes(object_of(s, 0.5f),
                      {{20, 10, 0, true}, {17.1f, 17.1f, 0, false}, {21, 10, 1, true}});
    }
}

TEST(HitTest, CalloutTails) {
    CalloutObj c = callout({0, 0, 100, 50}, {{50, 150}});
    c.tail_width = 0.3f;
    // The tail runs from the frame's centre to its tip and narrows on the way. Its centre line has
    // a small reach even at t = 0: (50, 152), 2 past the tip, hits and (50, 153) does not.
    expect_probes(object_of(c), {{50, 100, 0, true},
                                 {54, 100, 0, false},
                                 {52, 140, 0, true},
                                 {50, 152, 0, true},
                                 {50, 153, 0, false},
                                 {20, 25, 0, true},
                                 {101, 25, 1, true}});
    // A tail whose tip sits on the centre is only its centre line.
    expect_probes(object_of(callout({0, 0, 100, 50}, {{50, 25}})), {{50, 60, 0, false}});
    expect_probes(object_of(callout({0, 0, 100, 50}, {})), {{50, 60, 0, false}});
}

TEST(HitTest, RotatedFramedKindsTurnThePointBack) {
    // The quarter turn about (50, 10) makes the box cover x 40 to 60 and y -40 to 60. So (90, 10),
    // inside the unrotated frame, misses, and (50, -30) hits.
    const Object o = object_of(text_box({0, 0, 100, 20}), std::numbers::pi_v<float> / 2);
    expect_probes(o, {{50, 50, 0, true}, {90, 10, 0, false}, {50, -30, 0, true}});
    const Object stamp = object_of(one_of_each_kind()[4], std::numbers::pi_v<float>);
    expect_probes(stamp, {{26, 26, 0, true}, {9, 26, 0, false}});
}

TEST(HitTest, RegionsFollowTheirShape) {
    BlurObj b;
    b.rect = {0, 0, 100, 50};
    b.shape = RegionShape::Ellipse;
    expect_probes(object_of(b), {{1, 1, 0, false}, {50, 25, 0, true}});
    b.shape = RegionShape::Rectangle;
    expect_probes(object_of(b), {{1, 1, 0, true}});
    // A rounded rectangle is tested as its full frame, so even the exact corner hits.
    b.shape = RegionShape::RoundedRectangle;
    expect_probes(object_of(b), {{0, 0, 0, true}});
    SpotlightObj s;
    s.rect = {0, 0, 10, 10};
    s.shape = RegionShape::Ellipse;
    // Equal sides make this ellipse a circle, which a rotation about its centre leaves unchanged.
    expect_probes(object_of(s, 1.0f), {{5, 5, 0, true}, {0.5f, 0.5f, 0, false}});
}

// Negative sizes are stored as read; such an object cannot be hit.
TEST(HitTest, NegativeSizesAreNotHit) {
    // The probe is the middle of the area the frame would cover if its negative sizes were
    // normalised to (30, 30, 20, 20).
    expect_probes(object_of(shape(ShapeKind::Rectangle, {50, 50, -20, -20}, SolidPaint{})),
                  {{40, 40, 0, false}});
    expect_probes(object_of(text_box({50, 50, -20, -20})), {{40, 40, 0, false}});
}

TEST(HitTest, NonFiniteInputsMiss) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const ObjectKind& k : one_of_each_kind()) {
        const Object o = object_of(k);
        EXPECT_FALSE(o.hit_test(nan, 5, 1)) << k.type_code();
        EXPECT_FALSE(o.hit_test(5, nan, 1)) << k.type_code();
        EXPECT_FALSE(o.hit_test(5, 5, nan)) << k.type_code();
        EXPECT_FALSE(o.hit_test(inf, inf, 1)) << k.type_code();
        // Only kinds that honour rotation have to miss on a NaN angle; others ignore it and may
        // still be hit at (5, 5).
        EXPECT_FALSE(object_of(k, nan).hit_test(5, 5, 1) && k.honours_rotation());
    }
}

}  // namespace
