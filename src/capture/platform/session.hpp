#pragma once
// What kind of session this is and the desktop's scale factor: process-wide
// facts that every capture query consults.

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace qy::capture::platform {

class Backend;

// XDG_SESSION_TYPE is "wayland" (any case), else WAYLAND_DISPLAY contains
// "wayland" (any case). Read afresh on every call.
bool is_wayland();

// The desktop's scale factor: the first monitor's, cached for 3 seconds
// (a monitor enumeration is not cheap enough for every pointer poll).
// 1.0 when it cannot be read; always finite and > 0.
float global_scale();

// Forgets the cached scale, so the next global_scale() asks again (after a
// display change, and in tests).
void invalidate_global_scale();

// The cache behind global_scale(), with the backend and the clock passed in.
class ScaleCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds k_lifetime{3};

    float get(Backend& backend, Clock::time_point now);
    void invalidate();

private:
    std::mutex m_mutex;
    std::optional<std::pair<Clock::time_point, float>> m_value;
};

// The first monitor's scale, or 1.0 (no monitors, unreadable, not finite, <= 0).
float first_monitor_scale(Backend& backend);

}  // namespace qy::capture::platform
