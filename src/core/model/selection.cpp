#include "core/model/selection.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// [SECTION] Coverage fill
// [SECTION] Builders
// [SECTION] Operations
// [SECTION] Magic wand

namespace qy::core {

namespace {

// [SECTION] Coverage fill
//
// Paths are filled by cairo into A8 scratch tiles that are copied into the
// mask. cairo refuses surfaces with a side above 32767 px and works in 24.8
// fixed point (about ±8.3 million), so large masks are filled tile by tile
// and every coordinate handed to cairo is kept near its tile.

constexpr std::uint32_t k_tile_cols = 32764;  // ≤ 32767 and a multiple of 4
constexpr std::size_t k_tile_bytes = std::size_t{32} << 20;
// Ellipses whose edges and mask lie within this reach are drawn with cairo's
// arc; beyond it their coordinates could leave cairo's fixed-point range.
constexpr double k_cairo_reach = 1 << 21;

struct Region {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The pixels a shape with these float bounds can touch, within the mask.
Region touched(const Mask& m, double left, double top, double right, double bottom) {
    auto clampd = [](double v, std::uint32_t hi) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= hi) return hi;
        return static_cast<std::uint32_t>(v);
    };
    return Region{clampd(std::floor(left) - 1, m.width), clampd(std::floor(top) - 1, m.height),
                  clampd(std::ceil(right) + 1, m.width), clampd(std::ceil(bottom) + 1, m.height)};
}

// Fills the path that draw(cr, x0, y0, tile_w, tile_h) builds (even-odd,
// anti-aliased) into one A8 surface whose device pixel (0, 0) is mask pixel
// (x0, y0). Returns false when cairo could not make the surface.
template <typename Draw>
bool fill_surface(cairo_surface_t* surface, std::uint32_t x0, std::uint32_t y0, std::uint32_t tw,
                  std::uint32_t th, Draw& draw) {
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_t* cr = cairo_create(surface);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        draw(cr, x0, y0, tw, th);
        cairo_fill(cr);
        cairo_surface_flush(surface);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    cairo_destroy(cr);
    return ok;
}

// Fills `region` of a zeroed mask tile by tile. Where the mask rows suit
// cairo (a multiple of 4 bytes, at most 32767 px) cairo draws straight into
// them in bands; otherwise each tile goes through a scratch surface.
template <typename Draw>
void fill_tiles(Mask& mask, Region region, Draw&& draw) {
    if (region.empty()) return;
    const auto max_side = static_cast<std::uint32_t>(limits::k_cairo_max_side);
    if (mask.width % 4 == 0 && mask.width <= max_side) {
        for (std::uint32_t y0 = region.y0; y0 < region.y1; y0 += max_side) {
            const std::uint32_t th = std::min(max_side, region.y1 - y0);
            cairo_surface_t* surface = cairo_image_surface_create_for_data(
                mask.row(y0), CAIRO_FORMAT_A8, static_cast<int>(mask.width), static_cast<int>(th),
                static_cast<int>(mask.width));
            if (!fill_surface(surface, 0, y0, mask.width, th, draw)) {
                // Leave no half-drawn band behind.
                for (std::uint32_t j = 0; j < th; ++j) std::memset(mask.row(y0 + j), 0, mask.width);
            }
            cairo_surface_destroy(surface);
        }
        return;
    }
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t x0 = region.x0; x0 < region.x1; x0 += k_tile_cols) {
        const std::uint32_t tw = std::min(k_tile_cols, region.x1 - x0);
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, static_cast<int>(tw));
        QY_ASSERT(stride > 0);
        const std::size_t rows_fit = std::max<std::size_t>(1, k_tile_bytes / stride);
        const auto band = static_cast<std::uint32_t>(std::min<std::size_t>(rows_fit, max_side));
        for (std::uint32_t y0 = region.y0; y0 < region.y1; y0 += band) {
            const std::uint32_t th = std::min(band, region.y1 - y0);
            scratch.assign(std::size_t(stride) * th, 0);
            cairo_surface_t* surface = cairo_image_surface_create_for_data(
                scratch.data(), CAIRO_FORMAT_A8, static_cast<int>(tw), static_cast<int>(th),
                stride);
            if (fill_surface(surface, x0, y0, tw, th, draw)) {
                for (std::uint32_t j = 0; j < th; ++j)
                    std::memcpy(mask.row(y0 + j) + x0, scratch.data() + std::size_t(stride) * j,
                                tw);
            }
            cairo_surface_destroy(surface);
        }
    }
}

