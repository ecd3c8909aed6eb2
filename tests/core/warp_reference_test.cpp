// The free turn and the perspective warp against their samplers as they
// were before rows were walked in blocks (the turn's inside samples summed
// four at a time, the warp's source points found four a step, floors and
// byte clamps without library calls): the code of then is kept below word
// for word, the warp's loop only taken out into a function of its own.
// Both must give the very same bytes on odd sizes (1 × N, N × 1, odd
// widths and heights), at many angles, through random maps (near-degenerate
// ones, ones crossing the horizon, ones sending most of the canvas outside
// the picture), on random pixels with transparent and opaque ones, and on
// any thread count.

#include "core/basics/catmull_rom.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/imageops/geometry.hpp"
#include "core/model/document.hpp"
#include "core/render/effects.hpp"
#include "core/render/effects_p.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qy::core::imageops::then {

namespace {


#if defined(__SSE2__)
// Lets the plain loop in turned_image know that inside samples are already summed by the vector
// path.
constexpr bool simd_inner = true;

// The sixteen taps of a sample whose 4 × 4 source block lies inside the
// source, one pixel a vector (lanes in the stored B, G, R, A order): the
// same products, summed in the same order, as the plain loop below.
__m128 inner_taps(const Pixmap& src, std::int64_t ix, std::int64_t iy, const float wx[4],
                  const float wy[4]) {
    // Interleaving with zero widens each byte to 16 and then 32 bits without a sign, so 255 stays
    // 255 when it becomes a float.
    const __m128i zero = _mm_setzero_si128();
    __m128 acc = _mm_setzero_ps();
    for (int j = 0; j < 4; ++j) {
        const std::uint32_t* srow = src.row(static_cast<std::uint32_t>(iy + j)) + ix;
        // Reads four pixels, 16 bytes, with no bounds test. The caller must have made sure that
        // columns ix to ix + 3 and rows iy to iy + 3 exist; the address needs no alignment.
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow));
        const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
        const __m128 p[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)),
                             _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)),
                             _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)),
                             _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))};
        // Row by row, then column by column. Float addition is not associative, so another order
        // could change the last bit of a sum and, at a rounding edge, the byte made from it.
        for (int i = 0; i < 4; ++i) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(wx[i] * wy[j]), p[i]));
    }
    return acc;
}
#else
constexpr bool simd_inner = false;
#endif

// Rounds to the nearest integer and limits the result to 0..hi. The negated test sends NaN to 0
// along with negatives. With hi 180 a value of 200.6 gives 180; with hi 255 it gives 201.
std::uint32_t byte_of(float v, std::uint32_t hi) {
    if (!(v > 0.0f)) return 0;
    const std::uint32_t b = saturate_cast<std::uint32_t>(v + 0.5f);
    return b < hi ? b : hi;
}

