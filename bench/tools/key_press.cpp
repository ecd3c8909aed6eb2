// Presses a shortcut through XTest and prints, in wall-clock microseconds,
// the moment the X server had the key press: taken after a round trip that
// follows the press, so the server has handled it. xdotool's own start
// (a hundred milliseconds on a loaded machine) falls before that moment, not
// inside the figure the benchmark times from it.
// Usage: qy_key_press KEYSYM... (hex keysyms, pressed in order, released in
// reverse), e.g. qy_key_press ffe3 ffe1 73 for Ctrl+Shift+S.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The key that produces `sym` at any level; 0 when the keyboard has none.
xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto min = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - min + 1);
    auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, min, count), nullptr);
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int n = xcb_get_keyboard_mapping_keysyms_length(map);
    const int per = map->keysyms_per_keycode;
    xcb_keycode_t code = 0;
    for (int i = 0; i < n && !code; ++i)
        if (syms[i] == sym) code = static_cast<xcb_keycode_t>(min + i / per);
    std::free(map);
    return code;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qy_key_press KEYSYM...\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qy_key_press: cannot connect to the X server\n");
        return 1;
    }
    std::vector<xcb_keycode_t> codes;
    for (int i = 1; i < argc; ++i) {
        const auto sym = static_cast<xcb_keysym_t>(std::strtoul(argv[i], nullptr, 16));
        const xcb_keycode_t code = keycode_of(c, sym);
        if (!code) {
            std::fprintf(stderr, "qy_key_press: no key gives keysym %s\n", argv[i]);
            return 1;
        }
        codes.push_back(code);
    }
    const xcb_window_t none = XCB_WINDOW_NONE;
    for (const xcb_keycode_t code : codes)
        xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, none, 0, 0, 0);
    sync(c);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, none, 0, 0, 0);
    sync(c);
    xcb_disconnect(c);
    std::printf("%lld\n", static_cast<long long>(us));
    return 0;
}