struct DPoint {
    double x, y;
};

// Sutherland–Hodgman against one axis-aligned half-plane. Clipping a closed
// outline to a box keeps its winding number at every point inside the box,
// so the even-odd fill there is unchanged.
template <typename Inside, typename Cross>
void clip_half(const std::vector<DPoint>& in, std::vector<DPoint>& out, Inside inside,
               Cross cross) {
    out.clear();
    if (in.empty()) return;
    DPoint prev = in.back();
    bool prev_in = inside(prev);
    for (const DPoint& cur : in) {
        const bool cur_in = inside(cur);
        if (cur_in != prev_in) out.push_back(cross(prev, cur));
        if (cur_in) out.push_back(cur);
        prev = cur;
        prev_in = cur_in;
    }
}

void clip_to_box(std::vector<DPoint>& poly, double x0, double y0, double x1, double y1) {
    std::vector<DPoint> tmp;
    auto at_x = [](double x) {
        return [x](DPoint a, DPoint b) {
            const double t = (x - a.x) / (b.x - a.x);
            return DPoint{x, a.y + (b.y - a.y) * t};
        };
    };
    auto at_y = [](double y) {
        return [y](DPoint a, DPoint b) {
            const double t = (y - a.y) / (b.y - a.y);
            return DPoint{a.x + (b.x - a.x) * t, y};
        };
    };
    clip_half(
        poly, tmp, [&](DPoint p) { return p.x >= x0; }, at_x(x0));
    clip_half(
        tmp, poly, [&](DPoint p) { return p.x <= x1; }, at_x(x1));
    clip_half(
        poly, tmp, [&](DPoint p) { return p.y >= y0; }, at_y(y0));
    clip_half(
        tmp, poly, [&](DPoint p) { return p.y <= y1; }, at_y(y1));
}

void fill_polygon(Mask& mask, std::span<const Point> points) {
    double left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (const Point& p : points) {
        left = std::min<double>(left, p.x);
        right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y);
        bottom = std::max<double>(bottom, p.y);
    }
    std::vector<DPoint> poly;
    fill_tiles(
        mask, touched(mask, left, top, right, bottom),
        [&](cairo_t* cr, std::uint32_t x0, std::uint32_t y0, std::uint32_t tw, std::uint32_t th) {
            poly.clear();
            for (const Point& p : points) poly.push_back({p.x - double(x0), p.y - double(y0)});
            clip_to_box(poly, -2, -2, tw + 2.0, th + 2.0);
            if (poly.empty()) return;
            cairo_move_to(cr, poly[0].x, poly[0].y);
            for (std::size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
            cairo_close_path(cr);
        });
}

