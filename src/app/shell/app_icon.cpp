/*
 * Renders the embedded SVG at the requested size and falls back to a plain white image if
 * rendering or pixel conversion fails, so callers need no error path for either.
 */
#include "app/shell/app_icon.hpp"

#include "core/basics/raster.hpp"
#include "core/render/stamps.hpp"

#include <algorithm>

namespace qy::app::shell {

const std::string_view k_icon_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
    "viewBox=\"0 0 128 128\">\n"
    "<rect x=\"4\" y=\"4\" width=\"120\" height=\"120\" rx=\"28\" fill=\"#E23B2E\"/>\n"
    "<path d=\"M34 50 V36 H50 M78 36 H94 V50 M94 78 V94 H78 M50 94 H34 V78\" fill=\"none\" "
    "stroke=\"#fff\" stroke-width=\"9\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
    "<circle cx=\"64\" cy=\"65\" r=\"13\" fill=\"#fff\"/>\n"
    "</svg>\n";

core::RgbaImage icon_data_sized(std::uint32_t size) {
    // A size of 0 becomes 16 and 5000 becomes 4096, which bounds the memory for the image.
    const std::uint32_t s = std::clamp<std::uint32_t>(size, 16, 4096);
    auto white = [s] {
        core::RgbaImage img = QY_MUST(core::RgbaImage::create(s, s));
        img.fill({255, 255, 255, 255});
        return img;
    };
    // The vector source is rendered directly at the target size, not scaled from a 128-pixel
    // bitmap.
    const auto pixmap = core::render::stamps::render_svg(k_icon_svg, s, s);
    if (!pixmap) return white();
    auto rgba = core::raster::pixmap_to_rgba(*pixmap);
    if (!rgba) return white();
    return std::move(*rgba);
}

}  // namespace qy::app::shell
