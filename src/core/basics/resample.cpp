// [SECTION] Kernels
// [SECTION] Resize
// [SECTION] Reduce to fit
#include "core/basics/resample.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qy::core::resample {

namespace {

// [SECTION] Kernels

// The weights of one output sample: source indices [first, first + count).
struct Taps {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::size_t offset = 0;  // into Kernel::weights
};

struct Kernel {
    std::vector<Taps> taps;
    std::vector<float> weights;
};

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double filter_value(Filter f, double x) {
    x = std::fabs(x);
    switch (f) {
        case Filter::Nearest:
        case Filter::Area:
            return x < 0.5 ? 1.0 : 0.0;
        case Filter::Bilinear:
            return x < 1.0 ? 1.0 - x : 0.0;
        case Filter::CatmullRom:
            if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
            if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
            return 0.0;
        case Filter::Lanczos3:
            return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    }
    return 0.0;
}

double filter_radius(Filter f) {
    switch (f) {
        case Filter::Nearest:
        case Filter::Area:
            return 0.5;
        case Filter::Bilinear:
            return 1.0;
        case Filter::CatmullRom:
            return 2.0;
        case Filter::Lanczos3:
            return 3.0;
    }
    return 1.0;
}

// Nearest neighbour: the source pixel under each target pixel's centre.
Kernel nearest_kernel(std::uint32_t src, std::uint32_t dst) {
    Kernel k;
    k.taps.resize(dst);
    k.weights.assign(dst, 1.0f);
    const double ratio = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const auto s =
            std::min<std::uint64_t>(saturate_floor<std::uint64_t>((i + 0.5) * ratio), src - 1);
        k.taps[i] = {static_cast<std::uint32_t>(s), 1, i};
    }
    return k;
}

// Each source pixel s belongs to target floor(s × dst / src); a target
// averages exactly the pixels that belong to it.
Kernel area_kernel(std::uint32_t src, std::uint32_t dst) {
    if (dst >= src) return nearest_kernel(src, dst);
    Kernel k;
    k.taps.resize(dst);
    k.weights.resize(src);
    std::uint64_t s = 0;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const std::uint64_t first = s;
        while (s < src && s * dst / src == i) ++s;
        const auto count = static_cast<std::uint32_t>(s - first);
        k.taps[i] = {static_cast<std::uint32_t>(first), count, first};
        for (std::uint32_t j = 0; j < count; ++j) k.weights[first + j] = 1.0f / count;
    }
    return k;
}

Kernel convolution_kernel(Filter f, std::uint32_t src, std::uint32_t dst) {
    if (f == Filter::Nearest) return nearest_kernel(src, dst);
    if (f == Filter::Area) return area_kernel(src, dst);
    const double ratio = static_cast<double>(src) / dst;
    const double stretch = std::max(ratio, 1.0);
    const double support = filter_radius(f) * stretch;
    Kernel k;
    k.taps.resize(dst);
    std::vector<double> w;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t first = std::max<std::int64_t>(lo, 0);
        const std::int64_t last = std::min<std::int64_t>(hi, src);  // exclusive
        w.clear();
        double sum = 0;
        for (std::int64_t s = first; s < last; ++s) {
            const double v = filter_value(f, (static_cast<double>(s) + 0.5 - centre) / stretch);
            w.push_back(v);
            sum += v;
        }
        // Trim zero weights at both ends so the inner loops stay short.
        std::size_t a = 0, b = w.size();
        while (a < b && w[a] == 0.0) ++a;
        while (b > a && w[b - 1] == 0.0) --b;
        Taps t;
        t.offset = k.weights.size();
        if (a == b || sum == 0.0) {
            // Cannot happen for the kernels above, but keep a defined result.
            const auto s = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, src - 1);
            t.first = static_cast<std::uint32_t>(s);
            t.count = 1;
            k.weights.push_back(1.0f);
        } else {
            t.first = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(a));
            t.count = static_cast<std::uint32_t>(b - a);
            for (std::size_t j = a; j < b; ++j) k.weights.push_back(static_cast<float>(w[j] / sum));
        }
        k.taps[i] = t;
    }
    return k;
}

