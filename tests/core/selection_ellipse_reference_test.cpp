// The ellipse selection against the scan converter it had before it was
// built by spans per row: the same sub-row spans summed through a row of
// cell differences and a sorted list of touched cells, one pixel row at a
// time. Both must give the very same bytes and bounds on odd sizes (1 × N,
// N × 1), tiny, degenerate, mirrored and off-picture ellipses and random
// ones.

#include "core/model/selection.hpp"
#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using qy::core::IRect;
using qy::core::Rect;
using qy::core::Selection;

// Horizontal positions are whole numbers in 1/256 pixel and each pixel row is sampled by 16
// sub-rows, so a fully covered pixel sums to k_full = 16 × 256 = 4096.
constexpr int k_sub = 16;
constexpr int k_x_shift = 8;
constexpr std::int64_t k_x_one = std::int64_t{1} << k_x_shift;
constexpr int k_full = k_sub << k_x_shift;

// The coverage of one pixel row from its sub-row spans, as the selection
// computed it before: `part` holds what spans add to the cells their ends
// fall in, `run` the steps of the full-cell count between them.
class RowCoverage {
public:
    // One cell more than the row has pixels: a span that ends exactly at the right edge has xr = n
    // × 256, whose cell index is n, and a span that starts in the last pixel puts its run step
    // there too.
    explicit RowCoverage(std::uint32_t n) : m_n(n), m_part(n + 1, 0), m_run(n + 1, 0) {}

    // Rounds to the nearest 1/256 and clamps to 0…n × 256, so the cell indices in add() stay
    // inside the arrays; 2.3 gives 588.8, stored as 589. The negated test also sends NaN to 0.
    std::int64_t fixed(double x) const {
        const double v = x * double(k_x_one);
        const double hi = double(m_n) * double(k_x_one);
        if (!(v > 0)) return 0;
        if (v >= hi) return static_cast<std::int64_t>(hi);
        return static_cast<std::int64_t>(v + 0.5);
    }

    // With xl = 100 and xr = 700 the ends fall in cells 0 and 2: part[0] gains 156, run steps up
    // by 256 at cell 1 and down at cell 2, and part[2] gains 188. The sum is 600, the span's
    // width. Spans that rounding leaves empty add nothing.
    void add(std::int64_t xl, std::int64_t xr) {
        if (xl >= xr) return;
        const auto il = static_cast<std::uint32_t>(xl >> k_x_shift);
        const auto ir = static_cast<std::uint32_t>(xr >> k_x_shift);
        if (il == ir) {
            m_part[il] += static_cast<std::int32_t>(xr - xl);
            m_touched.push_back(il);
            return;
        }
        // When the ends lie in neighbouring cells, il + 1 equals ir, so the two run steps cancel
        // and just the two partial cells count.
        m_part[il] += static_cast<std::int32_t>(k_x_one - (xl & (k_x_one - 1)));
        m_run[il + 1] += static_cast<std::int32_t>(k_x_one);
        m_run[ir] -= static_cast<std::int32_t>(k_x_one);
        m_part[ir] += static_cast<std::int32_t>(xr & (k_x_one - 1));
        // Each cell written above must be listed, because emit() reads and clears no others.
        m_touched.insert(m_touched.end(), {il, il + 1, ir});
    }

    // Walks the touched cells from left to right, with `level` as the running sum of the run
    // steps. Coverage is constant between two touched cells, so such a gap is filled in one go.
    // The steps of a span sum to zero, so nothing is left to write after the last one. Gaps at
    // level zero are skipped, so `out` must be zeroed beforehand.
    void emit(std::uint8_t* out) {
        if (m_touched.empty()) return;
        std::sort(m_touched.begin(), m_touched.end());
        // Duplicates must go: a second visit would find the cell's sums already cleared and
        // overwrite its byte without the partial coverage.
        m_touched.erase(std::unique(m_touched.begin(), m_touched.end()), m_touched.end());
        std::int32_t level = 0;
        std::uint32_t next = m_touched.front();
        for (const std::uint32_t t : m_touched) {
            if (t > next && byte_of(level) != 0) std::memset(out + next, byte_of(level), t - next);
            level += m_run[t];
            // Cell n lies past the row and has no output byte, but its sums still have to be
            // cleared for the next row.
            if (t < m_n) out[t] = byte_of(level + m_part[t]);
            m_run[t] = m_part[t] = 0;
            next = t + 1;
        }
        m_touched.clear();
    }

private:
    // Maps 0…4096 to 0…255, rounding to nearest: half coverage, 2048, gives (522240 + 2048) / 4096
    // = 128. The sub-rows add at most 256 each to a cell, so v cannot pass 4096.
    static std::uint8_t byte_of(std::int32_t v) {
        return static_cast<std::uint8_t>((v * 255 + k_full / 2) / k_full);
    }

