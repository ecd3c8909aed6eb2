#include "capture/video/webcam/compose.hpp"

#include "core/basics/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qy::capture::video {
namespace {

constexpr std::uint32_t k_min_frame = 16;
constexpr std::uint32_t k_min_picture = 8;

std::uint32_t at_least(double v, std::uint32_t floor) {
    return std::max(static_cast<std::uint32_t>(std::round(v)), floor);
}

// Nearest byte, halves up (the values are never negative).
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// (s · a + f · (255 − a) + 127) div 255, the recorder's straight-alpha mix.
std::uint8_t mix(std::uint32_t s, std::uint32_t f, std::uint32_t a) {
    return static_cast<std::uint8_t>((s * a + f * (255 - a) + 127) / 255);
}

// One output line's source position: the two neighbours and the weight of
// the second, in 1/256.
struct Tap {
    std::uint32_t lo = 0, hi = 0, w = 0;
};

// Bilinear taps from `count` outputs onto `n` source pixels starting at
// `first` (pixel centres aligned, edges clamped).
std::vector<Tap> taps(std::uint32_t first, std::uint32_t n, std::uint32_t count) {
    std::vector<Tap> out(count);
    const double scale = static_cast<double>(n) / count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(n - 1));
        const auto lo = static_cast<std::uint32_t>(at);
        out[i] = {first + lo, first + std::min(lo + 1, n - 1),
                  static_cast<std::uint32_t>(std::lround((at - lo) * 256))};
    }
    return out;
}

// The webcam picture at its placement, one pixel at a time: the camera
// picture (its centred square when circular) resized bilinearly, cut to
// the rounded shape by alpha and ringed in white. The picture's resize,
// shape and ring are computed together, straight from the camera picture,
// so a frame costs only the overlay's own pixels.
class Shaper {
public:
    Shaper(const core::RgbaImage& picture, const WebcamPlacement& p, const WebcamSettings& s)
        : m_picture(picture), m_p(p), m_border(s.border) {
        std::uint32_t left = 0, top = 0, cw = picture.width(), ch = picture.height();
        if (s.circular) {
            const std::uint32_t n = std::min(cw, ch);
            left = (cw - n) / 2, top = (ch - n) / 2, cw = n, ch = n;
        }
        m_x = taps(left, cw, p.w);
        m_y = taps(top, ch, p.h);
        // The distance to the shape splits into a column and a row part.
        const float r = p.radius;
        m_qx.resize(p.w);
        for (std::uint32_t x = 0; x < p.w; ++x) m_qx[x] = std::abs(x + 0.5f - p.w / 2.0f) - (p.w / 2.0f - r);
        m_qy.resize(p.h);
        for (std::uint32_t y = 0; y < p.h; ++y) m_qy[y] = std::abs(y + 0.5f - p.h / 2.0f) - (p.h / 2.0f - r);
        // Outside the shape from a distance of half a pixel on (alpha 0).
        m_clear = (r + 0.5f) * (r + 0.5f);
        // Inside, clear of the anti-aliased edge and the ring, the picture
        // shows as it is: most pixels, and no square root for them.
        const float solid = r - (s.border ? p.ring : 0.0f) - 0.5f;
        m_solid = solid >= 0 ? solid * solid : -1.0f;
    }