// The premultiplied source turned by theta about its centre onto an
// nw × nh canvas of `fill`, sampled bicubically at every target pixel's
// centre (taps outside the source count as transparent) and drawn
// source-over; returned as straight RGBA. One pass and one allocation:
// turning a large capture is bound by memory, not arithmetic.
std::optional<RgbaImage> turned_image(const Pixmap& src, std::uint32_t nw, std::uint32_t nh,
                                      float theta, Color fill) {
    auto made = RgbaImage::create(nw, nh);
    if (!made) return std::nullopt;
    // Pixels whose final alpha is 0 are never written below, so this relies on a new image
    // starting out zeroed.
    RgbaImage out = std::move(*made);
    const std::uint32_t fa = fill.a;
    // Scales a channel by the fill's alpha with integer rounding: 200 at alpha 128 gives (25600 +
    // 127) / 255 = 100. An opaque fill needs no scaling.
    auto premul = [fa](std::uint32_t c) { return fa == 255 ? c : (c * fa + 127) / 255; };
    const std::uint32_t fill_p[4] = {premul(fill.r), premul(fill.g), premul(fill.b), fa};
    // Signed, because taps left of or above the source have negative indices that must compare
    // correctly with the size.
    const std::int64_t sw = src.width(), sh = src.height();
    // Target centre (x + 0.5, y + 0.5) back to source coordinates.
    const double cs = std::cos(double(theta)), sn = std::sin(double(theta));
    // Half sizes, so an odd width of 5 has its centre at 2.5, the middle of a pixel. The two
    // centres are mapped onto each other even when the canvas is larger than the source.
    const double scx = sw / 2.0, scy = sh / 2.0, tcx = nw / 2.0, tcy = nh / 2.0;

    // A row range reads only shared constant data and writes only its own rows, so no lock is
    // needed and the way rows are divided cannot alter a pixel.
    parallel_rows(nh, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = out.row(y);
            const double dy = y + 0.5 - tcy;
            for (std::uint32_t x = 0; x < nw; ++x) {
                const double dx = x + 0.5 - tcx;
                // Inverse turn; pixel centres of the source lie at .5.
                const double u = dx * cs + dy * sn + scx - 0.5;
                // Taking off the half pixel turns a centre position into a source index. With no
                // turn and both heights 10, y = 3 gives dy = -1.5 and v = -1.5 + 5 - 0.5 = 3,
                // exactly row 3.
                const double v = -dx * sn + dy * cs + scy - 0.5;
                float acc[4] = {0, 0, 0, 0};
                bool any = false;
                // The kernel covers floor - 1 to floor + 2, so outside these limits no tap with
                // weight can meet the source. For a width of 10, u = 10.9 still has a first tap at
                // column 9, while u = 11 would start at 10. The test also bounds the values before
                // they are cast to integers.
                if (u > -2 && u < double(sw) + 1 && v > -2 && v < double(sh) + 1) {
                    const double fu = std::floor(u), fv = std::floor(v);
                    const std::int64_t ix = static_cast<std::int64_t>(fu) - 1;
                    const std::int64_t iy = static_cast<std::int64_t>(fv) - 1;
                    float wx[4], wy[4];
                    catmull_rom_weights(float(u - fu), wx);
                    catmull_rom_weights(float(v - fv), wy);
                    // Holds when all sixteen taps are in range, which makes the bounds tests below
                    // unnecessary and the unchecked vector loads permissible.
                    const bool inside = ix >= 0 && iy >= 0 && ix + 3 < sw && iy + 3 < sh;
#if defined(__SSE2__)
                    if (inside) {
                        const __m128 sum = inner_taps(src, ix, iy, wx, wy);
                        alignas(16) float lanes[4];  // B, G, R, A as stored
                        _mm_store_ps(lanes, sum);
                        // The lanes come out as B, G, R, A but acc is kept as R, G, B, A, so the
                        // first and third trade places.
                        acc[0] = lanes[2], acc[1] = lanes[1], acc[2] = lanes[0], acc[3] = lanes[3];
                        any = true;
                    }
#endif
                    // Skipped once the vector path has filled acc, since a second run would count
                    // each tap twice. Without SSE2 this loop takes inside and edge samples alike.
                    for (int j = 0; j < 4 && (!simd_inner || !inside); ++j) {
                        const std::int64_t sy = iy + j;
                        // Taps outside are dropped without rescaling the remaining weights. Colour
                        // and alpha therefore fade together at the edge and the fill shows
                        // through.
                        if (!inside && (sy < 0 || sy >= sh)) continue;
                        const std::uint32_t* srow = src.row(static_cast<std::uint32_t>(sy));
                        for (int i = 0; i < 4; ++i) {
                            const std::int64_t sx = ix + i;
                            if (!inside && (sx < 0 || sx >= sw)) continue;
                            const std::uint32_t w = srow[sx];
                            const float k = wx[i] * wy[j];
                            acc[0] += k * float((w >> 16) & 0xff);
                            acc[1] += k * float((w >> 8) & 0xff);
                            acc[2] += k * float(w & 0xff);
                            acc[3] += k * float(w >> 24);
                            any = true;
                        }
                    }
                }
                // Settle into a valid premultiplied pixel (the kernel
                // overshoots), then draw it over the fill.
                std::uint32_t p[4] = {0, 0, 0, 0};
                // When no tap met the source, p stays fully transparent and the pixel becomes the
                // plain fill.
                if (any) {
                    // Alpha comes first because it is the upper limit for the three colours; a
                    // premultiplied channel may not exceed it.
                    p[3] = byte_of(acc[3], 255);
                    for (int c = 0; c < 3; ++c) p[c] = byte_of(acc[c], p[3]);
                }
                std::uint32_t d[4];
                // An opaque sample hides the fill entirely. The blend would give the same values,
                // as inv would be 0.
                if (p[3] == 255) {
                    for (int c = 0; c < 4; ++c) d[c] = p[c];
                } else {
                    // Source-over with premultiplied values: a channel of 100 at alpha 128 over a
                    // white fill gives 100 + (255 * 127 + 127) / 255 = 227.
                    const std::uint32_t inv = 255 - p[3];
                    for (int c = 0; c < 4; ++c)
                        d[c] = std::min<std::uint32_t>(255, p[c] + (fill_p[c] * inv + 127) / 255);
                }
                // Back to straight alpha.
                std::uint8_t* q = row + std::size_t{x} * 4;
                const std::uint32_t a = d[3];
                if (a == 0) continue;  // stays (0, 0, 0, 0)
                // Divides alpha out again with rounding: 64 at alpha 128 gives (16320 + 64) / 128
                // = 128. At full alpha the value is already straight.
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<std::uint8_t>(
                        a == 255 ? d[c] : std::min<std::uint32_t>(255, (d[c] * 255 + a / 2) / a));
                q[3] = static_cast<std::uint8_t>(a);
            }
        }
    });
    return out;
}


}  // namespace

}  // namespace qy::core::imageops::then

