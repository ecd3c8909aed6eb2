// Resizing against the resampler as it was before its loops were blocked
// (four pixels of a row filtered at once, the vertical taps summed in
// registers, four pixels premultiplied a step): the code of then is kept
// below word for word. Both must give the very same bytes for every filter
// on odd sizes (1 × N, N × 1, widths that are no multiple of four, up and
// down, by two exactly as 4K to 1080p), random pixels with and without
// alpha, any thread count, and on the AVX2 path as well as without it.

#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qy::core::resample::then {

namespace {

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

}  // namespace

Result<RgbaImage> old_resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                             Filter filter) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    RgbaImage out = QY_TRY(RgbaImage::create(width, height));
    if (image.empty()) return out;
    const std::uint32_t sw = image.width(), sh = image.height();
    if (sw == width && sh == height) return image;

    const Kernel kx = convolution_kernel(filter, sw, width);
    const Kernel ky = convolution_kernel(filter, sh, height);

    // Bands of output rows run in parallel. Each keeps the horizontally
    // filtered source rows its vertical taps need in a small ring (slot =
    // row mod ring size; a window of taps never holds two rows of one slot),
    // so no intermediate image of the whole height is ever allocated. A row
    // filtered twice by two bands gives the same floats, so the split does
    // not show in the result.
    std::uint32_t ring_rows = 1;
    for (const Taps& t : ky.taps) ring_rows = std::max(ring_rows, t.count);
    if (std::uint64_t{ring_rows} * width > limits::k_pixel_budget)
        return fail("image too large to resample");
    const std::size_t row_floats = std::size_t{width} * 4;

    // Only the source columns some tap reads are premultiplied.
    std::uint32_t used_x0 = sw, used_x1 = 0;
    for (const Taps& t : kx.taps) {
        used_x0 = std::min(used_x0, t.first);
        used_x1 = std::max(used_x1, t.first + t.count);
    }
    auto filter_row = [&](std::uint32_t y, std::vector<float>& premul, float* dst) {
        const std::uint8_t* src = image.row(y);
        for (std::uint32_t x = used_x0; x < used_x1; ++x) {
            const std::uint8_t* p = src + std::size_t{x} * 4;
            const float a = p[3];
            const float k = a * (1.0f / 255.0f);
            float* q = premul.data() + std::size_t{x} * 4;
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
        for (std::uint32_t x = 0; x < width; ++x) {
            const Taps& t = kx.taps[x];
            const float* w = kx.weights.data() + t.offset;
            const float* q = premul.data() + std::size_t{t.first} * 4;
#if defined(__SSE2__)
            // One pixel a vector; the same products and sums in the same
            // order as the plain loop, so the result is the same.
            __m128 acc = _mm_setzero_ps();
            for (std::uint32_t j = 0; j < t.count; ++j, q += 4)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(q), _mm_set1_ps(w[j])));
            _mm_storeu_ps(dst + std::size_t{x} * 4, acc);
#else
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t j = 0; j < t.count; ++j, q += 4)
                for (int c = 0; c < 4; ++c) acc[c] += q[c] * w[j];
            for (int c = 0; c < 4; ++c) dst[std::size_t{x} * 4 + c] = acc[c];
#endif
        }
    };

    parallel_rows(
        height,
        [&](std::uint32_t y0, std::uint32_t y1) {
            std::vector<float> premul(std::size_t{sw} * 4);
            std::vector<float> ring(ring_rows * row_floats);
            std::vector<std::int64_t> held(ring_rows, -1);
            std::vector<float> acc(row_floats);
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                const Taps& t = ky.taps[y];
                const float* w = ky.weights.data() + t.offset;
                for (std::uint32_t j = 0; j < t.count; ++j) {
                    const std::uint32_t r = t.first + j;
                    const std::uint32_t slot = r % ring_rows;
                    float* row = ring.data() + slot * row_floats;
                    if (held[slot] != r) {
                        filter_row(r, premul, row);
                        held[slot] = r;
                    }
                    // Four lanes a step: one pixel, so the compiler turns
                    // the body into vector operations even at -O2.
                    const float wj = w[j];
                    float* __restrict a = acc.data();
                    const float* __restrict q = row;
                    for (std::size_t i = 0; i < row_floats; i += 4)
                        for (int c = 0; c < 4; ++c) a[i + c] += q[i + c] * wj;
                }
                std::uint8_t* dst = out.row(y);
                std::uint32_t x = 0;
#if defined(__SSE2__)
                // to_byte of every lane: +0.5, truncate, clamp to 0…255 (NaN
                // and negatives give 0), the same bytes as below.
                auto bytes_of = [](__m128 v) {
                    const __m128i t = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
                    const __m128i lo = _mm_max_epi16(_mm_packs_epi32(t, t), _mm_setzero_si128());
                    return _mm_cvtsi128_si32(_mm_packus_epi16(lo, lo));
                };
                for (; x < width; ++x) {
                    const float* p = acc.data() + std::size_t{x} * 4;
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
                for (; x < width; ++x) {
                    const float* p = acc.data() + std::size_t{x} * 4;
                    const std::uint8_t ab = to_byte(p[3]);
                    if (ab == 0) continue;  // stays transparent black
                    // Divide by the alpha before clamping: where a kernel lobe
                    // overshoots the alpha, the colour overshoots with it.
                    const float unmul = 255.0f / p[3];
                    dst[x * 4 + 0] = to_byte(p[0] * unmul);
                    dst[x * 4 + 1] = to_byte(p[1] * unmul);
                    dst[x * 4 + 2] = to_byte(p[2] * unmul);
                    dst[x * 4 + 3] = ab;
                }
            }
        },
        32);
    return out;
}


}  // namespace qy::core::resample::then

