#pragma once
// Window options GLFW has no hint for, set on the native window before it is
// first mapped: no taskbar entry, pointer input passing through. On X11 and
// XWayland; elsewhere nothing is done.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// Waits until the display server has handled every request sent so far
// (a swapped frame's pixels too, when the renderer sends them itself); on
// X11 and XWayland, elsewhere nothing is done.
void sync_window_system();

// A software renderer hands each frame to the X server through a shared
// memory image of the window's size, and the server maps that image's pages
// on the first frame it shows: a page fault a page, tens of milliseconds for
// a full-screen window on a virtual machine, in the frame the user waits
// for. This has the server read a byte of every page of this process's
// shared images now (it keeps one mapping a segment for all its clients), so
// a window drawn already while hidden shows its first frame without them.
// Nothing is done without an X display or shared memory.
void map_shared_images_in_server();

// A window that shows one colour and nothing else, on X11 (XWayland too):
// the server paints its background, so it has no GL context, and opening it
// costs no context or shader set-up (a software renderer's compile alone
// takes tens of milliseconds a window). Off the taskbar, pointer input
// passing through, undecorated and not resizable.
class SolidWindow {
public:
    struct Options {
        std::string title;
        std::string app_id;  // X11 class name
        int x = 0, y = 0, width = 1, height = 1;  // window-system units
        bool always_on_top = true;
    };
    // Opened hidden. Null without an X display, or when it cannot be opened.
    static std::unique_ptr<SolidWindow> open(const Options& options);
    ~SolidWindow();
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

    // Each does nothing when nothing changes.
    void place(int x, int y, int width, int height);
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void show();
    // Unmapped now, not only when destroyed later.
    void hide();

private:
    explicit SolidWindow(GLFWwindow* window) : m_glfw(window) {}
    GLFWwindow* m_glfw;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    std::optional<std::uint32_t> m_rgb;
    bool m_shown = false;
};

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
