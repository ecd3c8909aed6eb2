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

// floor(ticks · 1000 / k_trim_timescale), saturating: how far the sink
// moves the encoder's clock (ms) for a frame of that duration.
std::uint64_t ticks_to_millis(std::uint64_t ticks);

// A run of plan entries [begin, end) that an encoder of its own can make:
// it starts where a single encoder of the whole plan starts a key picture
// too, at the start of a range or a whole number of key periods into it.
struct Segment {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The encoder's clock (ms) at its first frame: the durations before it
    // counted as the sink counts them.
    std::uint64_t start_ms = 0;
    bool operator==(const Segment&) const = default;
};

// The plan cut at every range start and every `chunk` (at least 1) entries
// into a range, with the `durations` of planned_durations; a segment of one
// frame goes on into the next (its encoder then asks for the key picture).
std::vector<Segment> split_plan(std::span<const PlannedFrame> plan,
                                std::span<const std::uint64_t> durations, std::size_t chunk);

}  // namespace qy::capture::video::edit
