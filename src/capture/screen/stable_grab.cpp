/*
 * Takes repeated grabs from one RegionGrabber and compares their bytes to tell whether the screen
 * has settled. One entry point gives up with no image when frames keep differing, the other
 * settles for its last frame.
 */
#include "capture/screen/stable_grab.hpp"

#include <algorithm>
#include <thread>

namespace qy::capture::screen {

bool identical(const core::RgbaImage& a, const core::RgbaImage& b) {
    return a.bytes() == b.bytes();
}

// The first two grabs run back to back, so a still screen costs no pause.
Result<std::optional<core::RgbaImage>> grab_consistent(RegionGrabber& g) {
    constexpr auto k_pause = std::chrono::milliseconds(8);
    core::RgbaImage prev = QY_TRY(g.grab());
    core::RgbaImage next = QY_TRY(g.grab());
    if (identical(prev, next)) return std::optional{std::move(next)};
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(k_pause);
        prev = std::move(next);
        next = QY_TRY(g.grab());
        if (identical(prev, next)) return std::optional{std::move(next)};
    }
    // Sleeping after the last mismatch too keeps a caller that retries at once 8 ms away from the
    // previous grab.
    std::this_thread::sleep_for(k_pause);
    return std::optional<core::RgbaImage>{};
}

// For example 300 ms gives 100, 30 ms gives 10 raised to 15, and 600 ms gives 200 cut to 120.
std::chrono::milliseconds stable_pause(std::chrono::milliseconds timeout) {
    return std::clamp(timeout / 3, std::chrono::milliseconds(15), std::chrono::milliseconds(120));
}

Result<core::RgbaImage> grab_stable(RegionGrabber& g, std::chrono::milliseconds timeout) {
    const auto pause = stable_pause(timeout);
    core::RgbaImage prev = QY_TRY(g.grab());
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(pause);
        core::RgbaImage next = QY_TRY(g.grab());
        if (identical(prev, next) || i == 3) return next;
        prev = std::move(next);
    }
    return prev;
}

Error input_err(std::string_view e) {
    return error("cannot simulate mouse input (on macOS grant Accessibility permission): {}", e);
}

}  // namespace qy::capture::screen
