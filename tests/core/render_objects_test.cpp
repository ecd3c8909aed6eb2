#include "core/render/draw.hpp"
#include "core/render/render.hpp"
#include "core/render/stamps.hpp"

#include "object_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qy::core;
namespace render = qy::core::render;
namespace fx = qy::core::testing;
using render::LineCap;
using render::LineJoin;

constexpr Color k_red{255, 0, 0, 255};
constexpr Color k_blue{0, 0, 255, 255};
constexpr Color k_black{0, 0, 0, 255};

RgbaImage solid_image(std::uint32_t w, std::uint32_t h, Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, c);
    return img;
}

// Renders `objects` (bottom first) on a transparent w × h base, ids from 1.
Pixmap render_objects(std::vector<Object> objects, std::uint32_t w = 160, std::uint32_t h = 160,
                      Rgba8 base = {}) {
    Document doc = Document::create(solid_image(w, h, base));
    for (Object& o : objects) doc.add_object(std::move(o));
    return render::render_upto(doc, {0, 0, w, h}, doc.objects.size());
}

Pixmap render_one(ObjectKind kind, float rotation = 0, std::uint32_t w = 160, std::uint32_t h = 160,
                  Rgba8 base = {}) {
    return render_objects({fx::object_of(std::move(kind), rotation)}, w, h, base);
}

bool opaque(Rgba8 p, Color c) { return p == Rgba8{c.r, c.g, c.b, 255}; }
std::string describe(Rgba8 p) {
    return ::testing::PrintToString(std::array<int, 4>{p.r, p.g, p.b, p.a});
}

std::size_t count_if_pixels(const Pixmap& pm, auto pred) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x) n += pred(pm.pixel(x, y), x, y) ? 1 : 0;
    return n;
}

Paint solid(Color c) { return Paint{SolidPaint{c}}; }

// [SECTION] Outline stroke

TEST(RenderObjects, OutlineStrokeStyles) {
    struct Case {
        DashStyle dash;
        LineCap given;
        float width;
        LineCap cap;
        float want_width;
        std::vector<float> intervals;
    } cases[] = {
        {DashStyle::Solid, LineCap::Butt, 3, LineCap::Butt, 3, {}},
        {DashStyle::Dash, LineCap::Butt, 3, LineCap::Butt, 3, {9, 6}},
        {DashStyle::Dot, LineCap::Butt, 3, LineCap::Round, 3, {0.01f, 6}},
        {DashStyle::DashDot, LineCap::Square, 2, LineCap::Round, 2, {6, 3, 0.01f, 3}},
        {DashStyle::LongDash, LineCap::Round, 2, LineCap::Round, 2, {12, 5}},
        // Thin and absent widths: at least 0.1, dashes computed for at least 1.
        {DashStyle::Dash, LineCap::Butt, 0, LineCap::Butt, 0.1f, {3, 2}},
        {DashStyle::Solid, LineCap::Butt, -4, LineCap::Butt, 0.1f, {}},
        {DashStyle::Dash,
         LineCap::Butt,
         std::numeric_limits<float>::quiet_NaN(),
         LineCap::Butt,
         0.1f,
         {3, 2}},
        // A pattern no rasteriser can follow draws solid.
        {DashStyle::Dash,
         LineCap::Butt,
         std::numeric_limits<float>::infinity(),
         LineCap::Butt,
         std::numeric_limits<float>::infinity(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.dash) << " width " << c.width);
        const auto s = render::outline_stroke(c.dash, c.given, c.width);
        EXPECT_EQ(s.cap, c.cap);
        EXPECT_EQ(s.join, LineJoin::Round);
        EXPECT_EQ(s.miter_limit, 4);
        EXPECT_EQ(s.width, c.want_width);
        EXPECT_EQ(s.dash_offset, 0);
        ASSERT_EQ(s.dash.size(), c.intervals.size());
        for (std::size_t i = 0; i < c.intervals.size(); ++i)
            EXPECT_FLOAT_EQ(s.dash[i], c.intervals[i]);
    }
}

// [SECTION] Shapes