namespace qy::core::render::then {

namespace {

using effects_detail::byte_of;
using effects_detail::make_canvas;
using effects_detail::pixels_of;

// The argument order decides what happens to NaN: std::max and std::min return their first
// argument when the comparison is false, so v passes through. With the arguments swapped, a bound
// would come back instead.
float clamp_keep_nan(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The sampling loop of then, taken out of the effect (only its canvas and
// map passed in) so random maps can be fed to it.
void old_warp(const Pixmap& input, const std::array<float, 9>& M, Pixmap& canvas) {
    // M takes canvas positions to picture positions, the reverse of drawing. Canvas pixels that
    // land off the picture are skipped, not cleared, so the canvas has to arrive already
    // transparent.
    const float w = float(input.width()), h = float(input.height());
    const std::int32_t iw = std::int32_t(input.width()), ih = std::int32_t(input.height());
    const std::uint32_t cw = canvas.width();
    parallel_rows(canvas.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* out = canvas.row(y);
            const float cy = float(y) + 0.5f;
            for (std::uint32_t x = 0; x < cw; ++x) {
                const float cx = float(x) + 0.5f;
                // The denominator changes linearly across the canvas and is zero along the
                // horizon, where the quotients turn infinite or NaN and fail the range test. These
                // sums are floats, so regrouping them could move a source point by a last bit.
                const float den = M[6] * cx + M[7] * cy + M[8];
                const float sx = (M[0] * cx + M[1] * cy + M[2]) / den;
                const float sy = (M[3] * cx + M[4] * cy + M[5]) / den;
                // Also false for NaN (a pixel on the horizon line).
                if (!(sx >= -1 && sy >= -1 && sx <= w + 1 && sy <= h + 1)) continue;
                // Finds the left neighbour's column: sx = 3.5 gives x0 = 3 with fx = 0, and sx =
                // 3.25 gives x0 = 2 with fx = 0.75.
                const std::int32_t x0 = saturate_floor<std::int32_t>(sx - 0.5f);
                // This y0 hides the row range's y0 inside the loop body; the loop conditions use
                // only y1, so they are not affected.
                const std::int32_t y0 = saturate_floor<std::int32_t>(sy - 0.5f);
                const float fx = sx - 0.5f - float(x0), fy = sy - 0.5f - float(y0);
                // Ordered top left, top right, bottom left, bottom right, which both branches
                // below depend on.
                const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                float acc[4] = {0, 0, 0, 0};
                // Does no bounds test, so px and py must be inside the picture. Channels are
                // summed lowest byte first and packed again in that order, so nothing has to be
                // swapped.
                auto add = [&](std::int32_t px, std::int32_t py, float k) {
                    const std::uint32_t v = input.row(std::uint32_t(py))[px];
                    acc[0] += k * float(v & 0xFF), acc[1] += k * float((v >> 8) & 0xFF);
                    acc[2] += k * float((v >> 16) & 0xFF), acc[3] += k * float(v >> 24);
                };
                // All four neighbours have to exist here, as each vector load reads the pixels at
                // x0 and x0 + 1 together.
                if (x0 >= 0 && y0 >= 0 && x0 + 1 < iw && y0 + 1 < ih) {
#if defined(__SSE2__)
                    // Two pixels of each row, one pixel a vector: the same
                    // products summed in the same order as add() below.
                    const __m128i zero = _mm_setzero_si128();
                    auto row_pair = [&](std::int32_t py) {
                        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                     input.row(std::uint32_t(py)) + x0)),
                                                 zero);
                    };
                    const __m128i top = row_pair(y0), bottom = row_pair(y0 + 1);
                    auto lane = [&](__m128i v, bool second) {
                        return _mm_cvtepi32_ps(second ? _mm_unpackhi_epi16(v, zero)
                                                      : _mm_unpacklo_epi16(v, zero));
                    };
                    // Starting with the first product gives the same value as adding it to zero,
                    // which is what add() does.
                    __m128 sum = _mm_mul_ps(_mm_set1_ps(wt[0]), lane(top, false));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wt[1]), lane(top, true)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wt[2]), lane(bottom, false)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wt[3]), lane(bottom, true)));
                    _mm_storeu_ps(acc, sum);
