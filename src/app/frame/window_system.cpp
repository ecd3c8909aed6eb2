// Apart from frame.cpp: Xlib's headers define names (None, Window, Status)
// that the frame layer's own code uses.
#include "app/frame/window_system.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

// GLFW's native X11 access, declared here: its own header would pull in the
// RandR headers, which nothing else needs.
extern "C" {
Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
}

namespace qy::app::frame {

void set_window_system_flags(GLFWwindow* window, bool taskbar, bool mouse_passthrough) {
    if (taskbar && !mouse_passthrough) return;
    Display* display = glfwGetX11Display();
    const ::Window xwindow = display ? glfwGetX11Window(window) : 0;
    if (!xwindow) return;
    if (!taskbar) {
        // Added to the states GLFW set (always on top), before the window
        // is mapped, as the window manager reads them then.
        const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        const Atom skip[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                             XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
        XChangeProperty(display, xwindow, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(skip), 2);
    }
    if (mouse_passthrough) {
        int event_base = 0, error_base = 0;
        if (XFixesQueryExtension(display, &event_base, &error_base)) {
            const XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
            XFixesSetWindowShapeRegion(display, xwindow, ShapeInput, 0, 0, empty);
            XFixesDestroyRegion(display, empty);
        }
    }
    XFlush(display);
}

void set_transient_for(GLFWwindow* window, GLFWwindow* owner) {
    Display* display = glfwGetX11Display();
    const ::Window xwindow = display ? glfwGetX11Window(window) : 0;
    if (!xwindow) return;
    const ::Window xowner = owner ? glfwGetX11Window(owner) : 0;
    if (xowner)
        XSetTransientForHint(display, xwindow, xowner);
    else
        XDeleteProperty(display, xwindow, XA_WM_TRANSIENT_FOR);
    XFlush(display);
}

void raise_window(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window xwindow = display ? glfwGetX11Window(window) : 0;
    if (!xwindow) return;
    XRaiseWindow(display, xwindow);
    XFlush(display);
}

}  // namespace qy::app::frame
