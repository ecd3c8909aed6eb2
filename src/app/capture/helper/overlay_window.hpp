#pragma once
// The selection overlay's windows: one borderless, always-on-top window per
// monitor showing its frozen picture, with the dimming, outline, handles,
// crosshairs, magnifier, help and the all-in-one toolbar drawn over it.

#include "app/capture/helper/overlay.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qy::app::frame {
class Frame;
using WindowId = std::uint32_t;
}  // namespace qy::app::frame

namespace qy::app::capture_ui::helper {

// The overlay's windows, one per monitor, opened hidden before the screens
// are frozen, so the window system's and GL's start-up runs while the helper
// waits and grabs. Empty when default-made.
class OverlayWindows {
public:
    OverlayWindows();
    ~OverlayWindows();
    OverlayWindows(OverlayWindows&&) noexcept;
    OverlayWindows& operator=(OverlayWindows&&) noexcept;

    bool empty() const { return !m_state; }
    // The frame the windows were opened on, with the windows closed, for
    // another window of the helper (none when empty).
    std::unique_ptr<frame::Frame> release_frame();
    // The frame the windows are open on, for another window opened beside
    // them (null when empty).
    frame::Frame* frame() const;
    // Whether a window is open for every monitor asked for (see
    // open_overlay_windows' `stop`).
    bool complete() const;
    // Draws one frame into each hidden window, unseen, so their first frames
    // once shown find the renderer ready; stops before the next window once
    // `stop` (when given) says so.
    void prime(const std::function<bool()>& stop = {});
    // Reads the window system's events for the hidden windows.
    void poll_events();

    struct State;

private:
    friend Result<OverlayWindows> open_overlay_windows(
        const std::vector<qy::capture::MonitorInfo>& monitors, std::unique_ptr<frame::Frame> frame,
        const std::function<bool()>& stop);
    friend Result<void> run_overlay(Overlay overlay, OverlayWindows windows);
    std::unique_ptr<State> m_state;
};

// Opens one hidden window for each monitor, in their order, on `frame` (a
// new frame when none is given). Once `stop` (when given) says so no further
// window opens, and the windows are not complete().
Result<OverlayWindows> open_overlay_windows(const std::vector<qy::capture::MonitorInfo>& monitors,
                                            std::unique_ptr<frame::Frame> frame = nullptr,
                                            const std::function<bool()>& stop = {});

// Runs the overlay until it answers or its root window closes; the answer
// is then in the overlay's result slot. Uses `windows` when they were opened
// for the monitors of the overlay's shots, else opens its own. Fails when
// the windows cannot open.
Result<void> run_overlay(Overlay overlay, OverlayWindows windows);
Result<void> run_overlay(Overlay overlay);

// Opens and shows the overlay's windows on `frame`, whose caller draws the
// frames itself; the answer goes to the overlay's result slot.
Result<std::vector<frame::WindowId>> show_overlay_on(frame::Frame& frame, Overlay overlay);

// The hint the help box starts with for a selection kind and mode.
std::string_view help_hint(const core::SelectionKind& selection, core::CaptureMode mode);

// The toolbar's top-left in the window's points for a region drawn as
// `region_points` in a panel (the toolbar counts as 330 × 46 points).
core::Point toolbar_origin(const core::Rect& region_points, const core::Rect& panel);

// The magnifier box's top-left for the pointer at `p` (window points).
core::Point magnifier_origin(core::Point p, const core::Rect& panel);

}  // namespace qy::app::capture_ui::helper
