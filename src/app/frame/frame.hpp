#pragma once
// The frame layer over GLFW, Dear ImGui 1.86 and OpenGL 3.3: native windows,
// each with its own GL and ImGui context, an application interface with a
// per-frame logic step and drawing step, redraw requests (immediately or
// after a delay) so an idle program sleeps, and the settings-save hook.
//
// What every window shares and what it owns:
// - One font atlas for all windows (GL contexts share objects, so one font
//   texture serves them all); the first window that installs fonts fills it.
// - Per-window UI state lives with the window's ImGui context (ui_state.hpp)
//   and is freed with it.
// - One window paces the frame: in each pass only the last visible window
//   drawn swaps with vsync, the others swap at once.
// - Coordinates are points; a window draws at its monitor's content scale
//   (pixels_per_point()), and fonts are rasterised for the largest scale of
//   any monitor (font_pixel_scale()).
// - Frame::post() and GuiHandle hand work from any thread to the GUI thread.

#include "app/frame/input.hpp"
#include "app/frame/memory.hpp"
#include "app/frame/textures.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;
struct ImFontAtlas;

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
    // A real full-screen window (the window manager's full-screen state, or
    // an override-redirect window without one) on the monitor under its
    // position, at that monitor's current mode: nothing covers it. Placed
    // outside every output of the server (a RandR monitor over part of the
    // screen), a borderless window of the given position and size instead.
    bool fullscreen = false;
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
    // Whether the window has the keyboard focus now, asked of the window
    // system (a round trip), not as the last focus event said.
    bool has_focus_now() const;
    // Takes the window out of the minimised state.
    void restore();
    void focus();
    // Inner size in points.
    float width() const;
    float height() const;
    // Device pixels per point: the monitor's content scale.
    float pixels_per_point() const;
    // Width and height in points of the monitor showing the window (the one
    // under its centre); none when the window system reports no such monitor.
    std::optional<std::pair<float, float>> monitor_size() const;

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
    // After a frame's buffers were swapped (not a priming frame's): the
    // frame has been handed to the window system.
    virtual void swapped(Context&) {}
};

using AppFactory = std::function<std::unique_ptr<App>(Context&)>;

using WindowId = std::uint32_t;

struct FrameStats {
    std::uint64_t frames = 0;       // frames drawn over all windows
    std::uint64_t vsync_swaps = 0;  // swaps that waited for the display
};

// What the application gives the frame when it starts it.
struct FrameOptions {
    // The folder that holds UI memory files (the program's configuration
    // folder); empty keeps UI memory in memory only.
    std::filesystem::path config_dir;
    // Seconds, for redraw deadlines, input time and the save interval;
    // tests pass their own. Default: the time since GLFW started.
    std::function<double()> clock;
};

// A copyable handle to the GUI thread for worker threads. Posting after the
// frame is gone does nothing.
class GuiHandle {
public:
    GuiHandle() = default;
    // Runs `fn` on the GUI thread at the start of the next frame pass and
    // wakes the loop; functions run in the order they were posted.
    void post(std::function<void()> fn) const;
    // Wakes the loop and redraws every window.
    void wake() const;

    struct Mailbox;

private:
    friend class Frame;
    explicit GuiHandle(std::shared_ptr<Mailbox> box) : m_box(std::move(box)) {}
    std::shared_ptr<Mailbox> m_box;
};

class Frame {
public:
    // Starts GLFW; fails with a readable message when there is no display.
    static Result<std::unique_ptr<Frame>> create(FrameOptions options = {});
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Opens a window; the factory builds its application with the window's
    // context current. Called inside another window's frame, that window's
    // contexts are current again when it returns. A window that cannot be
    // opened is an error here, never only a message.
    Result<WindowId> open_window(const WindowOptions& options, AppFactory factory);
    // Shows a window opened hidden (a full-screen one goes full screen now),
    // also outside any frame.
    void show_window(WindowId id);
    // Closes a window now, outside any frame (inside one, at the end of the
    // pass): its app gets its final save and on_exit. Hidden windows opened
    // ahead go this way when they are not needed after all.
    void close_window(WindowId id);
    // Reads the window system's pending events without drawing, for a
    // program that keeps hidden windows while it waits on something else.
    void poll_events();
    // Draws one frame of a window opened hidden and reports nothing, so the
    // renderer's first-frame work (its shader variants, the font texture)
    // is done before the window is shown; it still draws once shown.
    void prime_window(WindowId id);

    // Runs until every window has closed (or quit()); each window's app gets
    // its final save and on_exit.
    Result<void> run();
    void quit();

    // Thread-safe: wakes the loop and redraws every window.
    void wake();
    // Thread-safe: runs `fn` on the GUI thread at the start of the next
    // frame pass (before any window draws) and wakes the loop; every window
    // is redrawn in that pass.
    void post(std::function<void()> fn);
    // For threads that may outlive the frame.
    GuiHandle handle() const { return GuiHandle(m_mailbox); }

    // Drawing without the loop, for tests: handles pending GLFW events and
    // draws every window that needs a frame, or every window.
    enum class Redraw : std::uint8_t { Due, All };
    void pump(Redraw which);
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
    // The frame's clock (seconds).
    double now() const;
    const std::filesystem::path& config_dir() const { return m_options.config_dir; }
    // The atlas every window's ImGui context uses.
    ImFontAtlas& font_atlas() { return *m_atlas; }
    float font_pixel_scale() const { return m_font_scale; }

    GLFWwindow* share_context() const;

private:
    Frame();
    // A paced window's swap waits for the display's refresh: the pass's
    // last visible window paces it.
    enum class Pacing : std::uint8_t { Unpaced, Paced };
    void draw_window(Window& w, Pacing pacing);
    void run_posted();
    void ensure_font_texture();
    void close_finished();
    void finish_window(Window& w);
    void save_all();

    FrameOptions m_options;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<ImFontAtlas> m_atlas;
    std::unique_ptr<ImFontAtlas> m_stub_atlas;  // what each renderer sets itself up with
    unsigned m_font_texture = 0;                 // the atlas in the shared GL objects
    float m_font_scale = 1;
    std::shared_ptr<GuiHandle::Mailbox> m_mailbox;
    WindowId m_next_id = 1;
    int m_in_frame = 0;
    bool m_quit = false;
    bool m_priming = false;  // prime_window's frame: not a frame anyone sees
    double m_save_interval = 30.0;
    double m_next_save = 0;
    FrameStats m_stats;

    friend class Window;
};

// Of the frame window whose ImGui context is current: its device pixels per
// point, and the scale the shared font atlas is rasterised at (both 1 for a
// context that no frame window owns).
float pixels_per_point();
float font_pixel_scale();

}  // namespace qy::app::frame
