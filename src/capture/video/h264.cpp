/*
 * Encodes RGBA or BGRX frames to H.264 samples through OpenH264 and decodes access units back to
 * RGBA. A frame going in is fitted to the encoder's size, converted to I420 in m_i420 and encoded;
 * the Annex-B output is then repacked with four-byte lengths, with SPS and PPS set aside. The
 * library's encoder is configured on the first encoded frame, not in create(). Coming out, the
 * decoder's planes are checked and converted before the library is called again. encode_keeping()
 * holds on to the last frame so that unchanged row pairs need no conversion, which works as long
 * as m_kept and m_i420 describe the same picture.
 */
#include "capture/video/h264.hpp"

#include "capture/video/h264_p.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"

#include <wels/codec_api.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Says that the compiler can build the AVX2 code; whether the processor can run it is asked at run
// time in i420_to_rgba_avx2().
#define QY_H264_AVX2 1
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

// [SECTION] Parameters
// [SECTION] RGBA to I420
// [SECTION] I420 to RGBA
// [SECTION] Annex-B and samples
// [SECTION] Library return codes
// [SECTION] Encoder
// [SECTION] Decoder
// [SECTION] Free functions

namespace qy::capture::video {

namespace {

// The library's limit on encoded pictures, which its own checks do not
// enforce in the version we use (it starts up to 9,437,184 pixels).
constexpr std::uint32_t k_max_long_side = 3840;
// Compared with the shorter side whatever the orientation, so 2160 × 3840 passes as well as 3840 ×
// 2160.
constexpr std::uint32_t k_max_short_side = 2160;

// Below this many pixels a conversion is cheaper than handing it to the pool.
constexpr std::uint64_t k_parallel_pixels = 640 * 480;

// Called by the library, whose context pointer and level are ignored. Line ends are cut because
// the log gets one message at a time.
void trace_to_log(void*, int, const char* message) {
    std::string_view text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    log::debug(k_h264_target, "OpenH264: {}", text);
}

}  // namespace

// [SECTION] Parameters

namespace detail {

// Derives the settings from size, rate and processor count alone, without touching the library.
// 1920 × 1080 at 60 frames gives 2,073,600 pixels, so it is not large, with 2,073,600 × 30 / 8 =
// 7,776,000 bits a second and a key frame at least every 120 frames.
EncoderSettings encoder_settings(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t frame_rate, unsigned hardware_threads) {
    EncoderSettings s;
    s.frame_rate = frame_rate == 0 ? 1 : std::min<std::uint32_t>(frame_rate, 120);
    s.pixels = std::uint64_t{width} * height;
    s.large = s.pixels > 2'400'000;
    // The rate counts up to 30 here, so 60 frames a second get no more bits than 30. The product
    // is formed in 64 bits before the clamp: 320 × 240 at 30 gives 288,000, which is raised to
    // 500,000.
    const std::uint64_t raw = s.pixels * std::min<std::uint32_t>(s.frame_rate, 30) / 8;
    s.bitrate = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(raw, 500'000, 40'000'000));
    // Two seconds' worth of frames at the limited rate, so at most 240.
    s.intra_period = 2 * s.frame_rate;
    s.screen_content = !s.large;
    // hardware_concurrency() may answer 0 when it does not know; that counts as one thread.
    const unsigned hw = hardware_threads == 0 ? 1 : hardware_threads;
    s.threads_after_first_frame = s.large && hw >= 2;
    // Also the slice count in enable_threads(), so a picture is cut into at most four slices.
    s.thread_count = static_cast<std::uint16_t>(std::min(hw, 4u));
    return s;
}

// [SECTION] RGBA to I420

namespace {

inline std::uint8_t luma(int r, int g, int b) {
    // The weights add up to 220, so white gives 56,100 >> 8 = 219 and ends at 235, while black
    // ends at 16: limited range without a clamp.
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}

// The chroma pair of one 2 × 2 block from its rounded channel averages; the
// shift of a negative sum floors, as the formula asks.
inline void chroma(int r, int g, int b, std::uint8_t& u, std::uint8_t& v) {
    // The weights of each sum add up to 0, so any grey gives exactly 128. Pure red gives -9690 >>
    // 8 = -38 for u, hence 90; a division would round towards zero and give 91.
    u = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b) >> 8) + 128);
    v = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
}

// Pixels [x0, width) of one pair of rows; red at byte R, blue at 2 − R.
template <int R = 0>
void row_pair_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t x0,
                     std::uint32_t width, std::uint8_t* y_top, std::uint8_t* y_bottom,
                     std::uint8_t* u, std::uint8_t* v) {
    // R is 0 or 2, which puts blue at the other end of the pixel; green stays at byte 1 in both
    // orders.
    constexpr int B = 2 - R;
    // Each step reads and writes two columns, so width and x0 must be even or the last step runs
    // past the row.
    for (std::uint32_t x = x0; x < width; x += 2) {
        const std::uint8_t* a = top + std::size_t{x} * 4;
        const std::uint8_t* b = bottom + std::size_t{x} * 4;
        y_top[x] = luma(a[R], a[1], a[B]);
        y_top[x + 1] = luma(a[4 + R], a[5], a[4 + B]);
        y_bottom[x] = luma(b[R], b[1], b[B]);
        y_bottom[x + 1] = luma(b[4 + R], b[5], b[4 + B]);
        // Adding 2 before the shift rounds halves up: 10, 10, 11 and 11 sum to 42 and average to
        // 11.
        const int r = (a[R] + a[4 + R] + b[R] + b[4 + R] + 2) >> 2;
        const int g = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
        const int bl = (a[B] + a[4 + B] + b[B] + b[4 + B] + 2) >> 2;
        chroma(r, g, bl, u[x / 2], v[x / 2]);
    }
}

