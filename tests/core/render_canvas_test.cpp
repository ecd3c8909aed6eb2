/*
 * Draws small scenes through the cairo-backed canvas calls (fills, strokes, gradients, masks and
 * pixmap drawing) and checks the resulting pixels. Each test makes its own targets, draws into
 * them and reads pixels back, so no state passes between tests and their order does not matter.
 * Paint colours are given straight, while pixmap pixels are premultiplied: paint {255, 0, 0, 128}
 * is stored as {128, 0, 0, 128}. Values are compared exactly where shapes meet whole pixels, and
 * with a small tolerance where coverage or interpolation is rounded.
 */
#include "core/basics/parallel.hpp"
#include "core/render/canvas.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using qy::core::Color;
using qy::core::Mask;
using qy::core::Pixmap;
using qy::core::Point;
using qy::core::RasterStop;
using qy::core::Rect;
using qy::core::Rgba8;
namespace render = qy::core::render;
using render::Affine;
using render::Composite;
using render::Filter;
using render::Path;

Path rect_path(float x, float y, float w, float h) {
    Path p;
    p.add_rect({x, y, w, h});
    return p;
}

Pixmap filled(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    Pixmap pm = QY_MUST(Pixmap::create(w, h));
    pm.fill(c);
    return pm;
}

TEST(Canvas, FillCompositesPixelAlignedRect) {
    struct Case {
        const char* name;
        Composite op;
        Rgba8 dst;
        Color paint;
        Rgba8 want;
    };
    // In "over half" the paint becomes {128, 0, 0, 128} and the blue beneath keeps 255 × (255 -
    // 128) / 255 = 127, so alpha is 128 + 127 = 255. Source ignores the blue. Multiply works per
    // channel: 255 × 128 / 255 = 128.
    const Case cases[] = {
        {"over opaque",
         Composite::SourceOver,
         {0, 0, 255, 255},
         {255, 0, 0, 255},
         {255, 0, 0, 255}},
        {"over half",
         Composite::SourceOver,
         {0, 0, 255, 255},
         {255, 0, 0, 128},
         {128, 0, 127, 255}},
        {"source half onto opaque",
         Composite::Source,
         {0, 0, 255, 255},
         {255, 0, 0, 128},
         {128, 0, 0, 128}},
        {"multiply",
         Composite::Multiply,
         {255, 128, 0, 255},
         {128, 255, 255, 255},
         {128, 128, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap pm = filled(10, 10, c.dst);
        // The rectangle covers columns 2 to 5 and rows 3 to 7. The checks read two opposite
        // corners and then neighbours outside, which must keep dst even when Source replaces what
        // is inside.
        render::fill_path(pm, rect_path(2, 3, 4, 5), render::solid_paint(c.paint),
                          {.transform = {}, .composite = c.op});
        EXPECT_EQ(pm.pixel(2, 3), c.want);
        EXPECT_EQ(pm.pixel(5, 7), c.want);
        EXPECT_EQ(pm.pixel(1, 3), c.dst);  // just outside, left
        EXPECT_EQ(pm.pixel(6, 3), c.dst);  // just outside, right
        EXPECT_EQ(pm.pixel(2, 8), c.dst);  // just below
    }
}

// A path drawn into a target wider than cairo's surfaces must land where it
// lands in a small target translated to the same place, across the seam
// between two views.
TEST(Canvas, PathIntoPixmapWiderThanCairoAllows) {
    // Cairo image surfaces end at 32767 pixels a side, so this width needs more than one view. The
    // triangle runs from about x = 32700 to 32841 and crosses the seam between columns 32767 and
    // 32768.
    Pixmap big = QY_MUST(Pixmap::create(40000, 64));
    Path tri;
    tri.move_to(32700.3f, 5.2f);
    tri.line_to(32840.7f, 30.5f);
    tri.line_to(32710.1f, 60.9f);
    tri.close();
    const auto paint = render::solid_paint({20, 200, 90, 220});
    render::fill_path(big, tri, paint);
    Mask big_mask = QY_MUST(Mask::create(40001, 64));
    render::fill_mask(big_mask, tri);

    Pixmap small = QY_MUST(Pixmap::create(200, 64));
    // The shift brings the triangle to about x = 20 to 161, so column x here corresponds to column
    // 32680 + x of the wide target.
    render::fill_path(small, tri, paint, {.transform = Affine::translate(-32680, 0)});
    Mask small_mask = QY_MUST(Mask::create(200, 64));
    render::fill_mask(small_mask, tri, Affine::translate(-32680, 0));

    int covered = 0;
    long big_sum = 0, small_sum = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) {
            // cairo's edge coverage loses a little precision at large
            // coordinates, so edge pixels may differ slightly; interiors
            // and the overall area must agree.
            const Rgba8 b = big.pixel(32680 + x, y), s = small.pixel(x, y);
            ASSERT_LE(std::abs(b.a - s.a), 16) << x << "," << y;
            ASSERT_LE(std::abs(big_mask.at(32680 + x, y) - small_mask.at(x, y)), 20)
                << x << "," << y;
            covered += s.a > 0;
            big_sum += b.a;
            small_sum += s.a;
        }
    // The triangle's area is about 3786 pixels, so this bound fails if both targets stayed blank,
    // which the comparisons above would accept.
    EXPECT_GT(covered, 3000);
    EXPECT_NEAR(double(big_sum), double(small_sum), small_sum * 0.005);
    EXPECT_EQ(big.pixel(32767, 30).a, 220);  // both sides of a view seam
    EXPECT_EQ(big.pixel(32768, 30).a, 220);
    EXPECT_EQ(big.pixel(100, 30), Rgba8{});
    EXPECT_EQ(big.pixel(39999, 63), Rgba8{});
}

TEST(Canvas, MaskFillIsAUnionOnAnyWidth) {
    // 37 is not a multiple of 4: cairo's A8 rows are padded, ours are not.
    Mask m = QY_MUST(Mask::create(37, 9));
    render::fill_mask(m, rect_path(0, 0, 10, 9));
    // This fill must leave the first rectangle's coverage in place. It ends at column 36, the last
    // of the row, where a wrong row length would show as shifted pixels.
    render::fill_mask(m, rect_path(30, 2, 7, 3));
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 37; ++x) {
            const bool in = x < 10 || (x >= 30 && y >= 2 && y < 5);
            ASSERT_EQ(m.at(x, y), in ? 255 : 0) << x << "," << y;
        }
    // A half-covered column.
    Mask h = QY_MUST(Mask::create(5, 1));
    // The rectangle ends in the middle of column 2, and half of 255 is 127.5, hence the tolerance
    // of 1 below.
    render::fill_mask(h, rect_path(0, 0, 2.5f, 1));
    EXPECT_EQ(h.at(1, 0), 255);
    EXPECT_NEAR(h.at(2, 0), 128, 1);
    EXPECT_EQ(h.at(3, 0), 0);
}

