// Effects that change the canvas or its outline: border, shadow, ragged
// edges, perspective, reflection, page curl and round corners.
//
// [SECTION] Border and shadow
// [SECTION] Edges
// [SECTION] Perspective
// [SECTION] Reflection
// [SECTION] Page curl and round corners

#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/effects.hpp"
#include "core/render/effects_p.hpp"
#include "core/render/paths.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qy::core::render {

using effects_detail::byte_of;
using effects_detail::make_canvas;
using effects_detail::pixels_of;

namespace {

// min(max(v, lo), hi), unlike std::clamp: NaN passes through, so that a
// NaN angle reaches the homography and is refused there.
float clamp_keep_nan(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Adding 127 before dividing by 255 rounds to the nearest value: 200 at alpha 128 gives 25727 /
// 255 = 100, and at alpha 255 a channel keeps its value.
std::uint32_t premultiplied_word(Color c) {
    auto pre = [a = std::uint32_t{c.a}](std::uint32_t v) {
        return static_cast<std::uint8_t>((v * a + 127) / 255);
    };
    return Pixmap::pack(Rgba8{pre(c.r), pre(c.g), pre(c.b), c.a});
}

// The offset is in whole pixels, so nearest filtering puts each source pixel on one target pixel
// without resampling.
void draw_at(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y) {
    draw_pixmap(target, source, Affine::translate(double(x), double(y)), 1.0f, Filter::Nearest,
                Composite::SourceOver);
}

}  // namespace

namespace effects_detail {

// [SECTION] Border and shadow

EffectOutput border(Pixmap input, const Effect::Border& e) {
    // A negative or NaN width becomes 0, as does one that rounds to 0 such as 0.4, and the picture
    // then goes back without a new canvas.
    const std::int64_t w = pixels_of(std::round(e.width > 0 ? e.width : 0.0f));
    if (w == 0) return {std::move(input), 0, 0};
    const std::int64_t iw = input.width(), ih = input.height();
    // The frame takes w pixels on each side: a 100 × 50 picture with w = 3 needs 106 × 56 and its
    // top-left moves to (3, 3).
    auto canvas = make_canvas(iw + 2 * w, ih + 2 * w);
    if (!canvas) return {std::move(input), 0, 0};
    // The frame is the colour and the inside exactly the input: the frame
    // never shows through transparent parts of the picture.
    const std::uint32_t frame = premultiplied_word(e.color);
    const std::uint32_t cw = canvas->width();
    // Each worker writes just the canvas rows of its own band and reads the input, so the bands
    // need no locking.
    parallel_rows(canvas->height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* row = canvas->row(y);
            const std::int64_t sy = std::int64_t{y} - w;
            if (sy < 0 || sy >= ih) {
                std::fill(row, row + cw, frame);
                continue;
            }
            std::fill(row, row + w, frame);
            std::memcpy(row + w, input.row(static_cast<std::uint32_t>(sy)), std::size_t(iw) * 4);
            std::fill(row + w + iw, row + cw, frame);
        }
    });
    return {std::move(*canvas), float(w), float(w)};
}