#else
                    add(x0, y0, wt[0]), add(x0 + 1, y0, wt[1]);
                    add(x0, y0 + 1, wt[2]), add(x0 + 1, y0 + 1, wt[3]);
#endif
                } else {
                    // Neighbours outside the picture count as transparent.
                    for (int n = 0; n < 4; ++n) {
                        // The low bit of n picks the column and the next bit the row: n = 2 is
                        // (x0, y0 + 1), matching wt[2].
                        const std::int32_t px = x0 + (n & 1), py = y0 + (n >> 1);
                        if (px >= 0 && py >= 0 && px < iw && py < ih) add(px, py, wt[n]);
                    }
                }
                // Colours are not held below alpha as in the turn, because bilinear weights are
                // not negative and do not overshoot.
                out[x] = byte_of(acc[0]) | (byte_of(acc[1]) << 8) | (byte_of(acc[2]) << 16) |
                         (byte_of(acc[3]) << 24);
            }
        }
    });
}

// Turns the picture's corners in space, projects them, and has old_warp fill the box they span. If
// there is no map or no canvas, the input goes back unwarped with zero offsets; taking it by value
// allows it to be moved out then.
EffectOutput old_perspective(Pixmap input, float rotation, float tilt) {
    constexpr float k_rad = std::numbers::pi_v<float> / 180;
    const float r = clamp_keep_nan(rotation, -80, 80) * k_rad;
    const float t = clamp_keep_nan(tilt, -80, 80) * k_rad;
    const float w = float(input.width()), h = float(input.height());
    // A corner lies at most about 0.71 times the longer side from the centre, well under this
    // distance of 1.8 times. So dist + z2 below stays positive and the division cannot blow up.
    const float dist = 1.8f * std::max(w, h);
    const float hw = w / 2, hh = h / 2;

    Point corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (Point& c : corners) {
        // The rotation changes x and creates depth z1 without touching y; the tilt then mixes that
        // depth into y. Turns in space do not commute, so swapping the two would move the corners.
        const float x1 = c.x * std::cos(r);
        const float z1 = -c.x * std::sin(r);
        const float y2 = c.y * std::cos(t) - z1 * std::sin(t);
        const float z2 = c.y * std::sin(t) + z1 * std::cos(t);
        // Corners farther away shrink towards the centre: with dist 180, a depth of 20 gives k =
        // 0.9.
        const float k = dist / (dist + z2);
        c = {x1 * k, y2 * k};
        minx = std::min(minx, c.x), maxx = std::max(maxx, c.x);
        miny = std::min(miny, c.y), maxy = std::max(maxy, c.y);
    }
    // Shifts the box so that its top left is at (2, 2), leaving a margin of two pixels.
    for (Point& c : corners) c = {c.x + (2 - minx), c.y + (2 - miny)};
    const Point image[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    // Goes from canvas corners to picture corners, because the sampler asks where each canvas
    // pixel comes from. Both arrays must list their corners in the same order, clockwise from the
    // top left.
    const auto m = homography(corners, image);
    if (!m) return {std::move(input), 0, 0};

    // The 4 is the margin on both sides: minx = -40 and maxx = 45.5 give ceil(89.5) = 90 pixels of
    // width.
    auto canvas =
        make_canvas(pixels_of(std::ceil(maxx - minx + 4)), pixels_of(std::ceil(maxy - miny + 4)));
    if (!canvas) return {std::move(input), 0, 0};

    old_warp(input, *m, *canvas);
    // The offsets are where the picture's top left corner ended up on the canvas.
    return {std::move(*canvas), corners[0].x, corners[0].y};
}

}  // namespace

}  // namespace qy::core::render::then

