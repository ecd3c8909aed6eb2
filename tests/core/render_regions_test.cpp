// Blur, magnifier, spotlight and simplify objects drawn through the real
// render pipeline on small documents.

#include "core/basics/raster.hpp"
#include "core/render/render.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <random>

namespace {

using namespace qy::core;
namespace render = qy::core::render;
namespace raster = qy::core::raster;

// Alpha is 255 throughout, so premultiplied and straight colours are the same and bytes can be
// compared directly. The braces fix the order of the rng calls from left to right, which keeps the
// picture the same for a given seed.
RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255});
    return img;
}

RgbaImage plain_image(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(c);
    return img;
}

// Opacity, rotation and shadow keep their defaults; a test that needs others sets them on the
// returned object.
Object object_of(ObjectKind kind) {
    Object o;
    o.kind = std::move(kind);
    return o;
}

BlurObj blur_of(Rect r, BlurMode mode, float intensity) {
    BlurObj b;
    b.rect = r;
    b.mode = mode;
    b.intensity = intensity;
    return b;
}

SpotlightObj spotlight_of(Rect r, Color dim, float blur, std::optional<Stroke> stroke = {}) {
    SpotlightObj s;
    s.rect = r;
    s.dim = dim;
    s.blur = blur;
    s.stroke = stroke;
    return s;
}

Pixmap render_all(const Document& doc) {
    return render::render_upto(doc, {0, 0, doc.base.width(), doc.base.height()},
                               doc.objects.size());
}