TEST(RenderObjects, ShapeFillsInsideOnlyAndMirroredRectsMatch) {
    const auto kind = fx::shape(ShapeKind::Rectangle, {20, 30, 60, 40}, solid(k_red));
    const Pixmap pm = render_one(kind);
    EXPECT_TRUE(opaque(pm.pixel(50, 50), k_red));
    EXPECT_TRUE(opaque(pm.pixel(20, 30), k_red));
    EXPECT_TRUE(opaque(pm.pixel(79, 69), k_red));
    for (auto [x, y] : {std::pair{19, 50}, {80, 50}, {50, 29}, {50, 70}, {0, 0}})
        EXPECT_EQ(pm.pixel(x, y).a, 0) << x << "," << y;

    for (ShapeKind k : {ShapeKind::Rectangle, ShapeKind::Ellipse, ShapeKind::Star, ShapeKind::Heart,
                        ShapeKind::ArrowRight}) {
        SCOPED_TRACE(int(k));
        const Pixmap a =
            render_one(fx::shape(k, {20, 30, 60, 40}, solid(k_red), fx::stroke_of(3, k_blue)));
        const Pixmap b =
            render_one(fx::shape(k, {80, 70, -60, -40}, solid(k_red), fx::stroke_of(3, k_blue)));
        EXPECT_EQ(a, b);
        EXPECT_GT(count_if_pixels(a, [](Rgba8 p, auto, auto) { return p.a > 0; }), 0u);
    }
    // A callout dragged up and left, with a tail, turned: the same picture.
    CalloutObj up = fx::callout({120, 90, -80, -50}, {{130, 140}});
    up.fill = solid(k_red);
    up.stroke = fx::stroke_of(2, k_blue);
    CalloutObj down = up;
    down.rect = {40, 40, 80, 50};
    EXPECT_EQ(render_one(up, 0.3f), render_one(down, 0.3f));
}

TEST(RenderObjects, ShapeStrokeWidthZeroShowsNoOutline) {
    const auto filled = fx::shape(ShapeKind::Ellipse, {20, 20, 80, 60}, solid(k_red));
    auto zero = filled;
    zero.stroke = fx::stroke_of(0, k_blue);
    EXPECT_EQ(render_one(filled), render_one(zero));
    auto thick = filled;
    thick.stroke = fx::stroke_of(4, k_blue);
    const Pixmap pm = render_one(thick);
    EXPECT_TRUE(opaque(pm.pixel(20, 50), k_blue));  // the stroke straddles the edge
    EXPECT_TRUE(opaque(pm.pixel(60, 50), k_red));
}

TEST(RenderObjects, DashedOutlineLeavesGaps) {
    // A 4 px dashed outline on a 120 px wide rectangle: dashes of 12, gaps of 8.
    Stroke dashed = fx::stroke_of(4, k_blue);
    dashed.dash = DashStyle::Dash;
    const Pixmap pm =
        render_one(fx::shape(ShapeKind::Rectangle, {20, 40, 120, 60}, std::nullopt, dashed));
    // Along the top edge (y = 40), starting at the top-left corner.
    std::size_t on = 0, off = 0;
    for (std::uint32_t x = 21; x < 139; ++x) (pm.pixel(x, 40).a > 200 ? on : off) += 1;
    EXPECT_NEAR(double(on) / double(on + off), 0.6, 0.08) << on << " on, " << off << " off";
    EXPECT_TRUE(opaque(pm.pixel(25, 40), k_blue));  // first dash
    EXPECT_EQ(pm.pixel(35, 40).a, 0);               // first gap: 32..40
    EXPECT_EQ(pm.pixel(80, 70).a, 0);               // no fill
}

TEST(RenderObjects, RotationTurnsAboutTheBoundsCentre) {
    // A 100 × 20 bar centred on (80, 80), turned a quarter: it stands upright.
    const auto bar = fx::shape(ShapeKind::Rectangle, {30, 70, 100, 20}, solid(k_red));
    const Pixmap turned = render_one(bar, float(std::numbers::pi / 2));
    EXPECT_TRUE(opaque(turned.pixel(80, 35), k_red));
    EXPECT_TRUE(opaque(turned.pixel(80, 125), k_red));
    EXPECT_EQ(turned.pixel(40, 80).a, 0);
    EXPECT_EQ(turned.pixel(120, 80).a, 0);
    // Arrows ignore the rotation.
    auto arrow = fx::arrow({20, 80}, {140, 80}, 6);
    EXPECT_EQ(render_one(arrow, 1.0f), render_one(arrow, 0));
}

// [SECTION] Text boxes and callouts

