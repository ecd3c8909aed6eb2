/*
 * Draws sample sheets of the drawable objects, from arrows and shapes to pens, images and stamps.
 * Each picture fills a vector of objects, with obj() wrapping a concrete kind and its rotation,
 * and hands it to draw(), which adds them in vector order to a document with a checkered base and
 * flattens it. Positions come from loop arithmetic while the canvas size passed to draw() is a
 * literal, so adding a row or column means enlarging that size as well. Several loops cast their
 * counter to an enum and so depend on the order of its values.
 */
#include "gallery.hpp"

#include "core/model/document.hpp"
#include "core/render/render.hpp"
#include "core/render/stamps.hpp"

#include <cmath>
#include <numbers>

using namespace qy;
using namespace qy::core;

namespace {

constexpr Color k_red{220, 40, 40, 255};
constexpr Color k_blue{30, 100, 220, 255};
constexpr Color k_dark{30, 30, 30, 255};
constexpr Color k_yellow{255, 220, 60, 255};

Result<RgbaImage> draw(std::uint32_t w, std::uint32_t h, std::vector<Object> objects) {
    auto base = QY_TRY(RgbaImage::create(w, h));
    // Opaque squares of 20 px in two light greys, so translucent fills and highlighters show what
    // lies beneath. Pixel (25, 5) has 1 + 0 = 1, odd, and takes the first colour.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            base.set_pixel(
                x, y,
                ((x / 20 + y / 20) % 2) ? Rgba8{245, 245, 245, 255} : Rgba8{230, 230, 235, 255});
    Document doc = Document::create(std::move(base));
    // The vector was passed by value, so its objects can be moved into the document. Their order
    // in the vector is the order in which they are added.
    for (Object& o : objects) doc.add_object(std::move(o));
    return render::flatten(doc);
}

// Rotation is in radians; callers with degrees convert first.
Object obj(ObjectKind kind, float rotation = 0) {
    Object o;
    o.kind = std::move(kind);
    o.rotation = rotation;
    return o;
}

Paint solid(Color c) { return Paint{SolidPaint{c}}; }

}  // namespace

// Rows: the eight heads (none, arrow, swept, open, circle, square, diamond,
// bar) at both ends; columns: uniform, tapered, sketch, and a curved arrow
// with a dashed stroke.
QY_GALLERY(objects_arrows) {
    std::vector<Object> objects;
    const LineStyle styles[] = {LineStyle::Uniform, LineStyle::Tapered, LineStyle::Sketch};
    // The row number is cast straight to ArrowHead, so the rows follow the enum's order. The last
    // row lies at y = 380 and the last column ends at x = 790, inside the 830 × 420 canvas.
    for (int row = 0; row < 8; ++row) {
        const float y = 30 + 50.0f * row;
        for (int col = 0; col < 4; ++col) {
            ArrowObj a;
            a.start = {30 + 200.0f * col, y};
            a.end = {190 + 200.0f * col, y};
            a.stroke = {col == 3 ? k_blue : k_red, 5,
                        col == 3 ? DashStyle::Dash : DashStyle::Solid};
            a.start_head = static_cast<ArrowHead>(row);
            a.end_head = static_cast<ArrowHead>(row);
            a.style = col < 3 ? styles[col] : LineStyle::Uniform;
            // The control point sits above the middle of the line, since 110 is halfway between 30
            // and 190, so the curve is symmetric and bends upwards.
            if (col == 3) a.control = Point{110 + 200.0f * col, y - 40};
            objects.push_back(obj(a));
        }
    }
    return draw(830, 420, std::move(objects));
}