// Coverage of an ellipse by exact horizontal spans on 16 sub-rows a pixel:
// used where the ellipse is too large for cairo's fixed-point coordinates.
void fill_ellipse_spans(Mask& mask, double cx, double cy, double rx, double ry) {
    const Region reg = touched(mask, cx - rx, cy - ry, cx + rx, cy + ry);
    if (reg.empty()) return;
    constexpr int k_sub = 16;
    const std::uint32_t n = reg.x1 - reg.x0;
    parallel_rows(reg.y1 - reg.y0, [&](std::uint32_t r0, std::uint32_t r1) {
        std::vector<double> part(n + 1), run(n + 1);
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint32_t y = reg.y0 + r;
            std::fill(part.begin(), part.end(), 0.0);
            std::fill(run.begin(), run.end(), 0.0);
            for (int s = 0; s < k_sub; ++s) {
                const double dy = (y + (s + 0.5) / k_sub - cy) / ry;
                if (!(std::fabs(dy) < 1)) continue;
                const double half = rx * std::sqrt(1 - dy * dy);
                const double xl = std::max(cx - half, double(reg.x0)) - reg.x0;
                const double xr = std::min(cx + half, double(reg.x1)) - reg.x0;
                if (!(xl < xr)) continue;
                const auto il = static_cast<std::uint32_t>(xl);
                const auto ir = std::min(static_cast<std::uint32_t>(xr), n);
                if (il == ir) {
                    part[il] += xr - xl;
                    continue;
                }
                part[il] += il + 1 - xl;
                run[il + 1] += 1;
                run[ir] -= 1;
                if (ir < n) part[ir] += xr - ir;
            }
            std::uint8_t* out = mask.row(y) + reg.x0;
            double level = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                level += run[i];
                const double v = (level + part[i]) / k_sub * 255.0;
                out[i] = saturate_round<std::uint8_t>(std::min(v, 255.0));
            }
        }
    });
}

void fill_ellipse(Mask& mask, double cx, double cy, double rx, double ry) {
    const bool near = std::fabs(cx) + rx <= k_cairo_reach && std::fabs(cy) + ry <= k_cairo_reach &&
                      mask.width <= k_cairo_reach && mask.height <= k_cairo_reach;
    if (!near) {
        fill_ellipse_spans(mask, cx, cy, rx, ry);
        return;
    }
    fill_tiles(mask, touched(mask, cx - rx, cy - ry, cx + rx, cy + ry),
               [&](cairo_t* cr, std::uint32_t x0, std::uint32_t y0, std::uint32_t, std::uint32_t) {
                   cairo_save(cr);
                   cairo_translate(cr, cx - x0, cy - y0);
                   cairo_scale(cr, rx, ry);
                   cairo_new_sub_path(cr);
                   cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                   cairo_close_path(cr);
                   cairo_restore(cr);
               });
}

// [SECTION] Magic wand helpers

// Per-channel tables of the values within tolerance of the seed, so a
// match is four loads and no arithmetic.
struct Matcher {
    std::uint8_t ok[4][256];

    Matcher(Rgba8 seed, int tolerance) {
        const int sc[4] = {seed.r, seed.g, seed.b, seed.a};
        for (int c = 0; c < 4; ++c)
            for (int v = 0; v < 256; ++v) ok[c][v] = std::abs(v - sc[c]) <= tolerance;
    }
    bool operator()(const std::uint8_t* p) const {
        return ok[0][p[0]] & ok[1][p[1]] & ok[2][p[2]] & ok[3][p[3]];
    }
};

// Writes `mark` or 0 to out[x] for each of the n pixels at `px` by whether
// every channel lies within `tolerance` of the seed's.
void match_row(const std::uint8_t* px, std::uint8_t* out, std::uint32_t n, Rgba8 seed,
               std::uint8_t tolerance, const Matcher& match, std::uint8_t mark) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // |p − s| per byte by two saturating subtractions; a pixel is within
    // tolerance when max(|p − s| − t, 0) is 0 in all four of its bytes.
    // Sixteen pixels a step: the four lane results narrow to 16 bytes of
    // all ones or zero, which select the mark.
    const std::uint32_t seed_word = std::uint32_t{seed.r} | std::uint32_t{seed.g} << 8 |
                                    std::uint32_t{seed.b} << 16 | std::uint32_t{seed.a} << 24;
    const __m128i s = _mm_set1_epi32(static_cast<int>(seed_word));
    const __m128i t = _mm_set1_epi8(static_cast<char>(tolerance));
    const __m128i zero = _mm_setzero_si128();
    const __m128i marks = _mm_set1_epi8(static_cast<char>(mark));
    auto hit = [&](std::uint32_t i) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * i));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(p, s), _mm_subs_epu8(s, p));
        return _mm_cmpeq_epi32(_mm_subs_epu8(d, t), zero);
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i lo = _mm_packs_epi32(hit(x), hit(x + 4));
        const __m128i hi = _mm_packs_epi32(hit(x + 8), hit(x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_and_si128(_mm_packs_epi16(lo, hi), marks));
    }
