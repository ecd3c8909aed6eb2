/*
 * Turns shortcut texts into key combinations, grabs them through a platform service and translates
 * reported presses back into preset ids. parse_hotkey splits a text at its plus signs, asks
 * modifier_of about a piece first and falls back to parse_key when that yields no modifier. The
 * combination's numeric id links the two halves: register_presets stores the preset id under it
 * after a successful grab, and poll looks up the ids the service hands over. Registering starts by
 * releasing all earlier grabs, so m_registered and m_preset_ids describe the latest call alone.
 */
#include "app/shell/hotkeys.hpp"

#include "app/shell/hotkeys_p.hpp"
#include "core/basics/log.hpp"

#include <array>
#include <cstdlib>

namespace qy::app::shell {

namespace {

// parse_key upper-cases its input and then compares for exact equality, so an entry holding a
// lower-case letter could never match.
struct KeyName {
    std::string_view name;  // upper case
    HotkeyKey key;
};

using K = HotkeyKey;

// Every accepted main-key name, compared without regard to case.
constexpr KeyName k_key_names[] = {
    {"BACKQUOTE", K::Backquote}, {"`", K::Backquote},
    {"MINUS", K::Minus}, {"-", K::Minus},
    {"EQUAL", K::Equal}, {"=", K::Equal},
    {"BRACKETLEFT", K::BracketLeft}, {"[", K::BracketLeft},
    {"BRACKETRIGHT", K::BracketRight}, {"]", K::BracketRight},
    {"BACKSLASH", K::Backslash}, {"\\", K::Backslash},
    {"SEMICOLON", K::Semicolon}, {";", K::Semicolon},
    {"QUOTE", K::Quote}, {"'", K::Quote},
    {"COMMA", K::Comma}, {",", K::Comma},
    {"PERIOD", K::Period}, {".", K::Period},
    {"SLASH", K::Slash}, {"/", K::Slash},
    {"BACKSPACE", K::Backspace}, {"TAB", K::Tab}, {"ENTER", K::Enter}, {"SPACE", K::Space},
    {"CAPSLOCK", K::CapsLock}, {"ESCAPE", K::Escape}, {"ESC", K::Escape},
    {"DELETE", K::Delete}, {"INSERT", K::Insert}, {"HOME", K::Home}, {"END", K::End},
    {"PAGEUP", K::PageUp}, {"PAGEDOWN", K::PageDown}, {"PRINTSCREEN", K::PrintScreen},
    {"SCROLLLOCK", K::ScrollLock}, {"PAUSE", K::Pause}, {"PAUSEBREAK", K::Pause},
    {"ARROWUP", K::ArrowUp}, {"UP", K::ArrowUp}, {"ARROWDOWN", K::ArrowDown},
    {"DOWN", K::ArrowDown}, {"ARROWLEFT", K::ArrowLeft}, {"LEFT", K::ArrowLeft},
    {"ARROWRIGHT", K::ArrowRight}, {"RIGHT", K::ArrowRight},
    {"NUMLOCK", K::NumLock},
    {"NUMPADADD", K::NumpadAdd}, {"NUMADD", K::NumpadAdd}, {"NUMPADPLUS", K::NumpadAdd},
    {"NUMPLUS", K::NumpadAdd},
    {"NUMPADSUBTRACT", K::NumpadSubtract}, {"NUMSUBTRACT", K::NumpadSubtract},
    {"NUMPADMULTIPLY", K::NumpadMultiply}, {"NUMMULTIPLY", K::NumpadMultiply},
    {"NUMPADDIVIDE", K::NumpadDivide}, {"NUMDIVIDE", K::NumpadDivide},
    {"NUMPADDECIMAL", K::NumpadDecimal}, {"NUMDECIMAL", K::NumpadDecimal},
    {"NUMPADENTER", K::NumpadEnter}, {"NUMPADEQUAL", K::NumpadEqual},
    {"AUDIOVOLUMEUP", K::AudioVolumeUp}, {"VOLUMEUP", K::AudioVolumeUp},
    {"AUDIOVOLUMEMUTE", K::AudioVolumeMute}, {"VOLUMEMUTE", K::AudioVolumeMute},
    {"VOLUMEDOWN", K::AudioVolumeDown},
    {"MEDIAPLAY", K::MediaPlay}, {"MEDIAPAUSE", K::MediaPause},
    {"MEDIAPLAYPAUSE", K::MediaPlayPause}, {"MEDIASTOP", K::MediaStop},
    {"MEDIATRACKNEXT", K::MediaTrackNext}, {"MEDIATRACKPREV", K::MediaTrackPrevious},
    {"MEDIATRACKPREVIOUS", K::MediaTrackPrevious},
};

// Display names of the keys, in enum order, as descriptions show them.
constexpr std::array<std::string_view, static_cast<std::size_t>(K::Count_)> k_key_labels = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK",
    "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV",
    "KeyW", "KeyX", "KeyY", "KeyZ", "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
    "Digit6", "Digit7", "Digit8", "Digit9", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22",
    "F23", "F24", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
    "Semicolon", "Quote", "Comma", "Period", "Slash", "Backspace", "Tab", "Enter", "Space",
    "CapsLock", "Escape", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "PrintScreen",
    "ScrollLock", "Pause", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "NumLock",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
    "NumpadDecimal", "NumpadEnter", "NumpadEqual", "AudioVolumeUp", "AudioVolumeDown",
    "AudioVolumeMute", "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious",
};

// Changes ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8
// characters, pass through untouched.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The result is a view into the argument's characters, so it must not outlive them. Blank input
// gives an empty view, which parse_hotkey reports as an error.
std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Digits of a name after a prefix ("F12" with "F"), or -1.
int number_after(std::string_view name, std::string_view prefix) {
    // One or two characters must follow the prefix: "F" alone and "F123" both give -1. The limit
    // also keeps n at 99 or below.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2)
        return -1;
    int n = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // A two-digit number may not start with zero, so "F05" is refused. "F0" passes here with the
    // value 0 and has to be excluded by the caller's range check.
    if (name.size() == prefix.size() + 2 && name[prefix.size()] == '0') return -1;
    return n;
}

// Tries the regular families (letters, digits, function keys, numpad digits) by arithmetic before
// searching the table for the remaining names.
Result<HotkeyKey> parse_key(std::string_view piece) {
    const std::string name = upper(piece);
    // Stepping from the first key of a family relies on its enumerators being consecutive in
    // HotkeyKey. "C" is 2 past 'A' and so becomes KeyA + 2, which is KeyC.
    auto nth = [](HotkeyKey first, int n) {
        return static_cast<HotkeyKey>(static_cast<int>(first) + n);
    };
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return nth(K::KeyA, name[0] - 'A');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return nth(K::Digit0, name[0] - '0');
    if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z')
        return nth(K::KeyA, name[3] - 'A');
    if (name.size() == 6 && name.starts_with("DIGIT") && name[5] >= '0' && name[5] <= '9')
        return nth(K::Digit0, name[5] - '0');
    // The lower bound rejects both the -1 of a mismatch and "F0". "F13" gives 13 and lands 12
    // places after F1.
    if (const int f = number_after(name, "F"); f >= 1 && f <= 24) return nth(K::F1, f - 1);
    // Exactly one digit must follow the prefix, so "Num5" and "Numpad5" both match, while
    // "NumLock" and "NumpadAdd" fall through to the table.
    for (std::string_view prefix : {"NUMPAD", "NUM"}) {
        if (name.size() == prefix.size() + 1 && name.starts_with(prefix) &&
            name.back() >= '0' && name.back() <= '9')
            return nth(K::Numpad0, name.back() - '0');
    }
    for (const KeyName& k : k_key_names)
        if (k.name == name) return k.key;
    // Quotes the piece as it was typed, not its upper-cased form.
    return fail("\"{}\" is not recognised as a valid key for a shortcut; if it should be, "
                "please report this to the makers of the shortcut service",
                piece);
}

// Expects upper-case input. Zero means "not a modifier" and sends the piece on to parse_key. The
// combined names such as "CMDORCTRL" map to Control, whereas "CMD" alone maps to Super.
std::uint8_t modifier_of(std::string_view upper_piece) {
    if (upper_piece == "ALT" || upper_piece == "OPTION") return k_mod_alt;
    if (upper_piece == "CTRL" || upper_piece == "CONTROL") return k_mod_control;
    if (upper_piece == "SHIFT") return k_mod_shift;
    if (upper_piece == "SUPER" || upper_piece == "CMD" || upper_piece == "COMMAND")
        return k_mod_super;
    if (upper_piece == "COMMANDORCONTROL" || upper_piece == "COMMANDORCTRL" ||
        upper_piece == "CMDORCTRL" || upper_piece == "CMDORCONTROL")
        return k_mod_control;
    return 0;
}

}  // namespace

