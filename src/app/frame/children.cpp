// Child windows shown from a parent's frame, and moving, resizing and
// raising an open window.

#include "app/frame/children.hpp"

#include "app/frame/window.hpp"
#include "app/frame/window_system.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace qy::app::frame {

namespace {

// Draws whatever the parent hands it for the frame; nothing on its own.
class ChildApp final : public App {
public:
    explicit ChildApp(Window& window) : m_window(window) {}
    void ui(Context& ctx) override {
        // The pointer is set only while show_child draws this window, so a frame drawn at any
        // other time stays empty.
        if (const auto* contents = m_window.child_contents(); contents && *contents) (*contents)(ctx);
    }

private:
    Window& m_window;
};

}  // namespace

bool show_child(Context& ctx, std::string_view id, const ChildOptions& options,
                const std::function<void(Context&)>& contents) {
    return ctx.window().show_child(id, options, contents);
}
void set_outer_position(Context& ctx, int x, int y) { ctx.window().set_outer_position(x, y); }
void set_inner_size(Context& ctx, float width, float height) { ctx.window().set_inner_size(width, height); }
void raise(Context& ctx) { ctx.window().raise(); }
bool show_solid_child(Context& ctx, std::string_view id, const ChildOptions& options, ImU32 color) {
    return ctx.window().show_solid_child(id, options, color);
}
void hide_child(Context& ctx, std::string_view id) { ctx.window().hide_child(id); }
void keep_above_child(Context& ctx, std::string_view id) { ctx.window().keep_above_child(id); }

void Window::set_outer_position(int x, int y) { glfwSetWindowPos(m_glfw, x, y); }

// With 1.5 points per unit, a width of 300 points becomes 200 units. Results are rounded and kept
// at 1 or more.
void Window::set_inner_size(float width, float height) {
    // Points to window-system units, as open() sizes a window.
    const float per_unit = m_points_per_unit > 0 ? m_points_per_unit : 1.0f;
    glfwSetWindowSize(m_glfw, std::max(1, static_cast<int>(std::lround(width / per_unit))),
                      std::max(1, static_cast<int>(std::lround(height / per_unit))));
}

void Window::raise() { raise_window(m_glfw); }

void Window::keep_above_child(std::string_view id) {
    const auto it = m_children.find(id);
    Window* child = it != m_children.end() ? m_frame.window(it->second) : nullptr;
    // m_above_child remembers the current link, so calling this every frame reaches the window
    // system only when the child changes.
    if (!child || m_above_child == child->id()) return;
    set_transient_for(m_glfw, child->m_glfw);
    m_above_child = child->id();
}

void Window::hide_child(std::string_view id) {
    // An id is looked up among the solid windows first. Those are destroyed at once, while an
    // ordinary child is only hidden and marked as closing.
    if (auto solid = m_solid_children.find(id); solid != m_solid_children.end()) {
        solid->second->hide();
        m_solid_children.erase(solid);
        return;
    }
    const auto it = m_children.find(id);
    if (it == m_children.end()) return;
    if (Window* child = m_frame.window(it->second)) {
        glfwHideWindow(child->m_glfw);  // the unmap request goes out now
        child->m_closing = true;
    }
    // The link to the hidden child is dropped and the id set back to 0, which stands for none, so
    // a later child can be linked afresh.
    if (m_above_child == it->second) {
        set_transient_for(m_glfw, nullptr);
        m_above_child = 0;
    }
    m_children.erase(it);
}

