// [SECTION] GLFW start-up and key mapping
// [SECTION] Posting to the GUI thread
// [SECTION] Window: creation, input queue, ImGui feed
// [SECTION] Frame: drawing, loop, closing
// [SECTION] Context
// [SECTION] UI memory files

#include "app/frame/frame.hpp"

#include "app/frame/gl.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/atlas.hpp"
#include "app/frame/window.hpp"
#include "app/frame/window_system.hpp"
#include "core/basics/file.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/readiness.hpp"
#include "core/basics/utf8.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <unistd.h>
#include <algorithm>
#include <mutex>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qy::app::frame {

// [SECTION] GLFW start-up and key mapping
namespace {

std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void on_glfw_error(int code, const char* description) {
    last_glfw_error() = fmt::format("{} (GLFW error {:#x})", description ? description : "", code);
}

Window* window_of(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }

Key key_from_char(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
    switch (c) {
        case '-':
            return Key::Minus;
        case '+':
            return Key::Plus;
        case '=':
            return Key::Equals;
        case ',':
            return Key::Comma;
        case '.':
            return Key::Period;
        case '/':
            return Key::Slash;
        case '\\':
            return Key::Backslash;
        case ';':
            return Key::Semicolon;
        case '\'':
            return Key::Quote;
        case '[':
            return Key::OpenBracket;
        case ']':
            return Key::CloseBracket;
        case '`':
            return Key::Backtick;
        default:
            return Key::Unknown;
    }
}

// The logical key: printable keys as the layout names them, the rest by
// GLFW's key token. Shift with "=" gives "+", as a US layout types it.
Key logical_key(int key, int scancode, int mods) {
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (key - GLFW_KEY_KP_0));
    switch (key) {
        case GLFW_KEY_KP_ADD:
            return Key::Plus;
        case GLFW_KEY_KP_SUBTRACT:
            return Key::Minus;
        case GLFW_KEY_KP_ENTER:
            return Key::Enter;
        case GLFW_KEY_KP_DECIMAL:
            return Key::Period;
        case GLFW_KEY_KP_DIVIDE:
            return Key::Slash;
        case GLFW_KEY_KP_EQUAL:
            return Key::Equals;
        default:
            break;
    }
    if (key != GLFW_KEY_SPACE) {
        const char* name = glfwGetKeyName(key, scancode);
        if (name && name[0] && !name[1]) {
            Key k = key_from_char(name[0]);
            if (k == Key::Equals && (mods & GLFW_MOD_SHIFT)) return Key::Plus;
            if (k != Key::Unknown) return k;
        }
    }
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (key - GLFW_KEY_A));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (key - GLFW_KEY_0));
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (key - GLFW_KEY_F1));
    switch (key) {
        case GLFW_KEY_ESCAPE:
            return Key::Escape;
        case GLFW_KEY_ENTER:
            return Key::Enter;
        case GLFW_KEY_TAB:
            return Key::Tab;
        case GLFW_KEY_BACKSPACE:
            return Key::Backspace;
        case GLFW_KEY_DELETE:
            return Key::Delete;
        case GLFW_KEY_INSERT:
            return Key::Insert;
        case GLFW_KEY_HOME:
            return Key::Home;
        case GLFW_KEY_END:
            return Key::End;
        case GLFW_KEY_PAGE_UP:
            return Key::PageUp;
        case GLFW_KEY_PAGE_DOWN:
            return Key::PageDown;
        case GLFW_KEY_LEFT:
            return Key::Left;
        case GLFW_KEY_RIGHT:
            return Key::Right;
        case GLFW_KEY_UP:
            return Key::Up;
        case GLFW_KEY_DOWN:
            return Key::Down;
        case GLFW_KEY_SPACE:
            return Key::Space;
        case GLFW_KEY_MINUS:
            return Key::Minus;
        case GLFW_KEY_EQUAL:
            return (mods & GLFW_MOD_SHIFT) ? Key::Plus : Key::Equals;
        case GLFW_KEY_COMMA:
            return Key::Comma;
        case GLFW_KEY_PERIOD:
            return Key::Period;
        case GLFW_KEY_SLASH:
            return Key::Slash;
        case GLFW_KEY_BACKSLASH:
            return Key::Backslash;
        case GLFW_KEY_SEMICOLON:
            return Key::Semicolon;
        case GLFW_KEY_APOSTROPHE:
            return Key::Quote;
        case GLFW_KEY_LEFT_BRACKET:
            return Key::OpenBracket;
        case GLFW_KEY_RIGHT_BRACKET:
            return Key::CloseBracket;
        case GLFW_KEY_GRAVE_ACCENT:
            return Key::Backtick;
        default:
            return Key::Unknown;
    }
}

Modifiers modifiers_from(int mods) {
    return Modifiers{(mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_CONTROL) != 0,
                     (mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_SUPER) != 0};
}

bool is_modifier_key(int key) {
    switch (key) {
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT:
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL:
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT:
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER:
            return true;
        default:
            return false;
    }
}

// GLFW callbacks: each finds its window and queues the event there, so a
// window only ever sees its own input.
void on_key(GLFWwindow* gw, int key, int scancode, int action, int mods) {
    Window* w = window_of(gw);
    if (!w || key < 0) return;
    Event e;
    e.kind = Event::Kind::Key;
    e.code = key;
    e.key = logical_key(key, scancode, mods);
    e.modifiers = modifiers_from(mods);
    e.pressed = action != GLFW_RELEASE;
    e.repeat = action == GLFW_REPEAT;
    w->push_event(std::move(e));
}

void on_char(GLFWwindow* gw, unsigned int cp) {
    Window* w = window_of(gw);
    if (!w) return;
    Event e;
    e.kind = Event::Kind::Text;
    append_utf8(e.text, cp);
    w->push_event(std::move(e));
}