#else
    (void)seed, (void)tolerance;
#endif
    for (; x < n; ++x) out[x] = match(px + 4 * x) ? mark : 0;
}

// The fill's view of the mask: one buffer of rows without gaps. Scans load
// sixteen bytes at a time and may look past the span they were asked about
// (never past the buffer); the bits they do not need are masked off.
struct MaskScan {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t v;

    // Bit k set when data[i + k] == v; bytes past the buffer count as not.
    std::uint32_t bits(std::size_t i) const {
#if defined(__SSE2__)
        if (i + 16 <= size) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            return static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(v)))));
        }
#endif
        std::uint32_t out = 0;
        for (std::size_t k = 0; k < 16 && i + k < size; ++k)
            out |= std::uint32_t{data[i + k] == v} << k;
        return out;
    }

    // The first index in [from, to) of the row at `row0` whose byte is not
    // `v`; `to` when none.
    std::uint32_t skip_run(std::size_t row0, std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t x = from; x < to; x += 16)
            if (const std::uint32_t other = ~bits(row0 + x) & 0xffff)
                return std::min(to, x + static_cast<std::uint32_t>(std::countr_zero(other)));
        return to;
    }

    // The lowest index i <= from with row[i..from] all `v`, when row[from] is.
    std::uint32_t skip_run_left(std::size_t row0, std::uint32_t from) const {
        std::uint32_t x = from;  // row[x..from] are all v
        while (x > 0) {
            const std::size_t end = row0 + x;  // the 16 bytes before end
            if (end < 16) {
                while (x > 0 && data[row0 + x - 1] == v) --x;
                return x;
            }
            const std::size_t start = end - 16;
            std::uint32_t other = ~bits(start) & 0xffff;
            if (start < row0) other |= (1u << (row0 - start)) - 1;  // the row above
            if (other != 0) {
                const auto last = static_cast<std::uint32_t>(31 - std::countl_zero(other));
                return static_cast<std::uint32_t>(start + last + 1 - row0);
            }
            x -= 16;
        }
        return 0;
    }

    // Calls push(i) for the first index of every run of `v` bytes in
    // row[l..r] (a run reaching in from the left of l counts from l).
    template <class Push>
    void for_each_run_start(std::size_t row0, std::uint32_t l, std::uint32_t r, Push&& push) const {
        std::uint32_t prev = 0;  // whether the byte before the chunk was v (not at l)
        for (std::uint32_t x = l; x <= r; x += 16) {
            std::uint32_t hits = bits(row0 + x);
            if (r - x < 15) hits &= (2u << (r - x)) - 1;
            for (std::uint32_t starts = hits & ~((hits << 1) | prev); starts != 0;
                 starts &= starts - 1)
                push(x + static_cast<std::uint32_t>(std::countr_zero(starts)));
            prev = (hits >> 15) & 1;
        }
    }
};

}  // namespace

// [SECTION] Builders

Selection::Selection(std::uint32_t width, std::uint32_t height)
    : m_mask(QY_MUST(
          Mask::create(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)))) {}

Selection Selection::all(std::uint32_t width, std::uint32_t height) {
    Selection s(width, height);
    std::fill(s.m_mask.coverage.begin(), s.m_mask.coverage.end(), 255);
    s.m_bounds = IRect{0, 0, s.m_mask.width, s.m_mask.height};
    return s;
}

