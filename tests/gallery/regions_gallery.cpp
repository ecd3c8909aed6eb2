// Pictures of stamps, region annotations, spotlights and style previews.

#include "gallery.hpp"

#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/previews.hpp"
#include "core/render/render.hpp"
#include "core/render/stamps.hpp"

#include <numbers>

using namespace qy;
using namespace qy::core;
namespace render = qy::core::render;

namespace {

// Whole-pixel offsets, full opacity and the nearest filter copy the picture at its own size
// without softening it.
void paste(Pixmap& sheet, const Pixmap& pm, std::int32_t x, std::int32_t y) {
    render::draw_pixmap(sheet, pm, render::Affine::translate(x, y), 1, render::Filter::Nearest);
}

Result<Pixmap> to_pixmap(const RgbaImage& img) { return raster::rgba_to_pixmap(img); }

// The made-up screenshot repeated cols × rows times, so every cell of a grid
// shows the same content beneath its object.
Result<RgbaImage> tiled_screenshot(std::uint32_t cw, std::uint32_t ch, std::uint32_t cols,
                                   std::uint32_t rows) {
    // Rendered once, then repeated by the modulo below: with cells 200 px wide, column 250 reads
    // column 50 of the cell.
    const RgbaImage cell = render::preview_screenshot(cw, ch);
    auto img = QY_TRY(RgbaImage::create(cw * cols, ch * rows));
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
            img.set_pixel(x, y, cell.pixel(x % cw, y % ch));
    return img;
}

Object object_of(ObjectKind kind) {
    Object o;
    o.kind = std::move(kind);
    return o;
}

}  // namespace

// Every built-in stamp at 64 × 64 in table order, then a row of key caps.
QY_GALLERY(stamps_sheet) {
    constexpr std::int32_t cell = 72, cols = 9;
    // Rounds the stamp count up to full rows and adds one row for the key caps. Forty stamps would
    // need (40 + 8) / 9 = 5 rows, so 6 in all. A 72 px cell holds a 64 px stamp and an 8 px gap.
    const std::int32_t rows = (std::int32_t(render::stamps::k_stamps.size()) + cols - 1) / cols + 1;
    auto sheet = QY_TRY(Pixmap::create(cell * cols + 8, cell * rows + 8));
    sheet.fill({236, 236, 236, 255});
    std::int32_t i = 0;
    for (const auto& s : render::stamps::k_stamps) {
        // The counter advances even when a stamp gives no picture, so the gap stays visible and
        // later stamps keep their places in table order.
        if (auto pm = render::stamps::render_builtin(s.key, 64, 64))
            paste(sheet, *pm, 8 + (i % cols) * cell, 8 + (i / cols) * cell);
        ++i;
    }
    std::int32_t x = 8;
    // The extra 12 px centre a 40 px key cap in the 64 px height of a stamp.
    const std::int32_t y = 8 + (rows - 1) * cell + 12;
    for (const char* key : {"key:Ctrl", "key:A", "key:Enter", "key:Shift", "key:Esc", "key:"}) {
        // The cap's width follows from its aspect at a height of 40, so an aspect of 1.5 gives 60
        // px. The last key has nothing after its prefix and exercises the empty label.
        const auto w = std::uint32_t(40 * render::stamps::aspect(key));
        if (auto pm = render::stamps::render_builtin(key, w, 40)) paste(sheet, *pm, x, y);
        // Caps vary in width, so x is carried along from one to the next with a 10 px gap, instead
        // of being computed from an index.
        x += std::int32_t(w) + 10;
    }
    return raster::pixmap_to_rgba(sheet);
}

// Columns: gaussian, pixelate, solid, frosted; rows: rectangle, rounded
// rectangle, ellipse.
QY_GALLERY(blur_modes) {
    constexpr std::uint32_t cw = 200, ch = 130;
    Document doc = Document::create(QY_TRY(tiled_screenshot(cw, ch, 4, 3)));
    const BlurMode modes[] = {GaussianBlur{}, PixelateBlur{}, SolidBlur{{30, 30, 30, 255}},
                              FrostedBlur{}};
    const RegionShape shapes[] = {RegionShape::Rectangle, RegionShape::RoundedRectangle,
                                  RegionShape::Ellipse};
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 4; ++c) {
            BlurObj b;
            // Leaves 25 px above and below the region and 60 px to its right, so the untouched
            // screenshot can be compared with the treated part. Row 1, column 2 starts at (410,
            // 155).
            b.rect = {float(c * cw) + 10, float(r * ch) + 25, 130, 80};
            b.shape = shapes[r];
            b.mode = modes[c];
            b.intensity = 30;
            doc.add_object(object_of(b));
        }
    return render::flatten(doc);
}

// Three magnifier shapes at zooms 1.5, 2 and 3, with and without an outline.
QY_GALLERY(magnifiers) {
    Document doc = Document::create(render::preview_screenshot(600, 260));
    const RegionShape shapes[] = {RegionShape::Rectangle, RegionShape::RoundedRectangle,
                                  RegionShape::Ellipse};
    const float zooms[] = {1.5f, 2, 3};
    for (int i = 0; i < 3; ++i) {
        // The boxes start at x = 30, 220 and 410 and are 150 px wide, so the last ends at 560 on
        // the 600 px base.
        MagnifyObj m;
        m.rect = {30.0f + 190 * i, 80, 150, 150};
        m.shape = shapes[i];
        m.zoom = zooms[i];
        // The middle magnifier is the one without an outline; the last gets a dashed one.
        if (i != 1)
            m.stroke = Stroke{{239, 59, 45, 255}, 3, i == 2 ? DashStyle::Dash : DashStyle::Solid};
        doc.add_object(object_of(m));
    }
    return render::flatten(doc);
}