// The thirteen shapes, filled and outlined, in four dash styles; the last
// row turned by 20 degrees and with gradient fills.
QY_GALLERY(objects_shapes) {
    std::vector<Object> objects;
    const DashStyle dashes[] = {DashStyle::Solid, DashStyle::Dash, DashStyle::Dot,
                                DashStyle::DashDot, DashStyle::LongDash};
    // Seven shapes to a row: k = 12 lands in column 5, row 1, at (570, 130). The dash index
    // repeats after five, so shapes 0, 5 and 10 have solid outlines.
    for (int k = 0; k < 13; ++k) {
        ShapeObj s;
        s.shape = static_cast<ShapeKind>(k);
        s.rect = {20 + 110.0f * (k % 7), 20 + 110.0f * (k / 7), 90, 80};
        s.fill = solid(k_yellow);
        s.stroke = Stroke{k_dark, 3, dashes[k % 5]};
        objects.push_back(obj(s));
    }
    // Picks shape kinds 0, 3, 6 and 9 for the turned row. Odd k gets the radial gradient and even
    // k the linear one.
    for (int k = 0; k < 4; ++k) {
        ShapeObj s;
        s.shape = static_cast<ShapeKind>(k * 3);
        s.rect = {40 + 180.0f * k, 270, 120, 70};
        if (k % 2)
            s.fill = Paint{RadialPaint{{{0, k_yellow}, {1, k_red}}}};
        else
            s.fill = Paint{LinearPaint{{{0, k_blue}, {1, k_yellow}}, 45}};
        s.stroke = Stroke{k_dark, 2, DashStyle::Solid};
        objects.push_back(obj(s, float(20 * std::numbers::pi / 180)));
    }
    return draw(790, 370, std::move(objects));
}

// Text boxes in every horizontal and vertical alignment, with background,
// border, rounded corners and an outlined style; one turned box.
QY_GALLERY(objects_text) {
    std::vector<Object> objects;
    // The loop counters become the alignments, vertical by row and horizontal by column. The
    // corner radius also grows by column, 0, 10 and 20, and only the middle row has a dashed
    // border.
    for (int v = 0; v < 3; ++v)
        for (int hz = 0; hz < 3; ++hz) {
            TextObj t;
            t.rect = {20 + 210.0f * hz, 20 + 120.0f * v, 190, 100};
            t.text = "Aligned text\nsecond line";
            t.style.font.size = 18;
            t.style.align = static_cast<HAlign>(hz);
            t.style.valign = static_cast<VAlign>(v);
            t.background = solid(Color{255, 255, 255, 255});
            t.border = Stroke{k_blue, 2, v == 1 ? DashStyle::Dash : DashStyle::Solid};
            t.corner_radius = 10.0f * hz;
            objects.push_back(obj(t));
        }
    TextObj outlined;
    outlined.rect = {660, 60, 200, 120};
    outlined.text = "Outlined and turned";
    outlined.style.font.size = 26;
    outlined.style.font.bold = true;
    outlined.style.color = k_yellow;
    outlined.style.outline = Stroke{k_dark, 2, DashStyle::Solid};
    // 0.2 radians is about 11.5 degrees.
    objects.push_back(obj(outlined, 0.2f));
    return draw(890, 390, std::move(objects));
}

// The eight callout shapes with a tail each (two for the rectangle), filled
// and outlined, and the underline shape with and without a stroke.
QY_GALLERY(objects_callouts) {
    std::vector<Object> objects;
    // Four callouts to a row: k = 5 has its box at (260, 230). The tail tip lies 70 px below the
    // box, and the 200 px row pitch leaves room for it.
    for (int k = 0; k < 8; ++k) {
        CalloutObj c;
        c.shape = static_cast<CalloutShape>(k);
        const float x = 30 + 230.0f * (k % 4), y = 30 + 200.0f * (k / 4);
        c.rect = {x, y, 170, 90};
        c.tails = {{x + 150, y + 160}};
        // The second tip points down and to the left, away from the first, so the two tails stay
        // apart.
        if (k == 1) c.tails.push_back({x - 20, y + 150});
        c.text = "Callout";
        c.text_style.font.size = 20;
        c.text_style.align = HAlign::Center;
        c.text_style.valign = VAlign::Middle;
        // The last shape gets a fill with alpha 0, which leaves just its stroke and text.
        c.fill = solid(k == 7 ? Color{0, 0, 0, 0} : Color{255, 250, 210, 255});
        c.stroke = Stroke{k_dark, 2, DashStyle::Solid};
        objects.push_back(obj(c));
    }
    // Neither fill nor stroke is set here, so this callout shows the defaults of CalloutObj.
    CalloutObj bare;
    bare.shape = CalloutShape::Underline;
    bare.rect = {30, 420, 170, 40};
    bare.tails = {{250, 470}};
    bare.text = "Text colour";
    bare.text_style.font.size = 16;
    bare.text_style.color = k_red;
    objects.push_back(obj(bare));
    return draw(950, 490, std::move(objects));
}

