// Apart from frame.cpp: Xlib's headers define names (None, Window, Status)
// that the frame layer's own code uses.
#include "app/frame/window_system.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <deque>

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

namespace {

// The pixel value of a colour in a TrueColor or DirectColor visual.
unsigned long pixel_of(const Visual* visual, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto channel = [](unsigned long mask, std::uint8_t v) -> unsigned long {
        if (!mask) return 0;
        int shift = 0, bits = 0;
        while (!((mask >> shift) & 1)) ++shift;
        while ((mask >> (shift + bits)) & 1) ++bits;
        const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8)
                                               : static_cast<unsigned long>(v) >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return channel(visual->red_mask, r) | channel(visual->green_mask, g) | channel(visual->blue_mask, b);
}

}  // namespace

std::unique_ptr<SolidWindow> SolidWindow::open(const Options& options) {
    if (!glfwGetX11Display()) return nullptr;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, options.always_on_top);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    // The sizes given are the window system's already.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    if (!options.app_id.empty()) {
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    }
    const int width = std::max(options.width, 1), height = std::max(options.height, 1);
    GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    glfwDefaultWindowHints();
    if (!window) return nullptr;
    std::unique_ptr<SolidWindow> solid(new SolidWindow(window));
    glfwSetWindowPos(window, options.x, options.y);
    solid->m_x = options.x;
    solid->m_y = options.y;
    solid->m_width = width;
    solid->m_height = height;
    set_window_system_flags(window, false, true);
    return solid;
}

SolidWindow::~SolidWindow() { glfwDestroyWindow(m_glfw); }

void SolidWindow::place(int x, int y, int width, int height) {
    width = std::max(width, 1), height = std::max(height, 1);
    if (x != m_x || y != m_y) glfwSetWindowPos(m_glfw, x, y);
    if (width != m_width || height != m_height) glfwSetWindowSize(m_glfw, width, height);
    m_x = x, m_y = y, m_width = width, m_height = height;
}

void SolidWindow::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint32_t rgb = (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    if (m_rgb == rgb) return;
    m_rgb = rgb;
    Display* display = glfwGetX11Display();
    const ::Window xwindow = glfwGetX11Window(m_glfw);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xwindow, &attributes) || !attributes.visual) return;
    XSetWindowBackground(display, xwindow, pixel_of(attributes.visual, r, g, b));
    // Repainted now; while unmapped the server paints it when mapped.
    XClearWindow(display, xwindow);
    XFlush(display);
}

void SolidWindow::show() {
    if (m_shown) return;
    m_shown = true;
    glfwShowWindow(m_glfw);
}

void SolidWindow::hide() {
    if (!m_shown) return;
    m_shown = false;
    glfwHideWindow(m_glfw);
}

namespace {

struct ButtonStamp {
    ::Window window;
    int button;  // GLFW's number
    bool pressed;
    ::Time time;
};

// The button changes in Xlib's queue, oldest first: what GLFW has not read.
std::deque<ButtonStamp>& queued_stamps() {
    static std::deque<ButtonStamp> stamps;
    return stamps;
}

// Only the buttons the frame layer reports: the wheel (4 to 7) is scrolling,
// and the callback drops the extra buttons before it takes a stamp.
int glfw_button_of(unsigned x_button) {
    if (x_button == 1) return GLFW_MOUSE_BUTTON_LEFT;
    if (x_button == 2) return GLFW_MOUSE_BUTTON_MIDDLE;
    if (x_button == 3) return GLFW_MOUSE_BUTTON_RIGHT;
    return -1;
}

Bool note_stamp(Display*, XEvent* event, XPointer) {
    if (event->type == ButtonPress || event->type == ButtonRelease) {
        const int button = glfw_button_of(event->xbutton.button);
        if (button >= 0)
            queued_stamps().push_back({event->xbutton.window, button, event->type == ButtonPress, event->xbutton.time});
    }
    return False;  // takes nothing from the queue
}

// Everything still in the queue is unread by GLFW, so the list is made anew.
void note_queued_stamps(Display* display) {
    queued_stamps().clear();
    XEventsQueued(display, QueuedAfterReading);
    XEvent unused;
    XCheckIfEvent(display, &unused, note_stamp, nullptr);
}

}  // namespace

void poll_events() {
    if (Display* display = glfwGetX11Display()) note_queued_stamps(display);
    glfwPollEvents();
}

void wait_events(double seconds) {
    Display* display = glfwGetX11Display();
    if (!display) {
        glfwWaitEventsTimeout(seconds);
        return;
    }
    XFlush(display);
    // GLFW's wake-up (glfwPostEmptyEvent) is a message on the same connection.
    if (XEventsQueued(display, QueuedAlready) == 0) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::ceil(std::min(seconds, 3600.0) * 1000.0)));
    }
    poll_events();
}

std::optional<std::uint32_t> take_button_time(GLFWwindow* window, int button, bool pressed) {
    auto& stamps = queued_stamps();
    if (stamps.empty()) return std::nullopt;
    const ButtonStamp front = stamps.front();
    if (front.window != glfwGetX11Window(window) || front.button != button || front.pressed != pressed) {
        // Out of step with GLFW: no stamp is surer than a wrong one.
        stamps.clear();
        return std::nullopt;
    }
    stamps.pop_front();
    return static_cast<std::uint32_t>(front.time);
}

}  // namespace qy::app::frame