TEST(RenderObjects, TextBoxBackgroundBorderAndText) {
    TextObj box = fx::text_box({20, 20, 120, 60}, "Hello");
    box.background = solid(k_blue);
    box.style.color = k_red;
    box.style.font.size = 24;
    const Pixmap with_text = render_one(box);
    box.text.clear();
    const Pixmap empty = render_one(box);
    // The empty box is the background alone; the text adds red pixels inside it.
    EXPECT_EQ(count_if_pixels(empty, [](Rgba8 p, auto, auto) { return p.r > 0; }), 0u);
    EXPECT_TRUE(opaque(empty.pixel(80, 50), k_blue));
    const auto reds = [](Rgba8 p, auto, auto) { return p.r > 128; };
    EXPECT_GT(count_if_pixels(with_text, reds), 50u);
    // The text starts at the padding: nothing red left of x = 26 or above y = 26.
    EXPECT_EQ(
        count_if_pixels(with_text, [](Rgba8 p, std::uint32_t x,
                                      std::uint32_t y) { return p.r > 0 && (x < 26 || y < 26); }),
        0u);

    // A border of width 0 is still a faint hairline; a border of width 3 is solid.
    TextObj framed = fx::text_box({20.5f, 20.5f, 100, 50}, "");
    framed.border = fx::stroke_of(0, k_black);
    const Pixmap hair = render_one(framed);
    EXPECT_GT(hair.pixel(60, 20).a, 0);
    EXPECT_LT(hair.pixel(60, 20).a, 64);
    framed.border->width = 3;
    EXPECT_EQ(render_one(framed).pixel(60, 20).a, 255);
}

TEST(RenderObjects, TextBlockVerticalAlignment) {
    // The row band where ink lands, for each alignment, in a tall box.
    const auto ink_rows = [](VAlign v) {
        TextObj box = fx::text_box({10, 10, 140, 140}, "Ag");
        box.style.valign = v;
        const Pixmap pm = render_one(box);
        int top = 1000, bottom = -1;
        for (std::uint32_t y = 0; y < pm.height(); ++y)
            for (std::uint32_t x = 0; x < pm.width(); ++x)
                if (pm.pixel(x, y).a > 128) top = std::min(top, int(y)), bottom = int(y);
        return std::pair{top, bottom};
    };
    // One 30 px line in a 128 px inner box: middle moves it by 49, bottom by 98.
    const auto [t0, b0] = ink_rows(VAlign::Top);
    const auto [t1, b1] = ink_rows(VAlign::Middle);
    const auto [t2, b2] = ink_rows(VAlign::Bottom);
    EXPECT_GE(t0, 16);
    EXPECT_LT(b0, 16 + 40);
    EXPECT_EQ(t1 - t0, 49);
    EXPECT_EQ(b1 - b0, 49);
    EXPECT_EQ(t2 - t0, 98);
    EXPECT_EQ(b2 - b0, 98);
}

TEST(RenderObjects, EditedTextShowsTheBoxOnly) {
    TextObj box = fx::text_box({20, 20, 120, 60}, "Hello");
    box.background = solid(k_blue);
    box.style.color = k_red;
    Document doc = Document::create(solid_image(160, 160, {}));
    const auto id = doc.add_object(fx::object_of(box));
    render::RenderOptions editing;
    editing.editing = id;
    const Pixmap pm = render::render_upto(doc, {0, 0, 160, 160}, 1, editing);
    box.text.clear();
    EXPECT_EQ(pm, render_one(box));
}

CalloutObj bubble_with_tail(std::optional<Paint> fill) {
    CalloutObj c;
    c.shape = CalloutShape::Rectangle;
    c.rect = {20, 20, 100, 60};  // centre (70, 50), bottom edge y = 80
    c.tails = {{70, 150}};
    c.fill = std::move(fill);
    c.stroke = fx::stroke_of(4, k_blue);
    return c;
}

