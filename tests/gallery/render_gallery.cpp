// Pictures of the render core: text alignment, outline and decorations,
// emoji and fallback faces, the blur kernel, and a document through the
// pipeline (layers, shadows) with its thumbnail.

#include "gallery.hpp"

#include "core/model/document.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/render.hpp"
#include "core/render/text.hpp"

using namespace qy;
using namespace qy::core;

namespace {

Result<Pixmap> white(std::uint32_t w, std::uint32_t h) {
    auto pm = QY_TRY(Pixmap::create(w, h));
    pm.fill({255, 255, 255, 255});
    return pm;
}

// Outlines a box with a 1 px red line.
void guide(Pixmap& pm, float x, float y, float w, float h) {
    render::Path p;
    p.add_rect({x, y, w, h});
    render::StrokeStyle s;
    s.width = 1;
    render::stroke_path(pm, p, render::solid_paint({230, 60, 60, 255}), s);
}

// Lays out and draws in one step with an identity transform, so x and y place the text directly.
// Without a width the text is not wrapped, and only its own newlines break it.
void text_at(Pixmap& pm, std::string_view t, const TextStyle& style, float x, float y,
             std::optional<float> width = std::nullopt) {
    const auto l = render::text::layout(t, style, width);
    render::text::draw_layout(pm, *l, render::Affine{}, style.color, style.outline, x, y, 1);
}

}  // namespace

// One paragraph wrapped at 200 px, left, centred and right; the red boxes
// are the wrap width.
QY_GALLERY(render_text_alignment) {
    auto pm = QY_TRY(white(700, 140));
    const char* para = "Lines are broken at words and aligned inside the wrap width of the box.";
    const HAlign aligns[] = {HAlign::Left, HAlign::Center, HAlign::Right};
    for (int i = 0; i < 3; ++i) {
        TextStyle style;
        style.font.size = 20;
        style.align = aligns[i];
        const float x = 20 + 230.0f * float(i);
        // Laid out here rather than through text_at because the guide box needs the height of the
        // wrapped text. The guide is drawn first, so the text lies over the red line.
        const auto l = render::text::layout(para, style, 200.0f);
        guide(pm, x, 20, 200, l->height);
        render::text::draw_layout(pm, *l, render::Affine{}, style.color, std::nullopt, x, 20, 1);
    }
    return raster::pixmap_to_rgba(pm);
}

// Outline under the fill, underline and strike-through, the four embedded
// faces, and a text turned by the base transform.
QY_GALLERY(render_text_styles) {
    auto pm = QY_TRY(white(640, 300));
    TextStyle style;
    style.font.size = 44;
    style.font.bold = true;
    style.color = {255, 210, 40, 255};
    style.outline = Stroke{Color{20, 20, 20, 255}, 3, DashStyle::Solid};
    text_at(pm, "Outlined", style, 20, 10);

    TextStyle deco;
    deco.font.size = 28;
    deco.font.underline = true;
    text_at(pm, "underlined", deco, 300, 20);
    // The same style is used again, so underline has to be switched off for the second text to
    // show the strike-through alone.
    deco.font.underline = false;
    deco.font.strikethrough = true;
    deco.color = {180, 0, 0, 255};
    text_at(pm, "struck through", deco, 300, 60);

    const char* names[] = {"Regular", "Bold", "Italic", "Bold Italic"};
    for (int i = 0; i < 4; ++i) {
        TextStyle f;
        f.font.size = 26;
        // Odd entries are bold and the last two italic, matching the order of the names: entry 3
        // is both.
        f.font.bold = i % 2 == 1;
        f.font.italic = i >= 2;
        text_at(pm, names[i], f, 20 + 150.0f * float(i), 110);
    }
    TextStyle turned;
    turned.font.size = 24;
    turned.color = {0, 90, 200, 255};
    const auto l = render::text::layout("turned by 10°", turned);
    // 0.1745 radians is 10 degrees. The text is placed at (40, 180) but turns about (60, 200), so
    // the transform acts on the placed text and not on its own origin.
    render::text::draw_layout(pm, *l, render::Affine::rotate_about(0.1745, 60, 200), turned.color,
                              std::nullopt, 40, 180, 1);
    TextStyle spaced;
    spaced.font.size = 18;
    spaced.line_spacing = 1.8f;
    text_at(pm, "line spacing 1.8\nsecond line\nthird line", spaced, 360, 160);
    return raster::pixmap_to_rgba(pm);
}

// Colour emoji, scripts from system faces, and a half-transparent text.
QY_GALLERY(render_text_emoji_fallback) {
    auto pm = QY_TRY(white(560, 200));
    TextStyle style;
    style.font.size = 36;
    // The characters are written as escaped UTF-8 bytes, so they do not depend on how the compiler
    // reads this source file.
    text_at(pm, "Emoji \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", style,
            20, 10);
    TextStyle other;
    other.font.size = 28;
    text_at(pm,
            "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85  \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1  "
            "\xE2\x88\xAE \xE2\x88\x9E \xE2\x86\x92",
            other, 20, 80);
    TextStyle faint = other;
    faint.color = {0, 0, 0, 255};
    const auto l = render::text::layout("opacity 0.4", faint);
    // The colour keeps alpha 255; the fading comes from the opacity passed as the last argument.
    render::text::draw_layout(pm, *l, render::Affine{}, faint.color, std::nullopt, 20, 140, 0.4f);
    return raster::pixmap_to_rgba(pm);
}

