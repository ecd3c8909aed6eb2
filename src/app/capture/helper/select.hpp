#pragma once
// Serving a Select request: freeze every monitor, list the other programs'
// windows, then answer at once (fullscreen, previous region, all screens) or
// hand the prepared overlay to its windows.

#include "app/capture/helper/overlay.hpp"
#include "app/capture/helper/protocol.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace qy::app::capture_ui::helper {

// What the screen gave at the helper's start, so the overlay can be built
// without a display in tests.
struct FrozenScreens {
    std::vector<std::pair<qy::capture::MonitorInfo, core::RgbaImage>> monitors;
    std::vector<qy::capture::WindowInfo> windows;
    std::optional<core::IPoint> pointer;  // logical
};

// Reads the screens: pointer, every monitor's picture, the windows of other
// processes. A capture failure is an error; a window-list failure gives no
// windows.
Result<FrozenScreens> freeze_screens(std::uint32_t exclude_pid, std::uint32_t own_pid);

// Has the thread that freezes the screens make its connections and buffers
// now, with a grab whose pictures are dropped, so a capture's grab finds
// them made. For a helper started ahead, while it waits; returns at once.
void prepare_freezing();

// The overlay for `request` over `screens`: windows filtered (not minimised,
// at least 8 × 8, not ours), home monitor under the pointer, else the
// primary, else the first. Fails with "no monitors found".
Result<Overlay> prepare_overlay(const SelectRequest& request, FrozenScreens screens,
                                std::uint32_t own_pid);

// The answer for selections that need no window: fullscreen, a stored
// previous region, all screens. None when the overlay must open.
std::optional<HelperResponse> answer_without_window(Overlay& overlay);

// Every monitor in one picture at the largest monitor scale, gaps black,
// saved as a PNG in the output folder.
HelperResponse all_screens_composite(const Overlay& overlay);

// The whole Select request.
HelperResponse run_select(const SelectRequest& request);

}  // namespace qy::app::capture_ui::helper
