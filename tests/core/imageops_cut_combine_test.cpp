/*
 * Checks three kinds of edit: cutting a band out of a Document, joining separate images into one
 * strip, and burning objects into the base image. Cutting and flattening change the Document in
 * place, so their tests read its base and objects afterwards; combining returns a new image, or no
 * value when the result would be too large. Noise images serve where a shifted pixel must show,
 * flat ones where a single colour is enough.
 */
#include "core/model/document.hpp"
#include "core/imageops/combine.hpp"
#include "core/imageops/cut_out.hpp"
#include "core/basics/parallel.hpp"
#include "core/render/render.hpp"
#include "export_test_util.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qy::core;
using namespace qy::core::testing;
namespace io = qy::core::imageops;
using qy::test::flat_image;
using qy::test::noise_image;

// Clears the id before the object goes in and returns the one add_object gives it, which the
// flatten test uses to choose objects.
std::uint64_t add(Document& d, ObjectKind k) {
    Object o = object_of(std::move(k));
    o.id = 0;
    return d.add_object(std::move(o));
}

// [SECTION] Cut out

TEST(ImageopsCutOut, StraightBandsRemoveWholeColumnsOrRows) {
    const RgbaImage img = noise_image(100, 50, true);
    struct Case {
        CutOrientation o;
        float a, b;
        bool changed;
        std::uint32_t s, e;
    };
    // s and e are the band expected to go, with e exclusive. The ends may come in either order,
    // are limited to the image and are rounded, so 10.4 to 20.5 removes columns 10 to 20. A band
    // that ends up empty, such as 120 to 150 in 100 columns, or one that covers the whole image is
    // refused.
    const Case cases[] = {
        {CutOrientation::Vertical, 10, 30, true, 10, 30},
        {CutOrientation::Vertical, 30, 10, true, 10, 30},
        {CutOrientation::Vertical, -5, 20, true, 0, 20},
        {CutOrientation::Vertical, 10.4f, 20.5f, true, 10, 21},
        {CutOrientation::Vertical, NAN, 20, false, 0, 0},  // NaN drops out: 20 .. 20
        {CutOrientation::Vertical, NAN, -3, false, 0, 0},
        {CutOrientation::Vertical, -5, 200, false, 0, 0},
        {CutOrientation::Vertical, 12, 12, false, 0, 0},
        {CutOrientation::Vertical, 120, 150, false, 0, 0},
        {CutOrientation::Horizontal, 5, 12, true, 5, 12},
        {CutOrientation::Horizontal, 0, 50, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.o) << " " << c.a << ".." << c.b);
        Document doc = Document::create(img);
        const auto rev = doc.revision();
        ASSERT_EQ(io::cut_out(doc, c.o, CutStyle::Straight, c.a, c.b), c.changed);
        if (!c.changed) {
            // A refused cut must not count as an edit, so the revision stays the same along with
            // the pixels.
            EXPECT_EQ(doc.revision(), rev);
            EXPECT_EQ(doc.base.image(), img);
            continue;
        }
        const std::uint32_t d = c.e - c.s;
        const RgbaImage& out = doc.base.image();
        const bool v = c.o == CutOrientation::Vertical;
        ASSERT_EQ(out.width(), v ? 100 - d : 100);
        ASSERT_EQ(out.height(), v ? 50 : 50 - d);
        for (std::uint32_t y = 0; y < out.height(); ++y)
            for (std::uint32_t x = 0; x < out.width(); ++x) {
                const std::uint32_t across = v ? x : y;
                // Pixels before the band keep their place and later ones come from d further on:
                // with the band 10 to 30, output column 10 shows source column 30.
                const std::uint32_t from = across < c.s ? across : across + d;
                ASSERT_EQ(out.pixel(x, y), v ? img.pixel(from, y) : img.pixel(x, from))
                    << x << "," << y;
            }
    }
}

