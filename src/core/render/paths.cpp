#include "core/render/paths.hpp"

// FIXME: every outline is absent until the geometry is written.
namespace qy::core::render::paths {

std::optional<Path> shape_path(ShapeKind, const Rect&, float) { return std::nullopt; }
std::optional<Path> region_path(RegionShape, const Rect&) { return std::nullopt; }
CalloutOutline callout_path(CalloutShape, const Rect&, std::span<const Point>, float, float) {
    return {};
}
std::optional<Path> step_path(StepShape, float, float, float) { return std::nullopt; }
void push_rounded_rect(Path&, const Rect&, float) {}
std::optional<Path> rounded_rect_path(const Rect&, float) { return std::nullopt; }
std::optional<Path> ellipse_path(const Rect&) { return std::nullopt; }
std::optional<Path> polygon_path(std::span<const Point>) { return std::nullopt; }
std::optional<Path> polyline_path(std::span<const Point>) { return std::nullopt; }
std::optional<Path> smooth_path(std::span<const Point>) { return std::nullopt; }
std::vector<Point> sketchify(std::span<const Point> points, std::uint32_t, float) {
    return {points.begin(), points.end()};
}
ArrowGeometry arrow_geometry(const ArrowObj&, std::uint32_t) { return {}; }
std::vector<Point> trim_front(std::span<const Point> points, float) {
    return {points.begin(), points.end()};
}

}  // namespace qy::core::render::paths
