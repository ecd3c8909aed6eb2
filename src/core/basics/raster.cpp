/*
 * Converts between straight RGBA images and premultiplied pixmaps, and crops, masks, pixelates and
 * blurs pixmaps. Conversions and the crop return a new buffer, while the other operations change
 * their pixels in place. Vector and scalar versions of a step round alike, so the result does not
 * depend on the CPU or on a row's alignment. The blur turns sigma into three box radii, then runs
 * those passes along the rows and after that down the columns. Work handed to parallel_rows is
 * split so that each band writes only its own rows or column strips.
 */
#include "core/basics/raster.hpp"

#include "core/basics/parallel.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qy::core::raster {

namespace {

// round(c·a / 255) by shifts, exact for every product of two bytes; c stays
// as it is at a = 255.
inline std::uint32_t premultiply(std::uint32_t c, std::uint32_t a) {
    // Adding 128 rounds to nearest, and adding t >> 8 before the last shift turns a division by
    // 256 into one by 255. For c = 100 and a = 50, t is 5128 and (5128 + 20) >> 8 is 20, where
    // 5000 / 255 is 19.6.
    const std::uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

// Builds the word layout of Pixmap::pack by shifts. The vector paths reach the same word by
// storing bytes b, g, r, a, since x86 is little-endian.
inline std::uint32_t premultiply_pixel(const std::uint8_t* p) {
    const std::uint32_t a = p[3];
    return (a << 24) | (premultiply(p[0], a) << 16) | (premultiply(p[1], a) << 8) |
           premultiply(p[2], a);
}

#if defined(__SSE2__)
// Two pixels widened to 16-bit lanes (r g b a r g b a): each channel times
// its pixel's alpha (alpha times 255, so it stays), the same rounding as
// `premultiply` (every intermediate fits 16 bits), reordered to b g r a.
inline __m128i premultiply_two(__m128i px) {
    // _mm_set_epi16 lists the highest lane first, so the 255s land in lanes 3 and 7, where the
    // alphas are.
    const __m128i alpha_lane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3)),
                                    _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_or_si128(_mm_and_si128(a, colour_lanes), alpha_lane);
    // Swaps red and blue and leaves alpha in place. The multipliers need no such swap, as the
    // three colour lanes of a pixel hold the same alpha.
    const __m128i bgra = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 0, 1, 2)),
                                             _MM_SHUFFLE(3, 0, 1, 2));
    // The largest value here is 255 · 255 + 128 = 65153, and 65407 after the next addition. Both
    // exceed 32767, so the shifts must be the logical ones: an arithmetic shift would treat them
    // as negative.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(bgra, a), _mm_set1_epi16(128));
    t = _mm_add_epi16(t, _mm_srli_epi16(t, 8));
    return _mm_srli_epi16(t, 8);
}
#endif

// One row of n pixels, four at a time where the destination is aligned.
void premultiply_row_sse2(const std::uint8_t* __restrict src, std::uint32_t* __restrict dst,
                          std::uint32_t n) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // The aligned store below faults on an address that is not a multiple of 16, so single pixels
    // go first until dst + x is one. The source is loaded unaligned and needs no such care.
    while (x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 15) != 0) {
        dst[x] = premultiply_pixel(src + 4 * x);
        ++x;
    }
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        const __m128i lo = premultiply_two(_mm_unpacklo_epi8(v, zero));
        const __m128i hi = premultiply_two(_mm_unpackhi_epi8(v, zero));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
    }
#endif
    // Takes the last 0 to 3 pixels, or the whole row where SSE2 is absent.
    for (; x < n; ++x) dst[x] = premultiply_pixel(src + 4 * x);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QY_RASTER_AVX2 1
// Four pixels widened to 16-bit lanes, already in b g r a order: the same
// arithmetic as `premultiply_two`.
__attribute__((target("avx2"), always_inline)) inline __m256i premultiply_eight(__m256i px) {
    const __m256i alpha_lane = _mm256_set1_epi64x(0x00ff000000000000LL);
    const __m256i colour_lanes = _mm256_set1_epi64x(0x0000ffffffffffffLL);
    __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3)),
                                       _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm256_or_si256(_mm256_and_si256(a, colour_lanes), alpha_lane);
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(px, a), _mm256_set1_epi16(128));
    t = _mm256_add_epi16(t, _mm256_srli_epi16(t, 8));
    return _mm256_srli_epi16(t, 8);
}