EffectOutput shadow(Pixmap input, const Effect::Shadow& e) {
    // The margin is three times the blur / 2 passed to the blur below. With blur 10 and offset_x
    // 4, pad is 15, l is 11 and r is 19: the shadow lies at 11 + 4 = 15 and has 15 columns free on
    // both sides.
    const float pad = std::ceil(1.5f * e.blur);
    const float ox = e.offset_x, oy = e.offset_y;
    // Once the offset is larger than pad, the shadow needs no room on the side it moves away from.
    // The margin stops at 0 there, so the picture itself still fits.
    const std::int64_t l = pixels_of(std::ceil(std::max(pad - ox, 0.0f)));
    const std::int64_t t = pixels_of(std::ceil(std::max(pad - oy, 0.0f)));
    const std::int64_t r = pixels_of(std::ceil(std::max(ox + pad, 0.0f)));
    const std::int64_t b = pixels_of(std::ceil(std::max(pad + oy, 0.0f)));
    const std::int64_t iw = input.width(), ih = input.height();
    // The shadow layer becomes the canvas: drawing it onto a transparent
    // canvas would copy it unchanged.
    auto layer = make_canvas(iw + std::max<std::int64_t>(l, 0) + std::max<std::int64_t>(r, 0),
                             ih + std::max<std::int64_t>(t, 0) + std::max<std::int64_t>(b, 0));
    if (!layer) return {std::move(input), 0, 0};

    const std::uint32_t sa = std::clamp(
        saturate_round<std::int32_t>(e.color.a * clamp_nan(e.opacity, 0.0f, 1.0f)), 0, 255);
    // The silhouette's place is the picture's place in the layer plus the offset, rounded to whole
    // pixels because the loop below writes it pixel by pixel.
    const std::int64_t sx = saturate_round<std::int64_t>(ox + float(l));
    const std::int64_t sy = saturate_round<std::int64_t>(oy + float(t));
    const std::int64_t lw = layer->width(), lh = layer->height();
    // Input columns whose silhouette lands inside the layer.
    const std::int64_t x_lo = std::clamp<std::int64_t>(-sx, 0, iw);
    // These two bounds keep x + sx inside the layer row, so the inner loop needs no test. With sx
    // = -3, for example, the loop starts at input column 3.
    const std::int64_t x_hi = std::clamp<std::int64_t>(lw - sx, 0, iw);
    // Each input row goes to one layer row at a fixed distance sy, so two workers don't write the
    // same row.
    parallel_rows(input.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::int64_t ly = std::int64_t{y} + sy;
            if (ly < 0 || ly >= lh) continue;
            const std::uint32_t* src = input.row(y);
            std::uint32_t* dst = layer->row(static_cast<std::uint32_t>(ly));
            for (std::int64_t x = x_lo; x < x_hi; ++x) {
                // Only the picture's alpha is read, so its colours don't reach the shadow. Alpha
                // 128 with sa 128 gives 64; scaling each colour channel by that a keeps it at or
                // below alpha, as premultiplied pixels require.
                const std::uint32_t a = (src[x] >> 24) * sa / 255;
                dst[x + sx] = Pixmap::pack(Rgba8{static_cast<std::uint8_t>(a * e.color.r / 255),
                                                 static_cast<std::uint8_t>(a * e.color.g / 255),
                                                 static_cast<std::uint8_t>(a * e.color.b / 255),
                                                 static_cast<std::uint8_t>(a)});
            }
        }
    });
    // The blur must come before the picture is drawn: at this point the layer holds the silhouette
    // alone, so the picture on top stays sharp.
    raster::blur_rgba_premul(*layer, e.blur / 2);
    draw_at(*layer, input, l, t);
    return {std::move(*layer), float(l), float(t)};
}

// [SECTION] Edges

void edges(Pixmap& pixmap, const Effect::Edges& e) {
    const float w = float(pixmap.width()), h = float(pixmap.height());
    // Limiting the depth to a third of the smaller side leaves a middle part even when opposite
    // sides are both cut: a 90 × 60 picture has m = 20, so at least 20 rows remain.
    const float m = std::min(w, h) / 3;
    // Pictures narrower or lower than 3 pixels have no room for a depth of
    // at least 1: they are left as they are.
    if (!(m >= 1)) return;
    const float depth = clamp_nan(e.size, 1.0f, m);
    // Makes one side's depth function. A side that isn't chosen gives 0 and so follows the
    // picture's border, and the different seeds keep torn sides from repeating one another.
    auto side = [&](bool chosen, std::uint32_t seed) {
        return [=](float t) { return chosen ? edge_profile(e.style, depth, seed, t) : 0.0f; };
    };
    const auto top = side(e.sides.top, e.seed), right = side(e.sides.right, e.seed + 1);
    const auto bottom = side(e.sides.bottom, e.seed + 2), left = side(e.sides.left, e.seed + 3);

    const std::int64_t iw = pixmap.width(), ih = pixmap.height();
    Path path;
    path.move_to(0, std::max(top(0), left(0)));
    // The four loops go clockwise: along the top, down the right, back along the bottom and up the
    // left, with a point every 2 pixels. If a length is odd, a loop that starts at 0 stops one
    // pixel short and the next side's first point joins up with it.
    for (std::int64_t x = 0; x <= iw; x += 2) path.line_to(float(x), top(float(x)));
    for (std::int64_t y = 0; y <= ih; y += 2) path.line_to(w - right(float(y)), float(y));
    for (std::int64_t x = iw; x >= 0; x -= 2) path.line_to(float(x), h - bottom(float(x)));
    for (std::int64_t y = ih; y >= 0; y -= 2) path.line_to(left(float(y)), float(y));
    path.close();
    // The pixmap is first changed by apply_mask at the end, so this return and the one for a
    // failed mask leave the picture whole.
    if (!path.is_finite()) return;
    auto mask = Mask::create(pixmap.width(), pixmap.height());
    if (!mask) return;
    fill_mask(*mask, path);
    raster::apply_mask(pixmap, *mask);
}

}  // namespace effects_detail

