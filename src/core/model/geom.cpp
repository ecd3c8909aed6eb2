/*
 * Thins a polyline with an explicit stack of index ranges. Each range is either split at its
 * farthest point, which is then marked in keep, or dropped with its inner points unmarked. A final
 * pass copies the marked points in their original order.
 */
#include "core/model/geom.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qy::core {

std::vector<Point> simplify_polyline(std::span<const Point> points, float epsilon) {
    const std::size_t n = points.size();
    if (n < 3) return std::vector<Point>(points.begin(), points.end());

    // Compared with a squared length: a range whose ends nearly coincide has no usable direction
    // and would divide by almost zero, so the distance to its start is used instead.
    constexpr float k_degenerate = 1.1920929e-7f;
    std::vector<std::uint8_t> keep(n, 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
        // Copied, not referenced, because the top entry is overwritten below.
        const auto [s, e] = stack.back();
        float largest = 0.0f;
        std::size_t chosen = s;
        if (e - s >= 2) {
            const Point ps = points[s];
            const float dx = points[e].x - ps.x;
            const float dy = points[e].y - ps.y;
            const float len2 = dx * dx + dy * dy;
            for (std::size_t k = s + 1; k < e; ++k) {
                const Point pk = points[k];
                float d;
                if (len2 > k_degenerate) {
                    float t = ((pk.x - ps.x) * dx + (pk.y - ps.y) * dy) / len2;
                    t = std::clamp(t, 0.0f, 1.0f);
                    const float ex = pk.x - (ps.x + t * dx);
                    const float ey = pk.y - (ps.y + t * dy);
                    d = std::sqrt(ex * ex + ey * ey);
                } else {
                    const float ex = pk.x - ps.x;
                    const float ey = pk.y - ps.y;
                    d = std::sqrt(ex * ex + ey * ey);
                }
                if (d > largest) {
                    largest = d;
                    chosen = k;
                }
            }
        }
        // For (0,0), (1,1), (2,0) and epsilon 0.5, t is 0.5 and the distance 1, so the middle
        // point stays. With epsilon zero or more, chosen lies strictly between s and e, so both
        // parts are shorter and the loop ends.
        if (largest > epsilon) {
            keep[chosen] = 1;
            stack.back() = {s, chosen};
            stack.emplace_back(chosen, e);
            continue;
        }
        stack.pop_back();
    }

    std::vector<Point> out;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(points[i]);
    return out;
}

}  // namespace qy::core
