// Geometry edits: the pixel work (copying, mirroring, turning, resampling)
// and the transfer of object geometry under the same map.
//
// [SECTION] Helpers
// [SECTION] Object transfer
// [SECTION] Crop and trim
// [SECTION] Mirror and turns
// [SECTION] Resize and canvas

#include "core/imageops/geometry.hpp"

#include "core/basics/catmull_rom.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"
#include "core/model/document.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qy::core::imageops {

// [SECTION] Helpers

namespace {

constexpr float k_half_pi = 1.5707964f;
constexpr float k_pi = 3.1415927f;
constexpr float k_degree = 0.017453292f;

std::uint32_t load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// A new image of w × h with every pixel `fill`; none beyond the budget.
std::optional<RgbaImage> filled_image(std::uint64_t w, std::uint64_t h, Color fill) {
    if (!limits::fits_pixel_budget(w, h)) return std::nullopt;
    auto img = RgbaImage::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!img) return std::nullopt;
    if (fill != Color{0, 0, 0, 0}) img->fill(Rgba8{fill.r, fill.g, fill.b, fill.a});
    return std::move(*img);
}

// Copies `src` into `dst` with its top-left at (dx, dy), replacing pixels;
// what falls outside `dst` is cut off.
void paste(RgbaImage& dst, const RgbaImage& src, std::int64_t dx, std::int64_t dy) {
    const std::int64_t x0 = std::max<std::int64_t>(dx, 0);
    const std::int64_t x1 = std::min<std::int64_t>(dx + src.width(), dst.width());
    const std::int64_t y0 = std::max<std::int64_t>(dy, 0);
    const std::int64_t y1 = std::min<std::int64_t>(dy + src.height(), dst.height());
    if (x0 >= x1 || y0 >= y1) return;
    const auto rows = static_cast<std::uint32_t>(y1 - y0);
    parallel_rows(rows, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const auto y = static_cast<std::uint32_t>(y0 + r);
            std::memcpy(dst.row(y) + x0 * 4,
                        src.row(static_cast<std::uint32_t>(y - dy)) + (x0 - dx) * 4,
                        static_cast<std::size_t>(x1 - x0) * 4);
        }
    });
}

Point centre_of(const Rect& r) { return Point{r.x + r.w * 0.5f, r.y + r.h * 0.5f}; }

// The box of the four mapped corners of `r`.
template <typename Map>
Rect mapped_box(const Rect& r, const Map& p) {
    const Point c[4] = {p(Point{r.x, r.y}), p(Point{r.x + r.w, r.y}), p(Point{r.x, r.y + r.h}),
                        p(Point{r.x + r.w, r.y + r.h})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const Point& q : c) {
        x0 = std::fmin(x0, q.x), x1 = std::fmax(x1, q.x);
        y0 = std::fmin(y0, q.y), y1 = std::fmax(y1, q.y);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

void install(Document& doc, RgbaImage image) {
    doc.base = ImageRef::make(std::move(image));
    doc.mark_full();
}

// [SECTION] Turning pixels

// clamp(nearest(v), 0, hi) for hi <= 255, NaN giving 0; any sum of 256 or
// more ends at hi whatever its exact value, so no saturating conversion
// through long double is needed.
std::uint32_t byte_of(float v, std::uint32_t hi) {
    if (!(v > 0.0f)) return 0;
    const float r = v + 0.5f;
    const std::uint32_t b = r < 256.0f ? static_cast<std::uint32_t>(r) : 256u;
    return b < hi ? b : hi;
}

// floor(u) for |u| < 2^52 without a call into the maths library, keeping
// the sign of a zero as floor does.
double floor_of(double u) {
    double t = static_cast<double>(static_cast<std::int64_t>(u));
    if (t > u) t -= 1.0;
    return t == 0.0 ? std::copysign(0.0, u) : t;
}

#if defined(__SSE2__)
// A sample whose 4 × 4 block lies inside the source, waiting to be summed
// with others of its row.
struct InnerTap {
    const std::uint32_t* block;  // top-left tap
    float wx[4], wy[4];
    std::uint32_t x;
};

// The sixteen taps of each of N samples, one pixel a vector (lanes in the
// stored B, G, R, A order): every sample keeps the products and the order
// of sums of the plain loop, the samples only run side by side so their
// chains of additions overlap.
template <int N>
void inner_taps(const InnerTap* t, std::size_t stride, __m128* acc) {
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < N; ++k) acc[k] = _mm_setzero_ps();
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < N; ++k) {
            const std::uint32_t* srow = t[k].block + j * stride;
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow));
            const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
            const __m128 p[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)),
                                 _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))};
            const float wy = t[k].wy[j];
            for (int i = 0; i < 4; ++i)
                acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_set1_ps(t[k].wx[i] * wy), p[i]));
        }
    }
}
#endif