// Nearest byte, halves up; NaN and negatives give 0.
std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 254.5f) return 255;
    return static_cast<std::uint8_t>(saturate_cast<int>(v + 0.5f));
}

// [SECTION] Resize

// What every band of a resize shares, built once per call.
struct Plan {
    const RgbaImage* image = nullptr;
    std::uint32_t width = 0;  // of the result
    Kernel kx, ky;
    std::uint32_t used_x0 = 0, used_x1 = 0;  // the source columns some tap reads
    std::uint32_t ring_rows = 1;
    // Each horizontal weight four times over, so a tap of a pixel loads its
    // weight as a vector instead of broadcasting it.
    std::vector<float> wide_weights;
    // For the pixels 2p and 2p + 1 of one tap count, each tap's two weights
    // as eight lanes (four of each) at pair_offset[p]; k_no_pair where the
    // counts differ. Equal blocks are stored once, so a scale by a simple
    // ratio keeps its few blocks in the first-level cache.
    std::vector<float> pair_weights;
    std::vector<std::size_t> pair_offset;
};

constexpr std::size_t k_no_pair = SIZE_MAX;

// A band's buffers, kept per worker for the whole call: a worker that takes
// the next band finds the source rows both need already filtered.
struct Scratch {
    std::vector<float> premul, ring, acc;
    std::vector<std::int64_t> held;  // the source row in each ring slot, -1: none
    std::vector<const float*> tap_rows;
};

// The three steps of a row, on one instruction set. Each gives the bytes of
// the plain loops: the same products and sums in the same order per value.
struct RowOps {
    // Source columns [x0, x1) of a row as premultiplied floats.
    void (*premultiply)(const std::uint8_t* src, std::uint32_t x0, std::uint32_t x1, float* premul);
    // A premultiplied row filtered horizontally to the result's width.
    void (*filter)(const Plan& plan, const float* premul, float* dst);
    // One result row: the vertical taps summed (through `acc` where that
    // needs a row) and turned back into straight-alpha bytes.
    void (*vertical)(const float* const* rows, const float* w, std::uint32_t count,
                     std::uint32_t width, float* acc, std::uint8_t* dst);
};

void premultiply_row(const std::uint8_t* src, std::uint32_t x0, std::uint32_t x1, float* premul) {
    std::uint32_t px = x0;
#if defined(__SSE2__)
    // Four pixels a step, each as below: k = alpha × (1 / 255) in the
    // alpha lane, spread over the colour lanes, alpha times one.
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128 inv = _mm_set1_ps(1.0f / 255.0f);
        const __m128 colour_lanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 alpha_one = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
        auto premultiply = [&](__m128i wide, float* q) {
            const __m128 v = _mm_cvtepi32_ps(wide);
            const __m128 k = _mm_mul_ps(_mm_shuffle_ps(v, v, 0xFF), inv);
            const __m128 f = _mm_or_ps(_mm_and_ps(colour_lanes, k), alpha_one);
            _mm_storeu_ps(q, _mm_mul_ps(v, f));
        };
        for (; px + 4 <= x1; px += 4) {
            const __m128i four =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::size_t{px} * 4));
            const __m128i lo = _mm_unpacklo_epi8(four, zero), hi = _mm_unpackhi_epi8(four, zero);
            float* q = premul + std::size_t{px} * 4;
            premultiply(_mm_unpacklo_epi16(lo, zero), q);
            premultiply(_mm_unpackhi_epi16(lo, zero), q + 4);
            premultiply(_mm_unpacklo_epi16(hi, zero), q + 8);
            premultiply(_mm_unpackhi_epi16(hi, zero), q + 12);
        }
    }
