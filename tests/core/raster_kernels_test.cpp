/*
 * Checks the crop, mask, pixelate and blur kernels against hand-worked values or slow, plain
 * formulas. Inputs come from seeded generators, so a failure repeats with the same pixels.
 * Masking, pixelating and blurring work in place, so a test keeps a copy or computes the expected
 * pixels before the call. For blur, a table pins the radii for each sigma, reference_blur turns
 * those radii into plain box averages, and the kernel must match it exactly. The last test
 * compares runs with one and eight threads.
 */
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using qy::core::Mask;
using qy::core::Pixmap;
using qy::core::Rgba8;
namespace raster = qy::core::raster;

// Draws alpha first and then takes each colour modulo a + 1, so no colour exceeds its alpha. That
// is the invariant of premultiplied pixels: alpha 0 forces colour 0, and alpha 9 allows 0 to 9.
Pixmap noise_pixmap(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Pixmap pm = QY_MUST(Pixmap::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto a = static_cast<std::uint8_t>(rng());
            auto c = [&] { return static_cast<std::uint8_t>(rng() % (a + 1u)); };
            pm.set_pixel(x, y, {c(), c(), c(), a});
        }
    return pm;
}

// Half of the draws, on average, become an exact 0 or 255 and the rest are any byte, so both the
// end values and partial coverage occur throughout a mask.
Mask noise_mask(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Mask m = QY_MUST(Mask::create(w, h));
    std::mt19937 rng(seed);
    for (auto& c : m.coverage) {
        const unsigned r = rng() % 4;  // plenty of exact 0 and 255
        c = r == 0 ? 0 : r == 1 ? 255 : static_cast<std::uint8_t>(rng());
    }
    return m;
}

TEST(RasterKernels, CropCopiesAndLeavesOutsideTransparent) {
    Pixmap src = noise_pixmap(10, 8, 1);
    // Half outside to the left and above.
    Pixmap out = QY_MUST(raster::crop_pixmap(src, -3, -2, 6, 4));
    ASSERT_EQ(out.width(), 6u);
    ASSERT_EQ(out.height(), 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            // Output pixel (3, 2) is source pixel (0, 0). The casts to int matter: unsigned
            // subtraction would wrap for the columns and rows before the source, and the sign test
            // would then let them through.
            const int sx = int(x) - 3, sy = int(y) - 2;
            const Rgba8 want = sx >= 0 && sy >= 0 ? src.pixel(sx, sy) : Rgba8{};
            EXPECT_EQ(out.pixel(x, y), want) << x << "," << y;
        }
    // Wholly outside and zero-sized.
    Pixmap far = QY_MUST(raster::crop_pixmap(src, 100, 100, 3, 3));
    EXPECT_EQ(far, QY_MUST(Pixmap::create(3, 3)));
    // A requested side of 0 yields a side of 1, so the result is one transparent pixel rather than
    // an empty pixmap.
    Pixmap zero = QY_MUST(raster::crop_pixmap(src, 2, 2, 0, 0));
    EXPECT_EQ(zero.width(), 1u);
    EXPECT_EQ(zero.pixel(0, 0), Rgba8{});
    // Too wide for a pixmap fails instead of allocating.
    EXPECT_FALSE(raster::crop_pixmap(src, 0, 0, 600'000'000, 1).has_value());
}

