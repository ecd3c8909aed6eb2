#include "core/model/selection.hpp"

#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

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
// Shapes are filled by our own scan converters, polygons by exact area and
// ellipses by exact spans on sub-rows (see each). Pixel rows are
// independent, so bands of them run on the pool, and every row is computed
// from the shape alone (no stepping from a band's first row), in the same
// order whatever the split: the split never shows in the mask. Coordinates
// are doubles throughout, so shapes far beyond the mask are clipped, never
// mis-filled.

constexpr int k_sub = 16;         // sub-rows a pixel row
constexpr int k_x_shift = 8;      // 1/256 px across
constexpr std::int64_t k_x_one = std::int64_t{1} << k_x_shift;
constexpr int k_full = k_sub << k_x_shift;  // the sum over a fully covered pixel

// The pixels a shape with these float bounds can touch, within the mask
// (empty when none).
IRect touched(const Mask& m, double left, double top, double right, double bottom) {
    auto clampd = [](double v, std::uint32_t hi) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= hi) return hi;
        return static_cast<std::uint32_t>(v);
    };
    const std::uint32_t x0 = clampd(std::floor(left) - 1, m.width);
    const std::uint32_t y0 = clampd(std::floor(top) - 1, m.height);
    const std::uint32_t x1 = clampd(std::ceil(right) + 1, m.width);
    const std::uint32_t y1 = clampd(std::ceil(bottom) + 1, m.height);
    if (x0 >= x1 || y0 >= y1) return {};
    return IRect{std::int32_t(x0), std::int32_t(y0), x1 - x0, y1 - y0};
}

// The coverage byte of a pixel from the sum of its sub-row spans in
// 1/256 px (k_full when fully covered), halves up.
std::uint8_t coverage_byte(std::int32_t v) {
    return static_cast<std::uint8_t>((v * 255 + k_full / 2) / k_full);
}

// The x of a span end in 1/256 px from a row's first cell, clamped to
// [0, n · 256], halves up.
std::int64_t fixed_x(double x, std::uint32_t n) {
    const double v = x * double(k_x_one);
    const double hi = double(n) * double(k_x_one);
    if (!(v > 0)) return 0;
    if (v >= hi) return static_cast<std::int64_t>(hi);
    return static_cast<std::int64_t>(v + 0.5);
}

// The height of sub-row s of pixel row y.
double sub_row_y(std::uint32_t y, int s) { return double(y) + (s + 0.5) / k_sub; }

// A piece of a polygon outline that is not horizontal, top end first, in
// mask coordinates with x from the region's first column; `dir` is +1 for
// a piece drawn downwards, −1 upwards.
struct Edge {
    double top, bottom, x_top, dxdy, dir;
    double x_at(double y) const { return x_top + (y - top) * dxdy; }
};

// Adds the outline a → b to `edges`, cut where it leaves the columns
// [0, n]: a piece left of them lies on x = 0 and one right of them on x = n,
// which keeps the winding of every pixel inside.
void add_edge(std::vector<Edge>& edges, double ax, double ay, double bx, double by, double n) {
    if (ay == by) return;
    double cuts[4] = {0, 1, 1, 1};
    int count = 1;
    for (double edge_x : {0.0, n}) {
        if ((ax < edge_x) == (bx < edge_x) || ax == bx) continue;
        const double t = (edge_x - ax) / (bx - ax);
        if (t > 0 && t < 1) cuts[count++] = t;
    }
    if (count == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);
    cuts[count++] = 1;
    for (int i = 0; i + 1 < count; ++i) {
        const double t0 = cuts[i], t1 = cuts[i + 1];
        if (!(t0 < t1)) continue;
        double x0 = ax + (bx - ax) * t0, y0 = i == 0 ? ay : ay + (by - ay) * t0;
        double x1 = ax + (bx - ax) * t1, y1 = i + 2 == count ? by : ay + (by - ay) * t1;
        if (i == 0) x0 = ax;
        if (i + 2 == count) x1 = bx;
        const double mid = (x0 + x1) / 2;
        if (mid <= 0) x0 = x1 = 0;
        if (mid >= n) x0 = x1 = n;
        x0 = std::clamp(x0, 0.0, n);
        x1 = std::clamp(x1, 0.0, n);
        if (y0 == y1) continue;
        if (y0 < y1)
            edges.push_back({y0, y1, x0, (x1 - x0) / (y1 - y0), 1});
        else
            edges.push_back({y1, y0, x1, (x0 - x1) / (y0 - y1), -1});
    }
}

