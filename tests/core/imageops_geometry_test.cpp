/*
 * Runs crop, trim, mirror, turn, resize and canvas edits on small documents and checks both halves
 * of the result: the base image's pixels and the coordinates of the objects lying on it. Most
 * expected values are worked out by hand from the map each edit applies, while some turns are
 * compared with a second route through the render layer. Edits that have nothing to do return
 * false and must leave the revision alone, which several tests read before and after the call.
 * Objects are added in a fixed order and looked up by that index later. The last test repeats the
 * edits with one and eight threads and demands equal bytes.
 */
#include "core/model/document.hpp"
#include "core/imageops/geometry.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/render.hpp"
#include "export_test_util.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace qy::core;
using namespace qy::core::testing;
namespace io = qy::core::imageops;
using qy::test::flat_image;
using qy::test::noise_image;

// Gives direct access to the concrete kind of object i. Both lookups are checked: at() throws on a
// bad index and std::get throws when the object holds another kind. The reference points into the
// document, so fetch it again after an edit or an add instead of keeping it.
template <typename K>
K& kind_of(Document& d, std::size_t i) {
    return std::get<K>(d.objects.at(i).kind.base());
}

// Sets the id to 0 before handing the object over, so no id from the fixture helper reaches the
// document. The tests ignore the returned id and use the insertion index.
std::uint64_t add(Document& d, ObjectKind k, float rotation = 0.0f) {
    Object o = object_of(std::move(k), rotation);
    o.id = 0;
    return d.add_object(std::move(o));
}

// Works for negative sizes too: {60, 60, -20, -10} has its centre at (50, 55), the same as the
// normalised rectangle.
Point centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// Where the drawing puts a point of a rotating kind: turned by the object's
// rotation about the centre of the kind's bounds.
Point drawn(const Object& o, Point p) {
    // With y pointing down, a positive rotation turns clockwise on screen: at 90° a point one unit
    // right of the centre lands one unit below it. Expected positions in the callout test depend
    // on this sign.
    const Point c = centre(o.kind.bounds());
    const float cs = std::cos(o.rotation), sn = std::sin(o.rotation);
    const float x = p.x - c.x, y = p.y - c.y;
    return {c.x + x * cs - y * sn, c.y + x * sn + y * cs};
}

// [SECTION] Crop and trim

TEST(ImageopsCrop, ClampsToTheImageAndMovesObjects) {
    const RgbaImage img = noise_image(60, 80, true);
    struct Case {
        IRect r;
        bool changed;
        std::uint32_t w, h;
        std::int32_t left, top;
    };
    // The expected size is the overlap with the 60 × 80 image. A crop from (50, 70) of 30 × 30
    // leaves 60 − 50 = 10 by 80 − 70 = 10, and one starting at −10 begins at 0, so the objects
    // don't move.
    const Case cases[] = {
        {{100, 0, 10, 10}, false, 0, 0, 0, 0},  // wholly outside
        {{5, 5, 0, 10}, false, 0, 0, 0, 0},     // zero width
        {{-10, -10, 500, 500}, true, 60, 80, 0, 0}, {{10, 20, 30, 40}, true, 30, 40, 10, 20},
        {{50, 70, 30, 30}, true, 10, 10, 50, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h);
        Document doc = Document::create(img);
        add(doc, arrow({15, 25}, {40, 50}));
        const std::string old_id = doc.base.id();
        const auto rev = doc.revision();
        ASSERT_EQ(io::crop(doc, c.r), c.changed);
        // A refused crop must be invisible: same base id and same revision.
        if (!c.changed) {
            EXPECT_EQ(doc.base.id(), old_id);
            EXPECT_EQ(doc.revision(), rev);
            continue;
        }
        EXPECT_NE(doc.base.id(), old_id);
        ASSERT_EQ(doc.base.width(), c.w);
        ASSERT_EQ(doc.base.height(), c.h);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(doc.base.image().pixel(x, y), img.pixel(x + c.left, y + c.top));
        // Objects shift by the clamped corner, not the requested one, and are not clipped.
        // Cropping at (10, 20) puts the arrow's start at (5, 5); cropping at (50, 70) puts it at
        // (−35, −45), outside the new image but kept.
        const auto& a = kind_of<ArrowObj>(doc, 0);
        EXPECT_EQ(a.start, (Point{15.0f - c.left, 25.0f - c.top}));
    }
}