void on_cursor_pos(GLFWwindow* gw, double x, double y) {
    Window* w = window_of(gw);
    if (!w) return;
    w->note_pointer(x, y);
    Event e;
    e.kind = Event::Kind::PointerMoved;
    e.x = static_cast<float>(x) * w->points_per_unit();
    e.y = static_cast<float>(y) * w->points_per_unit();
    w->push_event(std::move(e));
}

void on_cursor_enter(GLFWwindow* gw, int entered) {
    Window* w = window_of(gw);
    if (!w) return;
    if (entered) {
        double x = 0, y = 0;
        glfwGetCursorPos(gw, &x, &y);
        on_cursor_pos(gw, x, y);
        return;
    }
    Event e;
    e.kind = Event::Kind::PointerGone;
    w->push_event(std::move(e));
}

void on_mouse_button(GLFWwindow* gw, int button, int action, int mods) {
    Window* w = window_of(gw);
    if (!w) return;
    Event e;
    e.kind = Event::Kind::PointerButton;
    switch (button) {
        case GLFW_MOUSE_BUTTON_LEFT:
            e.button = PointerButton::Primary;
            break;
        case GLFW_MOUSE_BUTTON_RIGHT:
            e.button = PointerButton::Secondary;
            break;
        case GLFW_MOUSE_BUTTON_MIDDLE:
            e.button = PointerButton::Middle;
            break;
        default:
            return;
    }
    e.pressed = action == GLFW_PRESS;
    e.modifiers = modifiers_from(mods);
    e.server_ms = take_button_time(gw, button, e.pressed);
    double x = 0, y = 0;
    if (!w->last_pointer(x, y)) glfwGetCursorPos(gw, &x, &y);
    e.x = static_cast<float>(x) * w->points_per_unit();
    e.y = static_cast<float>(y) * w->points_per_unit();
    w->push_event(std::move(e));
}

void on_scroll(GLFWwindow* gw, double dx, double dy) {
    Window* w = window_of(gw);
    if (!w) return;
    Event e;
    e.kind = Event::Kind::Scroll;
    e.dx = static_cast<float>(dx);
    e.dy = static_cast<float>(dy);
    w->push_event(std::move(e));
}

void on_focus(GLFWwindow* gw, int focused) {
    Window* w = window_of(gw);
    if (!w) return;
    Event e;
    e.kind = Event::Kind::FocusChanged;
    e.pressed = focused != 0;
    w->push_event(std::move(e));
}

void on_drop(GLFWwindow* gw, int count, const char** paths) {
    Window* w = window_of(gw);
    if (!w) return;
    for (int i = 0; i < count; ++i)
        if (paths[i]) w->push_drop(paths[i]);
}

void on_close(GLFWwindow* gw) {
    glfwSetWindowShouldClose(gw, GLFW_FALSE);  // the application decides
    if (Window* w = window_of(gw)) w->request_close();
}

void on_refresh(GLFWwindow* gw) {
    if (Window* w = window_of(gw)) w->context().request_redraw();
}

const char* get_clipboard(void* user) {
    return glfwGetClipboardString(static_cast<GLFWwindow*>(user));
}
void set_clipboard(void* user, const char* text) {
    glfwSetClipboardString(static_cast<GLFWwindow*>(user), text);
}

ImGuiMouseCursor imgui_cursor(CursorShape s) {
    switch (s) {
        case CursorShape::Default:
            return ImGuiMouseCursor_Arrow;
        case CursorShape::Text:
            return ImGuiMouseCursor_TextInput;
        case CursorShape::PointingHand:
            return ImGuiMouseCursor_Hand;
        case CursorShape::Move:
            return ImGuiMouseCursor_ResizeAll;
        case CursorShape::ResizeHorizontal:
            return ImGuiMouseCursor_ResizeEW;
        case CursorShape::ResizeVertical:
            return ImGuiMouseCursor_ResizeNS;
        case CursorShape::ResizeNwSe:
            return ImGuiMouseCursor_ResizeNWSE;
        case CursorShape::ResizeNeSw:
            return ImGuiMouseCursor_ResizeNESW;
        case CursorShape::NotAllowed:
            return ImGuiMouseCursor_NotAllowed;
        case CursorShape::None:
            return ImGuiMouseCursor_None;
        // ImGui has no cursor of these; the frame sets them on the window.
        case CursorShape::Crosshair:
        case CursorShape::Grab:
        case CursorShape::Grabbing:
        case CursorShape::Alias:
        case CursorShape::Cell:
            return ImGuiMouseCursor_Arrow;
    }
    return ImGuiMouseCursor_Arrow;
}

CursorShape shape_of(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_TextInput:
            return CursorShape::Text;
        case ImGuiMouseCursor_Hand:
            return CursorShape::PointingHand;
        case ImGuiMouseCursor_ResizeAll:
            return CursorShape::Move;
        case ImGuiMouseCursor_ResizeEW:
            return CursorShape::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNS:
            return CursorShape::ResizeVertical;
        case ImGuiMouseCursor_ResizeNWSE:
            return CursorShape::ResizeNwSe;
        case ImGuiMouseCursor_ResizeNESW:
            return CursorShape::ResizeNeSw;
        case ImGuiMouseCursor_NotAllowed:
            return CursorShape::NotAllowed;
        case ImGuiMouseCursor_None:
            return CursorShape::None;
        default:
            return CursorShape::Default;
    }
}

int glfw_button(PointerButton b) {
    switch (b) {
        case PointerButton::Primary:
            return 0;
        case PointerButton::Secondary:
            return 1;
        case PointerButton::Middle:
            return 2;
    }
    return 0;
}

// The monitor whose area holds (x, y), if any.
GLFWmonitor* monitor_holding(int x, int y) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode && x >= mx && y >= my && x < mx + mode->width && y < my + mode->height)
            return monitors[i];
    }
    return nullptr;
}

Window* current_window() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<Window*>(ImGui::GetIO().UserData);
}

}  // namespace

float pixels_per_point() {
    const Window* w = current_window();
    return w ? w->pixels_per_point() : 1.0f;
}

float font_pixel_scale() {
    Window* w = current_window();
    return w ? w->frame().font_pixel_scale() : 1.0f;
}

