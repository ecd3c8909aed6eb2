/*
 * Draws a wrapped paragraph of several scripts on a white pixmap and hands its pixels back as the
 * gallery's RGBA image.
 */
#include "gallery.hpp"

#include "core/basics/raster.hpp"
#include "core/render/text.hpp"

using namespace qy;
using namespace qy::core;

// A wrapped paragraph with mixed scripts on white, in the default text style.
QY_GALLERY(text_paragraph) {
    auto pm = QY_TRY(Pixmap::create(480, 220));
    pm.fill({255, 255, 255, 255});
    TextStyle style;
    // Wrapped at 440, which leaves 20 on either side of the 480 wide pixmap.
    const auto l = render::text::layout(
        "Quillotype lays out text with HarfBuzz: kerning AV To, ligatures fi fl, "
        "accents àéîõü, Ελληνικά, Кириллица, and a long word Donaudampfschifffahrt.",
        style, 440.0f);
    render::text::draw_layout(pm, *l, render::Affine{}, Color{30, 30, 30, 255}, std::nullopt, 20,
                              20, 1);
    return raster::pixmap_to_rgba(pm);
}
