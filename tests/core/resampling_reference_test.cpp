// The resamplers (resize, the free turn, the perspective effect) against
// plain one-pixel-at-a-time versions of the same arithmetic, on odd sizes
// and random pixels: the vector paths must give the very same bytes.

#include "core/basics/numeric.hpp"
#include "core/basics/raster.hpp"
#include "core/basics/resample.hpp"
#include "core/imageops/geometry.hpp"
#include "core/model/document.hpp"
#include "core/render/effects.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace qy::core;
using qy::test::noise_image;

// [SECTION] Resize

struct Taps {
    // One output pixel's share of a row or column: w[j] weighs source pixel first + j, and the
    // count weights add up to 1 apart from float rounding.
    std::uint32_t first = 0, count = 0;
    std::vector<float> w;
};

// x is a distance in source pixels already divided by the stretch, so each curve reaches zero at
// its own radius, 1, 2 or 3, which must match the radii in kernel(). Bilinear at 0.25 gives 0.75.
double filter_value(resample::Filter f, double x) {
    x = std::fabs(x);
    auto sinc = [](double v) {
        // The limit at zero is spelled out, since the quotient would be 0 / 0 there.
        return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
    };
    switch (f) {
        case resample::Filter::Bilinear:
            return x < 1.0 ? 1.0 - x : 0.0;
        case resample::Filter::CatmullRom:
            if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
            if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
            return 0.0;
        case resample::Filter::Lanczos3:
            return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
        default:
            return 0.0;
    }
}

// Builds the taps for one axis. Taking 4 pixels to 2 with Bilinear, output 0 has ratio 2, centre 1
// and support 2, so it reads sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, stored as 3/7,
// 3/7 and 1/7.
std::vector<Taps> kernel(resample::Filter f, std::uint32_t src, std::uint32_t dst) {
    const double radius = f == resample::Filter::Bilinear ? 1 : f == resample::Filter::CatmullRom ? 2 : 3;
    // Shrinking widens the filter by the ratio so that every source pixel is weighed in; enlarging
    // keeps it at its natural width and interpolates.
    const double ratio = double(src) / dst, stretch = std::max(ratio, 1.0), support = radius * stretch;
    std::vector<Taps> out(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        // The window is cut at the picture's edges; dividing by the sum of what remains keeps
        // pixels near an edge from darkening.
        const std::int64_t first = std::max<std::int64_t>(std::int64_t(std::floor(centre - support)), 0);
        const std::int64_t last = std::min<std::int64_t>(std::int64_t(std::ceil(centre + support)), src);
        std::vector<double> w;
        double sum = 0;
        for (std::int64_t s = first; s < last; ++s) {
            w.push_back(filter_value(f, (double(s) + 0.5 - centre) / stretch));
            sum += w.back();
        }
        // Only exact zeros at the two ends are trimmed, which leaves the sum unchanged; a zero
        // between other taps must stay, because w is indexed from first without gaps.
        std::size_t a = 0, b = w.size();
        while (a < b && w[a] == 0.0) ++a;
        while (b > a && w[b - 1] == 0.0) --b;
        out[i].first = std::uint32_t(first + std::int64_t(a));
        out[i].count = std::uint32_t(b - a);
        // Weights stay in double until this division and are narrowed once; narrowing earlier
        // could change the last bit and, through it, an output byte.
        for (std::size_t j = a; j < b; ++j) out[i].w.push_back(float(w[j] / sum));
    }
    return out;
}

// The negated test sends NaN to 0 along with negative values, and the upper cut keeps the int
// conversion in range. Halves round up: 0.5 gives 1.
std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 254.5f) return 255;
    return std::uint8_t(int(v + 0.5f));
}