// The premultiplied source turned by theta about its centre onto an
// nw × nh canvas of `fill`, sampled bicubically at every target pixel's
// centre (taps outside the source count as transparent) and drawn
// source-over; returned as straight RGBA. One pass and one allocation:
// turning a large capture is bound by memory, not arithmetic. Samples
// whose block lies inside the source are summed four at a time.
std::optional<RgbaImage> turned_image(const Pixmap& src, std::uint32_t nw, std::uint32_t nh,
                                      float theta, Color fill) {
    auto made = RgbaImage::create(nw, nh);
    if (!made) return std::nullopt;
    RgbaImage out = std::move(*made);
    const std::uint32_t fa = fill.a;
    auto premul = [fa](std::uint32_t c) { return fa == 255 ? c : (c * fa + 127) / 255; };
    const std::uint32_t fill_p[4] = {premul(fill.r), premul(fill.g), premul(fill.b), fa};
    const std::int64_t sw = src.width(), sh = src.height();
    const std::size_t stride = sh > 1 ? std::size_t(src.row(1) - src.row(0)) : 0;
    // Target centre (x + 0.5, y + 0.5) back to source coordinates.
    const double cs = std::cos(double(theta)), sn = std::sin(double(theta));
    const double scx = sw / 2.0, scy = sh / 2.0, tcx = nw / 2.0, tcy = nh / 2.0;

    // Settles a sum into a valid premultiplied pixel (the kernel
    // overshoots), draws it over the fill and stores it as straight alpha.
    auto finish = [&](std::uint8_t* row, std::uint32_t x, const float acc[4], bool any) {
        std::uint32_t p[4] = {0, 0, 0, 0};
        if (any) {
            p[3] = byte_of(acc[3], 255);
            for (int c = 0; c < 3; ++c) p[c] = byte_of(acc[c], p[3]);
        }
        std::uint32_t d[4];
        if (p[3] == 255) {
            for (int c = 0; c < 4; ++c) d[c] = p[c];
        } else {
            const std::uint32_t inv = 255 - p[3];
            for (int c = 0; c < 4; ++c)
                d[c] = std::min<std::uint32_t>(255, p[c] + (fill_p[c] * inv + 127) / 255);
        }
        std::uint8_t* q = row + std::size_t{x} * 4;
        const std::uint32_t a = d[3];
        if (a == 0) return;  // stays (0, 0, 0, 0)
        if (a == 255) {
            q[0] = std::uint8_t(d[0]), q[1] = std::uint8_t(d[1]), q[2] = std::uint8_t(d[2]);
        } else {
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, (d[c] * 255 + a / 2) / a));
        }
        q[3] = static_cast<std::uint8_t>(a);
    };

    // What a pixel that samples nothing becomes: the fill alone.
    std::uint8_t fill_out[4] = {0, 0, 0, 0};
    {
        const float none[4] = {0, 0, 0, 0};
        finish(fill_out, 0, none, false);
    }

    parallel_rows(nh, [&](std::uint32_t y0, std::uint32_t y1) {
#if defined(__SSE2__)
        InnerTap pending[4];
        int npending = 0;
        auto flush = [&](std::uint8_t* row) {
            __m128 sums[4];
            if (npending == 4)
                inner_taps<4>(pending, stride, sums);
            else
                for (int k = 0; k < npending; ++k) inner_taps<1>(pending + k, stride, sums + k);
            for (int k = 0; k < npending; ++k) {
                alignas(16) float lanes[4];  // B, G, R, A as stored
                _mm_store_ps(lanes, sums[k]);
                const float acc[4] = {lanes[2], lanes[1], lanes[0], lanes[3]};
                finish(row, pending[k].x, acc, true);
            }
            npending = 0;
        };
#endif
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = out.row(y);
            const double dy = y + 0.5 - tcy;
            const double dy_sn = dy * sn, dy_cs = dy * cs;
            // Inverse turn; pixel centres of the source lie at .5.
            auto u_at = [&](std::uint32_t x) { return (x + 0.5 - tcx) * cs + dy_sn + scx - 0.5; };
            auto v_at = [&](std::uint32_t x) { return -(x + 0.5 - tcx) * sn + dy_cs + scy - 0.5; };
            // u and v, rounded or not, never turn back along a row, so each
            // bound holds on a prefix or a suffix of it and the pixels
            // sampled at all form one span; the rest are plain fill.
            std::uint32_t lo = 0, hi = nw;
            auto keep = [&](auto holds) {
                const bool first = holds(0u), last = holds(nw - 1);
                if (first == last) {
                    if (!first) lo = nw;
                    return;
                }
                std::uint32_t a = 0, b = nw - 1;  // holds(a) == first, holds(b) == last
                while (b - a > 1) {
                    const std::uint32_t m = a + (b - a) / 2;
                    (holds(m) == first ? a : b) = m;
                }
                if (first)
                    hi = std::min(hi, b);
                else
                    lo = std::max(lo, b);
            };
            keep([&](std::uint32_t x) { return u_at(x) > -2; });
            keep([&](std::uint32_t x) { return u_at(x) < double(sw) + 1; });
            keep([&](std::uint32_t x) { return v_at(x) > -2; });
            keep([&](std::uint32_t x) { return v_at(x) < double(sh) + 1; });
            if (lo > hi) lo = hi;
            if (fill_out[3] != 0) {
                for (std::uint32_t x = 0; x < lo; ++x)
                    std::memcpy(row + std::size_t{x} * 4, fill_out, 4);
                for (std::uint32_t x = hi; x < nw; ++x)
                    std::memcpy(row + std::size_t{x} * 4, fill_out, 4);
            }
            for (std::uint32_t x = lo; x < hi; ++x) {
                const double u = u_at(x);
                const double v = v_at(x);
                float acc[4] = {0, 0, 0, 0};
                bool any = false;
                if (u > -2 && u < double(sw) + 1 && v > -2 && v < double(sh) + 1) {
                    const double fu = floor_of(u), fv = floor_of(v);
                    const std::int64_t ix = static_cast<std::int64_t>(fu) - 1;
                    const std::int64_t iy = static_cast<std::int64_t>(fv) - 1;
                    const bool inside = ix >= 0 && iy >= 0 && ix + 3 < sw && iy + 3 < sh;
#if defined(__SSE2__)
                    if (inside) {
                        InnerTap& t = pending[npending++];
                        t.block = src.row(static_cast<std::uint32_t>(iy)) + ix;
                        catmull_rom_weights(float(u - fu), t.wx);
                        catmull_rom_weights(float(v - fv), t.wy);
                        t.x = x;
                        if (npending == 4) flush(row);
                        continue;
                    }
#endif
                    float wx[4], wy[4];
                    catmull_rom_weights(float(u - fu), wx);
                    catmull_rom_weights(float(v - fv), wy);
                    for (int j = 0; j < 4; ++j) {
                        const std::int64_t sy = iy + j;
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
                finish(row, x, acc, any);
            }
#if defined(__SSE2__)
            if (npending > 0) flush(row);
#endif
        }
    });
    return out;
}

