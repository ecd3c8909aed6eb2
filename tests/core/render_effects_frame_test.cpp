// Border, shadow, edges, perspective, reflection, page curl and round
// corners, through apply_effect as the pipeline calls it.

#include "core/render/effects.hpp"

#include "core/basics/parallel.hpp"
#include "render_effects_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qy::core;
using namespace qy::core::effects_test;
namespace render = qy::core::render;

const CaptureMetadata k_meta{};
// Three different channel values make a swapped channel visible, and full alpha makes the straight
// and premultiplied forms the same.
constexpr Rgba8 k_opaque{200, 100, 50, 255};
constexpr Rgba8 k_clear{};

render::EffectOutput apply(const Pixmap& pm, const Effect& e) {
    return render::apply_effect(pm, e, k_meta);
}

TEST(EffectBorder, FramesThePictureWithoutFillingItsHoles) {
    Pixmap in = noise_pixmap(7, 5, 3);
    in.set_pixel(2, 2, k_clear);
    const Color blue{0, 0, 255, 128};
    struct Case {
        float width;
        std::uint32_t w;  // border pixels
    };
    // Widths round to whole pixels, 2.5 to 3 and 1.49 to 1, while negative and NaN widths count as
    // 0 and leave the size unchanged.
    for (const Case c : {Case{0, 0}, Case{2.5f, 3}, Case{-4, 0}, Case{NAN, 0}, Case{1.49f, 1}}) {
        SCOPED_TRACE(c.width);
        const auto out = apply(in, Effect::Border{blue, c.width});
        ASSERT_EQ(out.pixmap.width(), 7 + 2 * c.w);
        ASSERT_EQ(out.pixmap.height(), 5 + 2 * c.w);
        EXPECT_EQ(out.offset_x, float(c.w));
        EXPECT_EQ(out.offset_y, float(c.w));
        for (std::uint32_t y = 0; y < out.pixmap.height(); ++y)
            for (std::uint32_t x = 0; x < out.pixmap.width(); ++x) {
                const bool inside = x >= c.w && y >= c.w && x < 7 + c.w && y < 5 + c.w;
                // The straight blue with alpha 128 appears premultiplied as {0, 0, 128, 128}. The
                // hole at (2, 2) must still read clear, so the frame may not be painted beneath
                // the picture.
                const Rgba8 want = inside ? in.pixel(x - c.w, y - c.w) : Rgba8{0, 0, 128, 128};
                ASSERT_EQ(out.pixmap.pixel(x, y), want) << x << "," << y;
            }
    }
}

TEST(EffectShadow, MarginsFollowBlurAndOffset) {
    struct Case {
        float ox, oy, blur;
        std::uint32_t w, h;
        float l, t;
    };
    // The pad is 1.5 × blur, and each margin is the pad minus or plus the offset, but at least 0.
    // For blur 12 the left is 18 - 6 = 12 and the right 18 + 6 = 24, so the width is 12 + 100 + 24
    // = 136. Offset -10 without blur gives 10 on the left and 0 on the right.
    const Case cases[] = {
        {6, 8, 12, 136, 86, 12, 10},  // pad 18: margins 12, 10, 24, 26
        {6, 8, 0, 106, 58, 0, 0},     // margins 0, 0, 6, 8
        {-10, 0, 0, 110, 50, 10, 0},
        {0, 0, -5, 100, 50, 0, 0},  // a negative blur adds nothing
    };
    const Pixmap in = solid_pixmap(100, 50, k_opaque);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ox << "," << c.oy << " blur " << c.blur);
        const auto out = apply(in, Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, c.ox, c.oy, c.blur});
        EXPECT_EQ(out.pixmap.width(), c.w);
        EXPECT_EQ(out.pixmap.height(), c.h);
        EXPECT_EQ(out.offset_x, c.l);
        EXPECT_EQ(out.offset_y, c.t);
        // The picture itself lies unchanged at the offset.
        const auto l = std::uint32_t(c.l), t = std::uint32_t(c.t);
        EXPECT_EQ(out.pixmap.pixel(l, t), k_opaque);
        EXPECT_EQ(out.pixmap.pixel(l + 99, t + 49), k_opaque);
    }
}