TEST(ImageopsTrim, RemovesABorderWithinTheTolerance) {
    // A white frame whose pixels vary by up to 8 around a dark 6 × 4 core.
    RgbaImage img = flat_image(20, 12, {255, 255, 255, 255});
    // The altered pixels differ from white by 8 in red and alpha, exactly the tolerance passed to
    // the trim, so this also pins the limit as inclusive. Pixel (0, 0) stays pure white, since 0 %
    // 3 is not 1.
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            if ((x + y) % 3 == 1) img.set_pixel(x, y, {247, 250, 255, 247});
    for (std::uint32_t y = 5; y < 9; ++y)
        for (std::uint32_t x = 7; x < 13; ++x) img.set_pixel(x, y, {10, 20, 30, 255});
    Document doc = Document::create(img);
    // The core starts at column 7 and row 5, so the trim must move this centre from (10, 10) to
    // (3, 5).
    add(doc, step({10, 10}, 20));
    ASSERT_TRUE(io::auto_trim(doc, 8));
    EXPECT_EQ(doc.base.width(), 6u);
    EXPECT_EQ(doc.base.height(), 4u);
    EXPECT_EQ(kind_of<StepObj>(doc, 0).center, (Point{3, 5}));
    EXPECT_FALSE(io::auto_trim(doc, 8));  // already trimmed

    // One pixel whose alpha alone differs by 9 stops the trim on its side.
    RgbaImage edge = img;
    // 255 − 246 = 9 is one over the tolerance, so column 1 and row 1 become the left and top
    // edges. Right and bottom still stop at the dark core, at column 12 and row 8.
    edge.set_pixel(1, 1, {255, 255, 255, 246});
    Document doc2 = Document::create(edge);
    ASSERT_TRUE(io::auto_trim(doc2, 8));
    EXPECT_EQ(doc2.base.width(), 12u);  // columns 1 … 12
    EXPECT_EQ(doc2.base.height(), 8u);  // rows 1 … 8
    EXPECT_EQ(doc2.base.image().pixel(0, 0), (Rgba8{255, 255, 255, 246}));

    // An image that is uniform throughout has no content to trim down to. The result must be false
    // with the image kept, not an empty base, also when it is only one pixel wide or high and
    // whatever its alpha.
    for (const RgbaImage& flat : {flat_image(1, 30, {1, 2, 3, 4}), flat_image(30, 1, {0, 0, 0, 0}),
                                  flat_image(30, 30, {9, 9, 9, 255})}) {
        Document d = Document::create(flat);
        const auto rev = d.revision();
        EXPECT_FALSE(io::auto_trim(d, 8));
        EXPECT_EQ(d.revision(), rev);
    }
}

// [SECTION] Mirror and turns

TEST(ImageopsFlip, MirrorsPixelsAndObjectsAndUndoesItself) {
    // Pixel indices and object coordinates mirror differently. At width 100 pixel column x goes to
    // 99 − x, but a point goes to 100 − x because coordinates name pixel edges. Mixing the two
    // shifts objects by one pixel.
    const RgbaImage img = noise_image(100, 40, true);
    Document doc = Document::create(img);
    add(doc, step({10, 5}, 10));
    add(doc, shape(ShapeKind::Rectangle, {10, 0, 20, 5}), 0.3f);
    ImageObj pic;
    pic.rect = {1, 2, 3, 4};
    pic.flip_v = true;
    add(doc, pic, -0.2f);
    add(doc, pen({{1, 1}, {7, 30}}));

    io::flip(doc, io::Mirror::LeftToRight);
    EXPECT_EQ(doc.base.image().pixel(0, 3), img.pixel(99, 3));
    EXPECT_EQ(doc.base.image().pixel(37, 39), img.pixel(62, 39));
    EXPECT_EQ(kind_of<StepObj>(doc, 0).center, (Point{90, 5}));
    // A rectangle's new left edge comes from its old right edge: 100 − (10 + 20) = 70. The size
    // stays positive.
    EXPECT_EQ(kind_of<ShapeObj>(doc, 1).rect, (Rect{70, 0, 20, 5}));
    // A mirror reverses the sense of turning, so the angle changes sign while the rectangle itself
    // is mirrored unrotated.
    EXPECT_FLOAT_EQ(doc.objects[1].rotation, -0.3f);
    // A left-right mirror toggles flip_h and leaves flip_v as it was. It is a toggle, not a set,
    // as the second flip below must bring it back to false.
    EXPECT_TRUE(kind_of<ImageObj>(doc, 2).flip_h);
    EXPECT_TRUE(kind_of<ImageObj>(doc, 2).flip_v);

    // Mirroring twice must restore the pixels and the whole-number coordinates exactly, with no
    // rounding left behind.
    io::flip(doc, io::Mirror::LeftToRight);
    EXPECT_EQ(doc.base.image(), img);
    EXPECT_EQ(kind_of<StepObj>(doc, 0).center, (Point{10, 5}));
    EXPECT_EQ(kind_of<ShapeObj>(doc, 1).rect, (Rect{10, 0, 20, 5}));
    EXPECT_FLOAT_EQ(doc.objects[1].rotation, 0.3f);
    EXPECT_FALSE(kind_of<ImageObj>(doc, 2).flip_h);
    EXPECT_TRUE(kind_of<ImageObj>(doc, 2).flip_v);
    EXPECT_EQ(kind_of<PenObj>(doc, 3).points, (std::vector<Point>{{1, 1}, {7, 30}}));

    io::flip(doc, io::Mirror::TopToBottom);
    EXPECT_EQ(doc.base.image().pixel(5, 0), img.pixel(5, 39));
    // At height 40, y becomes 40 − y, so 1 goes to 39 and 30 to 10, while x is kept.
    EXPECT_EQ(kind_of<PenObj>(doc, 3).points, (std::vector<Point>{{1, 39}, {7, 10}}));
    EXPECT_TRUE(doc.dirty().is_full());
}