TEST(RasterKernels, MaskFormulas) {
    // One row drives both mask kernels: replaced is target blended towards source by m / 255, and
    // masked is target scaled by m / 255. White over clear at 128 gives 255 * 128 / 255 = 128,
    // while white fading to clear at 128 keeps 255 * 127 / 255 = 127.
    struct Case {
        const char* name;
        Rgba8 target, source;
        std::uint8_t m;
        Rgba8 replaced, masked;
    };
    const Rgba8 white{255, 255, 255, 255};
    const Case cases[] = {
        {"half", {}, white, 128, {128, 128, 128, 128}, {}},
        {"just under half", {}, white, 127, {127, 127, 127, 127}, {}},
        {"none", {10, 20, 30, 40}, white, 0, {10, 20, 30, 40}, {}},
        {"full", {10, 20, 30, 40}, {1, 2, 3, 4}, 255, {1, 2, 3, 4}, {10, 20, 30, 40}},
        {"white at half", white, {}, 128, {127, 127, 127, 127}, {128, 128, 128, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap t = QY_MUST(Pixmap::create(1, 1));
        t.set_pixel(0, 0, c.target);
        Pixmap s = QY_MUST(Pixmap::create(1, 1));
        s.set_pixel(0, 0, c.source);
        Mask m = QY_MUST(Mask::create(1, 1));
        m.coverage[0] = c.m;
        // Copied before masked_replace overwrites t, so apply_mask starts from the original
        // target.
        Pixmap masked = t;
        raster::masked_replace(t, s, 0, 0, m);
        EXPECT_EQ(t.pixel(0, 0), c.replaced);
        raster::apply_mask(masked, m);
        EXPECT_EQ(masked.pixel(0, 0), c.masked);
    }
}

TEST(RasterKernels, MaskedReplaceHonoursTheSourceOffset) {
    Pixmap target = noise_pixmap(9, 7, 2);
    const Pixmap before = target;
    Pixmap source = noise_pixmap(4, 4, 3);
    Mask m = QY_MUST(Mask::create(9, 7));
    // With full coverage everywhere, source pixels arrive unblended, and a mismatch can only come
    // from placement or clipping.
    std::fill(m.coverage.begin(), m.coverage.end(), 255);
    raster::masked_replace(target, source, 7, -1, m);  // overlaps x 7..8, y 0..2
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const bool inside = x >= 7 && y <= 2;
            // The source's top row lies above the target, so target row 0 reads source row 1, and
            // source columns 2 and 3 fall off the right edge.
            EXPECT_EQ(target.pixel(x, y), inside ? source.pixel(x - 7, y + 1) : before.pixel(x, y))
                << x << "," << y;
        }
}

TEST(RasterKernels, PixelateGridIsAnchoredAtTheDocumentOrigin) {
    // Block 0 and 1 both mean 2.
    for (std::uint32_t block : {0u, 1u}) {
        Pixmap pm = noise_pixmap(5, 3, 4);
        raster::pixelate_pixmap(pm, block, 0, 0);
        EXPECT_EQ(pm.pixel(0, 0), pm.pixel(1, 1));
        EXPECT_EQ(pm.pixel(4, 0), pm.pixel(4, 1));  // clipped 1-wide block
        EXPECT_NE(pm.pixel(1, 0), pm.pixel(2, 0));
    }
    // Block 4 at document x 5: first column 3 px wide (document 5..7).
    Pixmap pm = QY_MUST(Pixmap::create(8, 1));
    for (std::uint32_t x = 0; x < 8; ++x) pm.set_pixel(x, 0, {std::uint8_t(x * 10), 0, 0, 255});
    // The origin gives the document position of pixel 0. Blocks of 4 start at document x 4, 8 and
    // 12, which are pixmap x -1, 3 and 7. A block cut by the edge averages only the pixels
    // present, hence the division by 3 in the first one.
    raster::pixelate_pixmap(pm, 4, 5, 0);
    const Rgba8 first{10, 0, 0, 255};   // (0 + 10 + 20) / 3
    const Rgba8 second{45, 0, 0, 255};  // (30 + 40 + 50 + 60) / 4
    const Rgba8 third{70, 0, 0, 255};
    const Rgba8 want[8] = {first, first, first, second, second, second, second, third};
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pm.pixel(x, 0), want[x]) << x;

    // Two tiles of one image pixelate the same as the whole (negative origin too).
    Pixmap whole = noise_pixmap(23, 11, 5);
    Pixmap left = QY_MUST(raster::crop_pixmap(whole, 0, 0, 9, 11));
    Pixmap right = QY_MUST(raster::crop_pixmap(whole, 9, 0, 14, 11));
    raster::pixelate_pixmap(whole, 6, -7, -3);
    raster::pixelate_pixmap(left, 6, -7, -3);
    // The right tile was cut at x 9, so its document origin is -7 + 9 = 2. Passing -7 here would
    // shift its grid. The block at pixmap x 7..12 is split by the cut, so each tile averages a
    // different part of it and those columns are not compared.
    raster::pixelate_pixmap(right, 6, 2, -3);
    // Document blocks start at -6, 0, 6, 12: pixmap x 1..6 lie wholly in the
    // left tile, x 13..22 wholly in the right one.
    for (std::uint32_t y = 0; y < 11; ++y) {
        for (std::uint32_t x = 1; x < 7; ++x) EXPECT_EQ(left.pixel(x, y), whole.pixel(x, y));
        for (std::uint32_t x = 13; x < 23; ++x) EXPECT_EQ(right.pixel(x - 9, y), whole.pixel(x, y));
    }
}

