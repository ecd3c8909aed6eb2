// Global shortcuts under X11: passive key grabs on the root window made on
// a connection of our own, whose events a service thread waits for.

#include "app/shell/hotkeys_p.hpp"
#include "core/basics/log.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qy::app::shell {

std::uint32_t keysym_of(HotkeyKey key) {
    const auto i = static_cast<std::uint32_t>(key);
    const auto offset = [i](HotkeyKey first) { return i - static_cast<std::uint32_t>(first); };
    switch (key) {
        // clang-format off
        case HotkeyKey::KeyA: case HotkeyKey::KeyB: case HotkeyKey::KeyC: case HotkeyKey::KeyD:
        case HotkeyKey::KeyE: case HotkeyKey::KeyF: case HotkeyKey::KeyG: case HotkeyKey::KeyH:
        case HotkeyKey::KeyI: case HotkeyKey::KeyJ: case HotkeyKey::KeyK: case HotkeyKey::KeyL:
        case HotkeyKey::KeyM: case HotkeyKey::KeyN: case HotkeyKey::KeyO: case HotkeyKey::KeyP:
        case HotkeyKey::KeyQ: case HotkeyKey::KeyR: case HotkeyKey::KeyS: case HotkeyKey::KeyT:
        case HotkeyKey::KeyU: case HotkeyKey::KeyV: case HotkeyKey::KeyW: case HotkeyKey::KeyX:
        case HotkeyKey::KeyY: case HotkeyKey::KeyZ:
            return XK_a + offset(HotkeyKey::KeyA);
        case HotkeyKey::Digit0: case HotkeyKey::Digit1: case HotkeyKey::Digit2:
        case HotkeyKey::Digit3: case HotkeyKey::Digit4: case HotkeyKey::Digit5:
        case HotkeyKey::Digit6: case HotkeyKey::Digit7: case HotkeyKey::Digit8:
        case HotkeyKey::Digit9:
            return XK_0 + offset(HotkeyKey::Digit0);
        case HotkeyKey::F1: case HotkeyKey::F2: case HotkeyKey::F3: case HotkeyKey::F4:
        case HotkeyKey::F5: case HotkeyKey::F6: case HotkeyKey::F7: case HotkeyKey::F8:
        case HotkeyKey::F9: case HotkeyKey::F10: case HotkeyKey::F11: case HotkeyKey::F12:
        case HotkeyKey::F13: case HotkeyKey::F14: case HotkeyKey::F15: case HotkeyKey::F16:
        case HotkeyKey::F17: case HotkeyKey::F18: case HotkeyKey::F19: case HotkeyKey::F20:
        case HotkeyKey::F21: case HotkeyKey::F22: case HotkeyKey::F23: case HotkeyKey::F24:
            return XK_F1 + offset(HotkeyKey::F1);
        case HotkeyKey::Numpad0: case HotkeyKey::Numpad1: case HotkeyKey::Numpad2:
        case HotkeyKey::Numpad3: case HotkeyKey::Numpad4: case HotkeyKey::Numpad5:
        case HotkeyKey::Numpad6: case HotkeyKey::Numpad7: case HotkeyKey::Numpad8:
        case HotkeyKey::Numpad9:
            return XK_KP_0 + offset(HotkeyKey::Numpad0);
        // clang-format on
        case HotkeyKey::Backquote: return XK_grave;
        case HotkeyKey::Minus: return XK_minus;
        case HotkeyKey::Equal: return XK_equal;
        case HotkeyKey::BracketLeft: return XK_bracketleft;
        case HotkeyKey::BracketRight: return XK_bracketright;
        case HotkeyKey::Backslash: return XK_backslash;
        case HotkeyKey::Semicolon: return XK_semicolon;
        case HotkeyKey::Quote: return XK_apostrophe;
        case HotkeyKey::Comma: return XK_comma;
        case HotkeyKey::Period: return XK_period;
        case HotkeyKey::Slash: return XK_slash;
        case HotkeyKey::Backspace: return XK_BackSpace;
        case HotkeyKey::Tab: return XK_Tab;
        case HotkeyKey::Enter: return XK_Return;
        case HotkeyKey::Space: return XK_space;
        case HotkeyKey::CapsLock: return XK_Caps_Lock;
        case HotkeyKey::Escape: return XK_Escape;
        case HotkeyKey::Delete: return XK_Delete;
        case HotkeyKey::Insert: return XK_Insert;
        case HotkeyKey::Home: return XK_Home;
        case HotkeyKey::End: return XK_End;
        case HotkeyKey::PageUp: return XK_Prior;
        case HotkeyKey::PageDown: return XK_Next;
        case HotkeyKey::PrintScreen: return XK_Print;
        case HotkeyKey::ScrollLock: return XK_Scroll_Lock;
        case HotkeyKey::Pause: return XK_Pause;
        case HotkeyKey::ArrowUp: return XK_Up;
        case HotkeyKey::ArrowDown: return XK_Down;
        case HotkeyKey::ArrowLeft: return XK_Left;
        case HotkeyKey::ArrowRight: return XK_Right;
        case HotkeyKey::NumLock: return XK_Num_Lock;
        case HotkeyKey::NumpadAdd: return XK_KP_Add;
        case HotkeyKey::NumpadSubtract: return XK_KP_Subtract;
        case HotkeyKey::NumpadMultiply: return XK_KP_Multiply;
        case HotkeyKey::NumpadDivide: return XK_KP_Divide;
        case HotkeyKey::NumpadDecimal: return XK_KP_Decimal;
        case HotkeyKey::NumpadEnter: return XK_KP_Enter;
        case HotkeyKey::NumpadEqual: return XK_KP_Equal;
        case HotkeyKey::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
        case HotkeyKey::AudioVolumeDown: return XF86XK_AudioLowerVolume;
        case HotkeyKey::AudioVolumeMute: return XF86XK_AudioMute;
        case HotkeyKey::MediaPlay: return XF86XK_AudioPlay;
        case HotkeyKey::MediaPause: return XF86XK_AudioPause;
        case HotkeyKey::MediaPlayPause: return XF86XK_AudioPlay;
        case HotkeyKey::MediaStop: return XF86XK_AudioStop;
        case HotkeyKey::MediaTrackNext: return XF86XK_AudioNext;
        case HotkeyKey::MediaTrackPrevious: return XF86XK_AudioPrev;
        case HotkeyKey::Count_: return 0;  // not a key
    }
    return 0;
}

