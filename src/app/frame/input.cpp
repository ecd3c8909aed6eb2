/*
 * Names logical keys and answers questions about one frame's events. The frame layer loads the
 * events with reset; shortcut handlers then take matching presses out, and later readers see only
 * what is left. The order of calls therefore decides who gets a key press.
 */
#include "app/frame/input.hpp"

#include <algorithm>
#include <array>

namespace qy::app::frame {

// Letters, digits and function keys are looked up by their distance from the first key of their
// run, so each run in Key must stay contiguous and in table order: Key::C is 2 past Key::A and
// gives "C". The switch has no default label, which lets a compiler warn when a new key has no
// case.
std::string_view key_name(Key key) {
    static constexpr std::array<std::string_view, 26> letters = {
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
        "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static constexpr std::array<std::string_view, 10> digits = {"0", "1", "2", "3", "4",
                                                                "5", "6", "7", "8", "9"};
    static constexpr std::array<std::string_view, 12> fkeys = {
        "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    const auto k = static_cast<int>(key);
    switch (key) {
        case Key::Unknown:
            return "";
        // clang-format off
        case Key::A: case Key::B: case Key::C: case Key::D: case Key::E: case Key::F:
        case Key::G: case Key::H: case Key::I: case Key::J: case Key::K: case Key::L:
        case Key::M: case Key::N: case Key::O: case Key::P: case Key::Q: case Key::R:
        case Key::S: case Key::T: case Key::U: case Key::V: case Key::W: case Key::X:
        case Key::Y: case Key::Z:
            return letters[static_cast<std::size_t>(k - static_cast<int>(Key::A))];
        case Key::Num0: case Key::Num1: case Key::Num2: case Key::Num3: case Key::Num4:
        case Key::Num5: case Key::Num6: case Key::Num7: case Key::Num8: case Key::Num9:
            return digits[static_cast<std::size_t>(k - static_cast<int>(Key::Num0))];
        case Key::F1: case Key::F2: case Key::F3: case Key::F4: case Key::F5: case Key::F6:
        case Key::F7: case Key::F8: case Key::F9: case Key::F10: case Key::F11: case Key::F12:
            return fkeys[static_cast<std::size_t>(k - static_cast<int>(Key::F1))];
        // clang-format on
        case Key::Escape:
            return "Escape";
        case Key::Enter:
            return "Enter";
        case Key::Tab:
            return "Tab";
        case Key::Backspace:
            return "Backspace";
        case Key::Delete:
            return "Delete";
        case Key::Insert:
            return "Insert";
        case Key::Home:
            return "Home";
        case Key::End:
            return "End";
        case Key::PageUp:
            return "PageUp";
        case Key::PageDown:
            return "PageDown";
        case Key::Left:
            return "Left";
        case Key::Right:
            return "Right";
        case Key::Up:
            return "Up";
        case Key::Down:
            return "Down";
        case Key::Space:
            return "Space";
        case Key::Minus:
            return "-";
        case Key::Plus:
            return "+";
        case Key::Equals:
            return "=";
        case Key::Comma:
            return ",";
        case Key::Period:
            return ".";
        case Key::Slash:
            return "/";
        case Key::Backslash:
            return "\\";
        case Key::Semicolon:
            return ";";
        case Key::Quote:
            return "'";
        case Key::OpenBracket:
            return "[";
        case Key::CloseBracket:
            return "]";
        case Key::Backtick:
            return "`";
    }
    // Reached only when `key` holds a value that is no enumerator.
    return "";
}

// Alt and Shift are checked one way only, so a shortcut of command and S also matches
// Ctrl+Shift+S. Where both exist, the one with more modifiers has to be consumed first, or the
// plainer one takes its press. Super is not looked at.
bool shortcut_matches(const Shortcut& shortcut, const Event& press) {
    if (press.kind != Event::Kind::Key || !press.pressed || press.key != shortcut.key) return false;
    const Modifiers& m = press.modifiers;
    if (shortcut.alt && !m.alt) return false;
    if (shortcut.shift && !m.shift) return false;
    // `command` and `ctrl` both come down to Ctrl here, so setting either or both gives the same
    // result.
    if (shortcut.command || shortcut.ctrl) return m.ctrl;
    // Ctrl is the one modifier that must be absent when not asked for: a shortcut of plain S does
    // not fire on Ctrl+S.
    return !m.ctrl;
}

bool FrameInput::consume_shortcut(const Shortcut& shortcut) {
    bool any = false;
    // The predicate runs once for each event and also reports the removal. The hook is called
    // while the vector is being compacted, so it must not read or change this input's events.
    std::erase_if(m_events, [&](const Event& e) {
        if (!shortcut_matches(shortcut, e)) return false;
        any = true;
        if (m_on_consume) m_on_consume(e.code);
        return true;
    });
    return any;
}

// Does not look at modifiers, and counts repeats as presses. After consume_shortcut has taken a
// press, this no longer finds it.
bool FrameInput::key_pressed(Key key) const {
    return std::any_of(m_events.begin(), m_events.end(), [&](const Event& e) {
        return e.kind == Event::Kind::Key && e.pressed && e.key == key;
    });
}

// Replaces what was left of the previous frame. The consume hook is kept, so it needs setting only
// once.
void FrameInput::reset(std::vector<Event> events, Modifiers held,
                       std::vector<std::string> dropped) {
    m_events = std::move(events);
    m_modifiers = held;
    m_dropped = std::move(dropped);
}

}  // namespace qy::app::frame
