/*
 * Checks edits that rewrite pixels of the base image: filling, flood filling, clearing,
 * inpainting, lifting a selection into an object and erasing along a stroke. The blending tests
 * give one pixel a chosen coverage and compare the exact bytes that come out, and the others look
 * at which pixels changed and which stayed. Where the marked region matters, a test takes the
 * dirty state first, so that what it reads later comes from the edit alone. Calls that can refuse
 * must leave the document unchanged, and the final test demands equal bytes from one and eight
 * threads.
 */
#include "core/model/document.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/model/object.hpp"
#include "core/basics/parallel.hpp"
#include "core/model/selection.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

using namespace qy::core;
namespace io = qy::core::imageops;
using qy::test::flat_image;
using qy::test::noise_image;

// A selection of w × h holding coverage m at pixel (x, y), made from a
// polygon covering part of that pixel (selections have no other way in).
Selection partial(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                  std::uint8_t m) {
    // Full coverage needs no search. The bisection below only tries widths under 1 and need not
    // reach 255.
    if (m == 255) return Selection::rect(w, h, Rect{float(x), float(y), 1, 1});
    // Bisects on the width f of a strip along the pixel's left side, since coverage grows with
    // that width. The first try is half the pixel; too little coverage raises lo, too much lowers
    // hi, until the stored byte is exactly m.
    float lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const float f = (lo + hi) / 2;
        const Point poly[] = {
            {float(x), float(y)}, {x + f, float(y)}, {x + f, y + 1.0f}, {float(x), y + 1.0f}};
        Selection s = Selection::polygon(w, h, poly);
        const std::uint8_t got = s.coverage(x, y);
        if (got == m) return s;
        (got < m ? lo : hi) = f;
    }
    // This records a failure without stopping the test, so the caller still needs a selection of
    // the right size to go on with.
    ADD_FAILURE() << "no polygon gives coverage " << int(m);
    return Selection::empty(w, h);
}

// Applies `op` to a 1 × 1 document of `pixel` whose only pixel has coverage m.
Rgba8 one_pixel(Rgba8 pixel, std::uint8_t m, const std::function<void(Document&, Selection&)>& op,
                Color canvas = Color{0, 0, 0, 0}) {
    // The selected pixel sits in the middle of a 3 × 3 image, so (0, 0) can show that the edit
    // stays inside the selection.
    Document doc = Document::create(flat_image(3, 3, pixel));
    // The canvas colour has to be set before the edit runs, as clearing and erasing can read it.
    doc.canvas_color = canvas;
    Selection sel = partial(3, 3, 1, 1, m);
    EXPECT_EQ(sel.coverage(1, 1), m);
    op(doc, sel);
    EXPECT_EQ(doc.base.image().pixel(0, 0), pixel);  // unselected: untouched
    return doc.base.image().pixel(1, 1);
}

TEST(ImageopsFill, BlendsThePaintByCoverage) {
    const Paint red = SolidPaint{Color{255, 0, 0, 255}};
    const Paint half_red = SolidPaint{Color{255, 0, 0, 128}};
    struct Case {
        Rgba8 base;
        std::uint8_t m;
        const Paint* paint;
        Rgba8 want;
    };
    // Coverage and paint alpha weigh alike: opaque red at coverage 128 and red of alpha 128 at
    // full coverage both give 128 red and 255 − 128 = 127 blue. The alpha stays 255 because the
    // base was opaque. The paints are held by pointer, so they must outlive the table.
    const Case cases[] = {
        {{0, 0, 255, 255}, 255, &red, {255, 0, 0, 255}},
        {{0, 0, 255, 255}, 128, &red, {128, 0, 127, 255}},
        {{0, 0, 0, 0}, 255, &red, {255, 0, 0, 255}},
        {{0, 0, 255, 255}, 255, &half_red, {128, 0, 127, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.base.b) << " m=" << int(c.m));
        const Rgba8 got = one_pixel(
            c.base, c.m, [&](Document& d, Selection& s) { io::fill_selection(d, s, *c.paint); });
        EXPECT_EQ(got, c.want);
    }
}

