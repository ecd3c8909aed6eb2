/*
 * Turns source frame times into the list of output frames, then into tick durations, then into
 * segments for separate encoders. The later steps match plan entries and durations by index, so
 * both lists must come from the same plan. Everything here is plain arithmetic on its arguments.
 */
#include "capture/video/edit/frame_plan.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>

namespace qy::capture::video::edit {

namespace {
// Frames shown for less than this inside a range are not taken.
constexpr double k_min_shown = 0.000001;
}  // namespace

std::vector<PlannedFrame> plan_frames(std::span<const std::uint64_t> times, std::uint32_t timescale,
                                      std::uint64_t end_ticks, std::uint64_t frame_count,
                                      std::span<const TimeRange> ranges) {
    std::vector<PlannedFrame> plan;
    const double scale = std::max<std::uint32_t>(timescale, 1);
    for (const TimeRange& range : ranges) {
        const double s = range.start.seconds();
        const double e = range.end.seconds();
        const auto start_tick = saturate_floor<std::uint64_t>(s * scale);
        // The last frame shown at or before the start.
        const auto after = std::upper_bound(times.begin(), times.end(), start_tick);
        // The frame on screen at the start is the one before the first later time; a start ahead
        // of the first time falls back to frame 0.
        std::uint64_t i = after == times.begin() ? 0 : static_cast<std::uint64_t>(after - times.begin()) - 1;
        bool first = true;
        for (; i < frame_count && !times.empty(); ++i) {
            // Frames beyond the list of times reuse its last entry, which runs to end_ticks.
            const std::size_t j = static_cast<std::size_t>(std::min<std::uint64_t>(i, times.size() - 1));
            const std::uint64_t next = j + 1 < times.size() ? times[j + 1] : end_ticks;
            const std::uint64_t ticks = next >= times[j] ? next - times[j] : 0;
            const double t0 = static_cast<double>(times[j]) / scale;
            const double t1 = t0 + static_cast<double>(ticks) / scale;
            if (t0 >= e) break;
            // For a frame lasting from 1.00 to 1.04 s and a range from 1.01 to 5 s, this gives
            // 0.03 s.
            const double shown = std::min(t1, e) - std::max(t0, s);
            if (shown > k_min_shown) {
                plan.push_back({i, shown, first});
                // Cleared only after a push, so a skipped sliver at the start leaves the mark to
                // the first frame really taken.
                first = false;
            }
        }
    }
    return plan;
}

std::uint32_t trim_frame_rate(double fps) {
    return std::clamp<std::uint32_t>(saturate_round<std::uint32_t>(fps), 1, 60);
}

std::vector<std::uint64_t> planned_durations(std::span<const PlannedFrame> plan) {
    std::vector<std::uint64_t> out;
    out.reserve(plan.size());
    double total = 0;
    std::uint64_t given = 0;
    for (const PlannedFrame& p : plan) {
        total += p.shown;
        // Rounding the total, not each frame: three frames of 1/70 s end at ticks 1286, 2571 and
        // 3857, so they get 1286, 1285 and 1286.
        const auto end = saturate_round<std::uint64_t>(total * k_trim_timescale);
        std::uint64_t d = end > given ? end - given : 0;
        if (d == 0) d = 1;
        // A forced tick counts as given too, so later frames become shorter until the total
        // catches up.
        given = UINT64_MAX - given < d ? UINT64_MAX : given + d;
        out.push_back(d);
    }
    return out;
}

std::uint64_t ticks_to_millis(std::uint64_t d) {
    const std::uint64_t whole = d / k_trim_timescale;
    // Whole seconds and the rest are scaled apart so that the product cannot wrap: 180,090 ticks
    // give 2000 + 1 ms.
    if (whole > UINT64_MAX / 1000) return UINT64_MAX;
    return whole * 1000 + (d % k_trim_timescale) * 1000 / k_trim_timescale;
}

std::vector<Segment> split_plan(std::span<const PlannedFrame> plan,
                                std::span<const std::uint64_t> durations, std::size_t chunk) {
    chunk = std::max<std::size_t>(chunk, 1);
    std::vector<Segment> out;
    std::uint64_t clock = 0;
    std::size_t in_range = 0;
    for (std::size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].first_of_range) in_range = 0;
        // Never after a single frame: two key pictures in a row from two
        // new encoders would carry the same picture id.
        const bool cut = k == 0 || ((plan[k].first_of_range || in_range % chunk == 0) &&
                                    k - out.back().begin >= 2);
        if (cut) {
            if (!out.empty()) out.back().end = k;
            out.push_back({k, plan.size(), clock});
        }
        ++in_range;
        // Rounded down per frame, not on the sum: three frames of 3003 ticks advance the clock by
        // 99 ms, though 9009 ticks make 100.
        const std::uint64_t step = k < durations.size() ? ticks_to_millis(durations[k]) : 0;
        clock = UINT64_MAX - clock < step ? UINT64_MAX : clock + step;
    }
    return out;
}

}  // namespace qy::capture::video::edit
