#include "core/raster.hpp"

#include "core/parallel.hpp"

#include <algorithm>

namespace qy::core::raster {

Result<Pixmap> rgba_to_pixmap(const RgbaImage& image) {
    Pixmap out = QY_TRY(Pixmap::create(image.width(), image.height()));
    if (image.empty()) return out;
    const std::uint32_t w = image.width();
    parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = image.row(y);
            std::uint32_t* dst = out.row(y);
            for (std::uint32_t x = 0; x < w; ++x, src += 4) {
                const std::uint32_t a = src[3];
                if (a == 255) {
                    dst[x] = Pixmap::pack({src[0], src[1], src[2], 255});
                    continue;
                }
                auto mul = [a](std::uint32_t c) {
                    return static_cast<std::uint8_t>((c * a + 127) / 255);
                };
                dst[x] = Pixmap::pack({mul(src[0]), mul(src[1]), mul(src[2]),
                                       static_cast<std::uint8_t>(a)});
            }
        }
    });
    return out;
}

Result<RgbaImage> pixmap_to_rgba(const Pixmap& pixmap) {
    RgbaImage out = QY_TRY(RgbaImage::create(pixmap.width(), pixmap.height()));
    const std::uint32_t w = pixmap.width();
    parallel_rows(pixmap.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint32_t* src = pixmap.row(y);
            std::uint8_t* dst = out.row(y);
            for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
                const Rgba8 p = Pixmap::unpack(src[x]);
                const std::uint32_t a = p.a;
                if (a == 0) continue;  // already 0, 0, 0, 0
                if (a == 255) {
                    dst[0] = p.r, dst[1] = p.g, dst[2] = p.b, dst[3] = 255;
                    continue;
                }
                auto div = [a](std::uint32_t c) {
                    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
                };
                dst[0] = div(p.r), dst[1] = div(p.g), dst[2] = div(p.b), dst[3] = p.a;
            }
        }
    });
    return out;
}

}  // namespace qy::core::raster