// Adds to the row's area differences `a` (n + 2 cells) the piece of an
// edge that crosses the row from x0 to x1 (in either order, within [0, n])
// with the signed height d. Each cell gets the exact area the piece leaves
// to its right, as steps whose running sum is the cell's coverage.
void accumulate(double* a, double xa, double xb, double d, std::uint32_t& lo, std::uint32_t& hi) {
    const double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    // Both are at least 0, so truncation is the floor (no library call).
    const auto x0i = static_cast<std::uint32_t>(x0);
    const double x0floor = double(x0i);
    const auto x1t = static_cast<std::uint32_t>(x1);
    const std::uint32_t x1i = x1t + (double(x1t) < x1 ? 1 : 0);
    const double x1ceil = double(x1i);
    lo = std::min(lo, x0i);
    if (x1i <= x0i + 1) {
        const double xmf = 0.5 * (xa + xb) - x0floor;
        a[x0i] += d - d * xmf;
        a[x0i + 1] += d * xmf;
        hi = std::max(hi, x0i + 2);
        return;
    }
    const double s = 1 / (x1 - x0);
    const double x0f = x0 - x0floor;
    const double a0 = 0.5 * s * (1 - x0f) * (1 - x0f);
    const double x1f = x1 - x1ceil + 1;
    const double am = 0.5 * s * x1f * x1f;
    a[x0i] += d * a0;
    if (x1i == x0i + 2) {
        a[x0i + 1] += d * (1 - a0 - am);
    } else {
        const double a1 = s * (1.5 - x0f);
        a[x0i + 1] += d * (a1 - a0);
        for (std::uint32_t xi = x0i + 2; xi < x1i - 1; ++xi) a[xi] += d * s;
        const double a2 = a1 + double(x1i - x0i - 3) * s;
        a[x1i - 1] += d * (1 - a2 - am);
    }
    a[x1i] += d * am;
    hi = std::max(hi, x1i + 1);
}

// The even-odd coverage byte of a signed winding area.
std::uint8_t even_odd_byte(double v) {
    v = std::fabs(v);
    if (v > 1) {
        v = std::fmod(v, 2.0);
        if (v > 1) v = 2 - v;
    }
    return static_cast<std::uint8_t>(v * 255 + 0.5);
}