#if defined(__SSE2__)
// Sixteen pixels of each of two rows at a time. Every step stays exact in
// 16-bit lanes: luma sums reach 56,100 (unsigned), chroma sums ±28,560.
template <int R = 0>
void row_pair_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                   std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                   std::uint8_t* v) {
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    // A multiply-add with ones is used below to sum neighbouring 16-bit lanes into 32-bit ones.
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i k66 = _mm_set1_epi16(66), k129 = _mm_set1_epi16(129), k25 = _mm_set1_epi16(25);
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i ku_r = _mm_set1_epi16(-38), ku_g = _mm_set1_epi16(-74);
    const __m128i kv_g = _mm_set1_epi16(-94), kv_b = _mm_set1_epi16(-18);
    const __m128i k112 = _mm_set1_epi16(112);

    // R, G and B of eight pixels as 16-bit lanes.
    auto channels = [&](const std::uint8_t* p, __m128i& r, __m128i& g, __m128i& b) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        // The pack saturates as signed 16-bit, which leaves values up to 255 alone. Masking first
        // is what removes the other three channels.
        const __m128i first = _mm_packs_epi32(_mm_and_si128(p0, low_byte), _mm_and_si128(p1, low_byte));
        g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), low_byte),
                            _mm_and_si128(_mm_srli_epi32(p1, 8), low_byte));
        const __m128i third = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), low_byte),
                                              _mm_and_si128(_mm_srli_epi32(p1, 16), low_byte));
        r = R == 0 ? first : third;
        b = R == 0 ? third : first;
    };
    auto luma8 = [&](__m128i r, __m128i g, __m128i b) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, k66),
                                                        _mm_mullo_epi16(g, k129)),
                                          _mm_mullo_epi16(b, k25));
        // The shift must be the logical one: a sum above 32,767 has its top bit set, and an
        // arithmetic shift would treat it as negative.
        return _mm_add_epi16(_mm_srli_epi16(sum, 8), k16);
    };
    // Rounded averages of the four 2 × 2 blocks of eight pixels in two rows.
    auto average4 = [&](__m128i top8, __m128i bottom8) {
        // Each 32-bit lane gets two pixels of the top row and the two below them, at most 4 × 255
        // = 1020.
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(top8, ones), _mm_madd_epi16(bottom8, ones));
        return _mm_srli_epi32(_mm_add_epi32(sum, two), 2);
    };

    std::uint32_t x = 0;
    // Sixteen pixels are 64 bytes of a row, read as two groups of eight, and give 16 luma bytes a
    // row but 8 of each chroma.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* a = top + std::size_t{x} * 4;
        const std::uint8_t* c = bottom + std::size_t{x} * 4;
        __m128i ar0, ag0, ab0, ar1, ag1, ab1, cr0, cg0, cb0, cr1, cg1, cb1;
        channels(a, ar0, ag0, ab0);
        channels(a + 32, ar1, ag1, ab1);
        channels(c, cr0, cg0, cb0);
        channels(c + 32, cr1, cg1, cb1);

        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + x),
                         _mm_packus_epi16(luma8(ar0, ag0, ab0), luma8(ar1, ag1, ab1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + x),
                         _mm_packus_epi16(luma8(cr0, cg0, cb0), luma8(cr1, cg1, cb1)));

        const __m128i r = _mm_packs_epi32(average4(ar0, cr0), average4(ar1, cr1));
        const __m128i g = _mm_packs_epi32(average4(ag0, cg0), average4(ag1, cg1));
        const __m128i b = _mm_packs_epi32(average4(ab0, cb0), average4(ab1, cb1));
        const __m128i us = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(r, ku_r), _mm_mullo_epi16(g, ku_g)), _mm_mullo_epi16(b, k112));
        const __m128i vs = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(r, k112), _mm_mullo_epi16(g, kv_g)), _mm_mullo_epi16(b, kv_b));
        // Here the shift is the arithmetic one, so that negative sums floor just as in chroma().
        const __m128i u8 = _mm_add_epi16(_mm_srai_epi16(us, 8), k128);
        const __m128i v8 = _mm_add_epi16(_mm_srai_epi16(vs, 8), k128);
        // The pack fills both halves with the same eight bytes; the low half is stored, since a
        // full store would write past the eight samples due.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(u8, u8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(v8, v8));
    }
    // The remaining columns go through the scalar code from x on: for a width of 1918 the loop
    // stops at 1904 and leaves 14. x is a multiple of 16 here, so chroma blocks stay aligned.
    row_pair_scalar<R>(top, bottom, x, width, y_top, y_bottom, u, v);
}
#endif

struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
};

Planes planes_of(std::uint8_t* i420, std::uint32_t width, std::uint32_t height) {
    // The planes lie one after another without padding: for 4 × 4 pixels luma takes bytes 0 to 15,
    // U starts at 16 and V at 20. With even sides, each chroma plane is exactly a quarter of the
    // luma size.
    const std::size_t luma_size = std::size_t{width} * height;
    return {i420, i420 + luma_size, i420 + luma_size + luma_size / 4};
}

template <typename RowPair>
void convert_pairs(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t pair0,
                   std::uint32_t pair1, Planes p, RowPair&& row_pair) {
    const std::size_t stride = std::size_t{width} * 4;
    // A row pair writes two luma rows and one row of each chroma plane that no other pair touches,
    // so bands of pairs can run on different threads without locks.
    for (std::uint32_t cy = pair0; cy < pair1; ++cy) {
        const std::size_t y = std::size_t{cy} * 2;
        row_pair(rgba + y * stride, rgba + (y + 1) * stride, p.y + y * width,
                 p.y + (y + 1) * width, p.u + std::size_t{cy} * (width / 2),
                 p.v + std::size_t{cy} * (width / 2));
    }
}

// Converts the row pairs [pair0, pair1) with the widest row code the
// build has.
template <int R>
void convert_rows_as(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t pair0,
                     std::uint32_t pair1, const Planes& p) {
    convert_pairs(pixels, width, pair0, pair1, p,
                  [&](const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yt,
                      std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
#if defined(__SSE2__)
                      row_pair_sse2<R>(top, bottom, width, yt, yb, u, v);
#else
                      row_pair_scalar<R>(top, bottom, 0, width, yt, yb, u, v);
#endif
                  });
}

void convert_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t pair0,
                  std::uint32_t pair1, const Planes& p, PixelOrder order) {
    // The byte order is chosen once for a band and becomes a template argument, so the pixel loops
    // hold no test for it.
    if (order == PixelOrder::Bgrx)
        convert_rows_as<2>(pixels, width, pair0, pair1, p);
    else
        convert_rows_as<0>(pixels, width, pair0, pair1, p);
}

}  // namespace

void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* i420) {
    // Runs in the calling thread without vector code; its results are what the SSE2 rows have to
    // match.
    convert_pairs(rgba, width, 0, height / 2, planes_of(i420, width, height),
                  [&](const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yt,
                      std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
                      row_pair_scalar<0>(top, bottom, 0, width, yt, yb, u, v);
                  });
}

void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* i420) {
    to_i420(rgba, PixelOrder::Rgba, width, height, i420);
}

void to_i420(const std::uint8_t* pixels, PixelOrder order, std::uint32_t width,
             std::uint32_t height, std::uint8_t* i420) {
    const Planes p = planes_of(i420, width, height);
    // Shared by both ways below. Bands are counted in row pairs, not rows, because a chroma row
    // needs both of its luma rows.
    auto band = [&](std::uint32_t pair0, std::uint32_t pair1) {
        convert_rows(pixels, width, pair0, pair1, p, order);
    };
    if (std::uint64_t{width} * height < k_parallel_pixels) {
        band(0, height / 2);
        return;
    }
    core::parallel_rows(height / 2, band, 16);
}

std::uint32_t rgba_to_i420_changed(const std::uint8_t* rgba, const std::uint8_t* previous,
                                   std::uint32_t width, std::uint32_t height, std::uint8_t* i420) {
    return to_i420_changed(rgba, previous, PixelOrder::Rgba, width, height, i420);
}

