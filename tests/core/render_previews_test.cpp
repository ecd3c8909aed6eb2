/*
 * Checks the small pictures that show a style: an object scaled into a transparent image, and an
 * object that works on its backdrop drawn over a synthetic screenshot. Object previews are judged
 * by the box of covered pixels and a few exact colours. Backdrop previews are compared with the
 * same preview of a hidden object, which leaves the bare screenshot as the reference. The
 * screenshot's own layout is pinned pixel by pixel in a separate test.
 */
#include "core/render/previews.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qy::core;
namespace render = qy::core::render;

Object object_of(ObjectKind kind) {
    Object o;
    o.id = 7;
    o.kind = std::move(kind);
    return o;
}

// A filled block whose visual bounds are exactly w × h at the origin.
Object block_with_bounds(float w, float h) {
    // The margin between a block's rectangle and its visual bounds is measured on a first try and
    // then taken off the rectangle. With a margin of 1, a wanted width of 10 first gives bounds of
    // 12, so the rectangle becomes 8 wide and its bounds 10. This holds only while the margin does
    // not depend on the size.
    Object o = object_of(SimplifyObj{{0, 0, w, h}, SimplifyKind::Block, {20, 20, 20, 255}});
    const Rect vb = o.visual_bounds();
    const float mx = (vb.w - w) / 2, my = (vb.h - h) / 2;
    std::get<SimplifyObj>(o.kind).rect = {0, 0, w - 2 * mx, h - 2 * my};
    return o;
}

// The box of pixels with any coverage.
IRect covered(const RgbaImage& img) {
    // The box starts inside out, so the first covered pixel sets all four sides. If none is
    // covered, r stays -1 and the result is an empty rectangle.
    std::int64_t l = img.width(), t = img.height(), r = -1, b = -1;
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
            if (img.pixel(x, y).a)
                l = std::min<std::int64_t>(l, x), t = std::min<std::int64_t>(t, y),
                r = std::max<std::int64_t>(r, x), b = std::max<std::int64_t>(b, y);
    if (r < 0) return {};
    return {std::int32_t(l), std::int32_t(t), std::uint32_t(r - l + 1), std::uint32_t(b - t + 1)};
}

