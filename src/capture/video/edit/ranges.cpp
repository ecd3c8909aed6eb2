/*
 * Builds durations and tidies lists of ranges. Both conversions keep the nanoseconds below one
 * second, which the member-by-member comparison needs to order durations by time; the range
 * clean-up rests on that order.
 */
#include "capture/video/edit/ranges.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qy::capture::video::edit {

Duration Duration::from_seconds(double seconds) {
    // Written as a negation so that NaN gives zero too.
    if (!(seconds > 0)) return {};
    const double whole = std::floor(seconds);
    const auto secs = saturate_cast<std::uint64_t>(whole);
    auto nanos = saturate_round<std::uint32_t>((seconds - whole) * 1e9);
    // Rounding can reach a full second: 1.9999999999 becomes 2 s and 0 ns.
    if (nanos >= 1'000'000'000u) return {secs + 1, 0};
    return {secs, nanos};
}

Duration Duration::from(std::chrono::nanoseconds d) {
    const std::int64_t n = d.count();
    if (n <= 0) return {};
    return {static_cast<std::uint64_t>(n / 1'000'000'000), static_cast<std::uint32_t>(n % 1'000'000'000)};
}

std::vector<TimeRange> normalize_ranges(std::span<const TimeRange> ranges, Duration limit) {
    std::vector<TimeRange> kept;
    kept.reserve(ranges.size());
    for (TimeRange r : ranges) {
        r.start = std::min(r.start, limit);
        r.end = std::min(r.end, limit);
        // Also drops reversed ranges and those past the limit: with a limit of 10, 12 to 15
        // becomes 10 to 10.
        if (r.start < r.end) kept.push_back(r);
    }
    std::sort(kept.begin(), kept.end(), [](const TimeRange& a, const TimeRange& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    std::vector<TimeRange> out;
    for (const TimeRange& r : kept) {
        // Sorting by start makes the last output range the only merge candidate. The larger end is
        // kept because 3 to 4 may lie inside 0 to 10.
        if (!out.empty() && out.back().end >= r.start)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

}  // namespace qy::capture::video::edit