std::uint32_t to_i420_changed(const std::uint8_t* pixels, const std::uint8_t* previous,
                              PixelOrder order, std::uint32_t width, std::uint32_t height,
                              std::uint8_t* i420) {
    // i420 must already hold the conversion of previous, in the same size and byte order, since
    // the rows of unchanged pairs are left as they are.
    const Planes p = planes_of(i420, width, height);
    // Two rows of four bytes a pixel: 15,360 bytes for a width of 1920.
    const std::size_t pair_bytes = std::size_t{width} * 8;
    std::atomic<std::uint32_t> changed{0};
    auto band = [&](std::uint32_t pair0, std::uint32_t pair1) {
        // Counted locally and added once at the end, so threads do not contend for the atomic at
        // each pair.
        std::uint32_t here = 0;
        for (std::uint32_t cy = pair0; cy < pair1; ++cy) {
            // Both rows of a pair lie next to each other: one compare.
            const std::size_t at = std::size_t{cy} * pair_bytes;
            if (std::memcmp(pixels + at, previous + at, pair_bytes) == 0) continue;
            ++here;
            convert_rows(pixels, width, cy, cy + 1, p, order);
        }
        // Relaxed order is enough for a plain sum; the pixels themselves are not published through
        // this counter.
        changed.fetch_add(here, std::memory_order_relaxed);
    };
    if (std::uint64_t{width} * height < k_parallel_pixels)
        band(0, height / 2);
    else
        core::parallel_rows(height / 2, band, 16);
    // The result counts row pairs, from 0 for an identical frame up to height / 2.
    return changed.load();
}

// [SECTION] I420 to RGBA

namespace {

// BT.601 limited range back to full range: 1.164 is 255 / 219, which stretches the luma steps from
// 16 to 235. The vector code takes the same constants, so a change here reaches all three
// versions.
constexpr float k_y_scale = 1.1643835f;
constexpr float k_v_to_r = 1.5960267f;
constexpr float k_u_to_g = 0.39176223f;
constexpr float k_v_to_g = 0.81296754f;
constexpr float k_u_to_b = 2.017232f;

inline std::uint8_t channel(float value) {
    // The clamp must come before the cast, as a float outside the byte's range has no defined
    // conversion. The fraction is cut off, not rounded.
    return static_cast<std::uint8_t>(static_cast<int>(std::clamp(value, 0.0f, 255.0f)));
}

// Pixels [x0, width) of row y.
void rgba_row_scalar(const I420Picture& p, std::uint32_t y, std::uint32_t x0, std::uint8_t* out) {
    const std::uint8_t* ys = p.y + std::size_t{y} * p.y_stride;
    // A chroma row serves two luma rows, so rows 6 and 7 both read chroma row 3. Strides are used
    // because the decoder's rows may be longer than the picture is wide.
    const std::uint8_t* us = p.u + std::size_t{y / 2} * p.uv_stride;
    const std::uint8_t* vs = p.v + std::size_t{y / 2} * p.uv_stride;
    for (std::uint32_t x = x0; x < p.width; ++x) {
        // For neutral chroma the three channels equal this value: luma 126 gives 110 × 1.1643835 =
        // 128.08, so 128.
        const float luma = static_cast<float>(ys[x] - 16) * k_y_scale;
        const float u = static_cast<float>(us[x / 2] - 128);
        const float v = static_cast<float>(vs[x / 2] - 128);
        std::uint8_t* px = out + std::size_t{x} * 4;
        px[0] = channel(luma + k_v_to_r * v);
        // The order of the two subtractions matters, as float rounding depends on it; the vector
        // versions repeat it to stay equal to the last bit.
        px[1] = channel(luma - k_u_to_g * u - k_v_to_g * v);
        px[2] = channel(luma + k_u_to_b * u);
        px[3] = 255;
    }
}

#if defined(__SSE2__)
// Eight pixels at a time with the scalar code's operations in its order, so
// the bytes are the same.
void rgba_row_sse2(const I420Picture& p, std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* ys = p.y + std::size_t{y} * p.y_stride;
    const std::uint8_t* us = p.u + std::size_t{y / 2} * p.uv_stride;
    const std::uint8_t* vs = p.v + std::size_t{y / 2} * p.uv_stride;
    const __m128i zero = _mm_setzero_si128();
    const __m128 f16 = _mm_set1_ps(16.0f), f128 = _mm_set1_ps(128.0f);
    const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
    const __m128 y_scale = _mm_set1_ps(k_y_scale), v_to_r = _mm_set1_ps(k_v_to_r);
    const __m128 u_to_g = _mm_set1_ps(k_u_to_g), v_to_g = _mm_set1_ps(k_v_to_g);
    const __m128 u_to_b = _mm_set1_ps(k_u_to_b);
    // The top byte of a little-endian 32-bit pixel is the fourth in memory, so this sets alpha to
    // 255.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));

    auto clamp_truncate = [&](__m128 value) {
        // The conversion with truncation matches the cast in channel(); the rounding one would
        // differ for fractions of a half and more.
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(value, lo), hi));
    };
    // Four pixels from four luma values and their (duplicated) chroma.
    auto four = [&](__m128i y32, __m128i u32, __m128i v32, std::uint8_t* dst) {
        const __m128 luma = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(y32), f16), y_scale);
        const __m128 u = _mm_sub_ps(_mm_cvtepi32_ps(u32), f128);
        const __m128 v = _mm_sub_ps(_mm_cvtepi32_ps(v32), f128);
        const __m128i r = clamp_truncate(_mm_add_ps(luma, _mm_mul_ps(v_to_r, v)));
        const __m128i g = clamp_truncate(
            _mm_sub_ps(_mm_sub_ps(luma, _mm_mul_ps(u_to_g, u)), _mm_mul_ps(v_to_g, v)));
        const __m128i b = clamp_truncate(_mm_add_ps(luma, _mm_mul_ps(u_to_b, u)));
        // Clamped channels occupy eight bits each, so shifted by 0, 8 and 16 they can be joined
        // with OR without overlapping.
        const __m128i px = _mm_or_si128(
            _mm_or_si128(r, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(b, 16), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), px);
    };

    std::uint32_t x = 0;
    for (; x + 8 <= p.width; x += 8) {
        std::int32_t u4, v4;
        // Eight pixels use four chroma samples. Copying exactly four bytes keeps the read inside
        // the row and asks for no alignment.
        std::memcpy(&u4, us + x / 2, 4);
        std::memcpy(&v4, vs + x / 2, 4);
        // Interleaving with zero widens the bytes to 16 bits; a second interleave below makes them
        // 32 bits for the float conversion.
        const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys + x)), zero);
        // Each chroma sample serves two neighbouring pixels.
        const __m128i u8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(u4));
        const __m128i v8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), _mm_cvtsi32_si128(v4));
        const __m128i u16 = _mm_unpacklo_epi8(u8, zero);
        const __m128i v16 = _mm_unpacklo_epi8(v8, zero);
        std::uint8_t* dst = out + std::size_t{x} * 4;
        // The low halves hold pixels 0 to 3 and the high halves pixels 4 to 7, which land 16 bytes
        // further on.
        four(_mm_unpacklo_epi16(y16, zero), _mm_unpacklo_epi16(u16, zero),
             _mm_unpacklo_epi16(v16, zero), dst);
        four(_mm_unpackhi_epi16(y16, zero), _mm_unpackhi_epi16(u16, zero),
             _mm_unpackhi_epi16(v16, zero), dst + 16);
    }
    // Takes over the last columns where fewer than eight remain. x is even here, so x / 2 still
    // finds the right chroma sample.
    rgba_row_scalar(p, y, x, out);
}
#endif