TEST(StylePreviews, ObjectIsScaledDownToFitAndCentred) {
    struct Case {
        float w, h;
        float scale;
        IRect box;  // where the scaled visual bounds land
    } cases[] = {
        // min(96 / 200, 36 / 100, 1) = 0.36: 72 × 36 at (14, 2).
        {200, 100, 0.36f, {14, 2, 72, 36}},
        // Never enlarged: a 10 × 10 object stays 10 × 10, in the middle.
        {10, 10, 1, {45, 15, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const Object o = block_with_bounds(c.w, c.h);
        // Guards the helper's assumption of a constant margin; the expected boxes below mean
        // nothing if the bounds are not c.w wide.
        ASSERT_NEAR(o.visual_bounds().w, c.w, 1e-3);
        // The block itself lies inside its bounds by the kind's margin.
        const float m = (c.w - std::get<SimplifyObj>(o.kind).rect.w) / 2 * c.scale;
        const auto img = render::render_preview(o, 100, 40);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->width(), 100u);
        ASSERT_EQ(img->height(), 40u);
        const IRect got = covered(*img);
        // Any alpha counts as covered, so a partly covered edge pixel can widen the box by one on
        // each side: hence 1 for a position and 2 for a size.
        EXPECT_NEAR(got.x, c.box.x + m, 1);
        EXPECT_NEAR(got.y, c.box.y + m, 1);
        EXPECT_NEAR(double(got.w), c.box.w - 2 * m, 2);
        EXPECT_NEAR(double(got.h), c.box.h - 2 * m, 2);
        EXPECT_EQ(img->pixel(0, 0), (Rgba8{})) << "uncovered pixels stay transparent";
        EXPECT_EQ(img->pixel(c.box.x + c.box.w / 2, c.box.y + c.box.h / 2),
                  (Rgba8{20, 20, 20, 255}));
    }
}

TEST(StylePreviews, ObjectIsLeftUnchangedAndBadSizesGiveNothing) {
    const Object o = block_with_bounds(30, 20);
    const Object before = o;
    EXPECT_TRUE(render::render_preview(o, 50, 30));
    EXPECT_EQ(o, before);
    EXPECT_FALSE(render::render_preview(o, 0, 40));
    EXPECT_FALSE(render::render_preview(o, 40, 0));
    // Unusable sizes must come back as an empty result, not as an image of some other size.
    EXPECT_FALSE(render::render_preview(o, 536870912, 1));
    Object huge = block_with_bounds(30, 20);
    std::get<SimplifyObj>(huge.kind).rect = {0, 0, 1e6f, 1e6f};
    EXPECT_FALSE(render::render_preview(huge, 100, 40)) << "too large for a layer";
}

TEST(StylePreviews, SyntheticScreenshotAtHeight40) {
    const RgbaImage shot = render::preview_screenshot(100, 80);
    const Rgba8 bg{0xFA, 0xFA, 0xFA, 255}, bar{0x3C, 0x40, 0x48, 255}, block{0x34, 0x78, 0xF6, 255},
        ink{0x28, 0x28, 0x28, 255};
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) ASSERT_EQ(shot.pixel(x, y).a, 255);
    EXPECT_EQ(shot.pixel(50, 10), bar);
    EXPECT_EQ(shot.pixel(50, 11), bg);
    // Lines 5 rows thick from rows 20, 30, …, 70, starting at column 8, of
    // 48, 40, 52, 30, 44 and again 48 hundredths of the width.
    const std::uint32_t ends[] = {56, 48, 60, 38, 52, 56};
    // Each line is probed just inside and just outside its ends: the first has 48 columns from
    // column 8, so 55 is its last and 56 is past it.
    for (std::uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const std::uint32_t y = 20 + 10 * k;
        EXPECT_EQ(shot.pixel(8, y), ink);
        EXPECT_EQ(shot.pixel(8, y + 4), ink);
        EXPECT_EQ(shot.pixel(8, y + 5), bg);
        EXPECT_EQ(shot.pixel(7, y), bg);
        EXPECT_EQ(shot.pixel(ends[k] - 1, y), ink);
        // Not compared with bg, because the third line ends at column 60 on row 40, where the
        // block begins.
        EXPECT_NE(shot.pixel(ends[k], y), ink);
    }
    EXPECT_EQ(shot.pixel(8, 75), bg) << "no line that would not end above the bottom";
    // The block: columns 60 … 89, rows 24 … 63, under the third line.
    EXPECT_EQ(shot.pixel(60, 24), block);
    EXPECT_EQ(shot.pixel(89, 63), block);
    EXPECT_EQ(shot.pixel(59, 30), bg);
    EXPECT_EQ(shot.pixel(90, 30), bg);
    EXPECT_EQ(shot.pixel(60, 64), bg);
    EXPECT_EQ(shot.pixel(59, 40), ink) << "a line over the block's left edge";
    EXPECT_EQ(shot.pixel(60, 23), bg);

    const RgbaImage low = render::preview_screenshot(20, 6);
    EXPECT_EQ(low.pixel(10, 0), bg) << "no title bar below 7 rows";
}

TEST(StylePreviews, BackdropPreviewsShowTheirEffect) {
    // Hidden, the object has no effect, so this preview is the untouched screenshot that the
    // others are compared with.
    Object nothing = object_of(SimplifyObj{});
    nothing.hidden = true;
    const RgbaImage plain = render::render_backdrop_preview(nothing, 100, 40);
    ASSERT_EQ(plain.width(), 100u);
    ASSERT_EQ(plain.height(), 40u);

    BlurObj blur;
    blur.mode = PixelateBlur{};
    blur.intensity = 60;
    const RgbaImage blurred = render::render_backdrop_preview(object_of(blur), 100, 40);
    ASSERT_EQ(blurred.width(), 100u);
    // The blur covers the start of the text lines (x 6 … 66 of 100) but
    // not the right end of the picture.
    bool changed = false;
    // One differing pixel is enough: inside an even area pixelating may well give the same colour
    // back.
    for (std::uint32_t y = 12; y < 30; ++y)
        for (std::uint32_t x = 8; x < 60; ++x) changed |= blurred.pixel(x, y) != plain.pixel(x, y);
    EXPECT_TRUE(changed);
    for (std::uint32_t y = 0; y < 40; ++y) EXPECT_EQ(blurred.pixel(95, y), plain.pixel(95, y)) << y;

    SpotlightObj spot;
    spot.dim = {0, 0, 0, 160};
    const RgbaImage lit = render::render_backdrop_preview(object_of(spot), 100, 40);
    EXPECT_LT(lit.pixel(50, 2).r, plain.pixel(50, 2).r) << "the title bar lies outside, dimmed";
    EXPECT_EQ(lit.pixel(50, 16), plain.pixel(50, 16)) << "inside stays bright";
}

}  // namespace
