// Hit testing: whether a point touches an object within a tolerance. All
// arithmetic is in 32-bit floats and comparisons are inclusive unless said
// otherwise; NaN anywhere makes a comparison false, so it never hits.

#include "core/model/object.hpp"

#include <cmath>
#include <span>

namespace qy::core {

namespace {

constexpr float k_epsilon = 1.1920929e-7f;  // 2^-23

// Grows the rectangle by t on every side: x 10 and w 20 with t 5 accept 5 to 35, both ends
// included.
bool in_grown_rect(Point q, const Rect& r, float t) {
    return q.x >= r.x - t && q.y >= r.y - t && q.x <= (r.x - t) + (r.w + 2.0f * t) &&
           q.y <= (r.y - t) + (r.h + 2.0f * t);
}

bool in_grown_ellipse(Point q, const Rect& r, float t) {
    const float w = r.w + 2.0f * t, h = r.h + 2.0f * t;
    // A negative tolerance can shrink the ellipse to nothing; this also keeps the divisions below
    // away from zero.
    if (w <= 0.0f || h <= 0.0f) return false;
    const float cx = r.x - t + w * 0.5f, cy = r.y - t + h * 0.5f;
    const float u = (q.x - cx) / (w * 0.5f), v = (q.y - cy) / (h * 0.5f);
    return u * u + v * v <= 1.0f;
}

float length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Distance from q to the segment a–b (to a when the segment is degenerate).
float segment_distance(Point q, Point a, Point b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    if (len2 <= k_epsilon) return length(q.x - a.x, q.y - a.y);
    // Position of q's projection along the segment, 0 at a and 1 at b, clamped so that points past
    // an end measure to that end. For (0, 0)–(10, 0) and q (13, 4), 1.3 becomes 1 and the distance
    // is 5.
    float s = ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    return length(q.x - (a.x + dx * s), q.y - (a.y + dy * s));
}

bool near_polyline(Point q, std::span<const Point> points, float reach) {
    // A segment farther than `reach` from q along either axis cannot be
    // within it; the slack keeps this shortcut from rejecting a segment the
    // exact test would accept after rounding (a few ulps of the coordinates).
    const float slack =
        reach + std::fabs(reach) * 1e-4f + 1e-3f + (std::fabs(q.x) + std::fabs(q.y)) * 1e-6f;
    // Works on pairs, so a list of fewer than two points never hits; hits_stroke handles the
    // single point itself.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point a = points[i - 1], b = points[i];
        // Both ends must lie beyond the same side to skip a segment. A NaN coordinate fails these
        // comparisons and leaves the decision to the exact test.
        if ((q.x + slack < a.x && q.x + slack < b.x) || (q.x - slack > a.x && q.x - slack > b.x) ||
            (q.y + slack < a.y && q.y + slack < b.y) || (q.y - slack > a.y && q.y - slack > b.y))
            continue;
        if (segment_distance(q, a, b) <= reach) return true;
    }
    return false;
}

bool hits_stroke(Point q, std::span<const Point> points, float reach) {
    if (points.empty()) return false;
    // A stroke of one point is a dot that can be hit within `reach`.
    if (points.size() == 1) return length(q.x - points[0].x, q.y - points[0].y) <= reach;
    return near_polyline(q, points, reach);
}

bool hits_shape(const ShapeObj& s, Point q, float t) {
    const Rect& r = s.rect;
    if (!in_grown_rect(q, r, t)) return false;
    // A filled shape hits anywhere inside. Just the ellipse is tested by its own outline; the
    // others count as their whole grown frame, corners included.
    if (s.fill) return s.shape != ShapeKind::Ellipse || in_grown_ellipse(q, r, t);
    const float hw = s.stroke ? s.stroke->width * 0.5f : 0.5f;
    // Without a fill just a band along the edge hits. Stroke 4 and t 3 give 3 + 2 + 2 = 7, so a
    // 100 by 60 frame has an inner area of 86 by 46 that does not hit. Outwards, the first test
    // still limits the reach to t.
    const float band = t + hw + 2.0f;
    const float inner_w = r.w - 2.0f * band, inner_h = r.h - 2.0f * band;
    if (s.shape == ShapeKind::Ellipse) {
        const float cx = r.x + r.w * 0.5f, cy = r.y + r.h * 0.5f;
        const float outer_w = r.w + 2.0f * band, outer_h = r.h + 2.0f * band;
        if (outer_w <= 0.0f || outer_h <= 0.0f) return false;
        const float ou = (q.x - cx) / (outer_w * 0.5f), ov = (q.y - cy) / (outer_h * 0.5f);
        if (ou * ou + ov * ov > 1.0f) return false;
        // The bands meet in the middle, so there is no hole and the whole outer ellipse hits; the
        // inner divisions would otherwise use zero or negative axes.
        if (inner_w <= 0.0f || inner_h <= 0.0f) return true;
        const float iu = (q.x - cx) / (inner_w * 0.5f), iv = (q.y - cy) / (inner_h * 0.5f);
        return iu * iu + iv * iv > 1.0f;
    }
    if (inner_w <= 0.0f || inner_h <= 0.0f) return true;
    // Strict: the closed inner rectangle does not hit.
    return q.x < r.x + band || q.y < r.y + band || q.x > (r.x + band) + inner_w ||
           q.y > (r.y + band) + inner_h;
}

// Whether the ray from q towards growing x crosses the edge a → b.
bool ray_crosses(Point q, Point a, Point b) {
    // An end exactly at q's height counts as not above it, so a corner shared by two edges is not
    // counted twice where the outline passes through. Level edges are skipped here too.
    if ((a.y > q.y) == (b.y > q.y)) return false;
    const float xc = (q.y - a.y) * (b.x - a.x) / ((b.y - a.y) + k_epsilon) + a.x;
    return xc > q.x;
}

bool hits_tail(const CalloutObj& c, Point q, float t) {
    if (c.tails.empty()) return false;
    const Rect& r = c.rect;
    const Point centre{r.x + r.w * 0.5f, r.y + r.h * 0.5f};
    // Half the width of the tail's base, which runs through the bubble's centre at right angles to
    // the line to the tip. A 100 by 40 bubble with tail_width 0.3 gives 6, a base 12 wide.
    const float hw = std::fmin(r.w, r.h) * c.tail_width * 0.5f;
    const float reach = t + 2.0f;
    for (const Point& tip : c.tails) {
        const float vx = tip.x - centre.x, vy = tip.y - centre.y;
        const float len = length(vx, vy);
        // A tip on the centre gives no direction, so a fixed one replaces the division by a zero
        // length.
        const Point n = len > k_epsilon ? Point{-vy / len, vx / len} : Point{0.0f, 1.0f};
        const Point b1{centre.x + n.x * hw, centre.y + n.y * hw};
        const Point b2{centre.x - n.x * hw, centre.y - n.y * hw};
        // The three edges form the closed triangle b1, b2, tip; an odd number of crossings means q
        // is inside.
        const int crossings = int(ray_crosses(q, b1, b2)) + int(ray_crosses(q, tip, b1)) +
                              int(ray_crosses(q, b2, tip));
        if (crossings % 2 == 1) return true;
        // The triangle test knows no tolerance; the distance to the centre line supplies it and
        // lets a very thin tail be hit.
        if (segment_distance(q, centre, tip) <= reach) return true;
    }
    return false;
}

bool hits_region(RegionShape shape, const Rect& r, Point q, float t) {
    if (shape == RegionShape::Ellipse) return in_grown_ellipse(q, r, t);
    return in_grown_rect(q, r, t);
}

struct HitKind {
    Point q;
    float t;