#if defined(QY_H264_AVX2)
#define QY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Eight bytes less `offset`, as floats.
QY_AVX2_INLINE __m256 centred(__m128i eight, __m256 offset) {
    return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)), offset);
}

// Each of four chroma products doubled, for the pixels of one half.
QY_AVX2_INLINE __m256 doubled(__m256 products, __m256i half) {
    return _mm256_permutevar8x32_ps(products, half);
}

// Sixteen pixels at a time, eight to a vector, with the scalar code's float
// operations in its order; no fused multiply-add is enabled, since it
// rounds once where the scalar code rounds twice. Each chroma product is
// worked out once per chroma sample and then doubled. Truncating first and
// letting the saturating packs clamp gives the bytes of clamping first:
// every value lies well inside 16 bits, and (−1, 0) truncates to 0.
__attribute__((target("avx2"))) void rgba_row_avx2(const I420Picture& p, std::uint32_t y,
                                                   std::uint8_t* out) {
    const std::uint8_t* ys = p.y + std::size_t{y} * p.y_stride;
    const std::uint8_t* us = p.u + std::size_t{y / 2} * p.uv_stride;
    const std::uint8_t* vs = p.v + std::size_t{y / 2} * p.uv_stride;
    const __m256 f16 = _mm256_set1_ps(16.0f), f128 = _mm256_set1_ps(128.0f);
    const __m256 y_scale = _mm256_set1_ps(k_y_scale), v_to_r = _mm256_set1_ps(k_v_to_r);
    const __m256 u_to_g = _mm256_set1_ps(k_u_to_g), v_to_g = _mm256_set1_ps(k_v_to_g);
    const __m256 u_to_b = _mm256_set1_ps(k_u_to_b);
    // Held in 16-bit lanes because it goes straight into the second pack, where 255 passes
    // unchanged into the alpha bytes.
    const __m256i alpha = _mm256_set1_epi16(255);
    // Lane numbers for doubled(): the first half turns samples 0 to 3 into 0, 0, 1, 1, 2, 2, 3, 3
    // for pixels 0 to 7, the second does the same with samples 4 to 7 for pixels 8 to 15.
    const __m256i halves[2] = {_mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3),
                               _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)};

    std::uint32_t x = 0;
    for (; x + 16 <= p.width; x += 16) {
        const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x));
        const __m256 u = centred(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x / 2)), f128);
        const __m256 v = centred(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x / 2)), f128);
        // Multiplying before doubling takes four products for sixteen pixels, and gives the same
        // floats as multiplying for each pixel.
        const __m256 rv = _mm256_mul_ps(v_to_r, v), gu = _mm256_mul_ps(u_to_g, u);
        const __m256 gv = _mm256_mul_ps(v_to_g, v), bu = _mm256_mul_ps(u_to_b, u);
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            // The byte shift by 8 brings luma 8 to 15 down to where centred() reads its eight
            // bytes.
            const __m256 luma = _mm256_mul_ps(centred(h == 0 ? y16 : _mm_srli_si128(y16, 8), f16), y_scale);
            r[h] = _mm256_cvttps_epi32(_mm256_add_ps(luma, doubled(rv, halves[h])));
            // U is taken off before V, as in the scalar expression read from left to right.
            const __m256 minus_u = _mm256_sub_ps(luma, doubled(gu, halves[h]));
            g[h] = _mm256_cvttps_epi32(_mm256_sub_ps(minus_u, doubled(gv, halves[h])));
            b[h] = _mm256_cvttps_epi32(_mm256_add_ps(luma, doubled(bu, halves[h])));
        }
        // The packs work within 128-bit lanes; the two 16-bit unpacks at the
        // end put the pixels back in order.
        const __m256i rb = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(b[0], b[1]));
        // Per lane the packs leave green of pixels 0 to 3 and 8 to 11 in the low lane, and of 4 to
        // 7 and 12 to 15 in the high lane; red and blue in rb lie the same way.
        const __m256i ga = _mm256_packus_epi16(_mm256_packs_epi32(g[0], g[1]), alpha);
        const __m256i rg_pairs = _mm256_unpacklo_epi8(rb, ga);
        const __m256i ba_pairs = _mm256_unpackhi_epi8(rb, ga);
        std::uint8_t* dst = out + std::size_t{x} * 4;
        // The low unpack collects pixels 0 to 3 from one lane and 4 to 7 from the other, so this
        // store is pixels 0 to 7 and the next one 8 to 15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi16(rg_pairs, ba_pairs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi16(rg_pairs, ba_pairs));
    }
    // Up to 15 columns can be left for the scalar code.
    rgba_row_scalar(p, y, x, out);
}
#undef QY_AVX2_INLINE
#endif

}  // namespace

void i420_to_rgba_scalar(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                         std::uint8_t* rgba) {
    // The output has no padding between rows, and rgba points at row 0 of the whole picture, not
    // at row y0.
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) rgba_row_scalar(picture, y, 0, rgba + y * stride);
}

bool i420_to_rgba_sse2(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                       std::uint8_t* rgba) {
#if defined(__SSE2__)
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) rgba_row_sse2(picture, y, rgba + y * stride);
    return true;
#else
    (void)picture, (void)y0, (void)y1, (void)rgba;
    // False means that nothing was written and the caller has to convert the rows another way.
    return false;
#endif
}

bool i420_to_rgba_avx2(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                       std::uint8_t* rgba) {
#if defined(QY_H264_AVX2)
    // Asked once per process; the static's initialisation is thread-safe, which matters because
    // bands call this from several threads.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) return false;
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) rgba_row_avx2(picture, y, rgba + y * stride);
    return true;
#else
    (void)picture, (void)y0, (void)y1, (void)rgba;
    return false;
#endif
}

void i420_to_rgba_vector(const I420Picture& picture, std::uint32_t y0, std::uint32_t y1,
                         std::uint8_t* rgba) {
    // Tries the widest version first and relies on a refusing one leaving the output untouched.
    // Bands of one picture could even take different versions, as their bytes agree.
    if (i420_to_rgba_avx2(picture, y0, y1, rgba) || i420_to_rgba_sse2(picture, y0, y1, rgba)) return;
    i420_to_rgba_scalar(picture, y0, y1, rgba);
}

// [SECTION] Annex-B and samples