// Two overlapping spotlights (rectangle and ellipse) with blur 3: one dim in
// the lower one's colour, both outlines; a text bar above stays sharp, one
// below is dimmed.
QY_GALLERY(spotlights) {
    Document doc = Document::create(render::preview_screenshot(600, 300));
    // Added before the spotlights and outside both of them, so it lies under their dim. The bar
    // added at the end is also outside both but comes after them, so it must stay sharp. Changing
    // the order of these calls changes what the picture tests.
    doc.add_object(
        object_of(SimplifyObj{{40, 250, 180, 24}, SimplifyKind::TextBar, {46, 184, 79, 255}}));
    SpotlightObj a;
    a.rect = {80, 60, 200, 120};
    a.dim = {0, 0, 0, 140};
    a.blur = 3;
    a.stroke = Stroke{{255, 194, 43, 255}, 3, DashStyle::Solid};
    doc.add_object(object_of(a));
    // Overlaps the first spotlight from (240, 120) to (280, 180). Its red dim differs from the
    // black of the first, so the picture shows which colour is used.
    SpotlightObj b;
    b.rect = {240, 120, 220, 140};
    b.shape = RegionShape::Ellipse;
    b.dim = {255, 0, 0, 140};
    b.stroke = Stroke{{31, 122, 235, 255}, 3, DashStyle::Dot};
    doc.add_object(object_of(b));
    doc.add_object(
        object_of(SimplifyObj{{360, 20, 200, 24}, SimplifyKind::TextBar, {142, 68, 216, 255}}));
    return render::flatten(doc);
}

// Text bar, block, outline and circle placeholders, and a turned block.
QY_GALLERY(simplify_kinds) {
    Document doc = Document::create(render::preview_screenshot(640, 160));
    const Color grey{120, 126, 136, 255};
    doc.add_object(object_of(SimplifyObj{{20, 60, 130, 22}, SimplifyKind::TextBar, grey}));
    doc.add_object(object_of(SimplifyObj{{170, 40, 120, 80}, SimplifyKind::Block, grey}));
    doc.add_object(object_of(SimplifyObj{{310, 40, 120, 80}, SimplifyKind::Outline, grey}));
    doc.add_object(object_of(SimplifyObj{{450, 40, 80, 80}, SimplifyKind::Circle, grey}));
    Object turned =
        object_of(SimplifyObj{{545, 70, 80, 24}, SimplifyKind::Block, {239, 59, 45, 255}});
    // Thirty degrees in radians.
    turned.rotation = std::numbers::pi_v<float> / 6;
    doc.add_object(turned);
    return render::flatten(doc);
}

// Properties-panel previews at 100 × 40: blur modes, magnifier, spotlight,
// then plain previews of placeholders and a stamp.
QY_GALLERY(style_previews) {
    // Room for four columns and three rows of 100 × 40 previews with 10 px between and around
    // them, 450 × 160 in all.
    auto sheet = QY_TRY(Pixmap::create(4 * 110 + 10, 3 * 50 + 10));
    sheet.fill({255, 255, 255, 255});
    // These objects get no rect of their own here; just the preview size is passed with them.
    std::vector<Object> backdrop;
    for (const BlurMode& m : {BlurMode{GaussianBlur{}}, BlurMode{PixelateBlur{}},
                              BlurMode{SolidBlur{{0, 0, 0, 255}}}, BlurMode{FrostedBlur{}}}) {
        BlurObj b;
        b.mode = m;
        b.intensity = 40;
        backdrop.push_back(object_of(b));
    }
    MagnifyObj mag;
    mag.zoom = 2;
    mag.shape = RegionShape::Ellipse;
    mag.stroke = Stroke{{239, 59, 45, 255}, 2, DashStyle::Solid};
    backdrop.push_back(object_of(mag));
    SpotlightObj spot;
    spot.dim = {0, 0, 0, 150};
    spot.blur = 2;
    backdrop.push_back(object_of(spot));
    // Counts slots across both loops. The six backdrop previews fill slots 0 to 5, so the plain
    // ones continue at slot 6, in column 2 of row 1, and the last lands in column 0 of row 2.
    int i = 0;
    for (const Object& o : backdrop) {
        const auto img = render::render_backdrop_preview(o, 100, 40);
        paste(sheet, QY_TRY(to_pixmap(img)), 10 + (i % 4) * 110, 10 + (i / 4) * 50);
        ++i;
    }
    StampObj stamp;
    stamp.rect = {0, 0, 64, 64};
    stamp.source = BuiltinStamp{"badge-new"};
    const Object plain[] = {
        object_of(SimplifyObj{{0, 0, 200, 30}, SimplifyKind::TextBar, {120, 126, 136, 255}}),
        object_of(SimplifyObj{{0, 0, 50, 50}, SimplifyKind::Outline, {239, 59, 45, 255}}),
        object_of(stamp),
    };
    for (const Object& o : plain) {
        // A preview that gives no image leaves its slot white and the others in place, whereas a
        // failed conversion to a pixmap ends the whole picture with an error.
        if (auto img = render::render_preview(o, 100, 40))
            paste(sheet, QY_TRY(to_pixmap(*img)), 10 + (i % 4) * 110, 10 + (i / 4) * 50);
        ++i;
    }
    return raster::pixmap_to_rgba(sheet);
}