TEST(RenderObjects, CalloutOuterPassHidesTheSeam) {
    // Opaque fill: double-width strokes go first, the fill covers their inner
    // half, so where the bubble's edge crosses the tail there is fill.
    const Pixmap joined = render_one(bubble_with_tail(solid(k_red)), 0, 160, 170);
    EXPECT_TRUE(opaque(joined.pixel(70, 80), k_red)) << describe(joined.pixel(70, 80));
    EXPECT_TRUE(opaque(joined.pixel(70, 60), k_red));
    // The outline stays w wide around the union: blue just outside the bubble.
    EXPECT_TRUE(opaque(joined.pixel(21, 50), k_red)) << describe(joined.pixel(21, 50));
    EXPECT_TRUE(opaque(joined.pixel(16, 50), k_blue)) << describe(joined.pixel(16, 50));
    EXPECT_TRUE(opaque(joined.pixel(19, 50), k_blue)) << describe(joined.pixel(19, 50));
    EXPECT_EQ(joined.pixel(15, 50).a, 0);

    // A fully transparent fill: normal strokes after the fill show the seam.
    const Pixmap seam = render_one(bubble_with_tail(solid(Color{255, 0, 0, 0})), 0, 160, 170);
    EXPECT_TRUE(opaque(seam.pixel(70, 80), k_blue)) << describe(seam.pixel(70, 80));
    EXPECT_EQ(seam.pixel(70, 60).a, 0);
    EXPECT_EQ(seam.pixel(17, 50).a, 0);
}

TEST(RenderObjects, UnderlineCalloutWithoutStrokeUsesTheTextColour) {
    CalloutObj c;
    c.shape = CalloutShape::Underline;
    c.rect = {20, 20, 100, 60};
    c.tails = {{10, 140}};
    c.text_style.color = k_red;
    const Pixmap pm = render_one(c);
    EXPECT_TRUE(opaque(pm.pixel(70, 80), k_red)) << describe(pm.pixel(70, 80));
    EXPECT_EQ(pm.pixel(70, 82).a, 0);  // 2 px wide: y 79..81
    EXPECT_EQ(pm.pixel(70, 50).a, 0);  // no body
}

TEST(RenderObjects, CalloutTextArea) {
    struct Case {
        CalloutShape shape;
        Rect want;
    } cases[] = {
        // r = (10, 20, 200, 100), padding 6.
        {CalloutShape::Cloud, {10 + 34 + 6, 20 + 19 + 6, 132 - 12, 62 - 12}},
        {CalloutShape::Thought, {10 + 34 + 6, 20 + 19 + 6, 132 - 12, 62 - 12}},
        {CalloutShape::Ellipse, {10 + 28 + 6, 20 + 14 + 6, 144 - 12, 72 - 12}},
        {CalloutShape::Pill, {10 + 30 + 6, 20 + 6, 140 - 12, 100 - 12}},
        {CalloutShape::RoundedRectangle, {16, 26, 188, 88}},
        {CalloutShape::Rectangle, {16, 26, 188, 88}},
        {CalloutShape::ArrowBox, {16, 26, 188, 88}},
        {CalloutShape::Underline, {16, 26, 188, 88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.shape));
        CalloutObj callout;
        callout.shape = c.shape;
        callout.rect = {210, 120, -200, -100};  // dragged up and left
        const Rect a = render::callout_text_area(callout);
        EXPECT_NEAR(a.x, c.want.x, 1e-3f);
        EXPECT_NEAR(a.y, c.want.y, 1e-3f);
        EXPECT_NEAR(a.w, c.want.w, 1e-3f);
        EXPECT_NEAR(a.h, c.want.h, 1e-3f);
    }
    // Inset never leaves less than a pixel; a short pill keeps a 4 px width.
    CalloutObj tiny;
    tiny.shape = CalloutShape::Pill;
    tiny.rect = {0, 0, 10, 40};
    EXPECT_EQ(render::callout_text_area(tiny), (Rect{18, 6, 1, 28}));
}

// [SECTION] Pictures

RgbaImage quadrants(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {std::uint8_t(x < w / 2 ? 255 : 0), std::uint8_t(y < h / 2 ? 255 : 0),
                           std::uint8_t(x * 7 + y), 255});
    return img;
}

ImageObj image_at(Rect rect, const ImageRef& ref) {
    ImageObj i;
    i.rect = rect;
    i.image = ref;
    return i;
}