std::vector<std::span<const std::uint8_t>> split_nal_units(std::span<const std::uint8_t> s) {
    // Both ends are kept because a unit starts after its own start code but ends before the next
    // one.
    struct StartCode {
        std::size_t at;     // first byte of 00 00 01
        std::size_t after;  // first byte of the unit
    };
    std::vector<StartCode> codes;
    const std::size_t n = s.size();
    // Scanning needs three readable bytes; shorter input has no start code and gives no units.
    if (n >= 3) {
        std::size_t p = 0;
        for (;;) {
            if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) {
                codes.push_back({p, p + 3});
                // After a start code the scan moves on three bytes and needs three more to
                // compare, hence six from p. The test comes before p moves, so the unsigned
                // difference cannot wrap.
                if (n - p < 6) break;
                p += 3;
            } else {
                // A step of one byte needs three bytes after it, so four from p.
                if (n - p < 4) break;
                p += 1;
            }
        }
    }
    std::vector<std::span<const std::uint8_t>> units;
    units.reserve(codes.size());
    // In 00 00 00 01 67 AA 00 00 00 01 68 the codes are found at 1 and 7. The first unit runs from
    // 4 to 7 and loses the zero at 6, which leaves 67 AA. Bytes before the first code belong to no
    // unit.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::size_t begin = codes[i].after;
        std::size_t end = n;
        if (i + 1 < codes.size()) {
            // The zeros before the next start code: trailing padding, or the
            // leading zero of a four-byte start code.
            end = codes[i + 1].at;
            while (end > begin && s[end - 1] == 0) --end;
        }
        // Two start codes in a row enclose nothing. Leaving such units out lets pack_access_unit()
        // read unit[0] without a check.
        if (end > begin) units.push_back(s.subspan(begin, end - begin));
    }
    return units;
}

std::optional<EncodedSample> pack_access_unit(std::span<const std::uint8_t> annexb,
                                              std::optional<std::vector<std::uint8_t>>& sps,
                                              std::optional<std::vector<std::uint8_t>>& pps) {
    EncodedSample sample;
    // A three-byte start code becomes a four-byte length, so the result can grow by a byte per
    // unit; the margin avoids a second allocation in common cases.
    sample.bytes.reserve(annexb.size() + 16);
    bool picture = false;
    auto append = [&](std::span<const std::uint8_t> unit) {
        // The length goes out with its highest byte first, and does not count its own four bytes.
        const auto size = static_cast<std::uint32_t>(unit.size());
        const std::uint8_t length[4] = {static_cast<std::uint8_t>(size >> 24),
                                        static_cast<std::uint8_t>(size >> 16),
                                        static_cast<std::uint8_t>(size >> 8),
                                        static_cast<std::uint8_t>(size)};
        sample.bytes.insert(sample.bytes.end(), length, length + 4);
        sample.bytes.insert(sample.bytes.end(), unit.begin(), unit.end());
    };
    auto keep_first = [](std::optional<std::vector<std::uint8_t>>& slot,
                         std::span<const std::uint8_t> unit) {
        // The first SPS and PPS stay for the whole stream; repeats before later key frames are
        // dropped, which suits an encoder that keeps its parameter set ids constant.
        if (!slot) slot.emplace(unit.begin(), unit.end());
    };
    for (const auto unit : split_nal_units(annexb)) {
        // The low five bits of the first byte are the unit's type.
        switch (unit[0] & 0x1F) {
            case 1:
                picture = true;
                append(unit);
                break;
            // An IDR slice makes the whole sample a key sample, even if other units come before
            // it.
            case 5:
                picture = true;
                sample.key = true;
                append(unit);
                break;
            case 7:
                keep_first(sps, unit);
                break;
            case 8:
                keep_first(pps, unit);
                break;
            // Access unit delimiters are left out, since the sample's own bounds already mark the
            // picture.
            case 9:
                break;
            // Other units, such as supplemental information, stay in the sample in their place.
            default:
                append(unit);
                break;
        }
    }
    // Without a slice there is no sample, though sps and pps may have been filled by this call.
    if (!picture) return std::nullopt;
    return sample;
}

// [SECTION] Library return codes

std::string return_code_text(long code) {
    // Indexed by the code itself, so the order must follow the library's enumeration; the spelling
    // is the library's too.
    static constexpr const char* names[] = {"cmResultSuccess", "cmInitParaError", "cmUnknownReason",
                                            "cmMallocMemeError", "cmInitExpected",
                                            "cmUnsupportedData"};
    if (code >= 0 && code < static_cast<long>(std::size(names)))
        return fmt::format("{} ({})", names[code], code);
    return fmt::format("return code {}", code);
}

// The state is a set of bits, not a number to look up, so several names can be joined, as in
// "dsRefLost | dsBitstreamError". Each named bit is cleared from rest.
std::string decoding_state_text(long state) {
    static constexpr std::pair<long, const char*> bits[] = {
        {dsFramePending, "dsFramePending"},
        {dsRefLost, "dsRefLost"},
        {dsBitstreamError, "dsBitstreamError"},
        {dsDepLayerLost, "dsDepLayerLost"},
        {dsNoParamSets, "dsNoParamSets"},
        {dsDataErrorConcealed, "dsDataErrorConcealed"},
        {dsRefListNullPtrs, "dsRefListNullPtrs"},
        {dsInvalidArgument, "dsInvalidArgument"},
        {dsInitialOptExpected, "dsInitialOptExpected"},
        {dsOutOfMemory, "dsOutOfMemory"},
        {dsDstBufNeedExpan, "dsDstBufNeedExpan"},
    };
    std::string names;
    long rest = state;
    for (const auto& [bit, name] : bits) {
        if (!(state & bit)) continue;
        if (!names.empty()) names += " | ";
        names += name;
        rest &= ~bit;
    }
    // Bits without a name are shown in hex, so none gets lost. A state of 0 has no names either
    // and reads "0x0 (0)".
    if (rest != 0 || names.empty()) {
        if (!names.empty()) names += " | ";
        names += fmt::format("0x{:x}", rest);
    }
    return fmt::format("{} ({})", names, state);
}

}  // namespace detail

// [SECTION] Encoder

struct H264Encoder::Library {
    ISVCEncoder* encoder = nullptr;
    bool initialised = false;
    SFrameBSInfo output{};
    // The library's Annex-B output of one frame, reused between frames.
    std::vector<std::uint8_t> annexb;

    // Undoes just what was done: Uninitialize() needs a successful InitializeExt(), while
    // destroying needs a created encoder. This also covers the early returns of create() and a
    // first frame that could not start the library.
    ~Library() {
        if (!encoder) return;
        if (initialised) encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
    }
};

Result<H264Encoder> H264Encoder::create(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t frame_rate) {
    // 4:2:0 chroma has half the width and height, so odd sides would leave columns or rows without
    // a sample.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0)
        return fail("encoder dimensions must be even and non-zero ({}x{})", width, height);
    if (!limits::fits_pixel_budget(width, height))
        return fail("cannot create H.264 encoder: {}x{} exceeds the pixel budget", width, height);
    H264Encoder e;
    e.m_library = std::make_unique<Library>();
    const int rc = WelsCreateSVCEncoder(&e.m_library->encoder);
    if (rc != 0 || !e.m_library->encoder) {
        // Cleared so that the destructor does not hand a half-made encoder back to the library.
        e.m_library->encoder = nullptr;
        return fail("cannot create H.264 encoder: {}", detail::return_code_text(rc));
    }
    e.m_width = width;
    e.m_height = height;
    e.m_settings = detail::encoder_settings(width, height, frame_rate,
                                            std::thread::hardware_concurrency());
    e.m_threads_pending = e.m_settings.threads_after_first_frame;
    // One luma byte a pixel and a quarter of that for each chroma plane: 3,110,400 bytes for 1920
    // × 1080.
    e.m_i420.assign(std::size_t{width} * height * 3 / 2, 0);
    return e;
}

