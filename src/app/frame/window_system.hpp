#pragma once
// Window options GLFW has no hint for, set on the native window before it is
// first mapped: no taskbar entry, pointer input passing through. On X11 and
// XWayland; elsewhere nothing is done.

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

}  // namespace qy::app::frame