namespace {

using namespace qy::core;
using qy::test::noise_image;

// A float, so the product passed as theta is rounded in float. A double constant could give a
// theta that differs in its last bit, and with it different bytes.
constexpr float k_degree = 0.017453292f;

// Random pixels with about a quarter of them fully transparent or fully
// opaque, as captures with cut-outs have.
RgbaImage holed_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = noise_image(w, h, true, seed);
    // The holes come from a generator of their own with a derived seed, so one seed gives the same
    // image on each call.
    std::mt19937 rng(seed + 1);
    // The + 1 makes at least one hole even for 1 × 1, where w * h / 4 is 0. Even steps make a
    // pixel opaque and odd ones transparent; a pixel may be hit more than once.
    for (std::uint32_t k = 0; k < w * h / 4 + 1; ++k) {
        const std::uint32_t x = rng() % w, y = rng() % h;
        Rgba8 p = img.pixel(x, y);
        p.a = k % 2 ? 0 : 255;
        img.set_pixel(x, y, p);
    }
    return img;
}

// Checks sizes first so that the pixel reads stay in range, then stops at the first difference.
// The channels are cast to int because an 8-bit value would be printed as a character.
testing::AssertionResult same_bytes(const RgbaImage& got, const RgbaImage& want) {
    if (got.width() != want.width() || got.height() != want.height())
        return testing::AssertionFailure() << "size " << got.width() << "x" << got.height()
                                           << ", was " << want.width() << "x" << want.height();
    for (std::uint32_t y = 0; y < want.height(); ++y)
        for (std::uint32_t x = 0; x < want.width(); ++x)
            if (!(got.pixel(x, y) == want.pixel(x, y))) {
                const Rgba8 a = got.pixel(x, y), b = want.pixel(x, y);
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(a.r) << "," << int(a.g) << ","
                       << int(a.b) << "," << int(a.a) << ", was " << int(b.r) << "," << int(b.g)
                       << "," << int(b.b) << "," << int(b.a);
            }
    return testing::AssertionSuccess();
}

