/*
 * Turns annotation geometry into paths that a caller can fill or stroke. The shape, region, badge
 * and callout builders work out corner points or curves and append them through the rectangle,
 * ellipse and polygon helpers, and the result goes through one last check that turns an undrawable
 * path into no path. Arrows take a longer route: their polyline is measured, trimmed at both ends
 * to make room for the heads, and then stroked plain, wobbled or turned into a widening outline.
 * No state is kept between calls, so equal input gives equal output, the wobbles included.
 */
#include "core/render/paths.hpp"

#include "core/basics/geom.hpp"
#include "core/basics/numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

// [SECTION] Helpers
// [SECTION] Rectangles and ellipses
// [SECTION] Shapes and regions
// [SECTION] Step badges
// [SECTION] Callouts
// [SECTION] Polylines, smoothing and sketching
// [SECTION] Arrows

namespace qy::core::render::paths {

// [SECTION] Helpers

namespace {

constexpr float k_epsilon = 1.1920929e-7f;  // below this a direction is undefined
constexpr float k_bezier_k = 0.5522848f;    // quarter-circle control-point distance

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
float length(Point v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// The unit vector along v, or `fallback` when v is too short to have one.
Point unit_or(Point v, Point fallback) {
    const float len = length(v);
    // Written as a negated comparison so that a NaN length also takes the fallback; `len <=
    // k_epsilon` would let NaN through to the division.
    if (!(len > k_epsilon)) return fallback;
    return {v.x / len, v.y / len};
}

// A quarter turn that maps (1, 0) to (0, 1). Callout tails, arrow heads and tapered shafts use it
// to step sideways from a direction, and its length is that of the input.
Point perpendicular(Point d) { return {-d.y, d.x}; }

// A path is worth drawing when it has a drawing command besides its moves and
// every coordinate is finite.
std::optional<Path> finished(Path path) {
    const auto& verbs = path.verbs();
    // Close is ignored along with Move because a polygon of one point consists of just those two
    // verbs and has nothing to draw.
    const bool draws = std::any_of(verbs.begin(), verbs.end(), [](Path::Verb v) {
        return v != Path::Verb::Move && v != Path::Verb::Close;
    });
    if (!draws || !path.is_finite()) return std::nullopt;
    return path;
}

// The stored rectangle with its left/top at the smaller coordinates and
// absolute extents; a NaN far edge keeps the stored corner.
struct Normal {
    float l, t, w, h;
    float r() const { return l + w; }
    float b() const { return t + h; }
    float cx() const { return l + w / 2; }
    float cy() const { return t + h / 2; }
    float m() const { return std::isnan(h) ? w : std::min(w, h); }
    Rect rect() const { return {l, t, w, h}; }
};

// A rectangle dragged leftwards, such as x 10 with w -4, becomes l 6 with w 4, so r() is 10 again.
// Code that takes a Normal can rely on l being the left edge and t the top one.
Normal normalise(const Rect& r) {
    const float xe = r.x + r.w, ye = r.y + r.h;
    return {std::isnan(xe) ? r.x : std::min(r.x, xe), std::isnan(ye) ? r.y : std::min(r.y, ye),
            std::fabs(r.w), std::fabs(r.h)};
}

// The corners of a rectangle, ellipse or circle: a zero (or negative) extent
// becomes 0.01 px; nothing when a corner is not finite or a side is too long
// for a float.
std::optional<Rect> rectangle_rule(float l, float t, float w, float h) {
    // A NaN extent survives std::max here, because the comparison with NaN is false and the first
    // argument is returned. The finite check on the corners then rejects it.
    const Rect c{l, t, std::max(w, 0.01f), std::max(h, 0.01f)};
    for (float v : {c.x, c.y, c.right(), c.bottom()})
        if (!std::isfinite(v)) return std::nullopt;
    constexpr float k_max = std::numeric_limits<float>::max();
    // Two finite corners can still lie too far apart: from -3e38 to 3e38 the difference overflows
    // to infinity and fails this test.
    if (!(c.right() - c.x < k_max) || !(c.bottom() - c.y < k_max)) return std::nullopt;
    return c;
}

// Returns false before touching the path, so a refused rectangle leaves whatever the caller has
// already built unchanged.
bool push_rect(Path& path, float l, float t, float w, float h) {
    const auto c = rectangle_rule(l, t, w, h);
    if (!c) return false;
    path.move_to(c->x, c->y);
    path.line_to(c->right(), c->y);
    path.line_to(c->right(), c->bottom());
    path.line_to(c->x, c->bottom());
    path.close();
    return true;
}

bool push_ellipse(Path& path, float l, float t, float w, float h) {
    const auto c = rectangle_rule(l, t, w, h);
    if (!c) return false;
    // The size between the edges a rectangle by the same rule draws.
    path.add_ellipse(Rect::from_edges(c->x, c->y, c->right(), c->bottom()));
    return true;
}

// A circle by the rectangle rule on its bounding square.
bool push_circle(Path& path, Point centre, float radius) {
    return push_ellipse(path, centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
}

// Runs one push function on a fresh path. The function pointer lets rectangles and ellipses share
// the same two exits: a refusal by the size rule, and the final check in finished().
std::optional<Path> single(bool (*push)(Path&, float, float, float, float), float l, float t,
                           float w, float h) {
    Path p;
    if (!push(p, l, t, w, h)) return std::nullopt;
    return finished(std::move(p));
}

template <std::size_t N>
std::optional<Path> closed_polygon(const std::array<Point, N>& points) {
    return polygon_path(points);
}
// A braced list cannot be deduced as a span, hence this overload. The list's storage lives until
// the full call expression ends, which is long enough because polygon_path reads the points before
// it returns.
std::optional<Path> closed_polygon(std::initializer_list<Point> points) {
    return polygon_path(std::span<const Point>(points.begin(), points.size()));
}

// cos and sin of an angle in degrees, rounded to float once.
Point direction_deg(double degrees) {
    const double rad = degrees * std::numbers::pi / 180.0;
    return {static_cast<float>(std::cos(rad)), static_cast<float>(std::sin(rad))};
}

// Vertex k of a polygon inscribed in the rectangle's ellipse at `degrees`.
Point inscribed(const Normal& n, double degrees, float factor) {
    // With t as the upper edge, -90 degrees gives (0, -1) and so the middle of the top side. A
    // factor below 1 pulls the vertex towards the centre, and width and height scale separately,
    // so the polygon stretches with its rectangle.
    const Point d = direction_deg(degrees);
    return {n.cx() + factor * (n.w / 2) * d.x, n.cy() + factor * (n.h / 2) * d.y};
}

}  // namespace

// [SECTION] Rectangles and ellipses

void push_rounded_rect(Path& path, const Rect& rect, float radius) {
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    // The radius is capped at half of each side and then raised to at least 0: a 100 by 40
    // rectangle with radius 30 gets 20. A NaN side is skipped in the capping and is caught by the
    // finite check further down. A negative side gives a negative cap, hence radius 0 and the
    // plain rectangle.
    float rr = std::isnan(radius) ? 0.0f : radius;
    if (!std::isnan(w / 2)) rr = std::min(rr, w / 2);
    if (!std::isnan(h / 2)) rr = std::min(rr, h / 2);
    rr = std::max(rr, 0.0f);
    if (rr <= 0.01f) {
        push_rect(path, x, y, w, h);
        return;
    }
    const float r = x + w, b = y + h, k = k_bezier_k * rr;
    // Appending non-finite numbers would spoil the whole path being built.
    for (float v : {x, y, r, b, rr})
        if (!std::isfinite(v)) return;
    // Runs along the top edge, then right, bottom and left, with one cubic per corner. Each
    // control point lies k from its end of the arc along the edge, which makes the curve leave and
    // meet the straight sides without a kink.
    path.move_to(x + rr, y);
    path.line_to(r - rr, y);
    path.cubic_to({r - rr + k, y}, {r, y + rr - k}, {r, y + rr});
    path.line_to(r, b - rr);
    path.cubic_to({r, b - rr + k}, {r - rr + k, b}, {r - rr, b});
    path.line_to(x + rr, b);
    path.cubic_to({x + rr - k, b}, {x, b - rr + k}, {x, b - rr});
    path.line_to(x, y + rr);
    path.cubic_to({x, y + rr - k}, {x + rr - k, y}, {x + rr, y});
    path.close();
}

std::optional<Path> rounded_rect_path(const Rect& rect, float radius) {
    Path p;
    push_rounded_rect(p, rect, radius);
    return finished(std::move(p));
}

std::optional<Path> ellipse_path(const Rect& rect) {
    return single(push_ellipse, rect.x, rect.y, rect.w, rect.h);
}

// [SECTION] Shapes and regions

std::optional<Path> shape_path(ShapeKind kind, const Rect& rect, float corner_radius) {
    const Normal n = normalise(rect);
    const float l = n.l, t = n.t, w = n.w, h = n.h, r = n.r(), b = n.b(), cx = n.cx(), cy = n.cy();
    switch (kind) {
        case ShapeKind::Rectangle:
            return single(push_rect, l, t, w, h);
        case ShapeKind::RoundedRectangle:
            return rounded_rect_path(n.rect(), corner_radius);
        case ShapeKind::Ellipse:
            return single(push_ellipse, l, t, w, h);
        case ShapeKind::Triangle:
            return closed_polygon({Point{cx, t}, {r, b}, {l, b}});
        case ShapeKind::RightTriangle:
            return closed_polygon({Point{l, t}, {r, b}, {l, b}});
        case ShapeKind::Diamond:
            return closed_polygon({Point{cx, t}, {r, cy}, {cx, b}, {l, cy}});
        case ShapeKind::Pentagon: {
            std::array<Point, 5> v;
            // Starts at the top and steps by 72 degrees, so one point always faces up.
            for (int k = 0; k < 5; ++k) v[k] = inscribed(n, -90.0 + 72.0 * k, 1.0f);
            return closed_polygon(v);
        }
        case ShapeKind::Hexagon: {
            std::array<Point, 6> v;
            // Starting at 0 degrees puts vertices at the middle of the left and right sides. The
            // full width is used, while the flat top and bottom reach only about 87 % of the half
            // height.
            for (int k = 0; k < 6; ++k) v[k] = inscribed(n, 60.0 * k, 1.0f);
            return closed_polygon(v);
        }
        case ShapeKind::Octagon: {
            std::array<Point, 8> v;
            // The 22.5 degree offset turns flat sides, not corners, towards the four edges of the
            // rectangle, so the outline stops at about 92 % of each half extent.
            for (int k = 0; k < 8; ++k) v[k] = inscribed(n, 22.5 + 45.0 * k, 1.0f);
            return closed_polygon(v);
        }
        case ShapeKind::Star: {
            std::array<Point, 10> v;
            // Even vertices are the five outer points and odd ones the notches, at 0.45 of the
            // ellipse's radii. Ten steps of 36 degrees complete the turn.
            for (int k = 0; k < 10; ++k)
                v[k] = inscribed(n, -90.0 + 36.0 * k, k % 2 ? 0.45f : 1.0f);
            return closed_polygon(v);
        }
        case ShapeKind::Heart: {
            Path p;
            // Starts at the lower point, climbs the left side to the notch at a quarter of the
            // height, and returns down the right. The right half mirrors the left: each x fraction
            // f on one side pairs with 1 - f on the other, such as -0.05 with 1.05. An edit to one
            // half needs the matching edit in the other.
            p.move_to(cx, t + 0.95f * h);
            p.cubic_to({l + 0.1f * w, t + 0.65f * h}, {l - 0.05f * w, t + 0.3f * h},
                       {l + 0.2f * w, t + 0.12f * h});
            p.cubic_to({l + 0.35f * w, t}, {cx, t + 0.12f * h}, {cx, t + 0.25f * h});
            p.cubic_to({cx, t + 0.12f * h}, {l + 0.65f * w, t}, {l + 0.8f * w, t + 0.12f * h});
            p.cubic_to({l + 1.05f * w, t + 0.3f * h}, {l + 0.9f * w, t + 0.65f * h},
                       {cx, t + 0.95f * h});
            p.close();
            return finished(std::move(p));
        }
        case ShapeKind::ArrowRight: {
            // The head is 40 % of the width long but never longer than the height, so a wide, flat
            // arrow keeps a compact head: 100 by 20 gives 20 rather than 40. The shaft takes the
            // middle half of the height.
            const float xs = r - std::min(0.4f * w, h);
            return closed_polygon({Point{l, cy - h / 4},
                                   {xs, cy - h / 4},
                                   {xs, t},
                                   {r, cy},
                                   {xs, b},
                                   {xs, cy + h / 4},
                                   {l, cy + h / 4}});
        }
        case ShapeKind::Cross: {
            // Half the thickness of both bars, taken from the shorter side so that they match: in
            // a 200 by 100 rectangle a is 15 and each bar is 30 thick.
            const float a = 0.15f * n.m();
            return closed_polygon({Point{cx - a, t},
                                   {cx + a, t},
                                   {cx + a, cy - a},
                                   {r, cy - a},
                                   {r, cy + a},
                                   {cx + a, cy + a},
                                   {cx + a, b},
                                   {cx - a, b},
                                   {cx - a, cy + a},
                                   {l, cy + a},
                                   {l, cy - a},
                                   {cx - a, cy - a}});
        }
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return std::nullopt;
}

std::optional<Path> region_path(RegionShape shape, const Rect& rect) {
    const Normal n = normalise(rect);
    switch (shape) {
        case RegionShape::Rectangle:
            return single(push_rect, n.l, n.t, n.w, n.h);
        case RegionShape::Ellipse:
            return single(push_ellipse, n.l, n.t, n.w, n.h);
        case RegionShape::RoundedRectangle:
            // The radius follows the shorter side, held between 4 and 40: side 20 gives 3 and is
            // raised to 4, side 100 gives 15, side 400 gives 60 and is lowered to 40. Very small
            // regions are capped again at half a side when the path is built.
            return rounded_rect_path(n.rect(), std::min(40.0f, std::max(4.0f, 0.15f * n.m())));
    }
    return std::nullopt;
}

// [SECTION] Step badges

std::optional<Path> step_path(StepShape shape, float cx, float cy, float s) {
    const float sl = cx - s / 2, st = cy - s / 2;
    switch (shape) {
        case StepShape::Circle:
            return single(push_ellipse, sl, st, s, s);
        case StepShape::Square:
            return single(push_rect, sl, st, s, s);
        case StepShape::RoundedSquare:
            return rounded_rect_path({sl, st, s, s}, 0.22f * s);
        case StepShape::Diamond:
            // The corners reach 0.6 s from the centre, so the diamond is 1.2 s across and extends
            // beyond the s by s square used by the circle and square badges.
            return closed_polygon({Point{cx, cy - 0.6f * s},
                                   {cx + 0.6f * s, cy},
                                   {cx, cy + 0.6f * s},
                                   {cx - 0.6f * s, cy}});
        // A disc and a triangle share one path. The triangle's base passes through the disc's
        // centre, 0.7 s wide, and its tip lies down and to the left at 0.65 s on both axes, which
        // is about 0.92 s away and so outside the disc's radius of 0.5 s.
        case StepShape::Pin: {
            Path p;
            push_ellipse(p, sl, st, s, s);
            const Point c{cx, cy}, tip{cx - 0.65f * s, cy + 0.65f * s};
            // With s at 0 the tip coincides with the centre and has no direction, so a fixed
            // offset is used.
            const Point off = length(tip - c) <= k_epsilon
                                  ? Point{0, 0.35f * s}
                                  : perpendicular(unit_or(tip - c, {1, 0})) * (0.35f * s);
            const Point a = c + off, bb = c - off;
            const Point ta = tip - a, ba = bb - a;
            // The sign of the cross product tells which way a, tip, bb turns. Swapping the two
            // base points when it is negative gives the triangle the same winding for either sign
            // of s.
            const bool a_first = !(ta.x * ba.y - ta.y * ba.x < 0);
            p.move_to(a_first ? a : bb);
            p.line_to(tip);
            p.line_to(a_first ? bb : a);
            p.close();
            return finished(std::move(p));
        }
    }
    return std::nullopt;
}

// [SECTION] Callouts

namespace {

// The fixed wobble of cloud bump i, the same for every cloud.
float cloud_jitter(std::uint32_t i) {
    // Unsigned arithmetic wraps by definition, so these steps give the same bits on every
    // platform. The low 16 bits are mapped to -1..1 and the absolute value folds that to 0..1.
    std::uint32_t x = (i * 0x85EBCA6Bu) ^ 0x5384540Fu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return std::fabs(static_cast<float>(x % 65536u) / 32767.5f - 1.0f);
}

// Drops an outline that came back empty, so the vector holds drawable paths and one bad piece does
// not discard the others.
void add_outline(std::vector<Path>& out, std::optional<Path> outline) {
    if (outline) out.push_back(std::move(*outline));
}

std::optional<Path> circle_path(Point centre, float radius) {
    Path p;
    if (!push_circle(p, centre, radius)) return std::nullopt;
    return finished(std::move(p));
}

}  // namespace

CalloutOutline callout_path(CalloutShape shape, const Rect& rect, std::span<const Point> tails,
                            float tail_width, float corner_radius) {
    const Normal n = normalise(rect);
    const float m = n.m();
    const Point c{n.cx(), n.cy()};
    CalloutOutline out;

    switch (shape) {
        case CalloutShape::RoundedRectangle:
            add_outline(out.outlines, rounded_rect_path(n.rect(), corner_radius));
            break;
        case CalloutShape::Rectangle:
            add_outline(out.outlines, rounded_rect_path(n.rect(), 0));
            break;
        case CalloutShape::Ellipse:
            add_outline(out.outlines, single(push_ellipse, n.l, n.t, n.w, n.h));
            break;
        case CalloutShape::ArrowBox:
            add_outline(out.outlines, rounded_rect_path(n.rect(), std::min(corner_radius, 6.0f)));
            break;
        case CalloutShape::Pill:
            // Half the height makes the ends full half circles. On a pill taller than it is wide,
            // push_rounded_rect lowers the radius to half the width.
            add_outline(out.outlines, rounded_rect_path(n.rect(), n.h / 2));
            break;
        case CalloutShape::Cloud:
        case CalloutShape::Thought: {
            // The central ellipse is shrunk by 0.12 m on every side, and the ring of bumps around
            // it covers the gap and forms the visible edge.
            const float inset = 0.12f * m;
            add_outline(out.outlines,
                      single(push_ellipse, n.l + inset, n.t + inset,
                             std::max(n.w - 0.24f * m, 0.01f), std::max(n.h - 0.24f * m, 0.01f)));
            for (std::uint32_t i = 0; i < 10; ++i) {
                const float theta =
                    2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 10.0f + 0.3f;
                // Radii run from 0.22 m to 0.27 m. The centres sit 0.8 of a radius inside the
                // ellipse of the rectangle, so at the sides a bump pokes out by a fifth of its
                // radius: about 4 to 5 px for m of 100.
                const float br = (0.22f + 0.05f * cloud_jitter(i)) * m;
                const Point centre{c.x + std::cos(theta) * (n.w / 2 - 0.8f * br),
                                   c.y + std::sin(theta) * (n.h / 2 - 0.8f * br)};
                add_outline(out.outlines, circle_path(centre, br));
            }
            break;
        }
        case CalloutShape::Underline:
            break;
    }

    // Tails come after the body in the outlines, as separate paths that overlap it. Each triangle
    // has its base across the body's centre, and its tip is the tail point.
    for (const Point q : tails) {
        const Point nrm = perpendicular(unit_or(q - c, {1, 0}));  // (0, 1) when q is at c
        const auto triangle = [&](float hw) {
            add_outline(out.outlines, closed_polygon({c + nrm * hw, q, c - nrm * hw}));
        };
        // Tested against the rectangle, not the drawn outline, so a point in the corner of an
        // ellipse's box counts as inside and gets no tail. A NaN coordinate also counts as inside.
        const bool outside = q.x < n.l || q.x > n.r() || q.y < n.t || q.y > n.b();
        switch (shape) {
            case CalloutShape::RoundedRectangle:
            case CalloutShape::Rectangle:
            case CalloutShape::Ellipse:
            case CalloutShape::Cloud:
            case CalloutShape::Pill:
                if (outside) triangle(tail_width * m / 2);
                break;
            case CalloutShape::ArrowBox:
                // This tail is drawn even for a point inside the box, and it is wider than the
                // others: a tail_width of 0.3 with m 100 gives a half width of 39 instead of 15.
                // The 0.95 limit keeps its base narrower than the shorter side.
                triangle(std::min(2.6f * tail_width, 0.95f) * m / 2);
                break;
            case CalloutShape::Thought: {
                // The three shrinking bubbles lie on the outer half of the way to the tail point,
                // at 0.625, 0.8 and 0.96 of the distance from the centre.
                const Point mid = (c + q) * 0.5f;
                add_outline(out.outlines, circle_path(mid + (q - mid) * 0.25f, 0.16f * m));
                add_outline(out.outlines, circle_path(mid + (q - mid) * 0.6f, 0.11f * m));
                add_outline(out.outlines, circle_path(mid + (q - mid) * 0.92f, 0.07f * m));
                break;
            }
            case CalloutShape::Underline: {
                // The line goes from the tail point to the nearer bottom corner and then along the
                // whole bottom edge; a point exactly at the centre's x goes to the right corner.
                // There is room for one underline, so with several tails the last one wins, and
                // with none there is no underline.
                const bool left = q.x < c.x;
                Path p;
                p.move_to(q);
                p.line_to(left ? n.l : n.r(), n.b());
                p.line_to(left ? n.r() : n.l, n.b());
                out.underline = finished(std::move(p));
                break;
            }
        }
    }
    return out;
}

// [SECTION] Polylines, smoothing and sketching

std::optional<Path> polygon_path(std::span<const Point> points) {
    // The guard comes first because points[0] must exist. One point yields only a move and a
    // close, which finished() turns into no path.
    if (points.empty()) return std::nullopt;
    Path p;
    p.move_to(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) p.line_to(points[i]);
    p.close();
    return finished(std::move(p));
}

std::optional<Path> polyline_path(std::span<const Point> points) {
    if (points.empty()) return std::nullopt;
    Path p;
    p.move_to(points[0]);
    // A single point gets a segment of 0.01 px, since a lone move would be rejected as undrawable
    // and a one-point stroke would vanish.
    if (points.size() == 1) p.line_to(points[0].x + 0.01f, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) p.line_to(points[i]);
    return finished(std::move(p));
}

std::optional<Path> smooth_path(std::span<const Point> pts) {
    const std::size_t n = pts.size();
    if (n == 0) return std::nullopt;
    Path p;
    p.move_to(pts[0]);
    if (n == 1) {
        p.line_to(pts[0].x + 0.01f, pts[0].y + 0.01f);
    } else if (n == 2) {
        p.line_to(pts[1]);
    } else {
        // Uniform Catmull-Rom through every point, the ends repeated.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // The control points lie a sixth of the neighbours' distance from each point. For (0,
            // 0), (6, 0), (12, 6) the handles around the middle point are (4, -1) and (8, 1), in
            // line with it, so the curve passes through without a corner. At the ends the missing
            // neighbour is the end point itself.
            const Point prev = pts[i == 0 ? 0 : i - 1];
            const Point next2 = pts[i + 2 < n ? i + 2 : n - 1];
            const Point c1 = pts[i] + (pts[i + 1] - prev) * (1.0f / 6.0f);
            const Point c2 = pts[i + 1] - (next2 - pts[i]) * (1.0f / 6.0f);
            p.cubic_to(c1, c2, pts[i + 1]);
        }
    }
    return finished(std::move(p));
}

std::vector<Point> sketchify(std::span<const Point> points, std::uint32_t seed, float amplitude) {
    if (points.size() < 2) return {points.begin(), points.end()};
    const std::size_t segs = points.size() - 1;
    std::vector<float> lens(segs);
    float total = 0;
    for (std::size_t g = 0; g < segs; ++g) {
        lens[g] = length(points[g + 1] - points[g]);
        total += lens[g];
    }
    // About one sample per 6 px: a length of 120 gives 20 steps and 21 points. The lower limit of
    // 4 gives short lines some wobble and keeps the later division by n away from zero; from 2400
    // px on the steps grow longer instead of more numerous.
    const int n = std::min(400, std::max(4, saturate_floor<int>(total / 6.0f)));
    const float phase = static_cast<float>(seed) * 0.37f;

    std::vector<Point> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    // g is the current segment and acc the length of all segments before it. Both carry over
    // between samples because s only increases, so the polyline is walked once. The walk stops at
    // the last segment even if rounding pushes s past the total.
    std::size_t g = 0;
    float acc = 0;
    for (int i = 0; i <= n; ++i) {
        const float s = static_cast<float>(i) * total / static_cast<float>(n);
        while (g + 1 < segs && s > acc + lens[g]) acc += lens[g++];
        const Point a = points[g], seg = points[g + 1] - a;
        // The floor under the divisor covers repeated points, whose segment length is 0, and the
        // clamp keeps rounding from placing a sample beyond its segment.
        const float f = clamp_nan((s - acc) / std::max(lens[g], 1e-6f), 0.0f, 1.0f);
        // The ends stay exactly on the polyline's ends (the wobble is 0 there).
        const Point base = i == n ? points.back() : a + seg * f;
        const Point d = lens[g] <= k_epsilon ? Point{1, 0} : seg * (1.0f / lens[g]);
        // The wave depends on distance along the line, not on the sample number. Its three weights
        // add up to 1, so no point moves sideways by more than the amplitude, and the seed merely
        // shifts the phases.
        const float u = s / 40.0f;
        const float wave = 0.5f * std::sin(2.1f * u + phase) +
                           0.3f * std::sin(4.7f * u + 1.3f * phase) +
                           0.2f * std::sin(9.3f * u + 2.1f * phase);
        // Grows by a quarter per sample from either end: 0, 0.25, 0.5, 0.75, then 1. With the
        // minimum of 4 steps the middle sample reaches only 0.5.
        const float fade = std::min(0.25f * static_cast<float>(std::min(n - i, i)), 1.0f);
        out.push_back(base + perpendicular(d) * (wave * amplitude * fade));
    }
    return out;
}

// [SECTION] Arrows

std::vector<Point> trim_front(std::span<const Point> points, float distance) {
    // A zero, negative or NaN distance returns the points unchanged, even when there are none.
    if (!(distance > 0)) return {points.begin(), points.end()};
    if (points.empty()) return {Point{0, 0}};
    float rem = distance;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point a = points[i], seg = points[i + 1] - a;
        const float len = length(seg);
        // Whole segments are consumed until the cut falls inside one. Cutting 15 from (0, 0), (10,
        // 0), (30, 0) uses up the first 10, leaves 5 for the next segment and returns (15, 0),
        // (30, 0). A distance beyond the whole length leaves just the last point.
        if (len >= rem) {
            std::vector<Point> out;
            out.reserve(points.size() - i);
            out.push_back(a + seg * (rem / std::max(len, 1e-6f)));
            out.insert(out.end(), points.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       points.end());
            return out;
        }
        rem -= len;
    }
    return {points.back()};
}

namespace {

// How far the shaft should stop short of the tip. The amounts for filled heads end the shaft
// inside the head, so it is covered without sticking out at the point: the swept head's notch is
// at 0.62 of its length and the shaft stops at 0.55. Open and bar heads let it run to the tip.
float trim_request(ArrowHead head, float head_len) {
    switch (head) {
        case ArrowHead::Arrow:
            return 0.8f * head_len;
        case ArrowHead::Swept:
            return 0.55f * head_len;
        case ArrowHead::Circle:
        case ArrowHead::Square:
        case ArrowHead::Diamond:
            return 0.3f * head_len;
        case ArrowHead::None:
        case ArrowHead::Open:
        case ArrowHead::Bar:
            return 0;
    }
    return 0;
}

float polyline_length(std::span<const Point> pts) {
    float total = 0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) total += length(pts[i + 1] - pts[i]);
    return total;
}

// Appends one head at `tip`, `d` pointing away from the shaft.
void push_head(Path& filled, Path& stroked, ArrowHead head, Point tip, Point d, float head_len,
               float w) {
    // b is the middle of the head's back edge, and n steps sideways from it. Circle, square,
    // diamond and bar are centred on the tip instead and extend past it.
    const Point n = perpendicular(d);
    const Point b = tip - d * head_len;
    const auto poly = [&](std::initializer_list<Point> pts) {
        auto it = pts.begin();
        filled.move_to(*it);
        for (++it; it != pts.end(); ++it) filled.line_to(*it);
        filled.close();
    };
    switch (head) {
        case ArrowHead::None:
            return;
        case ArrowHead::Arrow:
            poly({tip, b + n * (0.5f * head_len), b - n * (0.5f * head_len)});
            return;
        case ArrowHead::Swept:
            poly({tip, b + n * (0.525f * head_len), tip - d * (0.62f * head_len),
                  b - n * (0.525f * head_len)});
            return;
        case ArrowHead::Open:
            stroked.move_to(b + n * (0.5f * head_len));
            stroked.line_to(tip);
            stroked.line_to(b - n * (0.5f * head_len));
            return;
        case ArrowHead::Circle:
            // The stroke width is the lower limit, so thick shafts do not swallow the head. At
            // head scale 1, where head_len is w + 4, the limit takes over once w exceeds about
            // 2.7.
            push_circle(filled, tip, std::max(0.4f * head_len, w));
            return;
        case ArrowHead::Square: {
            const float u = std::max(0.38f * head_len, w);
            poly({tip + d * u + n * u, tip + d * u - n * u, tip - d * u - n * u,
                  tip - d * u + n * u});
            return;
        }
        case ArrowHead::Diamond: {
            const float q = std::max(0.5f * head_len, w);
            poly({tip + d * q, tip + n * (0.7f * q), tip - d * q, tip - n * (0.7f * q)});
            return;
        }
        case ArrowHead::Bar: {
            const float p = std::max(0.5f * head_len, 1.5f * w);
            stroked.move_to(tip + n * p);
            stroked.line_to(tip - n * p);
            return;
        }
    }
}

// The closed outline of a shaft widening from 0.15·w at its start to 0.5·w
// at its end.
std::optional<Path> tapered_outline(std::span<const Point> pts, float w) {
    if (pts.size() < 2) return std::nullopt;
    const float total = std::max(polyline_length(pts), 0.001f);
    std::vector<Point> left, right;
    left.reserve(pts.size());
    right.reserve(pts.size());
    float arc = 0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
        if (k > 0) arc += length(pts[k] - pts[k - 1]);
        // Each point takes the direction of the segment after it; the last has none and uses the
        // one before. That is why at least two points are required.
        const Point e = k + 1 < pts.size() ? pts[k + 1] - pts[k] : pts[k] - pts[k - 1];
        const Point off = length(e) <= k_epsilon ? Point{0, 1} : perpendicular(unit_or(e, {1, 0}));
        // Width grows with distance travelled rather than with the point index, so unevenly spaced
        // points still taper evenly. For w 10 the half width is 1.5 at the start, 3.25 halfway and
        // 5 at the end.
        const float hw = (0.3f + 0.7f * arc / total) * w / 2;
        left.push_back(pts[k] + off * hw);
        right.push_back(pts[k] - off * hw);
    }
    Path p;
    p.move_to(left[0]);
    for (std::size_t k = 1; k < left.size(); ++k) p.line_to(left[k]);
    // The right side is walked backwards to make one loop with the left. The decrement inside the
    // condition lets the unsigned index reach 0 and stop without wrapping.
    for (std::size_t k = right.size(); k-- > 0;) p.line_to(right[k]);
    p.close();
    return finished(std::move(p));
}

}  // namespace