TEST(ImageopsFill, FloodFillsTheConnectedArea) {
    // Two white areas split by a black column; the fill reaches only one.
    RgbaImage img = flat_image(9, 5, {255, 255, 255, 255});
    for (std::uint32_t y = 0; y < 5; ++y) img.set_pixel(4, y, {0, 0, 0, 255});
    const Paint green = SolidPaint{Color{0, 255, 0, 255}};
    // The image spans 0 ≤ x < 9 and 0 ≤ y < 5, so a coordinate equal to the width or height is
    // already outside. NaN must be refused too, before it is turned into a pixel index.
    for (auto [x, y] : {std::pair{-1.0f, 5.0f}, std::pair{9.0f, 0.0f}, std::pair{1.0f, 5.0f},
                        std::pair{NAN, 1.0f}}) {
        Document doc = Document::create(img);
        const auto rev = doc.revision();
        EXPECT_FALSE(io::flood_fill(doc, green, 0, x, y)) << x << "," << y;
        EXPECT_EQ(doc.revision(), rev);
        EXPECT_EQ(doc.base.image(), img);
    }
    Document doc = Document::create(img);
    (void)doc.take_dirty();
    // The point (1.5, 2.9) is cut down to pixel (1, 2), in the left area. At tolerance 0 the black
    // column 4 stops the fill, so the right area stays white, and the marked region must be
    // smaller than the whole image.
    ASSERT_TRUE(io::flood_fill(doc, green, 0, 1.5f, 2.9f));
    EXPECT_EQ(doc.base.image().pixel(0, 0), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(doc.base.image().pixel(3, 4), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(doc.base.image().pixel(4, 2), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(doc.base.image().pixel(5, 2), (Rgba8{255, 255, 255, 255}));
    EXPECT_FALSE(doc.dirty().is_full());

    // A lone pixel is filled on its own.
    img.set_pixel(4, 1, {0, 0, 1, 255});
    // Pixel (4, 1) now differs from (4, 0) by 1 in blue, enough at tolerance 0 to leave (4, 0)
    // without an equal neighbour.
    Document lone = Document::create(img);
    ASSERT_TRUE(io::flood_fill(lone, green, 0, 4.0f, 0.0f));
    EXPECT_EQ(lone.base.image().pixel(4, 0), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(lone.base.image().pixel(4, 1), (Rgba8{0, 0, 1, 255}));
}

TEST(ImageopsClear, FadesTowardsTransparentOrTheCanvasColour) {
    // The fill mode is captured by value because the returned lambda outlives this call.
    auto clear = [](HoleFill f) {
        return [f](Document& d, Selection& s) { io::clear_selection(d, s, f); };
    };
    const Rgba8 white{255, 255, 255, 255};
    EXPECT_EQ(one_pixel(white, 255, clear(HoleFill::Transparent)), (Rgba8{0, 0, 0, 0}));
    // Colour fades along with alpha: each channel keeps 255 − 128 = 127, so a half-cleared white
    // pixel turns grey as well as see-through.
    EXPECT_EQ(one_pixel(white, 128, clear(HoleFill::Transparent)), (Rgba8{127, 127, 127, 127}));
    EXPECT_EQ(one_pixel({0, 0, 0, 255}, 255, clear(HoleFill::Canvas), Color{255, 255, 255, 255}),
              white);
    // Towards an opaque canvas the alpha stays 255 and only the colour moves, here from black 128
    // steps of the way to white.
    EXPECT_EQ(one_pixel({0, 0, 0, 255}, 128, clear(HoleFill::Canvas), Color{255, 255, 255, 255}),
              (Rgba8{128, 128, 128, 255}));
}

TEST(ImageopsClear, MarksTheGrownBoundsAndInstallsANewBase) {
    Document doc = Document::create(flat_image(20, 20, {1, 2, 3, 255}));
    (void)doc.take_dirty();
    const std::string id = doc.base.id();
    io::clear_selection(doc, Selection::rect(20, 20, {5, 6, 4, 3}), HoleFill::Transparent);
    EXPECT_NE(doc.base.id(), id);
    ASSERT_EQ(doc.dirty().state, DirtyRegion::State::Partial);
    // The selection {5, 6, 4, 3} is grown by 2 on each side: the corner moves to (3, 4) and the
    // size to 8 × 7. Pixel (4, 6) checked below is in this margin, marked but not changed.
    EXPECT_EQ(doc.dirty().rect, (IRect{3, 4, 8, 7}));
    EXPECT_EQ(doc.base.image().pixel(5, 6), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(doc.base.image().pixel(4, 6), (Rgba8{1, 2, 3, 255}));

    // An empty selection still installs a new base with the same pixels.
    const std::string id2 = doc.base.id();
    const RgbaImage before = doc.base.image();
    io::fill_selection(doc, Selection::empty(20, 20), SolidPaint{Color{9, 9, 9, 255}});
    EXPECT_NE(doc.base.id(), id2);
    EXPECT_EQ(doc.base.image(), before);
}

TEST(ImageopsInpaint, FillsHolesFromTheirSurroundings) {
    // One hole in a uniform area takes its colour exactly.
    {
        RgbaImage img = flat_image(16, 16, {40, 80, 120, 255});
        img.set_pixel(7, 9, {255, 0, 0, 255});
        Document doc = Document::create(img);
        // The smart mode fills the hole from its surroundings, so the odd red pixel must vanish
        // without a trace in an otherwise uniform image.
        io::clear_selection(doc, Selection::rect(16, 16, {7, 9, 1, 1}), HoleFill::Smart);
        EXPECT_EQ(doc.base.image(), flat_image(16, 16, {40, 80, 120, 255}));
    }
    // With everything selected nothing is known and nothing changes.
    {
        const RgbaImage img = noise_image(13, 7, true);
        RgbaImage copy = img;
        // Inpainting needs known pixels to spread from. With none, the image must come back as it
        // was.
        io::inpaint(copy, Selection::all(13, 7));
        EXPECT_EQ(copy, img);
    }
    // A selection of another size is ignored.
    {
        const RgbaImage img = noise_image(13, 7, true);
        RgbaImage copy = img;
        io::inpaint(copy, Selection::rect(12, 7, {0, 0, 5, 5}));
        EXPECT_EQ(copy, img);
    }
    // Coverage 8 still counts as known, 9 is a hole.
    for (std::uint8_t m : {std::uint8_t{8}, std::uint8_t{9}}) {
        RgbaImage img = flat_image(4, 4, {0, 0, 0, 255});
        img.set_pixel(1, 1, {200, 200, 200, 255});
        RgbaImage copy = img;
        // The two coverages sit on either side of the limit. At 8 the pixel is known and keeps its
        // 200; at 9 it is a hole and takes the surrounding black.
        io::inpaint(copy, partial(4, 4, 1, 1, m));
        EXPECT_EQ(copy.pixel(1, 1), m == 8 ? (Rgba8{200, 200, 200, 255}) : (Rgba8{0, 0, 0, 255}))
            << int(m);
    }
    // A hole between a left red half and a right blue half blends the two
    // and keeps the known pixels.
    {
        RgbaImage img = QY_MUST(RgbaImage::create(32, 8));
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 32; ++x)
                img.set_pixel(x, y, x < 16 ? Rgba8{255, 0, 0, 255} : Rgba8{0, 0, 255, 255});
        RgbaImage copy = img;
        // The hole covers columns 12 to 19 across the full height, so colour can reach it only
        // from the red side and the blue side, with the old border at 16 in its middle.
        io::inpaint(copy, Selection::rect(32, 8, {12, 0, 8, 8}));
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                const Rgba8 p = copy.pixel(x, y);
                if (x < 12 || x >= 20) {
                    ASSERT_EQ(p, img.pixel(x, y));
                    continue;
                }
                ASSERT_EQ(p.a, 255);
                ASSERT_EQ(p.g, 0);
                // A blend of pure red and pure blue keeps their sum at 255; the 1 allows for
                // rounding each channel by itself.
                ASSERT_NEAR(p.r + p.b, 255, 1) << x << "," << y;
            }
        EXPECT_GT(copy.pixel(12, 4).r, copy.pixel(19, 4).r);
    }
}

TEST(ImageopsLift, MakesASelectionImageOnTopAndUndoes) {
    const RgbaImage img = noise_image(30, 20, false);
    Document doc = Document::create(img);
    Object other;
    other.kind = BlurObj{};
    doc.add_object(other);
    const Selection sel = Selection::rect(30, 20, {3, 4, 10, 5});
    // An empty selection yields no id. The object count of 2 checked later also shows that nothing
    // was added here.
    EXPECT_FALSE(io::lift_selection(doc, Selection::empty(30, 20), HoleFill::Transparent));
    // The checkpoint must come before the lift. It is the state the undo below returns to, with
    // the object list and the base pixels brought back together.
    doc.checkpoint("Move Selection");
    const auto id = io::lift_selection(doc, sel, HoleFill::Transparent);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(doc.objects.size(), 2u);
    // The blur was added first, so the lifted image being last puts it above the objects already
    // there. This reference goes stale once the undo changes the list.
    const Object& o = doc.objects.back();
    EXPECT_EQ(o.id, *id);
    const auto& lifted = std::get<ImageObj>(o.kind.base());
    EXPECT_EQ(lifted.rect, (Rect{3, 4, 10, 5}));
    EXPECT_EQ(lifted.role, ImageRole::Selection);
    EXPECT_EQ(lifted.image.width(), 10u);
    // Pixel (2, 1) of the piece is (3 + 2, 4 + 1) = (5, 5) of the picture. The same place in the
    // base is now transparent, so the pixels were moved, not copied.
    EXPECT_EQ(lifted.image.image().pixel(2, 1), img.pixel(5, 5));
    EXPECT_EQ(o.rotation, 0.0f);
    EXPECT_EQ(o.opacity, 1.0f);
    EXPECT_EQ(doc.base.image().pixel(5, 5), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(doc.base.image().pixel(2, 5), img.pixel(2, 5));

    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.objects.size(), 1u);
    EXPECT_EQ(doc.base.image(), img);
}

TEST(ImageopsErase, ClearsUnderTheStroke) {
    const Rgba8 white{255, 255, 255, 255};
    auto erased = [&](std::vector<Point> pts, bool square, float width) {
        Document doc = Document::create(flat_image(100, 100, white));
        (void)doc.take_dirty();
        EXPECT_TRUE(io::erase(doc, pts, square, width));
        EXPECT_EQ(doc.dirty().state, DirtyRegion::State::Partial);
        return doc.base.image();
    };
    {
        // Width 10 means a radius of 5 about (50, 50). The far corner of pixel (47, 47) is 3 × √2
        // = 4.24 away, so it is wholly erased; the centre of (45, 45) is 4.5 × √2 = 6.36 away and
        // stays white.
        const RgbaImage disc = erased({{50, 50}}, false, 10);
        EXPECT_EQ(disc.pixel(50, 50), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(disc.pixel(47, 47), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(disc.pixel(45, 45), white);  // a corner of the square, outside the disc
        EXPECT_EQ(disc.pixel(56, 50), white);
        EXPECT_EQ(disc.pixel(43, 50), white);
    }
    {
        // The square tip spans 45 to 55 on both axes, so pixels 45 and 54 are the outermost ones
        // covered, corners included.
        const RgbaImage sq = erased({{50, 50}}, true, 10);
        EXPECT_EQ(sq.pixel(45, 45), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(sq.pixel(54, 54), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(sq.pixel(44, 50), white);
        EXPECT_EQ(sq.pixel(50, 56), white);
    }
    {
        // Thinner than a pixel still erases a one-pixel line.
        const RgbaImage thin = erased({{10.5f, 20.5f}, {60.5f, 20.5f}}, false, 0.4f);
        // The stroke runs along the middle of row 20. At its given 0.4 it would cover only part of
        // each pixel, yet row 20 must be cleared fully and both neighbours left white.
        EXPECT_EQ(thin.pixel(30, 20), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(thin.pixel(30, 19), white);
        EXPECT_EQ(thin.pixel(30, 21), white);
    }
    {
        Document doc = Document::create(flat_image(100, 100, white));
        doc.canvas_color = Color{0, 0, 255, 255};
        ASSERT_TRUE(io::erase(doc, std::vector<Point>{{0, 0}, {99, 99}}, false, 6));
        // With an opaque canvas colour the erased pixels take that colour instead of becoming
        // transparent.
        EXPECT_EQ(doc.base.image().pixel(50, 50), (Rgba8{0, 0, 255, 255}));
    }
    // Each point lies farther outside the image than the stroke of width 3 can reach, one past
    // each side. Such a stroke must return false and not raise the revision.
    for (Point p : {Point{-20, 50}, Point{150, 50}, Point{50, -20}, Point{50, 130}}) {
        Document doc = Document::create(flat_image(100, 100, white));
        const auto rev = doc.revision();
        EXPECT_FALSE(io::erase(doc, std::vector<Point>{p}, false, 3));
        EXPECT_EQ(doc.revision(), rev);
    }
    Document doc = Document::create(flat_image(10, 10, white));
    // No points at all and a point that is not a number both count as nothing to erase.
    EXPECT_FALSE(io::erase(doc, std::vector<Point>{}, false, 3));
    EXPECT_FALSE(io::erase(doc, std::vector<Point>{{NAN, 3}}, false, 3));
}

TEST(ImageopsPixelEdits, SameBytesWithOneAndEightThreads) {
    const RgbaImage img = noise_image(211, 97, true);
    // The ellipse's curved edge gives partly covered pixels, so blending is tested besides
    // whole-pixel writes.
    Selection sel = Selection::ellipse(211, 97, {20, 10, 150, 70});
    const std::function<void(Document&)> ops[] = {
        [&](Document& d) {
            LinearPaint g;
            g.stops = {{0, Color{255, 0, 0, 255}}, {1, Color{0, 0, 255, 100}}};
            g.angle = 30;
            io::fill_selection(d, sel, g);
        },
        [&](Document& d) { io::clear_selection(d, sel, HoleFill::Smart); },
        [&](Document& d) { io::clear_selection(d, sel, HoleFill::Canvas); },
        [&](Document& d) {
            (void)io::erase(d, std::vector<Point>{{3, 4}, {200, 90}, {10, 80}}, false, 9);
        },
    };
    for (std::size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        Document one = Document::create(img), eight = Document::create(img);
        // Both documents need the same canvas colour before the edits, as clearing to the canvas
        // and erasing depend on it. Its alpha of 200 makes those edits blend alpha as well.
        one.canvas_color = eight.canvas_color = Color{9, 8, 7, 200};
        with_thread_count(1, [&] { ops[i](one); });
        with_thread_count(8, [&] { ops[i](eight); });
        EXPECT_EQ(one.base.image(), eight.base.image());
        // Two documents left untouched would also be equal, so each edit must be shown to have
        // changed something.
        EXPECT_NE(one.base.image(), img);
    }
}

}  // namespace