namespace {

constexpr std::uint32_t k_k1 = 0x85EBCA6Bu, k_k2 = 0x9E3779B9u;

// Mixes the bits and keeps the low 16, so the result is a multiple of 1/65536 from 0 up to just
// below 1. The same input gives the same value, which makes edges repeatable; input 0 gives 0.
float edge_hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return float(x & 0xFFFFu) / 65536.0f;
}

}  // namespace

float edge_profile(EdgeStyle style, float d, std::uint32_t seed, float t) {
    // Each style stays within 0 and d for t from 0 up. A negative t would give sawtooth and
    // scallop a negative fraction, since trunc rounds toward zero.
    switch (style) {
        case EdgeStyle::Torn: {
            // The coarse part of a tear interpolates between hashed values spaced c pixels apart,
            // at least 3. With d = 10, c is 6 and t = 9 gives u = 1.5, halfway between the values
            // of points 1 and 2.
            const float c = std::max(0.6f * d, 3.0f);
            const float u = t / c;
            const std::int32_t i = saturate_floor<std::int32_t>(u);
            const float f = u - float(i);
            // Unsigned, so that the multiplications below wrap around; overflow of a signed
            // integer would be undefined.
            const std::uint32_t iu = static_cast<std::uint32_t>(i);
            const float e0 = edge_hash((iu * k_k2) ^ (seed * k_k1));
            // Adding k_k2 once more equals hashing point i + 1. The end of one cell is therefore
            // the start of the next, and the coarse line has no jumps.
            const float e1 = edge_hash((iu * k_k2 + k_k2) ^ (seed * k_k1));
            const auto j = static_cast<std::uint32_t>(saturate_floor<std::int32_t>(t / 2));
            // The fine part changes every 2 pixels, the spacing at which edges() asks for points.
            // The altered seed keeps it from following the coarse part.
            const float n = edge_hash((j * k_k2) ^ ((seed ^ 0xABCDu) * k_k1));
            // Both parts lie below 1 and the weights add up to 1, so the tear doesn't go past d.
            return d * (0.75f * (e0 + (e1 - e0) * f) + 0.25f * n);
        }
        case EdgeStyle::Wave:
            // One wave is 3d long, but at least 8 pixels, and starts at half depth. With d = 10
            // the period is 30, so t = 7.5 reaches the full 10.
            return d * (std::sin(2 * std::numbers::pi_v<float> * t / std::max(3 * d, 8.0f)) * 0.5f +
                        0.5f);
        case EdgeStyle::Sawtooth: {
            const float q = t / std::max(1.6f * d, 6.0f);
            const float f = q - std::trunc(q);
            // The depth rises over the first half of a tooth and falls over the second. With d =
            // 10 a tooth is 16 pixels long: t = 4 gives 5, t = 8 gives 10 and t = 12 gives 5
            // again.
            return d * (f < 0.5f ? 2 * f : 2 - 2 * f);
        }
        case EdgeStyle::Scallop: {
            const float q = t / std::max(2 * d, 6.0f);
            // Maps the position within one scallop to -1 up to 1, so the circle formula gives
            // depth d where two scallops meet and 0 in the middle. With d = 10, t = 0 gives 10 and
            // t = 10 gives 0.
            const float f = 2 * (q - std::trunc(q)) - 1;
            return d * (1 - std::sqrt(std::max(1 - f * f, 0.0f)));
        }
    }
    return 0;
}

// [SECTION] Perspective