// Filters across into rows, which has the source's height and the new width, then down. Values
// between the passes stay premultiplied floats, neither rounded nor clamped.
RgbaImage reference_resize(const RgbaImage& img, std::uint32_t w, std::uint32_t h, resample::Filter f) {
    const auto kx = kernel(f, img.width(), w), ky = kernel(f, img.height(), h);
    std::vector<float> rows(std::size_t(img.height()) * w * 4);
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Sums run in tap order from the first: float addition depends on order, and the
            // result is compared byte for byte.
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t j = 0; j < kx[x].count; ++j) {
                const std::uint8_t* p = img.row(y) + std::size_t(kx[x].first + j) * 4;
                // Colours are weighted by their alpha before filtering, so a transparent pixel's
                // hidden colour does not bleed into its neighbours. Alpha itself stays on the 0 to
                // 255 scale.
                const float k = p[3] * (1.0f / 255.0f);
                const float q[4] = {p[0] * k, p[1] * k, p[2] * k, float(p[3])};
                for (int c = 0; c < 4; ++c) acc[c] += q[c] * kx[x].w[j];
            }
            std::copy(acc, acc + 4, &rows[(std::size_t(y) * w + x) * 4]);
        }
    RgbaImage out = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t j = 0; j < ky[y].count; ++j)
                for (int c = 0; c < 4; ++c)
                    acc[c] += rows[(std::size_t(ky[y].first + j) * w + x) * 4 + c] * ky[y].w[j];
            const std::uint8_t a = to_byte(acc[3]);
            if (a == 0) continue;
            // Divides by the unrounded alpha, not by a: a sum of 40 at alpha 100 becomes 102. The
            // skip above keeps zero and tiny alphas out of this division, and to_byte cuts off
            // overshoot from negative filter lobes.
            const float unmul = 255.0f / acc[3];
            out.set_pixel(x, y, {to_byte(acc[0] * unmul), to_byte(acc[1] * unmul), to_byte(acc[2] * unmul), a});
        }
    return out;
}

TEST(ResamplingReference, ResizeEqualsPlainFilter) {
    struct Case {
        std::uint32_t sw, sh, w, h;
        bool alpha;
    };
    // The sizes cover shrinking, enlarging, shrinking one way while growing the other, and a
    // one-pixel reduction whose ratio is barely above 1.
    const Case cases[] = {{47, 33, 19, 13, true}, {47, 33, 101, 71, false}, {333, 7, 64, 29, true},
                          {5, 211, 3, 50, false}, {256, 128, 255, 127, true}};
    for (resample::Filter f :
         {resample::Filter::Bilinear, resample::Filter::CatmullRom, resample::Filter::Lanczos3})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "filter " << int(f) << ", " << c.sw << "x" << c.sh
                                            << " to " << c.w << "x" << c.h);
            const RgbaImage img = noise_image(c.sw, c.sh, c.alpha, c.sw + c.w);
            const RgbaImage got = QY_MUST(resample::resize(img, c.w, c.h, f));
            ASSERT_TRUE(got == reference_resize(img, c.w, c.h, f));
        }
}

// [SECTION] Free turn