// The five step shapes in rows, each in the five label sequences, and a
// long value shrunk to fit.
QY_GALLERY(objects_steps) {
    std::vector<Object> objects;
    for (int shape = 0; shape < 5; ++shape)
        for (int seq = 0; seq < 5; ++seq) {
            StepObj s;
            s.center = {50 + 80.0f * seq, 50 + 80.0f * shape};
            s.size = 48;
            // Gives every cell its own number: the first column holds 1 to 5, the second 8 to 12,
            // and the last 29 to 33. Each sequence is thus shown with both small and larger values
            // where its column allows.
            s.value = std::uint32_t(seq * 7 + shape + 1);
            s.sequence = static_cast<StepSequence>(seq);
            s.shape = static_cast<StepShape>(shape);
            s.fill = solid(shape % 2 ? k_blue : k_red);
            s.text_color = Color{255, 255, 255, 255};
            if (seq == 4) s.stroke = Stroke{k_dark, 3, DashStyle::Solid};
            objects.push_back(obj(s));
        }
    // Five digits in a 64 px step force the label to shrink. Shape and sequence keep their
    // defaults.
    StepObj wide;
    wide.center = {470, 210};
    wide.size = 64;
    wide.value = 88888;
    wide.fill = solid(k_yellow);
    wide.text_color = k_dark;
    objects.push_back(obj(wide));
    return draw(540, 420, std::move(objects));
}

// Pens (smooth, unsmoothed, dashed, a single dot) and the three highlighter
// modes over dark and light text-like bars.
QY_GALLERY(objects_pens) {
    std::vector<Object> objects;
    // The bars are added first, so that the highlighters added later have something to mark. They
    // are 12 px tall at a pitch of 22 px, the last one ending at y = 352.
    for (int i = 0; i < 6; ++i) {
        ShapeObj bar;
        bar.shape = ShapeKind::Rectangle;
        bar.rect = {20, 230 + 22.0f * i, 560, 12};
        bar.fill = solid(i % 2 ? Color{60, 60, 60, 255} : Color{180, 180, 180, 255});
        objects.push_back(obj(bar));
    }
    const DashStyle dashes[] = {DashStyle::Solid, DashStyle::Solid, DashStyle::Dot};
    for (int k = 0; k < 3; ++k) {
        PenObj p;
        for (int i = 0; i < 40; ++i) {
            // Dividing by 39 for 40 points makes t reach exactly 1, so the wave runs from x = 30
            // to x = 550.
            const float t = float(i) / 39;
            p.points.push_back({30 + 520 * t, 40 + 60.0f * k + 18 * std::sin(t * 12)});
        }
        // All three pens follow the same wave, so the unsmoothed middle one can be compared
        // directly with its neighbours.
        p.smooth = k != 1;
        p.stroke = Stroke{k == 2 ? k_blue : k_red, 4, dashes[k]};
        objects.push_back(obj(p));
    }
    // A stroke with a single point has no length; it should still leave a dot of the pen's width.
    PenObj dot;
    dot.points = {{560, 200}};
    dot.stroke = Stroke{k_dark, 14, DashStyle::Solid};
    objects.push_back(obj(dot));

    HighlighterObj rect;
    rect.mode = HighlightMode::Rectangle;
    // The points lie diagonally, and the area between them crosses the first two bars completely.
    rect.points = {{40, 225}, {220, 275}};
    rect.color = k_yellow;
    rect.width = 80;
    objects.push_back(obj(rect));
    HighlighterObj free;
    free.mode = HighlightMode::Freehand;
    for (int i = 0; i < 30; ++i)
        free.points.push_back({260 + 8.0f * i, 300 + 10 * std::sin(float(i) / 4)});
    free.color = Color{120, 255, 120, 255};
    free.width = 18;
    objects.push_back(obj(free));
    HighlighterObj line;
    line.mode = HighlightMode::Line;
    line.points = {{300, 240}, {570, 240}};
    line.color = Color{255, 140, 220, 255};
    line.width = 14;
    objects.push_back(obj(line));
    // Copied from the freehand stroke, so mode, colour and width carry over and only the points
    // are replaced by a single one.
    HighlighterObj dot_h = free;
    dot_h.points = {{560, 330}};
    objects.push_back(obj(dot_h));
    return draw(600, 370, std::move(objects));
}