// Three kinds show three ways of turning. Pen points are mapped one by one, the blur rectangle
// swaps its sides, and the text box keeps its size and takes the turn into its rotation.
TEST(ImageopsRotate, QuarterTurnsMapPixelsAndObjects) {
    const RgbaImage img = noise_image(100, 50, true);
    Document doc = Document::create(img);
    add(doc, pen({{10, 5}, {0, 0}}));
    BlurObj blur;
    blur.rect = {10, 5, 20, 10};
    add(doc, blur);
    add(doc, text_box({20, 10, 30, 8}), 0.25f);

    io::rotate90(doc, io::QuarterTurn::Clockwise);
    ASSERT_EQ(doc.base.width(), 50u);
    ASSERT_EQ(doc.base.height(), 100u);
    // Clockwise: pixel (i, j) goes to (H − 1 − j, i).
    for (std::uint32_t j = 0; j < 50; j += 7)
        for (std::uint32_t i = 0; i < 100; i += 9)
            ASSERT_EQ(doc.base.image().pixel(49 - j, i), img.pixel(i, j));
    // Points use H − y without the − 1 that pixel indices need: (10, 5) goes to (50 − 5, 10) =
    // (45, 10).
    EXPECT_EQ(kind_of<PenObj>(doc, 0).points[0], (Point{45, 10}));
    // The new left edge comes from the old bottom: 50 − (5 + 10) = 35. Width and height change
    // places, and no rotation is needed to describe the result.
    EXPECT_EQ(kind_of<BlurObj>(doc, 1).rect, (Rect{35, 10, 10, 20}));
    // The text box centre (35, 14) goes to (50 − 14, 35) = (36, 35). The box stays 30 × 8 about
    // that centre, and the quarter turn is added to the 0.25 it already had.
    const Rect t = kind_of<TextObj>(doc, 2).rect;
    EXPECT_EQ(t.w, 30.0f);
    EXPECT_EQ(t.h, 8.0f);
    EXPECT_EQ(centre(t), (Point{36, 35}));
    EXPECT_FLOAT_EQ(doc.objects[2].rotation, 0.25f + 1.5707964f);

    // The opposite turn now starts from a 50 × 100 base and has to undo the first one. Only the
    // angle gets a tolerance, as adding and subtracting a float π/2 may leave a rounding error.
    io::rotate90(doc, io::QuarterTurn::CounterClockwise);
    EXPECT_EQ(doc.base.image(), img);
    EXPECT_EQ(kind_of<PenObj>(doc, 0).points[0], (Point{10, 5}));
    EXPECT_EQ(kind_of<BlurObj>(doc, 1).rect, (Rect{10, 5, 20, 10}));
    EXPECT_EQ(kind_of<TextObj>(doc, 2).rect, (Rect{20, 10, 30, 8}));
    EXPECT_NEAR(doc.objects[2].rotation, 0.25f, 1e-6f);

    // The half turn starts from the restored 100 × 50 picture. Points become (100 − x, 50 − y), so
    // (10, 5) goes to (90, 45), and the blur's corner is (100 − 30, 50 − 15) = (70, 35).
    io::rotate180(doc);
    EXPECT_EQ(doc.base.image().pixel(0, 0), img.pixel(99, 49));
    EXPECT_EQ(doc.base.image().pixel(98, 3), img.pixel(1, 46));
    EXPECT_EQ(kind_of<PenObj>(doc, 0).points[0], (Point{90, 45}));
    EXPECT_EQ(kind_of<BlurObj>(doc, 1).rect, (Rect{70, 35, 20, 10}));
    EXPECT_FLOAT_EQ(doc.objects[2].rotation, 0.25f + 3.1415927f);
}

