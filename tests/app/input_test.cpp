// Keyboard shortcut matching against a frame's key presses.

#include "app/frame/input.hpp"
#include "app/frame/shortcuts.hpp"

#include <gtest/gtest.h>

namespace qy::app::frame {
namespace {

// Builds key presses by hand and checks which shortcuts accept them, at three levels: a single
// match question, a frame's input that removes what a shortcut matched, and a registry that picks
// one binding per press and reports ids. Presses enter a FrameInput through reset, and
// consume_shortcut or take removes the ones it claims. Whatever is left is what key_pressed and
// events still report, so most tests check both the answer and the remainder. The order of
// consuming matters, because a shortcut also accepts a press with an extra Shift.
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
    // In these cases a held ctrl satisfies the shortcut's command flag. A modifier the shortcut
    // names must be held, an extra Shift is tolerated, and ctrl rules out a shortcut that does not
    // ask for command, so Ctrl+F1 is not F1.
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
    // Same key and modifiers as the first row, so the pressed flag is the one difference that can
    // turn the match into a refusal.
    Event release = press(Key::Z, ctrl);
    release.pressed = false;
    EXPECT_FALSE(shortcut_matches({.command = true, .key = Key::Z}, release));
}

TEST(Shortcut, ConsumingRemovesEveryMatchingPressOnce) {
    FrameInput input;
    std::vector<int> hidden;
    // The hook receives the code of each press that is consumed, so the list shows how many
    // presses were taken and not just that some were.
    input.set_consume_hook([&](int code) { hidden.push_back(code); });
    auto z = press(Key::Z, {.ctrl = true});
    z.code = 90;
    auto z_repeat = press(Key::Z, {.ctrl = true}, true);
    z_repeat.code = 90;
    auto shift_z = press(Key::Z, {.ctrl = true, .shift = true});
    // One press for Redo, a press and its auto-repeat for Undo, and an unrelated Delete that has
    // to survive.
    input.reset({shift_z, z, z_repeat, press(Key::Delete, {})}, {}, {});

    // The Shift entry is tried first and takes the Shift press only.
    EXPECT_TRUE(input.consume_shortcut({.shift = true, .command = true, .key = Key::Z}));
    // Takes the press and its repeat in one call. Run before the Shift entry, it would match all
    // three Z presses and leave nothing for Redo.
    EXPECT_TRUE(input.consume_shortcut({.command = true, .key = Key::Z}));
    // One Shift press plus the two presses with code 90.
    EXPECT_EQ(hidden.size(), 3u);
    // Nothing is left to match, so a shortcut fires at most once per frame however many repeats
    // arrived.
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

// The most specific binding takes a press, whatever order the bindings
// were added in: Ctrl+Shift+Z is Redo, never also Undo.
TEST(ShortcutRegistry, MostSpecificBindingTakesThePress) {
    // The ids start at 1 and use the registry's own id type, so they compare directly with what
    // match and take return.
    enum : ShortcutRegistry::Id { Undo = 1, Redo, RedoY, Save, SaveAs, SaveAll, Tool, Help };
    ShortcutRegistry registry;
    // Undo and Save are added before their Shift and Alt variants. A registry that returned the
    // first match in order of adding would answer Undo for Ctrl+Shift+Z.
    registry.add(Undo, {.command = true, .key = Key::Z});
    registry.add(Save, {.command = true, .key = Key::S});
    registry.add(Help, {.key = Key::F1});
    registry.add(Redo, {.shift = true, .command = true, .key = Key::Z});
    registry.add(RedoY, {.command = true, .key = Key::Y});
    registry.add(SaveAs, {.shift = true, .command = true, .key = Key::S});
    registry.add(SaveAll, {.alt = true, .command = true, .key = Key::S});
    registry.add(Tool, {.alt = true, .key = Key::S});

    const Modifiers ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true},
        ctrl_alt{.alt = true, .ctrl = true}, alt{.alt = true}, shift{.shift = true},
        all{.alt = true, .ctrl = true, .shift = true};
    struct Case {
        const char* name;
        Event press;
        std::optional<ShortcutRegistry::Id> id;
    } cases[] = {
        {"ctrl+z", press(Key::Z, ctrl), Undo},
        {"ctrl+shift+z", press(Key::Z, ctrl_shift), Redo},
        {"ctrl+alt+shift+z: the shift binding still wins", press(Key::Z, all), Redo},
        {"ctrl+y", press(Key::Y, ctrl), RedoY},
        {"ctrl+s", press(Key::S, ctrl), Save},
        {"ctrl+shift+s", press(Key::S, ctrl_shift), SaveAs},
        {"ctrl+alt+s", press(Key::S, ctrl_alt), SaveAll},
        {"alt+s is the tool key, not a save", press(Key::S, alt), Tool},
        {"plain s", press(Key::S, {}), std::nullopt},
        {"shift+f1: extra shift allowed", press(Key::F1, shift), Help},
        {"ctrl+f1", press(Key::F1, ctrl), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking for a match leaves the input alone; the removal is checked separately through
        // take below.
        EXPECT_EQ(registry.match(c.press), c.id);
        // A fresh input per row keeps one row's leftover press from reaching the next.
        FrameInput input;
        input.reset({c.press}, c.press.modifiers, {});
        const auto taken = registry.take(input);
        EXPECT_EQ(taken, c.id ? std::vector{*c.id} : std::vector<ShortcutRegistry::Id>{});
        EXPECT_EQ(input.key_pressed(c.press.key), !c.id) << "a taken press is gone";
    }
}

TEST(ShortcutRegistry, TakeReportsEachIdOnceAndSkipsDisabledOnes) {
    enum : ShortcutRegistry::Id { Undo = 1, Redo, Save };
    ShortcutRegistry registry;
    registry.add(Undo, {.command = true, .key = Key::Z});
    registry.add(Redo, {.shift = true, .command = true, .key = Key::Z});
    registry.add(Save, {.command = true, .key = Key::S});
    const Modifiers ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true};
    FrameInput input;
    // Auto-repeat of Undo, one Redo and one Save in a single frame.
    input.reset({press(Key::Z, ctrl), press(Key::Z, ctrl, true), press(Key::Z, ctrl_shift),
                 press(Key::S, ctrl)},
                ctrl, {});
    // The order is neither that of the presses nor that of adding, since Undo comes first in both.
    // Redo leads because its binding is more specific, and Undo appears once for its two presses.
    EXPECT_EQ(registry.take(input), (std::vector<ShortcutRegistry::Id>{Redo, Undo, Save}));
    EXPECT_TRUE(input.events().empty());

    // With a text field focused the app leaves Undo and Redo to it: their
    // presses stay for the widgets.
    input.reset({press(Key::Z, ctrl), press(Key::S, ctrl)}, ctrl, {});
    // The predicate says which ids may act now. A refused id is not reported and its press is not
    // removed.
    const auto taken = registry.take(input, [](ShortcutRegistry::Id id) { return id == Save; });
    EXPECT_EQ(taken, std::vector<ShortcutRegistry::Id>{Save});
    EXPECT_TRUE(input.key_pressed(Key::Z));

    registry.remove(Redo);
    EXPECT_EQ(registry.size(), 2u);
    // With Redo gone, Ctrl+Shift+Z falls back to Undo, because the extra Shift does not stop Undo
    // from matching.
    EXPECT_EQ(registry.match(press(Key::Z, ctrl_shift)), Undo);
}

}  // namespace
}  // namespace qy::app::frame