// Eight pixels at a time. Screen captures are mostly opaque: a block whose
// eight alphas are all 255 needs only the channel swap, one byte shuffle.
// Other blocks take the same 16-bit arithmetic as the two-pixel path.
__attribute__((target("avx2"))) void premultiply_row_avx2(const std::uint8_t* __restrict src,
                                                          std::uint32_t* __restrict dst,
                                                          std::uint32_t n) {
    // The byte shuffle works within each 128-bit half, so the same 16 indices are given twice.
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                          1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i not_alpha = _mm256_set1_epi32(0x00ffffff);
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i zero = _mm256_setzero_si256();
    std::uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
        const __m256i bgra = _mm256_shuffle_epi8(v, swap);
        __m256i out = bgra;
        // Setting the colour bytes to 255 leaves only the alphas to decide the comparison. A
        // single alpha of 254 among the eight clears a mask bit and sends the whole block through
        // the multiplication.
        const __m256i opaque = _mm256_cmpeq_epi8(_mm256_or_si256(v, not_alpha), ones);
        if (_mm256_movemask_epi8(opaque) != -1) {
            // Unpacking and packing both work within 128-bit halves, so the
            // pixels come back in their order.
            const __m256i lo = premultiply_eight(_mm256_unpacklo_epi8(bgra, zero));
            const __m256i hi = premultiply_eight(_mm256_unpackhi_epi8(bgra, zero));
            out = _mm256_packus_epi16(lo, hi);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), out);
    }
    for (; x < n; ++x) dst[x] = premultiply_pixel(src + 4 * x);
}
#endif

void premultiply_row(const std::uint8_t* __restrict src, std::uint32_t* __restrict dst,
                     std::uint32_t n) {
#if defined(QY_RASTER_AVX2)
    // The AVX2 function uses those instructions whatever the build targets, so it may run only
    // after this check; a CPU without them would stop on an illegal instruction. The static is
    // initialised once, even when several pool threads arrive together.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return premultiply_row_avx2(src, dst, n);
#endif
    premultiply_row_sse2(src, dst, n);
}

}  // namespace

Result<Pixmap> rgba_to_pixmap(const RgbaImage& image) {
    Pixmap out = QY_TRY(Pixmap::create(image.width(), image.height()));
    // Pixmap::create raises a zero side to 1, so an image of 0 × 5 comes back as a transparent 1 ×
    // 5 pixmap, not as an error.
    if (image.empty()) return out;
    const std::uint32_t w = image.width();
    parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) premultiply_row(image.row(y), out.row(y), w);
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
                // Undoes premultiply, rounding to nearest. Low alpha loses detail: 100 at alpha 50
                // is stored as 20 and comes back as (5100 + 25) / 50 = 102. The cap matters when a
                // colour exceeds its alpha: 60 at alpha 50 gives 306, which would wrap in a byte.
                auto div = [a](std::uint32_t c) {
                    return static_cast<std::uint8_t>(
                        std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
                };
                dst[0] = div(p.r), dst[1] = div(p.g), dst[2] = div(p.b), dst[3] = p.a;
            }
        }
    });
    return out;
}

}  // namespace qy::core::raster

// [SECTION] Crop, masks, pixelation

