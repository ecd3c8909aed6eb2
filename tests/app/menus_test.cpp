// What each menu offers (labels, shortcut texts as shown, commands, enabled
// and selected states) and the keyboard dispatch, read from the menus' data
// and from frames of synthetic key presses.

#include "app/frame/input.hpp"
#include "app/vocabulary/menu.hpp"
#include "app/menus/menus.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/model/app_model.hpp"
#include "app/vocabulary/commands.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qy::app::menus {
namespace {

namespace a = vocabulary::action;
using vocabulary::Action;
using Kind = MenuEntry::Kind;

// Names a command by its place in the variant, so tests can compare which command came out without
// its fields. T has to be default-constructible, and two commands of one type with different
// fields look the same here.
template <class T>
std::size_t index_of() {
    return Action(T{}).index();
}

// Every entry of the eight menus with the path of sub-menu titles above it.
struct Flat {
    std::string path;
    // Points into the menu vectors and owns nothing, so those vectors must not change or go away
    // while the list is in use.
    const MenuEntry* entry;
};
// Walks depth first and lists only the items that can be chosen. A sub-menu adds its title to the
// path of its children but is not listed itself, and separators are passed over.
void flatten(const std::vector<MenuEntry>& entries, const std::string& path, std::vector<Flat>& out) {
    for (const MenuEntry& e : entries) {
        if (e.kind == Kind::Submenu) flatten(e.children, path + " > " + e.label, out);
        if (e.kind == Kind::Item) out.push_back({path + " > " + e.label, &e});
    }
}

// Builds the menus once and keeps a flat list beside them for searches by label. The list points
// into this very object, so it is used in place and not copied.
struct AllMenus {
    // The Help menu's entries write to this dialog when chosen. Being declared before the menus,
    // it is destroyed after them.
    std::optional<vocabulary::Dialog> dialog;
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<Flat> entries;
    explicit AllMenus(bool has_document = true) {
        menus = {file_menu({"/tmp/a.png"}, has_document), edit_menu(),
                 capture_menu(core::CapturePreset::defaults()), image_menu(),
                 tools_menu(core::Tool::Arrow), view_menu(), help_menu(dialog)};
        // Matched to the menus by position, so a menu added or moved above needs its title in the
        // same place.
        const char* titles[] = {"File", "Edit", "Capture", "Image", "Tools", "View", "Help"};
        // Flattening starts only once the outer vector is complete; entries added to it later
        // could move the menus and leave the pointers dangling.
        for (std::size_t i = 0; i < menus.size(); ++i) flatten(menus[i], titles[i], entries);
    }
    // Returns the first item with this label in menu order, or null. Sub-menus such as Arrange are
    // not found this way, since only items are in the list.
    const MenuEntry* find(std::string_view label) const {
        for (const Flat& f : entries)
            if (f.entry->label == label) return f.entry;
        return nullptr;
    }
};

TEST(MenuShortcutText, CmdBecomesCtrlEverywhereAndNothingElseChanges) {
    // The cases mark out the rule: the replaced piece is Cmd with its plus, in that spelling and
    // wherever it occurs. A bare Cmd and a lower-case cmd+ stay, and in Cmd++ the second plus is
    // the key.
    const std::pair<const char*, const char*> cases[] = {
        {"Cmd+Shift+0", "Ctrl+Shift+0"}, {"Cmd++", "Ctrl++"},     {"Cmd+Alt+T", "Ctrl+Alt+T"},
        {"Cmd+,", "Ctrl+,"},             {"F1", "F1"},             {"", ""},
        {"Cmd+Cmd+K", "Ctrl+Ctrl+K"},    {"cmd+K", "cmd+K"},       {"Cmd", "Cmd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(display_shortcut(in), out) << in;
}

// Compares what the menus show with the command table, so that a key or a built state changed in
// one place cannot drift from the other.
TEST(CommandTable, EveryMenuShortcutIsTheTablesAndEveryEntryIsBuiltOrMarked) {
    const AllMenus all;
    // Guards the loop: with few or no entries gathered, it would pass without checking much.
    ASSERT_GT(all.entries.size(), 60u);
    for (const Flat& f : all.entries) {
        SCOPED_TRACE(f.path);
        const MenuEntry& e = *f.entry;
        if (!e.action) continue;  // Keyboard Shortcuts and About open their dialogs
        const vocabulary::Command& row = vocabulary::command(*e.action);
        // These entries take their key from elsewhere: a preset from its stored hotkey, a tool
        // from its Alt letter, a help article from F1. Each has a test of its own further down.
        const bool own_keys = std::holds_alternative<a::CaptureWithPreset>(*e.action) ||
                              std::holds_alternative<a::SelectTool>(*e.action) ||
                              std::holds_alternative<a::ShowHelp>(*e.action);
        // An equal label means the entry stands for the table's row, and then its key must be the
        // row's key in display form, as Cmd+R is shown as Ctrl+R.
        if (e.label == row.label) {
            EXPECT_EQ(e.shortcut, display_shortcut(row.shortcut));
        } else if (!own_keys) {
            EXPECT_EQ(e.shortcut, "") << "an entry with a label of its own shows no key";
        }
        // Not built: greyed with the tooltip; built: enabled (a document is open).
        EXPECT_EQ(e.enabled, row.built);
        EXPECT_EQ(e.tooltip, row.built ? "" : "Not available yet");
    }
    // Every command is built; what a new one says until it is:
    EXPECT_EQ(vocabulary::not_available_text(vocabulary::command_of<a::Preferences>()),
              "Preferences is not available yet");
    EXPECT_EQ(vocabulary::not_available_text(vocabulary::command_of<a::AnimatedGif>()),
              "Animated GIF is not available yet");
}

// Gathers each key the window listens to in one list and fails on the first chord that turns up
// twice, naming both owners.
TEST(CommandTable, NoTwoCommandsShareAChord) {
    // The window's own keys: the table's shortcuts and second keys, the
    // clipboard keys the toolkit brings, and the tools' Alt letters.
    std::vector<std::pair<std::string, std::string>> seen;  // (chord, what)
    // Brings a shortcut to one comparable form. Cmd and Ctrl count as the same modifier, since Cmd
    // is typed as Ctrl here, so Cmd+Shift+Z becomes CS+ followed by the key's name, whatever the
    // order in the text.
    auto chord = [](std::string_view text) {
        const frame::Shortcut s = vocabulary::parse_shortcut(text);
        return std::string(s.command || s.ctrl ? "C" : "") + (s.alt ? "A" : "") +
               (s.shift ? "S" : "") + "+" + std::string(frame::key_name(s.key));
    };
    auto add = [&](std::string_view text, std::string what) {
        // An ASSERT inside a lambda leaves only the lambda: a text that cannot be parsed is
        // reported and left out of the list, and the loops go on.
        ASSERT_NE(vocabulary::parse_shortcut(text).key, frame::Key::Unknown) << text;
        const std::string c = chord(text);
        for (const auto& [other, who] : seen) EXPECT_NE(other, c) << what << " and " << who;
        seen.emplace_back(c, std::move(what));
    };
    const auto rows = vocabulary::commands();
    // One row for each alternative of the action variant, so a new command without a row is caught
    // here.
    ASSERT_EQ(rows.size(), std::variant_size_v<vocabulary::ActionVariant>);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].shortcut.empty()) add(rows[i].shortcut, std::string(rows[i].label));
        if (!rows[i].alternate.empty()) add(rows[i].alternate, std::string(rows[i].label));
        // A second key makes sense only beside a first one, because the first is what the menus
        // show.
        EXPECT_TRUE(rows[i].alternate.empty() || !rows[i].shortcut.empty()) << i;
    }
    // Goes over the whole range of the tool enum; tools without a letter give an empty optional
    // and add nothing.
    for (std::size_t i = 0; i < core::k_tool_count; ++i)
        if (auto letter = tool_letter(static_cast<core::Tool>(i)))
            add(std::string("Alt+") + *letter, "tool " + std::to_string(i));
}

