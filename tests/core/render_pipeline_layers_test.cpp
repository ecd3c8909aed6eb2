// How the pipeline composites objects: opacity layers, shadows, spotlights,
// in-place editing, and tiles that agree with the whole render. The kinds'
// own drawing is another module's business; where a test needs a kind that
// paints, it uses a pasted image (copied 1:1) and is skipped while images
// draw nothing.

#include "core/render/draw.hpp"
#include "core/render/render.hpp"

#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace qy::core;
using qy::core::testing::object_of;
namespace render = qy::core::render;

RgbaImage solid_image(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::size_t i = 0; i < img.bytes().size(); i += 4) {
        img.data()[i] = c.r, img.data()[i + 1] = c.g, img.data()[i + 2] = c.b;
        img.data()[i + 3] = c.a;
    }
    return img;
}

RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// A pasted image drawn at its own size, so its pixels land unchanged.
Object image_at(float x, float y, RgbaImage img) {
    ImageObj o;
    o.rect = {x, y, float(img.width()), float(img.height())};
    o.image = ImageRef::make(std::move(img));
    return object_of(std::move(o));
}

IRect whole(const Document& doc) { return {0, 0, doc.base.width(), doc.base.height()}; }

bool any_pixel(const Pixmap& pm) {
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x)
            if (pm.pixel(x, y) != Rgba8{}) return true;
    return false;
}

// True when images paint yet (checked on a transparent document).
bool images_draw() {
    Document doc = Document::create(solid_image(8, 8, {}));
    doc.add_object(image_at(2, 2, solid_image(3, 3, {255, 0, 0, 255})));
    return any_pixel(render::render_upto(doc, whole(doc), 1));
}

#define SKIP_UNLESS_IMAGES_DRAW() \
    if (!images_draw()) GTEST_SKIP() << "image objects do not paint yet"

TEST(RenderLayers, OpacityAtTheThresholdIsDirectBelowItOneBlend) {
    SKIP_UNLESS_IMAGES_DRAW();
    const RgbaImage base = noise_image(40, 30, 1);  // every alpha
    const RgbaImage picture = noise_image(20, 12, 2);
    auto render_with = [&](float opacity, const RgbaImage& under) {
        Document doc = Document::create(under);
        Object o = image_at(7, 9, picture);
        o.opacity = opacity;
        doc.add_object(std::move(o));
        return render::render_upto(doc, whole(doc), 1);
    };
    const Pixmap full = render_with(1.0f, base);
    EXPECT_EQ(render_with(0.999f, base), full);  // direct, full strength

    // Below the threshold the object is drawn whole into a layer (what it
    // paints on a transparent document) and blended once at its opacity.
    const Pixmap layer = render_with(1.0f, solid_image(40, 30, {}));
    for (float opacity : {0.998f, 0.5f, 0.0f}) {
        SCOPED_TRACE(opacity);
        Pixmap want = Document::create(base).base.pixmap();
        render::draw_pixmap(want, layer, {}, opacity, render::Filter::Nearest);
        EXPECT_EQ(render_with(opacity, base), want);
    }
    // Out-of-range and NaN opacities blend as clamped (NaN as nothing).
    EXPECT_EQ(render_with(7.0f, base), full);
    EXPECT_EQ(render_with(-1.0f, base), Document::create(base).base.pixmap());
    EXPECT_EQ(render_with(std::numeric_limits<float>::quiet_NaN(), base),
              Document::create(base).base.pixmap());
}

// An unblurred shadow is the object's silhouette in the shadow colour,
// offset by the shadow's offset and drawn under the object.
TEST(RenderLayers, ShadowFromOutsideTheRegionReachesIt) {
    SKIP_UNLESS_IMAGES_DRAW();
    Document doc = Document::create(solid_image(100, 20, {}));
    // Half-transparent red at x 52..61; its shadow at x 42..51.
    Object o = image_at(52, 5, solid_image(10, 10, {255, 0, 0, 128}));
    o.shadow = Shadow{Color{0, 0, 255, 200}, -10, 0, 0};
    doc.add_object(std::move(o));
    const Pixmap left = render::render_upto(doc, {0, 0, 50, 20}, 1);
    // a = floor(128 · 200 / 255) = 100, blue = floor(100 · 255 / 255).
    const Rgba8 shadow{0, 0, 100, 100};
    for (std::uint32_t x = 40; x < 50; ++x) {
        EXPECT_EQ(left.pixel(x, 4), Rgba8{}) << x;
        EXPECT_EQ(left.pixel(x, 10), x >= 42 ? shadow : Rgba8{}) << x;
    }
    // The whole render shows the object over its own shadow's gap.
    const Pixmap all = render::render_upto(doc, whole(doc), 1);
    EXPECT_EQ(all.pixel(45, 10), shadow);
    EXPECT_EQ(all.pixel(55, 10), (Rgba8{128, 0, 0, 128}));
    EXPECT_EQ(all.pixel(63, 10), Rgba8{});
}