// Defaulted here, where Library is a complete type, as the owning pointer needs that to destroy
// it.
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

Result<void> H264Encoder::initialise() {
    // Sides are sorted so that one pair of limits covers landscape and portrait. As this runs with
    // the first frame, a picture that is too large passes create() and fails in encode.
    const std::uint32_t long_side = std::max(m_width, m_height);
    const std::uint32_t short_side = std::min(m_width, m_height);
    if (long_side > k_max_long_side || short_side > k_max_short_side)
        return fail("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");

    ISVCEncoder* enc = m_library->encoder;
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    // Fields not set below keep the library's defaults.
    if (const int rc = enc->GetDefaultParams(&p); rc != cmResultSuccess)
        return fail("{}", detail::return_code_text(rc));
    const EncoderSettings& s = m_settings;
    const auto bitrate = static_cast<int>(s.bitrate);
    const auto rate = static_cast<float>(s.frame_rate);
    // Screen content mode is kept for pictures up to 2,400,000 pixels; larger ones take the camera
    // mode together with adaptive quantisation and background detection.
    p.iUsageType = s.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(m_width);
    p.iPicHeight = static_cast<int>(m_height);
    p.iTargetBitrate = bitrate;
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = rate;
    p.uiIntraPeriod = s.intra_period;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iMultipleThreadIdc = 0;
    p.iMinQp = 8;
    p.iMaxQp = 38;
    // With skipping on, the rate control could drop a frame and return no picture for it.
    p.bEnableFrameSkip = false;
    p.bEnableDenoise = false;
    p.bEnableSceneChangeDetect = true;
    p.bEnableAdaptiveQuant = s.large;
    p.bEnableBackgroundDetection = s.large;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iComplexityMode = MEDIUM_COMPLEXITY;
    // Samples carry no parameter sets of their own, and pack_access_unit() keeps the first ones,
    // so their ids must not change at later key frames.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iLoopFilterDisableIdc = 0;
    // With a single spatial layer, its size, rate and bitrate repeat those of the whole stream.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = rate;
    layer.iSpatialBitrate = bitrate;
    layer.iMaxSpatialBitrate = bitrate;
    // Starts with one slice per picture; enable_threads() may change that after the first frame.
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    // BT.601 limited range, as the conversion writes it.
    layer.bVideoSignalTypePresent = true;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_SMPTE170M;
    layer.uiTransferCharacteristics = TRC_SMPTE170M;
    layer.uiColorMatrix = CM_SMPTE170M;

    // The library writes warnings to standard error while it starts unless
    // told otherwise first.
    WelsTraceCallback callback = &trace_to_log;
    // The option takes a pointer to the function pointer, hence the local variable.
    enc->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &callback);
    int quiet = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    if (const int rc = enc->InitializeExt(&p); rc != cmResultSuccess)
        return fail("{}", detail::return_code_text(rc));
    // From here on the destructor has to call Uninitialize().
    m_library->initialised = true;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    int format = videoFormatI420;
    enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return ok();
}

void H264Encoder::enable_threads() {
    ISVCEncoder* enc = m_library->encoder;
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    // Reads the parameters in use and changes three of them, so the rest of the running
    // configuration goes back as it was.
    bool applied = enc->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == cmResultSuccess;
    if (applied) {
        p.iMultipleThreadIdc = m_settings.thread_count;
        // A fixed count of slices equal to the thread count gives each thread a slice of its own
        // to work on.
        p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
        p.sSpatialLayers[0].sSliceArgument.uiSliceNum = m_settings.thread_count;
        applied = enc->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == cmResultSuccess;
    }
    // A refusal costs speed, not correctness, so it is logged and encoding goes on as before.
    if (!applied)
        log::debug(k_h264_target, "could not enable multi-slice encoding; continuing single-threaded");
}

Result<std::optional<EncodedSample>> H264Encoder::encode(const RgbaImage& frame,
                                                         std::uint64_t timestamp_ms) {
    // The library stores the time as a signed 64-bit number; a larger value would turn negative in
    // the cast.
    if (timestamp_ms > static_cast<std::uint64_t>(LLONG_MAX))
        return fail("H.264 encoding failed: timestamp {} ms is out of range", timestamp_ms);
    auto fitted = fit_frame(frame, m_width, m_height);
    if (!fitted) return fail("H.264 encoding failed: {}", fitted.error().to_string());
    detail::rgba_to_i420(fitted->image().data(), m_width, m_height, m_i420.data());
    // The planes no longer hold the kept frame's conversion.
    m_kept = ScreenFrame{};
    return encode_planes(timestamp_ms);
}

Result<std::optional<EncodedSample>> H264Encoder::encode_keeping(RgbaImage& frame,
                                                                 std::uint64_t timestamp_ms) {
    if (frame.width() != m_width || frame.height() != m_height) return encode(frame, timestamp_ms);
    // Moves the pixels instead of copying them; the caller's image is empty until it is refilled
    // below.
    ScreenFrame held(std::move(frame));
    auto encoded = encode_keeping(held, timestamp_ms);
    // Back comes the frame kept before, an image of its own or nothing.
    auto before = held.take_image();
    // Set whether or not encoding succeeded, so the caller can draw the next frame into the
    // returned buffer but must not expect the old pixels in it.
    frame = before ? std::move(*before) : RgbaImage{};
    return encoded;
}

Result<std::optional<EncodedSample>> H264Encoder::encode_keeping(ScreenFrame& frame,
                                                                 std::uint64_t timestamp_ms) {
    // A frame of another size takes the slower path through encode(), which also forgets the kept
    // frame; the caller's frame is then not exchanged.
    if (frame.width() != m_width || frame.height() != m_height) {
        auto rgba = frame.to_rgba();
        if (!rgba) return fail("H.264 encoding failed: {}", rgba.error().to_string());
        return encode(*rgba, timestamp_ms);
    }
    // Checked before the planes and the kept frame change, so a refused time leaves both as they
    // were.
    if (timestamp_ms > static_cast<std::uint64_t>(LLONG_MAX))
        return fail("H.264 encoding failed: timestamp {} ms is out of range", timestamp_ms);
    // Comparing bytes makes sense for equal size and byte order only. The first frame fails this
    // test, as nothing of that size is kept yet, and is converted whole.
    if (m_kept.width() == m_width && m_kept.height() == m_height && m_kept.order() == frame.order()) {
        m_last_changed_pairs = detail::to_i420_changed(frame.data(), m_kept.data(), frame.order(),
                                                       m_width, m_height, m_i420.data());
    } else {
        detail::to_i420(frame.data(), frame.order(), m_width, m_height, m_i420.data());
        // A full conversion counts as all pairs changed, for example 540 for a height of 1080.
        m_last_changed_pairs = m_height / 2;
    }
    // Kept from here on, whatever the library makes of it: the planes hold
    // its conversion.
    std::swap(frame, m_kept);
    // On return frame holds the one kept before, since the two were exchanged.
    return encode_planes(timestamp_ms);
}

