#pragma once
// Window options GLFW has no hint for, set on the native window before it is
// first mapped: no taskbar entry, pointer input passing through. On X11 and
// XWayland; elsewhere nothing is done.

#include <cstdint>
#include <optional>

struct GLFWwindow;

namespace qy::app::frame {

// Before the window is first mapped.
void set_window_system_flags(GLFWwindow* window, bool taskbar, bool mouse_passthrough);
// Restacks the window on top of its siblings; the focus stays where it is.
void raise_window(GLFWwindow* window);
// Makes the window a transient of `owner` (null: of no window). Window
// managers keep a transient above its owner, even when the owner is later
// activated; most refuse a plain raise from a window without the focus.
void set_transient_for(GLFWwindow* window, GLFWwindow* owner);

// GLFW's events carry no time, and the toolkit times a double click by its
// frame clock, which a slow frame stretches. The display server stamps each
// button change: poll_events() notes the stamps of the changes it is about
// to hand to GLFW, and the button callback takes them in the same order.
// Without an X display both do only GLFW's part.
void poll_events();
// Waits up to `seconds` for events (GLFW's own wait would read them unseen),
// then polls as above.
void wait_events(double seconds);
// The server time (milliseconds, wrapping at 2^32) of the button change GLFW
// reports now, when it was noted: `button` is GLFW's number.
std::optional<std::uint32_t> take_button_time(GLFWwindow* window, int button, bool pressed);

}  // namespace qy::app::frame
