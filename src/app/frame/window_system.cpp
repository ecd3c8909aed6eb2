// Apart from frame.cpp: Xlib's headers define names (None, Window, Status)
// that the frame layer's own code uses.
#include "app/frame/window_system.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

void sync_window_system() {
    if (Display* display = glfwGetX11Display()) XSync(display, False);
}

namespace {

struct SharedSegment {
    std::uint32_t id = 0;
    std::uint64_t bytes = 0;
};

// The System V shared memory segments this process created, from the
// kernel's list (key shmid perms size cpid ...).
std::vector<SharedSegment> own_shared_segments() {
    std::vector<SharedSegment> out;
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);  // the heading
    const auto self = static_cast<long long>(::getpid());
    while (std::getline(list, line)) {
        std::istringstream row(line);
        long long key = 0, id = 0, perms = 0, size = 0, creator = 0;
        if (!(row >> key >> id >> perms >> size >> creator)) continue;
        if (creator == self && id >= 0 && size > 0)
            out.push_back({static_cast<std::uint32_t>(id), static_cast<std::uint64_t>(size)});
    }
    return out;
}

}  // namespace

void map_shared_images_in_server() {
    if (!glfwGetX11Display()) return;
    const std::vector<SharedSegment> segments = own_shared_segments();
    if (segments.empty()) return;
    const char* name = DisplayString(glfwGetX11Display());
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(xcb_connect(name, nullptr),
                                                                     xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c.get(), &xcb_shm_id);
    if (!shm || !shm->present) return;
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) return;
    // Each segment is read as an image 1024 pixels of four bytes wide: a
    // page a row, so a one-pixel column through it reads every page once.
    bool four_bytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth && it.data->bits_per_pixel == 32) four_bytes = true;
    if (!four_bytes) return;
    constexpr std::uint64_t k_row = 4096;
    // A few hundred pages a request, each waited for: the server serves its
    // other clients (the main window's frames) in between.
    constexpr std::uint16_t k_rows_a_request = 128;
    const auto sync = [&] {
        std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    };
    for (const SharedSegment& s : segments) {
        const std::uint64_t rows = std::min<std::uint64_t>(s.bytes / k_row, 32767);
        if (rows == 0) continue;
        const auto total = static_cast<std::uint16_t>(rows);
        const xcb_shm_seg_t seg = xcb_generate_id(c.get());
        // Read-only: the server shares the renderer's own mapping of it.
        xcb_shm_attach(c.get(), seg, s.id, 1);
        const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
        xcb_create_pixmap(c.get(), screen->root_depth, pixmap, screen->root, 1, k_rows_a_request);
        const xcb_gcontext_t gc = xcb_generate_id(c.get());
        xcb_create_gc(c.get(), gc, pixmap, 0, nullptr);
        for (std::uint16_t y = 0; y < total; y = static_cast<std::uint16_t>(y + k_rows_a_request)) {
            const auto n = static_cast<std::uint16_t>(std::min<int>(k_rows_a_request, total - y));
            xcb_shm_put_image(c.get(), pixmap, gc, k_row / 4, total, 0, y, 1, n, 0, 0,
                              screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
            sync();
        }
        xcb_free_gc(c.get(), gc);
        xcb_free_pixmap(c.get(), pixmap);
        xcb_shm_detach(c.get(), seg);
    }
    // Done before the window waits: its first frame may come at any time.
    sync();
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