    std::uint32_t m_n;
    std::vector<std::int32_t> m_part, m_run;
    std::vector<std::uint32_t> m_touched;
};

struct Reference {
    std::uint32_t width = 1, height = 1;
    std::vector<std::uint8_t> mask;
    IRect bounds;
};

// Selection::ellipse as it was, on one thread.
Reference reference_ellipse(std::uint32_t width, std::uint32_t height, const Rect& r) {
    Reference out;
    out.width = std::max<std::uint32_t>(width, 1);
    out.height = std::max<std::uint32_t>(height, 1);
    out.mask.assign(std::size_t{out.width} * out.height, 0);
    // A negative size is mirrored: x = 10 with w = -4 spans 6 to 10. fmax and fmin return the
    // other operand when one is NaN, so a NaN width becomes 0.01, while a NaN x carries through to
    // the finite test below.
    const float ex = std::fmax(std::fabs(r.w), 0.01f);
    const float ey = std::fmax(std::fabs(r.h), 0.01f);
    const float left = std::fmin(r.x, r.x + r.w);
    const float top = std::fmin(r.y, r.y + r.h);
    const float right = left + ex;
    const float bottom = top + ey;
    constexpr float k_max = std::numeric_limits<float>::max();
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom) || ex >= k_max || ey >= k_max)
        return out;
    const double rx = double(ex) / 2, ry = double(ey) / 2;
    const double cx = double(left) + rx, cy = double(top) + ry;
    // The range is checked before the cast, since converting a double that does not fit the
    // integer type is undefined.
    auto clampd = [](double v, std::uint32_t hi) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= hi) return hi;
        return static_cast<std::uint32_t>(v);
    };
    // The box has a margin of one pixel per side, with exclusive far ends: an ellipse from 3.2 to
    // 7.9 takes columns 2 to 8. One wholly off the picture has both ends clamped to the same value
    // and returns below.
    const std::uint32_t x0 = clampd(std::floor(cx - rx) - 1, out.width);
    const std::uint32_t y0 = clampd(std::floor(cy - ry) - 1, out.height);
    const std::uint32_t x1 = clampd(std::ceil(cx + rx) + 1, out.width);
    const std::uint32_t y1 = clampd(std::ceil(cy + ry) + 1, out.height);
    if (x0 >= x1 || y0 >= y1) return out;
    RowCoverage row(x1 - x0);
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (int s = 0; s < k_sub; ++s) {
            // Distance of the sub-row's centre from the ellipse's centre, in units of ry. The skip
            // below keeps the square root's argument positive; with ry = cy = 2 the first sub-row
            // of row 0 gives dy = -0.984 and a half width of 0.176 × rx.
            const double dy = (double(y) + (s + 0.5) / k_sub - cy) / ry;
            if (!(std::fabs(dy) < 1)) continue;
            const double half = rx * std::sqrt(1 - dy * dy);
            row.add(row.fixed(cx - half - x0), row.fixed(cx + half - x0));
        }
        // Called once all sub-rows of this pixel row are added, as it also resets the sums for the
        // next. Spans are relative to x0, hence the offset.
        row.emit(out.mask.data() + std::size_t{y} * out.width + x0);
    }
    // Bounds come from the final bytes, so a pixel whose coverage rounds to 0 (8 of 4096 or less)
    // does not widen them. The maxima are inclusive, and -1 marks an empty mask, which keeps the
    // default bounds.
    std::int64_t bx0 = out.width, by0 = out.height, bx1 = -1, by1 = -1;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            if (out.mask[std::size_t{y} * out.width + x] != 0) {
                bx0 = std::min<std::int64_t>(bx0, x), bx1 = std::max<std::int64_t>(bx1, x);
                by0 = std::min<std::int64_t>(by0, y), by1 = std::max<std::int64_t>(by1, y);
            }
    if (bx1 >= 0)
        out.bounds = IRect{std::int32_t(bx0), std::int32_t(by0), std::uint32_t(bx1 - bx0 + 1),
                           std::uint32_t(by1 - by0 + 1)};
    return out;
}

