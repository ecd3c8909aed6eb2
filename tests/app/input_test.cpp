// Keyboard shortcut matching against a frame's key presses.

#include "app/frame/input.hpp"

#include <gtest/gtest.h>

namespace qy::app::frame {
namespace {

Event press(Key key, Modifiers mods, bool repeat = false) {
    Event e;
    e.kind = Event::Kind::Key;
    e.key = key;
    e.modifiers = mods;
    e.pressed = true;
    e.repeat = repeat;
    return e;
}

TEST(Shortcut, MatchingRule) {
    const Modifiers none{}, ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true},
        alt{.alt = true}, alt_shift{.alt = true, .shift = true},
        ctrl_alt{.alt = true, .ctrl = true};
    struct Case {
        const char* name;
        Shortcut shortcut;
        Event event;
        bool matches;
    } cases[] = {
        {"cmd+z with ctrl", {.command = true, .key = Key::Z}, press(Key::Z, ctrl), true},
        {"cmd+z with ctrl+shift: extra shift allowed",
         {.command = true, .key = Key::Z},
         press(Key::Z, ctrl_shift),
         true},
        {"cmd+shift+z needs shift",
         {.shift = true, .command = true, .key = Key::Z},
         press(Key::Z, ctrl),
         false},
        {"cmd+z without ctrl", {.command = true, .key = Key::Z}, press(Key::Z, none), false},
        {"alt+a with alt", {.alt = true, .key = Key::A}, press(Key::A, alt), true},
        {"alt+a with alt+shift", {.alt = true, .key = Key::A}, press(Key::A, alt_shift), true},
        {"alt+a with ctrl+alt: ctrl forbidden",
         {.alt = true, .key = Key::A},
         press(Key::A, ctrl_alt),
         false},
        {"f1 plain", {.key = Key::F1}, press(Key::F1, none), true},
        {"f1 with ctrl", {.key = Key::F1}, press(Key::F1, ctrl), false},
        {"auto-repeat counts",
         {.command = true, .key = Key::Plus},
         press(Key::Plus, ctrl, true),
         true},
        {"+ and = differ", {.command = true, .key = Key::Plus}, press(Key::Equals, ctrl), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcut_matches(c.shortcut, c.event), c.matches);
    }
    Event release = press(Key::Z, ctrl);
    release.pressed = false;
    EXPECT_FALSE(shortcut_matches({.command = true, .key = Key::Z}, release));
}

TEST(Shortcut, ConsumingRemovesEveryMatchingPressOnce) {
    FrameInput input;
    std::vector<int> hidden;
    input.set_consume_hook([&](int code) { hidden.push_back(code); });
    auto z = press(Key::Z, {.ctrl = true});
    z.code = 90;
    auto z_repeat = press(Key::Z, {.ctrl = true}, true);
    z_repeat.code = 90;
    auto shift_z = press(Key::Z, {.ctrl = true, .shift = true});
    input.reset({shift_z, z, z_repeat, press(Key::Delete, {})}, {}, {});

    // The Shift entry is tried first and takes the Shift press only.
    EXPECT_TRUE(input.consume_shortcut({.shift = true, .command = true, .key = Key::Z}));
    EXPECT_TRUE(input.consume_shortcut({.command = true, .key = Key::Z}));
    EXPECT_EQ(hidden.size(), 3u);
    EXPECT_FALSE(input.consume_shortcut({.command = true, .key = Key::Z}));
    EXPECT_FALSE(input.key_pressed(Key::Z));
    EXPECT_TRUE(input.key_pressed(Key::Delete));
    EXPECT_EQ(input.events().size(), 1u);
}

TEST(Keys, MenuNames) {
    EXPECT_EQ(key_name(Key::A), "A");
    EXPECT_EQ(key_name(Key::Num0), "0");
    EXPECT_EQ(key_name(Key::F12), "F12");
    EXPECT_EQ(key_name(Key::Plus), "+");
    EXPECT_EQ(key_name(Key::OpenBracket), "[");
}

}  // namespace
}  // namespace qy::app::frame