std::optional<std::array<float, 9>> homography(std::span<const Point> p, std::span<const Point> q) {
    if (p.size() < 4 || q.size() < 4) return std::nullopt;
    // Eight equations for the first eight map entries, two from each point pair, with the
    // right-hand sides in column 8. Fixing the ninth entry at 1 removes the free scale of a
    // projective map.
    double a[8][9];
    for (int i = 0; i < 4; ++i) {
        const double x = p[i].x, y = p[i].y, X = q[i].x, Y = q[i].y;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(X) || !std::isfinite(Y))
            return std::nullopt;
        // X = (h0·x + h1·y + h2) / (h6·x + h7·y + 1), multiplied out so that it is linear in the
        // entries. For (x, y) = (2, 3) and X = 10 the row is 2, 3, 1, 0, 0, 0, -20, -30 with
        // right-hand side 10; ry does the same for Y.
        const double rx[9] = {x, y, 1, 0, 0, 0, -X * x, -X * y, X};
        const double ry[9] = {0, 0, 0, x, y, 1, -Y * x, -Y * y, Y};
        std::copy(rx, rx + 9, a[2 * i]);
        std::copy(ry, ry + 9, a[2 * i + 1]);
    }
    for (int k = 0; k < 8; ++k) {
        // Takes the row with the largest entry in column k as pivot. The diagonal entry can be 0
        // even for a good configuration, and a small divisor would magnify rounding errors.
        int pivot = k;
        for (int r = k + 1; r < 8; ++r)
            if (std::fabs(a[r][k]) >= std::fabs(a[pivot][k])) pivot = r;
        const double pv = std::fabs(a[pivot][k]);
        // No usable pivot means the equations don't settle the map, as when three of the source
        // points lie on one line.
        if (!std::isfinite(pv) || pv < 1e-12) return std::nullopt;
        if (pivot != k) std::swap(a[pivot], a[k]);
        // Clears column k above the pivot as well as below it. The matrix ends up diagonal, so
        // each entry below is one division and no back substitution is needed.
        for (int r = 0; r < 8; ++r) {
            if (r == k) continue;
            const double f = a[r][k] / a[k][k];
            if (f == 0) continue;
            for (int c = k; c < 9; ++c) a[r][c] -= f * a[k][c];
        }
    }
    std::array<float, 9> h{};
    for (int i = 0; i < 8; ++i) h[i] = static_cast<float>(a[i][8] / a[i][i]);
    h[8] = 1;
    // A value finite in double can still overflow when narrowed to float, so the result is tested
    // again.
    for (float v : h)
        if (!std::isfinite(v)) return std::nullopt;
    return h;
}

void warp_perspective(const Pixmap& input, const std::array<float, 9>& M, Pixmap& canvas) {
    // Works backwards from canvas pixels to picture points, so an enlarged picture has no holes.
    // The SSE2 and scalar paths must keep the same arithmetic and order of sums, or a pixel's
    // value would depend on whether its column falls in a group of four.
    const std::int32_t iw = std::int32_t(input.width()), ih = std::int32_t(input.height());
    const float w = float(input.width()), h = float(input.height());
    const std::uint32_t cw = canvas.width();
    // floor(a) as an integer for the few pixels' worth of range a sample
    // that passed the bounds test can have, without a library call.
    auto floor_int = [](float a) {
        // The cast rounds toward zero, so -0.5 becomes 0, which is above -0.5, and 1 is taken off
        // to give -1. Values beyond the integer range would make the cast undefined, hence the
        // bounds test beforehand.
        const std::int32_t t = static_cast<std::int32_t>(a);
        return t - (float(t) > a ? 1 : 0);
    };
#if defined(__SSE2__)
    // byte_of of the four lanes, packed in lane order: the same rounding
    // (through double) and the same clamps, a pixel at a time.
    auto words_of = [](__m128 v) {
        // The half is added in double because a float sum can round up by itself: the float just
        // below 0.5, plus 0.5, would come out as 1 and not as 0.
        const __m128d half = _mm_set1_pd(0.5);
        const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
        const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
        __m128i n = _mm_unpacklo_epi64(lo, hi);
        // Not above 0 (NaN too) gives 0, 255 and more gives 255; the
        // conversion above is only used in between.
        n = _mm_and_si128(n, _mm_castps_si128(_mm_cmpgt_ps(v, _mm_setzero_ps())));
        const __m128i top = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(255)));
        return _mm_or_si128(_mm_andnot_si128(top, n), _mm_and_si128(top, _mm_set1_epi32(255)));
    };
    auto bytes_of = [&](__m128 v) {
        __m128i n = words_of(v);
        // The lanes already lie in 0 to 255, so the saturating packs change no value. They bring
        // the four channels together in the low 32 bits.
        n = _mm_packs_epi32(n, n);
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(n, n)));
    };
    const __m128i zero = _mm_setzero_si128();
    // The bilinear sum of a sample whose neighbours are all inside: two
    // pixels of each row, one pixel a vector, the same products summed in
    // the same order as sample_at's add() one channel at a time.
    auto inner_sum = [&](std::int32_t x0, std::int32_t y0, const float wt[4]) {
        // Loads 8 bytes, the pixels at x0 and x0 + 1, and widens them to 16 bits a channel. Both
        // columns must be inside the row, which the callers test first.
        auto row_pair = [&](std::int32_t py) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                         input.row(std::uint32_t(py)) + x0)),
                                     zero);
        };
        const __m128i top = row_pair(y0), bottom = row_pair(y0 + 1);
        __m128 sum = _mm_mul_ps(_mm_set1_ps(wt[0]), _mm_cvtepi32_ps(_mm_unpacklo_epi16(top, zero)));
        sum = _mm_add_ps(
            sum, _mm_mul_ps(_mm_set1_ps(wt[1]), _mm_cvtepi32_ps(_mm_unpackhi_epi16(top, zero))));
        sum = _mm_add_ps(
            sum, _mm_mul_ps(_mm_set1_ps(wt[2]), _mm_cvtepi32_ps(_mm_unpacklo_epi16(bottom, zero))));
        sum = _mm_add_ps(
            sum, _mm_mul_ps(_mm_set1_ps(wt[3]), _mm_cvtepi32_ps(_mm_unpackhi_epi16(bottom, zero))));
        return sum;
    };
