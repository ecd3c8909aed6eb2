/*
 * Checks the coverage masks that shape fills, mask operations and the magic wand produce, mostly
 * against slower and plainer computations written here. Fills are compared with sampled_fill and
 * cairo_fill, which return one coverage byte a pixel in row order; near_cairo does the comparison
 * and skips the places that crossings finds. Contiguous wand fills must equal reference_fill byte
 * for byte. The box a selection reports is compared through bounds_are, either with written
 * numbers or with scanned_bounds, which derives it from the mask. Random cases run on fixed seeds,
 * so an added or removed draw changes the cases that follow it in that test.
 */
#include "core/model/selection.hpp"
#include "core/basics/parallel.hpp"

#include <cairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace {

using qy::core::CombineMode;
using qy::core::IRect;
using qy::core::Point;
using qy::core::Rect;
using qy::core::Rgba8;
using qy::core::RgbaImage;
using qy::core::Selection;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Returns an AssertionResult instead of a bool so that a failing EXPECT_TRUE prints both boxes. An
// empty selection is expected as four zeros, which is what callers mean by passing {}.
testing::AssertionResult bounds_are(const Selection& s, IRect want) {
    const IRect b = s.bounds();
    if (b == want) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "bounds (" << b.x << "," << b.y << "," << b.w << "," << b.h << "), want (" << want.x
           << "," << want.y << "," << want.w << "," << want.h << ")";
}

// The bounds a plain scan of the mask gives, to check the cached box.
IRect scanned_bounds(const Selection& s) {
    // The box starts inside out, so the first selected pixel replaces all four values. The type is
    // signed and 64 bits wide because -1 must stay below any unsigned coordinate.
    std::int64_t x0 = s.width(), y0 = s.height(), x1 = -1, y1 = -1;
    for (std::uint32_t y = 0; y < s.height(); ++y)
        for (std::uint32_t x = 0; x < s.width(); ++x)
            if (s.coverage(x, y) != 0) {
                x0 = std::min<std::int64_t>(x0, x), x1 = std::max<std::int64_t>(x1, x);
                y0 = std::min<std::int64_t>(y0, y), y1 = std::max<std::int64_t>(y1, y);
            }
    // Still -1 means no pixel was selected. Without this return a mask 10 wide would give a width
    // of -1 - 10 + 1 = -10, which wraps to a huge unsigned number.
    if (x1 < 0) return {};
    // Both ends are inclusive, hence the + 1: columns 2 to 9 make a width of 8.
    return IRect{std::int32_t(x0), std::int32_t(y0), std::uint32_t(x1 - x0 + 1),
                 std::uint32_t(y1 - y0 + 1)};
}

int count_inside(const Selection& s) {
    int n = 0;
    // A pixel counts from half coverage up, so faint edge pixels are left out and hard-edged masks
    // give their exact area.
    for (std::uint8_t c : s.mask().coverage) n += c >= 128;
    return n;
}

TEST(Selection, AllAndEmptyOfZeroSizeAreOnePixel) {
    const Selection all = Selection::all(0, 0);
    // A side of 0 is raised to 1, so coverage(0, 0) is a valid read even for a selection made with
    // no size.
    EXPECT_EQ(all.width(), 1u);
    EXPECT_EQ(all.height(), 1u);
    EXPECT_EQ(all.coverage(0, 0), 255);
    EXPECT_TRUE(bounds_are(all, {0, 0, 1, 1}));
    const Selection none = Selection::empty(0, 0);
    EXPECT_EQ(none.width(), 1u);
    EXPECT_EQ(none.coverage(0, 0), 0);
    EXPECT_TRUE(bounds_are(none, {0, 0, 0, 0}));
    EXPECT_TRUE(bounds_are(Selection::all(7, 3), {0, 0, 7, 3}));
}

