// Object geometry: frames, bounds, margins, visual bounds, resizing, moving
// and main colours, kind by kind.

#include "core/model/object.hpp"
#include "core/model/object/geometry_p.hpp"

#include <cmath>

namespace qy::core {

// [SECTION] Shared rules

namespace geometry {

// Grows the box from the first point. A NaN there gives way to the first number that follows, so
// just a coordinate that is NaN in the whole list leaves NaN in the box. Points (10, 5) and (4, 9)
// give (4, 5, 6, 4); a single point gives a box of zero size.
Rect box_of(std::span<const Point> points) {
    if (points.empty()) return Rect{};
    float min_x = points[0].x, max_x = points[0].x;
    float min_y = points[0].y, max_y = points[0].y;
    // fmin/fmax skip a NaN operand, so NaN coordinates drop out.
    for (const Point& p : points.subspan(1)) {
        min_x = std::fmin(min_x, p.x);
        max_x = std::fmax(max_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_y = std::fmax(max_y, p.y);
    }
    return Rect{min_x, min_y, max_x - min_x, max_y - min_y};
}

}  // namespace geometry

namespace {

using geometry::box_of;

float width_of(const std::optional<Stroke>& s) { return s ? s->width : 0.0f; }

// Maps points from the box `o` onto `r`, per axis; an axis whose old extent
// is 0.5 or less (or NaN) keeps its offsets and only follows the origin.
struct AxisScale {
    Rect o, r;
    float fx, fy;

    AxisScale(const Rect& old_box, const Rect& target) : o(old_box), r(target) {
        // The 0.5 limit keeps a nearly flat box from giving a huge or infinite factor. A box 100
        // wide fitted to 50 has fx 0.5, so an offset of 40 becomes 20. A level line has h 0, keeps
        // fy 1 and moves to r.y, whatever height is asked for.
        fx = o.w > 0.5f ? r.w / o.w : 1.0f;
        fy = o.h > 0.5f ? r.h / o.h : 1.0f;
    }
    Point operator()(Point p) const {
        return Point{(p.x - o.x) * fx + r.x, (p.y - o.y) * fy + r.y};
    }
};

void scale_points(std::vector<Point>& points, const Rect& r) {
    // The old box is measured and copied into the map before the first point changes, because the
    // loop overwrites the points it was taken from.
    const AxisScale map(box_of(points), r);
    for (Point& p : points) p = map(p);
}

void move_points(std::vector<Point>& points, float dx, float dy) {
    for (Point& p : points) p = Point{p.x + dx, p.y + dy};
}

Rect moved(const Rect& r, float dx, float dy) { return Rect{r.x + dx, r.y + dy, r.w, r.h}; }

// A frame dragged up or to the left covers the same pixels as its mirror
// twin; the boxes that cull drawing must say so.
Rect normalized(const Rect& r) {
    // With a negative width the far edge is the smaller one: x 50 and w -30 give xe 20, so the
    // result starts at 20 and is 30 wide.
    const float xe = r.x + r.w, ye = r.y + r.h;
    return Rect{std::isnan(xe) ? r.x : std::fmin(r.x, xe),
                std::isnan(ye) ? r.y : std::fmin(r.y, ye), std::fabs(r.w), std::fabs(r.h)};
}

// Serves as both the frame and the bounds of a step, so the two cannot differ. Centre (50, 50) and
// size 20 give (40, 40, 20, 20).
Rect step_frame(const StepObj& s) {
    return Rect{s.center.x - s.size * 0.5f, s.center.y - s.size * 0.5f, s.size, s.size};
}

// [SECTION] Per-kind geometry

struct Frame {
    std::optional<Rect> operator()(const ArrowObj&) const { return std::nullopt; }
    std::optional<Rect> operator()(const PenObj&) const { return std::nullopt; }
    std::optional<Rect> operator()(const HighlighterObj& h) const {
        if (h.mode != HighlightMode::Rectangle) return std::nullopt;
        return h.rect();
    }
    std::optional<Rect> operator()(const StepObj& s) const { return step_frame(s); }
    // The exact overloads above win over this template, which therefore takes just the kinds that
    // store a `rect` field. A new kind without one needs its own overload, or the visit does not
    // compile.
    template <typename K>
    std::optional<Rect> operator()(const K& k) const {
        return k.rect;
    }
};

struct Bounds {
    Rect operator()(const ArrowObj& a) const {
        // The centre line starts and ends exactly at start and end.
        return box_of(a.polyline());
    }
    Rect operator()(const CalloutObj& c) const {
        Rect b = normalized(c.rect);
        for (const Point& t : c.tails) {
            const Rect tail{t.x, t.y, 0, 0};
            // A box of all zeros counts as no box yet: the tail replaces it instead of being
            // joined to it, so the origin is not drawn into the bounds.
            b = b == Rect{} ? tail : b.united(tail);
        }
        return b;
    }
    Rect operator()(const PenObj& p) const { return box_of(p.points); }
    Rect operator()(const HighlighterObj& h) const { return box_of(h.points); }
    Rect operator()(const StepObj& s) const { return step_frame(s); }
    // The stored rectangle is returned as it is, so a mirrored one keeps its negative width or
    // height here; visual_bounds normalizes it before turning and growing it.
    template <typename K>
    Rect operator()(const K& k) const {
        return k.rect;
    }
};

struct Margin {
    float operator()(const ArrowObj& a) const {
        // Width 4 and head_scale 3 give (3 + 2) * 4 + 4 = 24. A scale below 1, or NaN, counts as 1
        // and gives 16.
        return (std::fmax(a.head_scale, 1.0f) + 2.0f) * a.stroke.width + 4.0f;
    }
    float operator()(const ShapeObj& s) const { return 4.0f + width_of(s.stroke); }
    float operator()(const TextObj& t) const {
        // A whole font size is added to the two line widths: border 2, no outline and size 16 give
        // 22.
        return width_of(t.border) + width_of(t.style.outline) + t.style.font.size + 4.0f;
    }
    float operator()(const CalloutObj& c) const { return 4.0f + width_of(c.stroke); }
    float operator()(const StampObj&) const { return 2.0f; }
    float operator()(const ImageObj& i) const { return 2.0f + width_of(i.border); }
    float operator()(const PenObj& p) const { return p.stroke.width + 4.0f; }
    float operator()(const HighlighterObj& h) const { return h.width + 4.0f; }
    float operator()(const StepObj& s) const { return 0.3f * s.size + width_of(s.stroke) + 4.0f; }
    float operator()(const BlurObj&) const { return 2.0f; }
    float operator()(const MagnifyObj& m) const { return 4.0f + width_of(m.stroke); }
    float operator()(const SpotlightObj&) const { return 2.0f; }
    float operator()(const SimplifyObj&) const { return 2.0f; }
};

struct SetRect {
    // Held by reference, so the rectangle must outlive the visit; the callers build the visitor
    // and use it within one expression.
    const Rect& r;

