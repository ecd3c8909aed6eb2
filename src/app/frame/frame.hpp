#pragma once
// The frame layer over GLFW, Dear ImGui 1.86 and OpenGL 3.3: native windows,
// each with its own GL and ImGui context, an application interface with a
// per-frame logic step and drawing step, redraw requests (immediately or
// after a delay) so an idle program sleeps, and the settings-save hook.

#include "app/frame/input.hpp"
#include "app/frame/memory.hpp"
#include "app/frame/textures.hpp"
#include "core/error.hpp"
#include "core/pixels.hpp"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;

namespace qy::app::frame {

class Frame;
class Window;

enum class CursorShape : std::uint8_t {
    Default,
    Text,
    PointingHand,
    Crosshair,
    Move,
    Grab,
    Grabbing,
    ResizeHorizontal,
    ResizeVertical,
    ResizeNwSe,
    ResizeNeSw,
    Alias,
    Cell,
    NotAllowed,
    None,  // hidden
};

struct WindowOptions {
    std::string title;
    std::string app_id;  // X11 class name
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    std::optional<core::RgbaImage> icon;
    std::optional<int> x, y;  // screen position of the inner area
    bool decorated = true;
    bool always_on_top = false;
    bool transparent = false;
    bool resizable = true;
    bool fullscreen = false;  // covers the monitor under its position
    bool visible = true;
    bool focused = true;
    // Names the persisted UI memory (window state, panel sizes); empty keeps
    // nothing on disk.
    std::string memory_name;
};

// What a window's application sees of its frame: input, redraws, cursor,
// close requests, visibility, textures and persisted memory. Valid during a
// call from the frame layer.
class Context {
public:
    explicit Context(Window& window) : m_window(window) {}

    FrameInput& input();
    // Seconds since the frame layer started, as of this frame's input.
    double time() const;
    // Whether a toolkit widget (a text field) has the keyboard.
    bool wants_keyboard() const;

    void request_redraw();
    void request_redraw_after(double seconds);

    void set_cursor(CursorShape shape);

    // Set during the frame after the user asked to close the window; the
    // window closes after that frame unless cancel_close() is called.
    bool close_requested() const;
    void cancel_close();
    // Asks to close the window after this frame (the application's Quit).
    void close();

    void set_visible(bool visible);
    bool visible() const;
    bool minimized() const;
    void focus();
    // Inner size in points.
    float width() const;
    float height() const;

    Textures& textures();
    UiMemory& memory();
    Frame& frame();
    Window& window() { return m_window; }

private:
    Window& m_window;
};

// One window's application. The frame layer calls logic() then ui() once
// per drawn frame with the window's ImGui context current.
class App {
public:
    virtual ~App() = default;
    // State changes that do not draw (timers, background results).
    virtual void logic(Context&) {}
    // Draws the window with ImGui.
    virtual void ui(Context&) = 0;
    // Every 30 s and once at exit: persist settings.
    virtual void save(Context&) {}
    // Once, after the last frame and save.
    virtual void on_exit(Context&) {}
};

using AppFactory = std::function<std::unique_ptr<App>(Context&)>;

using WindowId = std::uint32_t;

struct FrameStats {
    std::uint64_t frames = 0;  // frames drawn over all windows
};

class Frame {
public:
    // Starts GLFW; fails with a readable message when there is no display.
    static Result<std::unique_ptr<Frame>> create();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Opens a window; the factory builds its application with the window's
    // context current. Inside a frame the window opens once it ends.
    Result<WindowId> open_window(const WindowOptions& options, AppFactory factory);

    // Runs until every window has closed (or quit()); each window's app gets
    // its final save and on_exit.
    Result<void> run();
    void quit();

    // Thread-safe: wakes the loop and redraws every window.
    void wake();

    // Drawing without the loop, for tests: handles pending GLFW events and
    // draws every window that needs a frame (all of them with force).
    void pump(bool force);
    // Draws one frame of a window now and keeps its framebuffer for read_pixels.
    void draw_now(WindowId id);
    // The last drawn frame of a window as straight RGBA, top row first.
    Result<core::RgbaImage> read_pixels(WindowId id);

    Window* window(WindowId id);
    std::vector<WindowId> window_ids() const;
    const FrameStats& stats() const { return m_stats; }
    // Seconds until the next redraw deadline (infinity: none).
    double next_deadline() const;
    // The settings-save interval (30 s), counted from now; tests shorten it.
    void set_save_interval(double seconds);

    GLFWwindow* share_context() const;

private:
    Frame() = default;
    void draw_window(Window& w);
    void close_finished();
    void finish_window(Window& w);
    void save_all();

    std::vector<std::unique_ptr<Window>> m_windows;
    std::vector<std::pair<WindowOptions, AppFactory>> m_pending_open;
    WindowId m_next_id = 1;
    bool m_in_frame = false;
    bool m_quit = false;
    std::atomic<bool> m_woken{false};
    double m_save_interval = 30.0;
    double m_next_save = 0;
    FrameStats m_stats;

    friend class Window;
};

// The configuration folder that holds UI memory: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config, then "quillotype".
std::string config_dir();

}  // namespace qy::app::frame