TEST(Selection, RectIsHardEdgedAndClipped) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        Rect r;
        IRect want;  // the selected block, all zero for none
    };
    // Edges are rounded first, then clipped. The first case has edges 0.5 and 1.5, which round to
    // 1 and 2 and leave column 1; in the second 0.2 and 0.4 both round to 0 and nothing is left.
    // Size -4 from 6 spans 2 to 6. The span -3 to 17 is cut to 0 to 10, and an infinite width from
    // 2 ends at the image edge, 8 columns on.
    const Case cases[] = {
        {"halves round away from zero", 10, 10, {0.5f, 0, 1, 10}, {1, 0, 1, 10}},
        {"edges meet at one integer", 10, 10, {0.2f, 0, 0.2f, 10}, {}},
        {"negative size", 10, 10, {6, 7, -4, -5}, {2, 2, 4, 5}},
        {"beyond the image", 10, 10, {-3, 8, 20, 20}, {0, 8, 10, 2}},
        {"image width 0", 0, 10, {0, 0, 5, 5}, {}},
        {"NaN origin", 10, 10, {k_nan, 0, 3, 3}, {}},
        {"infinite size", 10, 10, {2, 2, k_inf, 1}, {2, 2, 8, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Selection s = Selection::rect(c.w, c.h, c.r);
        EXPECT_TRUE(bounds_are(s, c.want));
        for (std::uint32_t y = 0; y < s.height(); ++y)
            for (std::uint32_t x = 0; x < s.width(); ++x) {
                // x is widened to a signed type for the lower bound, because want.x is signed.
                // With an all-zero want, x < 0 fails for every pixel, so the whole mask must be 0.
                const bool in = std::int64_t(x) >= c.want.x && x < c.want.x + c.want.w &&
                                std::int64_t(y) >= c.want.y && y < c.want.y + c.want.h;
                // ASSERT rather than EXPECT stops at the first wrong pixel instead of reporting
                // each one of a misplaced block.
                ASSERT_EQ(s.coverage(x, y), in ? 255 : 0) << x << "," << y;
            }
    }
}

TEST(Selection, EllipseInteriorAndExterior) {
    const Selection s = Selection::ellipse(100, 60, {10, 10, 80, 40});
    EXPECT_TRUE(bounds_are(s, scanned_bounds(s)));
    EXPECT_EQ(s.coverage(50, 30), 255);  // centre
    // The centre is (50, 30) and the radii are 40 and 20. Pixel (15, 30) has its middle 34.5 left
    // of the centre, and 34.5 / 40 squared is about 0.74, below 1. For (12, 12) the two squares
    // add up to about 1.64, so it is outside although it lies in the box.
    EXPECT_EQ(s.coverage(15, 30), 255);  // near the left end, inside
    EXPECT_EQ(s.coverage(12, 12), 0);    // corner of the box, outside
    EXPECT_EQ(s.coverage(5, 30), 0);
    EXPECT_EQ(s.coverage(50, 55), 0);
    // Negative sizes describe the same ellipse.
    EXPECT_EQ(Selection::ellipse(100, 60, {90, 50, -80, -40}), s);
}

TEST(Selection, DegenerateEllipses) {
    // Width 0 still builds a sliver 0.01 px wide, never inside.
    const Selection sliver = Selection::ellipse(20, 20, {5, 2, 0, 10});
    // Counts pixels at least half covered instead of asking for an empty mask: a sliver that thin
    // may leave a trace of coverage, but no pixel can come near 128.
    EXPECT_EQ(count_inside(sliver), 0);
    for (float x : {4.5f, 5.0f, 5.5f}) EXPECT_FALSE(sliver.contains(x, 7));
    for (Rect r : {Rect{k_nan, 0, 5, 5}, Rect{0, 0, k_inf, 5}, Rect{0, -k_inf, 5, 5},
                   Rect{0, 0, std::numeric_limits<float>::max(), 5}}) {
        // The largest float is finite, yet a side that long must give an empty mask just like NaN
        // and infinity. Sides of 6e7 in the next test must still fill.
        const Selection s = Selection::ellipse(20, 20, r);
        EXPECT_TRUE(bounds_are(s, {}));
    }
}

TEST(Selection, EllipseTooLargeForCairoStillCovers) {
    // Edges in the millions are past cairo's fixed-point range; the mask
    // inside such an ellipse is still fully selected.
    const Selection s = Selection::ellipse(64, 48, {-3e7f, -3e7f, 6e7f, 6e7f});
    EXPECT_TRUE(bounds_are(s, {0, 0, 64, 48}));
    for (std::uint8_t c : s.mask().coverage) ASSERT_EQ(c, 255);
    // Its edge passes through the mask: left of it selected, right not.
    const Selection edge = Selection::ellipse(64, 8, {-2e7f + 32, -1e7f, 2e7f, 2e7f});
    // The right end lies at -2e7 + 32 + 2e7 = 32, and with radii of ten million the edge is all
    // but vertical over 8 rows. Columns 20 and 44 are 12 pixels to either side, well clear of
    // rounding in floats of this size.
    EXPECT_EQ(edge.coverage(20, 4), 255);
    EXPECT_EQ(edge.coverage(44, 4), 0);
}

TEST(Selection, PolygonFewPointsAreEmpty) {
    // The last two lists have three points, but one of them is not finite, and they must end up as
    // empty as a list of two.
    const std::vector<std::vector<Point>> lists = {
        {}, {{3, 3}}, {{1, 1}, {8, 8}}, {{1, 1}, {8, 1}, {k_nan, 8}}, {{1, 1}, {8, 1}, {4, k_inf}}};
    for (const auto& pts : lists) {
        const Selection s = Selection::polygon(10, 10, pts);
        EXPECT_TRUE(bounds_are(s, {}));
        // An empty result still has the requested size, so it can be combined with other masks of
        // the same image.
        EXPECT_EQ(s.width(), 10u);
    }
}

TEST(Selection, PolygonEvenOdd) {
    // A five-pointed star drawn as one crossing outline: its centre is
    // enclosed twice and left out, its points are selected.
    std::vector<Point> star;
    for (int i = 0; i < 5; ++i) {
        // Steps of 144 degrees pass over a neighbouring tip each time and go round twice in five
        // steps, which encloses the centre twice. Starting at -90 degrees puts the first tip at
        // (50, 5), since y grows downwards.
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        star.push_back({float(50 + 45 * std::cos(a)), float(50 + 45 * std::sin(a))});
    }
    const Selection s = Selection::polygon(100, 100, star);
    EXPECT_EQ(s.coverage(50, 50), 0);
    EXPECT_EQ(s.coverage(50, 12), 255);  // upper point
    EXPECT_EQ(s.coverage(2, 2), 0);
    EXPECT_TRUE(bounds_are(s, scanned_bounds(s)));

    // A figure eight: each lobe is enclosed once, both are selected.
    const std::vector<Point> eight = {{10, 10}, {40, 40}, {10, 40}, {40, 10}};
    // The two diagonals cross at (25, 25), so the lobes lie above and below that point. Pixel (15,
    // 25) sits in the open notch to its left.
    const Selection e = Selection::polygon(50, 50, eight);
    EXPECT_EQ(e.coverage(25, 15), 255);
    EXPECT_EQ(e.coverage(25, 35), 255);
    EXPECT_EQ(e.coverage(15, 25), 0);
}

TEST(Selection, PolygonWithFarPointsIsClippedNotMisfilled) {
    const std::vector<Point> huge = {{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}};
    const Selection s = Selection::polygon(40, 30, huge);
    EXPECT_TRUE(bounds_are(s, {0, 0, 40, 30}));
    for (std::uint8_t c : s.mask().coverage) ASSERT_EQ(c, 255);
    // A triangle with one corner far away keeps its near side in place.
    const std::vector<Point> wedge = {{-1e8f, 15}, {20, 0}, {20, 30}};
    // At x = 0 the slanted sides have moved only about 0.000003 from rows 0 and 30, so the part
    // inside the mask is practically the rectangle of columns 0 to 19. Pulling the far corner in
    // without keeping the slopes would cut into (10, 5).
    const Selection w = Selection::polygon(40, 30, wedge);
    EXPECT_EQ(w.coverage(10, 15), 255);
    EXPECT_EQ(w.coverage(10, 5), 255);
    EXPECT_EQ(w.coverage(25, 15), 0);
    EXPECT_TRUE(bounds_are(w, {0, 0, 20, 30}));
}

TEST(Selection, FillsAcrossCairoSizeLimit) {
    // Taller and wider than one cairo surface may be: the fill is banded.
    const Selection tall = Selection::polygon(
        8, 70000, std::vector<Point>{{1, 30000}, {7, 30000}, {7, 40000}, {1, 40000}});
    // 32767 is the largest side of a cairo image surface, so a fill split at that limit would show
    // a gap or a doubled row here. 30001 and 39998 lie just inside the two ends.
    for (std::uint32_t y : {30001u, 32766u, 32767u, 32768u, 39998u})
        EXPECT_EQ(tall.coverage(4, y), 255) << y;
    EXPECT_EQ(tall.coverage(4, 29990), 0);
    EXPECT_EQ(tall.coverage(4, 40010), 0);
    EXPECT_TRUE(bounds_are(tall, {1, 30000, 6, 10000}));

    // The centre row is 3 and the vertical radius 13. At column 32000, 3000 of 5000 from the
    // centre, the ellipse still reaches 13 * 0.8 = 10.4 rows each way, so all 6 rows are inside.
    const Selection wide = Selection::ellipse(70000, 6, {30000, -10, 10000, 26});
    for (std::uint32_t x : {32000u, 32763u, 32764u, 32765u, 35000u})
        EXPECT_EQ(wide.coverage(x, 3), 255) << x;
    EXPECT_EQ(wide.coverage(29000, 3), 0);
    EXPECT_EQ(wide.coverage(41000, 3), 0);
}

// What cairo's own anti-aliased even-odd fill makes of the same outline
// (the rasteriser the selections were filled by before): the reference the
// scan converter is held to.
std::vector<std::uint8_t> cairo_fill(std::uint32_t w, std::uint32_t h,
                                     const std::vector<Point>& pts, const Rect* oval) {
    // Cairo pads A8 rows to a multiple of four bytes: a width of 47 gives a stride of 48. The rows
    // are therefore copied one at a time at the end, to drop the padding.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, int(w));
    std::vector<std::uint8_t> buf(std::size_t(stride) * h, 0);
    // The surface draws straight into buf and does not own it, so buf must not be resized or freed
    // before the surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        buf.data(), CAIRO_FORMAT_A8, int(w), int(h), stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    if (oval) {
        // Maps the unit circle onto the box. Cairo transforms path points as they are added, so
        // the translate and scale must come before the arc. Both sizes must be non-zero, or the
        // matrix cannot be inverted and the context goes into an error state.
        cairo_translate(cr, oval->x + oval->w / 2.0, oval->y + oval->h / 2.0);
        cairo_scale(cr, oval->w / 2.0, oval->h / 2.0);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    } else {
        // Needs at least one point. The loop below adds pts[0] again, which is a segment of no
        // length and covers nothing.
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (const Point& p : pts) cairo_line_to(cr, p.x, p.y);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface is flushed before its bytes are read directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(out.data() + std::size_t(y) * w, buf.data() + std::size_t(y) * stride, w);
    return out;
}

// The true even-odd coverage: on 256 sample rows a pixel, the exact
// length of every inside span over each pixel. The plain definition the
// scan converters are held to.
std::vector<std::uint8_t> sampled_fill(std::uint32_t w, std::uint32_t h,
                                       const std::vector<Point>& pts, const Rect* oval) {
    constexpr int k = 256;
    std::vector<double> cover(std::size_t(w) * h, 0);
    std::vector<double> xs;
    for (std::uint32_t sy = 0; sy < h * k; ++sy) {
        // The half puts each sample row in the middle of its strip: the first one lies at 0.5 /
        // 256, not on the pixel's upper border.
        const double y = (sy + 0.5) / k;
        xs.clear();
        if (oval) {
            const double cx = oval->x + oval->w / 2.0, cy = oval->y + oval->h / 2.0;
            const double rx = oval->w / 2.0, ry = oval->h / 2.0, dy = (y - cy) / ry;
            if (std::fabs(dy) < 1) {
                const double half = rx * std::sqrt(1 - dy * dy);
                xs = {cx - half, cx + half};
            }
        } else {
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const Point a = pts[i], b = pts[(i + 1) % pts.size()];
                // An end exactly on the sample row counts as above it. Edges running from y 2 to 5
                // and on to 8 are thus crossed once at y = 5, not twice, and the crossings of a
                // closed outline stay even in number. Horizontal edges are skipped too, so the
                // division below never meets 0.
                if ((a.y <= y) == (b.y <= y)) continue;
                xs.push_back(a.x + (y - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y));
            }
            std::sort(xs.begin(), xs.end());
        }
        double* row = cover.data() + std::size_t(sy / k) * w;
        // Sorted crossings alternate between entering and leaving, so under the even-odd rule the
        // spans between first and second, third and fourth and so on are inside.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            const double l = std::clamp(xs[i], 0.0, double(w)), r = std::clamp(xs[i + 1], 0.0, double(w));
            // Adds to each pixel the length of the span within it: from 2.25 to 4.5, pixel 2 gets
            // 0.75, pixel 3 gets 1 and pixel 4 gets 0.5. A span wholly beside the mask is clamped
            // to equal ends and adds nothing.
            for (auto x = std::uint32_t(l); x < w && x < r; ++x)
                row[x] += std::min(r, x + 1.0) - std::max(l, double(x));
        }
    }
    std::vector<std::uint8_t> out(cover.size());
    // The sum reaches k for a fully covered pixel, which gives 255. Adding 0.5 rounds to nearest,
    // as the cast cuts off: half coverage gives 127.5 + 0.5 = 128.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(cover[i] / k * 255 + 0.5);
    return out;
}