    void operator()(ArrowObj& a) const {
        // The old box comes from the curve's samples, not from the control point, which may lie
        // outside `r` after mapping. Scaling start, end and control by the same map scales the
        // whole curve with them, so the bend keeps its proportions.
        const AxisScale map(Bounds{}(a), r);
        a.start = map(a.start);
        a.end = map(a.end);
        if (a.control) a.control = map(*a.control);
    }
    void operator()(PenObj& p) const { scale_points(p.points, r); }
    void operator()(HighlighterObj& h) const {
        if (h.mode == HighlightMode::Rectangle) {
            // Two opposite corners replace however many points there were. The frame is later read
            // back as their box, so a mirrored `r` comes back with positive sides.
            h.points = {Point{r.x, r.y}, Point{r.x + r.w, r.y + r.h}};
            return;
        }
        scale_points(h.points, r);
    }
    void operator()(StepObj& s) const {
        s.center = Point{r.x + r.w * 0.5f, r.y + r.h * 0.5f};
        // The larger side wins, so the badge can reach outside `r`: a 30 by 50 target at (0, 0)
        // gives centre (15, 25), size 50 and a frame starting at (-10, 0).
        const float side = std::fmax(r.w, r.h);
        s.size = side >= 8.0f ? side : 8.0f;  // NaN gives 8 too
    }
    // Shapes, text, callouts (tails stay), stamps, images and the regions.
    template <typename K>
    void operator()(K& k) const {
        k.rect = r;
    }
};

struct Translate {
    float dx, dy;