TEST(CommandTable, MenusThatNeedADocumentAreGreyedWithoutOne) {
    // Built as if no document were open. Commands that act on the current image must then be
    // greyed, while those that open something or act on all tabs stay usable.
    const AllMenus none(false);
    for (const char* label : {"Save", "Save As\u2026", "Export\u2026", "Print\u2026", "Close"}) {
        const MenuEntry* e = none.find(label);
        ASSERT_NE(e, nullptr) << label;
        EXPECT_FALSE(e->enabled) << label;
    }
    for (const char* label : {"New Image\u2026", "Open\u2026", "Save All", "Close All", "Quit Quillotype"})
        EXPECT_TRUE(none.find(label)->enabled) << label;
}

TEST(CommandTable, SpecialEntriesKeepTheirCommands) {
    const AllMenus all;
    // "…" is one character (three bytes), never three full stops.
    EXPECT_EQ(all.menus[0][0].label, "New Image\xE2\x80\xA6");
    // The table stores Cmd+R; the menu shows it as Ctrl+R.
    EXPECT_EQ(all.find("Rotate Right")->shortcut, "Ctrl+R");
    // Both entries carry the same action type and differ only in the turn, so the field has to be
    // checked and not just the type.
    EXPECT_EQ(std::get<a::Rotate90>(*all.find("Rotate Right")->action).turn, a::Turn::Clockwise);
    EXPECT_EQ(std::get<a::Rotate90>(*all.find("Rotate Left")->action).turn, a::Turn::CounterClockwise);
    const auto& edit = all.menus[1];
    // Searched in the menu itself, because the flat list leaves sub-menu titles out.
    const auto arrange = std::find_if(edit.begin(), edit.end(), [](const MenuEntry& e) { return e.label == "Arrange"; });
    ASSERT_NE(arrange, edit.end());
    ASSERT_EQ(arrange->children.size(), 4u);
    EXPECT_EQ(arrange->children[1].label, "Bring Forward") << "the menu's order, not the commands'";
    const char* align[] = {"Left",   "Center", "Right",  "Top", "Middle",
                           "Bottom", "Distribute Horizontally", "Distribute Vertically"};
    const auto aligns = std::find_if(edit.begin(), edit.end(), [](const MenuEntry& e) { return e.label == "Align"; });
    ASSERT_NE(aligns, edit.end());
    ASSERT_EQ(aligns->children.size(), 8u);
    // The position in the sub-menu doubles as the value of AlignMode: entry 0 is Left and entry 7
    // Distribute Vertically. Reordering either the menu or the enum breaks this.
    for (std::uint8_t code = 0; code < 8; ++code) {
        auto entry = aligns->children[code];
        EXPECT_EQ(entry.label, align[code]);
        EXPECT_TRUE(entry.shortcut.empty());
        std::vector<Action> actions;
        // Choosing an entry appends its action to the list and runs nothing, so the test can look
        // at the command itself.
        choose(entry, actions);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(std::get<a::Align>(actions[0]).mode, static_cast<a::AlignMode>(code)) << align[code];
    }
    EXPECT_EQ(all.find("Copy")->shortcut, "Ctrl+C") << "shown, though the toolkit brings the key";
}

