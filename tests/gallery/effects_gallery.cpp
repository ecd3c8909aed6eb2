// Every whole-image effect on one synthetic screenshot, shown over a
// checkerboard so that what an effect makes transparent is visible.

#include "gallery.hpp"

#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/effects.hpp"
#include "core/render/text.hpp"

using namespace qy;
using namespace qy::core;
namespace render = qy::core::render;

namespace {

// Goes through the same path filling that the round dots use. The colour carries its own alpha,
// and later calls paint over earlier ones, so the order of calls decides what stays visible.
void fill_rect(Pixmap& pm, float x, float y, float w, float h, Color c) {
    render::Path p;
    p.add_rect(Rect{x, y, w, h});
    render::fill_path(pm, p, render::solid_paint(c));
}

// A window with a title bar, a toolbar, a sidebar, a coloured card and a
// few lines of text: the kind of picture the effects are meant for.
Result<Pixmap> sample_capture() {
    // The bands fit together without gaps: the title bar covers y 0 to 28, the toolbar 28 to 58,
    // and the sidebar runs from 58 to 58 + 242 = 300, the bottom edge.
    auto pm = QY_TRY(Pixmap::create(480, 300));
    fill_rect(pm, 0, 0, 480, 300, Color{250, 250, 250, 255});
    fill_rect(pm, 0, 0, 480, 28, Color{60, 64, 72, 255});
    for (int i = 0; i < 3; ++i) {
        render::Path dot;
        // The dots start at x 10, 28 and 46. With a diameter of 12 and a top of 8 they sit centred
        // in the 28 pixel title bar.
        dot.add_ellipse(Rect{10.0f + 18 * i, 8, 12, 12});
        const Color c[] = {{237, 94, 87, 255}, {245, 190, 79, 255}, {98, 197, 84, 255}};
        render::fill_path(pm, dot, render::solid_paint(c[i]));
    }
    fill_rect(pm, 0, 28, 480, 30, Color{232, 234, 238, 255});
    fill_rect(pm, 0, 58, 120, 242, Color{240, 242, 245, 255});
    // Six bars 26 apart, from y 74 to 204, stand in for sidebar entries.
    for (int i = 0; i < 6; ++i)
        fill_rect(pm, 14, 74.0f + 26 * i, 80, 10, Color{180, 186, 196, 255});
    fill_rect(pm, 140, 76, 320, 90, Color{52, 120, 246, 255});
    const float widths[] = {0.9f, 0.7f, 0.8f, 0.5f, 0.75f};
    // The factors give ragged line ends like real text: 320 * 0.9 is 288 pixels wide, 320 * 0.5 is
    // 160.
    for (int i = 0; i < 5; ++i)
        fill_rect(pm, 140, 184.0f + 20 * i, 320 * widths[i], 8, Color{40, 40, 40, 255});
    TextStyle title;
    title.font.size = 14;
    title.font.bold = true;
    const auto l = render::text::layout("Quarterly report - Quillotype", title);
    // Starting at x 70 keeps the title clear of the last dot, which ends at 46 + 12 = 58.
    render::text::draw_layout(pm, *l, render::Affine{}, Color{240, 240, 240, 255}, std::nullopt, 70,
                              6, 1);
    TextStyle card;
    card.font.size = 28;
    card.font.bold = true;
    const auto c = render::text::layout("42 %", card);
    render::text::draw_layout(pm, *c, render::Affine{}, Color{255, 255, 255, 255}, std::nullopt,
                              160, 100, 1);
    return pm;
}

// The picture over a grey checkerboard, as straight RGBA.
Result<RgbaImage> on_checkers(const Pixmap& pm) {
    // The size is taken from the finished picture rather than from the 480 by 300 sample, because
    // an effect may return a pixmap of another size.
    auto out = QY_TRY(Pixmap::create(pm.width(), pm.height()));
    for (std::uint32_t y = 0; y < out.height(); ++y)
        for (std::uint32_t x = 0; x < out.width(); ++x) {
            // Integer division groups pixels into 12 pixel squares and the parity of the sum
            // alternates them. Pixel (0, 0) gives 160, (12, 0) gives 200 and (12, 12) gives 160
            // again.
            const std::uint8_t v = ((x / 12 + y / 12) % 2) ? 200 : 160;
            out.set_pixel(x, y, Rgba8{v, v, v, 255});
        }
    // The backdrop is opaque and has to be filled first, since the picture is drawn over it. Where
    // the picture is transparent the squares show through.
    render::draw_pixmap(out, pm, render::Affine{}, 1, render::Filter::Nearest);
    return raster::pixmap_to_rgba(out);
}

// Common path of the gallery entries below: draw a new sample, run the effects over it, then lay
// the result on the checkerboard. No picture is shared between entries, so one cannot influence
// another.
Result<RgbaImage> with_effects(std::initializer_list<Effect> effects) {
    Pixmap pm = QY_TRY(sample_capture());
    // Fixed, invented values give effects that print metadata something to show.
    CaptureMetadata meta = CaptureMetadata::make_default();
    meta.app_name = "Spreadsheet";
    meta.window_title = "Quarterly report";
    meta.url = "https://example.org/report";
    meta.user = "ada";
    // Effects run from left to right, and the pixmap returned by one is the input of the next.
    // Swapping two of them can change the image.
    for (const Effect& e : effects) pm = render::apply_effect(std::move(pm), e, meta).pixmap;
    return on_checkers(pm);
}

}  // namespace