// The modifiers come out in a fixed order whatever order was typed: "shift+ctrl+c" is described as
// "Control+Shift+KeyC".
std::string KeyCombination::description() const {
    std::string out;
    const auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '+';
        out += part;
    };
    if (modifiers & k_mod_alt) add("Alt");
    if (modifiers & k_mod_control) add("Control");
    if (modifiers & k_mod_shift) add("Shift");
    if (modifiers & k_mod_super) add("Super");
    const auto index = static_cast<std::size_t>(key);
    // k_key_labels is indexed by the enum value, so both must keep the same order; Count_ or a
    // larger value gives "Unknown".
    add(index < k_key_labels.size() ? k_key_labels[index] : "Unknown");
    return out;
}

// "Ctrl+Shift+C" sets the modifiers to 2 | 4 = 6 and the key to KeyC (2), which makes the id 6 <<
// 16 | 2 = 393218.
Result<KeyCombination> parse_hotkey(std::string_view text) {
    KeyCombination combination;
    // A text without a plus sign must be a main key by itself; "Shift" alone therefore fails in
    // parse_key as an unknown key.
    if (text.find('+') == std::string_view::npos) {
        combination.key = QY_TRY(parse_key(text));
        return combination;
    }
    // The key field already defaults to KeyA, so a separate flag has to record whether a main key
    // was really given.
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece =
            trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        // Catches "+A", "Ctrl+" and "Ctrl++". After a trailing plus sign start equals the text's
        // length, for which substr still validly returns an empty view.
        if (piece.empty()) return fail("Found empty token while parsing hotkey: {}", text);
        // Once the main key is set, a further piece of either sort is an error: "K+Shift" fails
        // just as "A+B" does.
        if (have_key)
            return fail("Invalid hotkey format: \"{}\": a shortcut lists its modifiers first and "
                        "exactly one main key last, for example \"Shift + Alt + K\"",
                        text);
        // Modifiers are merged as bits, so naming one twice has no further effect.
        if (const std::uint8_t m = modifier_of(upper(piece))) {
            combination.modifiers |= m;
        } else {
            combination.key = QY_TRY(parse_key(piece));
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached without a key when all the pieces were modifiers, as in "Ctrl+Shift".
    if (!have_key)
        return fail("Invalid hotkey format: \"{}\": a shortcut lists its modifiers first and "
                    "exactly one main key last, for example \"Shift + Alt + K\"",
                    text);
    return combination;
}

// A non-empty WAYLAND_DISPLAY ends the attempt before X11 is tried, even if an X server is
// reachable as well; an empty value counts as unset.
Result<std::unique_ptr<Hotkeys>> Hotkeys::create(std::function<void()> wake) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return fail("global shortcuts unavailable");
    auto service = QY_TRY(open_x11_hotkeys(std::move(wake)));
    // The constructor is private, which std::make_unique could not call, hence the plain new.
    return std::unique_ptr<Hotkeys>(new Hotkeys(std::move(service)));
}