TEST(ImageopsRotate, ArbitraryAngleSizesTheCanvasAndFillsTheCorners) {
    const Rgba8 blue{0, 0, 255, 255};
    {
        Document doc = Document::create(flat_image(100, 50, blue));
        add(doc, step({10, 20}, 10));
        const std::string id = doc.base.id();
        // An angle of 0 is not refused: the call returns true and installs a base with a new id,
        // though size, pixels and objects come out unchanged.
        ASSERT_TRUE(io::rotate_arbitrary(doc, Color{0, 0, 0, 0}, 0.0f));
        EXPECT_NE(doc.base.id(), id);
        EXPECT_EQ(doc.base.width(), 100u);
        EXPECT_EQ(doc.base.height(), 50u);
        EXPECT_EQ(doc.base.image(), flat_image(100, 50, blue));
        EXPECT_EQ(kind_of<StepObj>(doc, 0).center, (Point{10, 20}));
    }
    for (const Color fill : {Color{0, 0, 0, 0}, Color{200, 100, 0, 255}}) {
        SCOPED_TRACE(fill.to_hex());
        Document doc = Document::create(flat_image(100, 50, blue));
        ASSERT_TRUE(io::rotate_arbitrary(doc, fill, 45.0f));
        // Both sides of the turned bounds are (100 + 50) × 0.7071 = 106.07, rounded up to 107 so
        // that no part of the picture is cut off.
        ASSERT_EQ(doc.base.width(), 107u);
        ASSERT_EQ(doc.base.height(), 107u);
        const RgbaImage& out = doc.base.image();
        // Besides the four corners, (20, 3) is tested because it lies well inside the canvas yet
        // off the picture. Turned back about the centre it is about 58.7 left of the middle,
        // beyond the half width of 50.
        for (auto [x, y] : {std::pair{0u, 0u}, std::pair{106u, 0u}, std::pair{0u, 106u},
                            std::pair{106u, 106u}, std::pair{20u, 3u}})
            EXPECT_EQ(out.pixel(x, y), (Rgba8{fill.r, fill.g, fill.b, fill.a})) << x << "," << y;
        EXPECT_EQ(out.pixel(53, 53), blue);
        EXPECT_EQ(out.pixel(40, 60), blue);
    }
}

TEST(ImageopsRotate, QuarterAndHalfTurnsKeepTheExactCanvas) {
    // The rotated bounds come from float sines that are not exactly 0 at
    // these angles; the canvas must not grow by a pixel for that.
    struct Case {
        float degrees;
        std::uint32_t w, h;
    };
    // Odd quarter turns swap 60 × 24 to 24 × 60 in either direction, and half and full turns keep
    // it. Negative angles and angles past 180 must give the same canvas as their equivalents.
    for (const Case c : {Case{90, 24, 60}, Case{180, 60, 24}, Case{-90, 24, 60}, Case{270, 24, 60},
                         Case{360, 60, 24}, Case{-180, 60, 24}}) {
        SCOPED_TRACE(c.degrees);
        Document doc = Document::create(flat_image(60, 24, {1, 2, 3, 255}));
        ASSERT_TRUE(io::rotate_arbitrary(doc, Color{0, 0, 0, 0}, c.degrees));
        EXPECT_EQ(doc.base.width(), c.w);
        EXPECT_EQ(doc.base.height(), c.h);
    }
}

TEST(ImageopsRotate, ArbitraryTurnMatchesDrawingThePixmapTurned) {
    // The turn has its own sampling loop; it must agree with the drawing
    // layer's bicubic draw of the same map onto the fill (within rounding).
    const RgbaImage img = noise_image(61, 37, true);
    const Color fill{30, 60, 90, 160};
    for (float deg : {17.0f, -100.0f, 180.0f}) {
        SCOPED_TRACE(deg);
        Document doc = Document::create(img);
        ASSERT_TRUE(io::rotate_arbitrary(doc, fill, deg));
        const std::uint32_t nw = doc.base.width(), nh = doc.base.height();
        Pixmap want = QY_MUST(Pixmap::create(nw, nh));
        // The pixmap wants colours already multiplied by alpha, rounded to nearest: a red of 30 at
        // alpha 160 is 4800 / 255 = 18.8, stored as 19. Alpha itself goes in unchanged.
        const auto pm = [&](std::uint8_t c) {
            return static_cast<std::uint8_t>((c * fill.a + 127) / 255);
        };
        want.fill(Rgba8{pm(fill.r), pm(fill.g), pm(fill.b), fill.a});
        // The steps apply in reading order: move the picture's centre to the origin, turn, then
        // move to the centre of the new canvas. Any other order would turn about a corner. The
        // halves stay fractional, 30.5 and 18.5, as integer halves would shift the draw by half a
        // pixel.
        const auto m = render::Affine::translate(-61 / 2.0, -37 / 2.0)
                           .then(render::Affine::rotate(deg * 0.017453292f))
                           .then(render::Affine::translate(nw / 2.0, nh / 2.0));
        render::draw_pixmap(want, Document::create(img).base.pixmap(), m, 1.0f,
                            render::Filter::Bicubic);
        const RgbaImage ref = QY_MUST(raster::pixmap_to_rgba(want));
        int worst = 0;
        for (std::uint32_t y = 0; y < nh; ++y)
            for (std::uint32_t x = 0; x < nw; ++x) {
                // Both images hold straight colour here, and dividing by a small alpha magnifies
                // rounding: at alpha 8 one premultiplied step is worth about 32 colour steps.
                // Below 16 the tolerance of 255 switches the colour check off, while alpha is
                // still compared for each pixel.
                const Rgba8 a = doc.base.image().pixel(x, y), b = ref.pixel(x, y);
                // Colour of nearly transparent pixels is coarse either way.
                const int tol = std::min(a.a, b.a) < 16 ? 255 : 0;
                for (int d : {a.r - b.r, a.g - b.g, a.b - b.b})
                    worst = std::max(worst, std::abs(d) > tol ? std::abs(d) : 0);
                worst = std::max(worst, std::abs(a.a - b.a));
            }
        EXPECT_LE(worst, 2);
    }
}

