#pragma once
// One native window of the frame layer: its GLFW window, GL and ImGui
// contexts, input queue, redraw state and application. Internal to the
// frame layer and its test harness.

#include "app/frame/frame.hpp"
#include "app/frame/window_system.hpp"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>

struct GLFWcursor;
struct GLFWmonitor;

namespace qy::app::frame {

struct ChildOptions;

class Window {
public:
    Window(Frame& frame, WindowId id) : m_frame(frame), m_id(id), m_context(*this) {}
    ~Window();

    WindowId id() const { return m_id; }
    GLFWwindow* glfw() const { return m_glfw; }
    ImGuiContext* imgui() const { return m_imgui; }
    App* app() const { return m_app.get(); }
    const WindowOptions& options() const { return m_options; }
    Context& context() { return m_context; }
    Frame& frame() { return m_frame; }
    float pixels_per_point() const { return m_pixels_per_point; }
    float points_per_unit() const { return m_points_per_unit; }
    // What a child window draws in the frame its parent is showing it.
    const std::function<void(Context&)>* child_contents() const { return m_child_contents; }

    // Queues an input event as if the window system had sent it.
    void push_event(Event e);
    void push_drop(std::string path);
    // Simulates the user's close button.
    void request_close();
    bool closing() const { return m_closing; }
    // The pointer as the last motion event placed it (window units): a
    // press or release is where that event left it, not where the pointer
    // is when the queue is read. False before the first motion.
    void note_pointer(double x, double y) {
        m_pointer_known = true;
        m_pointer_x = x;
        m_pointer_y = y;
    }
    bool last_pointer(double& x, double& y) const {
        if (!m_pointer_known) return false;
        x = m_pointer_x;
        y = m_pointer_y;
        return true;
    }

private:
    friend class Frame;
    friend class Context;

    Result<void> open(const WindowOptions& options, GLFWwindow* share);
    bool needs_frame(double now) const;
    std::vector<Event> take_events();
    void feed_imgui(const std::vector<Event>& events);
    void time_click(int button, std::optional<std::uint32_t> server_ms);
    void apply_cursor();
    void load_memory();
    void save_memory();
    void make_current();
    void update_scale();
    void show();

public:
    // Child windows (children.cpp): shown inside this window's frame.
    bool show_child(std::string_view id, const ChildOptions& options,
                    const std::function<void(Context&)>& contents);
    bool show_solid_child(std::string_view id, const ChildOptions& options, ImU32 color);
    // Closes the children this frame did not show.
    void close_unshown_children();
    void set_outer_position(int x, int y);
    void set_inner_size(float width, float height);
    void raise();
    void keep_above_child(std::string_view id);
    void hide_child(std::string_view id);

private:

    // A child window: drawn only inside its parent's frame, by the contents
    // the parent gives for that frame.
    WindowId m_parent = 0;
    const std::function<void(Context&)>* m_child_contents = nullptr;
    std::map<std::string, WindowId, std::less<>> m_children;
    std::vector<WindowId> m_children_shown;
    WindowId m_above_child = 0;  // the child this window is a transient of
    // Children of one colour without a GL context, and those this frame showed.
    std::map<std::string, std::unique_ptr<SolidWindow>, std::less<>> m_solid_children;
    std::vector<std::string> m_solid_shown;

    Frame& m_frame;
    WindowId m_id;
    Context m_context;
    WindowOptions m_options;
    GLFWwindow* m_glfw = nullptr;
    // A full-screen window opened hidden: the monitor it goes full screen on
    // when first shown.
    GLFWmonitor* m_fullscreen_when_shown = nullptr;
    ImGuiContext* m_imgui = nullptr;
    std::unique_ptr<App> m_app;
    std::unique_ptr<Textures> m_textures;  // destroyed with the GL context current
    UiMemory m_memory;
    std::string m_memory_path;

    std::deque<Event> m_queue;
    std::vector<std::string> m_drops;
    FrameInput m_input;
    Modifiers m_held;
    double m_time = 0;
    double m_last_frame_time = -1;
    // The server time of each button's last press (see time_click).
    std::optional<std::uint32_t> m_last_press_ms[3];

    int m_frames_pending = 1;
    // What the last frame drew, and how many frames in a row changed it
    // without input (see draw_window).
    std::uint64_t m_drawn_hash = 0;
    // Where the window was when the application hid it: a window manager
    // places a window mapped again anew, so it is put back there.
    bool m_hidden_by_app = false;
    bool m_pointer_known = false;
    double m_pointer_x = 0, m_pointer_y = 0;
    int m_hidden_x = 0, m_hidden_y = 0;
    int m_changed_frames = 0;
    double m_deadline = std::numeric_limits<double>::infinity();
    bool m_close_pending = false;  // user asked; the next frame reports it
    bool m_close_requested = false;
    bool m_close_cancelled = false;
    bool m_closing = false;
    bool m_finished = false;
    CursorShape m_cursor = CursorShape::Default;
    CursorShape m_cursor_set = CursorShape::Default;
    bool m_cursor_from_app = false;
    int m_swap_interval = -1;  // as last set on the GL context
    float m_pixels_per_point = 1;
    float m_points_per_unit = 1;  // window-system coordinates to points
    bool m_keep_pixels = false;
    std::vector<std::uint8_t> m_pixels;
    int m_pixels_w = 0, m_pixels_h = 0;
};

// Cursors for every shape, those GLFW lacks drawn here; created once per
// process, null for the hidden pointer.
::GLFWcursor* cursor_for(CursorShape shape);
void destroy_cursors();

}  // namespace qy::app::frame
