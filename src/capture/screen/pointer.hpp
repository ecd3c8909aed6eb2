#pragma once
// Where the pointer is (logical pixels) and which buttons are down, polled
// through the process-wide X11 pointer connection. Under a Wayland session
// without an X server both give nothing.

#include "core/basics/geom.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace qy::capture::screen {

// The pointer in logical pixels: the root position divided by the global
// scale and floored; none without an X server.
std::optional<core::IPoint> cursor_position();

// The logical position of a physical pointer position at `scale`.
core::IPoint logical_pointer(std::int32_t root_x, std::int32_t root_y, float scale);

struct Buttons {
    bool left = false;
    bool right = false;
    bool operator==(const Buttons&) const = default;
};

// Left (X11 Button1) and right (Button3); both false without an X server.
Buttons mouse_buttons_down();

// Both of the above from one question to the X server, as they stood at
// the same moment: what a recorded frame draws costs one round trip.
struct PointerState {
    std::optional<core::IPoint> position;
    Buttons buttons;
};
PointerState pointer_state();

}  // namespace qy::capture::screen