#endif
    for (std::uint32_t x = px; x < x1; ++x) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        const float a = p[3];
        const float k = a * (1.0f / 255.0f);
        float* q = premul + std::size_t{x} * 4;
#if defined(__SSE2__)
        // The colour lanes times k, alpha times one: the same values.
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i wide = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero), zero);
        _mm_storeu_ps(q, _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_setr_ps(k, k, k, 1.0f)));
#else
        q[0] = p[0] * k, q[1] = p[1] * k, q[2] = p[2] * k, q[3] = a;
#endif
    }
}

// One pixel of the horizontal pass.
inline void filter_pixel(const Taps& t, const float* weights, const float* premul, float* out) {
    const float* w = weights + t.offset;
    const float* q = premul + std::size_t{t.first} * 4;
#if defined(__SSE2__)
    // One pixel a vector; the same products and sums in the same order as
    // the plain loop, so the result is the same.
    __m128 acc = _mm_setzero_ps();
    for (std::uint32_t j = 0; j < t.count; ++j, q += 4)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(q), _mm_set1_ps(w[j])));
    _mm_storeu_ps(out, acc);
#else
    float acc[4] = {0, 0, 0, 0};
    for (std::uint32_t j = 0; j < t.count; ++j, q += 4)
        for (int c = 0; c < 4; ++c) acc[c] += q[c] * w[j];
    for (int c = 0; c < 4; ++c) out[c] = acc[c];
#endif
}

void filter_row(const Plan& plan, const float* premul, float* dst) {
    const Kernel& kx = plan.kx;
    const std::uint32_t width = plan.width;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Four pixels of as many taps at once: four sums in flight instead of
    // one chain of additions, each pixel's products and sums still in the
    // order of the plain loop, so the result is the same.
    for (; x + 4 <= width; x += 4) {
        const Taps* t = kx.taps.data() + x;
        const std::uint32_t count = t[0].count;
        if (t[1].count != count || t[2].count != count || t[3].count != count) {
            // Pixels of unequal tap counts (near the edges) one by one.
            for (int k = 0; k < 4; ++k)
                filter_pixel(t[k], kx.weights.data(), premul, dst + std::size_t{x + k} * 4);
            continue;
        }
        const float* w0 = plan.wide_weights.data() + t[0].offset * 4;
        const float* w1 = plan.wide_weights.data() + t[1].offset * 4;
        const float* w2 = plan.wide_weights.data() + t[2].offset * 4;
        const float* w3 = plan.wide_weights.data() + t[3].offset * 4;
        const float* q0 = premul + std::size_t{t[0].first} * 4;
        const float* q1 = premul + std::size_t{t[1].first} * 4;
        const float* q2 = premul + std::size_t{t[2].first} * 4;
        const float* q3 = premul + std::size_t{t[3].first} * 4;
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::size_t o = std::size_t{j} * 4;
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(q0 + o), _mm_loadu_ps(w0 + o)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(q1 + o), _mm_loadu_ps(w1 + o)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(q2 + o), _mm_loadu_ps(w2 + o)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(q3 + o), _mm_loadu_ps(w3 + o)));
        }
        float* d = dst + std::size_t{x} * 4;
        _mm_storeu_ps(d, a0);
        _mm_storeu_ps(d + 4, a1);
        _mm_storeu_ps(d + 8, a2);
        _mm_storeu_ps(d + 12, a3);
    }
#endif
    for (; x < width; ++x)
        filter_pixel(kx.taps[x], kx.weights.data(), premul, dst + std::size_t{x} * 4);
}

// One result pixel back to straight-alpha bytes; a transparent one is left
// as it is (zero).
inline void store_pixel(const float* p, std::uint8_t* dst) {
    const std::uint8_t ab = to_byte(p[3]);
    if (ab == 0) return;  // stays transparent black
    // Divide by the alpha before clamping: where a kernel lobe overshoots
    // the alpha, the colour overshoots with it.
    const float unmul = 255.0f / p[3];
    dst[0] = to_byte(p[0] * unmul);
    dst[1] = to_byte(p[1] * unmul);
    dst[2] = to_byte(p[2] * unmul);
    dst[3] = ab;
}

