#pragma once
// Grabs that wait for the screen to hold still (scrolling and panoramic
// captures compare frames, so a half-drawn frame would be stitched wrong).

#include "capture/screen/region_grabber.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace qy::capture::screen {

// An image two consecutive grabs agreed on (at most four grabs, 8 ms apart),
// or none when the screen kept changing. Grab errors pass through.
Result<std::optional<core::RgbaImage>> grab_consistent(RegionGrabber& g);

// Grabs until two consecutive grabs agree, pausing stable_pause(timeout)
// between them; after five grabs the last is returned whatever it shows.
Result<core::RgbaImage> grab_stable(RegionGrabber& g, std::chrono::milliseconds timeout);

// The pause of grab_stable: a third of the time-out, within 15..120 ms.
std::chrono::milliseconds stable_pause(std::chrono::milliseconds timeout);

// Two images are identical when their pixel bytes are.
bool identical(const core::RgbaImage& a, const core::RgbaImage& b);

// "cannot simulate mouse input (on macOS grant Accessibility permission): {error}".
Error input_err(std::string_view error);

}  // namespace qy::capture::screen