namespace qy::core::raster {

namespace {

// Counts from the low end of the word: 0 is blue, 1 green, 2 red, 3 alpha.
std::uint8_t channel(std::uint32_t word, int i) {
    return static_cast<std::uint8_t>(word >> (8 * i));
}

// The overlap of [a0, a0 + an) and [b0, b0 + bn) in 64-bit, as [lo, hi).
struct Span {
    // hi can lie below lo when the ranges do not meet, so check empty() before using hi - lo as a
    // length.
    std::int64_t lo, hi;
    bool empty() const { return hi <= lo; }
};
Span overlap(std::int64_t a0, std::int64_t an, std::int64_t b0, std::int64_t bn) {
    return {std::max(a0, b0), std::min(a0 + an, b0 + bn)};
}

}  // namespace

// The window may hang over any side of the source; what lies outside stays transparent from
// Pixmap::create. With x = -3, w = 10 and a source 100 wide, sx is [0, 7), so 7 pixels land from
// column 3 of each output row.
Result<Pixmap> crop_pixmap(const Pixmap& source, std::int32_t x, std::int32_t y, std::uint32_t w,
                           std::uint32_t h) {
    Pixmap out = QY_TRY(Pixmap::create(w, h));
    const Span sx = overlap(x, w, 0, source.width());
    const Span sy = overlap(y, h, 0, source.height());
    if (sx.empty() || sy.empty()) return out;
    const std::size_t n = static_cast<std::size_t>(sx.hi - sx.lo);
    for (std::int64_t sy_i = sy.lo; sy_i < sy.hi; ++sy_i) {
        const std::uint32_t* src = source.row(static_cast<std::uint32_t>(sy_i)) + sx.lo;
        std::uint32_t* dst = out.row(static_cast<std::uint32_t>(sy_i - y)) + (sx.lo - x);
        std::copy(src, src + n, dst);
    }
    return out;
}

// Puts the source's top left corner at (x, y) of the target, while the mask is read in target
// coordinates and must have the target's size, or nothing changes. Coverage mixes old and new
// pixels instead of drawing one over the other, so at 255 a transparent source pixel erases the
// target.
void masked_replace(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y,
                    const Mask& mask) {
    if (mask.width != target.width() || mask.height != target.height()) return;
    const Span sx = overlap(x, source.width(), 0, target.width());
    const Span sy = overlap(y, source.height(), 0, target.height());
    if (sx.empty() || sy.empty()) return;
    for (std::int64_t py = sy.lo; py < sy.hi; ++py) {
        std::uint32_t* t = target.row(static_cast<std::uint32_t>(py));
        const std::uint32_t* s = source.row(static_cast<std::uint32_t>(py - y));
        const std::uint8_t* m = mask.row(static_cast<std::uint32_t>(py));
        for (std::int64_t px = sx.lo; px < sx.hi; ++px) {
            const std::uint32_t cov = m[px];
            if (cov == 0) continue;
            const std::uint32_t sw = s[px - x];
            if (cov == 255) {
                t[px] = sw;
                continue;
            }
            const std::uint32_t tw = t[px];
            std::uint32_t out = 0;
            for (int i = 0; i < 4; ++i) {
                // The weights add up to 255, so no channel can spill into the next one. Target
                // 200, source 100 and coverage 64 give (38200 + 6400 + 127) / 255 = 175. Alpha is
                // mixed like the colours, which keeps the pixel premultiplied.
                const std::uint32_t v =
                    (channel(tw, i) * (255 - cov) + channel(sw, i) * cov + 127) / 255;
                out |= v << (8 * i);
            }
            t[px] = out;
        }
    }
}

void apply_mask(Pixmap& pixmap, const Mask& mask) {
    // The loops index the mask with the pixmap's coordinates, so a mask of another size is refused
    // before any pixel changes.
    if (mask.width != pixmap.width() || mask.height != pixmap.height()) return;
    const std::uint32_t w = pixmap.width();
    parallel_rows(pixmap.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* p = pixmap.row(y);
            const std::uint8_t* m = mask.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t cov = m[x];
                if (cov == 255) continue;
                if (cov == 0) {
                    p[x] = 0;
                    continue;
                }
                // Alpha shrinks together with the colours, and the same rounding on all four keeps
                // a colour from ending up above its alpha. Alpha 200 at coverage 128 becomes
                // (25600 + 127) / 255 = 100.
                std::uint32_t out = 0;
                for (int i = 0; i < 4; ++i)
                    out |= ((channel(p[x], i) * cov + 127) / 255) << (8 * i);
                p[x] = out;
            }
        }
    });
}