TEST(EffectShadow, HardShadowIsTheTintedSilhouette) {
    Pixmap in = solid_pixmap(100, 50, k_opaque);
    in.set_pixel(99, 49, Rgba8{0, 0, 0, 128});
    const auto out = apply(in, Effect::Shadow{Color{255, 0, 0, 255}, 0.45f, 6, 8, 0});
    // 255 × 0.45 = 114.75 → 115 under an opaque pixel, 128 × 115 / 255 = 57
    // under a half-transparent one; nothing beyond the offset silhouette.
    EXPECT_EQ(out.pixmap.pixel(102, 52), (Rgba8{115, 0, 0, 115}));
    // The offset (6, 8) puts source pixel (99, 49), the half-transparent one, here, outside the
    // picture, so the shadow alone is read. The exact quotient is 57.7, so the expected 57 is
    // rounded down.
    EXPECT_EQ(out.pixmap.pixel(105, 57), (Rgba8{57, 0, 0, 57}));
    EXPECT_EQ(out.pixmap.pixel(5, 52), k_clear);
    EXPECT_EQ(out.pixmap.pixel(102, 7), k_clear);
    // A blurred shadow is soft: it fades out past the silhouette's edge.
    const auto soft = apply(in, Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, 6, 8, 12});
    const std::uint32_t y = 10 + 30;  // a row through the shadow's middle
    // The silhouette's right edge is the left margin 12 plus the width 100 plus the offset 6, so
    // 118. The picture ends at 112, hence right - 3 = 115 already reads pure shadow.
    const std::uint32_t right = 12 + 100 + 6;
    EXPECT_GT(soft.pixmap.pixel(right - 3, y).a, soft.pixmap.pixel(right + 6, y).a);
    EXPECT_GT(soft.pixmap.pixel(right + 6, y).a, 0);
    EXPECT_LT(soft.pixmap.pixel(right + 6, y).a, 115);
}

TEST(EffectEdges, OnlyChosenSidesAreTorn) {
    const Pixmap in = solid_pixmap(90, 60, k_opaque);
    EXPECT_TRUE(same_pixels(apply(in, Effect::Edges{EdgeStyle::Torn, {}, 8, 1}).pixmap, in));

    const Sides bottom{false, false, true, false};
    const Pixmap torn = apply(in, Effect::Edges{EdgeStyle::Torn, bottom, 8, 1}).pixmap;
    // A depth of 8 can reach rows 52 to 59. The check ends at row 50, which leaves row 51 free for
    // a partly covered edge.
    for (std::uint32_t x = 0; x < 90; ++x)
        for (std::uint32_t y = 0; y < 60 - 9; ++y) ASSERT_EQ(torn.pixel(x, y), k_opaque) << x;
    std::uint32_t cleared = 0;
    for (std::uint32_t x = 0; x < 90; ++x) cleared += torn.pixel(x, 59).a < 128;
    EXPECT_GT(cleared, 20u);
    // Masking scales all four bytes, so the pixels stay premultiplied.
    for (std::uint32_t x = 0; x < 90; ++x) ASSERT_LE(torn.pixel(x, 55).r, torn.pixel(x, 55).a);

    EXPECT_TRUE(same_pixels(apply(in, Effect::Edges{EdgeStyle::Torn, bottom, 8, 1}).pixmap, torn));
    const Sides top{true, false, false, false};
    EXPECT_FALSE(same_pixels(apply(in, Effect::Edges{EdgeStyle::Torn, top, 8, 7}).pixmap,
                             apply(in, Effect::Edges{EdgeStyle::Torn, top, 8, 8}).pixmap));
}