TEST(Canvas, StrokeCapsAndDashes) {
    struct Case {
        const char* name;
        render::LineCap cap;
        std::vector<float> dash;
        std::vector<int> covered_x;  // along y = 10, x from 0 to 39
    };
    auto range = [](int a, int b) {
        std::vector<int> v;
        for (int i = a; i < b; ++i) v.push_back(i);
        return v;
    };
    // The pattern starts at the line's first point with a period of 8, so the dashes cover 10 to
    // 13, 18 to 21 and 26 to 29.
    std::vector<int> dashed;
    for (int x = 10; x < 30; ++x)
        if ((x - 10) % 8 < 4) dashed.push_back(x);
    // A butt cap stops at the endpoints, giving columns 10 to 29. A square cap adds half the width
    // of 4 at each end, giving 8 to 31.
    const Case cases[] = {
        {"butt", render::LineCap::Butt, {}, range(10, 30)},
        {"square", render::LineCap::Square, {}, range(8, 32)},
        {"dashed 4 on 4 off", render::LineCap::Butt, {4, 4}, dashed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap pm = QY_MUST(Pixmap::create(40, 20));
        Path line;
        line.move_to(10, 10);
        line.line_to(30, 10);
        render::StrokeStyle st;
        st.width = 4;
        st.cap = c.cap;
        st.dash = c.dash;
        render::stroke_path(pm, line, render::solid_paint({0, 0, 0, 255}), st);
        std::vector<int> got;
        for (int x = 0; x < 40; ++x)
            if (pm.pixel(x, 10).a == 255) got.push_back(x);
        EXPECT_EQ(got, c.covered_x);
        // Column 20 lies inside the second dash. The solid cases demand full alpha here, while the
        // dashed one needs rows 8 and 10 to agree.
        EXPECT_EQ(pm.pixel(20, 8).a,
                  c.dash.empty() ? 255 : pm.pixel(20, 10).a);  // width 4: y 8..11
        EXPECT_EQ(pm.pixel(20, 12).a, 0);
    }
    // Width 0 draws nothing.
    Pixmap pm = QY_MUST(Pixmap::create(10, 10));
    Path line;
    line.move_to(0, 5);
    line.line_to(10, 5);
    render::StrokeStyle zero;
    zero.width = 0;
    render::stroke_path(pm, line, render::solid_paint({0, 0, 0, 255}), zero);
    EXPECT_EQ(pm, QY_MUST(Pixmap::create(10, 10)));
}

TEST(Canvas, MiterLimitFourBevelsSharpCorners) {
    // Two arms meeting at x = 120, each at `half` degrees from the bisector:
    // the miter reaches (w/2)/sin(half) beyond the corner, a bevel at most
    // (w/2)·sin(half). Ratios: 10° → 5.8 (over 4: bevel, though cairo's
    // own default limit of 10 would miter it), 20° → 2.9 (miter).
    auto coverage_beyond_corner = [](float half_deg) {
        Pixmap pm = QY_MUST(Pixmap::create(200, 100));
        const float t = half_deg * 3.14159265f / 180;
        Path p;
        p.move_to(120 - 100 * std::cos(t), 50 - 100 * std::sin(t));
        p.line_to(120, 50);
        p.line_to(120 - 100 * std::cos(t), 50 + 100 * std::sin(t));
        // Join and miter limit are not set, so the defaults of StrokeStyle are what is tested; the
        // two angles place the limit between 2.9 and 5.8.
        render::StrokeStyle st;
        st.width = 6;
        render::stroke_path(pm, p, render::solid_paint({0, 0, 0, 255}), st);
        int sum = 0;
        // The sum starts at column 122. At 10° the bevel reaches 3 × sin 10° ≈ 0.5 past the corner
        // at x = 120 and stays out of it, while at 20° the miter reaches 3 / sin 20° ≈ 8.8, to
        // about x = 129.
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 122; x < 200; ++x) sum += pm.pixel(x, y).a;
        return sum;
    };
    EXPECT_EQ(coverage_beyond_corner(10), 0);
    EXPECT_GT(coverage_beyond_corner(20), 255 * 5);
}