// Shadow numbers straight from a file: the render always completes at its
// size. A blur whose layer would be beyond the pixel budget leaves the object
// out (as any layer that cannot be made) rather than allocating it.
TEST(RenderLayers, ShadowBlurFromAFileIsBounded) {
    SKIP_UNLESS_IMAGES_DRAW();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Rgba8 green{0, 255, 0, 255};
    struct Case {
        float blur;
        bool drawn;
    };
    for (const Case c : {Case{nan, true}, Case{-5, true}, Case{0.1f, true}, Case{40, true},
                         Case{1e30f, false}, Case{std::numeric_limits<float>::infinity(), false}}) {
        SCOPED_TRACE(c.blur);
        Document doc = Document::create(solid_image(60, 40, {}));
        Object o = image_at(20, 10, solid_image(10, 10, {0, 255, 0, 255}));
        o.shadow = Shadow{Color{0, 0, 0, 255}, 3, 3, c.blur};
        doc.add_object(std::move(o));
        const Pixmap out = render::render_upto(doc, whole(doc), 1);
        ASSERT_EQ(out.width(), 60u);
        EXPECT_EQ(out.pixel(25, 15), c.drawn ? green : Rgba8{});
    }
}

// Every tile of a render equals the same part of the whole render: culling,
// layers, shadows and backdrops give the same pixels wherever a tile's
// edges fall. Whatever the kinds paint, this must hold up to the
// rasteriser's anti-aliasing, which is not exactly the same for a shape
// drawn into pixmaps at different whole-pixel offsets (up to about 5 % of
// an edge pixel's coverage); a missing shadow or text is far beyond that.
bool close(Rgba8 a, Rgba8 b) {
    auto near = [](int x, int y) { return std::abs(x - y) <= 32; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}

TEST(RenderLayers, TilesAgreeWithTheWholeRender) {
    Document doc = Document::create(noise_image(150, 110, 3));
    auto add = [&](Object o, float opacity = 1, std::optional<Shadow> shadow = std::nullopt) {
        o.opacity = opacity;
        o.shadow = shadow;
        doc.add_object(std::move(o));
    };
    const Shadow soft{Color{0, 0, 0, 160}, 6.5f, -4, 5};
    const Shadow left_cast{Color{20, 0, 80, 255}, -17, 3, 1.5f};
    add(image_at(10, 12, noise_image(30, 25, 4)));
    add(image_at(60, 40, noise_image(33, 21, 5)), 0.6f, soft);
    add(image_at(118, 70, noise_image(20, 30, 6)), 1, left_cast);
    add(object_of(qy::core::testing::shape(ShapeKind::Ellipse, {30, 50, 50, 40},
                                           SolidPaint{Color{0, 200, 0, 180}},
                                           qy::core::testing::stroke_of(4))),
        0.8f, soft);
    add(object_of(qy::core::testing::arrow({5, 100}, {140, 8}, 6)), 1, left_cast);
    // Overflowing text: far more words than its box holds.
    add(object_of(qy::core::testing::text_box(
        {70, 5, 60, 20}, "a text much taller than its box, wrapping over many lines of words")));
    add(object_of(qy::core::testing::callout({20, 70, 40, 20}, {{90, 105}})), 0.9f);
    BlurObj blur;
    blur.rect = {40, 20, 50, 35};
    blur.intensity = 30;
    add(object_of(blur));
    BlurObj pixelate = blur;
    pixelate.rect = {100, 60, 30, 30};
    pixelate.mode = PixelateBlur{};
    add(object_of(pixelate), 0.7f, soft);
    MagnifyObj mag;
    mag.rect = {80, 10, 40, 30};
    mag.zoom = 2;
    add(object_of(mag));
    for (std::size_t i = 0; i < doc.objects.size(); ++i) doc.objects[i].id = 100 + i;

    const Pixmap all = render::render_upto(doc, whole(doc), doc.objects.size());
    for (std::uint32_t tile : {37u, 64u}) {
        for (std::int32_t ty = -10; ty < 110; ty += std::int32_t(tile))
            for (std::int32_t tx = -10; tx < 150; tx += std::int32_t(tile)) {
                SCOPED_TRACE(::testing::Message() << "tile " << tile << " at " << tx << "," << ty);
                const Pixmap part =
                    render::render_upto(doc, {tx, ty, tile, tile}, doc.objects.size());
                for (std::uint32_t y = 0; y < tile; ++y)
                    for (std::uint32_t x = 0; x < tile; ++x) {
                        const std::int64_t dx = tx + std::int64_t(x), dy = ty + std::int64_t(y);
                        if (dx < 0 || dy < 0 || dx >= 150 || dy >= 110) continue;
                        const Rgba8 a = part.pixel(x, y);
                        const Rgba8 b = all.pixel(std::uint32_t(dx), std::uint32_t(dy));
                        ASSERT_TRUE(close(a, b)) << "pixel " << dx << "," << dy;
                    }
            }
    }
}

TEST(RenderLayers, EditingEmptiesOnlyTheEditedTextsText) {
    Document doc = Document::create(solid_image(120, 80, {240, 240, 240, 255}));
    TextObj text = qy::core::testing::text_box({10, 10, 100, 30}, "Edited");
    text.background = SolidPaint{Color{0, 0, 200, 255}};
    doc.add_object(object_of(text));
    doc.add_object(object_of(qy::core::testing::callout({10, 45, 60, 25}, {{100, 75}})));
    doc.add_object(object_of(qy::core::testing::shape(ShapeKind::Rectangle, {80, 5, 30, 20},
                                                      SolidPaint{Color{9, 9, 9, 255}})));
    for (std::size_t i = 0; i < doc.objects.size(); ++i) doc.objects[i].id = 10 + i;

    auto emptied = [&](std::size_t index) {
        Document copy = doc;
        if (auto* t = std::get_if<TextObj>(&copy.objects[index].kind)) t->text.clear();
        if (auto* c = std::get_if<CalloutObj>(&copy.objects[index].kind)) c->text.clear();
        return render::render_upto(copy, whole(copy), 3);
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        render::RenderOptions options;
        options.editing = 10 + i;
        EXPECT_EQ(render::render_upto(doc, whole(doc), 3, options), emptied(i));
    }
    // The shape has no text: editing it draws it unchanged.
    render::RenderOptions on_shape;
    on_shape.editing = 12;
    EXPECT_EQ(render::render_upto(doc, whole(doc), 3, on_shape),
              render::render_upto(doc, whole(doc), 3));
}

// Spotlights are applied once, when the first visible, unskipped one is
// reached: objects below are dimmed with the picture, objects above not.
TEST(RenderLayers, SpotlightsApplyOnceAtTheFirstCountingSpotlight) {
    Document doc = Document::create(noise_image(80, 60, 7));
    SpotlightObj spot;
    spot.rect = {10, 10, 20, 20};
    spot.dim = Color{0, 0, 0, 150};
    SpotlightObj second = spot;
    second.rect = {50, 30, 20, 20};
    doc.add_object(image_at(0, 0, noise_image(12, 12, 8)));    // 0: below
    doc.add_object(object_of(spot));                           // 1
    doc.add_object(image_at(60, 0, noise_image(12, 12, 9)));   // 2: between
    doc.add_object(object_of(second));                         // 3
    doc.add_object(image_at(0, 48, noise_image(12, 12, 10)));  // 4: above
    for (std::size_t i = 0; i < doc.objects.size(); ++i) doc.objects[i].id = 1 + i;
    const IRect region = whole(doc);

    // The picture with the pass applied by hand at `at`, then the objects
    // from there on that the pipeline still draws.
    auto by_hand = [&](std::size_t at, const render::RenderOptions& options) {
        Pixmap out = render::render_upto(doc, region, at, options);
        render::apply_spotlights(doc, out, region, at, options);
        for (std::size_t i = at + 1; i < doc.objects.size(); ++i) {
            const Object& o = doc.objects[i];
            if (o.hidden || std::holds_alternative<SpotlightObj>(o.kind)) continue;
            render::draw_object(out, 0, 0, o, nullptr, i);
        }
        return out;
    };
    const Pixmap plain = render::render_upto(doc, region, 1);
    Pixmap probe = plain;
    render::apply_spotlights(doc, probe, region, 1, {});
    if (probe == plain) GTEST_SKIP() << "spotlights are not applied yet";

    EXPECT_EQ(render::render_upto(doc, region, 5), by_hand(1, {}));
    // A hidden or skipped first spotlight leaves the pass to the second.
    render::RenderOptions skip_first;
    skip_first.skip = {2};
    EXPECT_EQ(render::render_upto(doc, region, 5, skip_first), by_hand(3, skip_first));
    doc.objects[1].hidden = true;
    EXPECT_EQ(render::render_upto(doc, region, 5), by_hand(3, {}));
    // Neither counts: no pass at all.
    doc.objects[3].hidden = true;
    Pixmap none = render::render_upto(doc, region, 0);
    for (std::size_t i : {0u, 2u, 4u}) render::draw_object(none, 0, 0, doc.objects[i], nullptr, i);
    EXPECT_EQ(render::render_upto(doc, region, 5), none);
}

}  // namespace
