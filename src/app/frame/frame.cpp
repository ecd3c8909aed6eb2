// [SECTION] GLFW start-up and key mapping
// [SECTION] Window: creation, input queue, ImGui feed
// [SECTION] Frame: drawing, loop, closing
// [SECTION] Context
// [SECTION] UI memory files

#include "app/frame/frame.hpp"

#include "app/frame/gl.hpp"
#include "app/frame/items.hpp"
#include "app/frame/window.hpp"
#include "core/file.hpp"
#include "core/limits.hpp"
#include "core/utf8.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <unistd.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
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
    Event e;
    e.kind = Event::Kind::PointerMoved;
    e.x = static_cast<float>(x);
    e.y = static_cast<float>(y);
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
    double x = 0, y = 0;
    glfwGetCursorPos(gw, &x, &y);
    e.x = static_cast<float>(x);
    e.y = static_cast<float>(y);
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
        default:
            return ImGuiMouseCursor_Arrow;
    }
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

std::atomic<Frame*> g_live_frame{nullptr};

}  // namespace

std::string config_dir() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return (fs::path(xdg) / "quillotype").string();
    const char* home = std::getenv("HOME");
    if (home && *home) return (fs::path(home) / ".config" / "quillotype").string();
    return "/tmp/quillotype-config";
}

// [SECTION] Window: creation, input queue, ImGui feed

Window::~Window() {
    if (m_glfw) {
        glfwMakeContextCurrent(m_glfw);
        m_textures.reset();
        if (m_imgui) {
            ImGui::SetCurrentContext(m_imgui);
            ImGui_ImplOpenGL3_Shutdown();
            forget_items(m_imgui);
            ImGui::DestroyContext(m_imgui);
        }
        glfwDestroyWindow(m_glfw);
    }
}

void Window::make_current() {
    glfwMakeContextCurrent(m_glfw);
    ImGui::SetCurrentContext(m_imgui);
}

