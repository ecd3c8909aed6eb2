// What each menu offers (labels, shortcut texts as shown, commands, enabled
// and selected states) and the keyboard dispatch, read from the menus' data
// and from frames of synthetic key presses.

#include "app/frame/input.hpp"
#include "app/vocabulary/menu.hpp"
#include "app/menus/menus.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/model/app_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qy::app::menus {
namespace {

namespace a = vocabulary::action;
using vocabulary::Action;
using Kind = MenuEntry::Kind;

template <class T>
std::size_t index_of() {
    return Action(T{}).index();
}

struct Row {
    std::string label;  // "-" for a separator
    std::string shown;
    std::size_t action;
};

// The entries flattened to rows, sub-menus as their title (action index 999).
void expect_rows(const std::vector<MenuEntry>& entries, const std::vector<Row>& rows) {
    ASSERT_EQ(entries.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + rows[i].label);
        const MenuEntry& e = entries[i];
        if (rows[i].label == "-") {
            EXPECT_EQ(e.kind, Kind::Separator);
            continue;
        }
        EXPECT_EQ(e.label, rows[i].label);
        EXPECT_EQ(e.shortcut, rows[i].shown);
        EXPECT_TRUE(e.enabled);
        EXPECT_FALSE(e.selected);
        if (rows[i].action == 999) {
            EXPECT_EQ(e.kind, Kind::Submenu);
            continue;
        }
        EXPECT_EQ(e.kind, Kind::Item);
        ASSERT_TRUE(e.action.has_value());
        EXPECT_EQ(e.action->index(), rows[i].action);
    }
}

TEST(MenuShortcutText, CmdBecomesCtrlEverywhereAndNothingElseChanges) {
    const std::pair<const char*, const char*> cases[] = {
        {"Cmd+Shift+0", "Ctrl+Shift+0"}, {"Cmd++", "Ctrl++"},     {"Cmd+Alt+T", "Ctrl+Alt+T"},
        {"Cmd+,", "Ctrl+,"},             {"F1", "F1"},             {"", ""},
        {"Cmd+Cmd+K", "Ctrl+Ctrl+K"},    {"cmd+K", "cmd+K"},       {"Cmd", "Cmd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(display_shortcut(in), out) << in;
}

TEST(FileMenu, EntriesShortcutsAndCommandsInOrder) {
    const std::size_t sub = 999;
    expect_rows(file_menu({}),
                {{"New Image\u2026", "Ctrl+N", index_of<a::NewImage>()},
                 {"New from Clipboard", "Ctrl+Shift+N", index_of<a::NewFromClipboard>()},
                 {"Open\u2026", "Ctrl+O", index_of<a::Open>()},
                 {"Open Recent", "", sub},
                 {"-", "", 0},
                 {"Save", "Ctrl+S", index_of<a::Save>()},
                 {"Save As\u2026", "Ctrl+Shift+S", index_of<a::SaveAs>()},
                 {"Save All", "Ctrl+Alt+S", index_of<a::SaveAll>()},
                 {"Export\u2026", "Ctrl+Shift+E", index_of<a::Export>()},
                 {"Export as Guide (HTML, Word, PowerPoint, Markdown)\u2026", "",
                  index_of<a::ExportGuide>()},
                 {"Batch Convert\u2026", "", index_of<a::BatchConvert>()},
                 {"-", "", 0},
                 {"Print\u2026", "Ctrl+P", index_of<a::Print>()},
                 {"-", "", 0},
                 {"Close", "Ctrl+W", index_of<a::Close>()},
                 {"Close All", "Ctrl+Alt+W", index_of<a::CloseAll>()},
                 {"-", "", 0},
                 {"Preferences\u2026", "Ctrl+,", index_of<a::Preferences>()},
                 {"Quit Quillotype", "Ctrl+Q", index_of<a::Quit>()}});
    // "…" is one character (three bytes), never three full stops.
    EXPECT_EQ(file_menu({})[0].label, "New Image\xE2\x80\xA6");
}

TEST(FileMenu, RecentFilesShownWholeAsTextWhileTheCommandKeepsTheBytes) {
    EXPECT_TRUE(file_menu({})[3].children.empty()) << "an empty list opens an empty sub-menu";

    const std::string bad = "/tmp/caf\xE9/shot \xFF.png";  // Latin-1 bytes, not UTF-8
    std::vector<std::string> recent = {"/home/u/b.png", bad};
    for (int i = 0; i < 10; ++i) recent.push_back("/x/" + std::to_string(i) + ".png");
    auto menu = file_menu(recent);
    auto& entries = menu[3].children;
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].label, "/home/u/b.png");
    EXPECT_EQ(entries[1].label, "/tmp/caf\uFFFD/shot \uFFFD.png");
    EXPECT_TRUE(entries[1].shortcut.empty());
    std::vector<Action> actions;
    choose(entries[1], actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<a::OpenPath>(actions[0]).path, bad);
    EXPECT_EQ(entries[11].label, "/x/9.png");
}