// One edge of an outline, kept as a pair of end points so that near_cairo can ask how far a
// pixel's middle is from it.
struct Segment {
    Point a, b;
    double distance(double x, double y) const {
        const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
        // t is where the point projects onto the edge, held to its two ends. For an edge from (0,
        // 0) to (10, 0) and the point (13, 4), t is 1.3, cut to 1, and the distance is that to the
        // end, 5. An edge of no length uses t = 0 and measures to a.
        const double t = len > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len, 0.0, 1.0) : 0;
        return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
    }
};

// The pairs of edges of the closed outline that cross (neighbours, which
// only meet at their shared point, left out).
std::vector<std::pair<Segment, Segment>> crossings(const std::vector<Point>& pts) {
    std::vector<std::pair<Segment, Segment>> out;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            // The last edge closes the outline at pts[0], so it neighbours the first one although
            // their indices are far apart. Of the 10 pairs in a five-edge outline, 5 remain.
            if (i == 0 && j == n - 1) continue;
            const Point a = pts[i], b = pts[(i + 1) % n], c = pts[j], d = pts[(j + 1) % n];
            const double den = double(b.x - a.x) * (d.y - c.y) - double(b.y - a.y) * (d.x - c.x);
            // Parallel edges have no single meeting point and would divide by zero; overlapping
            // ones are passed over as well.
            if (den == 0) continue;
            // t and u say how far along each edge the two lines meet. For the diagonals
            // (10,10)-(40,40) and (10,40)-(40,10), den is -1800 and both numerators are -900, so t
            // and u are 0.5 and the point is (25, 25).
            const double t = (double(c.x - a.x) * (d.y - c.y) - double(c.y - a.y) * (d.x - c.x)) / den;
            const double u = (double(c.x - a.x) * (b.y - a.y) - double(c.y - a.y) * (b.x - a.x)) / den;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1) out.push_back({{a, b}, {c, d}});
        }
    return out;
}