// Fills by exact area: every edge adds, per pixel row it crosses, the area
// it leaves to its right into a row of differences, and the running sum of
// a row is the signed winding area of each of its pixels, folded by the
// even-odd rule. One visit per edge and row, not per sample.
IRect fill_polygon(Mask& mask, std::span<const Point> points) {
    double left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (const Point& p : points) {
        left = std::min<double>(left, p.x);
        right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y);
        bottom = std::max<double>(bottom, p.y);
    }
    const IRect reg = touched(mask, left, top, right, bottom);
    if (reg.empty()) return {};
    // Unsigned edges: the region lies within the mask.
    const auto x0 = std::uint32_t(reg.x), y0 = std::uint32_t(reg.y), y1 = y0 + reg.h;
    const std::uint32_t n = reg.w;
    const double origin = x0;

    // The edge table: the pieces that reach a row of the region, by top.
    std::vector<Edge> edges;
    edges.reserve(points.size() + 8);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point a = points[i], b = points[(i + 1) % points.size()];
        if (double(std::max(a.y, b.y)) <= y0 || double(std::min(a.y, b.y)) >= y1) continue;
        add_edge(edges, a.x - origin, a.y, b.x - origin, b.y, double(n));
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.top < b.top; });

    const std::size_t row_cells = std::size_t{n} + 2;
    constexpr std::uint32_t k_band = 8;
    // Each worker's band of area rows, left all zero after every band.
    tbb::enumerable_thread_specific<std::vector<double>> scratch(
        [&] { return std::vector<double>(row_cells * k_band, 0.0); });
    parallel_rows(
        reg.h,
        [&](std::uint32_t b0, std::uint32_t b1) {
            for (std::uint32_t r0 = b0; r0 < b1; r0 += k_band) {
                const std::uint32_t r1 = std::min(b1, r0 + k_band);
                const std::uint32_t band_y0 = y0 + r0, band_y1 = y0 + r1;
                std::vector<double>& area = scratch.local();
                std::uint32_t lo[k_band], hi[k_band];
                std::fill(lo, lo + k_band, UINT32_MAX);
                std::fill(hi, hi + k_band, 0);
                for (const Edge& e : edges) {
                    if (e.top >= band_y1) break;
                    if (e.bottom <= band_y0) continue;
                    const double ys = std::max(e.top, double(band_y0));
                    const double ye = std::min(e.bottom, double(band_y1));
                    const auto first = static_cast<std::uint32_t>(ys);  // ys >= 0
                    double xa = std::clamp(e.x_at(ys), 0.0, double(n));
                    for (std::uint32_t y = first; y < band_y1 && double(y) < ye; ++y) {
                        const double y_lo = std::max(double(y), ys),
                                     y_hi = std::min(double(y) + 1, ye);
                        if (!(y_lo < y_hi)) continue;
                        // The bottom of one row is the top of the next, the
                        // same value however the rows were split.
                        const double xb = std::clamp(e.x_at(y_hi), 0.0, double(n));
                        const std::uint32_t r = y - band_y0;
                        accumulate(area.data() + row_cells * r, xa, xb, (y_hi - y_lo) * e.dir,
                                   lo[r], hi[r]);
                        xa = xb;
                    }
                }
                for (std::uint32_t r = 0; r < r1 - r0; ++r) {
                    if (lo[r] >= hi[r]) continue;
                    double* a = area.data() + row_cells * r;
                    std::uint8_t* out = mask.row(band_y0 + r) + x0;
                    const std::uint32_t end = std::min(hi[r], n);
                    double acc = 0;
                    std::uint8_t level = 0;
                    for (std::uint32_t i = lo[r]; i < end;) {
                        if (a[i] == 0) {
                            // A run no edge reaches keeps the level.
                            std::uint32_t j = i + 1;
                            while (j < end && a[j] == 0) ++j;
                            if (level != 0) std::memset(out + i, level, j - i);
                            i = j;
                            continue;
                        }
                        acc += a[i];
                        level = even_odd_byte(acc);
                        out[i] = level;
                        ++i;
                    }
                    std::fill(a + lo[r], a + hi[r], 0.0);
                }
            }
        },
        k_band);
    return reg;
}