TEST(EditMenu, EntriesAndSubMenus) {
    const std::size_t sub = 999;
    const auto menu = edit_menu();
    expect_rows(menu, {{"Undo", "Ctrl+Z", index_of<a::Undo>()},
                       {"Redo", "Ctrl+Shift+Z", index_of<a::Redo>()},
                       {"-", "", 0},
                       {"Cut", "Ctrl+X", index_of<a::Cut>()},
                       {"Copy", "Ctrl+C", index_of<a::Copy>()},
                       {"Copy All", "Ctrl+Alt+C", index_of<a::CopyAll>()},
                       {"Paste", "Ctrl+V", index_of<a::Paste>()},
                       {"Duplicate", "Ctrl+Shift+D", index_of<a::Duplicate>()},
                       {"Delete", "", index_of<a::Delete>()},
                       {"-", "", 0},
                       {"Select All", "Ctrl+A", index_of<a::SelectAll>()},
                       {"Deselect All", "Ctrl+D", index_of<a::DeselectAll>()},
                       {"Invert Selection", "Ctrl+Shift+I", index_of<a::InvertSelection>()},
                       {"-", "", 0},
                       {"Arrange", "", sub},
                       {"Align", "", sub},
                       {"Flatten", "Ctrl+Shift+T", index_of<a::Flatten>()},
                       {"Flatten All", "", index_of<a::FlattenAll>()}});
    // The menu order differs from the commands' order: each label its own.
    expect_rows(menu[14].children, {{"Bring to Front", "", index_of<a::BringToFront>()},
                                    {"Bring Forward", "", index_of<a::BringForward>()},
                                    {"Send Backward", "", index_of<a::SendBackward>()},
                                    {"Send to Back", "", index_of<a::SendToBack>()}});
    const char* align[] = {"Left",   "Center", "Right",  "Top", "Middle",
                           "Bottom", "Distribute Horizontally", "Distribute Vertically"};
    auto aligns = menu[15].children;
    ASSERT_EQ(aligns.size(), 8u);
    for (std::uint8_t code = 0; code < 8; ++code) {
        EXPECT_EQ(aligns[code].label, align[code]);
        EXPECT_TRUE(aligns[code].shortcut.empty());
        std::vector<Action> actions;
        choose(aligns[code], actions);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(std::get<a::Align>(actions[0]).mode, code) << align[code];
    }
}

TEST(CaptureMenu, FixedEntriesThenOneEntryPerPresetWithItsOwnCopy) {
    const auto fixed = capture_menu({});
    expect_rows(fixed, {{"Capture Window\u2026", "", index_of<a::ShowCaptureWindow>()},
                        {"Repeat Last Capture", "", index_of<a::RepeatLastCapture>()},
                        {"Webcam Photo", "", index_of<a::WebcamPhoto>()},
                        {"-", "", 0}});

    std::vector<core::CapturePreset> presets(4);
    presets[0].name = "Region";
    presets[0].hotkey = "Ctrl+Shift+C";
    presets[0].delay.seconds = 7;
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
    EXPECT_EQ(menu[7].shortcut, "");

    std::vector<Action> actions;
    choose(menu[4], actions);
    choose(menu[5], actions);
    presets[0].delay.seconds = 1;  // a later change does not reach the command
    ASSERT_EQ(actions.size(), 2u);
    const auto& first = std::get<a::CaptureWithPreset>(actions[0]).preset;
    EXPECT_EQ(first.delay.seconds, 7u);
    EXPECT_EQ(first.hotkey, std::optional<std::string>("Ctrl+Shift+C"));
    EXPECT_EQ(std::get<a::CaptureWithPreset>(actions[1]).preset.id, "second");
}

