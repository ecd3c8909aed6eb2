#pragma once
// Vector outlines of annotation geometry: shapes, regions, callout bubbles,
// step badges, rounded rectangles, ellipses, polygons, freehand smoothing,
// the hand-drawn wobble, and arrows. Pure geometry: nothing here paints,
// allocates pixels or keeps state. Every operation gives no path when
// nothing drawable comes out (no points, a lone move, non-finite numbers).

#include "core/model/object.hpp"
#include "core/render/canvas.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qy::core::render::paths {

std::optional<Path> shape_path(ShapeKind kind, const Rect& rect, float corner_radius);
std::optional<Path> region_path(RegionShape shape, const Rect& rect);

struct CalloutOutline {
    std::vector<Path> outlines;
    std::optional<Path> underline;
};
CalloutOutline callout_path(CalloutShape shape, const Rect& rect, std::span<const Point> tails,
                            float tail_width, float corner_radius);

std::optional<Path> step_path(StepShape shape, float cx, float cy, float size);

// Appends one closed rounded rectangle to `path` (the rectangle is used as
// stored, not normalised), or nothing.
void push_rounded_rect(Path& path, const Rect& rect, float radius);
std::optional<Path> rounded_rect_path(const Rect& rect, float radius);
std::optional<Path> ellipse_path(const Rect& rect);
std::optional<Path> polygon_path(std::span<const Point> points);
std::optional<Path> polyline_path(std::span<const Point> points);
std::optional<Path> smooth_path(std::span<const Point> points);
std::vector<Point> sketchify(std::span<const Point> points, std::uint32_t seed, float amplitude);

struct ArrowGeometry {
    std::optional<Path> shaft;          // stroked (uniform and sketch styles)
    std::optional<Path> tapered_shaft;  // filled (tapered style)
    std::optional<Path> filled_heads;   // arrow, swept, circle, square, diamond
    std::optional<Path> stroked_heads;  // open, bar
};
ArrowGeometry arrow_geometry(const ArrowObj& arrow, std::uint32_t seed);
std::vector<Point> trim_front(std::span<const Point> points, float distance);

}  // namespace qy::core::render::paths