TEST(RenderObjects, ImageAtNaturalSizeIsCopiedAndFlipsTurnIt) {
    const ImageRef ref = ImageRef::make(quadrants(31, 17));
    const Pixmap& src = ref.pixmap();
    const Pixmap copy = render_one(image_at({10, 20, 31, 17}, ref));
    for (std::uint32_t y = 0; y < 17; ++y)
        for (std::uint32_t x = 0; x < 31; ++x)
            ASSERT_EQ(copy.pixel(10 + x, 20 + y), src.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(copy.pixel(9, 20).a, 0);
    EXPECT_EQ(copy.pixel(41, 20).a, 0);

    ImageObj flipped = image_at({10, 20, 31, 17}, ref);
    flipped.flip_h = flipped.flip_v = true;
    const Pixmap turned = render_one(flipped);
    for (std::uint32_t y = 0; y < 17; ++y)
        for (std::uint32_t x = 0; x < 31; ++x)
            ASSERT_EQ(turned.pixel(10 + x, 20 + y), src.pixel(30 - x, 16 - y)) << x << "," << y;

    // Too thin to draw; a rounded clip empties the corners.
    EXPECT_EQ(render_one(image_at({10, 20, 0.4f, 17}, ref)), render_one(ShapeObj{}));
    ImageObj rounded =
        image_at({10, 10, 100, 100}, ImageRef::make(solid_image(4, 4, {0, 0, 255, 255})));
    rounded.corner_radius = 20;
    const Pixmap clipped = render_one(rounded);
    EXPECT_EQ(clipped.pixel(11, 11).a, 0);
    EXPECT_EQ(clipped.pixel(60, 60).a, 255);
    rounded.corner_radius = 0.5f;  // at most 0.5: no clip
    EXPECT_GT(render_one(rounded).pixel(11, 11).a, 0);
}

TEST(RenderObjects, TintedStampIsASilhouette) {
    RgbaImage img = solid_image(8, 8, {10, 200, 30, 255});
    for (std::uint32_t x = 0; x < 8; ++x) img.set_pixel(x, 0, {10, 200, 30, 128});
    StampObj s;
    s.rect = {20, 20, 8, 8};
    s.source = ImageStamp{ImageRef::make(std::move(img))};
    s.tint = Color{255, 0, 0, 10};  // the tint's own alpha is not used
    const Pixmap pm = render_one(s);
    EXPECT_TRUE(opaque(pm.pixel(24, 24), k_red)) << describe(pm.pixel(24, 24));
    EXPECT_EQ(pm.pixel(24, 20), (Rgba8{128, 0, 0, 128}));
    EXPECT_EQ(pm.pixel(19, 24).a, 0);

    // Below a pixel in either direction nothing is drawn.
    s.rect = {20, 20, 0.9f, 30};
    EXPECT_EQ(render_one(s), render_one(ShapeObj{}));
}

TEST(RenderObjects, BuiltinStampsAndKeyCapsFillTheirRectOnly) {
    for (std::string id : {std::string(render::stamps::k_stamps[0].key), std::string("key:Ctrl")}) {
        SCOPED_TRACE(id);
        StampObj s;
        s.rect = {60, 50, -40, -30};  // dragged up and left: (20, 20, 40, 30)
        s.source = BuiltinStamp{id};
        const Pixmap pm = render_one(s);
        EXPECT_GT(count_if_pixels(pm, [](Rgba8 p, auto, auto) { return p.a > 0; }), 100u);
        EXPECT_EQ(count_if_pixels(pm,
                                  [](Rgba8 p, std::uint32_t x, std::uint32_t y) {
                                      return p.a > 0 && (x < 20 || x >= 60 || y < 20 || y >= 50);
                                  }),
                  0u);
    }
    StampObj unknown;
    unknown.rect = {20, 20, 40, 40};
    unknown.source = BuiltinStamp{"no-such-stamp"};
    EXPECT_EQ(render_one(unknown), render_one(ShapeObj{}));
}

// [SECTION] Lines

TEST(RenderObjects, ArrowHeadsAndShaft) {
    auto a = fx::arrow({20, 80}, {140, 80}, 4);
    a.stroke.color = k_red;
    const Pixmap plain = render_one(a);
    EXPECT_TRUE(opaque(plain.pixel(80, 80), k_red));
    EXPECT_EQ(plain.pixel(136, 86).a, 0);  // no head
    a.end_head = ArrowHead::Arrow;         // L = 16: base at x = 124, 16 wide
    a.start_head = ArrowHead::Circle;      // radius 6.4 around the start
    const Pixmap headed = render_one(a);
    EXPECT_TRUE(opaque(headed.pixel(128, 83), k_red)) << describe(headed.pixel(128, 83));
    EXPECT_TRUE(opaque(headed.pixel(20, 85), k_red)) << describe(headed.pixel(20, 85));
    EXPECT_EQ(headed.pixel(141, 80).a, 0);  // the tip ends at the end point
    EXPECT_EQ(headed.pixel(120, 90).a, 0);
}

TEST(RenderObjects, SketchArrowWobbleFollowsTheZOrder) {
    auto a = fx::arrow({20, 80}, {140, 80}, 4);
    a.style = LineStyle::Sketch;
    Object filler = fx::object_of(ShapeObj{});
    filler.hidden = true;
    const Pixmap first = render_objects({fx::object_of(a)});
    Object moved = fx::object_of(a);
    moved.id = 1;  // same id, one place higher
    filler.id = 2;
    Document doc = Document::create(solid_image(160, 160, {}));
    doc.objects.push_back(filler);
    doc.objects.push_back(moved);
    const Pixmap second = render::render_upto(doc, {0, 0, 160, 160}, 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, render_objects({fx::object_of(a)}));
}

TEST(RenderObjects, PenAndHighlighterDots) {
    // A one-point pen is a round dot of the stroke width.
    PenObj pen;
    pen.points = {{80, 80}};
    pen.stroke = fx::stroke_of(20, k_red);
    const Pixmap dot = render_one(pen);
    EXPECT_TRUE(opaque(dot.pixel(80, 80), k_red));
    EXPECT_TRUE(opaque(dot.pixel(80, 71), k_red));
    EXPECT_EQ(dot.pixel(71, 71).a, 0);  // outside the circle of radius 10, inside its square

    // A one-point freehand highlighter is a square standing on a corner.
    HighlighterObj h;
    h.mode = HighlightMode::Freehand;
    h.points = {{80, 80}};
    h.width = 20;
    h.color = Color{255, 255, 0, 255};
    const Pixmap diamond = render_one(h, 0, 160, 160, {200, 200, 200, 255});
    EXPECT_EQ(diamond.pixel(80, 80), (Rgba8{200, 200, 0, 255}));  // multiplied
    EXPECT_EQ(diamond.pixel(80, 90), (Rgba8{200, 200, 0, 255}));  // a corner, 14 px out
    EXPECT_EQ(diamond.pixel(70, 70), (Rgba8{200, 200, 200, 255}));
}

TEST(RenderObjects, HighlighterMultipliesAndRectangleIgnoresWidth) {
    HighlighterObj h;
    h.mode = HighlightMode::Rectangle;
    h.points = {{100, 90}, {20, 30}};
    h.color = Color{255, 128, 0, 255};
    h.width = 50;
    const Pixmap pm = render_one(h, 0, 160, 160, {100, 200, 40, 255});
    EXPECT_EQ(pm.pixel(60, 60), (Rgba8{100, 100, 0, 255}));
    EXPECT_EQ(pm.pixel(19, 60), (Rgba8{100, 200, 40, 255}));  // the width adds nothing
    EXPECT_EQ(pm.pixel(101, 60), (Rgba8{100, 200, 40, 255}));
    h.points.clear();
    EXPECT_EQ(render_one(h, 0, 160, 160, {100, 200, 40, 255}).pixel(0, 0),
              (Rgba8{100, 200, 40, 255}));
}

// [SECTION] Step badges

TEST(RenderObjects, StepBadgeLabelStaysInsideTheBadge) {
    for (std::uint32_t value : {1u, 12u, 88888888u}) {
        SCOPED_TRACE(value);
        StepObj s;
        s.center = {80, 80};
        s.size = 40;
        s.value = value;
        s.shape = StepShape::Square;
        s.fill = solid(k_blue);
        s.text_color = Color{255, 255, 0, 255};
        const Pixmap pm = render_one(s);
        const auto label = [](Rgba8 p, auto, auto) { return p.r > 100; };
        EXPECT_GT(count_if_pixels(pm, label), 10u);
        // Shrunk to 0.78·s when wider: ink only in the badge's middle 80 %.
        EXPECT_EQ(count_if_pixels(pm, [](Rgba8 p, std::uint32_t x,
                                         std::uint32_t) { return p.r > 0 && (x < 63 || x > 97); }),
                  0u);
        EXPECT_TRUE(opaque(pm.pixel(62, 62), k_blue));
        EXPECT_EQ(pm.pixel(59, 80).a, 0);
        // The label's ink is centred vertically on the badge, within a pixel or two.
        int top = 1000, bottom = -1;
        for (std::uint32_t y = 0; y < 160; ++y)
            for (std::uint32_t x = 0; x < 160; ++x)
                if (pm.pixel(x, y).r > 128) top = std::min(top, int(y)), bottom = int(y);
        EXPECT_NEAR((top + bottom) / 2.0, 80, 2.5);
    }
}

}  // namespace