void cubic_weights(float t, float w[4]) {
    // Catmull-Rom weights for the taps at -1, 0, 1 and 2 around a fraction t in [0, 1). They add
    // up to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
    const float t2 = t * t, t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2 * t2 - t);
    w[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

// hi is 255 for alpha and the pixel's own alpha for a colour, which keeps the result a valid
// premultiplied pixel. NaN gives 0.
std::uint32_t clamp_byte(float v, std::uint32_t hi) {
    if (!(v > 0.0f)) return 0;
    return std::min(qy::saturate_cast<std::uint32_t>(v + 0.5f), hi);
}

// Every tap bounds-checked, one channel at a time, as the turn was first
// written.
RgbaImage reference_turn(const Pixmap& src, std::uint32_t nw, std::uint32_t nh, float theta, Color fill) {
    RgbaImage out = QY_MUST(RgbaImage::create(nw, nh));
    const std::uint32_t fa = fill.a;
    // Integer rounding, exact for opaque fills: 200 at alpha 128 is (25600 + 127) / 255 = 100.
    auto premul = [fa](std::uint32_t c) { return fa == 255 ? c : (c * fa + 127) / 255; };
    const std::uint32_t fill_p[4] = {premul(fill.r), premul(fill.g), premul(fill.b), fa};
    const std::int64_t sw = src.width(), sh = src.height();
    const double cs = std::cos(double(theta)), sn = std::sin(double(theta));
    const double scx = sw / 2.0, scy = sh / 2.0, tcx = nw / 2.0, tcy = nh / 2.0;
    for (std::uint32_t y = 0; y < nh; ++y)
        for (std::uint32_t x = 0; x < nw; ++x) {
            const double dx = x + 0.5 - tcx, dy = y + 0.5 - tcy;
            // Turns the output pixel's centre back about the two picture centres. The final half
            // pixel makes whole numbers fall on source pixel centres, so at equal sizes and no
            // turn x = 3 gives u = 3.
            const double u = dx * cs + dy * sn + scx - 0.5, v = -dx * sn + dy * cs + scy - 0.5;
            float acc[4] = {0, 0, 0, 0};
            bool any = false;
            // Past these bounds none of the sixteen taps, floor - 1 to floor + 2 each way, can
            // carry weight from inside the picture.
            if (u > -2 && u < double(sw) + 1 && v > -2 && v < double(sh) + 1) {
                const double fu = std::floor(u), fv = std::floor(v);
                const std::int64_t ix = std::int64_t(fu) - 1, iy = std::int64_t(fv) - 1;
                float wx[4], wy[4];
                cubic_weights(float(u - fu), wx);
                cubic_weights(float(v - fv), wy);
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const std::int64_t sx = ix + i, sy = iy + j;
                        // Missing taps are dropped without rescaling the rest, so the picture's
                        // edge fades into the fill.
                        if (sx < 0 || sx >= sw || sy < 0 || sy >= sh) continue;
                        const std::uint32_t w = src.row(std::uint32_t(sy))[sx];
                        const float k = wx[i] * wy[j];
                        acc[0] += k * float((w >> 16) & 0xff);
                        acc[1] += k * float((w >> 8) & 0xff);
                        acc[2] += k * float(w & 0xff);
                        acc[3] += k * float(w >> 24);
                        any = true;
                    }
            }
            std::uint32_t p[4] = {0, 0, 0, 0};
            if (any) {
                // Alpha comes first because it caps the colours, which the negative weights can
                // push above it.
                p[3] = clamp_byte(acc[3], 255);
                for (int c = 0; c < 3; ++c) p[c] = clamp_byte(acc[c], p[3]);
            }
            std::uint32_t d[4];
            // Lays the sample over the fill: colour 100 at alpha 155 over a fill of 255 gives 100
            // + (25500 + 127) / 255 = 200.
            for (int c = 0; c < 4; ++c)
                d[c] = p[3] == 255 ? p[c] : std::min<std::uint32_t>(255, p[c] + (fill_p[c] * (255 - p[3]) + 127) / 255);
            // A fully transparent result is left as created, and the division by d[3] below never
            // meets zero.
            if (d[3] == 0) continue;
            std::uint8_t q[3];
            for (int c = 0; c < 3; ++c)
                q[c] = std::uint8_t(d[3] == 255 ? d[c] : std::min<std::uint32_t>(255, (d[c] * 255 + d[3] / 2) / d[3]));
            out.set_pixel(x, y, {q[0], q[1], q[2], std::uint8_t(d[3])});
        }
    return out;
}