// A preset's hotkey can be the same chord as one of the window's shortcuts. The menu then adds a
// note to the key it shows, while the stored hotkey must stay as it is.
TEST(CaptureMenu, KeysTheWindowTakesAreMarkedOutsideQuillotype) {
    const auto menu = capture_menu(core::CapturePreset::defaults());
    // Looks a preset up by name; an unknown one gives a text that no key equals, so the comparison
    // fails with a readable message.
    auto shown = [&](std::string_view name) {
        for (const auto& e : menu)
            if (e.label == name) return e.shortcut;
        return std::string("(missing)");
    };
    // Ctrl+Shift+S is Save As, Ctrl+Shift+E Export and Ctrl+Shift+T Flatten
    // inside the window; the stored keys stay.
    EXPECT_EQ(shown("Region Image"), "Ctrl+Shift+S (outside Quillotype)");
    EXPECT_EQ(shown("Menu (delayed)"), "Ctrl+Shift+E (outside Quillotype)");
    EXPECT_EQ(shown("Grab Text"), "Ctrl+Shift+T (outside Quillotype)");
    // These two chords are not among the window's own, so they are shown plain.
    EXPECT_EQ(shown("All-in-One"), "Ctrl+Shift+C");
    EXPECT_EQ(shown("Screen Video"), "Ctrl+Shift+V");
    // Read from the presets again: the note belongs to the display and must not find its way into
    // the stored key.
    EXPECT_EQ(core::CapturePreset::defaults()[1].hotkey, std::optional<std::string>("Ctrl+Shift+S"));

    const auto card = shortcut_list();
    ASSERT_EQ(card.size(), 29u);
    // The card of shortcuts pairs a key with its own description, here worded differently from the
    // preset's name, and marks the clashing keys in the same way as the menu.
    EXPECT_EQ(card[1], (std::pair<std::string, std::string>{"Ctrl+Shift+S (outside Quillotype)", "Image capture"}));
    EXPECT_EQ(card[5].first, "Ctrl+Shift+T (outside Quillotype)");
    EXPECT_EQ(card[0].first, "Ctrl+Shift+C");
    std::vector<std::string> keys;
    for (const auto& [k, d] : card) keys.push_back(k);
    // Sorting puts equal keys side by side, where adjacent_find can see them. Descriptions are not
    // compared.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "no row shown twice";
}

