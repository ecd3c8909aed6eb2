/*
 * Builds model objects with fixed colours and ids, so that a geometry or hit test has to spell out
 * just the values it is about. The per-kind builders return plain records, which convert to
 * ObjectKind, and object_of wraps a kind in an Object with a rotation. Fields not set here keep
 * the defaults of the model types. one_of_each_kind combines the builders into a sample list for
 * tests that loop over the kinds.
 */
#pragma once
// Small builders for annotation objects in tests.

#include "core/model/object.hpp"

#include <vector>

namespace qy::core::testing {

// The default is opaque red, which the primary colour tests expect from arrows, pens and stroked
// shapes.
inline Stroke stroke_of(float width, Color color = Color{255, 0, 0, 255}) {
    return Stroke{color, width, DashStyle::Solid};
}

inline Object object_of(ObjectKind kind, float rotation = 0.0f) {
    Object o;
    o.id = 1;
    o.kind = std::move(kind);
    o.rotation = rotation;
    return o;
}

// The control point is left unset, which makes the arrow straight; callers assign control to bend
// it.
inline ArrowObj arrow(Point start, Point end, float width = 4.0f) {
    ArrowObj a;
    a.start = start;
    a.end = end;
    a.stroke = stroke_of(width);
    return a;
}

// Leaving out the fill matters for hit tests: such a shape is hit along its edge, not in its
// middle.
inline ShapeObj shape(ShapeKind kind, Rect rect, std::optional<Paint> fill = std::nullopt,
                      std::optional<Stroke> stroke = std::nullopt) {
    ShapeObj s;
    s.shape = kind;
    s.rect = rect;
    s.fill = std::move(fill);
    s.stroke = stroke;
    return s;
}

inline TextObj text_box(Rect rect, std::string text = "hello") {
    TextObj t;
    t.rect = rect;
    t.text = std::move(text);
    return t;
}

inline CalloutObj callout(Rect rect, std::vector<Point> tails) {
    CalloutObj c;
    c.rect = rect;
    c.tails = std::move(tails);
    c.text = "hi";
    return c;
}

inline PenObj pen(std::vector<Point> points, float width = 2.0f) {
    PenObj p;
    p.points = std::move(points);
    p.stroke = stroke_of(width);
    return p;
}

inline HighlighterObj highlighter(HighlightMode mode, std::vector<Point> points, float width) {
    HighlighterObj h;
    h.mode = mode;
    h.points = std::move(points);
    h.color = Color{255, 255, 0, 128};
    h.width = width;
    return h;
}

inline StepObj step(Point center, float size) {
    StepObj s;
    s.center = center;
    s.size = size;
    s.value = 1;
    s.fill = SolidPaint{Color{200, 0, 0, 255}};
    s.text_color = Color{255, 255, 255, 255};
    return s;
}

// One object of every kind, in kind order, each with some geometry.
inline std::vector<ObjectKind> one_of_each_kind() {
    // The order and geometry are relied on elsewhere: tests skip the arrow by index 0 and fetch
    // the stamp by index 4, and a hit test expects something within 30 of each bounds' centre.
    ArrowObj curved = arrow({0, 0}, {100, 0});
    curved.control = Point{50, 80};
    StampObj stamp;
    stamp.rect = {10, 10, 32, 32};
    stamp.source = EmojiStamp{"ok"};
    ImageObj image;
    image.rect = {0, 0, 64, 48};
    image.image = ImageRef::placeholder("abc");
    BlurObj blur;
    blur.rect = {0, 0, 100, 50};
    blur.intensity = 40;
    MagnifyObj magnify;
    magnify.rect = {0, 0, 80, 80};
    magnify.shape = RegionShape::Ellipse;
    magnify.zoom = 2;
    SpotlightObj spotlight;
    spotlight.rect = {20, 20, 40, 40};
    spotlight.dim = Color{0, 0, 0, 128};
    SimplifyObj simplify;
    simplify.rect = {5, 5, 50, 10};
    simplify.color = Color{128, 128, 128, 255};
    return {
        curved,
        shape(ShapeKind::Star, {0, 0, 100, 50}, SolidPaint{Color{0, 0, 255, 255}}),
        text_box({0, 0, 100, 20}),
        callout({0, 0, 100, 50}, {{50, 150}}),
        stamp,
        image,
        pen({{0, 0}, {10, 10}, {20, 0}}),
        highlighter(HighlightMode::Freehand, {{0, 0}, {10, 10}}, 8),
        step({10, 10}, 20),
        blur,
        magnify,
        spotlight,
        simplify,
    };
}

}  // namespace qy::core::testing
