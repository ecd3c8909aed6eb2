#include "core/model/geom.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qy::core {

Rect Rect::rotated_bounds(float angle) const {
    if (angle == 0.0f) return *this;
    const float cx = x + w * 0.5f;
    const float cy = y + h * 0.5f;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 0; i < 4; ++i) {
        const float dx = corners[i].x - cx;
        const float dy = corners[i].y - cy;
        const float px = cx + dx * c - dy * s;
        const float py = cy + dx * s + dy * c;
        if (i == 0) {
            min_x = max_x = px;
            min_y = max_y = py;
            continue;
        }
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    return Rect{min_x, min_y, max_x - min_x, max_y - min_y};
}

IRect IRect::from_rect(const Rect& r) {
    const std::int32_t x = saturate_floor<std::int32_t>(r.x);
    const std::int32_t y = saturate_floor<std::int32_t>(r.y);
    const std::int32_t right = saturate_ceil<std::int32_t>(r.x + r.w);
    const std::int32_t bottom = saturate_ceil<std::int32_t>(r.y + r.h);
    // 64-bit so that right − x cannot overflow when the two lie far apart.
    const std::int64_t w = std::int64_t{right} - x;
    const std::int64_t h = std::int64_t{bottom} - y;
    return IRect{x, y, w > 0 ? static_cast<std::uint32_t>(w) : 0u,
                 h > 0 ? static_cast<std::uint32_t>(h) : 0u};
}

std::vector<Point> simplify_polyline(std::span<const Point> points, float epsilon) {
    const std::size_t n = points.size();
    if (n < 3) return std::vector<Point>(points.begin(), points.end());

    constexpr float k_degenerate = 1.1920929e-7f;
    std::vector<std::uint8_t> keep(n, 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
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
