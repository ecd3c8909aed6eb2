#pragma once
// Where a session window goes beside the region it captures. The window
// must never cover that region (it would be captured): when the usual place
// beside it overlaps, the window goes below or above the region, else onto
// another monitor.

#include "app/capture/helper/protocol.hpp"
#include "capture/types.hpp"

#include <array>
#include <optional>
#include <vector>

namespace qy::app::capture_ui::helper {

// The panoramic window (300 × 330): right of the region when more than
// 316 px remain to the monitor's right edge, else left of it, no further
// left than 4 px inside the monitor; at the region's top.
core::Point panoramic_spot(const core::IRect& region,
                           const std::optional<qy::capture::MonitorInfo>& monitor);
// The scrolling window (260 × 300): right when more than 276 px remain,
// else left (not left of the monitor); top on the monitor.
core::Point scrolling_spot(const core::IRect& region,
                           const std::optional<qy::capture::MonitorInfo>& monitor);

// `spot` for a window of w × h, moved out of the region when it overlaps it:
// below, then above it on its monitor, then the top-left corner of another
// monitor clear of it. Unchanged when no such place exists.
core::Point keep_clear(core::Point spot, float w, float h, const core::IRect& region,
                       const std::optional<qy::capture::MonitorInfo>& monitor,
                       const std::vector<qy::capture::MonitorInfo>& monitors);

// Where the window system puts a window at `spot` (logical pixels): X11
// places windows in device pixels, the logical position times the scale of
// the region's monitor (1 without one).
core::IPoint window_position(core::Point spot,
                             const std::optional<qy::capture::MonitorInfo>& monitor);

}  // namespace qy::app::capture_ui::helper
