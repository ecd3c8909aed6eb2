/*
 * Joins images into one strip and bakes document objects into the base image. Both functions
 * settle what can fail before they commit: combining measures the strip before it allocates and
 * draws, and flattening renders before it touches the document.
 */
#include "core/imageops/combine.hpp"

#include "core/model/document.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/render/render.hpp"

#include <algorithm>
#include <cstring>

namespace qy::core::imageops {

namespace {

std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(v), 0, 255));
}

// Straight-alpha source-over of `src` onto `dst` with its top-left at (x, y)
// (both inside `dst`).
void composite_over(RgbaImage& dst, const RgbaImage& src, std::uint64_t x, std::uint64_t y) {
    // Each source row writes one target row of its own, so the row ranges can run in parallel
    // without locking.
    parallel_rows(src.height(), [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint8_t* s = src.row(r);
            std::uint8_t* d = dst.row(static_cast<std::uint32_t>(y + r)) + x * 4;
            for (std::uint32_t i = 0; i < src.width(); ++i, s += 4, d += 4) {
                const std::uint32_t sa = s[3];
                if (sa == 255) {
                    std::memcpy(d, s, 4);
                    continue;
                }
                // Besides saving work, this keeps as, and so ao, above zero for the division
                // below.
                if (sa == 0) continue;
                const float as = sa / 255.0f, ad = d[3] / 255.0f;
                // Red at alpha 128 over opaque white: as is about 0.502, ao is 1, green becomes
                // 255 * 0.498, about 127, and the pixel stays opaque.
                const float ao = as + ad * (1.0f - as);
                for (int k = 0; k < 3; ++k)
                    d[k] = to_byte((s[k] * as + d[k] * ad * (1.0f - as)) / ao);
                d[3] = to_byte(ao * 255.0f);
            }
        }
    });
}

}  // namespace

Result<RgbaImage> combine_images(std::span<const RgbaImage> images, bool vertical,
                                 std::uint32_t gap, Color background) {
    if (images.empty()) return RgbaImage::create(1, 1);
    // Summed in 64 bits so that the budget check sees the true size. Side by side, 100x50 and
    // 60x80 with gap 10 need 170x80; the first is centred at (0, 15), the second lands at (110,
    // 0).
    std::uint64_t along = std::uint64_t{gap} * (images.size() - 1), across = 0;
    for (const RgbaImage& img : images) {
        along += vertical ? img.height() : img.width();
        across = std::max<std::uint64_t>(across, vertical ? img.width() : img.height());
    }
    const std::uint64_t w = std::max<std::uint64_t>(vertical ? across : along, 1);
    const std::uint64_t h = std::max<std::uint64_t>(vertical ? along : across, 1);
    if (!limits::fits_pixel_budget(w, h))
        return fail("the combined image of {} × {} pixels is too large", w, h);
    RgbaImage out =
        QY_TRY(RgbaImage::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)));
    out.fill(Rgba8{background.r, background.g, background.b, background.a});
    std::uint64_t offset = 0;
    for (const RgbaImage& img : images) {
        if (vertical) {
            composite_over(out, img, (w - img.width()) / 2, offset);
            offset += std::uint64_t{img.height()} + gap;
        } else {
            composite_over(out, img, offset, (h - img.height()) / 2);
            offset += std::uint64_t{img.width()} + gap;
        }
    }
    return out;
}

// Without ids every object is baked in; with them the objects not listed stay, in their old order.
void flatten_objects(Document& doc, const std::optional<std::vector<std::uint64_t>>& ids) {
    std::vector<Object> kept;
    if (ids) {
        for (const Object& o : doc.objects)
            if (std::find(ids->begin(), ids->end(), o.id) == ids->end()) kept.push_back(o);
    }
    render::RenderOptions options;
    // Kept objects are left out of the drawing, or they would appear twice: baked in and still as
    // objects.
    for (const Object& o : kept) options.skip.push_back(o.id);
    const IRect region{0, 0, doc.base.width(), doc.base.height()};
    // A base without pixels has nothing to draw into; it keeps its size.
    RgbaImage image = doc.base.image();
    if (!image.empty()) {
        auto drawn =
            raster::pixmap_to_rgba(render::render_upto(doc, region, doc.objects.size(), options));
        // Nothing in doc has changed yet, so a failed render leaves it as it was.
        if (!drawn) return;
        image = std::move(*drawn);
    }
    doc.base = ImageRef::make(std::move(image));
    doc.objects = std::move(kept);
    doc.mark_full();
}

}  // namespace qy::core::imageops