// The ellipse's one span on every sub-row, exact to 1/256 px: a pixel's
// coverage is the sum of what the spans [xl, xr) of its row's sub-rows
// cover of it. Each row is built from its own spans alone: the cells
// between the rightmost left end and the leftmost right end are covered
// whole by every span and get one byte by memset; only the cells where
// span ends fall (the anti-aliased edges) are summed span by span. Returns
// the bounds of the non-zero pixels, which it sees as it writes them.
IRect fill_ellipse(Mask& mask, double cx, double cy, double rx, double ry) {
    const IRect reg = touched(mask, cx - rx, cy - ry, cx + rx, cy + ry);
    if (reg.empty()) return {};
    const auto x0 = std::uint32_t(reg.x), y0 = std::uint32_t(reg.y);
    const std::uint32_t n = reg.w;
    const double origin = x0;
    std::mutex merge;
    std::uint32_t min_x = UINT32_MAX, max_x = 0, min_y = UINT32_MAX, max_y = 0;
    parallel_rows(reg.h, [&](std::uint32_t r0, std::uint32_t r1) {
        std::uint32_t lx = UINT32_MAX, hx = 0, ly = UINT32_MAX, hy = 0;
        for (std::uint32_t y = y0 + r0; y < y0 + r1; ++y) {
            // The half width of every sub-row's span (NaN where the sub-row
            // misses the ellipse), two sub-rows a vector: division and square
            // root round the same in either form.
            alignas(16) double half[k_sub];
#if defined(__SSE2__)
            const __m128d v_cy = _mm_set1_pd(cy), v_ry = _mm_set1_pd(ry), v_rx = _mm_set1_pd(rx);
            const __m128d one = _mm_set1_pd(1.0), sign = _mm_set1_pd(-0.0);
            for (int s = 0; s < k_sub; s += 2) {
                const __m128d sy = _mm_setr_pd(sub_row_y(y, s), sub_row_y(y, s + 1));
                const __m128d dy = _mm_div_pd(_mm_sub_pd(sy, v_cy), v_ry);
                const __m128d inside = _mm_cmplt_pd(_mm_andnot_pd(sign, dy), one);
                const __m128d t = _mm_and_pd(inside, _mm_sub_pd(one, _mm_mul_pd(dy, dy)));
                const __m128d h = _mm_mul_pd(v_rx, _mm_sqrt_pd(t));
                _mm_store_pd(half + s, _mm_or_pd(h, _mm_andnot_pd(inside, _mm_set1_pd(NAN))));
            }
#else
            for (int s = 0; s < k_sub; ++s) {
                const double dy = (sub_row_y(y, s) - cy) / ry;
                half[s] = std::fabs(dy) < 1 ? rx * std::sqrt(1 - dy * dy) : NAN;
            }
#endif
            std::int64_t xl[k_sub], xr[k_sub];
            int spans = 0;
            for (int s = 0; s < k_sub; ++s) {
                if (std::isnan(half[s])) continue;
                const std::int64_t a = fixed_x(cx - half[s] - origin, n);
                const std::int64_t b = fixed_x(cx + half[s] - origin, n);
                if (a >= b) continue;  // covers nothing
                xl[spans] = a, xr[spans] = b, ++spans;
            }
            if (spans == 0) continue;  // the row stays zero
            // The ends in order: what a span covers of a cell [lo, lo + 256)
            // is what [xl, ∞) covers of it plus what (−∞, xr) covers less
            // 256, so a cell's sum comes from the two sorted lists alone.
            // Down the sub-rows of a row above the centre the spans widen (left
            // ends fall, right ends rise), below it they narrow: reversed
            // where they fall, the ends are mostly in order already.
            auto sort_ends = [spans](std::int64_t* v) {
                if (v[0] > v[spans - 1]) std::reverse(v, v + spans);
                if (std::is_sorted(v, v + spans)) return;
                for (int i = 1; i < spans; ++i) {
                    const std::int64_t e = v[i];
                    int j = i;
                    for (; j > 0 && v[j - 1] > e; --j) v[j] = v[j - 1];
                    v[j] = e;
                }
            };
            sort_ends(xl);
            sort_ends(xr);
            const std::int64_t l_min = xl[0], l_max = xl[spans - 1];
            const std::int64_t r_min = xr[0], r_max = xr[spans - 1];
            std::uint8_t* out = mask.row(y) + x0;
            std::uint32_t first = UINT32_MAX, last = 0;
            // Each cell of [c0, c1) (within [0, n)) as the sum of the spans.
            auto edge = [&](std::uint32_t c0, std::uint32_t c1) {
                int left_whole = 0, right_none = 0;
                for (std::uint32_t c = c0; c < c1; ++c) {
                    const std::int64_t lo = std::int64_t{c} << k_x_shift, hi = lo + k_x_one;
                    while (left_whole < spans && xl[left_whole] <= lo) ++left_whole;
                    std::int64_t v = std::int64_t{left_whole} << k_x_shift;
                    for (int i = left_whole; i < spans && xl[i] < hi; ++i) v += hi - xl[i];
                    while (right_none < spans && xr[right_none] <= lo) ++right_none;
                    int i = right_none;
                    for (; i < spans && xr[i] < hi; ++i) v += xr[i] - lo;
                    v += std::int64_t{spans - i} << k_x_shift;
                    v -= std::int64_t{spans} << k_x_shift;
                    const std::uint8_t byte = coverage_byte(static_cast<std::int32_t>(v));
                    out[c] = byte;
                    if (byte != 0) first = std::min(first, c), last = std::max(last, c);
                }
            };
            // Cells [c0, c3) meet a span; [c1, c2) lie inside all of them.
            const auto c0 = static_cast<std::uint32_t>(l_min >> k_x_shift);
            const auto c3 = static_cast<std::uint32_t>(
                std::min<std::int64_t>(n, (r_max + k_x_one - 1) >> k_x_shift));
            const auto c1 = static_cast<std::uint32_t>((l_max + k_x_one - 1) >> k_x_shift);
            const auto c2 = static_cast<std::uint32_t>(r_min >> k_x_shift);
            if (c1 < c2) {
                edge(c0, c1);
                // A whole sub-row span gives at least 16: never zero.
                std::memset(out + c1, coverage_byte(spans << k_x_shift), c2 - c1);
                first = std::min(first, c1), last = std::max(last, c2 - 1);
                edge(c2, c3);
            } else {
                edge(c0, c3);
            }
            if (first > last) continue;
            lx = std::min(lx, first), hx = std::max(hx, last);
            ly = std::min(ly, y), hy = std::max(hy, y);
        }
        if (ly > hy) return;
        std::lock_guard lock(merge);
        min_x = std::min(min_x, lx), max_x = std::max(max_x, hx);
        min_y = std::min(min_y, ly), max_y = std::max(max_y, hy);
    });
    if (min_y > max_y) return {};
    return IRect{static_cast<std::int32_t>(x0 + min_x), static_cast<std::int32_t>(min_y),
                 max_x - min_x + 1, max_y - min_y + 1};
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

// The first index of a non-zero byte in row[0, n); n when none. Eight
// bytes a step: most of a mask's rows are long runs of zeros.
std::uint32_t first_nonzero(const std::uint8_t* row, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, 8);
        if (word != 0) break;
    }
    while (i < n && row[i] == 0) ++i;
    return i;
}