TEST(KeyboardShortcutsCard, RowsReadFromTheTableAndTheToolCatalogue) {
    const auto card = shortcut_list();
    // Has to stop the test if it fails, since rows up to index 28 are read below.
    ASSERT_EQ(card.size(), 29u);
    // Each entry is a row number with the expected keys and text. Row 10 shows Ctrl+Shift+S for
    // Save As without a note, because there it is the window's own key; the same chord for the
    // preset, in row 1, has one.
    const std::pair<std::size_t, std::pair<std::string, std::string>> rows[] = {
        {9, {"F1", "Help"}},
        {10, {"Ctrl+N / Ctrl+O / Ctrl+S / Ctrl+Shift+S", "New / Open / Save / Save As"}},
        {11, {"Ctrl+Z / Ctrl+Shift+Z", "Undo / Redo"}},
        {14, {"Ctrl+K / Ctrl+Shift+X / Ctrl+Shift+T", "Crop / Trim / Flatten"}},
        {16, {"Ctrl+0 / Ctrl+Shift+0 / Ctrl++ Ctrl+-", "Actual size / Fit / Zoom"}},
        {17, {"Ctrl+1 / Ctrl+2 / Ctrl+3", "Library / Effects / Properties"}},
        {19, {"Ctrl+] / Ctrl+[", "Next / previous capture"}},
        {20, {"Alt+A, Alt+T, Alt+D, Alt+U", "Arrow, Text, Callout, Shape"}},
        {22, {"Alt+W, Alt+X, Alt+P, Alt+H", "Magic Wand, Cut Out, Pen, Highlighter"}},
        {23, {"Alt+S, Alt+E, Alt+B, Alt+V, Alt+M", "Step, Eraser, Blur, Move, Magnify"}},
        {24, {"Alt+Y, Alt+O, Alt+N, Alt+G", "Simplify, Spotlight, Line, Grab Text"}},
        {28, {"Space + drag / scroll", "Pan"}},
    };
    for (const auto& [i, row] : rows) EXPECT_EQ(card[i], row) << i;
    EXPECT_EQ(card[6].second, "\u2014 during selection: fullscreen / magnifier / help");
}

TEST(FileMenu, RecentFilesShownWholeAsTextWhileTheCommandKeepsTheBytes) {
    // Entry 3 of the File menu is the list of recent files. With none it still holds one greyed
    // entry, so the sub-menu does not open empty.
    const auto empty = file_menu({});
    ASSERT_EQ(empty[3].children.size(), 1u);
    EXPECT_EQ(empty[3].children[0].label, "No recent files");
    EXPECT_FALSE(empty[3].children[0].enabled);

    // Two single bytes that are not valid UTF-8. Each hex escape is followed by a character that
    // is no hex digit, the slash and the full stop, so it ends where it should.
    const std::string bad = "/tmp/caf\xE9/shot \xFF.png";  // Latin-1 bytes, not UTF-8
    std::vector<std::string> recent = {"/home/u/b.png", bad};
    // Ten more names make twelve, and all twelve are expected in the same order: the menu does not
    // shorten the list.
    for (int i = 0; i < 10; ++i) recent.push_back("/x/" + std::to_string(i) + ".png");
    auto menu = file_menu(recent);
    auto& entries = menu[3].children;
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].label, "/home/u/b.png");
    // Each bad byte is shown as one replacement character, which keeps the label valid text. The
    // label can no longer name the file, so the path must travel separately in the command.
    EXPECT_EQ(entries[1].label, "/tmp/caf\uFFFD/shot \uFFFD.png");
    EXPECT_TRUE(entries[1].shortcut.empty());
    std::vector<Action> actions;
    choose(entries[1], actions);
    ASSERT_EQ(actions.size(), 1u);
    // Byte for byte the string passed in; a path rebuilt from the label would point to another
    // file.
    EXPECT_EQ(std::get<a::OpenPath>(actions[0]).path, bad);
    EXPECT_EQ(entries[11].label, "/x/9.png");
}