TEST(Canvas, GradientsPadAndFallBack) {
    const std::vector<RasterStop> stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
    qy::core::RasterPaint lin;
    // The ramp runs from x = 10 to 90. The centre of pixel 50 is at 50.5, so its position is 40.5
    // / 80 ≈ 0.506, giving red about 126 and blue about 129.
    lin.shader = qy::core::LinearShader{{10, 0}, {90, 0}, stops};
    Pixmap pm = QY_MUST(Pixmap::create(100, 4));
    render::fill_path(pm, rect_path(0, 0, 100, 4), lin);
    EXPECT_EQ(pm.pixel(0, 1), (Rgba8{255, 0, 0, 255}));   // padded before the start
    EXPECT_EQ(pm.pixel(99, 1), (Rgba8{0, 0, 255, 255}));  // padded after the end
    const Rgba8 mid = pm.pixel(50, 1);
    EXPECT_NEAR(mid.r, 128, 3);
    EXPECT_NEAR(mid.b, 128, 3);
    for (std::uint32_t x = 1; x < 100; ++x) EXPECT_LE(pm.pixel(x, 1).r, pm.pixel(x - 1, 1).r);

    qy::core::RasterPaint rad;
    rad.shader = qy::core::RadialShader{{50, 50}, 0, {50, 50}, 40, stops};
    Pixmap rp = QY_MUST(Pixmap::create(100, 100));
    render::fill_path(rp, rect_path(0, 0, 100, 100), rad);
    // This pixel's centre is about 0.7 from the gradient's centre, under 2% of the radius of 40,
    // so it is nearly pure red. The corner is about 70 away, past the last stop.
    EXPECT_GT(rp.pixel(50, 50).r, 240);
    EXPECT_EQ(rp.pixel(0, 0), (Rgba8{0, 0, 255, 255}));

    // A gradient of zero length is drawn as its first stop's colour.
    qy::core::RasterPaint flat;
    flat.shader = qy::core::LinearShader{{5, 5}, {5, 5}, stops};
    Pixmap fp = QY_MUST(Pixmap::create(10, 10));
    render::fill_path(fp, rect_path(0, 0, 10, 10), flat);
    EXPECT_EQ(fp.pixel(9, 9), (Rgba8{255, 0, 0, 255}));
}