void vertical_row(const float* const* rows, const float* w, std::uint32_t count,
                  std::uint32_t width, float* acc, std::uint8_t* dst) {
    const std::size_t row_floats = std::size_t{width} * 4;
    // Every value is 0 plus the taps' products in tap order, as a row
    // accumulated tap after tap, but summed in registers a few pixels at a
    // time and written once.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= row_floats; i += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::uint32_t j = 0; j < count; ++j) {
            const float* q = rows[j] + i;
            const __m128 wj = _mm_set1_ps(w[j]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(q), wj));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(q + 4), wj));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(q + 8), wj));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(q + 12), wj));
        }
        _mm_storeu_ps(acc + i, a0);
        _mm_storeu_ps(acc + i + 4, a1);
        _mm_storeu_ps(acc + i + 8, a2);
        _mm_storeu_ps(acc + i + 12, a3);
    }
#endif
    for (; i < row_floats; i += 4) {
        float a[4] = {0, 0, 0, 0};
        for (std::uint32_t j = 0; j < count; ++j)
            for (int c = 0; c < 4; ++c) a[c] += rows[j][i + c] * w[j];
        std::memcpy(acc + i, a, sizeof a);
    }
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // to_byte of every lane: +0.5, truncate, clamp to 0…255 (NaN and
    // negatives give 0), the same bytes as store_pixel.
    auto bytes_of = [](__m128 v) {
        const __m128i t = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
        const __m128i lo = _mm_max_epi16(_mm_packs_epi32(t, t), _mm_setzero_si128());
        return _mm_cvtsi128_si32(_mm_packus_epi16(lo, lo));
    };
    for (; x < width; ++x) {
        const float* p = acc + std::size_t{x} * 4;
        const __m128 v = _mm_loadu_ps(p);
        const std::uint8_t ab = to_byte(p[3]);
        if (ab == 0) continue;  // stays transparent black
        const __m128 unmul = _mm_set1_ps(255.0f / p[3]);
        // Colour lanes divided by the alpha, the alpha lane kept.
        const __m128 colour = _mm_mul_ps(v, unmul);
        std::uint32_t word = static_cast<std::uint32_t>(bytes_of(colour));
        word = (word & 0x00FFFFFFu) | (std::uint32_t{ab} << 24);
        std::memcpy(dst + std::size_t{x} * 4, &word, 4);
    }
#endif
    for (; x < width; ++x) store_pixel(acc + std::size_t{x} * 4, dst + std::size_t{x} * 4);
}

constexpr RowOps k_plain_ops{premultiply_row, filter_row, vertical_row};

#if defined(__x86_64__) && defined(__GNUC__)
#define QY_RESAMPLE_AVX2 1
// Only AVX2, not FMA: a fused multiply-add rounds once where the plain loops
// round twice, and would change the bytes.
#define QY_AVX2 __attribute__((target("avx2")))
#define QY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Two pixels of a row, as premultiply_row makes them.
QY_AVX2_INLINE __m256 premultiply_two(const std::uint8_t* src) {
    const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    const __m256 v = _mm256_cvtepi32_ps(wide);
    const __m256 k = _mm256_mul_ps(_mm256_shuffle_ps(v, v, 0xFF), _mm256_set1_ps(1.0f / 255.0f));
    const __m256 colour_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 alpha_one = _mm256_setr_ps(0, 0, 0, 1, 0, 0, 0, 1);
    return _mm256_mul_ps(v, _mm256_or_ps(_mm256_and_ps(colour_lanes, k), alpha_one));
}