// Every pixel within `tolerance` of cairo's coverage, and on average much
// closer. Pixels near both edges of a place where the outline crosses
// itself are left out: the scan converter sums signed areas there, where
// the parts of a pixel enclosed with opposite turns cancel.
testing::AssertionResult near_cairo(const Selection& s, const std::vector<std::uint8_t>& want,
                                    int tolerance,
                                    const std::vector<std::pair<Segment, Segment>>& crossed = {}) {
    // want must hold w * h bytes in row order. It may come from sampled_fill as well as from
    // cairo_fill, though the failure text calls it cairo.
    const std::uint32_t w = s.width(), h = s.height();
    auto at = [&](std::int64_t x, std::int64_t y) {
        // Positions outside the mask read the nearest border pixel, so lying on the border does
        // not by itself make a pixel an edge pixel.
        x = std::clamp<std::int64_t>(x, 0, w - 1), y = std::clamp<std::int64_t>(y, 0, h - 1);
        return int(want[std::size_t(y) * w + std::size_t(x)]);
    };
    int worst = 0;
    std::uint32_t wx = 0, wy = 0;
    double sum = 0;
    std::size_t edge = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool near_crossing = std::any_of(crossed.begin(), crossed.end(), [&](const auto& p) {
                // The pixel must be close to both edges of the pair; one lying along a single
                // edge, away from the crossing, is still checked.
                return p.first.distance(x + 0.5, y + 0.5) < 1.5 && p.second.distance(x + 0.5, y + 0.5) < 1.5;
            });
            if (near_crossing) continue;
            const int a = s.coverage(x, y), b = at(x, y);
            // A pixel is flat when the reference is 0 or 255 there and the same in all eight
            // neighbours. Flat pixels still count towards the worst difference, but not the mean,
            // which large interiors with difference 0 would otherwise pull down until it hid poor
            // edges.
            bool flat = b == 0 || b == 255;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1; ++dx) flat = flat && at(std::int64_t(x) + dx, std::int64_t(y) + dy) == b;
            const int d = std::abs(a - b);
            if (d > worst) worst = d, wx = x, wy = y;
            if (!flat) sum += d, ++edge;
        }
    const double mean = edge ? sum / double(edge) : 0;
    // The mean limit is a third of the worst allowed: 8 for a tolerance of 24, and 24 for 72.
    if (worst <= tolerance && mean <= tolerance / 3.0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "worst difference " << worst << " at " << wx << "," << wy << " (ours "
           << int(s.coverage(wx, wy)) << ", cairo " << at(wx, wy) << "), mean over edge pixels "
           << mean;
}