TEST(EffectEdges, DepthIsBoundByAThirdOfTheSmallerSide) {
    // 90 × 300: depth 100 becomes 30. A wave peaks at its full depth near a
    // quarter of its period (3·30 = 90 px, so near x = 22).
    const Pixmap in = solid_pixmap(90, 300, k_opaque);
    const Sides bottom{false, false, true, false};
    const Pixmap out = apply(in, Effect::Edges{EdgeStyle::Wave, bottom, 100, 0}).pixmap;
    // A third of 90 is 30, so the wave may cut rows 270 to 299 and row 268 must be untouched.
    // Taking the longer side would allow 100 and cut from row 200.
    for (std::uint32_t x = 0; x < 90; ++x) ASSERT_EQ(out.pixel(x, 268), k_opaque) << x;
    EXPECT_EQ(out.pixel(22, 272).a, 0);
    // Pictures below 3 pixels on a side are left as they are.
    const Pixmap tiny = solid_pixmap(2, 40, k_opaque);
    EXPECT_TRUE(same_pixels(
        apply(tiny, Effect::Edges{EdgeStyle::Torn, {true, true, true, true}, 5, 0}).pixmap, tiny));
}

TEST(EdgeProfile, StaysWithinDepthAndRepeatsForASeed) {
    for (const EdgeStyle style :
         {EdgeStyle::Torn, EdgeStyle::Wave, EdgeStyle::Sawtooth, EdgeStyle::Scallop}) {
        SCOPED_TRACE(int(style));
        float lo = 1e9f, hi = -1e9f;
        for (float t = 0; t < 400; t += 0.5f) {
            const float v = render::edge_profile(style, 12, 5, t);
            ASSERT_EQ(v, render::edge_profile(style, 12, 5, t));
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        EXPECT_GE(lo, 0.0f);
        EXPECT_LE(hi, 12.0f);
        EXPECT_GT(hi - lo, 6.0f);  // it is ragged, not flat
    }
    // Sawtooth and scallop reach both ends of their range at known points.
    EXPECT_FLOAT_EQ(render::edge_profile(EdgeStyle::Sawtooth, 10, 0, 0), 0);
    // Half a period is 8 for the sawtooth, which rises from 0 to full depth there, and 10 for the
    // scallop, which starts at full depth and falls to 0.
    EXPECT_FLOAT_EQ(render::edge_profile(EdgeStyle::Sawtooth, 10, 0, 8), 10);  // period 16
    EXPECT_FLOAT_EQ(render::edge_profile(EdgeStyle::Scallop, 10, 0, 10), 0);   // period 20
    EXPECT_FLOAT_EQ(render::edge_profile(EdgeStyle::Scallop, 10, 0, 0), 10);
}

TEST(Homography, MapsCornersAndRefusesDegenerateInput) {
    // The diagonals of this quadrilateral have different midpoints, so it is no parallelogram: an
    // affine map cannot take it to the rectangle, and the terms h[6] and h[7] are needed.
    const Point p[4] = {{3, 2}, {110, 10}, {95, 80}, {-4, 70}};
    const Point q[4] = {{0, 0}, {100, 0}, {100, 60}, {0, 60}};
    const auto m = render::homography(p, q);
    ASSERT_TRUE(m);
    const auto& h = *m;
    EXPECT_EQ(h[8], 1.0f);
    for (int i = 0; i < 4; ++i) {
        const float den = h[6] * p[i].x + h[7] * p[i].y + h[8];
        EXPECT_NEAR((h[0] * p[i].x + h[1] * p[i].y + h[2]) / den, q[i].x, 1e-3) << i;
        EXPECT_NEAR((h[3] * p[i].x + h[4] * p[i].y + h[5]) / den, q[i].y, 1e-3) << i;
    }
    // Four points on a line enclose no area, so no invertible map takes them to a rectangle. A NaN
    // coordinate and a span of 3 points must be refused as well.
    const Point line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_FALSE(render::homography(line, q));
    const Point nan[4] = {{0, 0}, {1, 0}, {1, NAN}, {0, 1}};
    EXPECT_FALSE(render::homography(nan, q));
    EXPECT_FALSE(render::homography(std::span(p, 3), q));
}

TEST(EffectPerspective, FlatViewIsTheInputInsideATwoPixelMargin) {
    const Pixmap in = noise_pixmap(31, 17, 9);
    const auto out = apply(in, Effect::Perspective{0, 0});
    ASSERT_EQ(out.pixmap.width(), 35u);
    ASSERT_EQ(out.pixmap.height(), 21u);
    EXPECT_EQ(out.offset_x, 2.0f);
    EXPECT_EQ(out.offset_y, 2.0f);
    for (std::uint32_t y = 0; y < 21; ++y)
        for (std::uint32_t x = 0; x < 35; ++x) {
            const bool inside = x >= 2 && y >= 2 && x < 33 && y < 19;
            // Two pixels on each side turn 31 × 17 into 35 × 21. The noise must come back exactly,
            // which needs the samples to fall on pixel centres.
            ASSERT_EQ(out.pixmap.pixel(x, y), inside ? in.pixel(x - 2, y - 2) : k_clear)
                << x << "," << y;
        }
}

// The opaque rows of one column: how tall the picture looks there.
std::uint32_t column_height(const Pixmap& pm, std::uint32_t x) {
    std::uint32_t n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y) n += pm.pixel(x, y).a > 128;
    return n;
}
// Counts the pixels above half alpha in one row, so faint antialiased ends do not affect the
// comparison.
std::uint32_t row_width(const Pixmap& pm, std::uint32_t y) {
    std::uint32_t n = 0;
    for (std::uint32_t x = 0; x < pm.width(); ++x) n += pm.pixel(x, y).a > 128;
    return n;
}