QY_AVX2 void premultiply_row_avx2(const std::uint8_t* src, std::uint32_t x0, std::uint32_t x1,
                                  float* premul) {
    std::uint32_t x = x0;
    for (; x + 8 <= x1; x += 8) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        float* q = premul + std::size_t{x} * 4;
        _mm256_storeu_ps(q, premultiply_two(p));
        _mm256_storeu_ps(q + 8, premultiply_two(p + 8));
        _mm256_storeu_ps(q + 16, premultiply_two(p + 16));
        _mm256_storeu_ps(q + 24, premultiply_two(p + 24));
    }
    for (; x + 2 <= x1; x += 2)
        _mm256_storeu_ps(premul + std::size_t{x} * 4, premultiply_two(src + std::size_t{x} * 4));
    if (x < x1) premultiply_row(src, x, x1, premul);
}

// The premultiplied pixels at `lo` and `hi` in the low and high half.
QY_AVX2_INLINE __m256 two_pixels(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

// The pixels x and x + 1 (x even) of the horizontal pass.
QY_AVX2_INLINE void filter_pair(const Plan& plan, const float* premul, std::uint32_t x, float* dst) {
    const Taps* t = plan.kx.taps.data() + x;
    const std::size_t offset = plan.pair_offset[x / 2];
    if (offset == k_no_pair) {
        filter_pixel(t[0], plan.kx.weights.data(), premul, dst + std::size_t{x} * 4);
        filter_pixel(t[1], plan.kx.weights.data(), premul, dst + std::size_t{x + 1} * 4);
        return;
    }
    const float* w = plan.pair_weights.data() + offset;
    const float* q0 = premul + std::size_t{t[0].first} * 4;
    const float* q1 = premul + std::size_t{t[1].first} * 4;
    __m256 a = _mm256_setzero_ps();
    for (std::uint32_t j = 0; j < t[0].count; ++j)
        a = _mm256_add_ps(a, _mm256_mul_ps(two_pixels(q0 + j * 4, q1 + j * 4), _mm256_loadu_ps(w + j * 8)));
    _mm256_storeu_ps(dst + std::size_t{x} * 4, a);
}

// Eight pixels (four pairs) a step, four sums in flight; each lane still
// sums its pixel's products in tap order.
QY_AVX2 void filter_row_avx2(const Plan& plan, const float* premul, float* dst) {
    const Taps* taps = plan.kx.taps.data();
    const std::size_t* po = plan.pair_offset.data();
    const float* pw = plan.pair_weights.data();
    const std::uint32_t width = plan.width;
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const Taps* t = taps + x;
        const std::size_t* o = po + x / 2;
        const std::uint32_t count = t[0].count;
        if (o[0] == k_no_pair || o[1] == k_no_pair || o[2] == k_no_pair || o[3] == k_no_pair ||
            t[2].count != count || t[4].count != count || t[6].count != count) {
            for (std::uint32_t k = 0; k < 8; k += 2) filter_pair(plan, premul, x + k, dst);
            continue;
        }
        const float *w0 = pw + o[0], *w1 = pw + o[1], *w2 = pw + o[2], *w3 = pw + o[3];
        const float* q0 = premul + std::size_t{t[0].first} * 4;
        const float* r0 = premul + std::size_t{t[1].first} * 4;
        const float* q1 = premul + std::size_t{t[2].first} * 4;
        const float* r1 = premul + std::size_t{t[3].first} * 4;
        const float* q2 = premul + std::size_t{t[4].first} * 4;
        const float* r2 = premul + std::size_t{t[5].first} * 4;
        const float* q3 = premul + std::size_t{t[6].first} * 4;
        const float* r3 = premul + std::size_t{t[7].first} * 4;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::size_t s = std::size_t{j} * 4, ws = std::size_t{j} * 8;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(two_pixels(q0 + s, r0 + s), _mm256_loadu_ps(w0 + ws)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(two_pixels(q1 + s, r1 + s), _mm256_loadu_ps(w1 + ws)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(two_pixels(q2 + s, r2 + s), _mm256_loadu_ps(w2 + ws)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(two_pixels(q3 + s, r3 + s), _mm256_loadu_ps(w3 + ws)));
        }
        float* d = dst + std::size_t{x} * 4;
        _mm256_storeu_ps(d, a0);
        _mm256_storeu_ps(d + 8, a1);
        _mm256_storeu_ps(d + 16, a2);
        _mm256_storeu_ps(d + 24, a3);
    }
    for (; x + 2 <= width; x += 2) filter_pair(plan, premul, x, dst);
    if (x < width) filter_pixel(taps[x], plan.kx.weights.data(), premul, dst + std::size_t{x} * 4);
}

// to_byte of every lane after the colour lanes of each pixel are divided by
// its alpha (store_pixel's arithmetic), as 32-bit integers not yet clamped.
QY_AVX2_INLINE __m256i unpremultiply_two(__m256 v) {
    const __m256 alpha = _mm256_shuffle_ps(v, v, 0xFF);
    const __m256 colour = _mm256_mul_ps(v, _mm256_div_ps(_mm256_set1_ps(255.0f), alpha));
    const __m256 mixed = _mm256_blend_ps(colour, v, 0x88);  // the alpha lanes kept
    return _mm256_cvttps_epi32(_mm256_add_ps(mixed, _mm256_set1_ps(0.5f)));
}

// Eight pixels (two a vector) to bytes: clamped to 0…255 (NaN and negatives
// give 0, as to_byte does), a pixel whose alpha byte is 0 all zero.
QY_AVX2_INLINE __m256i eight_pixels(__m256 p01, __m256 p23, __m256 p45, __m256 p67) {
    const __m256i zero = _mm256_setzero_si256();
    // Packing works within 128-bit halves: pixels 0 2 4 6 land in the low
    // half, 1 3 5 7 in the high one, and the permutation puts them in order.
    const __m256i a = _mm256_max_epi16(
        _mm256_packs_epi32(unpremultiply_two(p01), unpremultiply_two(p23)), zero);
    const __m256i b = _mm256_max_epi16(
        _mm256_packs_epi32(unpremultiply_two(p45), unpremultiply_two(p67)), zero);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(bytes, 24), zero);
    return _mm256_andnot_si256(transparent, bytes);
}