TEST(CaptureMenu, FixedEntriesThenOneEntryPerPresetWithItsOwnCopy) {
    // Without presets only the four fixed entries remain, so preset i is found at index 4 + i
    // below.
    ASSERT_EQ(capture_menu({}).size(), 4u);

    std::vector<core::CapturePreset> presets(4);
    presets[0].name = "Region";
    presets[0].hotkey = "Ctrl+Shift+C";
    presets[0].delay.seconds = 7;
    // Entries are told apart by the preset they carry and not by the name; the id set on the next
    // line shows which one came out.
    presets[1].name = "Region";  // same name: its own entry
    presets[1].id = "second";
    presets[2].name = "Mac style";
    presets[2].hotkey = "Cmd+Shift+4";  // shown as stored
    presets[3].name = "No key";
    auto menu = capture_menu(presets);
    ASSERT_EQ(menu.size(), 8u);
    EXPECT_EQ(menu[4].label, "Region");
    EXPECT_EQ(menu[4].shortcut, "Ctrl+Shift+C");
    EXPECT_EQ(menu[5].label, "Region");
    EXPECT_EQ(menu[6].shortcut, "Cmd+Shift+4");
    // A preset without a hotkey shows an empty text.
    EXPECT_EQ(menu[7].shortcut, "");

    std::vector<Action> actions;
    choose(menu[4], actions);
    choose(menu[5], actions);
    presets[0].delay.seconds = 1;  // a later change does not reach the command
    ASSERT_EQ(actions.size(), 2u);
    // The command holds the preset by value: the 7 seconds set before the menu was built are still
    // there after the caller changed its own list to 1.
    const auto& first = std::get<a::CaptureWithPreset>(actions[0]).preset;
    EXPECT_EQ(first.delay.seconds, 7u);
    EXPECT_EQ(first.hotkey, std::optional<std::string>("Ctrl+Shift+C"));
    EXPECT_EQ(std::get<a::CaptureWithPreset>(actions[1]).preset.id, "second");
}

TEST(ToolsMenu, AllToolsWithAltLettersAndOnlyTheCurrentSelected) {
    const auto menu = tools_menu(core::Tool::Crop);
    ASSERT_EQ(menu.size(), core::k_tool_count);
    // Letters for the tools at index 1 to 21 in the order of the enum, hence i − 1 below: index 18
    // takes the C of Crop. Tools 0 and 22 have no letter. A tool added or moved in the enum needs
    // this string changed with it.
    const char* letters = "ANTDUIFVLWBYSMOPHCXEG";
    for (std::size_t i = 0; i < menu.size(); ++i) {
        const auto tool = static_cast<core::Tool>(i);
        SCOPED_TRACE(menu[i].label);
        EXPECT_EQ(menu[i].label, core::tools::label(tool));
        const std::string key = i == 0 || i == 22 ? "" : std::string("Alt+") + letters[i - 1];
        EXPECT_EQ(menu[i].shortcut, key);
        // Exactly the tool handed to tools_menu is marked, so the menu has to be built anew when
        // the tool changes.
        EXPECT_EQ(menu[i].selected, tool == core::Tool::Crop);
        EXPECT_EQ(std::get<a::SelectTool>(*menu[i].action).tool, tool);
    }
    EXPECT_EQ(menu[0].label, "Select");
    EXPECT_EQ(menu[18].label, "Crop");
    EXPECT_EQ(menu[18].shortcut, "Alt+C");
}

TEST(HelpMenu, ArticlesThenTheTwoDialogsThatReplaceTheCurrentOne) {
    // Starts with another dialog open, to show that the two last entries replace it and do not
    // wait for it to be closed.
    std::optional<vocabulary::Dialog> dialog = vocabulary::dialog::Message{"x", "y"};
    auto menu = help_menu(dialog);
    const char* slugs[] = {"getting-started", "capturing", "capture-window", "recording",
                           "editing",         "image",     "library",        "sharing",
                           "troubleshooting"};
    // Nine articles, a separator and two dialog entries; the indices used below rest on this
    // count.
    ASSERT_EQ(menu.size(), 12u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(slugs[i]);
        // F1 opens the first article, so it is shown beside that one alone.
        EXPECT_EQ(menu[i].shortcut, i == 0 ? "F1" : "");
        EXPECT_EQ(std::get<a::ShowHelp>(*menu[i].action).slug, slugs[i]);
    }
    EXPECT_EQ(menu[0].label, "Getting Started");
    EXPECT_EQ(menu[8].label, "Permissions & Troubleshooting");
    EXPECT_EQ(menu[9].kind, Kind::Separator);
    EXPECT_EQ(menu[10].label, "Keyboard Shortcuts");
    EXPECT_EQ(menu[11].label, "About Quillotype");

    std::vector<Action> actions;
    // This entry sets the dialog directly and appends no action, which is why the list must still
    // be empty.
    choose(menu[10], actions);
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(dialog && std::holds_alternative<vocabulary::dialog::KeyboardShortcuts>(*dialog));
    choose(menu[11], actions);
    EXPECT_TRUE(dialog && std::holds_alternative<vocabulary::dialog::About>(*dialog));
    choose(menu[11], actions);  // About while About is open stays open
    EXPECT_TRUE(dialog && std::holds_alternative<vocabulary::dialog::About>(*dialog));
    EXPECT_TRUE(actions.empty());
}