TEST(EffectPerspective, AnglesTurnTheNearEdgeLargerAndClampAtEighty) {
    const Pixmap in = solid_pixmap(120, 80, k_opaque);
    const auto turned = apply(in, Effect::Perspective{30, 0});
    const Pixmap& t = turned.pixmap;
    // A positive rotation moves the left edge away and the right edge nearer.
    EXPECT_LT(column_height(t, 4), column_height(t, t.width() - 5));
    const auto tilted = apply(in, Effect::Perspective{0, 30});
    const Pixmap& u = tilted.pixmap;
    // Rows 4 and height - 5 lie equally far in from top and bottom, so their widths compare
    // directly; a positive tilt makes the top the wider end.
    EXPECT_GT(row_width(u, 4), row_width(u, u.height() - 5));

    // Rotation 90 is held to 80 and tilt -200 to -80, so both calls must agree in picture and
    // offset.
    const auto a = apply(in, Effect::Perspective{90, -200});
    const auto b = apply(in, Effect::Perspective{80, -80});
    EXPECT_TRUE(same_pixels(a.pixmap, b.pixmap));
    EXPECT_EQ(a.offset_x, b.offset_x);
    EXPECT_EQ(a.offset_y, b.offset_y);

    // A NaN angle gives no projection: the picture is returned as it was.
    const auto n = apply(in, Effect::Perspective{NAN, 0});
    EXPECT_TRUE(same_pixels(n.pixmap, in));
    EXPECT_EQ(n.offset_x, 0.0f);
}

TEST(EffectReflection, MirrorsBelowTheGapAndFades) {
    const Pixmap in = noise_pixmap(9, 10, 4);
    const auto gap_only = apply(in, Effect::Reflection{0, 1, 2});
    ASSERT_EQ(gap_only.pixmap.height(), 12u);
    for (std::uint32_t x = 0; x < 9; ++x) {
        EXPECT_EQ(gap_only.pixmap.pixel(x, 10), k_clear);
        EXPECT_EQ(gap_only.pixmap.pixel(x, 11), k_clear);
        EXPECT_EQ(gap_only.pixmap.pixel(x, 9), in.pixel(x, 9));
    }
    const auto full = apply(in, Effect::Reflection{1, 0.5f, 1});
    const Pixmap& f = full.pixmap;
    ASSERT_EQ(f.height(), 21u);
    EXPECT_EQ(full.offset_y, 0.0f);
    // Reflected row k lies at 10 + 1 + k and mirrors source row 9 - k. Its factor falls from 0.5
    // at k = 0 to 0.05 at k = 9; at k = 5 it is 0.25, so alpha 200 becomes 50. Colours take the
    // same factor as alpha.
    for (std::uint32_t k = 0; k < 10; ++k)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const float s = (1 - float(k) / 10.0f) * 0.5f;
            const Rgba8 p = in.pixel(x, 9 - k), q = f.pixel(x, 11 + k);
            ASSERT_EQ(q.a, std::lround(float(p.a) * s)) << x << "," << k;
            ASSERT_EQ(q.r, std::lround(float(p.r) * s)) << x << "," << k;
        }
}