// [SECTION] Posting to the GUI thread

struct GuiHandle::Mailbox {
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    bool alive = true;  // false once the frame has stopped GLFW
    std::atomic<bool> woken{false};
};

void GuiHandle::post(std::function<void()> fn) const {
    if (!m_box) return;
    std::lock_guard lock(m_box->mutex);
    if (!m_box->alive) return;
    m_box->posted.push_back(std::move(fn));
    m_box->woken = true;
    glfwPostEmptyEvent();
}

void GuiHandle::wake() const {
    if (!m_box) return;
    std::lock_guard lock(m_box->mutex);
    if (!m_box->alive) return;
    m_box->woken = true;
    glfwPostEmptyEvent();
}

// [SECTION] Window: creation, input queue, ImGui feed

Window::~Window() {
    if (m_glfw) {
        glfwMakeContextCurrent(m_glfw);
        m_textures.reset();
        if (m_imgui) {
            ImGui::SetCurrentContext(m_imgui);
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext(m_imgui);
        }
        glfwDestroyWindow(m_glfw);
    }
}

void Window::make_current() {
    glfwMakeContextCurrent(m_glfw);
    ImGui::SetCurrentContext(m_imgui);
}

void Window::show() {
    if (GLFWmonitor* monitor = std::exchange(m_fullscreen_when_shown, nullptr)) {
        // Maps the window as it takes the monitor, as creating it full
        // screen would have.
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        int width = 0, height = 0;
        glfwGetWindowSize(m_glfw, &width, &height);
        glfwSetWindowMonitor(m_glfw, monitor, 0, 0, mode ? mode->width : width,
                             mode ? mode->height : height,
                             mode ? mode->refreshRate : GLFW_DONT_CARE);
        update_scale();
        return;
    }
    glfwShowWindow(m_glfw);
}

// Points are the window's logical units: the framebuffer holds
// pixels_per_point device pixels per point. X11 reports window sizes and
// pointer positions in pixels, Wayland in points; both map onto points here.
void Window::update_scale() {
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(m_glfw, &sx, &sy);
    m_pixels_per_point = std::clamp(std::isfinite(sx) ? sx : 1.0f, 0.5f, 8.0f);
    int width = 0, height = 0, fb_w = 0, fb_h = 0;
    glfwGetWindowSize(m_glfw, &width, &height);
    glfwGetFramebufferSize(m_glfw, &fb_w, &fb_h);
    m_points_per_unit =
        width > 0 && fb_w > 0 ? static_cast<float>(fb_w) / m_pixels_per_point / static_cast<float>(width)
                              : 1.0f / m_pixels_per_point;
}

