/*
 * Pins down how shortcut text is parsed into a set of modifier bits and one main key, and what is
 * reported when that fails. One table lists accepted spellings with their result, another lists
 * rejected ones with the exact error text, and a final loop feeds in random strings. The tables
 * double as the reference for aliases: a changed name or message has to be changed here too.
 */
#include "app/shell/hotkeys.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace shell = qy::app::shell;
using shell::HotkeyKey;
using shell::KeyCombination;

constexpr std::uint8_t k_ctrl_shift = shell::k_mod_control | shell::k_mod_shift;

// Names match in any letter case, and blanks around a piece are ignored once the text contains a
// "+". Several spellings lead to one value: "C" and "KeyC" are the same key, "Num5" is Numpad5,
// and the CmdOrCtrl family means Control. Super and Command share one bit, so naming both sets it
// just once.
TEST(HotkeyParser, AcceptedTexts) {
    struct Case {
        const char* text;
        std::uint8_t mods;
        HotkeyKey key;
    };
    const Case cases[] = {
        {"Ctrl+Shift+C", k_ctrl_shift, HotkeyKey::KeyC},
        {"ctrl + shift + c", k_ctrl_shift, HotkeyKey::KeyC},
        {"CONTROL+SHIFT+KEYC", k_ctrl_shift, HotkeyKey::KeyC},
        {"Shift + Alt + K", shell::k_mod_shift | shell::k_mod_alt, HotkeyKey::KeyK},
        {"C", 0, HotkeyKey::KeyC},
        {"option+cmd+F24", shell::k_mod_alt | shell::k_mod_super, HotkeyKey::F24},
        {"Super+Command+Digit7", shell::k_mod_super, HotkeyKey::Digit7},
        {"CmdOrCtrl+PrintScreen", shell::k_mod_control, HotkeyKey::PrintScreen},
        {"CommandOrControl+esc", shell::k_mod_control, HotkeyKey::Escape},
        {"commandorctrl+Num5", shell::k_mod_control, HotkeyKey::Numpad5},
        {"cmdorcontrol+numpad0", shell::k_mod_control, HotkeyKey::Numpad0},
        {"Alt+NumPlus", shell::k_mod_alt, HotkeyKey::NumpadAdd},
        {"Alt+\\", shell::k_mod_alt, HotkeyKey::Backslash},
        {"Alt+`", shell::k_mod_alt, HotkeyKey::Backquote},
        {"Ctrl+/", shell::k_mod_control, HotkeyKey::Slash},
        {"Ctrl+'", shell::k_mod_control, HotkeyKey::Quote},
        {"Ctrl+Up", shell::k_mod_control, HotkeyKey::ArrowUp},
        {"Ctrl+PauseBreak", shell::k_mod_control, HotkeyKey::Pause},
        {"Ctrl+MediaTrackPrev", shell::k_mod_control, HotkeyKey::MediaTrackPrevious},
        {"Ctrl+VolumeDown", shell::k_mod_control, HotkeyKey::AudioVolumeDown},
        {"f1", 0, HotkeyKey::F1},
        {"=", 0, HotkeyKey::Equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = shell::parse_hotkey(c.text);
        // Stops before the dereference below and prints the parser's own message for the failing
        // spelling.
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(*got, (KeyCombination{c.mods, c.key}));
    }
    // One combination, one id, however it is written.
    EXPECT_EQ(shell::parse_hotkey("Ctrl+Shift+C")->id(),
              shell::parse_hotkey("shift+control+KeyC")->id());
    // The modifiers are part of the id, so the same key with and without Shift gives two different
    // ids.
    EXPECT_NE(shell::parse_hotkey("Ctrl+Shift+C")->id(), shell::parse_hotkey("Ctrl+C")->id());
    // The description uses the full names, not the spelling that was parsed: "Ctrl" becomes
    // "Control" and "C" becomes "KeyC".
    EXPECT_EQ(shell::parse_hotkey("Ctrl+Shift+C")->description(), "Control+Shift+KeyC");
}

TEST(HotkeyParser, ErrorTexts) {
    const std::string invalid_tail =
        ": a shortcut lists its modifiers first and exactly one main key last, for example "
        "\"Shift + Alt + K\"";
    const auto unknown = [](const char* piece) {
        return "\"" + std::string(piece) +
               "\" is not recognised as a valid key for a shortcut; if it should be, please "
               "report this to the makers of the shortcut service";
    };
    struct Case {
        const char* text;
        std::string error;
    };
    // Three kinds of error are told apart. An empty piece, also one that is only blanks, quotes
    // the whole text. A piece after the main key, or modifiers with no key, is a format error.
    // Otherwise the piece that names no key is quoted alone. A lone "Ctrl" has no "+", so it is
    // looked up as a key and is unknown, whereas "Ctrl+Shift" is a format error.
    const Case cases[] = {
        {"Ctrl+", "Found empty token while parsing hotkey: Ctrl+"},
        {"Ctrl++C", "Found empty token while parsing hotkey: Ctrl++C"},
        {"Ctrl+ +C", "Found empty token while parsing hotkey: Ctrl+ +C"},
        {"Ctrl+C+", "Found empty token while parsing hotkey: Ctrl+C+"},
        {"Ctrl+C+Shift", "Invalid hotkey format: \"Ctrl+C+Shift\"" + invalid_tail},
        {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift\"" + invalid_tail},
        {"C+D", "Invalid hotkey format: \"C+D\"" + invalid_tail},
        {"Ctrl+Foo", unknown("Foo")},
        {" C", unknown(" C")},  // without "+" nothing is trimmed
        {"", unknown("")},
        {"Ctrl", unknown("Ctrl")},
        {"Ctrl+F25", unknown("F25")},
        {"Ctrl+F0", unknown("F0")},
        {"Ctrl+KeyAB", unknown("KeyAB")},
        {"Ctrl+Num10", unknown("Num10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = shell::parse_hotkey(c.text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), c.error);
    }
}

TEST(HotkeyParser, NeverCrashesOnRandomText) {
    // The fixed seed produces the same strings on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Holds the letters of real names so that some strings come close to valid ones. The last two
    // bytes form one UTF-8 character but are drawn singly, which also produces broken sequences.
    const std::string alphabet = "+ abcCtrlShiftAltKEY0123456789FNumpad\t\xc3\xa9";
    for (int i = 0; i < 20000; ++i) {
        std::string text(rng() % 24, ' ');
        for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
        auto got = shell::parse_hotkey(text);
        if (got) {
            // Either outcome is fine here, but an accepted text must give a real key, below the
            // end marker of the enumeration.
            EXPECT_LT(static_cast<int>(got->key), static_cast<int>(HotkeyKey::Count_));
        }
    }
}

}  // namespace
