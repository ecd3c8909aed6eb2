/*
 * Works out where a session window goes near the captured region, as plain arithmetic without
 * state. panoramic_spot and scrolling_spot choose a side of the region, keep_clear moves that
 * choice if it covers the region, and window_position turns the result into device pixels. They
 * must run in that order, because the first steps compare logical pixels.
 */
#include "app/capture/helper/placement.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>

namespace qy::app::capture_ui::helper {

namespace {

constexpr float k_gap = 12;

// The comparisons are strict, so rectangles that only share an edge do not overlap.
bool overlaps(float x, float y, float w, float h, const core::IRect& r) {
    const float rx = static_cast<float>(r.x), ry = static_cast<float>(r.y);
    return x < rx + static_cast<float>(r.w) && rx < x + w && y < ry + static_cast<float>(r.h) && ry < y + h;
}

}  // namespace

core::Point panoramic_spot(const core::IRect& region,
                           const std::optional<qy::capture::MonitorInfo>& m) {
    const float left = m ? static_cast<float>(m->x) + 4 : 4;
    const float right_bound = m ? static_cast<float>(m->x) + static_cast<float>(m->width) : 1920;
    const float right = static_cast<float>(region.x) + static_cast<float>(region.w);
    // On a monitor from 0 to 1920, a region ending at 1600 leaves 320, so x is 1612. One from 1000
    // to 1700 leaves 220, so x is 1000 - 300 - 12 = 688.
    const float x = right_bound - right > 316 ? right + k_gap
                                              : std::max(static_cast<float>(region.x) - 300 - k_gap, left);
    return {x, static_cast<float>(region.y)};
}

core::Point scrolling_spot(const core::IRect& region,
                           const std::optional<qy::capture::MonitorInfo>& m) {
    const float left = m ? static_cast<float>(m->x) : 0;
    const float top = m ? static_cast<float>(m->y) : 0;
    const float right_bound = m ? static_cast<float>(m->x) + static_cast<float>(m->width) : 1920;
    const float right = static_cast<float>(region.x) + static_cast<float>(region.w);
    // A region from 100 to 1800 on a monitor from 0 to 1920 leaves 120, and 100 - 272 is raised to
    // 0. That spot covers the region, which is the case keep_clear handles.
    const float x = right_bound - right > 276 ? right + k_gap
                                              : std::max(static_cast<float>(region.x) - 260 - k_gap, left);
    return {x, std::max(static_cast<float>(region.y), top)};
}

core::Point keep_clear(core::Point spot, float w, float h, const core::IRect& region,
                       const std::optional<qy::capture::MonitorInfo>& m,
                       const std::vector<qy::capture::MonitorInfo>& monitors) {
    if (!overlaps(spot.x, spot.y, w, h, region)) return spot;
    if (m) {
        const float mx = static_cast<float>(m->x), my = static_cast<float>(m->y);
        const float mr = mx + static_cast<float>(m->width), mb = my + static_cast<float>(m->height);
        // The inner max keeps the clamp's bounds in order when the window is wider than the
        // monitor; x is then the monitor's left edge.
        const float x = std::clamp(spot.x, mx, std::max(mx, mr - w));
        const float below = static_cast<float>(region.y) + static_cast<float>(region.h) + k_gap;
        if (below + h <= mb) return {x, below};
        const float above = static_cast<float>(region.y) - k_gap - h;
        if (above >= my) return {x, above};
    }
    // The first monitor in list order that fits wins. The region's own monitor is not skipped, as
    // its corner may be clear too.
    for (const auto& other : monitors) {
        const core::Point s{static_cast<float>(other.x) + 24, static_cast<float>(other.y) + 24};
        if (static_cast<float>(other.width) >= w + 24 && static_cast<float>(other.height) >= h + 24 &&
            !overlaps(s.x, s.y, w, h, region))
            return s;
    }
    return spot;
}

core::IPoint window_position(core::Point spot,
                             const std::optional<qy::capture::MonitorInfo>& monitor) {
    const float scale = monitor ? monitor->scale : 1.0f;
    // A spot at x 1612 with scale 1.5 gives 2418.
    return {qy::saturate_round<int>(spot.x * scale), qy::saturate_round<int>(spot.y * scale)};
}

}  // namespace qy::app::capture_ui::helper