Result<void> Window::open(const WindowOptions& options, GLFWwindow* share) {
    m_options = options;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Nothing draws with depth or stencil: a full-screen window on a
    // software renderer keeps 8 MB less of buffers that are never used.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_DECORATED, options.decorated && !options.fullscreen);
    glfwWindowHint(GLFW_FLOATING, options.always_on_top);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once placed
    glfwWindowHint(GLFW_FOCUSED, options.focused);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.focused);
    if (!options.app_id.empty()) {
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    }

    // Sizes are points; GLFW scales them to the monitor's content scale. A
    // full-screen window's area is the monitor's own, in the window system's
    // units as its position is: scaled, a borderless one on a dense screen
    // would reach over the next monitor.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, options.fullscreen ? GLFW_FALSE : GLFW_TRUE);
    int width = std::max(options.width, 1), height = std::max(options.height, 1);
    const int x = options.x.value_or(0), y = options.y.value_or(0);
    GLFWmonitor* fullscreen_on = nullptr;
    if (options.fullscreen) {
        // At the monitor's own mode, so the display does not switch modes,
        // and kept up when another window takes the focus. GLFW knows the
        // server's outputs; a monitor the server lists outside every output
        // (a RandR monitor of its own over part of the screen) gets a
        // borderless window of exactly its area, as full-screen on the
        // primary output would stack it over another monitor.
        const bool placed = options.x.has_value() || options.y.has_value();
        fullscreen_on = monitor_holding(x, y);
        if (!placed && !fullscreen_on) fullscreen_on = glfwGetPrimaryMonitor();
        if (!placed && !fullscreen_on) return fail("cannot open a full-screen window: no monitor");
        if (const GLFWvidmode* mode = fullscreen_on ? glfwGetVideoMode(fullscreen_on) : nullptr) {
            glfwWindowHint(GLFW_RED_BITS, mode->redBits);
            glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
            glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
            glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
            width = mode->width, height = mode->height;
        }
        glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
        glfwWindowHint(GLFW_CENTER_CURSOR, GLFW_FALSE);
    }

    // GLFW maps a full-screen window as it creates it, whatever the visible
    // hint says: one asked to start hidden opens as a plain hidden window of
    // the monitor's area and goes full screen when shown.
    GLFWmonitor* const create_on = options.visible ? fullscreen_on : nullptr;
    last_glfw_error().clear();
    m_glfw = glfwCreateWindow(width, height, options.title.c_str(), create_on, share);
    if (!m_glfw) return fail("cannot create an OpenGL 3.3 window: {}", last_glfw_error());
    glfwSetWindowUserPointer(m_glfw, this);
    update_scale();
    if (fullscreen_on && !create_on) {
        m_fullscreen_when_shown = fullscreen_on;
        int mx = 0, my = 0;
        glfwGetMonitorPos(fullscreen_on, &mx, &my);
        glfwSetWindowPos(m_glfw, mx, my);
    } else if (!fullscreen_on && (options.x || options.y)) {
        glfwSetWindowPos(m_glfw, x, y);
    }
    if (options.min_width > 0 || options.min_height > 0) {
        // Limits are window-system units, as sizes are.
        auto units = [&](int points) {
            return static_cast<int>(std::lround(static_cast<float>(points) / m_points_per_unit));
        };
        glfwSetWindowSizeLimits(m_glfw, options.min_width > 0 ? units(options.min_width) : GLFW_DONT_CARE,
                                options.min_height > 0 ? units(options.min_height) : GLFW_DONT_CARE,
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    if (options.icon && !options.icon->empty()) {
        GLFWimage img{static_cast<int>(options.icon->width()),
                      static_cast<int>(options.icon->height()),
                      const_cast<unsigned char*>(options.icon->data())};
        glfwSetWindowIcon(m_glfw, 1, &img);
    }

    glfwSetKeyCallback(m_glfw, on_key);
    glfwSetCharCallback(m_glfw, on_char);
    glfwSetCursorPosCallback(m_glfw, on_cursor_pos);
    glfwSetCursorEnterCallback(m_glfw, on_cursor_enter);
    glfwSetMouseButtonCallback(m_glfw, on_mouse_button);
    glfwSetScrollCallback(m_glfw, on_scroll);
    glfwSetWindowFocusCallback(m_glfw, on_focus);
    // A window focused before the callback was set hears of it here.
    if (glfwGetWindowAttrib(m_glfw, GLFW_FOCUSED)) on_focus(m_glfw, 1);
    glfwSetDropCallback(m_glfw, on_drop);
    glfwSetWindowCloseCallback(m_glfw, on_close);
    glfwSetWindowRefreshCallback(m_glfw, on_refresh);

    glfwMakeContextCurrent(m_glfw);

    m_imgui = ImGui::CreateContext(&m_frame.font_atlas());
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.UserData = this;
    io.IniFilename = nullptr;  // saved with the application's settings
    io.LogFilename = nullptr;
    io.BackendPlatformName = "quillotype-frame";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ClipboardUserData = m_glfw;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    // Widgets read GLFW key codes through the key map.
    const std::pair<ImGuiKey, int> keymap[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (auto [k, code] : keymap) io.KeyMap[k] = code;

    if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
        return fail("cannot set up the OpenGL 3.3 renderer");
    // The renderer would upload a font texture of its own from the atlas;
    // it sets itself up against a tiny stand-in instead and drops that
    // texture, and the frame binds the one shared texture of the atlas.
    io.Fonts = m_frame.m_stub_atlas.get();
    const bool renderer_ready = ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = &m_frame.font_atlas();
    if (!renderer_ready) return fail("cannot compile the OpenGL 3.3 shaders");
    m_textures = std::make_unique<Textures>();
    m_input.set_consume_hook([this](int code) {
        if (code < 0 || code >= IM_ARRAYSIZE(ImGuiIO{}.KeysDown)) return;
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[code] = false;
        io.KeysDownDuration[code] = -1.0f;
    });
    load_memory();
    if (options.visible) glfwShowWindow(m_glfw);
    return ok();
}

void Window::push_event(Event e) {
    m_queue.push_back(std::move(e));
    m_frames_pending = std::max(m_frames_pending, 1);
}

void Window::push_drop(std::string path) {
    m_drops.push_back(std::move(path));
    m_frames_pending = std::max(m_frames_pending, 1);
}

void Window::request_close() {
    m_close_pending = true;
    m_frames_pending = std::max(m_frames_pending, 1);
}

bool Window::needs_frame(double now) const {
    return m_frames_pending > 0 || !m_queue.empty() || now >= m_deadline || m_close_pending;
}

// Takes the events of one frame. ImGui 1.86 reads button and key state once
// per frame, so a press and release of the same button (or a move after a
// button change) wait for the next frame instead of cancelling out.
std::vector<Event> Window::take_events() {
    std::vector<Event> out;
    std::vector<int> keys_changed;
    bool buttons_changed[3] = {false, false, false};
    bool any_button = false;
    while (!m_queue.empty()) {
        const Event& e = m_queue.front();
        if (e.kind == Event::Kind::PointerButton) {
            const int b = glfw_button(e.button);
            if (buttons_changed[b]) break;
            buttons_changed[b] = true;
            any_button = true;
        } else if (e.kind == Event::Kind::PointerMoved || e.kind == Event::Kind::PointerGone) {
            if (any_button) break;
        } else if (e.kind == Event::Kind::Key && !e.repeat) {
            if (std::find(keys_changed.begin(), keys_changed.end(), e.code) != keys_changed.end())
                break;
            keys_changed.push_back(e.code);
        }
        out.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    return out;
}

void Window::feed_imgui(const std::vector<Event>& events) {
    ImGuiIO& io = ImGui::GetIO();
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::Kind::Key:
                if (e.code >= 0 && e.code < IM_ARRAYSIZE(io.KeysDown) && !e.repeat)
                    io.KeysDown[e.code] = e.pressed;
                if (is_modifier_key(e.code)) {
                    const bool down = e.pressed;
                    switch (e.code) {
                        case GLFW_KEY_LEFT_SHIFT:
                        case GLFW_KEY_RIGHT_SHIFT:
                            m_held.shift = down;
                            break;
                        case GLFW_KEY_LEFT_CONTROL:
                        case GLFW_KEY_RIGHT_CONTROL:
                            m_held.ctrl = down;
                            break;
                        case GLFW_KEY_LEFT_ALT:
                        case GLFW_KEY_RIGHT_ALT:
                            m_held.alt = down;
                            break;
                        default:
                            m_held.super = down;
                            break;
                    }
                } else {
                    m_held = e.modifiers;
                }
                break;
            case Event::Kind::Text:
                io.AddInputCharactersUTF8(e.text.c_str());
                break;
            case Event::Kind::PointerMoved:
                io.MousePos = ImVec2(e.x, e.y);
                break;
            case Event::Kind::PointerButton: {
                io.MousePos = ImVec2(e.x, e.y);
                const int b = glfw_button(e.button);
                io.MouseDown[b] = e.pressed;
                if (e.pressed) time_click(b, e.server_ms);
                break;
            }
            case Event::Kind::PointerGone:
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                break;
            case Event::Kind::Scroll:
                io.MouseWheel += e.dy;
                io.MouseWheelH += e.dx;
                break;
            case Event::Kind::FocusChanged:
                if (!e.pressed) {
                    // Keys released while unfocused never arrive: forget them.
                    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
                    m_held = Modifiers{};
                }
                break;
            case Event::Kind::Cut:
            case Event::Kind::Copy:
            case Event::Kind::Paste:
                break;
        }
    }
    io.KeyCtrl = m_held.ctrl;
    io.KeyShift = m_held.shift;
    io.KeyAlt = m_held.alt;
    io.KeySuper = m_held.super;
}

// The toolkit counts a press as a double click when its frame clock moved
// less than the double-click time since the last press, but a press and its
// release wait for frames of their own: on a slow machine the frames between
// two quick presses outlast that time, and the double click is lost. With
// both presses' server times known, the last press is put back on the
// toolkit's clock by their real gap (the clock moves by io.DeltaTime before
// it compares).
void Window::time_click(int button, std::optional<std::uint32_t> server_ms) {
    const std::optional<std::uint32_t> last = m_last_press_ms[button];
    m_last_press_ms[button] = server_ms;
    if (!server_ms || !last) return;
    const std::uint32_t gap_ms = *server_ms - *last;  // wraps with the server's clock
    if (gap_ms > 10'000) return;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseClickedTime[button] = ImGui::GetTime() + io.DeltaTime - gap_ms / 1000.0;
}

void Window::apply_cursor() {
    CursorShape shape = m_cursor_from_app ? m_cursor : shape_of(ImGui::GetMouseCursor());
    if (shape == m_cursor_set) return;
    m_cursor_set = shape;
    if (shape == CursorShape::None) {
        glfwSetInputMode(m_glfw, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        return;
    }
    glfwSetInputMode(m_glfw, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    glfwSetCursor(m_glfw, cursor_for(shape));
}

// [SECTION] Frame: drawing, loop, closing

Frame::Frame()
    : m_atlas(std::make_unique<ImFontAtlas>()),
      m_stub_atlas(std::make_unique<ImFontAtlas>()),
      m_mailbox(std::make_shared<GuiHandle::Mailbox>()) {}

Result<std::unique_ptr<Frame>> Frame::create(FrameOptions options) {
    glfwSetErrorCallback(on_glfw_error);
    last_glfw_error().clear();
    // Right after another client of this process has closed its connection
    // (a test's previous frame), Xvfb now and then refuses the next one.
    bool started = glfwInit();
    for (int attempt = 0; !started && attempt < 5 && std::getenv("DISPLAY"); ++attempt) {
        usleep(50'000);
        started = glfwInit();
    }
    if (!started) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return fail(
                "no display: DISPLAY is not set, so there is no X server to open a "
                "window on ({})",
                last_glfw_error());
        return fail("cannot open the display {}: {}", display, last_glfw_error());
    }
    std::unique_ptr<Frame> frame(new Frame());
    frame->m_options = std::move(options);
    if (!frame->m_options.clock) frame->m_options.clock = [] { return glfwGetTime(); };
    frame->m_next_save = frame->now() + frame->m_save_interval;
    frame->m_atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // Text is rasterised for the densest monitor; on others it is drawn
    // scaled down from there.
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        float sx = 1, sy = 1;
        glfwGetMonitorContentScale(monitors[i], &sx, &sy);
        if (std::isfinite(sx)) frame->m_font_scale = std::max(frame->m_font_scale, sx);
    }
    frame->m_font_scale = std::min(frame->m_font_scale, 8.0f);
    // The stand-in that each window's renderer sets itself up with: the
    // toolkit's small built-in font, built once.
    frame->m_stub_atlas->AddFontDefault();
    frame->m_stub_atlas->Build();
    return frame;
}

Frame::~Frame() {
    m_windows.clear();
    destroy_cursors();
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->alive = false;
        m_mailbox->posted.clear();
    }
    glfwTerminate();
}

double Frame::now() const { return m_options.clock(); }

GLFWwindow* Frame::share_context() const {
    for (const auto& w : m_windows)
        if (w->m_glfw) return w->m_glfw;
    return nullptr;
}

Result<WindowId> Frame::open_window(const WindowOptions& options, AppFactory factory) {
    // A window opened from inside another one's frame: that frame goes on
    // with its own contexts afterwards.
    GLFWwindow* const caller_gl = glfwGetCurrentContext();
    ImGuiContext* const caller_imgui = ImGui::GetCurrentContext();
    struct Restore {
        GLFWwindow* gl;
        ImGuiContext* imgui;
        ~Restore() {
            glfwMakeContextCurrent(gl);
            ImGui::SetCurrentContext(imgui);
        }
    } restore{caller_gl, caller_imgui};

    GLFWwindow* share = share_context();
    // The shared GL objects went with the last window.
    if (!share) m_font_texture = 0;
    auto w = std::make_unique<Window>(*this, m_next_id++);
    QY_TRY_CTX(w->open(options, share), "cannot open the window \"{}\"", options.title);
    w->make_current();
    w->m_app = factory(w->context());
    if (!w->m_app) return fail("the application for window \"{}\" was not created", options.title);
    const WindowId id = w->id();
    m_windows.push_back(std::move(w));
    return id;
}

void Frame::show_window(WindowId id) {
    if (Window* w = window(id)) w->context().set_visible(true);
}

void Frame::close_window(WindowId id) {
    Window* w = window(id);
    if (!w) return;
    w->m_closing = true;
    if (m_in_frame == 0) close_finished();
}

void Frame::poll_events() { frame::poll_events(); }

void Frame::prime_window(WindowId id) {
    Window* w = window(id);
    if (!w || m_in_frame > 0) return;
    m_priming = true;
    draw_window(*w, Pacing::Unpaced);
    m_priming = false;
    w->m_frames_pending = std::max(w->m_frames_pending, 1);
}

Window* Frame::window(WindowId id) {
    for (auto& w : m_windows)
        if (w->id() == id) return w.get();
    return nullptr;
}

std::vector<WindowId> Frame::window_ids() const {
    std::vector<WindowId> ids;
    for (const auto& w : m_windows) ids.push_back(w->id());
    return ids;
}

void Frame::set_save_interval(double seconds) {
    m_save_interval = seconds;
    m_next_save = now() + seconds;
}

void Frame::quit() {
    m_quit = true;
    glfwPostEmptyEvent();
}

void Frame::wake() { handle().wake(); }

void Frame::post(std::function<void()> fn) { handle().post(std::move(fn)); }

void Frame::run_posted() {
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(m_mailbox->mutex);
        posted.swap(m_mailbox->posted);
    }
    // What these post again runs in the next pass.
    for (auto& fn : posted) fn();
}

// The atlas's texture lives among the GL objects every window shares. A
// (re)built atlas is uploaded once; its pixels are then dropped from memory.
// Its glyphs are white with coverage as alpha, so it is kept as one channel
// that GL reads as (1, 1, 1, coverage): a quarter of the four-channel
// texture's memory (8 MB for the main window's 1024 × 2048 atlas), and no
// four-channel copy built to upload it.
void Frame::ensure_font_texture() {
    ImFontAtlas& atlas = *m_atlas;
    const bool fresh_pixels = atlas.TexPixelsAlpha8 || atlas.TexPixelsRGBA32;
    if (m_font_texture && atlas.IsBuilt() && !fresh_pixels) {
        atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(m_font_texture)));
        return;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint tex = m_font_texture;
    if (!tex) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint coverage_as_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, coverage_as_alpha);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    m_font_texture = tex;
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)));
    atlas.ClearTexData();
}