TEST(EffectReflection, HugeGapIsLeftOutInsteadOfWrapping) {
    // A gap near 2^32 rows made the height wrap to a small canvas that the
    // reflection rows were then written past; it is now refused by size.
    const Pixmap in = noise_pixmap(9, 10, 4);
    // As a float, 4294967295 rounds up to 2^32, and 4294967040 is the largest float below that, so
    // both sides of the limit are tried. 1e30 and infinity fit no 64-bit integer.
    for (const float gap : {4294967295.0f, 4294967040.0f, 1e30f, INFINITY}) {
        SCOPED_TRACE(gap);
        const auto out = apply(in, Effect::Reflection{1, 1, gap});
        EXPECT_TRUE(same_pixels(out.pixmap, in));
    }
}

TEST(EffectPageCurl, TurnsTheCornerOver) {
    // Bottom-right of 200 × 100 at size 60: A = (140, 100), C = (200, 40),
    // tip (144.8, 44.8).
    const Pixmap in = solid_pixmap(200, 100, k_opaque);
    // The fold from A to C is the line x + y = 240. Mirroring the corner (200, 100) across it
    // would give (140, 40), but the tip goes 0.92 of that way: 200 - 0.92 × 60 = 144.8 and 100 -
    // 55.2 = 44.8.
    const Pixmap out = apply(in, Effect::PageCurl{CurlCorner::BottomRight, 60}).pixmap;
    EXPECT_EQ(out.pixel(199, 99), k_clear);  // the corner is gone
    EXPECT_EQ(out.pixel(190, 80), k_clear);
    const Rgba8 tip = out.pixel(148, 48);  // inside the flap near its tip
    EXPECT_EQ(tip.a, 255);
    EXPECT_GT(tip.r, 240);
    // Equal red and blue show that the flap has a grey back and not the picture's colour, whose
    // red is 200 and blue 50.
    EXPECT_EQ(tip.r, tip.b);
    // These coordinates sum to 237, just on the flap's side of the fold; (171, 71) below sums to
    // 242, just past it.
    const Rgba8 fold = out.pixel(167, 70);  // near the fold line: darker grey
    EXPECT_LT(fold.r, tip.r);
    EXPECT_EQ(out.pixel(130, 90), k_opaque);  // outside the curl
    EXPECT_EQ(out.pixel(196, 30), k_opaque);
    // Just across the fold the flap's shadow darkens the cleared corner.
    EXPECT_GT(out.pixel(171, 71).a, 0);
    EXPECT_LT(out.pixel(171, 71).a, 255);

    // The size is held between 4 and 0.6 of the smaller side; pictures of
    // 6 pixels or less a side stay as they are.
    EXPECT_TRUE(same_pixels(apply(in, Effect::PageCurl{CurlCorner::BottomRight, 1000}).pixmap,
                            apply(in, Effect::PageCurl{CurlCorner::BottomRight, 60}).pixmap));
    // At 6 pixels the upper limit is 0.6 × 6 = 3.6, below the lower limit of 4, so no size could
    // satisfy both.
    const Pixmap small = solid_pixmap(6, 50, k_opaque);
    EXPECT_TRUE(same_pixels(apply(small, Effect::PageCurl{CurlCorner::TopLeft, 5}).pixmap, small));
}

TEST(EffectRoundCorners, ClearsOutsideTheRoundedOutline) {
    const Pixmap in = solid_pixmap(100, 40, k_opaque);
    EXPECT_TRUE(same_pixels(apply(in, Effect::RoundCorners{0}).pixmap, in));
    const Pixmap r = apply(in, Effect::RoundCorners{16}).pixmap;
    EXPECT_EQ(r.pixel(0, 0), k_clear);
    EXPECT_EQ(r.pixel(99, 39), k_clear);
    EXPECT_EQ(r.pixel(16, 0), k_opaque);
    EXPECT_EQ(r.pixel(50, 20), k_opaque);
    // A radius beyond half the smaller side makes a capsule.
    const Pixmap c = apply(in, Effect::RoundCorners{1000}).pixmap;
    EXPECT_EQ(c.pixel(3, 3), k_clear);
    EXPECT_NEAR(c.pixel(0, 20).a, c.pixel(99, 20).a, 8);
    EXPECT_GT(c.pixel(0, 20).a, 100);
    EXPECT_EQ(c.pixel(50, 0), k_opaque);
}

