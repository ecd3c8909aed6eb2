#pragma once
// The frames a trimmed movie is made of, planned from the source's frame
// times before anything is decoded, and their durations in output ticks.

#include "capture/video/edit/ranges.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qy::capture::video::edit {

// The output track's ticks per second.
inline constexpr std::uint32_t k_trim_timescale = 90'000;

// One output frame: which source frame (display index), how long it is shown
// (seconds, the part of it inside its range) and whether it opens a range.
struct PlannedFrame {
    std::uint64_t frame = 0;
    double shown = 0;
    bool first_of_range = false;
};

// The frames the kept ranges take, from the source's frame times alone:
// `times` are presentation times in display order (track units from the
// earliest), `end_ticks` the end of the last frame. A frame that only touches
// a range's edge is not taken; one that straddles its start is taken with
// the part inside.
std::vector<PlannedFrame> plan_frames(std::span<const std::uint64_t> times, std::uint32_t timescale,
                                      std::uint64_t end_ticks, std::uint64_t frame_count,
                                      std::span<const TimeRange> ranges);

// The encoder's frame rate for a source of `fps`: rounded, within 1 … 60.
std::uint32_t trim_frame_rate(double fps);

// Each frame's duration in k_trim_timescale ticks: the rounded running total
// minus what was given before, at least 1, so rounding never drifts.
std::vector<std::uint64_t> planned_durations(std::span<const PlannedFrame> plan);

}  // namespace qy::capture::video::edit