TEST(Selection, FillsAgreeWithTrueCoverageAndCairo) {
    // Against true coverage, and against cairo, whose sampling of spikes
    // thinner than a pixel is coarser.
    constexpr int k_tolerance = 24, k_cairo_tolerance = 72;
    std::mt19937 rng(11);
    auto coord = [&](std::uint32_t side) {
        // Gives hundredths of a pixel from 30% of the side before the mask to 30% past it: for a
        // side of 100, -30 to 129.99. The remainder is cast to int before the subtraction, which
        // would wrap below zero if it were unsigned.
        return float(int(rng() % (side * 160)) - int(side * 30)) / 100.0f;
    };
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{47, 33}, {101, 77}, {13, 250}, {333, 9}};
    for (auto [w, h] : sizes)
        for (int round = 0; round < 6; ++round) {
            // Outlines as a lasso draws them, reaching past the mask: a
            // wobbly loop around a point (from a few points to a few
            // hundred), a star of thin spikes, and loops that cross
            // themselves a few times (a pentagram, a figure eight).
            std::vector<Point> pts;
            const double cx = coord(w), cy = coord(h);
            const std::size_t n = round == 5 ? 400 : 3 + rng() % 40;
            const double rx = 1 + rng() % (w * 60) / 100.0, ry = 1 + rng() % (h * 60) / 100.0;
            // Runs in every round, even where the points are thrown away below, so its draws are
            // part of the fixed random sequence.
            for (std::size_t i = 0; i < n; ++i) {
                // The shift is less than half a step, so the angles keep increasing and the points
                // stay in order round the centre while their distance varies from 0.3 to 0.99 of
                // the radius.
                const double a = 2 * M_PI * (i + (rng() % 100) / 200.0) / n;
                const double k = 0.3 + (rng() % 70) / 100.0;
                pts.push_back({float(cx + k * rx * std::cos(a)), float(cy + k * ry * std::sin(a))});
            }
            if (round == 4) {
                pts.clear();
                for (int i = 0; i < 200; ++i) {
                    // Odd and even points alternate between two radii, making 100 thin spikes. For
                    // a shorter side of 33 the radii are 14.85 and 9.9, so this outline stays
                    // within the mask.
                    const double a = 2 * M_PI * i / 200, r = (i % 2 ? 0.45 : 0.3) * std::min(w, h);
                    pts.push_back({float(w / 2.0 + r * std::cos(a)), float(h / 2.0 + r * std::sin(a))});
                }
            }
            if (round == 2 || round == 3) {
                pts.clear();
                const int turns = round == 2 ? 2 : 1;  // pentagram, figure eight
                for (int i = 0; i < (round == 2 ? 5 : 60); ++i) {
                    // In the figure eight, points 0 and 30 both land on the centre, so the curve
                    // meets itself at vertices. crossings still finds that place because it
                    // accepts t and u of exactly 0 and 1.
                    const double a = round == 2 ? i * 4 * M_PI / 5 : 2 * M_PI * i / 60;
                    pts.push_back({float(cx + rx * std::sin(turns * a)),
                                   float(cy + ry * (round == 2 ? std::cos(a) : std::sin(2 * a) / 2))});
                }
            }
            SCOPED_TRACE(testing::Message() << w << "x" << h << " polygon " << round << " of "
                                            << pts.size() << " points");
            const Selection s = Selection::polygon(w, h, pts);
            const auto crossed = crossings(pts);
            EXPECT_TRUE(near_cairo(s, sampled_fill(w, h, pts, nullptr), k_tolerance, crossed));
            EXPECT_TRUE(near_cairo(s, cairo_fill(w, h, pts, nullptr), k_cairo_tolerance, crossed));
            EXPECT_TRUE(bounds_are(s, scanned_bounds(s)));

            // The sizes start at 1 / 90 and are never 0, which both references need as they scale
            // or divide by half of them. Braces evaluate left to right, so the draws have a fixed
            // order.
            const Rect r{coord(w), coord(h), float(1 + rng() % (w * 100)) / 90.0f,
                         float(1 + rng() % (h * 100)) / 90.0f};
            SCOPED_TRACE(testing::Message() << "ellipse " << r.x << "," << r.y << " " << r.w << "x" << r.h);
            const Selection e = Selection::ellipse(w, h, r);
            EXPECT_TRUE(near_cairo(e, sampled_fill(w, h, {}, &r), k_tolerance));
            EXPECT_TRUE(near_cairo(e, cairo_fill(w, h, {}, &r), k_cairo_tolerance));
            EXPECT_TRUE(bounds_are(e, scanned_bounds(e)));
        }
}

TEST(Selection, ParallelFillEqualsSerial) {
    std::vector<Point> lasso;
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i)
        lasso.push_back({float(rng() % 190000) / 100.0f, float(rng() % 130100) / 100.0f});
    const Selection par = Selection::polygon(1901, 1301, lasso);
    const Selection oval = Selection::ellipse(1901, 1301, {-7.3f, 11.9f, 1700.2f, 1250.6f});
    // par and oval were made under the thread count in force outside. Repeating both fills with
    // one thread must give equal selections, so splitting the work may not change the result.
    qy::core::with_thread_count(1, [&] {
        EXPECT_EQ(Selection::polygon(1901, 1301, lasso), par);
        EXPECT_EQ(Selection::ellipse(1901, 1301, {-7.3f, 11.9f, 1700.2f, 1250.6f}), oval);
    });
}