namespace {

constexpr int k_settle_frames = 3;

// A digest of everything a frame draws: vertices, indices, and each draw
// command's clip rectangle, texture and element count.
std::uint64_t draw_data_hash(const ImDrawData* data) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* bytes, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 1099511628211ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    if (!data) return h;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

// Escape closes the open menu or pop-up (not a modal dialog, which handles
// its own Escape) before the application or a widget sees the key.
void close_popup_on_escape(FrameInput& input) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !input.key_pressed(Key::Escape)) return;
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (top && (top->Flags & ImGuiWindowFlags_Modal)) return;
    ImGui::ClosePopupsExceptModals();
    Shortcut escape;
    escape.key = Key::Escape;
    input.consume_shortcut(escape);
}

}  // namespace

static std::function<void(ImFontAtlas&)>& atlas_refresh() {
    static std::function<void(ImFontAtlas&)> refresh;
    return refresh;
}

void set_atlas_refresh(std::function<void(ImFontAtlas&)> refresh) {
    atlas_refresh() = std::move(refresh);
}

void Frame::draw_window(Window& w, Pacing pacing) {
    const bool paces = pacing == Pacing::Paced;
    w.make_current();
    if (m_in_frame == 0 && !m_atlas->Locked && atlas_refresh()) atlas_refresh()(*m_atlas);
    ensure_font_texture();
    ImGuiIO& io = ImGui::GetIO();
    const double now = this->now();
    w.update_scale();
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(w.m_glfw, &fb_w, &fb_h);
    const float ppp = w.m_pixels_per_point;
    io.DisplaySize = ImVec2(static_cast<float>(fb_w) / ppp, static_cast<float>(fb_h) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    io.DeltaTime = w.m_last_frame_time < 0
                       ? 1.0f / 60.0f
                       : std::max(static_cast<float>(now - w.m_last_frame_time), 1e-4f);
    w.m_last_frame_time = now;
    w.m_time = now;

    std::vector<Event> events = w.take_events();
    w.feed_imgui(events);
    // Cut, copy and paste arrive as commands of their own besides the key.
    std::vector<Event> with_commands;
    with_commands.reserve(events.size());
    for (const Event& e : events) {
        with_commands.push_back(e);
        if (e.kind != Event::Kind::Key || !e.pressed || e.modifiers.alt) continue;
        const Modifiers& m = e.modifiers;
        // Ctrl+X/C/V, and the older Shift+Delete, Ctrl+Insert, Shift+Insert.
        const bool ctrl_only = m.ctrl && !m.shift;
        const bool shift_only = m.shift && !m.ctrl;
        Event cmd;
        cmd.modifiers = e.modifiers;
        if ((ctrl_only && e.key == Key::X) || (shift_only && e.key == Key::Delete))
            cmd.kind = Event::Kind::Cut;
        else if (ctrl_only && (e.key == Key::C || e.key == Key::Insert))
            cmd.kind = Event::Kind::Copy;
        else if ((ctrl_only && e.key == Key::V) || (shift_only && e.key == Key::Insert)) {
            cmd.kind = Event::Kind::Paste;
            if (const char* t = glfwGetClipboardString(w.m_glfw)) cmd.text = t;
        } else
            continue;
        with_commands.push_back(std::move(cmd));
    }
    const bool had_input = !events.empty() || !w.m_drops.empty();
    w.m_input.reset(std::move(with_commands), w.m_held, std::move(w.m_drops));
    w.m_drops.clear();

    w.m_close_requested = w.m_close_pending;
    w.m_close_pending = false;
    w.m_close_cancelled = false;
    w.m_cursor_from_app = false;
    w.m_deadline = std::numeric_limits<double>::infinity();
    w.m_frames_pending = std::max(0, w.m_frames_pending - 1);

    ++m_in_frame;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    begin_item_frame(w.m_imgui);
    close_popup_on_escape(w.m_input);
    w.m_app->logic(w.context());
    w.m_app->ui(w.context());
    w.close_unshown_children();
    ImGui::Render();
    end_item_frame(w.m_imgui);
    --m_in_frame;
    // A window the app opened meanwhile has made its own contexts current
    // and back; the GL state here is this window's again.
    w.apply_cursor();

    if (w.m_close_requested && !w.m_close_cancelled) w.m_closing = true;
    // ImGui settles layout and hover one frame after input.
    if (had_input) w.m_frames_pending = std::max(w.m_frames_pending, 1);
    if (!w.m_queue.empty()) w.m_frames_pending = std::max(w.m_frames_pending, 1);
    if (io.WantTextInput) w.context().request_redraw_after(0.5);  // caret blink
    // A frame that drew something new may not be the settled picture: a
    // dialog or pop-up opened by a key or a job sizes itself in its first
    // frame and shows in the next. So a changed frame asks for one more, a
    // few in a row at most (an animation asks for its own frames).
    const std::uint64_t drawn = draw_data_hash(ImGui::GetDrawData());
    if (drawn != w.m_drawn_hash && w.m_changed_frames < k_settle_frames) {
        ++w.m_changed_frames;
        w.m_frames_pending = std::max(w.m_frames_pending, 1);
    } else if (drawn == w.m_drawn_hash) {
        w.m_changed_frames = 0;
    }
    w.m_drawn_hash = drawn;

    glViewport(0, 0, fb_w, fb_h);
    // Panels covering the window paint the central one's (opaque) fill by
    // this clear.
    ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    bg.w = 1.0f;
    if (const std::optional<ImU32> backdrop = frame::backdrop())
        bg = ImGui::ColorConvertU32ToFloat4(*backdrop);
    else if (w.m_options.transparent)
        bg = ImVec4(0, 0, 0, 0);
    glClearColor(bg.x, bg.y, bg.z, bg.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (w.m_keep_pixels && fb_w > 0 && fb_h > 0) {
        w.m_pixels.resize(static_cast<std::size_t>(fb_w) * static_cast<std::size_t>(fb_h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, w.m_pixels.data());
        w.m_pixels_w = fb_w;
        w.m_pixels_h = fb_h;
    }
    // Only the pacing window waits for the display; with N windows a vsync
    // each would divide the frame rate by N.
    const int interval = paces ? 1 : 0;
    if (w.m_swap_interval != interval) {
        glfwSwapInterval(interval);
        w.m_swap_interval = interval;
    }
    glfwSwapBuffers(w.m_glfw);
    if (!m_priming) w.m_app->swapped(w.context());
    if (readiness::enabled() && !m_priming) readiness::report("frame " + w.m_options.title);
    ++m_stats.frames;
    if (paces) ++m_stats.vsync_swaps;
}

void Frame::finish_window(Window& w) {
    if (w.m_finished) return;
    w.m_finished = true;
    w.make_current();
    w.m_app->save(w.context());
    w.m_app->on_exit(w.context());
    w.save_memory();
}

void Frame::close_finished() {
    // Children go with their parent (parents come first in the list).
    for (auto& w : m_windows)
        if (Window* parent = w->m_parent ? window(w->m_parent) : nullptr; parent && parent->m_closing)
            w->m_closing = true;
    for (auto& w : m_windows)
        if (w->m_closing) finish_window(*w);
    std::erase_if(m_windows, [](const std::unique_ptr<Window>& w) { return w->m_closing; });
}

void Frame::save_all() {
    for (auto& w : m_windows) {
        w->make_current();
        w->m_app->save(w->context());
        w->save_memory();
    }
}

double Frame::next_deadline() const {
    double d = std::numeric_limits<double>::infinity();
    for (const auto& w : m_windows) d = std::min(d, w->m_deadline);
    return d;
}

void Frame::pump(Redraw which) {
    const bool force = which == Redraw::All;
    frame::poll_events();
    // After the poll: input the server had sent before it began is read.
    readiness::report("poll");
    const bool woken = m_mailbox->woken.exchange(false);
    run_posted();
    const double now = this->now();
    std::vector<Window*> due;
    // A child is drawn inside its parent's frame: its need is the parent's.
    for (auto& w : m_windows)
        if (w->m_parent && w->needs_frame(now))
            if (Window* parent = window(w->m_parent)) parent->m_frames_pending = std::max(parent->m_frames_pending, 1);
    for (auto& w : m_windows)
        if (!w->m_parent && (force || woken || w->needs_frame(now))) due.push_back(w.get());
    // The last visible window drawn in the pass paces it.
    Window* pacer = nullptr;
    for (Window* w : due)
        if (glfwGetWindowAttrib(w->m_glfw, GLFW_VISIBLE)) pacer = w;
    for (Window* w : due) {
        // A window that ended the run (an answer given) leaves the others
        // undrawn: on a software renderer a full-screen frame each would
        // delay the end by as much.
        if (m_quit) break;
        // A wake brings what no frame has drawn yet (a job's answer, posted
        // work), often a dialog that shows only in its second frame: the
        // settling starts again even after a spinner kept every frame changed.
        if (woken || force) w->m_changed_frames = 0;
        draw_window(*w, w == pacer ? Pacing::Paced : Pacing::Unpaced);
    }
    close_finished();
    if (now >= m_next_save) {
        save_all();
        m_next_save = now + m_save_interval;
    }
}

void Frame::draw_now(WindowId id) {
    Window* w = window(id);
    if (!w) return;
    w->m_keep_pixels = true;
    draw_window(*w, Pacing::Unpaced);
    close_finished();
}

Result<core::RgbaImage> Frame::read_pixels(WindowId id) {
    Window* w = window(id);
    if (!w) return fail("no window {}", id);
    if (w->m_pixels.empty()) return fail("window {} kept no frame", id);
    const auto width = static_cast<std::uint32_t>(w->m_pixels_w);
    const auto height = static_cast<std::uint32_t>(w->m_pixels_h);
    core::RgbaImage img = QY_TRY(core::RgbaImage::create(width, height));
    // GL rows run bottom to top.
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(w->m_pixels.data() + std::size_t{height - 1 - y} * width * 4,
                    std::size_t{width} * 4, img.row(y));
    if (!w->m_options.transparent)
        for (std::size_t i = 3; i < img.bytes().size(); i += 4) img.data()[i] = 255;
    return img;
}

Result<void> Frame::run() {
    // The first frame of every window, then only on input, redraw requests,
    // posted work and deadlines.
    while (!m_windows.empty() && !m_quit) {
        pump(Redraw::Due);
        if (m_windows.empty() || m_quit) break;
        const double now = this->now();
        bool busy = m_mailbox->woken;
        for (const auto& w : m_windows)
            if (w->m_frames_pending > 0 || !w->m_queue.empty() || w->m_close_pending) busy = true;
        if (busy) continue;
        readiness::report("idle");
        const double until = std::min(next_deadline(), m_next_save) - now;
        if (until > 0) wait_events(std::min(until, 3600.0));
    }
    for (auto& w : m_windows) finish_window(*w);
    m_windows.clear();
    return ok();
}

// [SECTION] Context

FrameInput& Context::input() { return m_window.m_input; }
double Context::time() const { return m_window.m_time; }
bool Context::wants_keyboard() const {
    return ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
}
void Context::request_redraw() {
    m_window.m_frames_pending = std::max(m_window.m_frames_pending, 1);
}
void Context::request_redraw_after(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    m_window.m_deadline = std::min(m_window.m_deadline, m_window.m_frame.now() + seconds);
}
void Context::set_cursor(CursorShape shape) {
    m_window.m_cursor = shape;
    m_window.m_cursor_from_app = true;
    if (ImGui::GetCurrentContext()) ImGui::SetMouseCursor(imgui_cursor(shape));
}
bool Context::close_requested() const { return m_window.m_close_requested; }
void Context::cancel_close() { m_window.m_close_cancelled = true; }
void Context::close() {
    m_window.m_close_pending = true;
    m_window.m_frames_pending = std::max(m_window.m_frames_pending, 1);
}
void Context::set_visible(bool visible) {
    if (visible) {
        m_window.show();
        if (std::exchange(m_window.m_hidden_by_app, false))
            glfwSetWindowPos(m_window.m_glfw, m_window.m_hidden_x, m_window.m_hidden_y);
    } else {
        if (glfwGetWindowAttrib(m_window.m_glfw, GLFW_VISIBLE) && !m_window.m_hidden_by_app) {
            glfwGetWindowPos(m_window.m_glfw, &m_window.m_hidden_x, &m_window.m_hidden_y);
            m_window.m_hidden_by_app = true;
        }
        glfwHideWindow(m_window.m_glfw);
    }
    request_redraw();
}
bool Context::visible() const { return glfwGetWindowAttrib(m_window.m_glfw, GLFW_VISIBLE) != 0; }
bool Context::has_focus_now() const { return glfwGetWindowAttrib(m_window.m_glfw, GLFW_FOCUSED) != 0; }
bool Context::minimized() const {
    return glfwGetWindowAttrib(m_window.m_glfw, GLFW_ICONIFIED) != 0;
}
std::optional<std::pair<float, float>> Context::monitor_size() const {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(m_window.m_glfw, &x, &y);
    glfwGetWindowSize(m_window.m_glfw, &w, &h);
    GLFWmonitor* monitor = monitor_holding(x + w / 2, y + h / 2);
    if (!monitor) monitor = monitor_holding(x, y);
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode || mode->width <= 0 || mode->height <= 0) return std::nullopt;
    // The mode is in window-system units, as window sizes are.
    const float per_unit = m_window.m_points_per_unit > 0 ? m_window.m_points_per_unit : 1.0f;
    return std::pair(static_cast<float>(mode->width) * per_unit,
                     static_cast<float>(mode->height) * per_unit);
}
void Context::restore() {
    if (minimized()) glfwRestoreWindow(m_window.m_glfw);
}
void Context::focus() { glfwFocusWindow(m_window.m_glfw); }
float Context::width() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(m_window.m_glfw, &w, &h);
    return static_cast<float>(w) / m_window.m_pixels_per_point;
}
float Context::height() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(m_window.m_glfw, &w, &h);
    return static_cast<float>(h) / m_window.m_pixels_per_point;
}
float Context::pixels_per_point() const { return m_window.m_pixels_per_point; }
Textures& Context::textures() { return *m_window.m_textures; }
UiMemory& Context::memory() { return m_window.m_memory; }
Frame& Context::frame() { return m_window.m_frame; }