void pixelate_pixmap(Pixmap& pixmap, std::uint32_t block, std::int32_t ox, std::int32_t oy) {
    // A block of 0 would divide by zero in first() and keep the loops from advancing, so 0 and 1
    // are raised to 2.
    const std::int64_t d = std::max<std::uint32_t>(block, 2);
    // Gives the start of the first block, from -(d - 1) to 0, so that borders fall where the pixel
    // position plus o is a multiple of d. For d = 4, both o = 5 and o = -3 give -1. The added d is
    // needed because % keeps the sign of a negative o.
    auto first = [d](std::int32_t o) {
        const std::int64_t r = ((std::int64_t{o} % d) + d) % d;
        return -r;
    };
    const std::int64_t w = pixmap.width(), h = pixmap.height();
    for (std::int64_t by = first(oy); by < h; by += d) {
        const std::int64_t y0 = std::max<std::int64_t>(by, 0), y1 = std::min(by + d, h);
        if (y1 <= y0) continue;
        for (std::int64_t bx = first(ox); bx < w; bx += d) {
            const std::int64_t x0 = std::max<std::int64_t>(bx, 0), x1 = std::min(bx + d, w);
            if (x1 <= x0) continue;
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t y = y0; y < y1; ++y) {
                const std::uint32_t* p = pixmap.row(static_cast<std::uint32_t>(y));
                for (std::int64_t x = x0; x < x1; ++x)
                    for (int i = 0; i < 4; ++i) sum[i] += channel(p[x], i);
            }
            // A block cut by an edge divides by the pixels it really covers. The mean is rounded
            // down: 10, 10, 11 and 12 give 43 / 4 = 10. All sums are complete before the block is
            // overwritten.
            const std::uint64_t n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            std::uint32_t avg = 0;
            for (int i = 0; i < 4; ++i) avg |= static_cast<std::uint32_t>(sum[i] / n) << (8 * i);
            for (std::int64_t y = y0; y < y1; ++y) {
                std::uint32_t* p = pixmap.row(static_cast<std::uint32_t>(y));
                std::fill(p + x0, p + x1, avg);
            }
        }
    }
}

// [SECTION] Blur

BlurRadii blur_radii(float sigma) {
    BlurRadii out;
    // NaN, infinity and tiny sigmas return the default radii, which blur_rgba_premul takes as
    // nothing to do.
    if (!std::isfinite(sigma) || sigma < 0.3f) return out;
    // The cap holds the widest box at 1001 pixels, radius 500, the limit BoxDivisor is checked
    // for. The largest sum is then 1001 · 255 = 255255, below 2^18.
    const float s = std::min(sigma, 500.0f);
    // A box n pixels wide has variance (n² - 1) / 12, and the variances of successive passes add
    // up. Three equal boxes that reach sigma² together therefore have the width w_ideal.
    const float v = 12.0f * s * s;
    const float w_ideal = std::sqrt(v / 3.0f + 1.0f);
    std::int64_t wl = saturate_floor<std::int64_t>(w_ideal);
    // Widths stay odd so that each window is centred on its pixel; an even one would shift the
    // picture by half a pixel.
    if (wl % 2 == 0) wl -= 1;
    const std::int64_t c = wl >= 2 ? wl : 1;
    const float cf = static_cast<float>(c);
    // m is how many passes take the narrower width; the rest take c + 2. Sigma 2.2 gives v =
    // 58.08, w_ideal = 4.51, wl = 3 and m_ideal = 0.87, so the widths are 3, 5, 5 and the radii 1,
    // 2, 2. Their variance is 4.67, against the 4.84 asked for.
    const float m_ideal = (v - 3.0f * cf * cf - 12.0f * cf - 9.0f) / (-4.0f * cf - 4.0f);
    const std::int64_t m = saturate_round<std::int64_t>(m_ideal);
    for (std::int64_t i = 0; i < 3; ++i) {
        std::int64_t size = i < m ? wl : c + 2;
        if (size < 2) size = 1;
        out.r[i] = static_cast<std::uint32_t>((size - 1) / 2);
    }
    return out;
}