TEST(OpenWithList, NewestFirstWithoutRepeatsAndAtMostEight) {
    // before is the stored list, newest first, and after is what must be left once chosen has been
    // used.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string chosen;
        std::vector<std::string> after;
    };
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.push_back("/p/" + std::to_string(i));
    // The expected list for the ninth program: the new one in front, then 0 to 6. The last of the
    // old eight, /p/7, falls off the end.
    std::vector<std::string> nine_kept = {"/p/new"};
    for (int i = 0; i < 7; ++i) nine_kept.push_back("/p/" + std::to_string(i));
    const Case cases[] = {
        {"empty", {}, "/usr/bin/gimp", {"/usr/bin/gimp"}},
        {"moves to front", {"/usr/bin/krita", "/usr/bin/gimp"}, "/usr/bin/gimp",
         {"/usr/bin/gimp", "/usr/bin/krita"}},
        {"already first", {"/a", "/b"}, "/a", {"/a", "/b"}},
        {"repeats all removed", {"/a", "/b", "/a"}, "/a", {"/a", "/b"}},
        {"ninth drops the oldest", eight, "/p/new", nine_kept},
    };
    for (const Case& c : cases) {
        // The cases are const and remember_program changes the list in place, so it works on a
        // copy.
        auto list = c.before;
        model::remember_program(list, c.chosen);
        EXPECT_EQ(list, c.after) << c.name;
    }
}

// [SECTION] Keyboard dispatch

frame::Event press(frame::Key key, bool ctrl = false, bool shift = false, bool alt = false,
                   bool repeat = false) {
    // Builds a key-down event. Only the ctrl flag is set for the main modifier, so the tests also
    // show that a shortcut written with Cmd answers to Ctrl.
    frame::Event e;
    e.kind = frame::Event::Kind::Key;
    e.key = key;
    e.pressed = true;
    e.repeat = repeat;
    e.modifiers.ctrl = ctrl;
    e.modifiers.shift = shift;
    e.modifiers.alt = alt;
    return e;
}

// The toolkit reports cut and paste as events of their own kind, which carry no key or modifier
// here.
frame::Event command(frame::Event::Kind kind) {
    frame::Event e;
    e.kind = kind;
    return e;
}

// Puts the events through one frame and returns the commands that came out, in order, as variant
// indices. A caller that needs their fields passes out, whose earlier contents are replaced.
std::vector<std::size_t> dispatched(std::vector<frame::Event> events, bool text_focus,
                                    std::vector<Action>* out = nullptr) {
    frame::FrameInput input;
    input.reset(std::move(events), {}, {});
    std::vector<Action> actions;
    dispatch_keys(input, text_focus, actions);
    std::vector<std::size_t> indices;
    // The indices are read before the actions are moved into out; the other way round the list
    // would be empty.
    for (const auto& x : actions) indices.push_back(x.index());
    if (out) *out = std::move(actions);
    return indices;
}

TEST(ShortcutTable, ThirtyEightEntriesEachWithTheMenusNotation) {
    const auto table = shortcuts();
    ASSERT_EQ(table.size(), 38u);
    // If the text is not in the table this records a failure and returns the first entry, so the
    // reference is valid and the remaining checks still run.
    auto find = [&](std::string_view text) -> const ShortcutEntry& {
        for (const auto& e : table)
            if (e.text == text) return e;
        ADD_FAILURE() << text;
        return table.front();
    };
    const auto& redo = find("Cmd+Shift+Z");
    EXPECT_TRUE(redo.keys.command && redo.keys.shift);
    EXPECT_EQ(redo.keys.key, frame::Key::Z);
    // A second key for Redo beside Cmd+Shift+Z: both entries lead to the same command.
    EXPECT_EQ(find("Cmd+Y").action.index(), index_of<a::Redo>());
    // The first plus separates, the second is the key itself, so splitting the text at each plus
    // would lose it.
    EXPECT_EQ(find("Cmd++").keys.key, frame::Key::Plus) << "Cmd++ is the + key";
    EXPECT_EQ(find("Cmd+=").action.index(), index_of<a::ZoomIn>());
    EXPECT_EQ(find("F1").keys.key, frame::Key::F1);
    EXPECT_FALSE(find("F1").keys.command || find("F1").keys.ctrl);
    EXPECT_EQ(std::get<a::ShowHelp>(find("F1").action).slug, "getting-started");
    EXPECT_EQ(std::get<a::Rotate90>(find("Cmd+R").action).turn, a::Turn::Clockwise);
    // A table entry for these would run the command a second time beside the toolkit's own event.
    // The menu still shows Ctrl+C for Copy.
    for (const auto& e : table)
        EXPECT_FALSE(e.text == "Cmd+X" || e.text == "Cmd+C" || e.text == "Cmd+V")
            << e.text << " comes from the toolkit's clipboard events";
}