    // Calls out(x, y, pixel) for rows [y0, y1) of the placement; with
    // `skip_clear` not for the pixels left fully transparent.
    template <typename Out>
    void rows(std::uint32_t y0, std::uint32_t y1, bool skip_clear, Out&& out) const {
        const float r = m_p.radius;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const Tap ty = m_y[y];
            const std::uint8_t* row0 = m_picture.row(ty.lo);
            const std::uint8_t* row1 = m_picture.row(ty.hi);
            const float qy = m_qy[y], oy = std::max(qy, 0.0f);
            for (std::uint32_t x = 0; x < m_p.w; ++x) {
                const float qx = m_qx[x], ox = std::max(qx, 0.0f);
                const float outer = ox * ox + oy * oy;
                if (outer <= m_solid) {
                    out(x, y, sample(row0, row1, m_x[x], ty.w));
                    continue;
                }
                if (skip_clear && outer >= m_clear) continue;
                const float d = (outer > 0 ? std::sqrt(outer) : 0.0f) + std::min(std::max(qx, qy), 0.0f) - r;
                const float cover = std::clamp(0.5f - d, 0.0f, 1.0f);
                if (skip_clear && cover <= 0) continue;
                core::Rgba8 px = sample(row0, row1, m_x[x], ty.w);
                const float k = m_border ? std::clamp(m_p.ring + d + 0.5f, 0.0f, 1.0f) : 0.0f;
                if (k > 0) {
                    px.r = to_byte(px.r + (255.0f - px.r) * k);
                    px.g = to_byte(px.g + (255.0f - px.g) * k);
                    px.b = to_byte(px.b + (255.0f - px.b) * k);
                }
                if (cover < 1) px.a = to_byte(px.a * cover);
                out(x, y, px);
            }
        }
    }

private:
    // Bilinear in 8-bit fixed point.
    [[gnu::always_inline]] static core::Rgba8 sample(const std::uint8_t* row0, const std::uint8_t* row1, Tap tx, std::uint32_t wy) {
        const std::uint8_t* a = row0 + tx.lo * 4;
        const std::uint8_t* b = row0 + tx.hi * 4;
        const std::uint8_t* c = row1 + tx.lo * 4;
        const std::uint8_t* d = row1 + tx.hi * 4;
        if ((a[3] & b[3] & c[3] & d[3]) != 255) return sample_weighted(a, b, c, d, tx.w, wy);
        const std::uint32_t wx = tx.w;
        auto at = [&](int k) {
            const std::uint32_t top = a[k] * (256 - wx) + b[k] * wx;
            const std::uint32_t bottom = c[k] * (256 - wx) + d[k] * wx;
            return static_cast<std::uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        };
        return {at(0), at(1), at(2), 255};
    }

    // Where some neighbours are not opaque, colours are weighted by their
    // alpha, so transparent neighbours do not bleed their colour in.
    [[gnu::noinline]] static core::Rgba8 sample_weighted(const std::uint8_t* a, const std::uint8_t* b,
                                                         const std::uint8_t* c, const std::uint8_t* d,
                                                         std::uint32_t wx, std::uint32_t wy) {
        const std::uint8_t* p[4] = {a, b, c, d};
        const std::uint32_t w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
        std::uint64_t alpha = 0, sum[3] = {0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t wa = std::uint64_t{w[i]} * p[i][3];
            alpha += wa;
            for (int k = 0; k < 3; ++k) sum[k] += wa * p[i][k];
        }
        if (alpha == 0) return {0, 0, 0, 0};
        auto at = [&](int k) { return static_cast<std::uint8_t>((sum[k] + alpha / 2) / alpha); };
        return {at(0), at(1), at(2), static_cast<std::uint8_t>((alpha + 32768) >> 16)};
    }

    const core::RgbaImage& m_picture;
    WebcamPlacement m_p;
    bool m_border;
    std::vector<Tap> m_x, m_y;
    std::vector<float> m_qx, m_qy;
    float m_clear = 0;
    float m_solid = -1;  // the squared distance below which a pixel is solid
};

}  // namespace