    bool operator()(const ArrowObj& a) const {
        const float w = a.stroke.width;
        // Reach is t plus one and a half stroke widths, so width 4 and t 3 give 9. The heads have
        // no test of their own.
        return near_polyline(q, a.polyline(), t + 0.5f * w + w);
    }
    bool operator()(const ShapeObj& s) const { return hits_shape(s, q, t); }
    bool operator()(const TextObj& k) const { return in_grown_rect(q, k.rect, t); }
    bool operator()(const CalloutObj& c) const {
        return in_grown_rect(q, c.rect, t) || hits_tail(c, q, t);
    }
    bool operator()(const StampObj& k) const { return in_grown_rect(q, k.rect, t); }
    bool operator()(const ImageObj& k) const { return in_grown_rect(q, k.rect, t); }
    bool operator()(const PenObj& p) const {
        return hits_stroke(q, p.points, t + 0.5f * p.stroke.width);
    }
    bool operator()(const HighlighterObj& h) const {
        if (h.mode == HighlightMode::Rectangle) return in_grown_rect(q, h.rect(), t);
        return hits_stroke(q, h.points, t + 0.5f * h.width);
    }
    bool operator()(const StepObj& s) const {
        // A disc whatever the badge's shape: size 20 and t 2 hit within 12 of the centre.
        return length(q.x - s.center.x, q.y - s.center.y) <= t + 0.5f * s.size;
    }
    bool operator()(const BlurObj& k) const { return hits_region(k.shape, k.rect, q, t); }
    bool operator()(const MagnifyObj& k) const { return hits_region(k.shape, k.rect, q, t); }
    bool operator()(const SpotlightObj& k) const { return hits_region(k.shape, k.rect, q, t); }
    bool operator()(const SimplifyObj& k) const { return in_grown_rect(q, k.rect, t); }
};

}  // namespace

bool Object::hit_test(float x, float y, float tolerance) const {
    if (hidden) return false;
    Point q{x, y};
    if (rotation != 0.0f && kind.honours_rotation()) {
        // Turn the point back into the object's unrotated frame.
        const Rect b = kind.bounds();
        // The centre comes from the full bounds, so a callout turns about the middle of bubble and
        // tails together.
        const Point c{b.x + b.w * 0.5f, b.y + b.h * 0.5f};
        const float dx = x - c.x, dy = y - c.y;
        const float s = std::sin(rotation), k = std::cos(rotation);
        // Turns by minus the rotation. At a quarter turn about (50, 50), the point (50, 80)
        // becomes (80, 50), which lies on the right edge of an unrotated box (20, 40, 60, 20).
        q = Point{c.x + dx * k + dy * s, c.y - dx * s + dy * k};
    }
    return std::visit(HitKind{q, tolerance}, kind.base());
}

}  // namespace qy::core