// Compares packed pixels as whole words and prints them in hex, where two digits make one channel.
testing::AssertionResult same_words(const Pixmap& got, const Pixmap& want) {
    if (got.width() != want.width() || got.height() != want.height())
        return testing::AssertionFailure() << "size " << got.width() << "x" << got.height()
                                           << ", was " << want.width() << "x" << want.height();
    for (std::uint32_t y = 0; y < want.height(); ++y)
        for (std::uint32_t x = 0; x < want.width(); ++x)
            if (got.row(y)[x] != want.row(y)[x])
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << got.row(y)[x]
                       << ", was " << want.row(y)[x];
    return testing::AssertionSuccess();
}

// [SECTION] Free turn

testing::AssertionResult turn_as_before(const RgbaImage& img, float degrees, Color fill) {
    Document doc = Document::create(img);
    // Must be taken before the turn, which changes doc.base in place. Both samplers then start
    // from the same premultiplied pixels.
    const Pixmap before = doc.base.pixmap();
    if (!imageops::rotate_arbitrary(doc, fill, degrees))
        return testing::AssertionFailure() << "turn refused";
    const RgbaImage& got = doc.base.image();
    // The canvas size comes from the new result and is not worked out again, so this compares
    // sampling and not the choice of size.
    const auto want =
        imageops::then::turned_image(before, got.width(), got.height(), degrees * k_degree, fill);
    if (!want) return testing::AssertionFailure() << "no image then";
    return same_bytes(got, *want);
}

// Exact quarter turns stand beside angles just off them, such as 180 and 180.1, and some are
// negative or beyond 180. The exact ones have to match the sampler as well, whatever route the
// turn takes for them.
constexpr float k_angles[] = {0,        90, -90,    180, -180,   270,    0.001f,
                              -0.0003f, 17, -17,    45,  179.9f, 180.1f, -179.95f,
                              359.99f,  1,  -33.5f, 101, 0.7f,   -271};
// From fully transparent to opaque. Alpha 1 is the most sensitive to a rounding difference, as
// dividing it out scales an error of one up to 255.
constexpr Color k_fills[] = {
    {0, 0, 0, 0}, {255, 255, 255, 255}, {20, 40, 200, 128}, {9, 250, 3, 1}};

TEST(WarpAsBefore, TurnOddSizesAndAngles) {
    struct Size {
        std::uint32_t w, h;
    };
    // Sizes under four in either direction cannot hold a whole 4 × 4 block, so the edge path does
    // all their work; the larger ones use both paths.
    const Size sizes[] = {{1, 1},   {1, 9},   {9, 1},   {1, 40}, {37, 1},  {2, 3},
                          {3, 2},   {5, 5},   {7, 4},   {13, 9}, {17, 31}, {47, 33},
                          {64, 36}, {63, 35}, {9, 121}, {128, 5}};
    int n = 0;
    for (const Size& s : sizes)
        for (float a : k_angles) {
            // n runs on across sizes. With twenty angles to a size, each size sees all four fills,
            // and a given angle meets the same fill at every size.
            const Color fill = k_fills[n++ % 4];
            EXPECT_TRUE(turn_as_before(holed_image(s.w, s.h, s.w * 31 + s.h), a, fill))
                << s.w << "x" << s.h << " by " << a << ", fill alpha " << int(fill.a);
        }
}