TEST(ImageMenu, EntriesAndTheTwoRotations) {
    expect_rows(image_menu(),
                {{"Crop", "Ctrl+K", index_of<a::Crop>()},
                 {"Crop to Selection", "", index_of<a::CropToSelection>()},
                 {"Trim", "Ctrl+Shift+X", index_of<a::Trim>()},
                 {"Resize Image\u2026", "Ctrl+Shift+R", index_of<a::ResizeImage>()},
                 {"Canvas Size\u2026", "", index_of<a::CanvasSize>()},
                 {"Expand Canvas to Fit Objects", "", index_of<a::ExpandCanvas>()},
                 {"-", "", 0},
                 {"Rotate Right", "Ctrl+R", index_of<a::Rotate90>()},
                 {"Rotate Left", "", index_of<a::Rotate90>()},
                 {"Rotate 180\u00B0", "", index_of<a::Rotate180>()},
                 {"Rotate\u2026", "", index_of<a::RotateArbitrary>()},
                 {"Flip Horizontal", "", index_of<a::FlipHorizontal>()},
                 {"Flip Vertical", "", index_of<a::FlipVertical>()},
                 {"-", "", 0},
                 {"Grab Text", "Ctrl+Shift+G", index_of<a::GrabText>()},
                 {"Smart Redact\u2026", "", index_of<a::SmartRedact>()},
                 {"Auto Simplify", "", index_of<a::AutoSimplify>()},
                 {"-", "", 0},
                 {"Combine Images\u2026", "", index_of<a::CombineImages>()},
                 {"Create from Template\u2026", "", index_of<a::CreateFromTemplate>()},
                 {"Create Video from Images\u2026", "", index_of<a::CreateVideoFromImages>()}});
    auto menu = image_menu();
    EXPECT_TRUE(std::get<a::Rotate90>(*menu[7].action).clockwise);
    EXPECT_FALSE(std::get<a::Rotate90>(*menu[8].action).clockwise);
}

TEST(ToolsMenu, AllToolsWithAltLettersAndOnlyTheCurrentSelected) {
    const auto menu = tools_menu(core::Tool::crop);
    ASSERT_EQ(menu.size(), core::k_tool_count);
    const char* letters = "ANTDUIFVLWBYSMOPHCXEG";
    for (std::size_t i = 0; i < menu.size(); ++i) {
        const auto tool = static_cast<core::Tool>(i);
        SCOPED_TRACE(menu[i].label);
        EXPECT_EQ(menu[i].label, core::tools::label(tool));
        const std::string key = i == 0 || i == 22 ? "" : std::string("Alt+") + letters[i - 1];
        EXPECT_EQ(menu[i].shortcut, key);
        EXPECT_EQ(menu[i].selected, tool == core::Tool::crop);
        EXPECT_EQ(std::get<a::SelectTool>(*menu[i].action).tool, tool);
    }
    EXPECT_EQ(menu[0].label, "Select");
    EXPECT_EQ(menu[18].label, "Crop");
    EXPECT_EQ(menu[18].shortcut, "Alt+C");
}

TEST(ViewMenu, EntriesWithFixedLabels) {
    expect_rows(view_menu(), {{"Library", "Ctrl+1", index_of<a::ShowLibrary>()},
                              {"Editor", "", index_of<a::ShowEditor>()},
                              {"-", "", 0},
                              {"Zoom In", "Ctrl++", index_of<a::ZoomIn>()},
                              {"Zoom Out", "Ctrl+-", index_of<a::ZoomOut>()},
                              {"Actual Size", "Ctrl+0", index_of<a::ActualSize>()},
                              {"Zoom to Fit", "Ctrl+Shift+0", index_of<a::ZoomToFit>()},
                              {"-", "", 0},
                              {"Show/Hide Effects", "Ctrl+2", index_of<a::ToggleEffects>()},
                              {"Show/Hide Properties", "Ctrl+3", index_of<a::ToggleProperties>()},
                              {"Show/Hide Sidebar", "Ctrl+Alt+T", index_of<a::ToggleSidebar>()},
                              {"Next Capture", "Ctrl+]", index_of<a::NextItem>()},
                              {"Previous Capture", "Ctrl+[", index_of<a::PreviousItem>()}});
}