namespace {

// (sum + r) / (2r + 1) as a float multiply. Sums stay below 2^18, so
// sum + r + 0.5 is exact in a float and lies at least 0.5 / (2r + 1) from a
// multiple of 2r + 1, far more than the product's rounding error: truncating
// gives exactly the integer quotient (checked for every r up to 500 and
// every reachable sum).
struct BoxDivisor {
    float bias;  // r + 0.5
    float inv;   // 1 / (2r + 1)
    explicit BoxDivisor(std::uint32_t r)
        : bias(static_cast<float>(r) + 0.5f), inv(1.0f / static_cast<float>(2 * r + 1)) {}
    // For r = 2, a sum of 12 gives 14.5 / 5 = 2.9, cut to 2, and 13 gives 15.5 / 5 = 3.1, cut to
    // 3. Without the extra 0.5 the second would sit right on 3, where a rounding error could drop
    // it to 2.
    std::uint32_t operator()(std::int32_t sum) const {
        return static_cast<std::uint32_t>(
            static_cast<std::int32_t>((static_cast<float>(sum) + bias) * inv));
    }
};

#if defined(__SSE2__)
inline __m128i widen(std::uint32_t p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_cvtsi32_si128(static_cast<int>(p));
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
}
// The four-lane form of BoxDivisor. The conversion must be the truncating one (cvtt) to give the
// same quotients.
inline __m128i box_mean(__m128i sum, __m128 bias, __m128 inv) {
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), bias), inv));
}
// Both packs saturate, but a mean of bytes is at most 255, so no value is altered.
inline std::uint32_t narrow(__m128i q) {
    q = _mm_packs_epi32(q, q);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
}
#endif

// One sliding-window pass along a row of `w` pixels. `src` and `dst` hold
// the row from index `pad` on, with its edge pixels repeated `pad` (> r)
// times before and after it, so the window never needs a clamp; the pass
// leaves dst padded the same way for the next one.
void box_blur_h(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t w, std::uint32_t r,
                std::uint32_t pad) {
    const BoxDivisor div(r);
    const std::uint32_t* in = src + pad;
    std::uint32_t* out = dst + pad;
#if defined(__SSE2__)
    const __m128 bias = _mm_set1_ps(div.bias), inv = _mm_set1_ps(div.inv);
    __m128i sum = _mm_setzero_si128();
    // Starts with the full window around pixel 0, whose left half lies in the padding.
    for (std::int64_t i = -std::int64_t{r}; i <= std::int64_t{r}; ++i)
        sum = _mm_add_epi32(sum, widen(in[i]));
    for (std::uint32_t x = 0; x < w; ++x) {
        out[x] = narrow(box_mean(sum, bias, inv));
        // Slides the window after the output is taken: the pixel at x + r + 1 enters and x - r
        // leaves. At x = w - 1 this reads index w + r, which is why pad must exceed r. The signed
        // index keeps x - r from wrapping near the left edge.
        sum =
            _mm_add_epi32(sum, _mm_sub_epi32(widen(in[x + r + 1]), widen(in[std::int64_t{x} - r])));
    }
#else
    std::int32_t s[4] = {0, 0, 0, 0};
    auto add = [&s](std::uint32_t p, std::int32_t sign) {
        for (int c = 0; c < 4; ++c) s[c] += sign * static_cast<std::int32_t>((p >> (8 * c)) & 0xff);
    };
    for (std::int64_t i = -std::int64_t{r}; i <= std::int64_t{r}; ++i) add(in[i], 1);
    for (std::uint32_t x = 0; x < w; ++x) {
        std::uint32_t o = 0;
        for (int c = 0; c < 4; ++c) o |= div(s[c]) << (8 * c);
        out[x] = o;
        add(in[x + r + 1], 1);
        add(in[std::int64_t{x} - r], -1);
    }
#endif
    // The padding repeats this pass's blurred edge, not the original one, matching how box_blur_v
    // clamps its rows anew in each pass.
    std::fill(dst, out, out[0]);
    std::fill(out + w, out + w + pad, out[w - 1]);
}