TEST(Canvas, FillThroughClipMask) {
    Mask clip = QY_MUST(Mask::create(8, 1));
    for (std::uint32_t x = 0; x < 8; ++x) clip.coverage[x] = x < 4 ? 255 : 128;
    Pixmap pm = filled(8, 1, {0, 0, 255, 255});
    // With a clip, Source blends by coverage instead of storing half-transparent red: 128 parts of
    // red and 127 of blue out of 255, so alpha stays 255.
    render::fill_path(pm, rect_path(2, 0, 6, 1), render::solid_paint({255, 0, 0, 255}),
                      {.transform = {}, .composite = Composite::Source, .clip = &clip});
    EXPECT_EQ(pm.pixel(1, 0), (Rgba8{0, 0, 255, 255}));  // outside the path
    EXPECT_EQ(pm.pixel(3, 0), (Rgba8{255, 0, 0, 255}));
    const Rgba8 half = pm.pixel(6, 0);  // half source over the blue
    EXPECT_NEAR(half.r, 128, 1);
    EXPECT_NEAR(half.b, 127, 1);
    EXPECT_EQ(half.a, 255);
}

Pixmap noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Pixmap pm = QY_MUST(Pixmap::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto a = static_cast<std::uint8_t>(rng());
            // The remainder by a + 1 keeps a colour at or below alpha, and at alpha 0 it gives 0.
            // Braced initialisers are evaluated left to right, so the draws keep a fixed order.
            auto c = [&] { return static_cast<std::uint8_t>(rng() % (a + 1u)); };
            pm.set_pixel(x, y, {c(), c(), c(), a});
        }
    return pm;
}

TEST(Canvas, DrawPixmapWholePixelTranslationCopiesExactly) {
    const Pixmap src = noise(13, 9, 1);
    for (Filter f : {Filter::Nearest, Filter::Bilinear, Filter::Bicubic}) {
        SCOPED_TRACE(int(f));
        Pixmap dst = QY_MUST(Pixmap::create(20, 20));
        render::draw_pixmap(dst, src, Affine::translate(-3, 5), 1, f, Composite::Source);
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 20; ++x) {
                // The shift by -3 cuts off three of the 13 source columns and leaves 10; the 9
                // rows land on 5 to 13. Each filter must hit the sample centres and add nothing
                // from neighbours.
                const bool in = x < 10 && y >= 5 && y < 14;
                ASSERT_EQ(dst.pixel(x, y), in ? src.pixel(x + 3, y - 5) : Rgba8{}) << x << "," << y;
            }
    }
}