TEST(WarpAsBefore, TurnRandomSizesAnglesAndPixels) {
    // A fixed seed, so a failing combination comes up again on the next run.
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> angle(-400, 400);
    for (int i = 0; i < 80; ++i) {
        const std::uint32_t w = 1 + rng() % 90, h = 1 + rng() % 70;
        const float a = angle(rng);
        const RgbaImage img =
            i % 3 == 0 ? noise_image(w, h, false, 200 + i) : holed_image(w, h, 200 + i);
        EXPECT_TRUE(turn_as_before(img, a, k_fills[i % 4])) << w << "x" << h << " by " << a;
    }
}

TEST(WarpAsBefore, TurnOnEveryThreadCount) {
    const RgbaImage img = holed_image(301, 173, 5);
    for (float a : {17.0f, -0.3f, 133.0f}) {
        Document one = Document::create(img), many = Document::create(img);
        // ASSERT_TRUE inside a lambda returns from the lambda only. A refusal is still recorded as
        // a failure, but the comparisons below run all the same.
        with_thread_count(1, [&] {
            ASSERT_TRUE(imageops::rotate_arbitrary(one, Color{0, 0, 0, 0}, a));
        });
        with_thread_count(6, [&] {
            ASSERT_TRUE(imageops::rotate_arbitrary(many, Color{0, 0, 0, 0}, a));
        });
        EXPECT_TRUE(same_bytes(one.base.image(), many.base.image())) << a;
        // Two thread counts could agree on a wrong picture, so the turn is also held against the
        // kept sampler.
        EXPECT_TRUE(turn_as_before(img, a, Color{0, 0, 0, 0})) << a;
    }
}

// [SECTION] Perspective

Pixmap pixmap_of(const RgbaImage& img) { return QY_MUST(raster::rgba_to_pixmap(img)); }

testing::AssertionResult warp_as_before(const Pixmap& input, const std::array<float, 9>& m,
                                        std::uint32_t cw, std::uint32_t ch) {
    // Two canvases, because skipped pixels are not written: on a shared one the second warp would
    // leave the first one's pixels standing.
    Pixmap got = QY_MUST(Pixmap::create(cw, ch)), want = QY_MUST(Pixmap::create(cw, ch));
    render::warp_perspective(input, m, got);
    render::then::old_warp(input, m, want);
    return same_words(got, want);
}

TEST(WarpAsBefore, PerspectiveEffectAtManyAngles) {
    struct Case {
        std::uint32_t w, h;
        float rotation, tilt;
    };
    // Includes both ends of the ±80 clamp and angles close to them, single-pixel strips, and no
    // turn at all, where 64 × 36 lands on a 68 × 40 canvas.
    const Case cases[] = {{47, 33, 25, 10},        {101, 37, -40, 15}, {31, 97, 5, -60},
                          {1, 1, 25, 10},          {1, 29, 30, 30},    {29, 1, -30, 5},
                          {13, 7, 80, 80},         {13, 7, -80, -80},  {64, 36, 0, 0},
                          {63, 35, 0.01f, -0.02f}, {33, 65, 79.9f, 0}, {65, 33, 0, -79.9f},
                          {5, 211, 45, -12},       {211, 5, -12, 45}};
    for (const Case& c : cases) {
        const Pixmap input = pixmap_of(holed_image(c.w, c.h, c.w + 7 * c.h));
        const render::EffectOutput got = render::perspective(input, c.rotation, c.tilt);
        const render::EffectOutput want = render::then::old_perspective(input, c.rotation, c.tilt);
        EXPECT_TRUE(same_words(got.pixmap, want.pixmap))
            << c.w << "x" << c.h << " " << c.rotation << "/" << c.tilt;
        // Compared without tolerance, as the offsets come from the same corner arithmetic in both
        // versions.
        EXPECT_EQ(got.offset_x, want.offset_x);
        EXPECT_EQ(got.offset_y, want.offset_y);
    }
}