// [SECTION] Object transfer

enum class MapKind : bool { Mirror, Turn };

// Moves every object with the point map `p`. Framed kinds keep their size
// and have their centre mapped. Under a turn, a drawn rotation turns the
// whole kind about the centre of its bounds, so the kind moves rigidly by
// where that pivot goes: for a callout the bounds hold the tail tips, and
// mapping the tips themselves as well would turn them twice once the
// rotation grows. Region kinds, which are never drawn turned, take the box
// of all four mapped corners, so a turned redaction covers at least what it
// covered.
template <typename Map>
void transfer_objects(Document& doc, const Map& p, MapKind how) {
    for (Object& o : doc.objects) {
        ObjectKind& k = o.kind;
        auto shift_centre = [&](const Rect& r) {
            const Point c = centre_of(r);
            const Point n = p(c);
            k.translate(n.x - c.x, n.y - c.y);
        };
        if (auto* a = std::get_if<ArrowObj>(&k.base())) {
            a->start = p(a->start);
            a->end = p(a->end);
            if (a->control) a->control = p(*a->control);
        } else if (auto* pen = std::get_if<PenObj>(&k.base())) {
            for (Point& q : pen->points) q = p(q);
        } else if (auto* hl = std::get_if<HighlighterObj>(&k.base())) {
            for (Point& q : hl->points) q = p(q);
        } else if (auto* st = std::get_if<StepObj>(&k.base())) {
            st->center = p(st->center);
        } else if (auto* c = std::get_if<CalloutObj>(&k.base())) {
            if (how == MapKind::Turn) {
                shift_centre(k.bounds());
            } else {
                for (Point& q : c->tails) q = p(q);
                const Point old_c = centre_of(c->rect);
                const Point n = p(old_c);
                c->rect.x += n.x - old_c.x;
                c->rect.y += n.y - old_c.y;
            }
        } else if (std::holds_alternative<BlurObj>(k) || std::holds_alternative<MagnifyObj>(k) ||
                   std::holds_alternative<SpotlightObj>(k)) {
            k.set_rect(mapped_box(*k.rect(), p));
        } else if (auto r = k.rect()) {
            // Shape, text, stamp, image, simplify.
            shift_centre(*r);
        }
    }
}