TEST(RasterKernels, BlurRadiiTable) {
    // Each radius r stands for one box pass 2r + 1 pixels wide, and radius 0 for no pass. Sigma 2
    // gives radii 1, 1, 2, or widths 3, 3 and 5. The rows also pin the limits: 1e9 gives the same
    // radii as 500, and a negative sigma gives none.
    struct Case {
        float sigma;
        std::uint32_t r0, r1, r2;
    };
    const Case cases[] = {{0.29f, 0, 0, 0}, {0.5f, 0, 0, 0},      {1, 0, 0, 1},
                          {1.5f, 1, 1, 1},  {2, 1, 1, 2},         {3, 2, 2, 3},
                          {6, 5, 5, 6},     {12, 11, 11, 12},     {12.5f, 12, 12, 12},
                          {25, 24, 24, 25}, {500, 499, 499, 500}, {1e9f, 499, 499, 500},
                          {-1, 0, 0, 0}};
    for (const auto& c : cases) {
        const auto r = raster::blur_radii(c.sigma);
        EXPECT_EQ(r, (raster::BlurRadii{{c.r0, c.r1, c.r2}}))
            << "sigma " << c.sigma << " gave " << r.r[0] << "," << r.r[1] << "," << r.r[2];
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(raster::blur_radii(nan), raster::BlurRadii{});
    // Infinity is not treated as a very large sigma: like NaN, it gives zero radii, whereas the
    // finite 1e9 gets the largest ones.
    EXPECT_EQ(raster::blur_radii(std::numeric_limits<float>::infinity()), raster::BlurRadii{});
}

// A plain reference: whole-buffer passes, each output pixel summed afresh,
// vertical passes walking columns directly.
Pixmap reference_blur(const Pixmap& in, float sigma) {
    // The radii come from the same function the table test covers, so comparing with this
    // reference checks the passes and their rounding, not the choice of radii.
    const auto radii = raster::blur_radii(sigma);
    Pixmap cur = in;
    const int w = int(in.width()), h = int(in.height());
    // All horizontal passes run before the vertical ones. Each pass rounds to bytes, so another
    // order could change the final values.
    for (int axis = 0; axis < 2; ++axis)
        for (std::uint32_t r : radii.r) {
            if (r == 0) continue;
            // Results go to a separate buffer because later windows in the same pass still need
            // the unblurred neighbours.
            Pixmap next = cur;
            const int ri = int(r);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned sum[4] = {0, 0, 0, 0};
                    for (int k = -ri; k <= ri; ++k) {
                        // Positions past an edge repeat the edge pixel, so the divisor stays 2r +
                        // 1 even when the window is wider than the image.
                        const int sx = axis == 0 ? std::clamp(x + k, 0, w - 1) : x;
                        const int sy = axis == 1 ? std::clamp(y + k, 0, h - 1) : y;
                        const Rgba8 p = cur.pixel(sx, sy);
                        sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
                    }
                    // Adding r, half the odd width rounded down, rounds to nearest: with r = 1 a
                    // sum of 5 gives 6 / 3 = 2 and a sum of 4 gives 5 / 3 = 1.
                    auto q = [&](unsigned s) { return std::uint8_t((s + r) / (2 * r + 1)); };
                    next.set_pixel(x, y, {q(sum[0]), q(sum[1]), q(sum[2]), q(sum[3])});
                }
            cur = next;
        }
    return cur;
}

