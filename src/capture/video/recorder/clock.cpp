/*
 * Keeps recording time by subtracting paused spans from the time since the start. A set paused_at
 * marks a running pause, so pause() and resume() take effect only in alternation.
 */
#include "capture/video/recorder/clock.hpp"

#include "core/basics/error.hpp"

namespace qy::capture::video::recorder {

TimeSource steady_time() {
    return [] { return SteadyClock::now(); };
}

Duration add_durations(Duration a, Duration b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum))
        panic_with("fatal", "overflow when adding durations", __FILE__, __LINE__);
    return Duration{sum};
}

Duration since(Instant later, Instant earlier) {
    // Durations are unsigned, so a negative difference would turn into a huge one.
    if (later <= earlier) return Duration{0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
    return Duration{static_cast<std::uint64_t>(ns)};
}

Duration Clock::elapsed(Instant now) const {
    const Duration current = paused_at ? since(now, *paused_at) : Duration{0};
    const Duration running = since(now, start);
    // Started at 0 s with 2 s of finished pauses and paused at 8 s, the clock reads 10 - (2 + 2) =
    // 6 s at 10 s and stays there until resumed.
    const Duration excluded = add_durations(paused_total, current);
    return running > excluded ? running - excluded : Duration{0};
}

bool Clock::pause(Instant now) {
    if (paused_at) return false;
    paused_at = now;
    return true;
}

bool Clock::resume(Instant now) {
    if (!paused_at) return false;
    paused_total = add_durations(paused_total, since(now, *paused_at));
    paused_at.reset();
    return true;
}

}  // namespace qy::capture::video::recorder
