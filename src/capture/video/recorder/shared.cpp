/*
 * Guards the clock, the last error and the screen marks with a mutex each; no method here takes
 * two of them. Pausing changes the clock and then the atomic flag that mirrors it.
 */
#include "capture/video/recorder/shared.hpp"

#include <algorithm>

namespace qy::capture::video::recorder {

std::shared_ptr<Shared> Shared::create(TimeSource now) {
    auto shared = std::make_shared<Shared>();
    shared->clock.start = now();
    // Moved only after the call above, since a moved-from time source can't be relied on.
    shared->now = std::move(now);
    // An empty list rather than null, because set_marks dereferences it.
    shared->marks.list = std::make_shared<const std::vector<ScreenMark>>();
    return shared;
}

Duration Shared::elapsed() const {
    std::lock_guard lock(clock_mutex);
    return clock.elapsed(now());
}

bool Shared::is_paused() const {
    std::lock_guard lock(clock_mutex);
    return clock.paused_at.has_value();
}

void Shared::pause() {
    std::lock_guard lock(clock_mutex);
    // Stored under the clock's lock, so competing pause and resume calls can't leave flag and
    // clock disagreeing.
    if (clock.pause(now())) paused->store(true);
}

void Shared::resume() {
    std::lock_guard lock(clock_mutex);
    if (clock.resume(now())) paused->store(false);
}

void Shared::store_error(std::string text) {
    std::lock_guard lock(error_mutex);
    error = std::move(text);
}

std::optional<std::string> Shared::last_error() const {
    std::lock_guard lock(error_mutex);
    return error;
}

bool Shared::set_marks(std::span<const ScreenMark> list) {
    std::lock_guard lock(marks_mutex);
    if (std::ranges::equal(list, *marks.list)) return false;
    // A fresh vector, so snapshots already handed out keep their old list.
    marks.list = std::make_shared<const std::vector<ScreenMark>>(list.begin(), list.end());
    ++marks.version;
    return true;
}

MarksSnapshot Shared::marks_snapshot() const {
    std::lock_guard lock(marks_mutex);
    return marks;
}

}  // namespace qy::capture::video::recorder
