/*
 * Converts between straight-alpha byte images and premultiplied word pixmaps, and crops, masks,
 * pixelates and blurs them. The conversions and apply_mask hand bands of rows to parallel_rows,
 * and a band writes just its own rows, so bands share no writable state. The masking, pixelating
 * and blurring loops treat a word's four bytes alike, which keeps a premultiplied colour from
 * rising above its alpha. A blur takes its window sizes from blur_radii, then blur_words blurs
 * rows, transposes, blurs rows again and transposes back.
 */
#include "core/raster.hpp"

#include "core/parallel.hpp"

#include "core/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qy::core::raster {

Result<Pixmap> rgba_to_pixmap(const RgbaImage& image) {
    Pixmap out = QY_TRY(Pixmap::create(image.width(), image.height()));
    if (image.empty()) return out;
    const std::uint32_t w = image.width();
    parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = image.row(y);
            std::uint32_t* dst = out.row(y);
            for (std::uint32_t x = 0; x < w; ++x, src += 4) {
                const std::uint32_t a = src[3];
                if (a == 255) {
                    dst[x] = Pixmap::pack({src[0], src[1], src[2], 255});
                    continue;
                }
                auto mul = [a](std::uint32_t c) {
                    // Adding 127 rounds to nearest: c = 200 at alpha 128 gives (25600 + 127) / 255
                    // = 100. With c at most 255 the result is at most a, the rule for
                    // premultiplied colour.
                    return static_cast<std::uint8_t>((c * a + 127) / 255);
                };
                dst[x] = Pixmap::pack(
                    {mul(src[0]), mul(src[1]), mul(src[2]), static_cast<std::uint8_t>(a)});
            }
        }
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
                // Undoes the premultiply, rounding by half of a: 100 at alpha 128 gives (25500 +
                // 64) / 128 = 199, so a 200 stored as 100 does not come back exactly. The cap
                // matters when a word holds a colour above its alpha.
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

std::uint8_t channel(std::uint32_t word, int i) {
    return static_cast<std::uint8_t>(word >> (8 * i));
}

// The overlap of [a0, a0 + an) and [b0, b0 + bn) in 64-bit, as [lo, hi).
struct Span {
    std::int64_t lo, hi;
    bool empty() const { return hi <= lo; }
};
// Ranges that do not meet give hi <= lo, which empty() reports: [8, 12) against [0, 5) gives [8,
// 5).
Span overlap(std::int64_t a0, std::int64_t an, std::int64_t b0, std::int64_t bn) {
    return {std::max(a0, b0), std::min(a0 + an, b0 + bn)};
}

}  // namespace

// The rectangle may reach outside the source; that part keeps the transparent pixels of the new
// pixmap. With x = -2, w = 5 and a source 10 wide, sx is [0, 3) and its pixels land at output
// columns 2 to 4.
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

// Source pixel (0, 0) lies on target pixel (x, y), while the mask is indexed in target pixels and
// must match the target's size, or nothing changes. This blends towards the source and is not
// source-over: at full coverage a transparent source pixel erases the target.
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
                // The weights add up to 255, so v fits a byte and cannot spill into the next one
                // when shifted. Target 200, source 100 and coverage 64 give (38200 + 6400 + 127) /
                // 255 = 175.
                const std::uint32_t v =
                    (channel(tw, i) * (255 - cov) + channel(sw, i) * cov + 127) / 255;
                out |= v << (8 * i);
            }
            t[px] = out;
        }
    }
}

void apply_mask(Pixmap& pixmap, const Mask& mask) {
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
                std::uint32_t out = 0;
                for (int i = 0; i < 4; ++i)
                    out |= ((channel(p[x], i) * cov + 127) / 255) << (8 * i);
                p[x] = out;
            }
        }
    });
}