// A text label blurred with the three-box kernel at σ 0 (none), 1, 3, 8, 20.
QY_GALLERY(render_blur_sigmas) {
    auto pm = QY_TRY(white(5 * 130, 110));
    TextStyle style;
    style.font.size = 40;
    style.font.bold = true;
    const float sigmas[] = {0, 1, 3, 8, 20};
    for (int i = 0; i < 5; ++i) {
        // Each label is blurred in a pixmap of its own, so a wide blur cannot spread into its
        // neighbours. The blur works in place, so it has to come after the text and before the
        // copy. Cells are 120 px wide at a pitch of 130.
        auto cell = QY_TRY(white(120, 100));
        text_at(cell, "Blur", style, 14, 25);
        raster::blur_rgba_premul(cell, sigmas[i]);
        render::draw_pixmap(pm, cell, render::Affine::translate(5 + 130.0 * i, 5), 1,
                            render::Filter::Nearest);
    }
    return raster::pixmap_to_rgba(pm);
}

// A document through the pipeline: pasted images at full and half opacity,
// soft and hard shadows (one cast from outside the right edge).
QY_GALLERY(render_pipeline_layers) {
    auto base = QY_TRY(RgbaImage::create(480, 300));
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 480; ++x) {
            // Writes straight into the packed rows at four bytes per pixel: pixel (2, 1) starts at
            // (480 + 2) * 4 = 1928. Widening y first makes the product use the size type.
            std::uint8_t* p = base.data() + (std::size_t{y} * 480 + x) * 4;
            const bool check = ((x / 24) + (y / 24)) % 2 == 0;
            p[0] = check ? 235 : 200, p[1] = check ? 235 : 210, p[2] = check ? 240 : 225;
            p[3] = 255;
        }
    Document doc = Document::create(std::move(base));
    // Makes a checkered picture of 10 px squares in two colours, so that scaling, opacity and
    // edges can be judged.
    auto picture = [](std::uint32_t w, std::uint32_t h, Rgba8 a, Rgba8 b) {
        RgbaImage img = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba8 c = (x / 10 + y / 10) % 2 ? a : b;
                std::uint8_t* p = img.data() + (std::size_t{y} * w + x) * 4;
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
        return img;
    };
    auto add = [&](float x, float y, RgbaImage img, float opacity, std::optional<Shadow> shadow) {
        ImageObj o;
        // The size has to be read before the image is moved into its reference on the next line.
        // Each picture is thus placed at its natural size.
        o.rect = {x, y, float(img.width()), float(img.height())};
        o.image = ImageRef::make(std::move(img));
        Object obj;
        obj.kind = std::move(o);
        obj.opacity = opacity;
        obj.shadow = shadow;
        doc.add_object(std::move(obj));
    };
    add(30, 30, picture(140, 100, {40, 110, 220, 255}, {250, 250, 250, 255}), 1,
        Shadow{Color{0, 0, 0, 115}, 6, 8, 12});
    // Overlaps the first picture from (110, 90) to (170, 130), so its half opacity shows against
    // both that picture and the base.
    add(110, 90, picture(140, 100, {220, 60, 40, 255}, {255, 200, 0, 255}), 0.5f, std::nullopt);
    add(300, 60, picture(100, 160, {20, 160, 90, 255}, {20, 60, 40, 255}), 1,
        Shadow{Color{80, 0, 120, 255}, -14, 0, 0});
    // Starts at x = 490, beyond the 480 px base, so the picture itself is out of view. Its shadow
    // is shifted 40 px left to x = 450 and must still appear, which would fail if objects outside
    // the canvas were skipped altogether.
    add(490, 200, picture(60, 60, {0, 0, 0, 255}, {90, 90, 90, 255}), 1,
        Shadow{Color{200, 0, 0, 200}, -40, 10, 2});
    return render::flatten(doc);
}

// The same document's 160 px thumbnail (area averaging).
QY_GALLERY(render_thumbnail) {
    auto base = QY_TRY(RgbaImage::create(800, 300));
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 800; ++x) {
            std::uint8_t* p = base.data() + (std::size_t{y} * 800 + x) * 4;
            // Multiplying before dividing keeps the ramp smooth, since x / 800 alone would be 0
            // throughout. The largest value, at x = 799, is 254.
            p[0] = static_cast<std::uint8_t>(x * 255 / 800);
            p[1] = static_cast<std::uint8_t>(y * 255 / 300);
            // The blue stripes are 4 px wide. Picking single pixels while shrinking would turn
            // them into coarse false bands, and averaging blends them instead.
            p[2] = ((x / 4) % 2) ? 255 : 0;  // fine stripes average to grey-blue
            p[3] = 255;
        }
    return render::thumbnail(Document::create(std::move(base)), 160);
}
