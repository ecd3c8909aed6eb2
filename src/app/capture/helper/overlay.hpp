#pragma once
// The selection overlay's state and its rules: the frozen monitors, the
// pickable windows, the region the user drags or clicks, the keys, and how a
// finished selection becomes the helper's answer. Every point and rectangle
// is in global logical screen coordinates (the space of MonitorInfo); each
// monitor's window converts its own points. The windows and the drawing sit
// on top of these rules, which need no display.

#include "app/capture/helper/helper.hpp"
#include "app/capture/helper/protocol.hpp"
#include "capture/types.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/box_handle.hpp"
#include "core/model/presets.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::app::capture_ui::helper {

// What a finished selection asks for; the all-in-one toolbar reports the
// same codes.
enum class OverlayAction : std::uint8_t {
    CaptureImage,
    RecordVideo,
    Panoramic,
    Scrolling,
    GrabText
};

// One frozen monitor.
struct Shot {
    qy::capture::MonitorInfo monitor;
    core::RgbaImage image;  // physical pixels
    bool uploaded = false;  // its texture "shot-{index}" exists in the window
};

namespace drag {
struct New {
    core::Point anchor;
};
struct Move {
    core::Point grab;
    core::Rect start;
};
struct Handle {
    core::BoxHandle handle = core::BoxHandle::TopLeft;
    core::Rect start;
};
}  // namespace drag
using Drag = std::variant<drag::New, drag::Move, drag::Handle>;

struct Overlay {
    std::optional<std::size_t> picked_window;
    std::string output_dir;
    std::optional<core::IRect> previous_region;
    core::SelectionKind selection;
    std::uint32_t delay_secs = 0;
    std::uint32_t exclude_pid = 0;
    bool show_magnifier = true;
    bool show_crosshairs = true;
    bool show_help = true;
    bool capture_cursor = false;
    core::CaptureMode mode = core::CaptureMode::AllInOne;
    std::vector<Shot> shots;
    std::vector<qy::capture::WindowInfo> windows;
    std::shared_ptr<ResultSlot> slot;
    std::size_t home_monitor = 0;
    double last_refocus = -std::numeric_limits<double>::infinity();
    std::optional<core::IPoint> start_pointer;
    std::optional<core::Rect> region;
    std::optional<core::Point> pointer;
    std::optional<Drag> drag;
    bool magnifier_on = true;
    bool help_on = true;
    bool focus_requested = false;
    bool done = false;
    bool had_focus = false;
};

// The presses of one frame of the root window (repeats count).
struct OverlayKeys {
    bool escape = false;
    bool f = false;
    bool m = false;
    bool h = false;
    bool enter = false;
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    bool shift = false;  // held
};

// One monitor window's pointer in one frame, in the window's points.
struct WindowPointer {
    core::Rect panel;                     // the window's panel rectangle
    std::optional<core::Point> position;  // the pointer, when the window knows it
    bool hovered = false;                 // the window's area is hovered
    bool pressed = false;                 // primary button pressed this frame
    bool released = false;                // primary button released this frame
    bool down = false;                    // primary button held
    bool shift = false;
};

// The action a finished gesture (or F) asks for: scrolling, panoramic and
// grab-text kinds name their own, other kinds follow the mode, and the
// all-in-one mode waits for the toolbar (none).
std::optional<OverlayAction> action_for(const core::SelectionKind& selection,
                                        core::CaptureMode mode);

// The rectangle of shot `i`'s monitor in global coordinates.
core::Rect monitor_rect(const Overlay& overlay, std::size_t i);
// The first shot whose monitor holds `p` (edges included), else the home
// monitor.
std::size_t monitor_holding(const Overlay& overlay, core::Point p);
// Logical pixels per window point for shot `i` shown in `panel`.
float window_ratio(const Overlay& overlay, std::size_t i, const core::Rect& panel);
core::Point to_global(const Overlay& overlay, std::size_t i, const core::Rect& panel,
                      core::Point q);
core::Point to_window(const Overlay& overlay, std::size_t i, const core::Rect& panel,
                      core::Point g);

// The answer for `rect` and `action`: a start request for a recording,
// panoramic or scrolling capture, or the cropped picture saved as a PNG in
// the output folder. Never fails: a failed save is an `Error` answer.
HelperResponse produce(Overlay& overlay, const core::Rect& rect, OverlayAction action);

// The root window's keys. Returns the answer to hand to `finish` when the
// keys end the overlay (`done` is then set).
std::optional<HelperResponse> handle_keys(Overlay& overlay, const OverlayKeys& keys);

// One monitor window's pointer interaction, before its drawing. Returns the
// answer when a gesture ends the overlay (`done` is then set).
std::optional<HelperResponse> handle_pointer(Overlay& overlay, std::size_t shot,
                                             const WindowPointer& input);

// The window under the pointer in shot `shot`'s window when nothing is
// selected or dragged (highlighted while the user looks for a window).
std::optional<std::size_t> hovered_window(const Overlay& overlay, std::size_t shot,
                                          const WindowPointer& input);

// The shot whose window shows the all-in-one toolbar for the region.
std::size_t toolbar_monitor(const Overlay& overlay);

}  // namespace qy::app::capture_ui::helper