void pixelate_pixmap(Pixmap& pixmap, std::uint32_t block, std::int32_t ox, std::int32_t oy) {
    const std::int64_t d = std::max<std::uint32_t>(block, 2);
    // Start of the block that holds pixel 0, where o is how far pixel 0 lies into the grid. With d
    // = 8, o = 5 gives -5, so blocks start at -5, 3, 11; o = -3 gives the same, as the second
    // modulo lifts the negative remainder.
    auto first = [d](std::int32_t o) {
        const std::int64_t r = ((std::int64_t{o} % d) + d) % d;
        return -r;
    };
    const std::int64_t w = pixmap.width(), h = pixmap.height();
    for (std::int64_t by = first(oy); by < h; by += d) {
        // Blocks cut by an edge are averaged over their visible pixels alone, which is why n is
        // worked out per block.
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
            const std::uint64_t n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            std::uint32_t avg = 0;
            // The division rounds down for the four channels alike, so the mean colour cannot
            // exceed the mean alpha.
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
    // Picks three box widths whose combined spread approximates a Gaussian of this sigma. Zero
    // radii mean no blur, the answer for a sigma that is not finite or is below 0.3.
    BlurRadii out;
    if (!std::isfinite(sigma) || sigma < 0.3f) return out;
    const float s = std::min(sigma, 500.0f);
    const float v = 12.0f * s * s;
    // The passes mix the odd width at or below the ideal (wl) with the next odd one (c + 2); odd
    // windows have a middle pixel and do not shift the image. Sigma 2 gives v = 48 and 4.12, so wl
    // = 3, m_ideal = 1.5, m = 2, sizes 3, 3, 5 and radii 1, 1, 2.
    const float w_ideal = std::sqrt(v / 3.0f + 1.0f);
    std::int64_t wl = saturate_floor<std::int64_t>(w_ideal);
    if (wl % 2 == 0) wl -= 1;
    const std::int64_t c = wl >= 2 ? wl : 1;
    const float cf = static_cast<float>(c);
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

// One sliding-window pass over a row of `w` pixels, edge pixels repeated.
void box_blur_h(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t w, std::uint32_t r) {
    const std::int64_t last = std::int64_t{w} - 1;
    auto at = [&](std::int64_t i) { return src[std::clamp<std::int64_t>(i, 0, last)]; };
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::int64_t i = -std::int64_t{r}; i <= std::int64_t{r}; ++i) {
        const std::uint32_t p = at(i);
        s0 += p & 0xff, s1 += (p >> 8) & 0xff, s2 += (p >> 16) & 0xff, s3 += p >> 24;
    }
    const std::uint32_t div = 2 * r + 1;
    for (std::int64_t x = 0; x <= last; ++x) {
        // Adding r, half of the odd divisor rounded down, rounds to nearest. For the row 0, 0, 30
        // and r = 1, the sums 0, 30, 60 give 0, 10, 20.
        dst[x] = ((s0 + r) / div) | (((s1 + r) / div) << 8) | (((s2 + r) / div) << 16) |
                 (((s3 + r) / div) << 24);
        // One pixel enters the window and one leaves. The leaving pixel is read back from src, so
        // dst must be a different buffer.
        const std::uint32_t in = at(x + r + 1), out = at(x - std::int64_t{r});
        // The difference may wrap below zero as unsigned, but adding it wraps back to the true,
        // non-negative sum.
        s0 += (in & 0xff) - (out & 0xff);
        s1 += ((in >> 8) & 0xff) - ((out >> 8) & 0xff);
        s2 += ((in >> 16) & 0xff) - ((out >> 16) & 0xff);
        s3 += (in >> 24) - (out >> 24);
    }
}

// The three passes over every row of a w × h word buffer. Each row is run
// through its passes in a row-sized scratch, which gives the same result as
// whole-buffer passes with less memory traffic.
void blur_rows(std::uint32_t* data, std::uint32_t w, std::uint32_t h, const BlurRadii& radii) {
    parallel_rows(
        h,
        [&](std::uint32_t y0, std::uint32_t y1) {
            std::vector<std::uint32_t> a(w), b(w);
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::uint32_t* row = data + std::size_t{y} * w;
                const std::uint32_t* cur = row;
                std::uint32_t* bufs[2] = {a.data(), b.data()};
                int next = 0;
                // The passes alternate between the two buffers, since box_blur_h cannot work in
                // place: radii 1, 1, 2 go row to a, a to b, b to a.
                for (std::uint32_t r : radii.r) {
                    if (r == 0) continue;
                    box_blur_h(cur, bufs[next], w, r);
                    cur = bufs[next];
                    next ^= 1;
                }
                if (cur != row) std::copy(cur, cur + w, row);
            }
        },
        4);
}

// dst (h × w) = src (w × h) turned about the diagonal, in cache-sized tiles.
void transpose(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t k_tile = 64;
    // Rounds up: w = 130 makes three bands, the last holding columns 128 and 129. A band of source
    // columns becomes a run of whole destination rows, so parallel bands write to separate memory.
    const std::uint32_t bands = (w + k_tile - 1) / k_tile;
    parallel_rows(
        bands,
        [&](std::uint32_t b0, std::uint32_t b1) {
            for (std::uint32_t band = b0; band < b1; ++band) {
                const std::uint32_t x0 = band * k_tile, x1 = std::min(w, x0 + k_tile);
                for (std::uint32_t y0 = 0; y0 < h; y0 += k_tile) {
                    const std::uint32_t y1 = std::min(h, y0 + k_tile);
                    for (std::uint32_t x = x0; x < x1; ++x) {
                        std::uint32_t* d = dst + std::size_t{x} * h;
                        for (std::uint32_t y = y0; y < y1; ++y) d[y] = src[std::size_t{y} * w + x];
                    }
                }
            }
        },
        1);
}

bool radii_are_zero(float sigma) { return blur_radii(sigma) == BlurRadii{}; }

void blur_words(std::uint32_t* words, std::uint32_t w, std::uint32_t h, float sigma) {
    if (w == 0 || h == 0) return;
    const BlurRadii radii = blur_radii(sigma);
    if (radii == BlurRadii{}) return;
    std::vector<std::uint32_t> turned(std::size_t{w} * h);
    blur_rows(words, w, h, radii);
    // Columns become rows here, so the vertical blur reuses the row pass; width and height swap in
    // the two calls that follow.
    transpose(words, turned.data(), w, h);
    blur_rows(turned.data(), h, w, radii);
    transpose(turned.data(), words, h, w);
}

}  // namespace

// Expects w * h * 4 tightly packed bytes. Colours are averaged without regard to alpha, so with
// straight alpha the hidden colour of transparent pixels would bleed into their neighbours.
void blur_rgba_premul(std::uint8_t* data, std::uint32_t w, std::uint32_t h, float sigma) {
    if (w == 0 || h == 0 || radii_are_zero(sigma)) return;
    // The caller's bytes may be unaligned: work on a word copy.
    const std::size_t n = std::size_t{w} * h;
    std::vector<std::uint32_t> words(n);
    std::memcpy(words.data(), data, n * 4);
    blur_words(words.data(), w, h, sigma);
    std::memcpy(data, words.data(), n * 4);
}

void blur_rgba_premul(Pixmap& pixmap, float sigma) {
    blur_words(pixmap.words(), pixmap.width(), pixmap.height(), sigma);
}

}  // namespace qy::core::raster