// Eight pixels a step summed in registers and written as bytes; the rest
// one by one.
QY_AVX2 void vertical_row_avx2(const float* const* rows, const float* w, std::uint32_t count,
                               std::uint32_t width, float* /*acc*/, std::uint8_t* dst) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const std::size_t i = std::size_t{x} * 4;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::uint32_t j = 0; j < count; ++j) {
            const float* q = rows[j] + i;
            const __m256 wj = _mm256_broadcast_ss(w + j);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(q), wj));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(q + 8), wj));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(q + 16), wj));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(q + 24), wj));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), eight_pixels(a0, a1, a2, a3));
    }
    for (; x < width; ++x) {
        const std::size_t i = std::size_t{x} * 4;
        __m128 a = _mm_setzero_ps();
        for (std::uint32_t j = 0; j < count; ++j)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(rows[j] + i), _mm_set1_ps(w[j])));
        float p[4];
        _mm_storeu_ps(p, a);
        store_pixel(p, dst + i);
    }
}

constexpr RowOps k_avx2_ops{premultiply_row_avx2, filter_row_avx2, vertical_row_avx2};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// The pair blocks of filter_row_avx2; a block equal to one of the last few
// stored is shared.
void build_pair_weights(Plan& plan) {
    const Kernel& kx = plan.kx;
    const std::uint32_t pairs = plan.width / 2;
    plan.pair_offset.assign(pairs, k_no_pair);
    std::vector<float> block;
    std::vector<std::size_t> recent;  // offsets of the last blocks stored
    for (std::uint32_t p = 0; p < pairs; ++p) {
        const Taps& a = kx.taps[2 * p];
        const Taps& b = kx.taps[2 * p + 1];
        if (a.count != b.count) continue;
        block.clear();
        for (std::uint32_t j = 0; j < a.count; ++j) {
            block.insert(block.end(), 4, kx.weights[a.offset + j]);
            block.insert(block.end(), 4, kx.weights[b.offset + j]);
        }
        const auto same = std::find_if(recent.rbegin(), recent.rend(), [&](std::size_t at) {
            return at + block.size() <= plan.pair_weights.size() &&
                   std::memcmp(plan.pair_weights.data() + at, block.data(),
                               block.size() * sizeof(float)) == 0;
        });
        if (same != recent.rend()) {
            plan.pair_offset[p] = *same;
            continue;
        }
        plan.pair_offset[p] = plan.pair_weights.size();
        plan.pair_weights.insert(plan.pair_weights.end(), block.begin(), block.end());
        recent.push_back(plan.pair_offset[p]);
        if (recent.size() > 8) recent.erase(recent.begin());
    }
}