TEST(ResamplingReference, FreeTurnEqualsPlainSampler) {
    struct Case {
        std::uint32_t w, h;
        float degrees;
        Color fill;
        bool alpha;
    };
    const Case cases[] = {{47, 33, 17, {0, 0, 0, 0}, true},
                          {61, 29, -33.5f, {255, 255, 255, 255}, false},
                          {9, 121, 101, {20, 40, 200, 128}, true},
                          {128, 64, 0.7f, {0, 0, 0, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.degrees);
        Document doc = Document::create(noise_image(c.w, c.h, c.alpha, c.w));
        // A copy taken before the turn, which changes the document's base in place.
        const Pixmap before = doc.base.pixmap();
        ASSERT_TRUE(imageops::rotate_arbitrary(doc, c.fill, c.degrees));
        const RgbaImage& got = doc.base.image();
        // The size comes from the result, so this compares pixels only. The angle must be the same
        // float that the turn computes, hence the float factor for degrees to radians.
        ASSERT_TRUE(got == reference_turn(before, got.width(), got.height(), c.degrees * 0.017453292f, c.fill));
    }
}

// [SECTION] Perspective

std::uint32_t effect_byte(float v) {
    // The half is added in double: in float, 0.49999997 + 0.5 rounds to 1 and would give 1 instead
    // of 0.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return std::uint32_t(double(v) + 0.5);
}

TEST(ResamplingReference, PerspectiveEqualsPlainSampler) {
    struct Case {
        std::uint32_t w, h;
        float rotation, tilt;
    };
    const Case cases[] = {{47, 33, 25, 10}, {101, 37, -40, 15}, {31, 97, 5, -60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.rotation << "/" << c.tilt);
        const Pixmap input = QY_MUST(raster::rgba_to_pixmap(noise_image(c.w, c.h, true, c.h)));
        const render::EffectOutput got = render::perspective(input, c.rotation, c.tilt);
        // The same map from the output's corners back to the picture.
        const float r = c.rotation * std::numbers::pi_v<float> / 180, t = c.tilt * std::numbers::pi_v<float> / 180;
        // The viewing distance exceeds any corner's depth, at most half the diagonal, so the
        // divisor dist + z2 below stays positive.
        const float w = float(c.w), h = float(c.h), dist = 1.8f * std::max(w, h);
        Point corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
        float minx = INFINITY, miny = INFINITY;
        for (Point& p : corners) {
            // Each corner turns about the vertical axis, then the horizontal one, and is scaled by
            // its depth: with dist 180, a z2 of 20 gives k = 0.9.
            const float x1 = p.x * std::cos(r), z1 = -p.x * std::sin(r);
            const float y2 = p.y * std::cos(t) - z1 * std::sin(t);
            const float z2 = p.y * std::sin(t) + z1 * std::cos(t);
            const float k = dist / (dist + z2);
            p = {x1 * k, y2 * k};
            minx = std::min(minx, p.x), miny = std::min(miny, p.y);
        }
        // Shifts the corners so that the leftmost and topmost lie 2 pixels inside the output.
        for (Point& p : corners) p = {p.x + (2 - minx), p.y + (2 - miny)};
        const Point image[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        // Corner order must match between the two arrays. The map runs from output to picture, so
        // each output pixel looks up its own source.
        const auto M = *render::homography(corners, image);
        const Pixmap& out = got.pixmap;
        const std::int32_t iw = std::int32_t(c.w), ih = std::int32_t(c.h);
        for (std::uint32_t y = 0; y < out.height(); ++y)
            for (std::uint32_t x = 0; x < out.width(); ++x) {
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                const float den = M[6] * cx + M[7] * cy + M[8];
                const float sx = (M[0] * cx + M[1] * cy + M[2]) / den;
                const float sy = (M[3] * cx + M[4] * cy + M[5]) / den;
                std::uint32_t want = 0;
                // Points further out have no neighbour inside the picture and stay 0.
                if (sx >= -1 && sy >= -1 && sx <= w + 1 && sy <= h + 1) {
                    const std::int32_t x0 = qy::saturate_floor<std::int32_t>(sx - 0.5f);
                    const std::int32_t y0 = qy::saturate_floor<std::int32_t>(sy - 0.5f);
                    const float fx = sx - 0.5f - float(x0), fy = sy - 0.5f - float(y0);
                    const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    float acc[4] = {0, 0, 0, 0};
                    for (int n = 0; n < 4; ++n) {
                        // Bit 0 of n steps right and bit 1 steps down, in the order of wt.
                        const std::int32_t px = x0 + (n & 1), py = y0 + (n >> 1);
                        if (px < 0 || py < 0 || px >= iw || py >= ih) continue;
                        const std::uint32_t v = input.row(std::uint32_t(py))[px];
                        // Channels are blended by byte position and packed back the same way, with
                        // no unpremultiplying in between.
                        for (int k = 0; k < 4; ++k) acc[k] += wt[n] * float((v >> (8 * k)) & 0xFF);
                    }
                    for (int k = 0; k < 4; ++k) want |= effect_byte(acc[k]) << (8 * k);
                }
                ASSERT_EQ(out.row(y)[x], want) << x << "," << y;
            }
    }
}

}  // namespace
