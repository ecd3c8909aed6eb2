// The tile renderer against the pipeline it caches: every tile, before and
// after edits made through the document or behind its back, with in-place
// editing and skipped objects, equals `render_upto` of the same rectangle;
// and an unchanged document is composited from the cache without redrawing.

#include "core/render/render.hpp"
#include "core/render/tiles.hpp"

#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

namespace {

using namespace qy::core;
using qy::core::testing::object_of;
namespace render = qy::core::render;
namespace fx = qy::core::testing;

RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed, bool opaque = false) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = opaque && i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
    return img;
}

Object image_at(float x, float y, RgbaImage img) {
    ImageObj o;
    o.rect = {x, y, float(img.width()), float(img.height())};
    o.image = ImageRef::make(std::move(img));
    return object_of(std::move(o));
}

// Anti-aliasing is not the same for a shape drawn at other whole-pixel
// offsets (a layer starts at the object, a tile elsewhere): the tolerance of
// the pipeline's own tile test. A missing or stale object is far beyond it.
bool close(Rgba8 a, Rgba8 b) {
    auto near = [](int x, int y) { return std::abs(x - y) <= 32; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}

// Every kind that draws differently through the cache: layers with opacity
// and shadows, overflowing text, a multiplying highlighter, blurs and a
// magnifier whose backdrops reach past any tile, stacked on each other.
Document varied_document() {
    Document doc = Document::create(noise_image(150, 110, 3, true));
    auto add = [&](Object o, float opacity = 1, std::optional<Shadow> shadow = std::nullopt) {
        o.opacity = opacity;
        o.shadow = shadow;
        doc.add_object(std::move(o));
    };
    const Shadow soft{Color{0, 0, 0, 160}, 6.5f, -4, 5};
    add(image_at(10, 12, noise_image(30, 25, 4)));
    add(image_at(60, 40, noise_image(33, 21, 5)), 0.6f, soft);
    add(object_of(fx::shape(ShapeKind::Ellipse, {30, 50, 50, 40}, SolidPaint{Color{0, 200, 0, 180}},
                            fx::stroke_of(4))),
        0.8f, soft);
    add(object_of(fx::arrow({5, 100}, {140, 8}, 6)));
    add(object_of(fx::text_box({70, 5, 60, 20}, "a text much taller than its box, wrapping on")));
    add(object_of(fx::highlighter(HighlightMode::Freehand, {{10, 80}, {70, 90}, {120, 70}}, 12)));
    BlurObj blur;
    blur.rect = {40, 20, 50, 35};
    blur.intensity = 30;
    add(object_of(blur));
    add(object_of(fx::pen({{20, 30}, {60, 60}, {100, 30}, {140, 90}}, 3)));
    MagnifyObj mag;
    mag.rect = {80, 10, 40, 30};
    mag.zoom = 2;
    add(object_of(mag));
    BlurObj pixelate = blur;
    pixelate.rect = {60, 30, 40, 40};  // over the first blur and the magnifier
    pixelate.mode = PixelateBlur{};
    add(object_of(pixelate), 0.7f, soft);
    add(object_of(fx::callout({20, 70, 40, 20}, {{90, 105}})), 0.9f);
    return doc;
}

// Renders every tile of the grid through `cache` and compares it with the
// pipeline; tiles hang over the picture's edges.
void expect_tiles_match(const Document& doc, render::TileCache& cache,
                        const render::RenderOptions& options = {}) {
    Pixmap buffer;
    for (std::uint32_t tile : {37u, 64u}) {
        for (std::int32_t ty = -10; ty < 110; ty += std::int32_t(tile))
            for (std::int32_t tx = -10; tx < 150; tx += std::int32_t(tile)) {
                SCOPED_TRACE(::testing::Message() << "tile " << tile << " at " << tx << "," << ty);
                const IRect rect{tx, ty, tile, tile};
                const Pixmap want = render::render_upto(doc, rect, doc.objects.size(), options);
                render::render_tile(doc, rect, buffer, cache, options);
                ASSERT_EQ(buffer.width(), tile);
                ASSERT_EQ(buffer.height(), tile);
                for (std::uint32_t y = 0; y < tile; ++y)
                    for (std::uint32_t x = 0; x < tile; ++x)
                        ASSERT_TRUE(close(buffer.pixel(x, y), want.pixel(x, y)))
                            << "pixel " << tx + std::int64_t(x) << "," << ty + std::int64_t(y);
            }
    }
}

TEST(RenderTiles, AgreeWithThePipelineBeforeAndAfterEdits) {
    Document doc = varied_document();
    render::TileCache cache;
    expect_tiles_match(doc, cache);

    // Ids in the fixture's order: image, faded image, ellipse, arrow, text,
    // highlighter, blur, pen, magnifier, pixelation, callout.
    std::vector<std::uint64_t> id;
    for (const Object& o : doc.objects) id.push_back(o.id);
    struct Edit {
        const char* what;
        std::function<void(Document&)> apply;
    };
    const Edit edits[] = {
        {"move the image under both blurs",
         [&](Document& d) {
             d.modify_object(id[0], [](Object& o) { std::get<ImageObj>(o.kind).rect.x += 25; });
         }},
        {"recolour the ellipse behind the document's back",
         [&](Document& d) {
             std::get<ShapeObj>(d.find(id[2])->kind).fill = SolidPaint{Color{0, 0, 255, 255}};
         }},
        {"bring the arrow to the front",
         [&](Document& d) {
             const std::uint64_t ids[] = {id[3]};
             d.bring_to_front(ids);
         }},
        {"hide the first blur", [&](Document& d) { d.find(id[6])->hidden = true; }},
        {"new pixels for the base",
         [&](Document& d) { d.replace_base(noise_image(150, 110, 9, true), 0, 0); }},
        {"remove the magnifier",
         [&](Document& d) {
             const std::uint64_t ids[] = {id[8]};
             d.remove_objects(ids);
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        e.apply(doc);
        expect_tiles_match(doc, cache);
    }
}

TEST(RenderTiles, EditingAndSkippingDrawAsThePipelineDoes) {
    Document doc = varied_document();
    render::TileCache cache;
    expect_tiles_match(doc, cache);
    render::RenderOptions editing;
    editing.editing = doc.objects[4].id;  // the overflowing text, under the blurs
    expect_tiles_match(doc, cache, editing);
    render::RenderOptions skipping;
    skipping.skip = {doc.objects[0].id, doc.objects[9].id};
    expect_tiles_match(doc, cache, skipping);
    expect_tiles_match(doc, cache);
}

TEST(RenderTiles, AnUnchangedDocumentIsComposited) {
    Document doc = varied_document();
    render::TileCache cache;
    Pixmap buffer;
    const IRect rect{20, 20, 100, 70};
    render::render_tile(doc, rect, buffer, cache);
    const auto first = cache.drawn();
    EXPECT_GT(first.layers, 0u);
    EXPECT_GT(first.backdrops, 0u);
    EXPECT_GT(cache.bytes(), 0u);

    render::render_tile(doc, rect, buffer, cache);
    EXPECT_EQ(cache.drawn().layers, first.layers);
    EXPECT_EQ(cache.drawn().backdrops, first.backdrops);

    // One object changed: its layer is drawn again, and the patches beneath
    // the blurs above it; nothing else.
    doc.modify_object(doc.objects[3].id, [](Object& o) { o.opacity = 0.5f; });
    render::render_tile(doc, rect, buffer, cache);
    EXPECT_EQ(cache.drawn().layers, first.layers + 1);
    EXPECT_GT(cache.drawn().backdrops, first.backdrops);

    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(RenderTiles, TheBufferTakesTheRectsSizeAndNoOldPixels) {
    Document doc = varied_document();
    render::TileCache cache;
    Pixmap buffer = QY_MUST(Pixmap::create(8, 8));
    buffer.fill({9, 9, 9, 9});
    const IRect beyond{140, 100, 30, 20};  // mostly past the picture
    render::render_tile(doc, beyond, buffer, cache);
    ASSERT_EQ(buffer.width(), 30u);
    EXPECT_EQ(buffer, render::render_upto(doc, beyond, doc.objects.size()));

    // Reused at its size: the part past the picture is cleared again.
    buffer.fill({9, 9, 9, 9});
    render::render_tile(doc, beyond, buffer, cache);
    EXPECT_EQ(buffer, render::render_upto(doc, beyond, doc.objects.size()));

    render::render_tile(doc, {0, 0, 0, 0}, buffer, cache);
    EXPECT_EQ(buffer.width(), 1u);
    render::render_tile(doc, {0, 0, 1u << 20, 1u << 20}, buffer, cache);  // beyond the budget
    EXPECT_EQ(buffer, Pixmap{});
}

}  // namespace
