#pragma once
// Global shortcuts of capture presets: registered with the desktop so they
// work while the program is in the background, delivered to the GUI thread
// as preset ids.
//
// Under X11 each combination is a passive key grab on the root window, once
// for every state of Caps Lock and Num Lock, on a connection of the
// service's own; a thread of the service waits for the presses. Wayland
// offers no such service: `create` fails with "global shortcuts
// unavailable".
//
// Thread-safety: `create`, `register_presets` and `poll` are for the GUI
// thread. The service thread only queues pressed ids and calls the wake
// function, which must therefore be safe to call from any thread.

#include "core/basics/error.hpp"
#include "core/model/presets.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qy::app::shell {

inline constexpr std::string_view k_hotkeys_target = "quillotype::hotkeys";
// Who holds a combination that could not be grabbed, as the failure text
// names them: "… is already taken by {holder} …".
inline constexpr std::string_view k_taken_by_quillotype = "another Quillotype window";
inline constexpr std::string_view k_taken_by_program = "another program";

// The main keys a shortcut may have, in the order of their names' table.
enum class HotkeyKey : std::uint8_t {
    // Letters and digits
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote,
    Comma, Period, Slash,
    Backspace, Tab, Enter, Space, CapsLock, Escape, Delete, Insert, Home, End,
    PageUp, PageDown, PrintScreen, ScrollLock, Pause,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
    NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7,
    Numpad8, Numpad9, NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide,
    NumpadDecimal, NumpadEnter, NumpadEqual,
    AudioVolumeUp, AudioVolumeDown, AudioVolumeMute, MediaPlay, MediaPause,
    MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
    Count_,
};

// Modifier bits of a combination.
inline constexpr std::uint8_t k_mod_alt = 1;
inline constexpr std::uint8_t k_mod_control = 2;
inline constexpr std::uint8_t k_mod_shift = 4;
inline constexpr std::uint8_t k_mod_super = 8;

// A set of modifiers and one main key.
struct KeyCombination {
    std::uint8_t modifiers = 0;
    HotkeyKey key = HotkeyKey::KeyA;

    // Derived from the modifiers and the key alone: equal combinations have
    // equal ids, in every registration.
    std::uint32_t id() const {
        return std::uint32_t{modifiers} << 16 | static_cast<std::uint32_t>(key);
    }
    // "Control+Shift+KeyC".
    std::string description() const;
    bool operator==(const KeyCombination&) const = default;
};

// A preset's shortcut text ("Ctrl+Shift+C") as a combination, or the error
// text a user is shown.
Result<KeyCombination> parse_hotkey(std::string_view text);

class HotkeyService;

class Hotkeys {
public:
    // Opens the desktop's shortcut service. `wake` is called (from the
    // service's thread) after every press, so an idle GUI polls.
    static Result<std::unique_ptr<Hotkeys>> create(std::function<void()> wake);
    ~Hotkeys();

    // Replaces every registered shortcut with those of `presets` (each one
    // with a `hotkey`). Returns one failure text per preset whose shortcut
    // could not be parsed or registered ("{hotkey}: {error}"), each also
    // logged as a warning; the other presets keep theirs.
    std::vector<std::string> register_presets(std::span<const core::CapturePreset> presets);

    // The preset ids of the shortcuts pressed since the last call, in order.
    // Presses of combinations no longer registered are dropped.
    std::vector<std::string> poll();

private:
    explicit Hotkeys(std::unique_ptr<HotkeyService> service);

    std::unique_ptr<HotkeyService> m_service;
    std::vector<KeyCombination> m_registered;
    std::unordered_map<std::uint32_t, std::string> m_preset_ids;
};

}  // namespace qy::app::shell
