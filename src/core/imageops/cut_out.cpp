/*
 * Shortens the base image by a band across one axis, then pulls the annotation objects along to
 * match. The band limits become whole pixels first, and each pixel of the smaller image is then
 * looked up in the old one against a seam position that varies along the cut. Every refusal comes
 * before the document is touched, so a false result leaves it as it was.
 */
#include "core/imageops/cut_out.hpp"

#include "core/model/document.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qy::core::imageops {

float seam_offset(CutStyle style, float u) {
    switch (style) {
        case CutStyle::Straight:
            return 0.0f;
        case CutStyle::Sawtooth: {
            // One tooth spans 14 pixels: u = 0 gives -3, u = 3.5 gives 0, u = 7 gives the peak of
            // 3, then it falls back.
            const float q = u / 14.0f;
            const float f = q - std::trunc(q);
            return (f < 0.5f ? 2.0f * f : 2.0f - 2.0f * f) * 6.0f - 3.0f;
        }
        case CutStyle::Wave:
            return std::sin(u / 18.0f * 6.2831855f) * 6.0f * 0.5f;
        case CutStyle::Torn:
            // The weights add up to 1, so the swing stays within 3 pixels either way, as in the
            // other styles.
            return (0.6f * std::sin(0.37f * u) + 0.4f * std::sin(1.71f * u)) * 6.0f * 0.5f;
    }
    return 0.0f;
}

bool cut_out(Document& doc, CutOrientation orientation, CutStyle style, float a, float b) {
    const RgbaImage& src = doc.base.image();
    const bool vertical = orientation == CutOrientation::Vertical;
    const std::uint32_t extent = vertical ? src.width() : src.height();
    // fmin/fmax drop a NaN operand.
    const float lo = std::fmax(std::fmin(a, b), 0.0f);
    const float hi = std::fmax(a, b);
    const std::uint32_t s = saturate_round<std::uint32_t>(lo);
    const std::uint32_t e =
        saturate_round<std::uint32_t>(std::fmin(hi, static_cast<float>(extent)));
    // Must precede the unsigned subtraction below, which would wrap if e were smaller than s.
    if (e <= s) return false;
    const std::uint32_t d = e - s;
    if (d >= extent) return false;

    const std::uint32_t nw = vertical ? src.width() - d : src.width();
    const std::uint32_t nh = vertical ? src.height() : src.height() - d;
    auto created = RgbaImage::create(nw, nh);
    if (!created) return false;
    RgbaImage out = std::move(*created);
    // Half the width of the canvas-coloured strip along the seam; at zero the two parts meet
    // directly.
    const float g = style == CutStyle::Straight ? 0.0f : 1.5f;
    const Color cc = doc.canvas_color;
    const std::uint8_t gap[4] = {cc.r, cc.g, cc.b, cc.a};
    const float fs = static_cast<float>(s);

    // Across coordinate v of the new pixel comes from v (before the seam) or
    // v + d (after it); inside the gap it takes the canvas colour.
    auto source_of = [&](float seam, std::uint32_t v) -> std::int64_t {
        const float fv = static_cast<float>(v);
        if (fv < seam - g) return v;
        // With s = 10, d = 5 and a seam at 7, v = 5 reads 5, v = 6 to 8 are gap, and v = 9 reads
        // 14. Since v is below extent - d, v + d stays inside the source.
        if (fv >= seam + g) return std::int64_t{v} + d;
        return -1;
    };
    if (vertical) {
        parallel_rows(nh, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                const float seam = fs + seam_offset(style, static_cast<float>(y));
                const std::uint8_t* srow = src.row(y);
                std::uint8_t* drow = out.row(y);
                for (std::uint32_t x = 0; x < nw; ++x) {
                    const std::int64_t sx = source_of(seam, x);
                    std::memcpy(drow + std::size_t{x} * 4,
                                sx < 0 ? gap : srow + static_cast<std::size_t>(sx) * 4, 4);
                }
            }
        });
    } else {
        // Here the seam varies with x, so it is worked out once per column and shared by all rows.
        std::vector<float> seams(nw);
        for (std::uint32_t x = 0; x < nw; ++x)
            seams[x] = fs + seam_offset(style, static_cast<float>(x));
        parallel_rows(nh, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::uint8_t* drow = out.row(y);
                for (std::uint32_t x = 0; x < nw; ++x) {
                    const std::int64_t sy = source_of(seams[x], y);
                    std::memcpy(
                        drow + std::size_t{x} * 4,
                        sy < 0 ? gap : src.row(static_cast<std::uint32_t>(sy)) + std::size_t{x} * 4,
                        4);
                }
            }
        });
    }
    // src refers to the old base's image, so all reading from it has to be finished by now.
    doc.base = ImageRef::make(std::move(out));

    const float fe = static_cast<float>(e), fd = static_cast<float>(d);
    for (Object& o : doc.objects) {
        const Rect r = o.kind.bounds();
        const float c = vertical ? r.x + r.w * 0.5f : r.y + r.h * 0.5f;
        float shift = 0.0f;
        // Objects follow the straight band, whatever the seam style. For a band from 10 to 15, a
        // centre at 20 moves to 15, while one at 12 lands on the cut at 10.
        if (c >= fe)
            shift = -fd;
        else if (c > fs)
            shift = -(c - fs);
        if (shift == 0.0f) continue;
        if (vertical)
            o.kind.translate(shift, 0.0f);
        else
            o.kind.translate(0.0f, shift);
    }
    doc.mark_full();
    return true;
}

}  // namespace qy::core::imageops