void add_rotation(Document& doc, float delta) {
    for (Object& o : doc.objects)
        if (o.kind.honours_rotation()) o.rotation += delta;
}

}  // namespace

// [SECTION] Crop and trim

bool crop(Document& doc, const IRect& r) {
    const RgbaImage& src = doc.base.image();
    const std::int64_t left = std::max<std::int64_t>(r.x, 0);
    const std::int64_t top = std::max<std::int64_t>(r.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{r.x} + r.w, src.width());
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{r.y} + r.h, src.height());
    if (right <= left || bottom <= top) return false;
    auto out = RgbaImage::create(static_cast<std::uint32_t>(right - left),
                                 static_cast<std::uint32_t>(bottom - top));
    if (!out) return false;
    paste(*out, src, -left, -top);
    doc.replace_base(std::move(*out), static_cast<float>(-left), static_cast<float>(-top));
    return true;
}

bool auto_trim(Document& doc, std::uint8_t tolerance) {
    const RgbaImage& img = doc.base.image();
    const std::uint32_t w = img.width(), h = img.height();
    if (w <= 1 || h <= 1) return false;
    const std::uint8_t* ref = img.row(0);
    auto differs = [&](const std::uint8_t* p) {
        for (int c = 0; c < 4; ++c)
            if (std::abs(int{p[c]} - int{ref[c]}) > tolerance) return true;
        return false;
    };
    // Per row, the first and one past the last column that does not match.
    std::vector<std::uint32_t> first(h, w), last(h, 0);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = img.row(y);
            std::uint32_t x = 0;
            while (x < w && !differs(row + std::size_t{x} * 4)) ++x;
            if (x == w) continue;
            first[y] = x;
            std::uint32_t e = w;
            while (e > x && !differs(row + std::size_t{e - 1} * 4)) --e;
            last[y] = e;
        }
    });
    std::uint32_t top = 0;
    while (top < h && first[top] == w) ++top;
    if (top == h) return false;
    std::uint32_t bottom = h;
    while (bottom > top && first[bottom - 1] == w) --bottom;
    std::uint32_t left = w, right = 0;
    for (std::uint32_t y = top; y < bottom; ++y) {
        left = std::min(left, first[y]);
        right = std::max(right, last[y]);
    }
    if (left == 0 && top == 0 && right == w && bottom == h) return false;
    return crop(doc, IRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                           right - left, bottom - top});
}

// [SECTION] Mirror and turns

void flip(Document& doc, Mirror mirror) {
    const bool horizontal = mirror == Mirror::LeftToRight;
    const RgbaImage& src = doc.base.image();
    const std::uint32_t w = src.width(), h = src.height();
    RgbaImage out = src;
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            if (!horizontal) {
                std::memcpy(out.row(y), src.row(h - 1 - y), src.stride());
                continue;
            }
            const std::uint8_t* s = src.row(y);
            std::uint8_t* d = out.row(y);
            for (std::uint32_t x = 0; x < w; ++x)
                store(d + std::size_t{w - 1 - x} * 4, load(s + std::size_t{x} * 4));
        }
    });
    install(doc, std::move(out));

    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (horizontal)
        transfer_objects(
            doc,
            [fw](Point q) {
                return Point{fw - q.x, q.y};
            },
            MapKind::Mirror);
    else
        transfer_objects(
            doc,
            [fh](Point q) {
                return Point{q.x, fh - q.y};
            },
            MapKind::Mirror);
    for (Object& o : doc.objects) {
        o.rotation = -o.rotation;
        if (auto* img = std::get_if<ImageObj>(&o.kind.base())) {
            if (horizontal)
                img->flip_h = !img->flip_h;
            else
                img->flip_v = !img->flip_v;
        }
    }
}