#endif
    // Samples one pixel at source point (sx, sy): bilinear, neighbours
    // outside the picture transparent.
    // (x0, y0) is the top-left neighbour, wt the four weights.
    auto sample_at = [&](std::uint32_t* out, std::uint32_t x, std::int32_t x0, std::int32_t y0,
                         const float wt[4]) {
        float acc[4] = {0, 0, 0, 0};
        auto add = [&](std::int32_t px, std::int32_t py, float k) {
            // The channels are premultiplied, so a weighted sum of them mixes colours in
            // proportion to their alpha.
            const std::uint32_t v = input.row(std::uint32_t(py))[px];
            acc[0] += k * float(v & 0xFF), acc[1] += k * float((v >> 8) & 0xFF);
            acc[2] += k * float((v >> 16) & 0xFF), acc[3] += k * float(v >> 24);
        };
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < iw && y0 + 1 < ih) {
#if defined(__SSE2__)
            out[x] = bytes_of(inner_sum(x0, y0, wt));
            return;
#else
            add(x0, y0, wt[0]), add(x0 + 1, y0, wt[1]);
            add(x0, y0 + 1, wt[2]), add(x0 + 1, y0 + 1, wt[3]);
#endif
        } else {
            // Neighbours outside the picture count as transparent.
            for (int n = 0; n < 4; ++n) {
                // The low bit of n picks the column and the high bit the row, in the order of wt:
                // n = 2 is (x0, y0 + 1) with wt[2]. The weights aren't scaled up for missing
                // neighbours, so borders are smoothed: at sx = 0 half the weight falls outside and
                // alpha is halved.
                const std::int32_t px = x0 + (n & 1), py = y0 + (n >> 1);
                if (px >= 0 && py >= 0 && px < iw && py < ih) add(px, py, wt[n]);
            }
        }
        out[x] = byte_of(acc[0]) | (byte_of(acc[1]) << 8) | (byte_of(acc[2]) << 16) |
                 (byte_of(acc[3]) << 24);
    };
    auto sample = [&](std::uint32_t* out, std::uint32_t x, float sx, float sy) {
        // Also false for NaN (a pixel on the horizon line).
        if (!(sx >= -1 && sy >= -1 && sx <= w + 1 && sy <= h + 1)) return;
        // Pixel centres lie at half coordinates, so half a pixel comes off before the floor. For
        // sx = 2.75 this gives x0 = 2 and fx = 0.25: weight 0.75 for column 2 and 0.25 for column
        // 3.
        const std::int32_t x0 = floor_int(sx - 0.5f);
        const std::int32_t y0 = floor_int(sy - 0.5f);
        const float fx = sx - 0.5f - float(x0), fy = sy - 0.5f - float(y0);
        const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        sample_at(out, x, x0, y0, wt);
    };
    parallel_rows(canvas.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* out = canvas.row(y);
            const float cy = float(y) + 0.5f;
            // The row's terms once; each pixel then adds them in the same
            // order as a whole transform would.
            const float r0 = M[1] * cy, r1 = M[4] * cy, r2 = M[7] * cy;
            std::uint32_t x = 0;
#if defined(__SSE2__)
            // Four pixels' source points a step with the same IEEE
            // products, sums and quotients as one at a time.
            const __m128 m0 = _mm_set1_ps(M[0]), m2 = _mm_set1_ps(M[2]), m3 = _mm_set1_ps(M[3]);
            const __m128 m5 = _mm_set1_ps(M[5]), m6 = _mm_set1_ps(M[6]), m8 = _mm_set1_ps(M[8]);
            const __m128 vr0 = _mm_set1_ps(r0), vr1 = _mm_set1_ps(r1), vr2 = _mm_set1_ps(r2);
            const __m128 lo_x = _mm_set1_ps(-1), lo_y = lo_x;
            const __m128 hi_x = _mm_set1_ps(w + 1), hi_y = _mm_set1_ps(h + 1);
            const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1);
            const __m128i last_x = _mm_set1_epi32(iw - 1), last_y = _mm_set1_epi32(ih - 1);
            for (; x + 4 <= cw; x += 4) {
                const __m128 cx =
                    _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(std::int32_t(x)),
                                                             _mm_set_epi32(3, 2, 1, 0))),
                               _mm_set1_ps(0.5f));
                // On the horizon the divisor is 0. The infinite or NaN quotients fail the ordered
                // comparisons below, so such pixels aren't drawn.
                const __m128 den = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m6, cx), vr2), m8);
                const __m128 sx =
                    _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, cx), vr0), m2), den);
                const __m128 sy =
                    _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m3, cx), vr1), m5), den);
                // The bounds test, the floors and the weights of sample(),
                // four pixels a step.
                const int pass = _mm_movemask_ps(
                    _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, lo_x), _mm_cmpge_ps(sy, lo_y)),
                               _mm_and_ps(_mm_cmple_ps(sx, hi_x), _mm_cmple_ps(sy, hi_y))));
                if (pass == 0) continue;
                const __m128 ax = _mm_sub_ps(sx, half), ay = _mm_sub_ps(sy, half);
                __m128i ix = _mm_cvttps_epi32(ax), iy = _mm_cvttps_epi32(ay);
                // A true comparison lane is all ones, which is -1 as an integer. Adding it lowers
                // by 1 just those lanes where truncation went up, as floor_int does.
                ix = _mm_add_epi32(ix, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(ix), ax)));
                iy = _mm_add_epi32(iy, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(iy), ay)));
                const __m128 fx = _mm_sub_ps(ax, _mm_cvtepi32_ps(ix));
                const __m128 fy = _mm_sub_ps(ay, _mm_cvtepi32_ps(iy));
                const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
                alignas(16) float wts[4][4];
                alignas(16) std::int32_t xs[4], ys[4];
                _mm_store_ps(wts[0], _mm_mul_ps(gx, gy));
                _mm_store_ps(wts[1], _mm_mul_ps(fx, gy));
                _mm_store_ps(wts[2], _mm_mul_ps(gx, fy));
                _mm_store_ps(wts[3], _mm_mul_ps(fx, fy));
                _mm_store_si128(reinterpret_cast<__m128i*>(xs), ix);
                _mm_store_si128(reinterpret_cast<__m128i*>(ys), iy);
                // SSE2 has no integer "at least" comparison, so ix > -1 stands for ix >= 0, and iw
                // - 1 > ix for x0 + 1 < iw.
                const __m128i in_x = _mm_and_si128(_mm_cmpgt_epi32(ix, _mm_set1_epi32(-1)),
                                                   _mm_cmpgt_epi32(last_x, ix));
                const __m128i in_y = _mm_and_si128(_mm_cmpgt_epi32(iy, _mm_set1_epi32(-1)),
                                                   _mm_cmpgt_epi32(last_y, iy));
                // Lanes that failed the bounds test may hold meaningless indices, so the fast path
                // needs all four to pass both tests before it reads the picture.
                if (pass == 0xF &&
                    _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(in_x, in_y))) == 0xF) {
                    // All four inside: their sums as sample_at makes them,
                    // stored together.
                    __m128i n[4];
                    for (int k = 0; k < 4; ++k) {
                        // wts is stored by neighbour and then by pixel, while the sum needs the
                        // four neighbours of one pixel, so column k is gathered here.
                        const float wt[4] = {wts[0][k], wts[1][k], wts[2][k], wts[3][k]};
                        n[k] = words_of(inner_sum(xs[k], ys[k], wt));
                    }
                    // The packs keep lane order, so n[0] to n[3] become the pixels x to x + 3.
                    const __m128i b =
                        _mm_packus_epi16(_mm_packs_epi32(n[0], n[1]), _mm_packs_epi32(n[2], n[3]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), b);
                    continue;
                }
                for (int k = 0; k < 4; ++k) {
                    // Writing a pixel that failed the bounds test would wipe out what the canvas
                    // already holds there.
                    if (!(pass >> k & 1)) continue;
                    const float wt[4] = {wts[0][k], wts[1][k], wts[2][k], wts[3][k]};
                    sample_at(out, x + k, xs[k], ys[k], wt);
                }
            }