TEST(Effects, GrowingEffectsReportWhereThePictureLies) {
    // Opaque, so that the shadow beneath does not show through.
    const Pixmap in = opaque_noise_pixmap(100, 50, 2);
    const auto b = apply(in, Effect::Border{Color{255, 255, 255, 255}, 4});
    const auto s = apply(b.pixmap, Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, 6, 8, 12});
    // Each offset is relative to the picture that effect was given, so the offsets of a chain add
    // up: 4 + 12 = 16 across and 4 + 10 = 14 down.
    const float x = b.offset_x + s.offset_x, y = b.offset_y + s.offset_y;
    EXPECT_EQ(x, 16.0f);
    EXPECT_EQ(y, 14.0f);
    for (std::uint32_t j = 0; j < 50; ++j)
        for (std::uint32_t i = 0; i < 100; ++i)
            ASSERT_EQ(s.pixmap.pixel(i + 16, j + 14), in.pixel(i, j)) << i << "," << j;
}

TEST(Effects, CanvasBeyondThePixelBudgetLeavesThePictureAsItWas) {
    const Pixmap in = noise_pixmap(40, 30, 6);
    // A gap of 3e9 rows still fits an unsigned 32-bit integer, so that case depends on the size
    // check and not on the conversion. Shadow offsets of 3e38 lie close to the largest float.
    const Effect effects[] = {
        Effect::Border{Color{}, 1e6f},          Effect::Border{Color{}, INFINITY},
        Effect::Shadow{Color{}, 1, 0, 0, 1e7f}, Effect::Shadow{Color{}, 1, -3e38f, 3e38f, 0},
        Effect::Reflection{1, 1, 3e9f},
    };
    for (const Effect& e : effects) {
        SCOPED_TRACE(e.tag());
        const auto out = apply(in, e);
        EXPECT_TRUE(same_pixels(out.pixmap, in));
        // The offset has to fall back to 0 together with the picture, or whatever is placed by it
        // would be shifted by a margin that was not added.
        EXPECT_EQ(out.offset_x, 0.0f);
        EXPECT_EQ(out.offset_y, 0.0f);
    }
}

TEST(Effects, SameBytesOnOneAndEightThreads) {
    // Neither 257 columns nor 131 rows divide evenly by 8, so the work cannot be shared out in
    // equal whole rows or columns.
    const Pixmap in = noise_pixmap(257, 131, 11);
    const auto img = ImageRef::make(noise_image(3, 2, 5));
    const Effect effects[] = {
        Effect::Border{Color{10, 20, 30, 200}, 3},
        Effect::Shadow{Color{0, 0, 0, 255}, 0.5f, 5, -7, 9},
        Effect::Edges{EdgeStyle::Torn, {true, true, true, true}, 9, 3},
        Effect::Perspective{25, -15},
        Effect::Reflection{0.6f, 0.7f, 3},
        Effect::Filter{ColorFilter::Sepia},
        Effect::ColorAdjust{10, 20, -30, 40},
        Effect::Fade{{true, false, true, true}, 40},
        Effect::Watermark{WatermarkSource{WatermarkImage{img, 1}}, Anchor::Center, 0.6f, false,
                          true},
        Effect::PageCurl{CurlCorner::TopRight, 40},
        Effect::RoundCorners{20},
    };
    for (const Effect& e : effects) {
        SCOPED_TRACE(e.tag());
        render::EffectOutput one, eight;
        with_thread_count(1, [&] { one = apply(in, e); });
        with_thread_count(8, [&] { eight = apply(in, e); });
        EXPECT_TRUE(same_pixels(one.pixmap, eight.pixmap));
        EXPECT_EQ(one.offset_x, eight.offset_x);
        EXPECT_EQ(one.offset_y, eight.offset_y);
    }
}

}  // namespace