TEST(Selection, InvertKeepsPartialEdges) {
    Selection all = Selection::all(5, 4);
    all.invert();
    EXPECT_TRUE(bounds_are(all, {}));
    all.invert();
    EXPECT_TRUE(bounds_are(all, {0, 0, 5, 4}));

    const Selection e = Selection::ellipse(30, 30, {3, 3, 20, 20});
    Selection inv = e;
    inv.invert();
    bool saw_partial = false;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) {
            // Inverting turns coverage c into 255 - c: an edge pixel of 100 becomes 155, rather
            // than being cut to selected or not.
            ASSERT_EQ(inv.coverage(x, y), 255 - e.coverage(x, y));
            saw_partial |= e.coverage(x, y) > 0 && e.coverage(x, y) < 255;
        }
    // Without a partly covered pixel in the ellipse, the loop would only have compared 0 with 255.
    EXPECT_TRUE(saw_partial);
    // The unselected hole in the middle does not shrink the box, as the corners of the mask are
    // now selected.
    EXPECT_TRUE(bounds_are(inv, {0, 0, 30, 30}));
}

TEST(Selection, Combine) {
    const Selection a = Selection::rect(20, 20, {2, 2, 8, 8});
    const Selection b = Selection::rect(20, 20, {6, 4, 10, 10});
    struct Case {
        CombineMode mode;
        int selected;
        IRect bounds;
    };
    // a covers columns and rows 2 to 9 (64 pixels); b covers columns 6 to 15 and rows 4 to 13
    // (100). They share columns 6 to 9 and rows 4 to 9, 4 * 6 = 24. Subtracting leaves an L that
    // still touches all four sides of a, so the box stays the same.
    const Case cases[] = {
        {CombineMode::Add, 64 + 100 - 24, {2, 2, 14, 12}},
        {CombineMode::Subtract, 64 - 24, {2, 2, 8, 8}},
        {CombineMode::Intersect, 24, {6, 4, 4, 6}},
        {CombineMode::Replace, 100, {6, 4, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Selection s = a;
        s.combine(b, c.mode);
        EXPECT_EQ(count_inside(s), c.selected);
        EXPECT_TRUE(bounds_are(s, c.bounds));
    }
    Selection self = a;
    self.combine(a, CombineMode::Subtract);
    EXPECT_TRUE(bounds_are(self, {}));

    Selection r = a;
    // Replace takes over the other selection's size too, unlike the other modes.
    r.combine(Selection::all(3, 2), CombineMode::Replace);
    EXPECT_EQ(r.width(), 3u);
    EXPECT_EQ(r.height(), 2u);
    EXPECT_TRUE(bounds_are(r, {0, 0, 3, 2}));

    // Another size pairs bytes by index; the receiver keeps its size and
    // the bytes past the shorter mask.
    Selection big = Selection::all(10, 10);
    // The 5x2 mask has 10 bytes, which pair with the first 10 of the larger one, its whole row 0.
    // So (9, 0) is cleared although the smaller mask has no column 9, and row 1 is untouched.
    big.combine(Selection::all(5, 2), CombineMode::Subtract);
    EXPECT_EQ(big.width(), 10u);
    EXPECT_EQ(big.coverage(9, 0), 0);
    EXPECT_EQ(big.coverage(0, 1), 255);
    EXPECT_TRUE(bounds_are(big, {0, 1, 10, 9}));
}

TEST(Selection, Contains) {
    const Selection s = Selection::rect(10, 10, {9, 0, 1, 10});
    struct Case {
        float x, y;
        bool want;
    };
    // Only column 9 is selected, and a pixel reaches from its own number up to, but not including,
    // the next: 9.0 and 9.99 hit, 8.99 and 10.0 miss. NaN and infinity are inside nothing.
    const Case cases[] = {{-0.1f, 5, false},   {9.99f, 0, true},  {10.0f, 0, false},
                          {9.0f, 9.5f, true},  {8.99f, 0, false}, {k_nan, 0, false},
                          {9.5f, k_inf, false}};
    for (const Case& c : cases) EXPECT_EQ(s.contains(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(Selection, Extract) {
    RgbaImage img = QY_MUST(RgbaImage::create(40, 30));
    std::mt19937 rng(3);
    // Alpha is random as well, so the scaling below is tried on many values and not just on opaque
    // pixels.
    for (auto& b : const_cast<std::vector<std::uint8_t>&>(img.bytes())) b = std::uint8_t(rng());

    const RgbaImage none = Selection::empty(40, 30).extract(img);
    // Nothing selected gives one clear pixel rather than an image without size.
    EXPECT_EQ(none.width(), 1u);
    EXPECT_EQ(none.height(), 1u);
    EXPECT_EQ(none.pixel(0, 0), Rgba8{});

    const Selection e = Selection::ellipse(40, 30, {5.3f, 4.1f, 21.7f, 17.2f});
    const RgbaImage out = e.extract(img);
    const IRect b = e.bounds();
    ASSERT_EQ(out.width(), b.w);
    ASSERT_EQ(out.height(), b.h);
    for (std::uint32_t j = 0; j < b.h; ++j)
        for (std::uint32_t k = 0; k < b.w; ++k) {
            const std::uint32_t c = e.coverage(b.x + k, b.y + j);
            Rgba8 want{};
            if (c != 0) {
                want = img.pixel(b.x + k, b.y + j);
                // Coverage scales alpha alone and the colour bytes stay as they were. The division
                // cuts off: alpha 200 at coverage 128 gives 25600 / 255 = 100. Where coverage is 0
                // the colour is cleared too.
                want.a = std::uint8_t(want.a * c / 255);
            }
            ASSERT_EQ(out.pixel(k, j), want) << k << "," << j << " coverage " << c;
        }

    // The image may be smaller than the mask: what lies outside stays clear.
    const RgbaImage small =
        QY_MUST(RgbaImage::from_bytes(2, 2, std::vector<std::uint8_t>(16, 200)));
    const RgbaImage part = Selection::all(4, 4).extract(small);
    EXPECT_EQ(part.width(), 4u);
    EXPECT_EQ(part.pixel(1, 1), (Rgba8{200, 200, 200, 200}));
    EXPECT_EQ(part.pixel(3, 3), Rgba8{});
}

TEST(Selection, EdgePixels) {
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The vectors are compared in order, so edge pixels must come row by row from left to right.
    // Only (5, 6), whose four neighbours are all selected, is missing.
    EXPECT_EQ(Selection::rect(10, 10, {4, 5, 3, 3}).edge_pixels(),
              (Pairs{{4, 5}, {5, 5}, {6, 5}, {4, 6}, {6, 6}, {4, 7}, {5, 7}, {6, 7}}));
    EXPECT_EQ(Selection::all(1, 1).edge_pixels(), (Pairs{{0, 0}}));
    EXPECT_EQ(Selection::empty(5, 5).edge_pixels(), Pairs{});
    // On the image border every pixel is an edge.
    EXPECT_EQ(Selection::all(3, 2).edge_pixels().size(), 6u);
}

// [SECTION] Magic wand

RgbaImage image_of(std::uint32_t w, std::uint32_t h, std::initializer_list<Rgba8> px) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::size_t i = 0;
    // Values fill the image row by row: with w = 5 the seventh, i = 6, goes to (1, 1). The list
    // may hold no more than w * h of them.
    for (Rgba8 p : px) img.set_pixel(std::uint32_t(i % w), std::uint32_t(i / w), p), ++i;
    return img;
}

// Breadth-first 4-connected fill, the plain reference for contiguous mode.
std::vector<std::uint8_t> reference_fill(const RgbaImage& img, std::uint32_t sx, std::uint32_t sy,
                                         int tol) {
    const std::uint32_t w = img.width(), h = img.height();
    std::vector<std::uint8_t> out(std::size_t(w) * h, 0);
    const Rgba8 s = img.pixel(sx, sy);
    auto match = [&](std::uint32_t x, std::uint32_t y) {
        const Rgba8 p = img.pixel(x, y);
        // The distance is the largest difference in any channel, measured from the seed and not
        // from the pixel next door, so a slow gradient cannot carry the fill beyond tol.
        return std::max({std::abs(p.r - s.r), std::abs(p.g - s.g), std::abs(p.b - s.b),
                         std::abs(p.a - s.a)}) <= tol;
    };
    std::deque<std::pair<std::uint32_t, std::uint32_t>> q{{sx, sy}};
    // out doubles as the visited set. A pixel is marked when it is queued, not when it is taken
    // out, so it enters the queue once at most.
    out[std::size_t(sy) * w + sx] = 255;
    while (!q.empty()) {
        // The pair is copied, since a reference to the front would dangle after pop_front.
        const auto [x, y] = q.front();
        q.pop_front();
        const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            // Signed 64-bit positions turn a step left of column 0 into -1, which the next line
            // rejects, instead of wrapping round.
            const std::int64_t nx = std::int64_t(x) + dx[k], ny = std::int64_t(y) + dy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            std::uint8_t& o = out[std::size_t(ny) * w + std::size_t(nx)];
            if (o || !match(std::uint32_t(nx), std::uint32_t(ny))) continue;
            o = 255;
            q.emplace_back(std::uint32_t(nx), std::uint32_t(ny));
        }
    }
    return out;
}

TEST(MagicWand, SeedOutsideImageIsEmpty) {
    const RgbaImage img = QY_MUST(RgbaImage::create(6, 4));
    // The first two seeds are one past the last column and row. Tolerance 255 accepts any colour,
    // so only the seed's position can make the result empty.
    for (auto [x, y] : {std::pair{6u, 0u}, {0u, 4u}, {99u, 99u}}) {
        const Selection s = Selection::magic_wand(img, x, y, 255, true);
        EXPECT_EQ(s.width(), 6u);
        EXPECT_EQ(s.height(), 4u);
        EXPECT_TRUE(bounds_are(s, {}));
    }
    const Selection z = Selection::magic_wand(RgbaImage{}, 0, 0, 255, false);
    EXPECT_EQ(z.width(), 1u);
    EXPECT_TRUE(bounds_are(z, {}));
}

TEST(MagicWand, ChannelDistance) {
    struct Case {
        Rgba8 seed, other;
        int tolerance;
        bool matches;
    };
    // The largest channel decides, not the sum: {10, 3, 0} against black matches at tolerance 10,
    // although its differences add up to 13.
    const Case cases[] = {
        {{0, 0, 0, 255}, {10, 3, 0, 255}, 10, true},    {{0, 0, 0, 255}, {10, 3, 0, 255}, 9, false},
        {{0, 0, 0, 255}, {0, 0, 0, 245}, 10, true},     {{0, 0, 0, 255}, {0, 0, 0, 245}, 9, false},
        {{0, 0, 0, 0}, {255, 255, 255, 0}, 254, false},  // colour counts under alpha 0
        {{0, 0, 0, 0}, {255, 255, 255, 0}, 255, true},  {{7, 7, 7, 7}, {7, 7, 7, 7}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tolerance " << c.tolerance);
        const RgbaImage img = image_of(2, 1, {c.seed, c.other});
        // The second pixel touches the seed, so both modes must agree on it.
        for (bool contiguous : {true, false}) {
            const Selection s =
                Selection::magic_wand(img, 0, 0, std::uint8_t(c.tolerance), contiguous);
            EXPECT_EQ(s.coverage(0, 0), 255);
            EXPECT_EQ(s.coverage(1, 0), c.matches ? 255 : 0);
        }
    }
}

TEST(MagicWand, Shapes) {
    const Rgba8 W{255, 255, 255, 255}, K{0, 0, 0, 255};
    // Checkerboard: squares of one colour touch only at corners.
    RgbaImage board = QY_MUST(RgbaImage::create(8, 8));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) board.set_pixel(x, y, (x + y) % 2 ? K : W);
    EXPECT_EQ(count_inside(Selection::magic_wand(board, 2, 2, 10, true)), 1);
    EXPECT_EQ(count_inside(Selection::magic_wand(board, 2, 2, 10, false)), 32);

    // Two sides of a one-pixel line.
    const RgbaImage split = image_of(5, 2, {W, W, K, W, W, W, W, K, W, W});
    const Selection left = Selection::magic_wand(split, 0, 0, 0, true);
    EXPECT_TRUE(bounds_are(left, {0, 0, 2, 2}));
    // Without contiguity the pixels right of the line count too: 10 pixels less the 2 of the line.
    EXPECT_EQ(count_inside(Selection::magic_wand(split, 0, 0, 0, false)), 8);

    // A U seeded at the top of one arm reaches the other arm from below.
    const RgbaImage u = image_of(5, 4, {W, K, K, K, W,  //
                                        W, K, K, K, W,  //
                                        W, K, K, K, W,  //
                                        W, W, W, W, W});
    const Selection us = Selection::magic_wand(u, 0, 0, 0, true);
    // The 20 pixels less the 3x3 block between the arms. (4, 0) is joined to the seed only by way
    // of the bottom row.
    EXPECT_EQ(count_inside(us), 11);
    EXPECT_EQ(us.coverage(4, 0), 255);

    // One colour, tolerance 0: everything, both modes.
    const RgbaImage flat = image_of(3, 3, {K, K, K, K, K, K, K, K, K});
    for (bool contiguous : {true, false})
        EXPECT_TRUE(bounds_are(Selection::magic_wand(flat, 1, 1, 0, contiguous), {0, 0, 3, 3}));
}

TEST(MagicWand, EqualsBreadthFirstReferenceOnRandomImages) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const std::uint32_t w = 1 + rng() % 70, h = 1 + rng() % 50;
        RgbaImage img = QY_MUST(RgbaImage::create(w, h));
        // Few distinct levels so that regions are large and winding.
        const int levels = 2 + int(rng() % 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto v = std::uint8_t((rng() % levels) * 40);
                // Red decides the distance: neighbouring levels are 40 apart and the other
                // channels never differ by more. Tolerances below 40 accept the seed's level
                // alone, 40 to 79 the next one, and 80 to 89 levels two steps away.
                img.set_pixel(x, y, {v, std::uint8_t(v / 2), 9, std::uint8_t(255 - v % 80)});
            }
        const std::uint32_t sx = rng() % w, sy = rng() % h;
        const int tol = int(rng() % 90);
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << " seed " << sx << "," << sy << " tolerance " << tol);
        const Selection s = Selection::magic_wand(img, sx, sy, std::uint8_t(tol), true);
        ASSERT_EQ(s.mask().coverage, reference_fill(img, sx, sy, tol));
        EXPECT_TRUE(bounds_are(s, scanned_bounds(s)));
    }
}