TEST(HelpMenu, ArticlesThenTheTwoDialogsThatReplaceTheCurrentOne) {
    std::optional<vocabulary::Dialog> dialog = vocabulary::dialog::Message{"x", "y"};
    auto menu = help_menu(dialog);
    const char* slugs[] = {"getting-started", "capturing", "capture-window", "recording",
                           "editing",         "image",     "library",        "sharing",
                           "troubleshooting"};
    ASSERT_EQ(menu.size(), 12u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(slugs[i]);
        EXPECT_EQ(menu[i].shortcut, i == 0 ? "F1" : "");
        EXPECT_EQ(std::get<a::ShowHelp>(*menu[i].action).slug, slugs[i]);
    }
    EXPECT_EQ(menu[0].label, "Getting Started");
    EXPECT_EQ(menu[8].label, "Permissions & Troubleshooting");
    EXPECT_EQ(menu[9].kind, Kind::Separator);
    EXPECT_EQ(menu[10].label, "Keyboard Shortcuts");
    EXPECT_EQ(menu[11].label, "About Quillotype");

    std::vector<Action> actions;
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
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string chosen;
        std::vector<std::string> after;
    };
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.push_back("/p/" + std::to_string(i));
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
        auto list = c.before;
        model::remember_program(list, c.chosen);
        EXPECT_EQ(list, c.after) << c.name;
    }
}

// [SECTION] Keyboard dispatch

frame::Event press(frame::Key key, bool ctrl = false, bool shift = false, bool alt = false,
                   bool repeat = false) {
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

frame::Event command(frame::Event::Kind kind) {
    frame::Event e;
    e.kind = kind;
    return e;
}

std::vector<std::size_t> dispatched(std::vector<frame::Event> events, bool text_focus,
                                    std::vector<Action>* out = nullptr) {
    frame::FrameInput input;
    input.reset(std::move(events), {}, {});
    std::vector<Action> actions;
    dispatch_keys(input, text_focus, actions);
    std::vector<std::size_t> indices;
    for (const auto& x : actions) indices.push_back(x.index());
    if (out) *out = std::move(actions);
    return indices;
}

TEST(ShortcutTable, ThirtyEightEntriesEachWithTheMenusNotation) {
    const auto table = shortcuts();
    ASSERT_EQ(table.size(), 38u);
    EXPECT_EQ(table[13].text, "Cmd+Shift+Z");
    EXPECT_TRUE(table[13].keys.command && table[13].keys.shift);
    EXPECT_EQ(table[13].keys.key, frame::Key::Z);
    EXPECT_EQ(table[27].keys.key, frame::Key::Plus) << "Cmd++ is the + key";
    EXPECT_EQ(table[37].keys.key, frame::Key::F1);
    EXPECT_FALSE(table[37].keys.command || table[37].keys.ctrl);
}

TEST(ShortcutDispatch, MostSpecificShortcutTakesThePress) {
    using K = frame::Key;
    struct Case {
        const char* name;
        frame::Event event;
        std::vector<std::size_t> expected;
    };
    const std::size_t tool = index_of<a::SelectTool>();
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
    dispatched({press(K::F1, false, true)}, false, &out);
    EXPECT_EQ(std::get<a::ShowHelp>(out[0]).slug, "getting-started");
    dispatched({press(K::A, false, true, true)}, false, &out);
    EXPECT_EQ(std::get<a::SelectTool>(out[0]).tool, core::Tool::arrow);
    dispatched({press(K::G, false, false, true)}, false, &out);
    EXPECT_EQ(std::get<a::SelectTool>(out[0]).tool, core::Tool::grab_text);
}

TEST(ShortcutDispatch, TextFocusKeepsEditingKeysForTheField) {
    using K = frame::Key;
    struct Case {
        const char* name;
        frame::Event event;
        std::vector<std::size_t> expected;
    };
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
    EXPECT_TRUE(input.key_pressed(K::Z));
}

TEST(ShortcutDispatch, OrderAndConsumedPresses) {
    using K = frame::Key;
    // Clipboard commands first, then the table by modifier count, then tools.
    const auto order = dispatched({press(K::A, false, false, true), press(K::S, true),
                                   command(frame::Event::Kind::Paste), press(K::Z, true, true),
                                   command(frame::Event::Kind::Cut)},
                                  false);
    EXPECT_EQ(order, (std::vector<std::size_t>{index_of<a::Paste>(), index_of<a::Cut>(),
                                               index_of<a::Redo>(), index_of<a::Save>(),
                                               index_of<a::SelectTool>()}));

    // Two presses of one shortcut in a frame append it once; matched presses
    // are gone for the widgets, others stay.
    frame::FrameInput input;
    input.reset({press(K::Z, true), press(K::Z, true, false, false, true), press(K::Q), press(K::Delete)},
                {}, {});
    std::vector<Action> actions;
    dispatch_keys(input, false, actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_FALSE(input.key_pressed(K::Z));
    EXPECT_TRUE(input.key_pressed(K::Q));
    EXPECT_TRUE(input.key_pressed(K::Delete));
}

}  // namespace
}  // namespace qy::app::menus
