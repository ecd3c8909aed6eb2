#pragma once
// The state a recording's threads share with its controls: the pause flag
// (the audio recorders hold it too), the clock, the last capture error, the
// screen drawing and the stop and finished flags. Each lock is held only
// for a copy or a small update.

#include "capture/video/marks.hpp"
#include "capture/video/recorder/clock.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::capture::video::recorder {

using marks::ScreenMark;
using MarkList = std::shared_ptr<const std::vector<ScreenMark>>;

// The screen drawing as the capture thread renders it: the list is never
// changed once stored, and the version counts the changes (0: none yet).
struct MarksSnapshot {
    std::uint64_t version = 0;
    MarkList list;
};

struct Shared {
    // A new state: paused (until the recording has started everything),
    // the clock started now, nothing stored.
    static std::shared_ptr<Shared> create(TimeSource now = steady_time());

    // [SECTION] Clock (under its lock)
    Duration elapsed() const;
    bool is_paused() const;
    // Begins a pause and sets `paused`; a second pause does nothing.
    void pause();
    // Ends the pause in progress and clears `paused`; nothing without one.
    void resume();
    // Recording time 0 is now: the clock restarts (unpaused), and `also`
    // runs with the clock's lock held and the instant, so the audio start
    // times are stamped inside it (the lock order is clock first).
    template <class F>
    void begin(F&& also) {
        {
            std::unique_lock lock(clock_mutex);
            const Instant at = now();
            clock = Clock{std::nullopt, at, Duration{0}};
            also(at, lock);
        }
        paused->store(false);
    }

    // [SECTION] Last capture error
    void store_error(std::string text);
    std::optional<std::string> last_error() const;

    // [SECTION] Screen marks
    // Stores a copy of `list` as a new version unless it equals the current
    // one mark for mark; whether it changed.
    bool set_marks(std::span<const ScreenMark> list);
    MarksSnapshot marks_snapshot() const;

    TimeSource now;
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(true);
    mutable std::mutex clock_mutex;
    Clock clock;
    mutable std::mutex error_mutex;
    std::optional<std::string> error;
    mutable std::mutex marks_mutex;
    MarksSnapshot marks;
    std::atomic<bool> stop{false};      // asks the capture thread to finish
    std::atomic<bool> finished{false};  // the capture ended by itself
};

}  // namespace qy::capture::video::recorder