// The three passes over every row, each row in two padded scratch rows.
void blur_rows(std::uint8_t* data, std::uint32_t w, std::uint32_t h, const BlurRadii& radii) {
    // One padding serves all three passes, so it follows the largest radius.
    const std::uint32_t pad = std::max({radii.r[0], radii.r[1], radii.r[2]}) + 1;
    const std::size_t row_bytes = std::size_t{w} * 4;
    parallel_rows(
        h,
        [&](std::uint32_t y0, std::uint32_t y1) {
            std::vector<std::uint32_t> a(w + 2 * std::size_t{pad}), b(a.size());
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::uint8_t* row = data + y * row_bytes;
                std::memcpy(a.data() + pad, row, row_bytes);
                std::fill(a.begin(), a.begin() + pad, a[pad]);
                std::fill(a.begin() + pad + w, a.end(), a[pad + w - 1]);
                std::uint32_t* cur = a.data();
                std::uint32_t* next = b.data();
                // A radius of 0 is the identity and is skipped. The swap leaves the newest row in
                // cur, whichever buffer that is, for the copy back.
                for (std::uint32_t r : radii.r) {
                    if (r == 0) continue;
                    box_blur_h(cur, next, w, r, pad);
                    std::swap(cur, next);
                }
                std::memcpy(row, cur + pad, row_bytes);
            }
        },
        4);
}

// One sliding-window pass down the columns of a strip `bytes` wide (whole
// pixels): the same arithmetic as a row pass over the turned image, with
// the edge rows repeated. Walking the strip row by row keeps every access in
// order and every byte lane independent, which vectorises.
void box_blur_v(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                std::size_t dst_stride, std::uint32_t bytes, std::uint32_t h, std::uint32_t r,
                std::int32_t* sums) {
    // src and dst must not overlap: rows up to r above the current one are still read as they
    // leave the window, after their outputs have been written.
    const BoxDivisor div(r);
    const std::int64_t last = std::int64_t{h} - 1;
    auto row = [&](std::int64_t y) {
        return src + std::clamp<std::int64_t>(y, 0, last) * src_stride;
    };
    std::fill(sums, sums + bytes, 0);
    // Clamping makes the edge rows count several times: with r = 2 and enough rows, the first
    // window is rows 0, 0, 0, 1, 2. It also covers images shorter than the window.
    for (std::int64_t i = -std::int64_t{r}; i <= std::int64_t{r}; ++i) {
        const std::uint8_t* p = row(i);
        for (std::uint32_t j = 0; j < bytes; ++j) sums[j] += p[j];
    }
    std::uint32_t vec_bytes = 0;
#if defined(__SSE2__)
    vec_bytes = bytes & ~15u;
    const __m128 bias = _mm_set1_ps(div.bias), inv = _mm_set1_ps(div.inv);
    const __m128i zero = _mm_setzero_si128();
#endif
    for (std::int64_t y = 0; y <= last; ++y) {
        std::uint8_t* out = dst + y * dst_stride;
        const std::uint8_t* in = row(y + r + 1);
        const std::uint8_t* gone = row(y - std::int64_t{r});
#if defined(__SSE2__)
        for (std::uint32_t j = 0; j < vec_bytes; j += 16) {
            __m128i* s = reinterpret_cast<__m128i*>(sums + j);
            __m128i q[4];
            // An aligned load, so the caller's sums must start on a 16-byte boundary. As in the
            // row pass, the mean is taken before the sums move on.
            for (int k = 0; k < 4; ++k) q[k] = box_mean(_mm_load_si128(s + k), bias, inv);
            const __m128i lo = _mm_packs_epi32(q[0], q[1]), hi = _mm_packs_epi32(q[2], q[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gone + j));
            const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
            const __m128i g_lo = _mm_unpacklo_epi8(g, zero), g_hi = _mm_unpackhi_epi8(g, zero);
            // Differences of bytes fit 16 bits; widen them with their sign.
            const __m128i d_lo = _mm_sub_epi16(a_lo, g_lo), d_hi = _mm_sub_epi16(a_hi, g_hi);
            // Pairing a 16-bit value with itself puts it in the top half of a 32-bit lane, and the
            // arithmetic shift brings it down with its sign: FFFB becomes FFFBFFFB, then FFFFFFFB,
            // still -5.
            const __m128i d[4] = {_mm_srai_epi32(_mm_unpacklo_epi16(d_lo, d_lo), 16),
                                  _mm_srai_epi32(_mm_unpackhi_epi16(d_lo, d_lo), 16),
                                  _mm_srai_epi32(_mm_unpacklo_epi16(d_hi, d_hi), 16),
                                  _mm_srai_epi32(_mm_unpackhi_epi16(d_hi, d_hi), 16)};
            for (int k = 0; k < 4; ++k)
                _mm_store_si128(s + k, _mm_add_epi32(_mm_load_si128(s + k), d[k]));
        }
#endif
        for (std::uint32_t j = vec_bytes; j < bytes; ++j) {
            out[j] = static_cast<std::uint8_t>(div(sums[j]));
            sums[j] += std::int32_t{in[j]} - std::int32_t{gone[j]};
        }
    }
}