Result<RgbaImage> resize_with(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                              Filter filter, const RowOps& ops) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    RgbaImage out = QY_TRY(RgbaImage::create(width, height));
    if (image.empty()) return out;
    const std::uint32_t sw = image.width(), sh = image.height();
    if (sw == width && sh == height) return image;

    Plan plan;
    plan.image = &image;
    plan.width = width;
    plan.kx = convolution_kernel(filter, sw, width);
    plan.ky = convolution_kernel(filter, sh, height);

    // Bands of output rows run in parallel. Each worker keeps the
    // horizontally filtered source rows its vertical taps need in a small
    // ring (slot = row mod ring size; a window of taps never holds two rows
    // of one slot), so no intermediate image of the whole height is ever
    // allocated. A row filtered twice by two workers gives the same floats,
    // so the split does not show in the result.
    for (const Taps& t : plan.ky.taps) plan.ring_rows = std::max(plan.ring_rows, t.count);
    if (std::uint64_t{plan.ring_rows} * width > limits::k_pixel_budget)
        return fail("image too large to resample");
    const std::size_t row_floats = std::size_t{width} * 4;

    plan.used_x0 = sw;
    for (const Taps& t : plan.kx.taps) {
        plan.used_x0 = std::min(plan.used_x0, t.first);
        plan.used_x1 = std::max(plan.used_x1, t.first + t.count);
    }
    if (ops.filter == k_plain_ops.filter) {
        plan.wide_weights.resize(plan.kx.weights.size() * 4);
        for (std::size_t i = 0; i < plan.kx.weights.size(); ++i)
            std::fill_n(plan.wide_weights.data() + i * 4, 4, plan.kx.weights[i]);
    } else {
        build_pair_weights(plan);
    }

    tbb::enumerable_thread_specific<Scratch> scratches;
    parallel_rows(
        height,
        [&](std::uint32_t y0, std::uint32_t y1) {
            Scratch& s = scratches.local();
            if (s.held.empty()) {
                s.premul.resize(std::size_t{sw} * 4);
                s.ring.resize(plan.ring_rows * row_floats);
                s.held.assign(plan.ring_rows, -1);
                s.acc.resize(row_floats);
                s.tap_rows.resize(plan.ring_rows);
            }
            for (std::uint32_t y = y0; y < y1; ++y) {
                const Taps& t = plan.ky.taps[y];
                for (std::uint32_t j = 0; j < t.count; ++j) {
                    const std::uint32_t r = t.first + j;
                    const std::uint32_t slot = r % plan.ring_rows;
                    float* row = s.ring.data() + slot * row_floats;
                    if (s.held[slot] != r) {
                        ops.premultiply(image.row(r), plan.used_x0, plan.used_x1, s.premul.data());
                        ops.filter(plan, s.premul.data(), row);
                        s.held[slot] = r;
                    }
                    s.tap_rows[j] = row;
                }
                ops.vertical(s.tap_rows.data(), plan.ky.weights.data() + t.offset, t.count, width,
                             s.acc.data(), out.row(y));
            }
        },
        32);
    return out;
}

}  // namespace

