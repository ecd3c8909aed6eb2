#pragma once
// The recording clock: wall time since the start minus the pauses. Time
// comes from a source that tests replace; durations are whole nanoseconds
// in 64 bits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace qy::capture::video::recorder {

using Duration = std::chrono::duration<std::uint64_t, std::nano>;
// The same monotonic clock the audio recorders stamp their start with.
using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using TimeSource = std::function<Instant()>;

// The monotonic clock itself.
TimeSource steady_time();

// a + b; an overflow is a bug and aborts ("overflow when adding durations").
Duration add_durations(Duration a, Duration b);
// later − earlier, or zero when `later` is not later.
Duration since(Instant later, Instant earlier);

struct Clock {
    std::optional<Instant> paused_at;  // the pause in progress began here
    Instant start;                     // recording time 0
    Duration paused_total{0};          // the finished pauses

    // Recording time at `now`: since the start, less the pauses (the one
    // in progress included), never below zero.
    Duration elapsed(Instant now) const;
    // Begins a pause unless one is in progress; whether it began one.
    bool pause(Instant now);
    // Ends the pause in progress, adding it to the total; whether there
    // was one.
    bool resume(Instant now);
};

}  // namespace qy::capture::video::recorder