void rotate90(Document& doc, QuarterTurn turn) {
    const bool clockwise = turn == QuarterTurn::Clockwise;
    const RgbaImage& src = doc.base.image();
    const std::uint32_t w = src.width(), h = src.height();
    RgbaImage out = QY_MUST(RgbaImage::create(h, w));
    // Output row y is source column x = y (clockwise: read bottom to top) or
    // x = w − 1 − y (counter-clockwise: read top to bottom).
    parallel_rows(w, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* d = out.row(y);
            const std::size_t sx = std::size_t{clockwise ? y : w - 1 - y} * 4;
            for (std::uint32_t x = 0; x < h; ++x) {
                const std::uint32_t sy = clockwise ? h - 1 - x : x;
                store(d + std::size_t{x} * 4, load(src.row(sy) + sx));
            }
        }
    });
    install(doc, std::move(out));

    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (clockwise)
        transfer_objects(
            doc,
            [fh](Point q) {
                return Point{fh - q.y, q.x};
            },
            MapKind::Turn);
    else
        transfer_objects(
            doc,
            [fw](Point q) {
                return Point{q.y, fw - q.x};
            },
            MapKind::Turn);
    add_rotation(doc, clockwise ? k_half_pi : -k_half_pi);
}

void rotate180(Document& doc) {
    const RgbaImage& src = doc.base.image();
    const std::uint32_t w = src.width(), h = src.height();
    RgbaImage out = src;
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* s = src.row(h - 1 - y);
            std::uint8_t* d = out.row(y);
            for (std::uint32_t x = 0; x < w; ++x)
                store(d + std::size_t{w - 1 - x} * 4, load(s + std::size_t{x} * 4));
        }
    });
    install(doc, std::move(out));

    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    transfer_objects(
        doc,
        [fw, fh](Point q) {
            return Point{fw - q.x, fh - q.y};
        },
        MapKind::Turn);
    add_rotation(doc, k_pi);
}

bool rotate_arbitrary(Document& doc, Color fill, float degrees) {
    const float theta = degrees * k_degree;
    const std::uint32_t w = doc.base.width(), h = doc.base.height();
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const Rect b = Rect{0, 0, fw, fh}.rotated_bounds(theta);
    // The float sine of a quarter or half turn is not exactly 0, so the
    // bounds of a 60 x 24 image at 180 degrees come out a hair above 24;
    // a hundredth of a pixel is forgiven before rounding up.
    constexpr float k_slack = 0.01f;
    const std::uint32_t nw = std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(b.w - k_slack), 1);
    const std::uint32_t nh = std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(b.h - k_slack), 1);
    if (!limits::fits_pixel_budget(nw, nh) || nw > limits::k_max_pixmap_width) return false;
    auto out = turned_image(doc.base.pixmap(), nw, nh, theta, fill);
    if (!out) return false;
    install(doc, std::move(*out));

    const float nfw = static_cast<float>(nw), nfh = static_cast<float>(nh);
    const float cx = fw / 2.0f, cy = fh / 2.0f, ncx = nfw / 2.0f, ncy = nfh / 2.0f;
    if (theta == 0.0f) {
        transfer_objects(
            doc,
            [&](Point q) {
                return Point{q.x + (ncx - cx), q.y + (ncy - cy)};
            },
            MapKind::Turn);
    } else {
        const float cs = std::cos(theta), sn = std::sin(theta);
        transfer_objects(
            doc,
            [&](Point q) {
                const float x = q.x - cx, y = q.y - cy;
                return Point{x * cs - y * sn + ncx, x * sn + y * cs + ncy};
            },
            MapKind::Turn);
    }
    add_rotation(doc, theta);
    return true;
}

// [SECTION] Resize and canvas

namespace {

resample::Filter filter_of(std::uint8_t index) {
    switch (index) {
        case 0:
            return resample::Filter::Nearest;
        case 1:
            return resample::Filter::Bilinear;
        case 2:
            return resample::Filter::CatmullRom;
        default:
            return resample::Filter::Lanczos3;
    }
}

struct ScaleObject {
    float sx, sy, m;

    Point pt(Point p) const { return Point{p.x * sx, p.y * sy}; }
    Rect rc(const Rect& r) const { return Rect{r.x * sx, r.y * sy, r.w * sx, r.h * sy}; }