#endif
            // Finishes what the groups of four left over, columns 8 and 9 of a width of 10, or
            // does the whole row without SSE2.
            for (; x < cw; ++x) {
                const float cx = float(x) + 0.5f;
                const float den = M[6] * cx + r2 + M[8];
                const float sx = (M[0] * cx + r0 + M[2]) / den;
                const float sy = (M[3] * cx + r1 + M[5]) / den;
                sample(out, x, sx, sy);
            }
        }
    });
}

EffectOutput perspective(Pixmap input, float rotation, float tilt) {
    constexpr float k_rad = std::numbers::pi_v<float> / 180;
    // At 90 degrees the picture would be seen edge-on and its outline would collapse to a line;
    // the limit of 80 stays short of that.
    const float r = clamp_keep_nan(rotation, -80, 80) * k_rad;
    const float t = clamp_keep_nan(tilt, -80, 80) * k_rad;
    const float w = float(input.width()), h = float(input.height());
    // A corner's depth z2 is at most hw + hh, which doesn't exceed the larger side. With the
    // viewer 1.8 times that side away, dist + z2 stays well above 0 and no corner falls behind the
    // viewer.
    const float dist = 1.8f * std::max(w, h);
    const float hw = w / 2, hh = h / 2;

    Point corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (Point& c : corners) {
        // Turns the corner about the vertical axis, then tilts it, then scales it by its distance.
        // For a 200 × 200 picture at rotation 30 and tilt 0, the right corners get z = -50 and k =
        // 360 / 310, so x is about 100.6; the left ones get z = 50 and x is about -76.
        const float x1 = c.x * std::cos(r);
        const float z1 = -c.x * std::sin(r);
        const float y2 = c.y * std::cos(t) - z1 * std::sin(t);
        const float z2 = c.y * std::sin(t) + z1 * std::cos(t);
        const float k = dist / (dist + z2);
        c = {x1 * k, y2 * k};
        minx = std::min(minx, c.x), maxx = std::max(maxx, c.x);
        miny = std::min(miny, c.y), maxy = std::max(maxy, c.y);
    }
    // Moves the outline's smallest x and y to 2, which gives the margin at the left and top; the +
    // 4 in the canvas size adds the same at the right and bottom.
    for (Point& c : corners) c = {c.x + (2 - minx), c.y + (2 - miny)};
    const Point image[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    // The map runs from canvas to picture, the direction warp_perspective reads in. Both arrays
    // must list the corners in the same order, or the picture would come out mirrored or twisted.
    const auto m = homography(corners, image);
    if (!m) return {std::move(input), 0, 0};

    auto canvas =
        make_canvas(pixels_of(std::ceil(maxx - minx + 4)), pixels_of(std::ceil(maxy - miny + 4)));
    if (!canvas) return {std::move(input), 0, 0};

    warp_perspective(input, *m, *canvas);
    // The offset is where the picture's own top-left corner lands; the other points move by
    // different amounts.
    return {std::move(*canvas), corners[0].x, corners[0].y};
}

namespace effects_detail {

// [SECTION] Reflection

EffectOutput reflection(Pixmap input, const Effect::Reflection& e) {
    const std::uint32_t ih = input.height();
    // Both counts stay in 64 bits: a gap near 2^32 must fail the budget,
    // not wrap to a small canvas.
    const std::int64_t rh =
        saturate_round<std::uint32_t>(float(ih) * clamp_nan(e.size, 0.0f, 1.0f));
    const std::int64_t g = saturate_round<std::uint32_t>(e.gap > 0 ? e.gap : 0.0f);
    // A gap alone still adds its rows, so the picture goes back unchanged only when both counts
    // are 0.
    if (rh == 0 && g == 0) return {std::move(input), 0, 0};
    auto canvas = make_canvas(input.width(), std::int64_t{ih} + g + rh);
    if (!canvas) return {std::move(input), 0, 0};
    const float opacity = clamp_nan(e.opacity, 0.0f, 1.0f);
    // The canvas has the input's width, so one row length serves for both and a whole band can be
    // copied at once.
    const std::size_t row_bytes = input.stride();
    parallel_rows(ih, [&](std::uint32_t y0, std::uint32_t y1) {
        std::memcpy(canvas->row(y0), input.row(y0), row_bytes * (y1 - y0));
    });
    parallel_rows(static_cast<std::uint32_t>(rh), [&](std::uint32_t k0, std::uint32_t k1) {
        for (std::uint32_t k = k0; k < k1; ++k) {
            // The mirror image is strongest next to the picture and fades in a straight line: with
            // rh = 50 and opacity 0.6, row 0 gets 0.6 and row 25 gets 0.3.
            const float f = (1 - float(k) / float(rh)) * opacity;
            // Every byte of the row is scaled by the same factor.
            std::uint8_t scaled[256];
            // Scaling all four premultiplied bytes alike lowers the alpha without changing the
            // visible colour. The table saves a float multiplication and rounding for each byte of
            // the row.
            for (std::uint32_t v = 0; v < 256; ++v)
                scaled[v] = static_cast<std::uint8_t>(byte_of(float(v) * f));
            // Reads upwards from the last picture row: with 100 rows, k = 0 takes row 99 and k = 1
            // row 98. The clamp on size keeps k within the picture.
            const std::uint8_t* src = input.data() + std::size_t{ih - 1 - k} * row_bytes;
            std::uint8_t* dst = canvas->data() + std::size_t(ih + g + k) * row_bytes;
            for (std::size_t i = 0; i < row_bytes; ++i) dst[i] = scaled[src[i]];
        }
    });
    return {std::move(*canvas), 0, 0};
}

// [SECTION] Page curl and round corners

void page_curl(Pixmap& pixmap, const Effect::PageCurl& e) {
    const float w = float(pixmap.width()), h = float(pixmap.height());
    const float m = 0.6f * std::min(w, h);
    // Pictures whose smaller side is 6 pixels or less have no room for the
    // smallest curl: they are left as they are.
    if (!(m >= 4)) return;
    const float s = clamp_nan(e.size, 4.0f, m);
    // (cx, cy) is the chosen corner, and dx and dy point from it into the picture, so the geometry
    // below is written once for all corners. The starting values are those of the top left.
    float cx = 0, cy = 0, dx = 1, dy = 1;
    switch (e.corner) {
        case CurlCorner::TopLeft:
            break;
        case CurlCorner::TopRight:
            cx = w, dx = -1;
            break;
        case CurlCorner::BottomLeft:
            cy = h, dy = -1;
            break;
        case CurlCorner::BottomRight:
            cx = w, cy = h, dx = -1, dy = -1;
            break;
    }
    // The fold runs from a to c, and f is where the lifted corner comes to lie. For the bottom
    // right of a 200 × 100 picture with s = 50, a is (150, 100), c is (200, 50) and f is (154,
    // 54).
    const Point a{cx + dx * s, cy}, c{cx, cy + dy * s};
    const Point f{cx + dx * 0.92f * s, cy + dy * 0.92f * s};
    auto triangle = [](Point p, Point q, Point r) {
        Path path;
        path.move_to(p);
        path.line_to(q);
        path.line_to(r);
        path.close();
        return path;
    };

    DrawOptions clear;
    // Drawing a transparent colour with the usual source-over would change nothing; Source
    // replaces the pixels and so clears them.
    clear.composite = Composite::Source;
    fill_path(pixmap, triangle(a, {cx, cy}, c), solid_paint(Color{0, 0, 0, 0}), clear);

    // The order matters: the corner is cleared first, then the shadow is drawn 2 pixels right and
    // down, and the flap last so that it covers the shadow beneath it.
    const Path flap = triangle(a, f, c);
    fill_path(pixmap, flap, solid_paint(Color{0, 0, 0, 70}),
              DrawOptions{Affine::translate(2, 2), Composite::SourceOver, nullptr});
    // The gradient runs from the middle of the fold to the flap's tip, darker at the fold. In the
    // example above that is from (175, 75) to (154, 54).
    const Point mid{(a.x + c.x) / 2, (a.y + c.y) / 2};
    auto shader = make_linear_shader(mid, f,
                                     {RasterStop{0, RasterColor::from(Color{200, 200, 200, 255})},
                                      RasterStop{1, RasterColor::from(Color{250, 250, 250, 255})}});
    if (shader) fill_path(pixmap, flap, RasterPaint{*shader});
}

}  // namespace effects_detail

void round_corners(Pixmap& pixmap, float radius) {
    const auto outline =
        paths::rounded_rect_path(Rect{0, 0, float(pixmap.width()), float(pixmap.height())}, radius);
    // As in edges(), everything that can fail comes before apply_mask, so a missing outline or
    // mask leaves the picture untouched.
    if (!outline || !outline->is_finite()) return;
    auto mask = Mask::create(pixmap.width(), pixmap.height());
    if (!mask) return;
    fill_mask(*mask, *outline);
    raster::apply_mask(pixmap, *mask);
}

}  // namespace qy::core::render