namespace {

// The capture timing records start here, where the program first hears of
// the press (wall clock, as the helper's records are).
void log_press_timing() {
    constexpr std::string_view target = "quillotype::capture::timing";
    if (!log::enabled(log::Level::Debug, target)) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    log::debug(target, "shortcut heard at {} us", us);
}

constexpr std::uint8_t k_x_bad_access = 10;

class X11Hotkeys final : public HotkeyService {
public:
    X11Hotkeys(xcb_connection_t* c, std::function<void()> wake) : m_c(c), m_wake(std::move(wake)) {}

    ~X11Hotkeys() override {
        if (m_thread.joinable()) {
            // A message to our own window wakes the thread to see the stop.
            m_stop = true;
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = m_window;
            message.type = XCB_ATOM_NOTICE;
            xcb_send_event(m_c, 0, m_window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(m_c);
            m_thread.join();
        }
        xcb_disconnect(m_c);
    }

    Result<void> start() {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        QY_TRY(read_keymap(setup));
        claim_owner_selection();
        m_thread = std::thread([this] { run(); });
        return ok();
    }

    Result<void> grab(const KeyCombination& combination) override {
        if (std::find(m_grabbed.begin(), m_grabbed.end(), combination) != m_grabbed.end())
            return fail("HotKey already registered: {}", combination.description());
        const std::uint8_t keycode = keycode_of(keysym_of(combination.key));
        if (keycode == 0)
            return fail("Unable to register hotkey: the keyboard has no key for {}",
                        combination.description());
        claim_if_free();
        const std::uint16_t mods = x_modifiers(combination.modifiers);
        // Caps Lock and Num Lock are modifiers to X: one grab for each of
        // their states, or the shortcut would fail whenever one is on.
        std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
        if (m_num_lock) {
            variants.push_back(m_num_lock);
            variants.push_back(static_cast<std::uint16_t>(m_num_lock | XCB_MOD_MASK_LOCK));
        }
        std::vector<xcb_void_cookie_t> cookies;
        for (const std::uint16_t lock : variants)
            cookies.push_back(xcb_grab_key_checked(m_c, 1, m_root, mods | lock, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::uint8_t error = 0;
        std::vector<std::uint16_t> done;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            if (xcb_generic_error_t* e = xcb_request_check(m_c, cookies[i])) {
                if (!error) error = e->error_code;
                std::free(e);
            } else {
                done.push_back(variants[i]);
            }
        }
        if (error) {
            for (const std::uint16_t lock : done) xcb_ungrab_key(m_c, keycode, m_root, mods | lock);
            xcb_flush(m_c);
            if (error == k_x_bad_access)
                return fail("Unable to register hotkey: {} is already taken by {} "
                            "(X error BadAccess)",
                            combination.description(),
                            another_quillotype() ? k_taken_by_quillotype : k_taken_by_program);
            return fail("Unable to register hotkey: X error {}", error);
        }
        {
            std::lock_guard lock(m_mutex);
            for (const std::uint16_t lockmods : variants)
                m_active[event_key(keycode, mods | lockmods)] = combination.id();
        }
        m_grabbed.push_back(combination);
        return ok();
    }

    void ungrab(const KeyCombination& combination) override {
        const auto it = std::find(m_grabbed.begin(), m_grabbed.end(), combination);
        if (it == m_grabbed.end()) return;
        m_grabbed.erase(it);
        const std::uint8_t keycode = keycode_of(keysym_of(combination.key));
        const std::uint16_t mods = x_modifiers(combination.modifiers);
        std::lock_guard lock(m_mutex);
        for (const std::uint16_t lockmods :
             {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, m_num_lock,
              static_cast<std::uint16_t>(m_num_lock | XCB_MOD_MASK_LOCK)}) {
            xcb_ungrab_key(m_c, keycode, m_root, mods | lockmods);
            m_active.erase(event_key(keycode, mods | lockmods));
        }
        xcb_flush(m_c);
    }

    std::vector<std::uint32_t> take_presses() override {
        std::lock_guard lock(m_mutex);
        std::vector<std::uint32_t> out(m_presses.begin(), m_presses.end());
        m_presses.clear();
        return out;
    }

private:
    static std::uint32_t event_key(std::uint8_t keycode, std::uint16_t state) {
        return std::uint32_t{keycode} << 16 | state;
    }

    std::uint16_t x_modifiers(std::uint8_t modifiers) const {
        std::uint16_t mods = 0;
        if (modifiers & k_mod_alt) mods |= m_alt;
        if (modifiers & k_mod_control) mods |= XCB_MOD_MASK_CONTROL;
        if (modifiers & k_mod_shift) mods |= XCB_MOD_MASK_SHIFT;
        if (modifiers & k_mod_super) mods |= m_super;
        return mods;
    }

    // The key symbols of every keycode, and which modifier bits Num Lock,
    // Alt and Super sit on.
    Result<void> read_keymap(const xcb_setup_t* setup) {
        m_min_keycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto map_cookie = xcb_get_keyboard_mapping(m_c, setup->min_keycode,
                                                   static_cast<std::uint8_t>(count));
        auto mod_cookie = xcb_get_modifier_mapping(m_c);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(m_c, map_cookie, nullptr);
        xcb_get_modifier_mapping_reply_t* mod = xcb_get_modifier_mapping_reply(m_c, mod_cookie, nullptr);
        if (!map || !mod) {
            std::free(map);
            std::free(mod);
            return fail("the X server did not send its keyboard map");
        }
        m_per_keycode = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
        std::free(map);

        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mod);
        const int per_mod = mod->keycodes_per_modifier;
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < per_mod; ++k) {
                const xcb_keycode_t code = codes[m * per_mod + k];
                if (code == 0) continue;
                const auto bit = static_cast<std::uint16_t>(1u << m);
                for (int col = 0; col < m_per_keycode; ++col) {
                    const xcb_keysym_t sym = keysym_at(code, col);
                    if (sym == XK_Num_Lock) m_num_lock |= bit;
                    if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) m_alt |= bit;
                    if (sym == XK_Super_L || sym == XK_Super_R) m_super |= bit;
                }
            }
        }
        std::free(mod);
        // Core modifiers are never these.
        const std::uint16_t core = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL;
        m_num_lock &= static_cast<std::uint16_t>(~core);
        m_alt &= static_cast<std::uint16_t>(~core);
        m_super &= static_cast<std::uint16_t>(~core);
        if (!m_alt) m_alt = XCB_MOD_MASK_1;
        if (!m_super) m_super = XCB_MOD_MASK_4;
        return ok();
    }

    xcb_keysym_t keysym_at(xcb_keycode_t code, int column) const {
        const std::size_t i =
            std::size_t(code - m_min_keycode) * static_cast<std::size_t>(m_per_keycode) +
            static_cast<std::size_t>(column);
        return i < m_keysyms.size() ? m_keysyms[i] : 0;
    }

    // The key that produces `sym`, preferring keys where it needs no shift
    // level; 0 when the keyboard has none.
    std::uint8_t keycode_of(std::uint32_t sym) const {
        if (sym == 0 || m_per_keycode == 0) return 0;
        const std::size_t keys = m_keysyms.size() / static_cast<std::size_t>(m_per_keycode);
        for (int col = 0; col < m_per_keycode; ++col)
            for (std::size_t k = 0; k < keys; ++k)
                if (m_keysyms[k * static_cast<std::size_t>(m_per_keycode) +
                              static_cast<std::size_t>(col)] == sym)
                    return static_cast<std::uint8_t>(m_min_keycode + k);
        return 0;
    }

    void run() {
        const std::uint16_t relevant = static_cast<std::uint16_t>(
            XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | m_alt | m_super |
            m_num_lock);
        while (xcb_generic_event_t* ev = xcb_wait_for_event(m_c)) {
            const std::uint8_t type = ev->response_type & 0x7F;
            if (type == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(ev);
                bool pressed = false;
                {
                    std::lock_guard lock(m_mutex);
                    const auto it = m_active.find(event_key(press->detail, press->state & relevant));
                    if (it != m_active.end()) {
                        m_presses.push_back(it->second);
                        pressed = true;
                    }
                }
                if (pressed) log_press_timing();
                if (pressed && m_wake) m_wake();
            }
            std::free(ev);
            if (m_stop) break;
        }
    }

    // The first Quillotype of a display owns this selection while it runs,
    // so a later one can tell its own shortcuts from another program's.
    void claim_owner_selection() {
        const char name[] = "_QUILLOTYPE_SHORTCUTS";
        auto cookie = xcb_intern_atom(m_c, 0, sizeof name - 1, name);
        if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(m_c, cookie, nullptr)) {
            m_owner_atom = r->atom;
            std::free(r);
        }
        claim_if_free();
    }
    // Also tried before each grab: a Quillotype that ended just before this
    // one started may still have owned it then.
    void claim_if_free() {
        if (m_owns || m_owner_atom == XCB_ATOM_NONE || selection_owner() != XCB_WINDOW_NONE)
            return;
        xcb_set_selection_owner(m_c, m_window, m_owner_atom, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        m_owns = true;
    }
    xcb_window_t selection_owner() {
        auto cookie = xcb_get_selection_owner(m_c, m_owner_atom);
        xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(m_c, cookie, nullptr);
        if (!r) return XCB_WINDOW_NONE;
        const xcb_window_t owner = r->owner;
        std::free(r);
        return owner;
    }
    bool another_quillotype() {
        if (m_owner_atom == XCB_ATOM_NONE) return false;
        const xcb_window_t owner = selection_owner();
        return owner != XCB_WINDOW_NONE && owner != m_window;
    }

    xcb_connection_t* m_c;
    xcb_atom_t m_owner_atom = XCB_ATOM_NONE;
    bool m_owns = false;
    std::function<void()> m_wake;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    // The keyboard as it was at start-up; read-only once the thread runs.
    std::uint8_t m_min_keycode = 8;
    int m_per_keycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    std::uint16_t m_num_lock = 0, m_alt = 0, m_super = 0;

    std::vector<KeyCombination> m_grabbed;  // GUI thread only

    std::mutex m_mutex;
    std::unordered_map<std::uint32_t, std::uint32_t> m_active;  // (keycode, state) → id
    std::deque<std::uint32_t> m_presses;
};

}  // namespace

Result<std::unique_ptr<HotkeyService>> open_x11_hotkeys(std::function<void()> wake) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        const char* display = std::getenv("DISPLAY");
        return fail("cannot connect to the X server {}",
                    display && *display ? display : "(DISPLAY is not set)");
    }
    const int fd = xcb_get_file_descriptor(c);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    auto service = std::make_unique<X11Hotkeys>(c, std::move(wake));
    QY_TRY(service->start());
    return std::unique_ptr<HotkeyService>(std::move(service));
}

}  // namespace qy::app::shell