TEST(ImageopsRotate, TurnedRedactionKeepsCoveringItsArea) {
    // A square blur turned by 45° spans a diamond; the region must hold it,
    // not collapse onto the turned diagonal.
    Document doc = Document::create(flat_image(100, 100, {9, 9, 9, 255}));
    BlurObj blur;
    blur.rect = {0, 0, 10, 10};
    add(doc, blur);
    SpotlightObj spot;
    // The negative size covers x 40 to 60 and y 50 to 60. The turned region must cover that area
    // and come back with positive sides.
    spot.rect = {60, 60, -20, -10};  // dragged up and left
    add(doc, spot);
    ASSERT_TRUE(io::rotate_arbitrary(doc, Color{0, 0, 0, 0}, 45.0f));
    // At 45° sine and cosine are equal, so c stands for both. A square document gives a square
    // canvas, so the one half side ncx serves for x and y alike.
    const float c = std::sqrt(2.0f) / 2.0f, ncx = doc.base.width() / 2.0f;
    auto p = [&](Point q) {
        const float x = q.x - 50, y = q.y - 50;
        return Point{x * c - y * c + ncx, x * c + y * c + ncx};
    };
    // The region is the upright box around the diamond, whose diagonal is 10 × √2 = 14.142. It
    // covers more than the original square, which is the price of keeping each corner inside.
    const Rect b = kind_of<BlurObj>(doc, 0).rect;
    EXPECT_NEAR(b.w, 14.142f, 1e-2f);
    EXPECT_NEAR(b.h, 14.142f, 1e-2f);
    const Rect s = kind_of<SpotlightObj>(doc, 1).rect;
    EXPECT_GT(s.w, 0.0f);
    EXPECT_GT(s.h, 0.0f);
    for (Point q : {Point{0, 0}, Point{10, 0}, Point{0, 10}, Point{10, 10}}) {
        const Point m = p(q);
        EXPECT_GE(m.x, b.x - 1e-3f);
        EXPECT_LE(m.x, b.x + b.w + 1e-3f);
        EXPECT_GE(m.y, b.y - 1e-3f);
        EXPECT_LE(m.y, b.y + b.h + 1e-3f);
    }
    // These are the corners of the area after normalising the negative size, not of the rectangle
    // as stored.
    for (Point q : {Point{40, 50}, Point{60, 50}, Point{40, 60}, Point{60, 60}}) {
        const Point m = p(q);
        EXPECT_GE(m.x, s.x - 1e-3f);
        EXPECT_LE(m.x, s.x + s.w + 1e-3f);
        EXPECT_GE(m.y, s.y - 1e-3f);
        EXPECT_LE(m.y, s.y + s.h + 1e-3f);
    }
}