Result<RgbaImage> resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                         Filter filter) {
#if defined(QY_RESAMPLE_AVX2)
    if (has_avx2()) return resize_with(image, width, height, filter, k_avx2_ops);
#endif
    return resize_with(image, width, height, filter, k_plain_ops);
}

Result<RgbaImage> detail::resize_without_avx2(const RgbaImage& image, std::uint32_t width,
                                              std::uint32_t height, Filter filter) {
    return resize_with(image, width, height, filter, k_plain_ops);
}

// [SECTION] Reduce to fit

namespace {

// For one axis: the source pixels each destination pixel covers, with the
// fraction of each that falls inside.
struct Span {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
    std::vector<Span> out(dst);
    const double step = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double lo = i * step, hi = (i + 1) * step;
        auto first = static_cast<std::uint32_t>(std::floor(lo));
        auto last = std::min<std::uint32_t>(src - 1, static_cast<std::uint32_t>(std::ceil(hi)) - 1);
        out[i].first = first;
        for (std::uint32_t s = first; s <= last; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, double(s));
            out[i].weights.push_back(std::max(0.0, w));
        }
    }
    return out;
}

}  // namespace

RgbaImage reduce_to_fit(const RgbaImage& image, std::uint32_t max_side) {
    const std::uint32_t w = image.width(), h = image.height();
    if (image.empty()) return image;
    const double longer = std::max(w, h);
    const double f = std::min(1.0, max_side / longer);
    if (f >= 1.0) return image;
    const auto dw = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(w * f));
    const auto dh = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(h * f));
    RgbaImage out = QY_MUST(RgbaImage::create(dw, dh));
    const auto xs = spans(w, dw), ys = spans(h, dh);
    // Output rows are independent: bands of them run on the pool, each with
    // its own accumulator row, so the result does not depend on the split.
    parallel_rows(
        dh,
        [&](std::uint32_t dy0, std::uint32_t dy1) {
            std::vector<double> acc(std::size_t{dw} * 4);
            for (std::uint32_t dy = dy0; dy < dy1; ++dy) {
                std::fill(acc.begin(), acc.end(), 0.0);
                double area_y = 0;
                for (std::size_t j = 0; j < ys[dy].weights.size(); ++j) {
                    const double wy = ys[dy].weights[j];
                    area_y += wy;
                    const std::uint8_t* row =
                        image.row(ys[dy].first + static_cast<std::uint32_t>(j));
                    for (std::uint32_t dx = 0; dx < dw; ++dx) {
                        double* a = &acc[std::size_t{dx} * 4];
                        for (std::size_t i = 0; i < xs[dx].weights.size(); ++i) {
                            const std::uint8_t* p = row + (std::size_t{xs[dx].first} + i) * 4;
                            const double wt = wy * xs[dx].weights[i];
                            const double alpha = p[3] * wt;
                            a[0] += p[0] * alpha;
                            a[1] += p[1] * alpha;
                            a[2] += p[2] * alpha;
                            a[3] += alpha;
                        }
                    }
                }
                std::uint8_t* orow = out.row(dy);
                for (std::uint32_t dx = 0; dx < dw; ++dx) {
                    double area_x = 0;
                    for (double v : xs[dx].weights) area_x += v;
                    const double* a = &acc[std::size_t{dx} * 4];
                    const double area = area_x * area_y;
                    std::uint8_t* o = orow + std::size_t{dx} * 4;
                    if (a[3] <= 0 || area <= 0) continue;  // fully transparent
                    for (int c = 0; c < 3; ++c)
                        o[c] = static_cast<std::uint8_t>(
                            std::clamp(std::round(a[c] / a[3]), 0.0, 255.0));
                    o[3] =
                        static_cast<std::uint8_t>(std::clamp(std::round(a[3] / area), 0.0, 255.0));
                }
            }
        },
        4);
    return out;
}

}  // namespace qy::core::resample