// Columns are blurred in strips this many pixels wide: a strip's scratch
// (two strip-sized buffers) stays in the core's cache.
constexpr std::uint32_t k_strip = 32;

void blur_columns(std::uint8_t* data, std::uint32_t w, std::uint32_t h, const BlurRadii& radii) {
    const std::size_t stride = std::size_t{w} * 4;
    // Rounds up, so a width of 100 makes 4 strips, the last one 4 pixels wide.
    const std::uint32_t strips = (w + k_strip - 1) / k_strip;
    parallel_rows(
        strips,
        [&](std::uint32_t s0, std::uint32_t s1) {
            const std::size_t strip_stride = std::size_t{k_strip} * 4;
            std::vector<std::uint8_t> a(strip_stride * h), b(a.size());
            // One running sum per channel of each column in a strip. The alignment is required by
            // the aligned loads and stores in box_blur_v.
            alignas(16) std::int32_t sums[k_strip * 4];
            for (std::uint32_t s = s0; s < s1; ++s) {
                const std::uint32_t x0 = s * k_strip;
                const std::uint32_t bytes = std::min(k_strip, w - x0) * 4;
                const std::uint8_t* cur = data + std::size_t{x0} * 4;
                std::size_t cur_stride = stride;
                std::uint8_t* bufs[2] = {a.data(), b.data()};
                int next = 0;
                // The first pass that runs reads the image itself, and later ones read the buffer
                // just written, so cur_stride changes along with cur. Three passes write a, b, a.
                for (std::uint32_t r : radii.r) {
                    if (r == 0) continue;
                    box_blur_v(cur, cur_stride, bufs[next], strip_stride, bytes, h, r, sums);
                    cur = bufs[next];
                    cur_stride = strip_stride;
                    next ^= 1;
                }
                // This copy assumes strip_stride, so at least one radius must be nonzero;
                // otherwise cur would still point into the image. blur_rgba_premul sees to that by
                // returning early.
                for (std::uint32_t y = 0; y < h; ++y)
                    std::memcpy(data + y * stride + std::size_t{x0} * 4, cur + y * strip_stride,
                                bytes);
            }
        },
        1);
}

}  // namespace

// Needs w · h · 4 bytes with no gaps between rows. Each of the four bytes is blurred alike, so
// channel order does not matter, but colours must be premultiplied or hidden colour in transparent
// pixels would bleed out.
void blur_rgba_premul(std::uint8_t* data, std::uint32_t w, std::uint32_t h, float sigma) {
    if (w == 0 || h == 0) return;
    const BlurRadii radii = blur_radii(sigma);
    if (radii == BlurRadii{}) return;
    blur_rows(data, w, h, radii);
    blur_columns(data, w, h, radii);
}

void blur_rgba_premul(Pixmap& pixmap, float sigma) {
    blur_rgba_premul(reinterpret_cast<std::uint8_t*>(pixmap.words()), pixmap.width(),
                     pixmap.height(), sigma);
}

}  // namespace qy::core::raster