WebcamPlacement webcam_placement(std::uint32_t frame_width, std::uint32_t frame_height,
                                 std::uint32_t picture_width, std::uint32_t picture_height,
                                 const WebcamSettings& settings) {
    if (frame_width < k_min_frame || frame_height < k_min_frame || picture_width == 0 ||
        picture_height == 0)
        return {};
    // A NaN size would slip through clamp; treat it as the smallest picture.
    const double size = std::isnan(settings.size) ? 0.05 : std::clamp(double{settings.size}, 0.05, 0.5);
    const std::uint32_t target_w = at_least(size * frame_width, k_min_picture);
    const std::uint32_t target_h =
        settings.circular ? target_w
                          : at_least(static_cast<double>(picture_height) * target_w / picture_width, k_min_picture);
    WebcamPlacement p;
    p.w = std::min(frame_width, target_w);
    p.h = std::min(frame_height, target_h);
    const float short_side = static_cast<float>(std::min(p.w, p.h));
    p.radius = settings.circular ? 0.5f * short_side : std::max(0.12f * short_side, 2.0f);
    p.ring = std::max(0.025f * short_side, 2.0f);
    const auto m = static_cast<std::int32_t>(std::round(0.03 * std::min(frame_width, frame_height)));
    const std::int32_t right = static_cast<std::int32_t>(frame_width - p.w) - m;
    const std::int32_t bottom = static_cast<std::int32_t>(frame_height - p.h) - m;
    switch (settings.corner) {
    case WebcamCorner::TopLeft: p.x = m, p.y = m; break;
    case WebcamCorner::TopRight: p.x = right, p.y = m; break;
    case WebcamCorner::BottomLeft: p.x = m, p.y = bottom; break;
    case WebcamCorner::BottomRight: p.x = right, p.y = bottom; break;
    }
    return p;
}

std::optional<core::RgbaImage> webcam_overlay(const core::RgbaImage& picture,
                                              const WebcamPlacement& placement,
                                              const WebcamSettings& settings) {
    if (placement.w == 0 || placement.h == 0 || picture.empty()) return std::nullopt;
    auto image = core::RgbaImage::create(placement.w, placement.h);
    if (!image) return std::nullopt;
    const Shaper shaper(picture, placement, settings);
    core::parallel_rows(placement.h, [&](std::uint32_t y0, std::uint32_t y1) {
        shaper.rows(y0, y1, false, [&](std::uint32_t x, std::uint32_t y, core::Rgba8 px) {
            std::uint8_t* q = image->row(y) + std::size_t{x} * 4;
            q[0] = px.r, q[1] = px.g, q[2] = px.b, q[3] = px.a;
        });
    });
    return std::move(*image);
}

void compose_webcam(core::RgbaImage& frame, const core::RgbaImage& picture,
                    const WebcamSettings& settings) {
    compose_webcam(FramePixels::of(frame), picture, settings);
}

void compose_webcam(const FramePixels& frame, const core::RgbaImage& picture,
                    const WebcamSettings& settings) {
    const WebcamPlacement p =
        webcam_placement(frame.width, frame.height, picture.width(), picture.height(), settings);
    if (p.w == 0 || p.h == 0 || picture.empty()) return;
    const int fr = frame.red(), fb = frame.blue();
    // The placement lies inside the frame but for a margin that a clipped
    // side may push past an edge: only rows and columns in the frame count.
    const std::int64_t x0 = std::max<std::int64_t>(0, -std::int64_t{p.x});
    const std::int64_t y0 = std::max<std::int64_t>(0, -std::int64_t{p.y});
    const std::int64_t x1 = std::min<std::int64_t>(p.w, std::int64_t{frame.width} - p.x);
    const std::int64_t y1 = std::min<std::int64_t>(p.h, std::int64_t{frame.height} - p.y);
    if (x0 >= x1 || y0 >= y1) return;
    const Shaper shaper(picture, p, settings);
    core::parallel_rows(std::uint32_t(y1 - y0), [&](std::uint32_t r0, std::uint32_t r1) {
        shaper.rows(std::uint32_t(y0 + r0), std::uint32_t(y0 + r1), true,
                    [&](std::uint32_t x, std::uint32_t y, core::Rgba8 s) {
                        if (s.a == 0 || x < x0 || x >= x1) return;
                        std::uint8_t* f = frame.row(std::uint32_t(p.y + std::int64_t{y})) +
                                          std::size_t(p.x + std::int64_t{x}) * 4;
                        if (s.a == 255) {  // what the mix gives for it
                            f[fr] = s.r, f[1] = s.g, f[fb] = s.b, f[3] = 255;
                            return;
                        }
                        f[fr] = mix(s.r, f[fr], s.a);
                        f[1] = mix(s.g, f[1], s.a);
                        f[fb] = mix(s.b, f[fb], s.a);
                        f[3] = 255;
                    });
    });
}

}  // namespace qy::capture::video
