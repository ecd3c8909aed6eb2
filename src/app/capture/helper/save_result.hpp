#pragma once
// The end of a panoramic or scrolling capture: the stitched picture written
// to the requested file and the Image answer that describes it.

#include "app/capture/helper/protocol.hpp"
#include "capture/types.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::capture_ui::helper {

// What the answer reads from the screen, passed in so it can be built
// without a display.
struct ScreenFacts {
    std::optional<qy::capture::MonitorInfo> monitor;  // at the region's top-left corner
    std::optional<qy::capture::WindowInfo> window;    // at its centre, not ours
};

// The monitor under the region's corner and the other programs' window at
// its centre.
ScreenFacts screen_facts(const core::IRect& region);
// The region's centre: halves in integer division, toward zero.
core::IPoint region_centre(const core::IRect& region);

// Writes `image` as the path's extension says and answers Image, or Error
// "saving capture: {error}".
HelperResponse save_result(const core::RgbaImage& image, const std::string& output, const core::IRect& region,
                           core::CaptureType type);
HelperResponse save_result(const core::RgbaImage& image, const std::string& output, const core::IRect& region,
                           core::CaptureType type, const ScreenFacts& facts);

}  // namespace qy::app::capture_ui::helper