Result<void> Window::open(const WindowOptions& options, GLFWwindow* share) {
    m_options = options;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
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

    int width = std::max(options.width, 1), height = std::max(options.height, 1);
    int x = options.x.value_or(0), y = options.y.value_or(0);
    if (options.fullscreen) {
        // Borderless and covering the monitor under the requested position.
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        GLFWmonitor* chosen = glfwGetPrimaryMonitor();
        for (int i = 0; i < count; ++i) {
            int mx = 0, my = 0;
            glfwGetMonitorPos(monitors[i], &mx, &my);
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            if (mode && x >= mx && y >= my && x < mx + mode->width && y < my + mode->height)
                chosen = monitors[i];
        }
        if (chosen) {
            glfwGetMonitorPos(chosen, &x, &y);
            if (const GLFWvidmode* mode = glfwGetVideoMode(chosen))
                width = mode->width, height = mode->height;
        }
    }

    last_glfw_error().clear();
    m_glfw = glfwCreateWindow(width, height, options.title.c_str(), nullptr, share);
    if (!m_glfw) return fail("cannot create an OpenGL 3.3 window: {}", last_glfw_error());
    glfwSetWindowUserPointer(m_glfw, this);
    if (options.x || options.y || options.fullscreen) glfwSetWindowPos(m_glfw, x, y);
    if (options.min_width > 0 || options.min_height > 0)
        glfwSetWindowSizeLimits(m_glfw, options.min_width > 0 ? options.min_width : GLFW_DONT_CARE,
                                options.min_height > 0 ? options.min_height : GLFW_DONT_CARE,
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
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
    glfwSetDropCallback(m_glfw, on_drop);
    glfwSetWindowCloseCallback(m_glfw, on_close);
    glfwSetWindowRefreshCallback(m_glfw, on_refresh);

    glfwMakeContextCurrent(m_glfw);
    glfwSwapInterval(1);

    m_imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // saved with the application's settings
    io.LogFilename = nullptr;
    io.BackendPlatformName = "quillotype-frame";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ClipboardUserData = m_glfw;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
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
            case Event::Kind::PointerButton:
                io.MousePos = ImVec2(e.x, e.y);
                io.MouseDown[glfw_button(e.button)] = e.pressed;
                break;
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

Result<std::unique_ptr<Frame>> Frame::create() {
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
    frame->m_next_save = glfwGetTime() + frame->m_save_interval;
    g_live_frame = frame.get();
    return frame;
}

Frame::~Frame() {
    m_windows.clear();
    destroy_cursors();
    g_live_frame = nullptr;
    glfwTerminate();
}

GLFWwindow* Frame::share_context() const {
    for (const auto& w : m_windows)
        if (w->m_glfw) return w->m_glfw;
    return nullptr;
}

Result<WindowId> Frame::open_window(const WindowOptions& options, AppFactory factory) {
    if (m_in_frame) {
        m_pending_open.emplace_back(options, std::move(factory));
        return m_next_id + static_cast<WindowId>(m_pending_open.size()) - 1;
    }
    auto w = std::make_unique<Window>(*this, m_next_id++);
    QY_TRY(w->open(options, share_context()));
    w->make_current();
    w->m_app = factory(w->context());
    if (!w->m_app) return fail("the application for window \"{}\" was not created", options.title);
    const WindowId id = w->id();
    m_windows.push_back(std::move(w));
    return id;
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
    m_next_save = glfwGetTime() + seconds;
}

void Frame::quit() {
    m_quit = true;
    glfwPostEmptyEvent();
}

void Frame::wake() {
    m_woken = true;
    glfwPostEmptyEvent();
}

void Frame::draw_window(Window& w) {
    w.make_current();
    ImGuiIO& io = ImGui::GetIO();
    const double now = glfwGetTime();
    int width = 0, height = 0, fb_w = 0, fb_h = 0;
    glfwGetWindowSize(w.m_glfw, &width, &height);
    glfwGetFramebufferSize(w.m_glfw, &fb_w, &fb_h);
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    if (width > 0 && height > 0)
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_w) / static_cast<float>(width),
                                            static_cast<float>(fb_h) / static_cast<float>(height));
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
        if (e.kind != Event::Kind::Key || !e.pressed || !e.modifiers.ctrl || e.modifiers.alt)
            continue;
        Event cmd;
        cmd.modifiers = e.modifiers;
        if (e.key == Key::X && !e.modifiers.shift)
            cmd.kind = Event::Kind::Cut;
        else if (e.key == Key::C && !e.modifiers.shift)
            cmd.kind = Event::Kind::Copy;
        else if (e.key == Key::V && !e.modifiers.shift) {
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

    m_in_frame = true;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    begin_item_frame(w.m_imgui);
    w.m_app->logic(w.context());
    w.m_app->ui(w.context());
    ImGui::Render();
    end_item_frame(w.m_imgui);
    m_in_frame = false;
    w.apply_cursor();

    if (w.m_close_requested && !w.m_close_cancelled) w.m_closing = true;
    // ImGui settles layout and hover one frame after input.
    if (had_input) w.m_frames_pending = std::max(w.m_frames_pending, 1);
    if (!w.m_queue.empty()) w.m_frames_pending = std::max(w.m_frames_pending, 1);
    if (io.WantTextInput) w.context().request_redraw_after(0.5);  // caret blink

    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 bg =
        w.m_options.transparent ? ImVec4(0, 0, 0, 0) : ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, w.m_options.transparent ? 0.0f : 1.0f);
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
    glfwSwapBuffers(w.m_glfw);
    ++m_stats.frames;
    // Windows opened during the frame open now, outside any ImGui frame.
    auto pending = std::move(m_pending_open);
    m_pending_open.clear();
    for (auto& [options, factory] : pending) {
        auto opened = open_window(options, std::move(factory));
        if (!opened)
            std::fprintf(stderr, "cannot open window \"%s\": %s\n", options.title.c_str(),
                         opened.error().to_string().c_str());
    }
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

void Frame::pump(bool force) {
    glfwPollEvents();
    const double now = glfwGetTime();
    const bool woken = m_woken.exchange(false);
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        Window& w = *m_windows[i];
        if (force || woken || w.needs_frame(now)) draw_window(w);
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
    draw_window(*w);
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
    // The first frame of every window, then only on input, redraw requests
    // and deadlines.
    while (!m_windows.empty() && !m_quit) {
        pump(false);
        if (m_windows.empty() || m_quit) break;
        const double now = glfwGetTime();
        bool busy = m_woken;
        for (const auto& w : m_windows)
            if (w->m_frames_pending > 0 || !w->m_queue.empty() || w->m_close_pending) busy = true;
        if (busy) continue;
        const double until = std::min(next_deadline(), m_next_save) - now;
        if (until > 0) glfwWaitEventsTimeout(std::min(until, 3600.0));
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
    m_window.m_deadline = std::min(m_window.m_deadline, glfwGetTime() + seconds);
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
        glfwShowWindow(m_window.m_glfw);
    } else {
        glfwHideWindow(m_window.m_glfw);
    }
    request_redraw();
}
bool Context::visible() const { return glfwGetWindowAttrib(m_window.m_glfw, GLFW_VISIBLE) != 0; }
bool Context::minimized() const {
    return glfwGetWindowAttrib(m_window.m_glfw, GLFW_ICONIFIED) != 0;
}
void Context::focus() { glfwFocusWindow(m_window.m_glfw); }
float Context::width() const {
    int w = 0, h = 0;
    glfwGetWindowSize(m_window.m_glfw, &w, &h);
    return static_cast<float>(w);
}
float Context::height() const {
    int w = 0, h = 0;
    glfwGetWindowSize(m_window.m_glfw, &w, &h);
    return static_cast<float>(h);
}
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
    if (m_options.memory_name.empty()) return;
    m_memory_path =
        (std::filesystem::path(config_dir()) / ("ui-" + m_options.memory_name + ".ini")).string();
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