// With an empty list the loop does nothing, so this is the plain sample to compare the others
// with.
QY_GALLERY(effect_none) { return with_effects({}); }
QY_GALLERY(effect_border) { return with_effects({Effect::Border{Color{255, 255, 255, 255}, 12}}); }
QY_GALLERY(effect_shadow) {
    return with_effects({Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, 6, 8, 12}});
}
QY_GALLERY(effect_edges_torn) {
    return with_effects({Effect::Edges{EdgeStyle::Torn, {false, false, true, false}, 14, 7}});
}
QY_GALLERY(effect_edges_styles) {
    // Each style is given a different side flag, so three styles can be compared in one image
    // while the fourth side stays straight.
    return with_effects({Effect::Edges{EdgeStyle::Wave, {true, false, false, false}, 10, 1},
                         Effect::Edges{EdgeStyle::Sawtooth, {false, true, false, false}, 10, 1},
                         Effect::Edges{EdgeStyle::Scallop, {false, false, true, false}, 10, 1}});
}
QY_GALLERY(effect_perspective) { return with_effects({Effect::Perspective{25, 10}}); }
QY_GALLERY(effect_reflection) { return with_effects({Effect::Reflection{0.35f, 0.5f, 4}}); }
QY_GALLERY(effect_filter_sepia) { return with_effects({Effect::Filter{ColorFilter::Sepia}}); }
QY_GALLERY(effect_filter_blueprint) {
    return with_effects({Effect::Filter{ColorFilter::Blueprint}});
}
QY_GALLERY(effect_color_adjust) { return with_effects({Effect::ColorAdjust{10, 30, -40, 150}}); }
QY_GALLERY(effect_fade) { return with_effects({Effect::Fade{{false, true, true, false}, 60}}); }
QY_GALLERY(effect_capture_info) {
    // All seven fields are switched on, which gives the fullest text block.
    CaptureInfoFields all{true, true, true, true, true, true, true};
    return with_effects({Effect::CaptureInfo{all, InfoPosition::Bottom, Color{30, 30, 30, 230},
                                             Color{255, 255, 255, 255}, 13}});
}
QY_GALLERY(effect_watermark_tiled) {
    // Differs from the corner watermark in its final flag, which is true here, as well as in text,
    // colour, anchor and opacity.
    return with_effects({Effect::Watermark{
        WatermarkSource{WatermarkText{"CONFIDENTIAL", Color{200, 0, 0, 255}, 18}}, Anchor::Center,
        0.35f, false, true}});
}
QY_GALLERY(effect_watermark_corner) {
    return with_effects(
        {Effect::Watermark{WatermarkSource{WatermarkText{"© Quillotype", Color{0, 0, 0, 255}, 16}},
                           Anchor::BottomRight, 0.7f, false, false}});
}
QY_GALLERY(effect_page_curl) {
    return with_effects({Effect::PageCurl{CurlCorner::BottomRight, 70}});
}
QY_GALLERY(effect_round_corners) { return with_effects({Effect::RoundCorners{16}}); }
QY_GALLERY(effect_chain) {
    // The order is part of the test: the border is applied to already rounded corners, the shadow
    // to the bordered picture, and the reflection to the result of all three. The shadow settings
    // equal those of the single shadow entry, which makes the two comparable.
    return with_effects({Effect::RoundCorners{12}, Effect::Border{Color{255, 255, 255, 255}, 6},
                         Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, 6, 8, 12},
                         Effect::Reflection{0.25f, 0.4f, 2}});
}