    void operator()(ArrowObj& a) const {
        a.start = pt(a.start);
        a.end = pt(a.end);
        if (a.control) a.control = pt(*a.control);
        a.stroke.width *= m;
    }
    void operator()(TextObj& t) const {
        t.rect = rc(t.rect);
        t.style.font.size *= sy;
    }
    void operator()(CalloutObj& c) const {
        c.rect = rc(c.rect);
        for (Point& q : c.tails) q = pt(q);
        c.text_style.font.size *= sy;
    }
    void operator()(PenObj& p) const {
        for (Point& q : p.points) q = pt(q);
        p.stroke.width *= m;
    }
    void operator()(HighlighterObj& h) const {
        for (Point& q : h.points) q = pt(q);
        h.width *= m;
    }
    void operator()(StepObj& s) const {
        s.center = pt(s.center);
        s.size *= m;
    }
    // Shape, stamp, image, blur, magnify, spotlight, simplify.
    template <typename K>
    void operator()(K& k) const {
        k.rect = rc(k.rect);
    }
};

}  // namespace

bool resize(Document& doc, std::uint32_t width, std::uint32_t height, std::uint8_t filter) {
    const std::uint32_t w = doc.base.width(), h = doc.base.height();
    if (width == 0 || height == 0 || (width == w && height == h)) return false;
    if (!limits::fits_pixel_budget(width, height)) return false;
    auto out = resample::resize(doc.base.image(), width, height, filter_of(filter));
    if (!out) return false;
    install(doc, std::move(*out));

    // A base with no pixels scales nothing meaningful; keep objects finite.
    const float sx = w ? static_cast<float>(width) / static_cast<float>(w) : 1.0f;
    const float sy = h ? static_cast<float>(height) / static_cast<float>(h) : 1.0f;
    const ScaleObject scale{sx, sy, (sx + sy) * 0.5f};
    for (Object& o : doc.objects) std::visit(scale, static_cast<ObjectKindVariant&>(o.kind));
    return true;
}

bool canvas_size(Document& doc, std::uint32_t width, std::uint32_t height, std::uint8_t anchor,
                 Color fill) {
    anchor = std::min<std::uint8_t>(anchor, 8);
    const float fx = (anchor % 3) * 0.5f, fy = (anchor / 3) * 0.5f;
    const RgbaImage& src = doc.base.image();
    const float dw = static_cast<float>(width) - static_cast<float>(src.width());
    const float dh = static_cast<float>(height) - static_cast<float>(src.height());
    const std::int32_t dx = saturate_round<std::int32_t>(dw * fx);
    const std::int32_t dy = saturate_round<std::int32_t>(dh * fy);
    auto out =
        filled_image(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), fill);
    if (!out) return false;
    paste(*out, src, dx, dy);
    doc.replace_base(std::move(*out), static_cast<float>(dx), static_cast<float>(dy));
    return true;
}

bool expand_to_fit_objects(Document& doc, Color fill) {
    bool any = false;
    Rect u;
    for (const Object& o : doc.objects) {
        if (o.hidden) continue;
        any = true;
        const Rect v = o.visual_bounds();
        if (u.x == 0.0f && u.y == 0.0f && u.w == 0.0f && u.h == 0.0f) {
            u = v;
            continue;
        }
        const float x0 = std::fmin(u.x, v.x), y0 = std::fmin(u.y, v.y);
        const float x1 = std::fmax(u.x + u.w, v.x + v.w), y1 = std::fmax(u.y + u.h, v.y + v.h);
        u = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    if (!any) return false;
    const RgbaImage& src = doc.base.image();
    const float x0 = std::fmin(u.x, 0.0f), y0 = std::fmin(u.y, 0.0f);
    const float x1 = std::fmax(u.x + u.w, static_cast<float>(src.width()));
    const float y1 = std::fmax(u.y + u.h, static_cast<float>(src.height()));
    const std::int64_t left = saturate_floor<std::int32_t>(x0);
    const std::int64_t top = saturate_floor<std::int32_t>(y0);
    const std::int64_t right = saturate_ceil<std::int32_t>(x1);
    const std::int64_t bottom = saturate_ceil<std::int32_t>(y1);
    const std::int64_t nw = std::max<std::int64_t>(right - left, 0);
    const std::int64_t nh = std::max<std::int64_t>(bottom - top, 0);
    if (left == 0 && top == 0 && nw == src.width() && nh == src.height()) return false;
    auto out = filled_image(static_cast<std::uint64_t>(nw), static_cast<std::uint64_t>(nh), fill);
    if (!out) return false;
    paste(*out, src, -left, -top);
    doc.replace_base(std::move(*out), static_cast<float>(-left), static_cast<float>(-top));
    return true;
}

}  // namespace qy::core::imageops