TEST(RasterKernels, BlurMatchesThePlainReference) {
    for (float sigma : {0.29f, 0.5f, 1.0f, 2.0f, 6.0f, 40.0f}) {
        SCOPED_TRACE(sigma);
        Pixmap pm = noise_pixmap(37, 29, 6);
        const Pixmap want = reference_blur(pm, sigma);
        raster::blur_rgba_premul(pm, sigma);
        EXPECT_EQ(pm, want);
    }
    // Sizes around the kernel's strip and vector widths, windows far wider
    // than the image, and opaque white (the largest window sums).
    struct Shape {
        std::uint32_t w, h;
        float sigma;
        bool white;
    };
    const Shape shapes[] = {{1, 1, 3, false},    {3, 2, 2, false},    {33, 5, 1.5f, false},
                            {65, 70, 12, false}, {6, 40, 500, false}, {19, 23, 500, true},
                            {97, 3, 25, true}};
    for (const auto& c : shapes) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        Pixmap pm = noise_pixmap(c.w, c.h, c.w * 131 + c.h);
        // The one darker pixel is set after the fill. Plain white would blur to itself, so a
        // kernel that did nothing would pass.
        if (c.white) pm.fill({255, 255, 255, 255}), pm.set_pixel(0, 0, {7, 7, 7, 9});
        const Pixmap want = reference_blur(pm, c.sigma);
        raster::blur_rgba_premul(pm, c.sigma);
        EXPECT_EQ(pm, want);
    }
    // σ = 1 is one 3-pixel box a direction; below 0.3 nothing changes.
    Pixmap pm = noise_pixmap(5, 5, 7);
    const Pixmap orig = pm;
    raster::blur_rgba_premul(pm, 0.29f);
    EXPECT_EQ(pm, orig);
    // The byte entry point gives the same as the pixmap one.
    Pixmap a = noise_pixmap(31, 17, 8);
    std::vector<std::uint8_t> bytes(a.data(), a.data() + a.byte_size());
    bytes.insert(bytes.begin(), 0);  // deliberately misaligned
    // The pointer is taken after the insert, which may move the buffer.
    raster::blur_rgba_premul(bytes.data() + 1, 31, 17, 3.0f);
    raster::blur_rgba_premul(a, 3.0f);
    EXPECT_TRUE(std::equal(a.data(), a.data() + a.byte_size(), bytes.begin() + 1));
}

TEST(RasterKernels, BlurOfOneRowSpreadsOnlyAlongIt) {
    Pixmap row = QY_MUST(Pixmap::create(21, 1));
    row.set_pixel(10, 0, {255, 255, 255, 255});
    Pixmap col = QY_MUST(Pixmap::create(1, 21));
    col.set_pixel(0, 10, {255, 255, 255, 255});
    raster::blur_rgba_premul(row, 2.0f);
    raster::blur_rgba_premul(col, 2.0f);
    // The vertical passes leave a single row unchanged, since clamping makes each window 2r + 1
    // copies of one value. The column below must mirror the row.
    EXPECT_EQ(row, reference_blur(
                       [] {
                           Pixmap p = QY_MUST(Pixmap::create(21, 1));
                           p.set_pixel(10, 0, {255, 255, 255, 255});
                           return p;
                       }(),
                       2.0f));
    for (std::uint32_t i = 0; i < 21; ++i) EXPECT_EQ(row.pixel(i, 0), col.pixel(0, i)) << i;
    // Traced by hand, alpha 255 becomes 85, 85, 85, then 28, 57, 85, 57, 28. The radius 2 pass
    // gives (85 + 57 + 28 + 2) / 5 = 34 at pixel 8.
    EXPECT_GT(row.pixel(8, 0).a, 0);
    EXPECT_EQ(row.pixel(5, 0).a, 0);  // radii 1, 1, 2 reach 4 pixels
}

TEST(RasterKernels, ParallelEqualsSerial) {
    const Pixmap src = noise_pixmap(701, 389, 9);
    const Mask mask = noise_mask(701, 389, 10);
    // Each run gets its own copy because both kernels overwrite their input.
    Pixmap blur1 = src, blur8 = src, mask1 = src, mask8 = src;
    qy::core::with_thread_count(1, [&] {
        raster::blur_rgba_premul(blur1, 7.5f);
        raster::apply_mask(mask1, mask);
    });
    qy::core::with_thread_count(8, [&] {
        raster::blur_rgba_premul(blur8, 7.5f);
        raster::apply_mask(mask8, mask);
    });
    EXPECT_EQ(blur1, blur8);
    EXPECT_EQ(mask1, mask8);
    // Guards against a blur that leaves its input alone, which would make the serial and parallel
    // results agree trivially.
    EXPECT_NE(blur1, src);
}

}  // namespace