// A picture at its natural size, scaled, flipped, with rounded corners and a
// border, and turned; then the stamp sources an image and an emoji can give,
// plain and tinted.
QY_GALLERY(objects_images) {
    auto pic = QY_TRY(RgbaImage::create(80, 60));
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 80; ++x)
            pic.set_pixel(x, y,
                          {std::uint8_t(x * 3), std::uint8_t(y * 4),
                           std::uint8_t(x < 20 && y < 20 ? 255 : 90), 255});
    // The pixels are moved into the reference, so painting must be finished before this. All the
    // images and image stamps below use this one reference.
    const ImageRef ref = ImageRef::make(std::move(pic));
    std::vector<Object> objects;
    const auto image = [&](Rect r, bool fh, bool fv, float radius, bool border, float rot) {
        ImageObj i;
        i.rect = r;
        i.image = ref;
        i.flip_h = fh;
        i.flip_v = fv;
        i.corner_radius = radius;
        if (border) i.border = Stroke{k_dark, 3, DashStyle::Solid};
        objects.push_back(obj(i, rot));
    };
    image({20, 20, 80, 60}, false, false, 0, false, 0);
    // Twice the natural 80 × 60. The last image below is 160 × 100, which also stretches the
    // picture out of its 4:3 ratio.
    image({120, 20, 160, 120}, false, false, 0, false, 0);
    image({300, 20, 80, 60}, true, false, 0, false, 0);
    image({400, 20, 80, 60}, true, true, 0, false, 0);
    image({20, 160, 160, 120}, false, false, 24, true, 0);
    image({220, 170, 160, 100}, false, false, 0, true, 0.35f);

    StampObj plain;
    plain.rect = {420, 160, 60, 45};
    plain.source = ImageStamp{ref};
    objects.push_back(obj(plain));
    // Starts as a copy of the plain stamp and keeps its source, so only the position and the tint
    // differ.
    StampObj tinted = plain;
    tinted.rect = {420, 220, 60, 45};
    tinted.tint = k_red;
    objects.push_back(obj(tinted));
    StampObj emoji;
    emoji.rect = {500, 160, 60, 60};
    emoji.source = EmojiStamp{"\u2605"};
    objects.push_back(obj(emoji));
    StampObj svg;
    svg.rect = {500, 230, 60, 60};
    svg.source = SvgStamp{
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
        "<circle cx='5' cy='5' r='4' fill='#2a7'/></svg>"};
    svg.tint = k_blue;
    objects.push_back(obj(svg, 0.5f));
    // Takes every fifth entry of the stamp table, from 0 to 35, so the table must hold at least 36
    // stamps.
    for (int k = 0; k < 8; ++k) {
        StampObj b;
        b.rect = {20 + 70.0f * k, 300, 56, 56};
        b.source = BuiltinStamp{std::string(render::stamps::k_stamps[std::size_t(k) * 5].key)};
        if (k == 7) b.tint = k_blue;
        objects.push_back(obj(b, k == 6 ? 0.4f : 0.0f));
    }
    StampObj key;
    key.rect = {20, 370, 120, 40};
    key.source = BuiltinStamp{"key:Ctrl+S"};
    objects.push_back(obj(key));
    return draw(580, 420, std::move(objects));
}