TEST(Canvas, DrawPixmapFiltersAndOpacity) {
    // Nearest doubling repeats each pixel twice.
    const Pixmap src = noise(5, 4, 2);
    Pixmap twice = QY_MUST(Pixmap::create(10, 8));
    render::draw_pixmap(twice, src, Affine::scale(2, 2), 1, Filter::Nearest, Composite::Source);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 10; ++x)
            ASSERT_EQ(twice.pixel(x, y), src.pixel(x / 2, y / 2));

    // Bilinear half a pixel right averages neighbours.
    Pixmap two = QY_MUST(Pixmap::create(2, 1));
    two.set_pixel(0, 0, {200, 0, 0, 200});
    two.set_pixel(1, 0, {0, 0, 100, 100});
    Pixmap half = QY_MUST(Pixmap::create(3, 1));
    render::draw_pixmap(half, two, Affine::translate(0.5, 0), 1, Filter::Bilinear,
                        Composite::SourceOver);
    // The centre of pixel 1, at 1.5, maps back to 1.0, midway between the sample centres 0.5 and
    // 1.5. Averaging premultiplied values gives 200 / 2 = 100, 100 / 2 = 50 and 300 / 2 = 150.
    EXPECT_EQ(half.pixel(1, 0), (Rgba8{100, 0, 50, 150}));

    // Catmull-Rom keeps a constant image constant under any scale and stays
    // a valid premultiplied pixel across a hard edge.
    Pixmap flat = filled(6, 6, {40, 80, 120, 200});
    Pixmap up = QY_MUST(Pixmap::create(17, 17));
    render::draw_pixmap(up, flat, Affine::scale(17.0 / 6, 17.0 / 6), 1, Filter::Bicubic,
                        Composite::Source);
    EXPECT_EQ(up.pixel(8, 8), (Rgba8{40, 80, 120, 200}));
    Pixmap edge = QY_MUST(Pixmap::create(6, 1));
    for (std::uint32_t x = 3; x < 6; ++x) edge.set_pixel(x, 0, {255, 255, 255, 255});
    Pixmap e3 = QY_MUST(Pixmap::create(18, 1));
    // Catmull-Rom has negative weights, so raw values overshoot beside the jump from clear to
    // white; the stored red must still not exceed alpha.
    render::draw_pixmap(e3, edge, Affine::scale(3, 1), 1, Filter::Bicubic, Composite::Source);
    for (std::uint32_t x = 0; x < 18; ++x) {
        const Rgba8 p = e3.pixel(x, 0);
        EXPECT_LE(p.r, p.a);
    }

    // Opacity and the mask both scale what is drawn.
    Pixmap white = filled(4, 1, {255, 255, 255, 255});
    Mask m = QY_MUST(Mask::create(4, 1));
    m.coverage = {255, 128, 0, 255};
    Pixmap dst = QY_MUST(Pixmap::create(4, 1));
    render::draw_pixmap(dst, white, {}, 0.5f, Filter::Nearest, Composite::SourceOver, &m);
    // Half of 255 rounds to 128. With a mask value of 128 the result is 255 × 0.5 × 128 / 255 =
    // 64.
    EXPECT_EQ(dst.pixel(0, 0), (Rgba8{128, 128, 128, 128}));
    EXPECT_EQ(dst.pixel(1, 0), (Rgba8{64, 64, 64, 64}));
    EXPECT_EQ(dst.pixel(2, 0), Rgba8{});
}

TEST(Canvas, DrawPixmapParallelEqualsSerial) {
    const Pixmap src = noise(301, 207, 3);
    const Affine t = Affine::rotate_about(0.3, 150, 100).then(Affine::scale(1.3, 0.9));
    for (Filter f : {Filter::Nearest, Filter::Bilinear, Filter::Bicubic}) {
        // The second target is copied before either is drawn on, so both start from the same noise
        // and a difference can only come from the drawing.
        Pixmap one = noise(400, 300, 4), eight = one;
        qy::core::with_thread_count(1, [&] { render::draw_pixmap(one, src, t, 0.8f, f); });
        qy::core::with_thread_count(8, [&] { render::draw_pixmap(eight, src, t, 0.8f, f); });
        EXPECT_EQ(one, eight) << int(f);
    }
}

}  // namespace
