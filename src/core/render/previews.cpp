/*
 * Produces small pictures of annotation objects. One route draws an object alone on its own layer
 * and fits that into the requested size; the other places a copy on a synthetic screenshot,
 * flattens the document at twice the size and scales it down. Both work on a copy, so the caller's
 * object is left untouched. Failures come back as no image, or as a blank or empty one for the
 * backdrop variant.
 */
#include "core/render/previews.hpp"

#include "core/model/document.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/raster.hpp"
#include "core/render/render.hpp"
#include "core/basics/resample.hpp"

#include <algorithm>
#include <cmath>

namespace qy::core::render {

namespace {

// Fills columns [x0, x1) of rows [y0, y1), clipped to the image.
void fill_span(RgbaImage& img, std::uint64_t x0, std::uint64_t x1, std::uint64_t y0,
               std::uint64_t y1, Rgba8 c) {
    // Only the far edges need clipping: a start beyond the image makes the loop run zero times.
    x1 = std::min<std::uint64_t>(x1, img.width());
    y1 = std::min<std::uint64_t>(y1, img.height());
    for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x)
            img.set_pixel(std::uint32_t(x), std::uint32_t(y), c);
}

}  // namespace

RgbaImage preview_screenshot(std::uint32_t width, std::uint32_t height) {
    auto made = RgbaImage::create(width, height);
    if (!made) return {};
    RgbaImage img = std::move(*made);
    // Widened to 64 bits because the fractions multiply before they divide, and 9 * W could
    // overflow 32 bits.
    const std::uint64_t W = width, H = height;
    img.fill({0xFA, 0xFA, 0xFA, 255});
    if (H >= 7 && W > 0) fill_span(img, 0, W, 0, H / 7, {0x3C, 0x40, 0x48, 255});
    fill_span(img, 6 * W / 10, 9 * W / 10, 3 * H / 10, 8 * H / 10, {0x34, 0x78, 0xF6, 255});
    // Text lines of varying length, painted after the block and over its
    // left edge.
    constexpr std::uint64_t k_lengths[] = {48, 40, 52, 30, 44};
    // The minimum of 2 keeps the loop's step above zero, so it ends even for tiny images. For H
    // 280, t is 20 and five lines start at 70, 110, 150, 190 and 230.
    const std::uint64_t t = std::max<std::uint64_t>(H / 14, 2);
    std::uint64_t k = 0;
    for (std::uint64_t y = H / 4; y + t < H; y += 2 * t, ++k) {
        const std::uint64_t x0 = W / 12;
        fill_span(img, x0, x0 + k_lengths[k % 5] * W / 100, y, y + t, {0x28, 0x28, 0x28, 255});
    }
    return img;
}

std::optional<RgbaImage> render_preview(const Object& object, std::uint32_t width,
                                        std::uint32_t height) {
    Object copy = object;
    const Rect vb = copy.visual_bounds();
    if (width == 0 || height == 0 || width > limits::k_max_pixmap_width) return std::nullopt;
    auto canvas = Pixmap::create(width, height);
    if (!canvas) return std::nullopt;

    // Brings the corner of the visual bounds to the layer's origin, so the layer need only be as
    // large as the bounds rounded up.
    copy.kind.translate(-vb.x, -vb.y);
    const auto lw = std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(vb.w), 1);
    const auto lh = std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(vb.h), 1);
    if (lw > limits::k_max_pixmap_width || !limits::fits_pixel_budget(lw, lh)) return std::nullopt;
    auto layer = Pixmap::create(lw, lh);
    if (!layer) return std::nullopt;
    draw_object(*layer, 0, 0, copy, nullptr, 0);

    const float w = float(width), h = float(height);
    // Never enlarged; 2 pixels to spare on every side. Requests narrower than
    // the margins draw nothing rather than a mirrored picture.
    const float s = std::max(
        std::min({(w - 4) / std::max(vb.w, 1.0f), (h - 4) / std::max(vb.h, 1.0f), 1.0f}), 0.0f);
    // The scale comes first, so the centring offset is in canvas pixels. Bounds of 120 by 40 in a
    // 64 by 64 canvas give s 0.5 and offsets of 2 and 22.
    const Affine place =
        Affine::scale(s, s).then(Affine::translate((w - vb.w * s) / 2, (h - vb.h * s) / 2));
    if (s > 0) draw_pixmap(*canvas, *layer, place, 1, Filter::Bicubic, Composite::SourceOver);
    auto img = raster::pixmap_to_rgba(*canvas);
    if (!img) return std::nullopt;
    return std::move(*img);
}

RgbaImage render_backdrop_preview(const Object& object, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t W2 = std::uint64_t{width} * 2, H2 = std::uint64_t{height} * 2;
    // Checked in 64 bits before the doubled sizes are narrowed again, as doubling could wrap in
    // 32.
    if (width == 0 || height == 0 || !limits::fits_pixel_budget(W2, H2)) {
        auto blank = RgbaImage::create(width, height);
        return blank ? std::move(*blank) : RgbaImage{};
    }
    Document doc = Document::create(preview_screenshot(std::uint32_t(W2), std::uint32_t(H2)));

    Object copy = object;
    const float w2 = float(W2), h2 = float(H2);
    Rect place{0.06f * w2, 0.22f * h2, 0.6f * w2, 0.6f * h2};
    if (std::holds_alternative<MagnifyObj>(copy.kind)) {
        // A square sized from the height alone, centred at 42 % of the width and 55 % of the
        // height.
        const float s = 0.62f * h2;
        place = {0.42f * w2 - s / 2, 0.55f * h2 - s / 2, s, s};
    } else if (std::holds_alternative<SpotlightObj>(copy.kind)) {
        place = {0.28f * w2, 0.3f * h2, 0.44f * w2, 0.42f * h2};
    }
    copy.kind.set_rect(place);
    copy.id = 0;
    doc.add_object(std::move(copy));

    const RgbaImage flat = flatten_without_effects(doc);
    // Halving the double-size picture blends neighbouring pixels, which softens its edges.
    auto small = resample::resize(flat, width, height, resample::Filter::Bilinear);
    return small ? std::move(*small) : RgbaImage{};
}

}  // namespace qy::core::render