// The last index of a non-zero byte in row[0, n), which has one.
std::uint32_t last_nonzero(const std::uint8_t* row, std::uint32_t n) {
    std::uint32_t end = n;
    for (; end >= 8; end -= 8) {
        std::uint64_t word;
        std::memcpy(&word, row + end - 8, 8);
        if (word != 0) break;
    }
    while (row[end - 1] == 0) --end;
    return end - 1;
}

IRect scan_bounds(const Mask& mask, const IRect& within);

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
    s.m_bounds = fill_ellipse(s.m_mask, double(left) + rx, double(top) + ry, rx, ry);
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
    s.m_bounds = scan_bounds(s.m_mask, fill_polygon(s.m_mask, points));
    return s;
}

// [SECTION] Operations

namespace {

// The bounds of the non-zero pixels of `mask`, all of which lie in `within`.
IRect scan_bounds(const Mask& mask, const IRect& within) {
    const auto x0 = static_cast<std::uint32_t>(within.x), y_first = static_cast<std::uint32_t>(within.y);
    const std::uint32_t w = within.w;
    std::mutex merge;
    std::uint32_t min_x = mask.width, max_x = 0, min_y = mask.height, max_y = 0;
    bool any = false;
    parallel_rows(within.h, [&](std::uint32_t r0, std::uint32_t r1) {
        std::uint32_t lx = UINT32_MAX, hx = 0, ly = UINT32_MAX, hy = 0;
        bool found = false;
        for (std::uint32_t y = y_first + r0; y < y_first + r1; ++y) {
            const std::uint8_t* row = mask.row(y) + x0;
            std::uint32_t first = first_nonzero(row, w);
            if (first == w) continue;
            std::uint32_t last = last_nonzero(row, w);
            first += x0;
            last += x0;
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
    if (!any) return IRect{};
    return IRect{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_y),
                 max_x - min_x + 1, max_y - min_y + 1};
}

}  // namespace

void Selection::rescan_bounds() { m_bounds = scan_bounds(m_mask, IRect{0, 0, m_mask.width, m_mask.height}); }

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