// Opens the child on the first call with this id and reuses it afterwards, then draws its contents
// before returning. It has to be called again each frame, or close_unshown_children closes the
// window.
bool Window::show_child(std::string_view id, const ChildOptions& options,
                        const std::function<void(Context&)>& contents) {
    Window* child = nullptr;
    if (auto it = m_children.find(id); it != m_children.end()) child = m_frame.window(it->second);
    // A child already on its way out is not revived; a new window is opened and replaces the old
    // id in the map.
    if (child && child->m_closing) child = nullptr;
    if (!child) {
        // Opened hidden, so the window manager reads the taskbar state
        // when the window is first mapped.
        WindowOptions hidden = options.window;
        hidden.visible = false;
        auto opened = m_frame.open_window(hidden, [](Context& ctx) -> std::unique_ptr<App> {
            return std::make_unique<ChildApp>(ctx.window());
        });
        if (!opened) return false;
        child = m_frame.window(*opened);
        child->m_parent = m_id;
        set_window_system_flags(child->m_glfw, options.taskbar, options.mouse_passthrough);
        if (options.window.visible) child->show();
        m_children.insert_or_assign(std::string(id), *opened);
    } else {
        const WindowOptions& want = options.window;
        WindowOptions& was = child->m_options;
        // Compares with the last requested options, not with the window's real place, so a window
        // the user moved stays put until the request changes. A coordinate left unset counts as 0
        // in the move.
        if (want.x != was.x || want.y != was.y) child->set_outer_position(want.x.value_or(0), want.y.value_or(0));
        if (want.width != was.width || want.height != was.height)
            child->set_inner_size(static_cast<float>(want.width), static_cast<float>(want.height));
        was.x = want.x;
        was.y = want.y;
        was.width = want.width;
        was.height = want.height;
    }
    m_children_shown.push_back(child->id());

    // Drawn now, inside this window's frame; this window's contexts (and
    // the font atlas's lock) are as they were afterwards.
    GLFWwindow* const gl = glfwGetCurrentContext();
    ImGuiContext* const imgui = ImGui::GetCurrentContext();
    const bool atlas_locked = m_frame.font_atlas().Locked;
    // Borrowed from the caller for this one draw and cleared right after, since the function may
    // not outlive the call.
    child->m_child_contents = &contents;
    m_frame.draw_window(*child, Frame::Pacing::Unpaced);
    child->m_child_contents = nullptr;
    // The window manager's close button does not close a child: its parent does.
    child->m_closing = false;
    glfwMakeContextCurrent(gl);
    ImGui::SetCurrentContext(imgui);
    m_frame.font_atlas().Locked = atlas_locked;
    return true;
}

// Prefers a plain filled window without an ImGui frame and falls back to an ordinary child where
// none can be opened. Returns false only if the fallback fails to open as well.
bool Window::show_solid_child(std::string_view id, const ChildOptions& options, ImU32 color) {
    const WindowOptions& want = options.window;
    // Window-system units, as a child's options are turned into on open.
    const float per_unit = m_points_per_unit > 0 ? m_points_per_unit : 1.0f;
    const int width = std::max(1, static_cast<int>(std::lround(static_cast<float>(want.width) / per_unit)));
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<float>(want.height) / per_unit)));
    const int x = want.x.value_or(0), y = want.y.value_or(0);
    auto it = m_solid_children.find(id);
    // Once an id has fallen back to an ordinary child, no solid window is tried while that child
    // is in the map, so one id never has both.
    if (it == m_solid_children.end() && !m_children.contains(id)) {
        SolidWindow::Options o;
        o.title = want.title;
        o.app_id = want.app_id;
        o.x = x, o.y = y, o.width = width, o.height = height;
        o.always_on_top = want.always_on_top;
        if (auto solid = SolidWindow::open(o))
            it = m_solid_children.emplace(std::string(id), std::move(solid)).first;
    }
    if (it == m_solid_children.end()) {
        // No window the server paints here: a child that draws the fill.
        const std::function<void(Context&)> fill = [color](Context&) {
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, color);
        };
        // Passing a local function is fine because show_child calls it before returning and keeps
        // no pointer to it.
        return show_child(id, options, fill);
    }
    SolidWindow& solid = *it->second;
    // Placed and filled before it is shown, so a new window does not first appear with an old
    // position or colour.
    solid.place(x, y, width, height);
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    // Maps 0 to 1 onto 0 to 255 with rounding: 0.5 gives 127.5 and so 128. The colour's alpha is
    // not passed on.
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    solid.fill(byte(c.x), byte(c.y), byte(c.z));
    if (want.visible) solid.show();
    m_solid_shown.emplace_back(id);
    return true;
}

// Has to run after the frame's show calls, because whatever is absent from the two lists is
// closed. Both lists are emptied so the next frame starts its own count.
void Window::close_unshown_children() {
    std::erase_if(m_solid_children, [&](const auto& entry) {
        return std::ranges::find(m_solid_shown, entry.first) == m_solid_shown.end();
    });
    m_solid_shown.clear();
    std::erase_if(m_children, [&](const auto& entry) {
        if (std::ranges::find(m_children_shown, entry.second) != m_children_shown.end()) return false;
        // Only marks the window as closing. Its map entry goes now, so showing the same id again
        // opens a new window.
        if (Window* w = m_frame.window(entry.second)) w->m_closing = true;
        if (m_above_child == entry.second) {
            set_transient_for(m_glfw, nullptr);
            m_above_child = 0;
        }
        return true;
    });
    m_children_shown.clear();
}

}  // namespace qy::app::frame