Hotkeys::Hotkeys(std::unique_ptr<HotkeyService> service) : m_service(std::move(service)) {}
// Defined here because the header only forward-declares HotkeyService, and destroying the
// unique_ptr needs the complete type.
Hotkeys::~Hotkeys() = default;

std::vector<std::string> Hotkeys::register_presets(std::span<const core::CapturePreset> presets) {
    // Old grabs go first, so a combination that stays in use, perhaps for a different preset, is
    // free to be grabbed again below.
    for (const KeyCombination& combination : m_registered) m_service->ungrab(combination);
    m_registered.clear();
    m_preset_ids.clear();

    std::vector<std::string> failures;
    for (const core::CapturePreset& preset : presets) {
        if (!preset.hotkey) continue;
        const std::string& text = *preset.hotkey;
        auto combination = parse_hotkey(text);
        if (!combination) {
            failures.push_back(text + ": " + combination.error().to_string());
            continue;
        }
        // A failed grab skips just this preset. Nothing is recorded for it, so the next call has
        // nothing to release on its behalf.
        if (auto grabbed = m_service->grab(*combination); !grabbed) {
            failures.push_back(text + ": " + grabbed.error().to_string());
            continue;
        }
        m_preset_ids.emplace(combination->id(), preset.id);
        m_registered.push_back(*combination);
    }
    for (const std::string& failure : failures)
        log::warn(k_hotkeys_target, "shortcut not registered: {}", failure);
    return failures;
}

// Ids are resolved at the time of the poll, not of the press: a press still queued while the
// presets are replaced yields the preset that now owns the combination, or nothing if none does.
std::vector<std::string> Hotkeys::poll() {
    std::vector<std::string> ids;
    for (const std::uint32_t id : m_service->take_presses()) {
        const auto it = m_preset_ids.find(id);
        if (it != m_preset_ids.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace qy::app::shell