ArrowGeometry arrow_geometry(const ArrowObj& arrow, std::uint32_t seed) {
    const float w = arrow.stroke.width;
    // Scales below 1 and NaN count as 1, so a head is at least w + 4 long.
    const float scale = std::isnan(arrow.head_scale) ? 1.0f : std::max(arrow.head_scale, 1.0f);
    const float head_len = scale * w + 4;

    std::vector<Point> line = arrow.polyline();
    const float total = polyline_length(line);

    // Directions at the tips come from the defining points, so a curved
    // arrow's heads follow its tangent.
    const Point start_from = arrow.control ? *arrow.control : arrow.end;
    const Point end_from = arrow.control ? *arrow.control : arrow.start;
    const Point d_start = unit_or(arrow.start - start_from, {1, 0});
    const Point d_end = unit_or(arrow.end - end_from, {1, 0});

    // Each head trims at most 45 % of the line, so some shaft always remains.
    const float cap = 0.45f * total;
    // Both cuts use the cap from the untrimmed length, so together they leave at least a tenth: a
    // 10 px line with two 7 px arrow heads asks for 5.6 at each end and loses 4.5. trim_front cuts
    // only the front, so the line is reversed for the other end and then restored, since the taper
    // depends on its order.
    line = trim_front(line, std::min(trim_request(arrow.start_head, head_len), cap));
    std::reverse(line.begin(), line.end());
    line = trim_front(line, std::min(trim_request(arrow.end_head, head_len), cap));
    std::reverse(line.begin(), line.end());

    ArrowGeometry geo;
    Path filled, stroked;
    // The heads sit on the arrow's own end points, not on the trimmed line, and both go into the
    // same two paths. A path that neither head wrote to becomes empty through finished().
    push_head(filled, stroked, arrow.start_head, arrow.start, d_start, head_len, w);
    push_head(filled, stroked, arrow.end_head, arrow.end, d_end, head_len, w);
    geo.filled_heads = finished(std::move(filled));
    geo.stroked_heads = finished(std::move(stroked));

    switch (arrow.style) {
        case LineStyle::Uniform:
            geo.shaft = polyline_path(line);
            break;
        case LineStyle::Sketch:
            // The wobble is applied after trimming, and since it fades to zero at the ends the
            // shaft still meets its heads. Its amplitude is half the stroke width, but at least 1
            // px.
            geo.shaft = polyline_path(sketchify(line, seed, std::max(w, 2.0f) / 2));
            break;
        case LineStyle::Tapered:
            geo.tapered_shaft = tapered_outline(line, w);
            break;
    }
    return geo;
}

}  // namespace qy::core::render::paths