// Each case is a single press in a frame of its own, together with the one command that may come
// out, or none.
TEST(ShortcutDispatch, MostSpecificShortcutTakesThePress) {
    using K = frame::Key;
    struct Case {
        const char* name;
        frame::Event event;
        std::vector<std::size_t> expected;
    };
    // All tools share this index, since the tool is a field of the command; which tool was picked
    // is checked after the loop.
    const std::size_t tool = index_of<a::SelectTool>();
    // Extra Shift or Alt does not stop a match, but the shortcut that asks for more modifiers goes
    // first: Ctrl+Shift+S is Save As and not Save, while Ctrl+Shift+D falls back to Cmd+D. An
    // extra Ctrl does stop it, so Ctrl+F1 gives nothing, and with Ctrl held a letter no longer
    // picks a tool.
    const Case cases[] = {
        {"Ctrl+Shift+Z", press(K::Z, true, true), {index_of<a::Redo>()}},
        {"Ctrl+Z", press(K::Z, true), {index_of<a::Undo>()}},
        {"Ctrl+Y", press(K::Y, true), {index_of<a::Redo>()}},
        {"Ctrl+Shift+S", press(K::S, true, true), {index_of<a::SaveAs>()}},
        {"Ctrl+Alt+S", press(K::S, true, false, true), {index_of<a::SaveAll>()}},
        {"Ctrl+Alt+W", press(K::W, true, false, true), {index_of<a::CloseAll>()}},
        {"Ctrl+Shift+D", press(K::D, true, true), {index_of<a::Duplicate>()}},
        {"Ctrl+Shift+0", press(K::Num0, true, true), {index_of<a::ZoomToFit>()}},
        {"Ctrl+Alt+Shift+T", press(K::T, true, true, true), {index_of<a::Flatten>()}},
        {"Ctrl+Alt+T", press(K::T, true, false, true), {index_of<a::ToggleSidebar>()}},
        {"Ctrl++", press(K::Plus, true), {index_of<a::ZoomIn>()}},
        {"Ctrl+=", press(K::Equals, true), {index_of<a::ZoomIn>()}},
        {"Ctrl+Shift+= (the + of a US layout)", press(K::Plus, true, true), {index_of<a::ZoomIn>()}},
        {"Ctrl+-", press(K::Minus, true), {index_of<a::ZoomOut>()}},
        {"Ctrl+1", press(K::Num1, true), {index_of<a::ShowLibrary>()}},
        {"Ctrl+[", press(K::OpenBracket, true), {index_of<a::PreviousItem>()}},
        {"Ctrl+,", press(K::Comma, true), {index_of<a::Preferences>()}},
        {"Ctrl+Alt+C gives Copy All only", press(K::C, true, false, true), {index_of<a::CopyAll>()}},
        {"F1", press(K::F1), {index_of<a::ShowHelp>()}},
        {"Shift+F1", press(K::F1, false, true), {index_of<a::ShowHelp>()}},
        {"Ctrl+F1", press(K::F1, true), {}},
        {"Alt+A", press(K::A, false, false, true), {tool}},
        {"Alt+Shift+A", press(K::A, false, true, true), {tool}},
        // No tool; the extra Alt does not keep Cmd+A from matching.
        {"Ctrl+Alt+A", press(K::A, true, false, true), {index_of<a::SelectAll>()}},
        {"A", press(K::A), {}},
        {"Alt+Q", press(K::Q, false, false, true), {}},
        {"Alt+J", press(K::J, false, false, true), {}},
        {"Alt+K", press(K::K, false, false, true), {}},
        {"Alt+R", press(K::R, false, false, true), {}},
        {"Alt+Z", press(K::Z, false, false, true), {}},
        {"Ctrl+Z held (a repeat)", press(K::Z, true, false, false, true), {index_of<a::Undo>()}},
    };
    for (const Case& c : cases) EXPECT_EQ(dispatched({c.event}, false), c.expected) << c.name;

    std::vector<Action> out;
    // The index alone does not show which article or tool was meant, so the fields are read from
    // the actions themselves.
    dispatched({press(K::F1, false, true)}, false, &out);
    EXPECT_EQ(std::get<a::ShowHelp>(out[0]).slug, "getting-started");
    dispatched({press(K::A, false, true, true)}, false, &out);
    EXPECT_EQ(std::get<a::SelectTool>(out[0]).tool, core::Tool::Arrow);
    dispatched({press(K::G, false, false, true)}, false, &out);
    EXPECT_EQ(std::get<a::SelectTool>(out[0]).tool, core::Tool::GrabText);
}