TEST(ImageopsCutOut, SeamShapes) {
    struct Case {
        CutStyle style;
        float u, offset;
    };
    // The sawtooth climbs from -3 to 3 over 7 pixels and is back at -3 after 14. The wave starts
    // at 0, peaks at 3 after 4.5 pixels and returns to 0 at 9.
    const Case cases[] = {
        {CutStyle::Sawtooth, 0, -3},    {CutStyle::Sawtooth, 3.5f, 0}, {CutStyle::Sawtooth, 7, 3},
        {CutStyle::Sawtooth, 10.5f, 0}, {CutStyle::Sawtooth, 14, -3},  {CutStyle::Wave, 0, 0},
        {CutStyle::Wave, 4.5f, 3},      {CutStyle::Wave, 9, 0},        {CutStyle::Straight, 5, 0},
        {CutStyle::Torn, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(io::seam_offset(c.style, c.u), c.offset, 1e-4f) << int(c.style) << " " << c.u;
    // The torn edge is checked for its limit of 3 pixels either way; the step of 0.7 also samples
    // it between whole pixels.
    for (float u = 0; u < 200; u += 0.7f)
        EXPECT_LE(std::fabs(io::seam_offset(CutStyle::Torn, u)), 3.0f);
}

TEST(ImageopsCutOut, WavySeamsLeaveAThreePixelGapInTheCanvasColour) {
    // Matches the canvas colour set below and differs from the flat fill, so counting pixels equal
    // to it measures the gap in a row.
    const Rgba8 gap{1, 2, 3, 4};
    for (CutStyle style : {CutStyle::Sawtooth, CutStyle::Wave, CutStyle::Torn}) {
        SCOPED_TRACE(int(style));
        Document doc = Document::create(flat_image(60, 40, {200, 200, 200, 255}));
        doc.canvas_color = Color{1, 2, 3, 4};
        ASSERT_TRUE(io::cut_out(doc, CutOrientation::Vertical, style, 20, 30));
        const RgbaImage& out = doc.base.image();
        ASSERT_EQ(out.width(), 50u);
        for (std::uint32_t y = 0; y < 40; ++y) {
            int n = 0;
            for (std::uint32_t x = 0; x < 50; ++x) n += out.pixel(x, y) == gap;
            // The two sides meet where the band began, column 20, shifted by the offset for this
            // row. The sawtooth gives -3 at row 0, so the seam is 17 and the gap takes columns 16,
            // 17 and 18.
            const float seam = 20 + io::seam_offset(style, float(y));
            // A seam on a whole pixel has exactly seam − 1 … seam + 1 in the gap.
            if (seam == std::round(seam)) {
                EXPECT_EQ(n, 3) << y;
            }
            // Between whole pixels the same reach usually covers two columns: a seam at 17.9 spans
            // 16.9 to 18.9, which holds only 17 and 18.
            EXPECT_GE(n, 2) << y;
            EXPECT_LE(n, 3) << y;
        }
    }
}

TEST(ImageopsCutOut, ObjectsBeyondTheBandMoveBack) {
    struct Case {
        float centre, moved;
    };
    // The band is 10 to 30. A centre at 30 or beyond moves back by 20, one inside the band lands
    // on its start at 10, and one at 10 or before stays.
    const Case cases[] = {{50, 30}, {20, 10}, {30, 10}, {5, 5}, {10, 10}, {29.5f, 10}};
    for (CutOrientation o : {CutOrientation::Vertical, CutOrientation::Horizontal}) {
        Document doc = Document::create(flat_image(100, 100, {0, 0, 0, 255}));
        for (const Case& c : cases) {
            const bool v = o == CutOrientation::Vertical;
            // The shape is 4 wide and starts 2 before its centre, which is why the check adds 2 to
            // get the centre back.
            add(doc, shape(ShapeKind::Rectangle,
                           v ? Rect{c.centre - 2, 40, 4, 4} : Rect{40, c.centre - 2, 4, 4}));
        }
        ASSERT_TRUE(io::cut_out(doc, o, CutStyle::Straight, 10, 30));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(::testing::Message() << int(o) << " centre " << cases[i].centre);
            const Rect r = std::get<ShapeObj>(doc.objects[i].kind.base()).rect;
            const bool v = o == CutOrientation::Vertical;
            EXPECT_FLOAT_EQ(v ? r.x + 2 : r.y + 2, cases[i].moved);
            EXPECT_FLOAT_EQ(v ? r.y : r.x, 40.0f);  // the other axis never moves
        }
    }
}

// [SECTION] Combine

TEST(ImageopsCombine, StacksCentredImagesWithGaps) {
    const RgbaImage a = noise_image(100, 50, false, 1), b = noise_image(60, 30, false, 2);
    const Color bg{7, 7, 7, 255};
    const Rgba8 bgp{7, 7, 7, 255};
    const RgbaImage list[] = {a, b};
    {
        // The height is 50 + 10 + 30 = 90. The narrower image starts at (100 - 60) / 2 = 20, so it
        // fills columns 20 to 79 and rows 60 to 89.
        const RgbaImage out = QY_MUST(io::combine_images(list, true, 10, bg));
        ASSERT_EQ(out.width(), 100u);
        ASSERT_EQ(out.height(), 90u);
        EXPECT_EQ(out.pixel(20, 60), b.pixel(0, 0));
        EXPECT_EQ(out.pixel(79, 89), b.pixel(59, 29));
        EXPECT_EQ(out.pixel(99, 49), a.pixel(99, 49));
        EXPECT_EQ(out.pixel(50, 55), bgp);  // the gap
        EXPECT_EQ(out.pixel(19, 70), bgp);  // beside the narrower image
        EXPECT_EQ(out.pixel(80, 70), bgp);
    }
    {
        // Side by side, the width is 100 + 10 + 60 = 170. The lower image starts at row (50 - 30)
        // / 2 = 10 and ends at row 39, so rows 9 and 40 show the background.
        const RgbaImage out = QY_MUST(io::combine_images(list, false, 10, bg));
        ASSERT_EQ(out.width(), 170u);
        ASSERT_EQ(out.height(), 50u);
        EXPECT_EQ(out.pixel(110, 10), b.pixel(0, 0));
        EXPECT_EQ(out.pixel(105, 20), bgp);
        EXPECT_EQ(out.pixel(120, 9), bgp);
        EXPECT_EQ(out.pixel(120, 40), bgp);
    }
    {
        // The spare pixel of a 9-wide image in a 10-wide column goes right.
        const RgbaImage list2[] = {flat_image(10, 2, {1, 1, 1, 255}),
                                   flat_image(9, 2, {2, 2, 2, 255})};
        const RgbaImage out = QY_MUST(io::combine_images(list2, true, 0, bg));
        EXPECT_EQ(out.pixel(0, 2), (Rgba8{2, 2, 2, 255}));
        EXPECT_EQ(out.pixel(9, 2), bgp);
    }
    {
        const RgbaImage one[] = {a};
        // The gap goes only between images, so a single one comes back unchanged despite the 50.
        // An empty list gives one transparent pixel and is no failure.
        EXPECT_EQ(QY_MUST(io::combine_images(one, true, 50, bg)), a);
        const RgbaImage empty = QY_MUST(io::combine_images({}, true, 5, bg));
        EXPECT_EQ(empty, flat_image(1, 1, {0, 0, 0, 0}));
    }
}

TEST(ImageopsCombine, CompositesStraightAlphaOverTheBackground) {
    const RgbaImage half[] = {flat_image(2, 2, {255, 0, 0, 128})};
    const RgbaImage over_white =
        QY_MUST(io::combine_images(half, true, 0, Color{255, 255, 255, 255}));
    // Green and blue come from the white behind: 255 * (255 - 128) / 255 = 127. Over a clear
    // background the red stays 255 with alpha 128, since the result is not premultiplied.
    EXPECT_EQ(over_white.pixel(0, 0), (Rgba8{255, 127, 127, 255}));
    const RgbaImage over_clear = QY_MUST(io::combine_images(half, true, 0, Color{0, 0, 0, 0}));
    EXPECT_EQ(over_clear.pixel(0, 0), (Rgba8{255, 0, 0, 128}));
    const RgbaImage clear[] = {flat_image(2, 2, {9, 9, 9, 0})};
    // A pixel with alpha 0 adds nothing, so its stored 9s must not tint the background.
    EXPECT_EQ(QY_MUST(io::combine_images(clear, true, 0, Color{1, 2, 3, 255})).pixel(1, 1),
              (Rgba8{1, 2, 3, 255}));
}

TEST(ImageopsCombine, RefusesAStripBeyondThePixelBudget) {
    // 20000 wide and 20002 tall: 400 million pixels, over the budget; the
    // gap alone would overflow 32 bits.
    const RgbaImage wide = flat_image(20000, 1, {1, 1, 1, 255});
    std::vector<RgbaImage> many(2, wide);
    EXPECT_FALSE(io::combine_images(many, true, 20000, Color{}).has_value());
    // About 4 billion rows of 20000 pixels make some 8 * 10^13, so the size has to be worked out
    // in more than 32 bits before it is compared with the budget.
    EXPECT_FALSE(io::combine_images(many, true, 4'000'000'000u, Color{}).has_value());
}

// [SECTION] Flatten

TEST(ImageopsFlatten, BurnsTheChosenObjectsAndKeepsTheRest) {
    Document doc = Document::create(flat_image(40, 30, {10, 20, 30, 255}));
    const auto a = add(doc, arrow({2, 2}, {30, 20}));
    const auto b = add(doc, step({20, 15}, 10));
    const auto c = add(doc, shape(ShapeKind::Rectangle, {1, 1, 5, 5}));
    doc.effects.push_back(Effect{});
    const std::string id = doc.base.id();
    // 999 matches no object and must simply be passed over. The objects left behind keep their ids
    // and order.
    io::flatten_objects(doc, std::vector<std::uint64_t>{a, 999});
    ASSERT_EQ(doc.objects.size(), 2u);
    EXPECT_EQ(doc.objects[0].id, b);
    EXPECT_EQ(doc.objects[1].id, c);
    // The burnt pixels make a new base image, so it carries a new id; effects are not burnt in and
    // stay in the list.
    EXPECT_NE(doc.base.id(), id);
    EXPECT_EQ(doc.effects.size(), 1u);
    EXPECT_TRUE(doc.dirty().is_full());

    // Without a list, all remaining objects are burnt in.
    io::flatten_objects(doc, std::nullopt);
    EXPECT_TRUE(doc.objects.empty());
    EXPECT_EQ(doc.effects.size(), 1u);
}

TEST(ImageopsFlatten, RendersTheSamePictureBeforeAndAfter) {
    Document doc = Document::create(noise_image(64, 48, false));
    add(doc, arrow({2, 2}, {60, 40}, 6));
    add(doc, shape(ShapeKind::Ellipse, {10, 10, 30, 20}, SolidPaint{Color{0, 200, 0, 255}}));
    // An opaque red shape as large as the picture: if flattening drew it in spite of its hidden
    // flag, the comparison would fail across the whole image.
    Object hidden =
        object_of(shape(ShapeKind::Rectangle, {0, 0, 64, 48}, SolidPaint{Color{255, 0, 0, 255}}));
    hidden.id = 0;
    hidden.hidden = true;
    doc.add_object(hidden);
    // Rendered while the objects are still separate; afterwards the base alone has to give the
    // same pixels.
    const RgbaImage before = render::flatten_without_effects(doc);
    io::flatten_objects(doc, std::nullopt);
    EXPECT_EQ(doc.base.image(), before);  // opaque base: exact; the hidden shape left no trace
}

}  // namespace