Selection Selection::empty(std::uint32_t width, std::uint32_t height) {
    return Selection(width, height);
}

Selection Selection::rect(std::uint32_t width, std::uint32_t height, const Rect& r) {
    Selection s(width, height);
    // fmin keeps the position when position + size is not a number.
    const float left = std::fmin(r.x, r.x + r.w);
    const float top = std::fmin(r.y, r.y + r.h);
    auto edge = [](float v, std::uint32_t limit) {
        return std::min(saturate_round<std::uint32_t>(v), limit);  // NaN and negatives give 0
    };
    const std::uint32_t c0 = edge(left, UINT32_MAX);
    const std::uint32_t c1 = edge(left + std::fabs(r.w), width);
    const std::uint32_t r0 = edge(top, UINT32_MAX);
    const std::uint32_t r1 = edge(top + std::fabs(r.h), height);
    if (c0 < c1 && r0 < r1) {
        for (std::uint32_t y = r0; y < r1; ++y) std::memset(s.m_mask.row(y) + c0, 255, c1 - c0);
        s.m_bounds =
            IRect{static_cast<std::int32_t>(c0), static_cast<std::int32_t>(r0), c1 - c0, r1 - r0};
    }
    return s;
}

Selection Selection::ellipse(std::uint32_t width, std::uint32_t height, const Rect& r) {
    Selection s(width, height);
    const float ex = std::fmax(std::fabs(r.w), 0.01f);
    const float ey = std::fmax(std::fabs(r.h), 0.01f);
    const float left = std::fmin(r.x, r.x + r.w);
    const float top = std::fmin(r.y, r.y + r.h);
    const float right = left + ex;
    const float bottom = top + ey;
    constexpr float k_max = std::numeric_limits<float>::max();
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom) || ex >= k_max || ey >= k_max)
        return s;
    const double rx = double(ex) / 2, ry = double(ey) / 2;
    fill_ellipse(s.m_mask, double(left) + rx, double(top) + ry, rx, ry);
    s.rescan_bounds();
    return s;
}

Selection Selection::polygon(std::uint32_t width, std::uint32_t height,
                             std::span<const Point> points) {
    Selection s(width, height);
    // Fewer than three points enclose nothing; a point that is not finite
    // makes a path the rasteriser refuses.
    if (points.size() < 3) return s;
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return s;
    fill_polygon(s.m_mask, points);
    s.rescan_bounds();
    return s;
}

// [SECTION] Operations

void Selection::rescan_bounds() {
    const std::uint32_t w = m_mask.width;
    std::mutex merge;
    std::uint32_t min_x = w, max_x = 0, min_y = m_mask.height, max_y = 0;
    bool any = false;
    parallel_rows(m_mask.height, [&](std::uint32_t y0, std::uint32_t y1) {
        std::uint32_t lx = w, hx = 0, ly = UINT32_MAX, hy = 0;
        bool found = false;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = m_mask.row(y);
            std::uint32_t first = 0;
            while (first < w && row[first] == 0) ++first;
            if (first == w) continue;
            std::uint32_t last = w - 1;
            while (row[last] == 0) --last;
            found = true;
            lx = std::min(lx, first);
            hx = std::max(hx, last);
            ly = std::min(ly, y);
            hy = std::max(hy, y);
        }
        if (!found) return;
        std::lock_guard lock(merge);
        any = true;
        min_x = std::min(min_x, lx);
        max_x = std::max(max_x, hx);
        min_y = std::min(min_y, ly);
        max_y = std::max(max_y, hy);
    });
    if (!any) {
        m_bounds = IRect{};
        return;
    }
    m_bounds = IRect{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_y),
                     max_x - min_x + 1, max_y - min_y + 1};
}