namespace {

using namespace qy::core;
using qy::test::noise_image;

constexpr resample::Filter k_filters[] = {resample::Filter::Nearest, resample::Filter::Bilinear,
                                          resample::Filter::CatmullRom, resample::Filter::Lanczos3,
                                          resample::Filter::Area};

testing::AssertionResult same_pixels(const RgbaImage& img, const RgbaImage& got, const RgbaImage& want,
                                     resample::Filter f) {
    const std::uint32_t w = want.width(), h = want.height();
    if (got.width() != want.width() || got.height() != want.height())
        return testing::AssertionFailure() << "size " << got.width() << "x" << got.height();
    for (std::uint32_t y = 0; y < want.height(); ++y)
        for (std::uint32_t x = 0; x < want.width(); ++x)
            if (!(got.pixel(x, y) == want.pixel(x, y))) {
                const Rgba8 a = got.pixel(x, y), b = want.pixel(x, y);
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(a.r) << "," << int(a.g) << ","
                       << int(a.b) << "," << int(a.a) << ", was " << int(b.r) << "," << int(b.g)
                       << "," << int(b.b) << "," << int(b.a) << " (" << img.width() << "x"
                       << img.height() << " to " << w << "x" << h << ", filter " << int(f) << ")";
            }
    return testing::AssertionSuccess();
}

testing::AssertionResult same_as_then(const RgbaImage& img, std::uint32_t w, std::uint32_t h,
                                      resample::Filter f) {
    const RgbaImage want = QY_MUST(resample::then::old_resize(img, w, h, f));
    // The path this machine takes (AVX2 where it has it) and the one
    // machines without AVX2 take.
    for (const bool avx2 : {true, false}) {
        const RgbaImage got = QY_MUST(avx2 ? resample::resize(img, w, h, f)
                                           : resample::detail::resize_without_avx2(img, w, h, f));
        if (auto same = same_pixels(img, got, want, f); !same) return same << (avx2 ? "" : " without AVX2");
    }
    return testing::AssertionSuccess();
}

TEST(ResizeAsBefore, OddSizes) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    const Case cases[] = {{1, 1, 1, 7},     {1, 37, 1, 11},   {37, 1, 9, 1},    {1, 40, 3, 20},
                          {40, 1, 20, 3},   {2, 2, 5, 5},     {5, 5, 2, 2},     {7, 3, 13, 6},
                          {13, 9, 4, 4},    {17, 17, 5, 7},   {64, 36, 32, 18}, {63, 35, 31, 17},
                          {96, 54, 48, 27}, {101, 57, 50, 29}, {47, 33, 101, 71}, {333, 7, 64, 29},
                          {5, 211, 3, 50},  {256, 128, 255, 127}, {9, 9, 8, 8},   {120, 80, 37, 79},
                          {641, 481, 320, 240}, {641, 481, 213, 160}, {641, 481, 1283, 962},
                          {1, 481, 1, 240}, {641, 1, 1283, 1}};
    for (resample::Filter f : k_filters)
        for (const Case& c : cases)
            for (bool alpha : {false, true})
                EXPECT_TRUE(same_as_then(noise_image(c.sw, c.sh, alpha, c.sw * 31 + c.h), c.w, c.h, f));
}

TEST(ResizeAsBefore, RandomSizesAndPixels) {
    std::mt19937 rng(17);
    for (int i = 0; i < 120; ++i) {
        const std::uint32_t sw = 1 + rng() % 90, sh = 1 + rng() % 70;
        const std::uint32_t w = 1 + rng() % 120, h = 1 + rng() % 90;
        RgbaImage img = noise_image(sw, sh, i % 2 == 0, 100 + i);
        // Some pixels fully transparent and some fully opaque, as captures
        // with cut-outs have.
        for (std::uint32_t k = 0; k < sw * sh / 4; ++k) {
            const std::uint32_t x = rng() % sw, y = rng() % sh;
            Rgba8 p = img.pixel(x, y);
            p.a = k % 2 ? 0 : 255;
            img.set_pixel(x, y, p);
        }
        EXPECT_TRUE(same_as_then(img, w, h, k_filters[i % 5]));
    }
}

TEST(ResizeAsBefore, LargerByTwoOnEveryThreadCount) {
    const RgbaImage img = noise_image(386, 218, true, 5);
    for (resample::Filter f : {resample::Filter::CatmullRom, resample::Filter::Lanczos3}) {
        EXPECT_TRUE(same_as_then(img, 193, 109, f));
        with_thread_count(1, [&] { EXPECT_TRUE(same_as_then(img, 193, 109, f)); });
        with_thread_count(3, [&] { EXPECT_TRUE(same_as_then(img, 191, 111, f)); });
    }
}

}  // namespace