TEST(ImageopsRotate, CalloutTailsAndBubbleFollowTheTurnOnce) {
    // Where each tail tip and the bubble's centre are drawn after a turn must
    // be the turned place of where they were drawn before, for quarter, half
    // and odd turns, also for a callout that was already rotated.
    struct Case {
        const char* name;
        std::function<void(Document&)> op;
    };
    const Case cases[] = {
        {"cw", [](Document& d) { io::rotate90(d, io::QuarterTurn::Clockwise); }},
        {"ccw", [](Document& d) { io::rotate90(d, io::QuarterTurn::CounterClockwise); }},
        {"180", [](Document& d) { io::rotate180(d); }},
        {"33", [](Document& d) { ASSERT_TRUE(io::rotate_arbitrary(d, Color{}, 33.0f)); }},
        {"flip", [](Document& d) { io::flip(d, io::Mirror::LeftToRight); }},
    };
    for (float start_rotation : {0.0f, 0.4f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " from " << start_rotation);
            Document doc = Document::create(flat_image(120, 80, {1, 1, 1, 255}));
            add(doc, callout({20, 10, 40, 20}, {{90, 60}, {10, 70}}), start_rotation);
            // This must be a copy: the edit changes the object in the document, and the positions
            // from before are needed afterwards.
            const Object before = doc.objects[0];
            const std::uint32_t w = doc.base.width(), h = doc.base.height();
            c.op(doc);
            // The map for odd turns needs the new canvas size, so it can only be built after the
            // edit. The lambdas capture these locals by reference and are called only within this
            // round of the loop.
            const std::uint32_t nw = doc.base.width(), nh = doc.base.height();
            // The map of picture positions, told by where the corners went.
            std::function<Point(Point)> p;
            const std::string name = c.name;
            // With h = 80 a tail at (90, 60) goes to (80 − 60, 90) = (20, 90).
            if (name == "cw") p = [&](Point q) { return Point{float(h) - q.y, q.x}; };
            if (name == "ccw") p = [&](Point q) { return Point{q.y, float(w) - q.x}; };
            if (name == "180") p = [&](Point q) { return Point{float(w) - q.x, float(h) - q.y}; };
            if (name == "flip") p = [&](Point q) { return Point{float(w) - q.x, q.y}; };
            if (name == "33")
                p = [&](Point q) {
                    // An odd turn goes about the old centre and lands about the new one, hence w /
                    // 2 going in and nw / 2 coming out.
                    const float t = 33.0f * 0.017453292f, x = q.x - w / 2.0f, y = q.y - h / 2.0f;
                    return Point{x * std::cos(t) - y * std::sin(t) + nw / 2.0f,
                                 x * std::sin(t) + y * std::cos(t) + nh / 2.0f};
                };
            const Object& after = doc.objects[0];
            const auto& cb = std::get<CalloutObj>(before.kind.base());
            const auto& ca = std::get<CalloutObj>(after.kind.base());
            ASSERT_EQ(ca.tails.size(), 2u);
            for (std::size_t i = 0; i < 2; ++i) {
                // Stored tails are not compared directly, because the object's rotation is applied
                // on top of them when drawing. If an edit turned the tails and also raised the
                // rotation without allowing for it, the turn would count twice and the drawn
                // places would part.
                const Point want = p(drawn(before, cb.tails[i]));
                const Point got = drawn(after, ca.tails[i]);
                EXPECT_NEAR(got.x, want.x, 1e-2f) << "tail " << i;
                EXPECT_NEAR(got.y, want.y, 1e-2f) << "tail " << i;
            }
            const Point want = p(drawn(before, centre(cb.rect)));
            const Point got = drawn(after, centre(ca.rect));
            EXPECT_NEAR(got.x, want.x, 1e-2f);
            EXPECT_NEAR(got.y, want.y, 1e-2f);
            // The bubble keeps its 40 × 20 under each of these edits, quarter turns included; the
            // turn is carried by the rotation alone.
            EXPECT_EQ(ca.rect.w, 40.0f);
            EXPECT_EQ(ca.rect.h, 20.0f);
        }
    }
}

TEST(ImageopsRotate, TurnedCalloutDrawsAsTheTurnedPicture) {
    // Drawing the document after the turn must give the picture of before,
    // turned: bubble over its place, both tails pointing where they did.
    const std::function<bool(Document&)> ops[] = {
        [](Document& d) { return io::rotate90(d, io::QuarterTurn::Clockwise), true; },
        [](Document& d) { return io::rotate90(d, io::QuarterTurn::CounterClockwise), true; },
        [](Document& d) { return io::rotate180(d), true; },
        [](Document& d) { return io::rotate_arbitrary(d, Color{}, 33.0f); },
        [](Document& d) { return io::flip(d, io::Mirror::TopToBottom), true; },
    };
    for (float start_rotation : {0.0f, 0.3f}) {
        for (std::size_t i = 0; i < std::size(ops); ++i) {
            SCOPED_TRACE(::testing::Message() << "op " << i << " from " << start_rotation);
            Document doc = Document::create(flat_image(160, 120, {255, 255, 255, 255}));
            CalloutObj c = callout({50, 40, 50, 30}, {{150, 110}, {10, 100}});
            // Without text no glyph edges can add to the count of differing pixels.
            c.text.clear();
            c.fill = SolidPaint{Color{20, 90, 200, 255}};
            c.stroke = stroke_of(3, Color{200, 20, 20, 255});
            add(doc, c, start_rotation);

            // Two routes to one picture: here the callout is painted into the base and then turned
            // as pixels, while below the document is turned with the callout as an object and
            // painted last. Flattening must come before the edit on doc, or both routes would be
            // the same.
            Document turned_picture = Document::create(render::flatten(doc));
            ASSERT_TRUE(ops[i](turned_picture));
            ASSERT_TRUE(ops[i](doc));
            const RgbaImage want = turned_picture.base.image();
            const RgbaImage got = render::flatten(doc);
            ASSERT_EQ(got.width(), want.width());
            ASSERT_EQ(got.height(), want.height());
            std::size_t differ = 0, coloured = 0;
            for (std::uint32_t y = 0; y < got.height(); ++y)
                for (std::uint32_t x = 0; x < got.width(); ++x) {
                    const Rgba8 a = got.pixel(x, y), b = want.pixel(x, y);
                    // This picks the fill (20, 90, 200) and neither the white ground nor the red
                    // stroke. The bubble alone covers about 1500 pixels, part of them under the
                    // stroke, so passing the limit below needs filled tails as well.
                    coloured += b.b > 150 && b.r < 100;
                    const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g),
                                            std::abs(a.b - b.b), std::abs(a.a - b.a)});
                    // Resampled edges differ in shade, so a pixel counts only past 64 in some
                    // channel. On a 160 × 120 canvas fewer than 96 such pixels are allowed, too
                    // few for a misplaced tail to hide in.
                    differ += d > 64;
                }
            EXPECT_GT(coloured, 1500u);  // the callout is really there
            // Only anti-aliased edges may differ.
            EXPECT_LT(differ, got.width() * got.height() / 200) << differ << " pixels differ";
        }
    }
}