void Selection::invert() {
    const std::uint32_t w = m_mask.width;
    parallel_rows(m_mask.height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = m_mask.row(y);
            for (std::uint32_t x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(255 - row[x]);
        }
    });
    rescan_bounds();
}

void Selection::combine(const Selection& other, CombineMode mode) {
    if (mode == CombineMode::Replace) {
        *this = other;
        return;
    }
    std::uint8_t* dst = m_mask.coverage.data();
    const std::uint8_t* src = other.m_mask.coverage.data();
    const std::size_t n = std::min(m_mask.coverage.size(), other.m_mask.coverage.size());
    constexpr std::size_t k_chunk = std::size_t{1} << 16;
    const auto chunks = static_cast<std::uint32_t>((n + k_chunk - 1) / k_chunk);
    parallel_rows(
        chunks,
        [&](std::uint32_t c0, std::uint32_t c1) {
            const std::size_t i0 = std::size_t{c0} * k_chunk;
            const std::size_t i1 = std::min(n, std::size_t{c1} * k_chunk);
            switch (mode) {
                case CombineMode::Replace:
                    break;
                case CombineMode::Add:
                    for (std::size_t i = i0; i < i1; ++i) dst[i] = std::max(dst[i], src[i]);
                    break;
                case CombineMode::Subtract:
                    for (std::size_t i = i0; i < i1; ++i)
                        dst[i] = static_cast<std::uint8_t>(dst[i] > src[i] ? dst[i] - src[i] : 0);
                    break;
                case CombineMode::Intersect:
                    for (std::size_t i = i0; i < i1; ++i) dst[i] = std::min(dst[i], src[i]);
                    break;
            }
        },
        1);
    rescan_bounds();
}

bool Selection::contains(float x, float y) const {
    if (!(x >= 0.0f) || !(y >= 0.0f)) return false;
    if (x >= static_cast<float>(m_mask.width) || y >= static_cast<float>(m_mask.height))
        return false;
    // Float compares above can pass for x just below a width that is not
    // exactly representable; keep the index inside the mask regardless.
    const auto ix = std::min(saturate_cast<std::uint32_t>(x), m_mask.width - 1);
    const auto iy = std::min(saturate_cast<std::uint32_t>(y), m_mask.height - 1);
    return m_mask.at(ix, iy) >= k_inside;
}

RgbaImage Selection::extract(const RgbaImage& image) const {
    const std::uint32_t ow = std::max<std::uint32_t>(m_bounds.w, 1);
    const std::uint32_t oh = std::max<std::uint32_t>(m_bounds.h, 1);
    RgbaImage out = QY_MUST(RgbaImage::create(ow, oh));
    const std::int64_t max_x = std::min(m_mask.width, image.width());
    const std::int64_t max_y = std::min(m_mask.height, image.height());
    for (std::uint32_t j = 0; j < m_bounds.h; ++j) {
        const std::int64_t sy = std::int64_t{m_bounds.y} + j;
        if (sy < 0 || sy >= max_y) continue;
        for (std::uint32_t k = 0; k < m_bounds.w; ++k) {
            const std::int64_t sx = std::int64_t{m_bounds.x} + k;
            if (sx < 0 || sx >= max_x) continue;
            const std::uint32_t c =
                m_mask.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
            if (c == 0) continue;
            Rgba8 p = image.pixel(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
            p.a = static_cast<std::uint8_t>(p.a * c / 255);
            out.set_pixel(k, j, p);
        }
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Selection::edge_pixels() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const IRect b = m_bounds;
    if (b.w == 0 || b.h == 0) return out;
    if (std::int64_t{b.x} + b.w > INT32_MAX || std::int64_t{b.y} + b.h > INT32_MAX) return out;
    const std::int64_t w = m_mask.width, h = m_mask.height;
    auto inside = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < w && y < h &&
               m_mask.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) >= k_inside;
    };
    for (std::int64_t y = b.y; y < std::int64_t{b.y} + b.h; ++y) {
        if (y < 0 || y >= h) continue;
        for (std::int64_t x = b.x; x < std::int64_t{b.x} + b.w; ++x) {
            if (x < 0 || x >= w) continue;
            if (!inside(x, y)) continue;
            if (inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1))
                continue;
            out.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        }
    }
    return out;
}

