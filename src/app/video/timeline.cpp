/*
 * Converts between seconds and points across the timeline, spaces ticks, crops thumbnails and
 * turns one frame's pointer gestures into document changes. Only that last step keeps state, in
 * the document's drag anchor, selection, position and play anchor, so it runs once for each
 * frame's input.
 */
#include "app/video/timeline.hpp"

#include "app/video/video_doc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::app::video_tab {

TimelineScale TimelineScale::of(float left, float width, float duration) {
    // The lower limits keep x() and t() from dividing by zero, even when the duration is 0.
    return {left, std::max(width, 1.0f), std::max(duration, 0.001f)};
}

float TimelineScale::x(float t) const {
    return left + std::clamp(t / length, 0.0f, 1.0f) * width;
}

float TimelineScale::t(float x) const {
    return std::clamp((x - left) / width, 0.0f, 1.0f) * length;
}

double tick_step(double length, double width) {
    double step = length > 120 ? 30 : length > 30 ? 5 : length > 8 ? 1 : 0.5;
    // An hour over 100 points starts at 30 s, or 120 steps, so the step grows to 300 s and 12
    // steps. An infinite length skips the loop, which would never end.
    const double most = std::max(std::floor(width), 1.0);
    while (std::isfinite(length) && length / step > most) step *= 10;
    return step;
}

std::vector<double> tick_times(double length, double width) {
    std::vector<double> out;
    if (!(length >= 0) || !std::isfinite(length)) return out;
    const double step = tick_step(length, width);
    // Counted, not summed, so the tick on T itself is not lost to rounding.
    for (std::uint64_t k = 0;; ++k) {
        const double t = static_cast<double>(k) * step;
        if (t > length + length * 1e-9) break;
        out.push_back(t);
    }
    return out;
}

TileCrop tile_crop(float texture_w, float texture_h, float tile_w, float tile_h) {
    const float at = std::max(texture_w, 1.0f) / std::max(texture_h, 1.0f);
    const float as = tile_h > 0 ? tile_w / tile_h : 1.0f;
    if (at > as) {
        // A 200 × 100 texture in a square tile has at = 2 and as = 1, so half is 0.25 and u runs
        // from 0.25 to 0.75.
        const float half = 0.5f * as / at;
        return {0.5f - half, 0, 0.5f + half, 1};
    }
    const float half = 0.5f * at / as;
    return {0, 0.5f - half, 1, 0.5f + half};
}

void apply_timeline_input(VideoDoc& doc, const TimelineInput& in) {
    const float length = std::max(doc.duration(), 0.001f);
    if (in.has_pointer) {
        if (in.drag_started) {
            doc.drag_anchor = in.drag_from;
            doc.play_anchor.reset();
        }
        if (in.dragging || in.drag_started) {
            if (doc.drag_anchor && std::abs(in.t - *doc.drag_anchor) > 0.005f * length)
                doc.selection = std::pair(*doc.drag_anchor, in.t);
            doc.position = in.t;
        }
        if (in.clicked) {
            doc.position = in.t;
            doc.selection.reset();
            if (doc.play_anchor)
                doc.play_anchor = PlayAnchor{std::numeric_limits<double>::quiet_NaN(), in.t};
        }
    }
    // Outside the pointer check, so a drag also ends when the mouse position is unknown.
    if (in.drag_stopped) {
        doc.drag_anchor.reset();
        if (doc.selection) {
            const auto [a, b] = *doc.selection;
            doc.selection = std::pair(std::min(a, b), std::max(a, b));
        }
    }
}

}  // namespace qy::app::video_tab