testing::AssertionResult same_as_reference(std::uint32_t w, std::uint32_t h, const Rect& r) {
    const Selection got = Selection::ellipse(w, h, r);
    const Reference want = reference_ellipse(w, h, r);
    auto where = [&] {
        return testing::Message() << " for " << w << "x" << h << " ellipse (" << r.x << ", " << r.y
                                  << ", " << r.w << ", " << r.h << ")";
    };
    // Sizes go first, because the loops below read both masks over the reference's dimensions.
    if (got.width() != want.width || got.height() != want.height)
        return testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << where();
    for (std::uint32_t y = 0; y < want.height; ++y)
        for (std::uint32_t x = 0; x < want.width; ++x) {
            const int a = got.coverage(x, y), b = want.mask[std::size_t{y} * want.width + x];
            if (a != b)
                return testing::AssertionFailure() << "coverage " << a << " at " << x << "," << y
                                                   << ", was " << b << where();
        }
    const IRect gb = got.bounds(), wb = want.bounds;
    if (!(gb == wb))
        return testing::AssertionFailure()
               << "bounds (" << gb.x << "," << gb.y << "," << gb.w << "," << gb.h << "), was ("
               << wb.x << "," << wb.y << "," << wb.w << "," << wb.h << ")" << where();
    return testing::AssertionSuccess();
}

TEST(SelectionEllipseReference, OddSizesAndEdgeCases) {
    constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float k_inf = std::numeric_limits<float>::infinity();
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {1, 37}, {37, 1}, {0, 5}, {5, 0}, {2, 2}, {3, 7}, {31, 17}, {64, 48}, {257, 3}};
    for (auto [w, h] : sizes) {
        // A zero side counts as one pixel, as in the reference, so the rectangles derived from it
        // keep a real extent.
        const float fw = float(std::max<std::uint32_t>(w, 1)), fh = float(std::max<std::uint32_t>(h, 1));
        const Rect rects[] = {
            {0, 0, fw, fh},                          // inscribed in the picture
            {-0.5f, -0.5f, fw + 1, fh + 1},          // just past every edge
            {0.3f, 0.2f, 0.4f, 0.5f},                // smaller than a pixel
            {0.5f, 0.5f, 0, 0},                      // degenerate: 0.01 across
            {0.25f, 0, 0, fh},                       // a vertical sliver
            {0, 0.75f, fw, 0},                       // a horizontal sliver
            {fw, fh, -fw, -fh},                      // mirrored
            {fw * 0.5f, fh * 0.5f, fw, fh},          // a quarter off the picture
            {-fw, -fh, fw * 0.9f, fh * 0.9f},        // wholly off, above left
            {fw + 3, 0, 5, 5},                       // wholly off, right
            {-3e7f, -3e7f, 6e7f, 6e7f},              // far larger than the picture
            {-2e7f + fw / 2, -1e7f, 2e7f, 2e7f},     // huge, one edge through the picture
            {1.1f, 1.3f, fw * 3.7f, 0.6f},           // long and thin
            {k_nan, 0, 4, 4},                        // not finite: empty
            {0, 0, k_inf, 4},
            {-1e38f, 0, 3e38f, 4},                   // the far edge overflows
        };
        for (const Rect& r : rects) EXPECT_TRUE(same_as_reference(w, h, r));
    }
}

TEST(SelectionEllipseReference, RandomEllipses) {
    std::mt19937 rng(29);
    // Scales the raw generator output by hand: the standard fixes the sequence of mt19937 but not
    // that of its distributions, so the cases are the same on every standard library.
    auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * float(rng() % 1000003) / 1000003.0f;
    };
    for (int i = 0; i < 600; ++i) {
        const std::uint32_t w = 1 + rng() % (i % 3 == 0 ? 9 : 200);
        const std::uint32_t h = 1 + rng() % (i % 5 == 0 ? 9 : 150);
        // Mostly in and around the picture, some tiny, some far larger.
        const float scale = i % 7 == 0 ? 0.05f : i % 11 == 0 ? 8.0f : 1.3f;
        // Braced initialisers are evaluated left to right, so the four draws have a fixed order.
        // Sizes range on both sides of zero, which brings in mirrored ellipses.
        const Rect r{uniform(-0.4f * w, 1.2f * w), uniform(-0.4f * h, 1.2f * h),
                     uniform(-scale * w, scale * w), uniform(-scale * h, scale * h)};
        EXPECT_TRUE(same_as_reference(w, h, r));
    }
}

TEST(SelectionEllipseReference, LargeOnEveryThreadCount) {
    const Rect rects[] = {{400, 300, 6800, 3700}, {-7.3f, 11.9f, 1700.2f, 1250.6f},
                          {100.37f, -50.2f, 1999.9f, 7.7f}, {0.5f, 0.5f, 3.2f, 1800.4f}};
    for (const Rect& r : rects) {
        // The reference loops run on the calling thread whatever the count, so each comparison
        // tests the selection's split into rows against one unsplit result.
        EXPECT_TRUE(same_as_reference(2001, 1301, r));
        qy::core::with_thread_count(1, [&] { EXPECT_TRUE(same_as_reference(2001, 1301, r)); });
        qy::core::with_thread_count(3, [&] { EXPECT_TRUE(same_as_reference(1999, 1303, r)); });
    }
}

}  // namespace