// [SECTION] Resize and canvas

TEST(ImageopsResize, ScalesPixelsAndObjects) {
    // Halving only the width gives factors 0.5 and 1, so any mix-up of the axes shows. Positions
    // and rectangles use the factor of their own axis: (100, 50) becomes (50, 50).
    Document doc = Document::create(noise_image(200, 100, false));
    add(doc, pen({{10, 10}, {100, 50}}, 4.0f));
    TextObj text = text_box({10, 10, 80, 30});
    text.style.font.size = 20;
    add(doc, text);
    add(doc, shape(ShapeKind::Ellipse, {40, 10, 20, 20}, std::nullopt, stroke_of(5)));
    add(doc, step({100, 50}, 20));
    CalloutObj call = callout({0, 0, 50, 50}, {{100, 80}});
    call.text_style.font.size = 30;
    add(doc, call);
    ASSERT_TRUE(io::resize(doc, 100, 100, 3));
    EXPECT_EQ(doc.base.width(), 100u);
    EXPECT_EQ(doc.base.height(), 100u);
    const auto& p = kind_of<PenObj>(doc, 0);
    EXPECT_EQ(p.points[1], (Point{50, 50}));
    // A pen width has no axis and takes the mean of the factors, 0.75: 4 becomes 3, and the step's
    // size 20 becomes 15 below. A geometric mean would give 2.83 here.
    EXPECT_FLOAT_EQ(p.stroke.width, 3.0f);
    // The font size does not follow that mean, which would have made it 15.
    EXPECT_FLOAT_EQ(kind_of<TextObj>(doc, 1).style.font.size, 20.0f);
    EXPECT_EQ(kind_of<TextObj>(doc, 1).rect, (Rect{5, 10, 40, 30}));
    EXPECT_EQ(kind_of<ShapeObj>(doc, 2).rect, (Rect{20, 10, 10, 20}));
    EXPECT_FLOAT_EQ(kind_of<ShapeObj>(doc, 2).stroke->width, 5.0f);  // strokes of shapes stay
    EXPECT_EQ(kind_of<StepObj>(doc, 3).center, (Point{50, 50}));
    EXPECT_FLOAT_EQ(kind_of<StepObj>(doc, 3).size, 15.0f);
    EXPECT_EQ(kind_of<CalloutObj>(doc, 4).tails[0], (Point{50, 80}));
    EXPECT_EQ(kind_of<CalloutObj>(doc, 4).rect, (Rect{0, 0, 25, 50}));

    const auto rev = doc.revision();
    const std::string id = doc.base.id();
    // The current size and a zero side are refused as well. One pair of revision and id read
    // beforehand covers all four refusals.
    EXPECT_FALSE(io::resize(doc, 100, 100, 2));
    EXPECT_FALSE(io::resize(doc, 0, 100, 2));
    EXPECT_FALSE(io::resize(doc, 100, 0, 2));
    EXPECT_FALSE(io::resize(doc, 30000, 30000, 0));  // beyond the pixel budget
    EXPECT_EQ(doc.revision(), rev);
    EXPECT_EQ(doc.base.id(), id);
}

TEST(ImageopsResize, FiltersByIndex) {
    // A 2 × 1 black-white image doubled: nearest keeps hard halves, the
    // smooth filters put grey in between.
    RgbaImage img = QY_MUST(RgbaImage::create(2, 1));
    img.set_pixel(0, 0, {0, 0, 0, 255});
    img.set_pixel(1, 0, {255, 255, 255, 255});
    for (std::uint8_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(int(f));
        Document doc = Document::create(img);
        ASSERT_TRUE(io::resize(doc, 8, 1, f));
        // The row grows from 2 to 8 pixels. Output pixel 3 has its centre at 3.5 / 4 = 0.875 in
        // the source, still inside the black pixel for nearest, but between the two centres at 0.5
        // and 1.5 for a filter that blends.
        const std::uint8_t mid = doc.base.image().pixel(3, 0).r;
        if (f == 0)
            EXPECT_EQ(mid, 0);
        else
            EXPECT_GT(mid, 20);
        EXPECT_EQ(doc.base.image().pixel(0, 0).r, 0);
    }
}