// [SECTION] Magic wand

Selection Selection::magic_wand(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                std::uint8_t tolerance, bool contiguous) {
    Selection s(image.width(), image.height());
    const std::uint32_t w = image.width(), h = image.height();
    if (x >= w || y >= h) return s;
    const Matcher match(image.pixel(x, y), tolerance);
    Mask& m = s.m_mask;

    // Global mode marks every match 255. Contiguous mode first marks every
    // match with 1 (a candidate), fills the seed's region from 1 to 255, and
    // then clears the candidates it did not reach: the mask is the only
    // per-pixel state, and a candidate test is one byte compare.
    const std::uint8_t mark = contiguous ? 1 : 255;
    const Rgba8 seed = image.pixel(x, y);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t yy = y0; yy < y1; ++yy)
            match_row(image.row(yy), m.row(yy), w, seed, tolerance, match, mark);
    });
    if (!contiguous) {
        s.rescan_bounds();
        return s;
    }

    // Scanline fill with an explicit stack. One seed is pushed per run of
    // candidates next to a filled run (not one per pixel), so the stack
    // stays small even on a uniform image. Runs are found sixteen bytes at
    // a time, and the bounds are kept as the fill goes.
    constexpr std::uint8_t k_open = 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    stack.emplace_back(x, y);
    std::uint32_t min_x = x, max_x = x, min_y = y, max_y = y;
    const MaskScan scan{m.coverage.data(), m.coverage.size(), k_open};
    auto push_runs = [&](std::uint32_t l, std::uint32_t r, std::uint32_t yy) {
        scan.for_each_run_start(std::size_t{yy} * w, l, r,
                                [&](std::uint32_t c) { stack.emplace_back(c, yy); });
    };
    while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        const std::size_t row0 = std::size_t{sy} * w;
        std::uint8_t* row = m.coverage.data() + row0;
        if (row[sx] != k_open) continue;
        const std::uint32_t l = scan.skip_run_left(row0, sx);
        const std::uint32_t r = scan.skip_run(row0, sx, w) - 1;
        std::memset(row + l, 255, r - l + 1);
        min_x = std::min(min_x, l), max_x = std::max(max_x, r);
        min_y = std::min(min_y, sy), max_y = std::max(max_y, sy);
        if (sy > 0) push_runs(l, r, sy - 1);
        if (sy + 1 < h) push_runs(l, r, sy + 1);
    }
    // Candidates the fill did not reach are cleared; outside the filled
    // bounds that is every byte.
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t yy = y0; yy < y1; ++yy) {
            std::uint8_t* row = m.row(yy);
            if (yy < min_y || yy > max_y) {
                std::memset(row, 0, w);
                continue;
            }
            std::memset(row, 0, min_x);
            std::uint32_t xx = min_x;
#if defined(__SSE2__)
            // A filled byte is 255, all ones: comparing with it gives the byte.
            for (const __m128i filled = _mm_set1_epi8(-1); xx + 16 <= max_x + 1; xx += 16) {
                auto* p = reinterpret_cast<__m128i*>(row + xx);
                _mm_storeu_si128(p, _mm_cmpeq_epi8(_mm_loadu_si128(p), filled));
            }
#endif
            for (; xx <= max_x; ++xx) row[xx] = static_cast<std::uint8_t>(row[xx] == 255 ? 255 : 0);
            std::memset(row + max_x + 1, 0, w - max_x - 1);
        }
    });
    s.m_bounds = IRect{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_y),
                       max_x - min_x + 1, max_y - min_y + 1};
    return s;
}

}  // namespace qy::core
