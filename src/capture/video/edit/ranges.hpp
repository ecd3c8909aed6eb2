#pragma once
// Stretches of movie time: a duration of whole seconds and nanoseconds, the
// half-open range [start, end) of two of them, and the clean-up that turns a
// caller's list of kept ranges into sorted, separate, non-empty ones.

#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace qy::capture::video::edit {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below 1,000,000,000

    static Duration from_seconds(double seconds);
    // Negative durations become 0.
    static Duration from(std::chrono::nanoseconds d);
    double seconds() const { return static_cast<double>(secs) + nanos / 1e9; }

    auto operator<=>(const Duration&) const = default;
};

// Covers start ≤ t < end.
struct TimeRange {
    Duration start;
    Duration end;

    bool operator==(const TimeRange&) const = default;
};

// Clamps every range to [0, limit], drops the empty ones, sorts them and
// merges those that overlap or touch.
std::vector<TimeRange> normalize_ranges(std::span<const TimeRange> ranges, Duration limit);

}  // namespace qy::capture::video::edit