TEST(WarpAsBefore, PerspectiveRandomMaps) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int i = 0; i < 150; ++i) {
        const std::uint32_t w = 1 + rng() % 60, h = 1 + rng() % 50;
        const std::uint32_t cw = 1 + rng() % 90, ch = 1 + rng() % 70;
        const Pixmap input = pixmap_of(holed_image(w, h, 300 + i));
        std::array<float, 9> m{};
        // The 150 rounds go through five kinds of map, thirty of each, less those whose quad has
        // no homography.
        switch (i % 5) {
            case 0: {  // a quad inside the canvas, as the effect makes
                // Braced initialisers are evaluated left to right, so the eight random draws
                // happen in a fixed order and the quad can be reproduced.
                const Point quad[4] = {{unit(rng) * 5 + 2, unit(rng) * 5 + 2},
                                       {cw - 2 + unit(rng) * 5, unit(rng) * 5 + 2},
                                       {cw - 2 + unit(rng) * 5, ch - 2 + unit(rng) * 5},
                                       {unit(rng) * 5 + 2, ch - 2 + unit(rng) * 5}};
                const Point image[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
                const auto found = render::homography(quad, image);
                // Leaves the surrounding for loop, not just the switch, so this round compares
                // nothing. The numbers already drawn still move the generator on.
                if (!found) continue;
                m = *found;
                break;
            }
            case 1: {  // nearly collinear corners: a near-degenerate map
                const float y = unit(rng) * ch;
                // The other corners differ from this height by half a pixel at most, while they
                // spread over the whole canvas width, so the quad has almost no area.
                const Point quad[4] = {{0, y},
                                       {float(cw), y + 0.01f * unit(rng)},
                                       {float(cw) * 0.5f, y + 0.02f * unit(rng)},
                                       {float(cw) * 0.25f, y + 0.5f}};
                const Point image[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
                const auto found = render::homography(quad, image);
                if (!found) continue;
                m = *found;
                break;
            }
            case 2:  // the horizon across the canvas: denominators cross zero
                // The denominator starts within ±1 and changes by up to 0.05 a pixel. Over 40
                // pixels that can amount to 2, enough to change its sign inside the canvas.
                m = {unit(rng) * 2,  unit(rng),         unit(rng) * 20,    unit(rng), unit(rng) * 2,
                     unit(rng) * 20, unit(rng) * 0.05f, unit(rng) * 0.05f, unit(rng)};
                break;
            case 3:  // most of the canvas far outside the picture
                // Shifts of up to 200 against pictures no larger than 60 × 50 mostly exercise the
                // range test and the places where a row enters or leaves the picture.
                m = {unit(rng) * 8,     unit(rng) * 3,     unit(rng) * 200,
                     unit(rng) * 3,     unit(rng) * 8,     unit(rng) * 200,
                     unit(rng) * 0.01f, unit(rng) * 0.01f, 1};
                break;
            default:  // anything
                for (float& v : m) v = unit(rng) * 3;
                break;
        }
        EXPECT_TRUE(warp_as_before(input, m, cw, ch))
            << "map " << i << ", " << w << "x" << h << " onto " << cw << "x" << ch;
    }
}

TEST(WarpAsBefore, PerspectiveOnEveryThreadCount) {
    const Pixmap input = pixmap_of(holed_image(257, 139, 9));
    for (auto [r, t] : {std::pair{25.0f, 10.0f}, std::pair{-61.0f, 33.0f}}) {
        // Declared outside the lambdas, so the results are still there after with_thread_count
        // returns.
        render::EffectOutput one, many;
        with_thread_count(1, [&] { one = render::perspective(input, r, t); });
        with_thread_count(6, [&] { many = render::perspective(input, r, t); });
        EXPECT_TRUE(same_words(one.pixmap, many.pixmap)) << r << "/" << t;
        // Ties the result to the kept version too, since agreement between thread counts alone
        // would not show that the picture is unchanged.
        EXPECT_TRUE(same_words(many.pixmap, render::then::old_perspective(input, r, t).pixmap))
            << r << "/" << t;
    }
}

}  // namespace