// Both entry points end here with their pixels already in m_i420. It starts the library if needed,
// encodes, collects the output and then, once, switches threads on.
Result<std::optional<EncodedSample>> H264Encoder::encode_planes(std::uint64_t timestamp_ms) {
    auto failed = [](const Error& e) { return fail("H.264 encoding failed: {}", e.to_string()); };
    if (!m_library->initialised) {
        if (auto r = initialise(); !r) return failed(r.error());
    }
    const auto planes = detail::planes_of(m_i420.data(), m_width, m_height);
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof picture);
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(m_width);
    picture.iPicHeight = static_cast<int>(m_height);
    // The planes have no padding, so their strides are the width and half of it.
    picture.iStride[0] = static_cast<int>(m_width);
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(m_width / 2);
    picture.pData[0] = planes.y;
    picture.pData[1] = planes.u;
    picture.pData[2] = planes.v;
    picture.uiTimeStamp = static_cast<long long>(timestamp_ms);
    SFrameBSInfo& out = m_library->output;
    // The structure is reused between frames; clearing it keeps counts and pointers of the last
    // frame out of this one.
    std::memset(&out, 0, sizeof out);
    if (const int rc = m_library->encoder->EncodeFrame(&picture, &out); rc != cmResultSuccess)
        return fail("H.264 encoding failed: {}", detail::return_code_text(rc));

    std::vector<std::uint8_t>& annexb = m_library->annexb;
    annexb.clear();
    for (int i = 0; i < out.iLayerNum; ++i) {
        const SLayerBSInfo& layer = out.sLayerInfo[i];
        // The library gives the length of each unit but one buffer for a layer, with the units
        // back to back, so the sum is the number of bytes to take.
        std::size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        annexb.insert(annexb.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    // Waits until the first frame has been encoded and its bytes copied out, because the change of
    // parameters may touch the buffers that out points into. The flag is cleared first, so a
    // refusal is not tried again.
    if (m_threads_pending) {
        m_threads_pending = false;
        enable_threads();
    }
    // Empty when the library produced no slice for this frame.
    return detail::pack_access_unit(annexb, m_sps, m_pps);
}

void H264Encoder::force_intra_frame() {
    m_library->encoder->ForceIntraFrame(true);
}

Result<LibraryThreading> EncoderProbe::threading(const H264Encoder& encoder) {
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    // Asks the library itself rather than m_settings, so the answer shows whether enable_threads()
    // took effect.
    if (const int rc = encoder.m_library->encoder->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p);
        rc != cmResultSuccess)
        return fail("{}", detail::return_code_text(rc));
    return LibraryThreading{p.iMultipleThreadIdc,
                            static_cast<int>(p.sSpatialLayers[0].sSliceArgument.uiSliceMode),
                            p.sSpatialLayers[0].sSliceArgument.uiSliceNum};
}

// [SECTION] Decoder

struct H264Decoder::Library {
    ISVCDecoder* decoder = nullptr;
    bool initialised = false;

    // Same order as in the encoder: end the decoding if it was started, then destroy the object.
    ~Library() {
        if (!decoder) return;
        if (initialised) decoder->Uninitialize();
        WelsDestroyDecoder(decoder);
    }
};

namespace {

I420Picture picture_of(unsigned char* const planes[3], const SBufferInfo& info) {
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    I420Picture p;
    // Negative sizes become 0 instead of wrapping to huge ones; to_rgba() then refuses the
    // picture.
    p.width = b.iWidth > 0 ? static_cast<std::uint32_t>(b.iWidth) : 0;
    p.height = b.iHeight > 0 ? static_cast<std::uint32_t>(b.iHeight) : 0;
    // Borrowed pointers into the library's memory, good until its next call.
    p.y = planes[0];
    p.u = planes[1];
    p.v = planes[2];
    p.y_stride = b.iStride[0] > 0 ? static_cast<std::size_t>(b.iStride[0]) : 0;
    // The library gives one stride for both chroma planes.
    p.uv_stride = b.iStride[1] > 0 ? static_cast<std::size_t>(b.iStride[1]) : 0;
    return p;
}

}  // namespace

Result<H264Decoder> H264Decoder::create() {
    H264Decoder d;
    d.m_library = std::make_unique<Library>();
    const long rc = WelsCreateDecoder(&d.m_library->decoder);
    if (rc != 0 || !d.m_library->decoder) {
        // As in the encoder, keeps the destructor away from an object that was not made properly.
        d.m_library->decoder = nullptr;
        return fail("cannot create H.264 decoder: {}", detail::return_code_text(rc));
    }
    ISVCDecoder* dec = d.m_library->decoder;
    WelsTraceCallback callback = &trace_to_log;
    dec->SetOption(DECODER_OPTION_TRACE_CALLBACK, &callback);
    // Serves twice: as the trace level that silences the library and as the thread count that
    // leaves decoding in the calling thread.
    int zero = 0;
    dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &zero);
    SDecodingParam params;
    std::memset(&params, 0, sizeof params);
    if (const long init = dec->Initialize(&params); init != 0)
        return fail("cannot create H.264 decoder: {}", detail::return_code_text(init));
    d.m_library->initialised = true;
    // Set again now that the decoder has been initialised, so that decoding is quiet too.
    dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &zero);
    dec->SetOption(DECODER_OPTION_NUM_OF_THREADS, &zero);
    // A damaged slice is patched from its neighbours and the previous
    // picture (even across a key frame), so one flipped bit in a movie's
    // only key frame costs a blemish, not every frame after it.
    int concealment = ERROR_CON_SLICE_MV_COPY_CROSS_IDR;
    dec->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment);
    return d;
}

H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

Result<std::optional<RgbaImage>> H264Decoder::decode(std::span<const std::uint8_t> access_unit) {
    // An empty image matches no picture's size, so this form allocates a new one each time.
    return decode(access_unit, RgbaImage{});
}