// Wide speckled images: regions cut into short runs that start and end at
// every offset of the fill's sixteen-byte scans, seeds at the corners and
// edges (the first and last rows and columns of the mask).
TEST(MagicWand, EqualsReferenceOnWideSpeckledImages) {
    std::mt19937 rng(23);
    for (int round = 0; round < 12; ++round) {
        const std::uint32_t w = 17 + rng() % 300, h = 1 + rng() % 40;
        RgbaImage img = QY_MUST(RgbaImage::create(w, h));
        const unsigned density = 2 + rng() % 14;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool speck = rng() % density == 0;
                // Background values differ by 7 at most, within the tolerance of 10 used below,
                // while specks at 200 are far beyond it. A seed may land on a speck, and then the
                // region is made of specks.
                const auto v = std::uint8_t(speck ? 200 : rng() % 8);
                img.set_pixel(x, y, {v, v, v, 255});
            }
        const std::pair<std::uint32_t, std::uint32_t> seeds[] = {
            {0, 0}, {w - 1, h - 1}, {w - 1, 0}, {0, h - 1}, {rng() % w, rng() % h}};
        for (auto [sx, sy] : seeds) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " seed " << sx << "," << sy);
            const Selection s = Selection::magic_wand(img, sx, sy, 10, true);
            ASSERT_EQ(s.mask().coverage, reference_fill(img, sx, sy, 10));
            EXPECT_TRUE(bounds_are(s, scanned_bounds(s)));
        }
    }
}

TEST(MagicWand, LargeUniformImage) {
    // Every pixel matches: the fill must finish with one run a row.
    RgbaImage img = QY_MUST(RgbaImage::create(2000, 2000));
    const Selection s = Selection::magic_wand(img, 1000, 1000, 0, true);
    EXPECT_TRUE(bounds_are(s, {0, 0, 2000, 2000}));
    // The box alone would also be right for a mask with holes, so each byte is counted.
    EXPECT_EQ(std::count(s.mask().coverage.begin(), s.mask().coverage.end(), 255), 2000 * 2000);
}

}  // namespace
