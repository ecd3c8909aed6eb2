/*
 * Renders small documents with known contents and compares sizes, pixels and source rectangles
 * with hand-worked values or the document's own base. The region test passes render_upto an object
 * count of 0, so the base picture is all it can show. Flattening and thumbnails are checked
 * against each other: a thumbnail at full size must repeat the flattened picture.
 */
#include "core/render/render.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace qy::core;
namespace render = qy::core::render;

// The fixed seed gives the same bytes on each run, and neighbouring pixels differ almost
// everywhere, so a copy shifted by one pixel fails.
RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

TEST(RenderPipeline, RegionIsTheBaseCutOutTransparentOutside) {
    const RgbaImage img = noise_image(30, 20, 1);
    Document doc = Document::create(img);
    const Pixmap& base = doc.base.pixmap();
    struct Case {
        IRect region;
        std::uint32_t w, h;
    };
    // The first region hangs over the top left corner (columns -5 … 6), the second over the bottom
    // right one (columns 25 … 34 of a picture 30 wide).
    const Case cases[] = {
        {{-5, -3, 12, 9}, 12, 9}, {{25, 15, 10, 10}, 10, 10}, {{3, 4, 0, 0}, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.region.x << "," << c.region.y);
        const Pixmap out = render::render_upto(doc, c.region, 0);
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        if (c.region.w == 0) {  // the 1 × 1 pixmap still gets the base copied
            EXPECT_EQ(out.pixel(0, 0), base.pixel(3, 4));
            continue;
        }
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const int dx = c.region.x + int(x), dy = c.region.y + int(y);
                const bool in = dx >= 0 && dy >= 0 && dx < 30 && dy < 20;
                ASSERT_EQ(out.pixel(x, y), in ? base.pixel(dx, dy) : Rgba8{}) << x << "," << y;
            }
    }
    // A region beyond the pixel budget gives the 1 × 1 transparent pixmap.
    const Pixmap huge = render::render_upto(doc, {0, 0, 100000, 100000}, 0);
    EXPECT_EQ(huge.width(), 1u);
}

TEST(RenderPipeline, BackdropSourceRects) {
    Object magnifier;
    magnifier.kind = MagnifyObj{{100, 50, -40, 20}, RegionShape::Rectangle, 0.5f, std::nullopt};
    // Normalised (60, 50, 40, 20), zoom 0.5 acts as 1, grown by 2.
    EXPECT_EQ(render::backdrop_source_rect(magnifier), (Rect{58, 48, 44, 24}));
    // The centre (80, 60) stays put and the sides halve: 20 × 10 at (70, 55), then 2 more on each
    // side.
    std::get<MagnifyObj>(magnifier.kind).zoom = 2;
    EXPECT_EQ(render::backdrop_source_rect(magnifier), (Rect{68, 53, 24, 14}));

    Object blur;
    BlurObj b;
    b.rect = {10, 10, 20, 20};
    b.intensity = 50;  // σ = 13, m = 41
    blur.kind = b;
    // 10 - 41 = -31 and 20 + 2 · 41 = 102. Pixelating needs no such margin.
    EXPECT_EQ(render::backdrop_source_rect(blur), (Rect{-31, -31, 102, 102}));
    std::get<BlurObj>(blur.kind).mode = PixelateBlur{};
    EXPECT_EQ(render::backdrop_source_rect(blur), (Rect{10, 10, 20, 20}));
    blur.hidden = true;
    EXPECT_FALSE(render::backdrop_source_rect(blur).has_value());
    EXPECT_FALSE(render::backdrop_source_rect(Object{}).has_value());  // an arrow
}

TEST(RenderPipeline, FlattenAndThumbnailSizes) {
    Document doc = Document::create(noise_image(1000, 10, 2));
    Effect e;  // effects leave the picture unchanged until they are drawn
    doc.effects.push_back(e);
    Object hidden;
    hidden.hidden = true;
    doc.add_object(hidden);
    const RgbaImage flat = render::flatten(doc);
    EXPECT_EQ(flat.width(), 1000u);
    EXPECT_EQ(flat, render::flatten_without_effects(doc));
    struct Case {
        std::uint32_t max, w, h;
    };
    // The longer side shrinks to max and the other follows: 10 · 256 / 1000 = 2.56 becomes 3. A
    // max of 0 still gives one pixel, and 5000 does not enlarge.
    for (const Case c :
         {Case{256, 256, 3}, Case{0, 1, 1}, Case{1000, 1000, 10}, Case{5000, 1000, 10}}) {
        const RgbaImage t = render::thumbnail(doc, c.max);
        EXPECT_EQ(t.width(), c.w) << c.max;
        EXPECT_EQ(t.height(), c.h) << c.max;
    }
    EXPECT_EQ(render::thumbnail(doc, 1000), flat);
}

}  // namespace