// While a text field has the focus, undo, redo, select all, Ctrl+D, the clipboard and the Alt
// letters belong to it. Commands on the file, such as Save and Close, go through all the same.
TEST(ShortcutDispatch, TextFocusKeepsEditingKeysForTheField) {
    using K = frame::Key;
    struct Case {
        const char* name;
        frame::Event event;
        std::vector<std::size_t> expected;
    };
    // The keys are held back by their exact modifiers: Ctrl+D stays with the field, but with Shift
    // added the press still matches Cmd+D and duplicates.
    const Case cases[] = {
        {"Ctrl+Z", press(K::Z, true), {}},
        {"Ctrl+Shift+Z", press(K::Z, true, true), {}},
        {"Ctrl+Y", press(K::Y, true), {}},
        {"Ctrl+A", press(K::A, true), {}},
        {"Ctrl+D", press(K::D, true), {}},
        {"Ctrl+S", press(K::S, true), {index_of<a::Save>()}},
        {"Ctrl+N", press(K::N, true), {index_of<a::NewImage>()}},
        {"Ctrl+W", press(K::W, true), {index_of<a::Close>()}},
        {"Ctrl+Shift+D still duplicates", press(K::D, true, true), {index_of<a::Duplicate>()}},
        {"Alt+A", press(K::A, false, false, true), {}},
        {"Cut", command(frame::Event::Kind::Cut), {}},
        {"Paste", command(frame::Event::Kind::Paste), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(dispatched({c.event}, true), c.expected) << c.name;

    // The press the field keeps is still in the input for it.
    frame::FrameInput input;
    input.reset({press(K::Z, true)}, {}, {});
    std::vector<Action> actions;
    dispatch_keys(input, true, actions);
    // Holding a command back must not use up the press, or the field could not carry out its own
    // undo.
    EXPECT_TRUE(input.key_pressed(K::Z));
}

TEST(ShortcutDispatch, OrderAndConsumedPresses) {
    using K = frame::Key;
    // Clipboard commands first, then the table by modifier count, then tools.
    const auto order = dispatched({press(K::A, false, false, true), press(K::S, true),
                                   command(frame::Event::Kind::Paste), press(K::Z, true, true),
                                   command(frame::Event::Kind::Cut)},
                                  false);
    // The result does not follow the order of the presses. Paste and Cut come first in the order
    // they arrived, then Redo with two modifiers before Save with one, and the tool comes last
    // although its key was pressed first.
    EXPECT_EQ(order, (std::vector<std::size_t>{index_of<a::Paste>(), index_of<a::Cut>(),
                                               index_of<a::Redo>(), index_of<a::Save>(),
                                               index_of<a::SelectTool>()}));

    // Two presses of one shortcut in a frame append it once; matched presses
    // are gone for the widgets, others stay.
    frame::FrameInput input;
    // The second Z is a held-key repeat of the first; Q and Delete without modifiers match nothing
    // in the table.
    input.reset({press(K::Z, true), press(K::Z, true, false, false, true), press(K::Q), press(K::Delete)},
                {}, {});
    std::vector<Action> actions;
    dispatch_keys(input, false, actions);
    ASSERT_EQ(actions.size(), 1u);
    // Both Z presses are used up although only one Undo was added. Leaving the second in the input
    // would let a widget act on it as well.
    EXPECT_FALSE(input.key_pressed(K::Z));
    EXPECT_TRUE(input.key_pressed(K::Q));
    EXPECT_TRUE(input.key_pressed(K::Delete));
}

}  // namespace
}  // namespace qy::app::menus