Result<std::optional<RgbaImage>> H264Decoder::decode(std::span<const std::uint8_t> access_unit,
                                                     RgbaImage&& reuse) {
    // An empty call would tell the library the stream ended.
    if (access_unit.empty()) return std::optional<RgbaImage>{};
    // The library takes the length as an int, so a larger unit would be cut or turn negative in
    // the cast.
    if (access_unit.size() > static_cast<std::size_t>(INT_MAX))
        return fail("H.264 decoding failed: access unit of {} bytes is too large", access_unit.size());
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    const DECODING_STATE state = m_library->decoder->DecodeFrameNoDelay(
        access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
    // A concealed picture comes with the error that made it; it is what
    // the stream can show, so it is handed out.
    const bool concealed = (state & dsDataErrorConcealed) != 0 && info.iBufferStatus == 1;
    if (state != dsErrorFree && !concealed)
        return fail("H.264 decoding failed: {}", detail::decoding_state_text(state));
    // No error but also no picture: the library took the data and has nothing to show yet, which
    // callers must not treat as a failure.
    if (info.iBufferStatus != 1) return std::optional<RgbaImage>{};
    if (concealed) log::debug(k_h264_target, "concealed a damaged picture: {}", detail::decoding_state_text(state));
    // Converts before returning, since the planes belong to the library and the next call may
    // overwrite them.
    return std::optional<RgbaImage>{QY_TRY(to_rgba(picture_of(planes, info), std::move(reuse)))};
}

Result<std::vector<RgbaImage>> H264Decoder::flush() {
    ISVCDecoder* dec = m_library->decoder;
    // Read once before the loop, because each FlushFrame() may lower the library's own count.
    int remaining = 0;
    if (const long rc = dec->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
        rc != 0)
        return fail("H.264 flush failed: {}", detail::return_code_text(rc));
    std::vector<RgbaImage> images;
    for (int i = 0; i < remaining; ++i) {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        const DECODING_STATE state = dec->FlushFrame(planes, &info);
        const bool concealed = (state & dsDataErrorConcealed) != 0 && info.iBufferStatus == 1;
        // An error ends the flush, and images already collected are dropped with it.
        if (state != dsErrorFree && !concealed)
            return fail("H.264 flush failed: {}", detail::decoding_state_text(state));
        // A round without a picture is passed over, so the result can be shorter than the count.
        if (info.iBufferStatus != 1) continue;
        // The planes are the library's until its next call: convert now.
        images.push_back(QY_TRY(to_rgba(picture_of(planes, info))));
    }
    return images;
}

// [SECTION] Free functions

Result<FittedFrame> fit_frame(const RgbaImage& frame, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = frame.width(), h = frame.height();
    if (w == width && h == height) return FittedFrame(frame);
    // Zero sizes would lead to a division by zero in the scale or to sh - 1 wrapping around
    // further down.
    if (frame.empty() || width == 0 || height == 0)
        return fail("cannot fit a {}x{} frame to {}x{}", w, h, width, height);

    const RgbaImage* source = &frame;
    RgbaImage shrunk;
    if (w > width || h > height) {
        // The smaller ratio makes both sides fit: 1000 × 500 into 400 × 400 has ratios 0.4 and
        // 0.8, so it becomes 400 × 200. Frames that already fit are not enlarged.
        const double s = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
        auto side = [s](std::uint32_t from, std::uint32_t cap) {
            const auto n = saturate_round<std::uint32_t>(static_cast<double>(from) * s);
            // A very flat frame could round to 0, as 4000 × 1 into 400 × 400 does with 0.1, so a
            // side is at least 1. The cap guards against rounding past the target.
            return std::min(std::max<std::uint32_t>(n, 1), cap);
        };
        const std::uint32_t nw = side(w, width), nh = side(h, height);
        shrunk = QY_TRY(core::resample::resize(frame, nw, nh, core::resample::Filter::Bilinear));
        // With equal proportions nothing is left to fill, so the padded copy is saved.
        if (nw == width && nh == height) return FittedFrame(std::move(shrunk));
        source = &shrunk;
    }

    // Anchored at the top left; the missing columns and rows repeat the
    // last ones, so the encoder never sees a black edge.
    RgbaImage out = QY_TRY(RgbaImage::create(width, height));
    // Neither side exceeds the target now, so the row copy below stays inside out.
    const std::uint32_t sw = source->width(), sh = source->height();
    core::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            // Rows past the end read the last one: with 200 source rows, rows 200 to 399 repeat
            // row 199.
            const std::uint8_t* src = source->row(std::min(y, sh - 1));
            std::uint8_t* dst = out.row(y);
            std::memcpy(dst, src, std::size_t{sw} * 4);
            // The last pixel of the source row fills the columns to its right. sw is at least 1,
            // so this does not reach before the row.
            const std::uint8_t* last = src + std::size_t{sw - 1} * 4;
            for (std::uint32_t x = sw; x < width; ++x) std::memcpy(dst + std::size_t{x} * 4, last, 4);
        }
    }, 64);
    return FittedFrame(std::move(out));
}

Result<void> avcc_to_annexb(std::span<const std::uint8_t> sample, std::uint32_t length_size,
                            std::vector<std::uint8_t>& out) {
    if (length_size < 1 || length_size > 4)
        return fail("unsupported H.264 NAL length size {}", length_size);
    // Positions are 64-bit, so a length near 4 GiB from a damaged sample cannot overflow the sum
    // in the bounds check.
    const std::uint64_t n = length_size, size = sample.size();
    // A sample too short for one length field gives no units and is not an error.
    if (size < n) return ok();
    static constexpr std::uint8_t start_code[4] = {0, 0, 0, 1};
    std::uint64_t p = 0;
    for (;;) {
        std::uint64_t length = 0;
        // Lengths have their highest byte first: 00 00 01 02 is 258.
        for (std::uint64_t i = 0; i < n; ++i) length = (length << 8) | sample[p + i];
        if (p + n + length > size)
            return fail("corrupt H.264 sample (NAL length {} exceeds sample)", length);
        const auto* unit = sample.data() + p + n;
        // Units are appended and out is not cleared, so callers can put SPS and PPS in front.
        // After an error, units converted before the bad one stay in it.
        out.insert(out.end(), start_code, start_code + 4);
        out.insert(out.end(), unit, unit + length);
        p += n + length;
        // Leftover bytes too few for another length field are ignored.
        if (size - p < n) break;
    }
    return ok();
}

Result<RgbaImage> to_rgba(const I420Picture& picture) { return to_rgba(picture, RgbaImage{}); }

Result<RgbaImage> to_rgba(const I420Picture& picture, RgbaImage&& reuse) {
    // Also catches negative sizes from the decoder, which picture_of() turned into 0.
    if (picture.width == 0 || picture.height == 0 || !picture.y || !picture.u || !picture.v)
        return fail("decoder returned an empty picture");
    // Checked before the allocation below, so a damaged stream cannot ask for an enormous image.
    if (!limits::fits_pixel_budget(picture.width, picture.height)) return fail("bad decoded frame");
    auto convert = [&](std::uint8_t* out) {
        // Below this size one call covers the picture. Larger ones are split by rows, even between
        // two rows sharing chroma, since chroma is just read here.
        if (std::uint64_t{picture.width} * picture.height < k_parallel_pixels) {
            detail::i420_to_rgba_vector(picture, 0, picture.height, out);
        } else {
            core::parallel_rows(picture.height, [&](std::uint32_t y0, std::uint32_t y1) {
                detail::i420_to_rgba_vector(picture, y0, y1, out);
            });
        }
    };
    // Every byte is written, so a frame of the same size is reused as is.
    if (reuse.width() == picture.width && reuse.height() == picture.height) {
        convert(reuse.data());
        // Hands back the caller's buffer, which saves an allocation per frame when a movie is
        // decoded in sequence.
        return std::move(reuse);
    }
    std::vector<std::uint8_t> bytes(std::size_t{picture.width} * picture.height * 4);
    convert(bytes.data());
    // from_bytes() takes over the vector by move, so the pixels are not copied again.
    auto image = RgbaImage::from_bytes(picture.width, picture.height, std::move(bytes));
    if (!image) return fail("bad decoded frame");
    return std::move(*image);
}

}  // namespace qy::capture::video