    void operator()(ArrowObj& a) const {
        a.start = Point{a.start.x + dx, a.start.y + dy};
        a.end = Point{a.end.x + dx, a.end.y + dy};
        if (a.control) a.control = Point{a.control->x + dx, a.control->y + dy};
    }
    // Needs its own overload because the tips are absolute points: the generic one goes through
    // SetRect, which would leave them behind.
    void operator()(CalloutObj& c) const {
        c.rect.x += dx;
        c.rect.y += dy;
        move_points(c.tails, dx, dy);
    }
    void operator()(PenObj& p) const { move_points(p.points, dx, dy); }
    void operator()(HighlighterObj& h) const { move_points(h.points, dx, dy); }
    void operator()(StepObj& s) const { s.center = Point{s.center.x + dx, s.center.y + dy}; }
    template <typename K>
    void operator()(K& k) const {
        SetRect{moved(k.rect, dx, dy)}(k);
    }
};

struct PrimaryColor {
    std::optional<Color> operator()(const ArrowObj& a) const { return a.stroke.color; }
    std::optional<Color> operator()(const PenObj& p) const { return p.stroke.color; }
    std::optional<Color> operator()(const ShapeObj& s) const {
        // The outline decides before the fill here, while a callout asks its fill first and then
        // falls back to its text colour, passing over its stroke.
        if (s.stroke) return s.stroke->color;
        if (s.fill) return main_color(*s.fill);
        return std::nullopt;
    }
    std::optional<Color> operator()(const TextObj& t) const { return t.style.color; }
    std::optional<Color> operator()(const CalloutObj& c) const {
        if (c.fill) return main_color(*c.fill);
        return c.text_style.color;
    }
    std::optional<Color> operator()(const HighlighterObj& h) const { return h.color; }
    std::optional<Color> operator()(const SimplifyObj& s) const { return s.color; }
    std::optional<Color> operator()(const StepObj& s) const { return main_color(s.fill); }
    std::optional<Color> operator()(const MagnifyObj& m) const {
        if (m.stroke) return m.stroke->color;
        return std::nullopt;
    }
    // Stamps, images, blur regions and spotlights.
    template <typename K>
    std::optional<Color> operator()(const K&) const {
        return std::nullopt;
    }
};

}  // namespace

// [SECTION] Public operations

Color main_color(const Paint& paint) {
    if (const auto* solid = std::get_if<SolidPaint>(&paint)) return solid->color;
    // A paint that is neither solid nor linear is read as radial; std::get throws for any further
    // alternative. Both branches name a stored list, so the reference binds to it and no stops are
    // copied.
    const std::vector<GradientStop>& stops = std::holds_alternative<LinearPaint>(paint)
                                                 ? std::get<LinearPaint>(paint).stops
                                                 : std::get<RadialPaint>(paint).stops;
    if (stops.empty()) return Color{0, 0, 0, 255};
    return stops.front().color;
}

std::optional<Rect> ObjectKind::rect() const { return std::visit(Frame{}, base()); }
Rect ObjectKind::bounds() const { return std::visit(Bounds{}, base()); }
float ObjectKind::margin() const { return std::visit(Margin{}, base()); }

// Both visual_bounds and hit_test ask this, so a kind added here gets its painted box and its hit
// area turned together.
bool ObjectKind::honours_rotation() const {
    return std::holds_alternative<ShapeObj>(*this) || std::holds_alternative<TextObj>(*this) ||
           std::holds_alternative<CalloutObj>(*this) || std::holds_alternative<StampObj>(*this) ||
           std::holds_alternative<ImageObj>(*this) || std::holds_alternative<SimplifyObj>(*this);
}

void ObjectKind::set_rect(const Rect& r) { std::visit(SetRect{r}, static_cast<variant&>(*this)); }

void ObjectKind::translate(float dx, float dy) {
    std::visit(Translate{dx, dy}, static_cast<variant&>(*this));
}

std::optional<Color> ObjectKind::primary_color() const {
    return std::visit(PrimaryColor{}, base());
}

Rect Object::visual_bounds() const {
    // The order matters: sides are made positive before turning, and the margin is added after
    // turning, so it stays the same on every side of the turned box.
    Rect b = normalized(kind.bounds());
    if (kind.honours_rotation()) b = b.rotated_bounds(rotation);
    const float m = kind.margin();
    const Rect v{b.x - m, b.y - m, b.w + 2.0f * m, b.h + 2.0f * m};
    if (!shadow) return v;
    // Bounds (10, 10, 100, 50) with margin 6 give v = (4, 4, 112, 62). A shadow with blur 5 and
    // offset (3, 3) has g = 12 and the box (-5, -5, 136, 86), which here covers v entirely.
    const float g = 2.0f * shadow->blur + 2.0f;
    const Rect s{v.x + shadow->offset_x - g, v.y + shadow->offset_y - g, v.w + 2.0f * g,
                 v.h + 2.0f * g};
    return v == Rect{} ? s : v.united(s);
}

// [SECTION] Arrow and highlighter helpers

std::vector<Point> ArrowObj::polyline() const {
    if (!control) return {start, end};
    std::vector<Point> out;
    out.reserve(k_arrow_curve_samples);
    const Point c = *control;
    for (std::size_t i = 0; i < k_arrow_curve_samples; ++i) {
        // The step is 1/32, exact in binary, so the last sample has t = 1 and u = 0 and finite
        // coordinates land on `end` without rounding error.
        const float t = static_cast<float>(i) * 0.03125f;
        const float u = 1.0f - t;
        const float a = u * u, b = 2.0f * u * t, d = t * t;
        out.push_back(Point{a * start.x + b * c.x + d * end.x, a * start.y + b * c.y + d * end.y});
    }
    return out;
}

void ArrowObj::set_mid_handle(Point p) {
    const Point m{start.x + (end.x - start.x) * 0.5f, start.y + (end.y - start.y) * 0.5f};
    const float dx = p.x - m.x, dy = p.y - m.y;
    // Strictly less: a handle exactly 2 px away still bends the arrow.
    if (std::sqrt(dx * dx + dy * dy) < 2.0f) {
        control.reset();
        return;
    }
    // At t = 0.5 the curve lies at start/4 + control/2 + end/4; setting that to p and solving
    // gives this control point. From (0, 0) to (100, 0) with p (50, 20) it is (50, 40), whose half
    // weight brings the middle back to y 20.
    control = Point{2.0f * p.x - (start.x + end.x) * 0.5f, 2.0f * p.y - (start.y + end.y) * 0.5f};
}

Rect HighlighterObj::rect() const { return box_of(points); }

}  // namespace qy::core