// The right and bottom edges are exclusive: {20, 15, 30, 20} holds columns 20 … 49 and rows 15 …
// 34. The rectangles passed in have whole-number sides, so no pixel is partly inside.
bool inside(const Rect& r, std::uint32_t x, std::uint32_t y) {
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// The channels are promoted to int before the subtraction, so a negative difference does not wrap.
// Alpha counts like a colour.
int max_diff(Rgba8 a, Rgba8 b) {
    return std::max(
        {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// The render of `region` equals the same pixels of the whole render.
void expect_tile_matches_whole(const Document& doc, const IRect& region) {
    // The region must lie within the document, because its coordinates index the whole render
    // directly. A failed ASSERT leaves only this helper; the calling test goes on to its next
    // tile.
    const Pixmap whole = render_all(doc);
    const Pixmap tile = render::render_upto(doc, region, doc.objects.size());
    for (std::uint32_t y = 0; y < region.h; ++y)
        for (std::uint32_t x = 0; x < region.w; ++x)
            ASSERT_EQ(tile.pixel(x, y), whole.pixel(region.x + x, region.y + y))
                << "tile pixel " << x << "," << y;
}

// [SECTION] Blur

TEST(RenderRegions, BlurModesReplaceTheRegionWithTheWorkedBackdrop) {
    const RgbaImage img = noise_image(80, 60, 3);
    const Rect r{20, 15, 30, 20};
    struct Case {
        const char* name;
        BlurMode mode;
        float intensity;
        int tolerance;
        // Works the cut-out backdrop in place. The two numbers are the document position of its
        // top left corner, which pixelating needs to place its block grid; the blurs ignore them.
        std::function<void(Pixmap&, std::int32_t, std::int32_t)> work;
    };
    auto blurred = [](float sigma) {
        return [sigma](Pixmap& pm, std::int32_t, std::int32_t) {
            raster::blur_rgba_premul(pm, sigma);
        };
    };
    auto pixelated = [](std::uint32_t block) {
        return [block](Pixmap& pm, std::int32_t x, std::int32_t y) {
            raster::pixelate_pixmap(pm, block, x, y);
        };
    };
    // The expected values fit σ = 1 + 0.24 · i and a block of 3 + 0.3 · i rounded, with the
    // intensity i held to 1 … 100. So 0 counts as 1 and gives σ 1.24 and block 3 (from 3.3), while
    // 25 gives σ 7 and block 11 (from 10.5).
    const Case cases[] = {
        {"gaussian 0 (σ 1.24)", GaussianBlur{}, 0, 0, blurred(1.24f)},
        {"gaussian 25 (σ 7)", GaussianBlur{}, 25, 0, blurred(7)},
        {"gaussian 300 acts as 100 (σ 25)", GaussianBlur{}, 300, 0, blurred(25)},
        {"pixelate 0 (block 3)", PixelateBlur{}, 0, 0, pixelated(3)},
        {"pixelate 25 (block 11)", PixelateBlur{}, 25, 0, pixelated(11)},
        {"pixelate 50 (block 18)", PixelateBlur{}, 50, 0, pixelated(18)},
        {"pixelate 150 acts as 100 (block 33)", PixelateBlur{}, 150, 0, pixelated(33)},
        {"frosted 50", FrostedBlur{}, 50, 1,
         [](Pixmap& pm, std::int32_t, std::int32_t) {
             raster::blur_rgba_premul(pm, 13);
             for (std::uint32_t y = 0; y < pm.height(); ++y)
                 for (std::uint32_t x = 0; x < pm.width(); ++x) {
                     const Rgba8 p = pm.pixel(x, y);
                     // White at alpha 110 laid over the blurred pixel: 145 is 255 - 110, and
                     // adding 127 rounds the division. A channel of 100 becomes 110 + 57 = 167,
                     // and 255 stays 255, so an opaque pixel stays opaque. The tolerance of 1
                     // allows for the renderer rounding differently.
                     auto over = [&](std::uint8_t c) {
                         return std::uint8_t(110 + (c * 145 + 127) / 255);
                     };
                     pm.set_pixel(x, y, {over(p.r), over(p.g), over(p.b), over(p.a)});
                 }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = Document::create(img);
        doc.add_object(object_of(blur_of(r, c.mode, c.intensity)));
        // The expected pixels are worked on the full source rectangle, not on r alone, since a
        // blur near the edge of r draws on pixels beyond it. Cropping to r first would give other
        // colours there.
        const IRect src = IRect::from_rect(*render::backdrop_source_rect(doc.objects[0]));
        Pixmap expected =
            QY_MUST(raster::crop_pixmap(doc.base.pixmap(), src.x, src.y, src.w, src.h));
        c.work(expected, src.x, src.y);

        const Pixmap out = render_all(doc);
        const Pixmap& base = doc.base.pixmap();
        for (std::uint32_t y = 0; y < 60; ++y)
            for (std::uint32_t x = 0; x < 80; ++x) {
                if (!inside(r, x, y)) {
                    // Pixels beyond the rectangle must be exactly the base, although the blur
                    // reads them as neighbours.
                    ASSERT_EQ(out.pixel(x, y), base.pixel(x, y)) << x << "," << y;
                    continue;
                }
                // Document coordinates become positions in the cut-out. src.x may be negative, and
                // the unsigned subtraction still comes out right: a source starting at -21 puts
                // column 20 at 41.
                ASSERT_LE(max_diff(out.pixel(x, y), expected.pixel(x - src.x, y - src.y)),
                          c.tolerance)
                    << x << "," << y;
            }
    }
}

TEST(RenderRegions, BlursAndMagnifiersLineUpAcrossTiles) {
    const RgbaImage img = noise_image(90, 70, 4);
    MagnifyObj mag;
    mag.rect = {50, 30, 30, 30};
    mag.shape = RegionShape::Ellipse;
    mag.zoom = 2;
    const ObjectKind kinds[] = {
        blur_of({5, 8, 60, 40}, PixelateBlur{}, 25),
        blur_of({10, 10, 50, 45}, GaussianBlur{}, 50),
        blur_of({12, 5, 40, 50}, FrostedBlur{}, 10),
        mag,
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type_code());
        Document doc = Document::create(img);
        doc.add_object(object_of(kind));
        // The edge at column 37 falls inside a pixelate block whether the 11-pixel grid is counted
        // from column 0 or from the rectangle's left side at 5. A grid that started afresh at the
        // tile's edge would therefore show. The second tile starts at row 21, again within a
        // block, and cuts the magnifier near its lower end.
        expect_tile_matches_whole(doc, {0, 0, 37, 70});
        expect_tile_matches_whole(doc, {37, 21, 53, 29});
    }
}

TEST(RenderRegions, SolidBlurNeedsNoBackdropOthersDrawNothingWithout) {
    // The null passed to draw_object below stands for having no backdrop. Starting from a
    // transparent target makes any stray paint visible.
    Pixmap target = QY_MUST(Pixmap::create(20, 20));
    render::draw_object(target, 0, 0, object_of(blur_of({2, 2, 10, 10}, GaussianBlur{}, 50)),
                        nullptr, 0);
    render::draw_object(target, 0, 0, object_of(blur_of({2, 2, 10, 10}, PixelateBlur{}, 50)),
                        nullptr, 0);
    EXPECT_EQ(target, QY_MUST(Pixmap::create(20, 20)));
    // A solid blur takes its colour from its mode, so it covers fully even at intensity 0. The
    // rectangle ends at column and row 12, which puts (6, 6) inside and (15, 15) outside.
    render::draw_object(target, 0, 0,
                        object_of(blur_of({2, 2, 10, 10}, SolidBlur{{10, 20, 30, 255}}, 0)),
                        nullptr, 0);
    EXPECT_EQ(target.pixel(6, 6), (Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(target.pixel(15, 15).a, 0);
}

// A redaction whose layer cannot be made (here an enormous shadow makes it
// too large) is drawn without its opacity and shadow, never dropped.
TEST(RenderRegions, RedactionWithoutItsLayerIsDrawnStraight) {
    const RgbaImage img = noise_image(60, 60, 5);
    const BlurMode modes[] = {PixelateBlur{}, GaussianBlur{}, SolidBlur{{0, 0, 0, 255}}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.index());
        Document plain = Document::create(img);
        plain.add_object(object_of(blur_of({10, 10, 30, 30}, mode, 25)));
        Document faded = Document::create(img);
        Object o = object_of(blur_of({10, 10, 30, 30}, mode, 25));
        o.opacity = 0.5f;
        // The shadow's blur of 1e6 is what makes the layer impossible. With an ordinary shadow the
        // 0.5 opacity would apply and the two renders would differ.
        o.shadow = Shadow{{0, 0, 0, 255}, 3, 3, 1e6f};
        faded.add_object(o);
        const Pixmap expected = render_all(plain);
        // Without this check the comparison below would also pass if the redaction were dropped
        // from both renders.
        EXPECT_NE(expected, faded.base.pixmap());
        EXPECT_EQ(render_all(faded), expected);
    }
}

// [SECTION] Magnifier

TEST(RenderRegions, MagnifierEnlargesAboutItsCentre) {
    // A ramp: red grows 2 a pixel to the right, green 3 a pixel down.
    RgbaImage img = QY_MUST(RgbaImage::create(80, 60));
    // The largest values are 20 + 2 · 79 = 178 and 3 · 59 = 177, so no channel wraps. Because the
    // ramp is linear, interpolating between two pixels gives the exact value in between, and the
    // magnified colour tells which document point was sampled.
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 80; ++x)
            img.set_pixel(x, y, {std::uint8_t(20 + 2 * x), std::uint8_t(3 * y), 90, 255});
    const Rect r{20, 10, 40, 40};  // centre (40, 30)
    MagnifyObj mag;
    mag.rect = r;
    mag.zoom = 0.5f;  // counts as 1: the backdrop shows unchanged
    Document same = Document::create(img);
    same.add_object(object_of(mag));
    EXPECT_EQ(render_all(same), same.base.pixmap());

    mag.zoom = 2;
    Document doc = Document::create(img);
    doc.add_object(object_of(mag));
    const Pixmap out = render_all(doc);
    // The probes lie inside the rectangle (columns 20 … 59, rows 10 … 49) on both sides of its
    // centre, so a wrong centre or a wrong zoom shows up. For column 22, sx = 40 - 17.5 / 2 - 0.5
    // = 30.75 and red should be about 81.5. The final 0.5 turns a position into a pixel index.
    for (std::uint32_t px : {22u, 30u, 45u, 57u})
        for (std::uint32_t py : {12u, 30u, 47u}) {
            // Target pixel centre d shows the document point c + (d − c) / 2.
            const double sx = 40 + (px + 0.5 - 40) / 2 - 0.5, sy = 30 + (py + 0.5 - 30) / 2 - 0.5;
            EXPECT_NEAR(out.pixel(px, py).r, 20 + 2 * sx, 1.5) << px << "," << py;
            EXPECT_NEAR(out.pixel(px, py).g, 3 * sy, 1.5) << px << "," << py;
        }
    EXPECT_EQ(out.pixel(10, 5), doc.base.pixmap().pixel(10, 5)) << "outside is untouched";
}

TEST(RenderRegions, MagnifierFarOutsideTheImageDrawsOnlyItsOutline) {
    MagnifyObj mag;
    mag.rect = {-300, -300, 40, 40};
    mag.zoom = 2;
    mag.stroke = Stroke{{255, 0, 0, 255}, 2, DashStyle::Solid};
    Document doc = Document::create(noise_image(40, 40, 6));
    doc.add_object(object_of(mag));
    // The region starts at -310, so the rectangle's left edge at -300 falls on column 10 of the
    // output, and (30, 30) is the middle of the magnifier.
    const Pixmap out = render::render_upto(doc, {-310, -310, 60, 60}, 1);
    EXPECT_EQ(out.pixel(10, 30), (Rgba8{255, 0, 0, 255})) << "the left edge of the outline";
    EXPECT_EQ(out.pixel(30, 30).a, 0) << "no image inside";
}

// [SECTION] Spotlights

TEST(RenderRegions, OverlappingSpotlightsDimOnceInTheLowerColour) {
    // On white, one dimming at alpha 128 leaves 255 - 128 = 127. A second pass in black would
    // leave about 63, and the upper spotlight's red would keep the red channel at 255.
    Document doc = Document::create(plain_image(60, 60, {255, 255, 255, 255}));
    doc.add_object(object_of(spotlight_of({10, 10, 20, 20}, {0, 0, 0, 128}, 0,
                                          Stroke{{255, 0, 0, 255}, 2, DashStyle::Solid})));
    doc.add_object(object_of(spotlight_of({25, 25, 20, 20}, {255, 0, 0, 128}, 0)));
    const Pixmap out = render_all(doc);
    EXPECT_LE(max_diff(out.pixel(55, 5), {127, 127, 127, 255}), 1) << "dimmed once, in black";
    // One point in the lower spotlight alone, one in the upper alone and one in their overlap (25
    // … 29): each hole stays bright, including where the other spotlight alone would dim.
    for (auto [x, y] : {std::pair{15u, 15u}, {40u, 40u}, {27u, 27u}})
        EXPECT_EQ(out.pixel(x, y), (Rgba8{255, 255, 255, 255})) << x << "," << y;
    // The outline is 2 wide and centred on the edge at 10, so it covers columns 9 and 10. Column 9
    // lies outside the hole, and its full red shows that the outline itself is not dimmed.
    EXPECT_EQ(out.pixel(9, 20), (Rgba8{255, 0, 0, 255})) << "the lower one's outline";
    EXPECT_EQ(out.pixel(10, 20), (Rgba8{255, 0, 0, 255}));
}

TEST(RenderRegions, ObjectsAboveTheFirstSpotlightStaySharpAndBright) {
    Document doc = Document::create(plain_image(60, 60, {255, 255, 255, 255}));
    SimplifyObj below{{36, 0, 20, 20}, SimplifyKind::Block, {0, 0, 255, 255}};
    SimplifyObj above{{2, 40, 12, 8}, SimplifyKind::Block, {0, 160, 0, 255}};
    doc.add_object(object_of(below));
    doc.add_object(object_of(spotlight_of({20, 20, 10, 10}, {0, 0, 0, 128}, 2)));
    doc.add_object(object_of(above));
    const Pixmap out = render_all(doc);
    // Dimmed, the green of 160 would be about 80, so the exact colour proves that the block is
    // drawn after the spotlight pass.
    EXPECT_EQ(out.pixel(8, 44), (Rgba8{0, 160, 0, 255}));
    // The probe is 9 or more pixels from the block's edges, beyond the reach of a blur of 2 (3 · 2
    // + 2 = 8). Only the dimming changes it: blue goes from 255 to 127.
    EXPECT_LE(max_diff(out.pixel(46, 10), {0, 0, 127, 255}), 1);
}

TEST(RenderRegions, HiddenOrSkippedSpotlightsHaveNoEffect) {
    const RgbaImage img = noise_image(40, 40, 7);
    for (bool hide : {true, false}) {
        SCOPED_TRACE(hide ? "hidden" : "skipped");
        Document doc = Document::create(img);
        Object s = object_of(spotlight_of({5, 5, 10, 10}, {0, 0, 0, 200}, 3));
        s.hidden = hide;
        const auto id = doc.add_object(s);
        render::RenderOptions options;
        // Skipping goes by the object's id, not by its index, hence the id that add_object
        // returned.
        if (!hide) options.skip.push_back(id);
        EXPECT_EQ(render::render_upto(doc, {0, 0, 40, 40}, 1, options), doc.base.pixmap());
    }
}

TEST(RenderRegions, SpotlightBlursTheSurroundingsWithoutDimmingWhenTransparent) {
    Document doc = Document::create(noise_image(50, 40, 8));
    const Rect r{15, 10, 20, 15};
    doc.add_object(object_of(spotlight_of(r, {0, 0, 0, 0}, 3)));
    // The whole picture is blurred, including the part under the spotlight, and the sharp pixels
    // are put back inside r. Blurring only the surroundings would change the pixels next to the
    // hole. With the dim colour at alpha 0 nothing else alters them, so equality is exact.
    Pixmap blurred = doc.base.pixmap();
    raster::blur_rgba_premul(blurred, 3);
    const Pixmap out = render_all(doc);
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 50; ++x)
            ASSERT_EQ(out.pixel(x, y),
                      inside(r, x, y) ? doc.base.pixmap().pixel(x, y) : blurred.pixel(x, y))
                << x << "," << y;
}

// A tile blurs with the same neighbours as the whole picture: the source of
// the blur reaches ceil(3·b) + 2 pixels beyond the tile.
TEST(RenderRegions, BlurredSpotlightTilesMatchTheWholeRender) {
    // For a blur of 4 the reach is 3 · 4 + 2 = 14 pixels. The text bar lies above the spotlight
    // and must stay sharp in the tiles too.
    Document doc = Document::create(noise_image(100, 80, 9));
    doc.add_object(object_of(spotlight_of({30, 20, 30, 30}, {0, 0, 0, 96}, 4,
                                          Stroke{{0, 200, 0, 255}, 3, DashStyle::Dash})));
    doc.add_object(
        object_of(SimplifyObj{{70, 50, 20, 10}, SimplifyKind::TextBar, {200, 0, 0, 255}}));
    expect_tile_matches_whole(doc, {40, 30, 30, 30});
    expect_tile_matches_whole(doc, {0, 0, 50, 40});
    // The outline's right side is centred on column 60 and 3 wide, so it runs from 58.5 to 61.5
    // and only a sliver falls in this tile. Culling by the bare rectangle, which ends at 60, would
    // lose it, and the dashes must not start afresh at the tile's edge.
    expect_tile_matches_whole(doc, {61, 47, 39, 33});
}

// [SECTION] Simplify

TEST(RenderRegions, SimplifyOutlineWidthGrowsWithTheShorterSide) {
    struct Case {
        Rect r;
        // The shorter sides 10, 30 and 100 give 1, 2 and 4 full columns. The longer side does not
        // matter: the first case is 100 high and still has the thinnest outline.
        std::uint32_t full;  // columns fully covered from the left edge
    } cases[] = {{{20, 20, 10, 100}, 1}, {{10, 10, 200, 100}, 4}, {{10, 10, 40, 30}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r.w);
        Document doc = Document::create(plain_image(220, 130, {0, 0, 0, 0}));
        doc.add_object(object_of(SimplifyObj{c.r, SimplifyKind::Outline, {0, 0, 255, 255}}));
        const Pixmap out = render_all(doc);
        // Half way down, the row meets only the left and right sides: for the first case 20 + 100
        // / 2 = 70.
        const auto y = std::uint32_t(c.r.y + c.r.h / 2);
        const auto x0 = std::uint32_t(c.r.x);
        for (std::uint32_t i = 0; i < c.full; ++i)
            EXPECT_EQ(out.pixel(x0 + i, y), (Rgba8{0, 0, 255, 255})) << i;
        // This column may be partly covered but not full, and the next must be empty, so the width
        // is pinned between full and full + 1. The empty column at x0 - 1 shows that the outline
        // lies wholly inside the rectangle.
        EXPECT_LT(out.pixel(x0 + c.full, y).a, 255);
        EXPECT_EQ(out.pixel(x0 + c.full + 1, y).a, 0) << "hollow inside";
        EXPECT_EQ(out.pixel(x0 - 1, y).a, 0) << "nothing outside the rectangle";
    }
}

TEST(RenderRegions, SimplifyFillsAndRotation) {
    struct Case {
        SimplifyKind kind;
        Rect r;
        float rotation;
        // The empty point is chosen to tell the shapes apart. The bar's corner (10, 10) and the
        // circle's (12, 12) lie inside the rectangle but outside the rounded shape, while (70, 20)
        // is the first column past the block. In the last case the quarter turn about (50, 50)
        // makes the 60 × 10 block span columns 45 … 54 and rows 20 … 79, so (50, 25) is filled and
        // (25, 50), covered before the turn, is not.
        std::pair<std::uint32_t, std::uint32_t> filled, empty;
    } cases[] = {
        {SimplifyKind::TextBar, {10, 10, 40, 10}, 0, {30, 15}, {10, 10}},
        {SimplifyKind::Circle, {10, 10, 40, 40}, 0, {30, 30}, {12, 12}},
        {SimplifyKind::Block, {10, 10, 60, 20}, 0, {11, 20}, {70, 20}},
        {SimplifyKind::Block, {20, 45, 60, 10}, std::numbers::pi_v<float> / 2, {50, 25}, {25, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Document doc = Document::create(plain_image(100, 100, {255, 255, 255, 255}));
        Object o = object_of(SimplifyObj{c.r, c.kind, {40, 40, 40, 255}});
        o.rotation = c.rotation;
        doc.add_object(o);
        const Pixmap out = render_all(doc);
        EXPECT_EQ(out.pixel(c.filled.first, c.filled.second), (Rgba8{40, 40, 40, 255}));
        EXPECT_EQ(out.pixel(c.empty.first, c.empty.second), (Rgba8{255, 255, 255, 255}));
    }
}

}  // namespace