TEST(ImageopsCanvas, AnchorPlacesThePicture) {
    const RgbaImage img = noise_image(100, 100, true);
    const Color fill{10, 200, 30, 255};
    struct Case {
        std::uint32_t w, h;
        std::uint8_t anchor;
        std::int32_t dx, dy;
    };
    // Anchors count row by row from the top-left, so 4 is the centre, 7 the middle of the bottom
    // row and 8 the bottom-right. Anchor 7 takes half the extra width, (120 − 100) / 2 = 10, but
    // all the extra height, 101 − 100 = 1. Negative offsets crop the picture.
    const Case cases[] = {
        {201, 100, 4, 51, 0},   // 50.5 to the nearest, halves away from zero
        {150, 120, 0, 0, 0},    // grow from the top-left: all stays
        {60, 70, 8, -40, -30},  // shrink from the bottom-right
        {80, 80, 4, -10, -10},  // shrink about the centre
        {120, 101, 7, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " @" << int(c.anchor));
        Document doc = Document::create(img);
        add(doc, step({50, 50}, 10));
        ASSERT_TRUE(io::canvas_size(doc, c.w, c.h, c.anchor, fill));
        const RgbaImage& out = doc.base.image();
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        EXPECT_EQ(kind_of<StepObj>(doc, 0).center, (Point{50.0f + c.dx, 50.0f + c.dy}));
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                // The subtraction is done in signed 64 bits because x and y are unsigned. At x = 0
                // with dx = 51 the source column is −51, which must read as outside and so as
                // fill, not wrap round.
                const std::int64_t sx = std::int64_t{x} - c.dx, sy = std::int64_t{y} - c.dy;
                const bool inside = sx >= 0 && sy >= 0 && sx < 100 && sy < 100;
                const Rgba8 want = inside ? img.pixel(sx, sy) : Rgba8{10, 200, 30, 255};
                ASSERT_EQ(out.pixel(x, y), want) << x << "," << y;
            }
    }
}

TEST(ImageopsCanvas, ExpandToFitGrowsOnlyWhereObjectsReach) {
    const Color fill{255, 0, 0, 255};
    Document doc = Document::create(flat_image(50, 40, {0, 0, 255, 255}));
    BlurObj blur;
    blur.rect = {-18.5f, 5, 10, 10};  // its margin of 2 reaches x = −20.5
    add(doc, blur);
    add(doc, step({25, 20}, 10));
    ASSERT_TRUE(io::expand_to_fit_objects(doc, fill));
    // The reach of −20.5 is rounded outwards to 21 columns, so 50 becomes 71. The height stays, as
    // both objects lie within it.
    EXPECT_EQ(doc.base.width(), 71u);
    EXPECT_EQ(doc.base.height(), 40u);
    EXPECT_EQ(doc.base.image().pixel(0, 0), (Rgba8{255, 0, 0, 255}));
    // Column 20 is the last new one and column 21 the first of the old picture, so the objects
    // move by 21 as well: the step from 25 to 46, the blur from −18.5 to 2.5.
    EXPECT_EQ(doc.base.image().pixel(20, 39), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(doc.base.image().pixel(21, 0), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(kind_of<StepObj>(doc, 1).center, (Point{46, 20}));
    EXPECT_FLOAT_EQ(kind_of<BlurObj>(doc, 0).rect.x, 2.5f);
    EXPECT_FALSE(io::expand_to_fit_objects(doc, fill));  // everything fits now

    Document hidden = Document::create(flat_image(50, 40, {0, 0, 255, 255}));
    add(hidden, blur);
    // A hidden object does not make the canvas grow, though the same blur did so above.
    hidden.objects[0].hidden = true;
    EXPECT_FALSE(io::expand_to_fit_objects(hidden, fill));
    Document none = Document::create(flat_image(5, 4, {0, 0, 255, 255}));
    EXPECT_FALSE(io::expand_to_fit_objects(none, fill));
}

TEST(ImageopsGeometry, SameBytesWithOneAndEightThreads) {
    // Neither 173 nor 91 divides by 8, so eight threads cannot all get equal shares of the rows or
    // columns.
    const RgbaImage img = noise_image(173, 91, true);
    const std::function<void(Document&)> ops[] = {
        [](Document& d) { io::rotate90(d, io::QuarterTurn::Clockwise); },
        [](Document& d) { io::flip(d, io::Mirror::LeftToRight); },
        [](Document& d) {
            ASSERT_TRUE(io::rotate_arbitrary(d, Color{5, 6, 7, 100}, 17.0f));
        },
        [](Document& d) { ASSERT_TRUE(io::resize(d, 401, 57, 3)); },
        [](Document& d) { ASSERT_TRUE(io::resize(d, 64, 300, 2)); },
        [](Document& d) {
            ASSERT_TRUE(io::canvas_size(d, 300, 50, 4, Color{1, 2, 3, 4}));
        },
    };
    for (std::size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        // Each thread count starts from its own fresh document, since the edits replace the base.
        // Exact equality means no pixel may depend on how the work was split.
        Document one = Document::create(img), eight = Document::create(img);
        with_thread_count(1, [&] { ops[i](one); });
        with_thread_count(8, [&] { ops[i](eight); });
        EXPECT_EQ(one.base.image(), eight.base.image());
    }
}

}  // namespace