// [SECTION] UI memory files

namespace {

void* memory_open(ImGuiContext*, ImGuiSettingsHandler* h, const char* name) {
    return std::string_view(name) == "Values" ? h->UserData : nullptr;
}
void memory_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    static_cast<UiMemory*>(entry)->read_line(line);
}
void memory_write(ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
    const auto* memory = static_cast<const UiMemory*>(h->UserData);
    out->append("[Memory][Values]\n");
    const std::string text = memory->to_text();
    out->append(text.c_str(), text.c_str() + text.size());
    out->append("\n");
}

}  // namespace

void Window::load_memory() {
    ImGuiSettingsHandler handler;
    handler.TypeName = "Memory";
    handler.TypeHash = ImHashStr("Memory");
    handler.ReadOpenFn = memory_open;
    handler.ReadLineFn = memory_line;
    handler.WriteAllFn = memory_write;
    handler.UserData = &m_memory;
    m_imgui->SettingsHandlers.push_back(handler);
    if (m_options.memory_name.empty() || m_frame.config_dir().empty()) return;
    m_memory_path =
        (m_frame.config_dir() / ("ui-" + m_options.memory_name + ".ini")).string();
    auto text = core::file::read_text(m_memory_path, limits::k_max_ui_memory_file_bytes);
    if (!text) return;
    const std::string& s = *text;
    ImGui::LoadIniSettingsFromMemory(s.data(), s.size());
    m_memory.mark_saved();
}

void Window::save_memory() {
    if (m_memory_path.empty()) return;
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantSaveIniSettings && !m_memory.changed() && std::filesystem::exists(m_memory_path))
        return;
    io.WantSaveIniSettings = false;
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(m_memory_path).parent_path(), ec);
    // A crash mid-write leaves the old state readable.
    if (core::file::replace(m_memory_path, std::string_view(text, size))) m_memory.mark_saved();
}

}  // namespace qy::app::frame
