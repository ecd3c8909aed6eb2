#pragma once
// One frame's input as the application reads it: key presses with the
// logical key and modifiers, typed text, pointer events, dropped files and the
// cut/copy/paste commands. Shortcut handling may remove key presses before
// the widgets drawn after it see them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {

// Logical keys: the key as the keyboard layout produces it.
enum class Key : std::uint8_t {
    Unknown,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Escape,
    Enter,
    Tab,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    Space,
    Minus,
    Plus,
    Equals,
    Comma,
    Period,
    Slash,
    Backslash,
    Semicolon,
    Quote,
    OpenBracket,
    CloseBracket,
    Backtick,
};

// The key's name as menus show it ("A", "F1", "Enter", "+").
std::string_view key_name(Key key);

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool super = false;
    // The platform's command modifier: Ctrl on Linux.
    bool command() const { return ctrl; }
    bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

struct Event {
    enum class Kind : std::uint8_t {
        Key,            // key, modifiers, pressed, repeat
        Text,           // text (UTF-8, one character)
        PointerMoved,   // x, y in window points
        PointerButton,  // button, pressed, x, y, modifiers
        PointerGone,    // the pointer left the window
        Scroll,         // dx, dy in wheel steps
        Cut,
        Copy,
        Paste,
        FocusChanged,  // pressed = focused
    };
    Kind kind = Kind::Key;
    Key key = Key::Unknown;
    Modifiers modifiers;
    bool pressed = false;
    bool repeat = false;
    PointerButton button = PointerButton::Primary;
    float x = 0, y = 0;
    float dx = 0, dy = 0;
    std::string text;
    // The frame layer's own key code (GLFW's), so a removed press can also
    // be hidden from the toolkit's widgets.
    int code = -1;
    // A button change's time on the display server's clock (milliseconds,
    // wrapping), when it is known: double clicks are timed by it.
    std::optional<std::uint32_t> server_ms;
};

// A keyboard shortcut: modifiers and one logical key. `command` means the
// platform command modifier (Ctrl here); `ctrl` names a plain Ctrl.
struct Shortcut {
    bool alt = false;
    bool shift = false;
    bool command = false;
    bool ctrl = false;
    Key key = Key::Unknown;
};

// True when the press matches: every Alt and Shift named is held (extra ones
// do not matter); with `command` Ctrl is held; with neither `command` nor
// `ctrl`, Ctrl is not held.
bool shortcut_matches(const Shortcut& shortcut, const Event& press);

// The input of the frame being drawn.
class FrameInput {
public:
    const std::vector<Event>& events() const { return m_events; }
    // Removes every press (repeats included) that matches the shortcut, so
    // widgets drawn later do not see it; true when one matched.
    bool consume_shortcut(const Shortcut& shortcut);
    // Whether the frame holds a press of the key (not removed).
    bool key_pressed(Key key) const;
    const Modifiers& modifiers() const { return m_modifiers; }
    const std::vector<std::string>& dropped_files() const { return m_dropped; }

    // Frame layer side: fills the input for one frame.
    void reset(std::vector<Event> events, Modifiers held, std::vector<std::string> dropped);
    // Called with the key code of each removed press, so the frame layer can
    // hide it from the toolkit's widgets drawn afterwards.
    void set_consume_hook(std::function<void(int code)> hook) { m_on_consume = std::move(hook); }

private:
    std::vector<Event> m_events;
    std::function<void(int)> m_on_consume;
    Modifiers m_modifiers;
    std::vector<std::string> m_dropped;
};

}  // namespace qy::app::frame
