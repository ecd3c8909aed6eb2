// What a new user meets first, driven with real X input through XTest:
// closing a tab with edits asks, the editor's keys win over the capture
// shortcuts while our window has the focus, a dialog opened from the
// keyboard shows without pointer motion, Escape closes an open menu, F1
// opens the help window, thin pictures open and autosave, and damaged
// library items leave the program running. Screenshots of the Keyboard
// Shortcuts card and of a CJK-named tab go to the build folder.

#include "app_fixture.hpp"

#include "app/frame/window.hpp"

#include "app/menus/menu_bar.hpp"
#include "app/menus/menus.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/shell/hotkeys.hpp"
#include "app/shell/help.hpp"
#include "app/shell/theme.hpp"
#include "capture/x11/x11_fixtures.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

using model::EditorDoc;
namespace dialog = vocabulary::dialog;

// X keysyms, as keys() takes them. Letters need no constant: the keysym of a Latin letter equals
// its character code, so 'w' is passed as it is.
constexpr std::uint32_t k_ctrl = 0xffe3, k_shift = 0xffe1, k_escape = 0xff1b, k_f1 = 0xffbe;

// Widgets are addressed by the label the last frame recorded, so a lookup tells what was drawn and
// not what the model holds now.
struct UserRun : AppRun {
    void focus() {
        take_focus();
        h->draw(2);  // the widgets are recorded
    }
    // A real click in the middle of a widget recorded by the last frame.
    void click(std::string_view label) {
        auto item = h->find(id, label);
        ASSERT_TRUE(item) << label;
        const auto [sx, sy] = h->screen_position(id);
        // The box is in window coordinates, XTest wants screen ones: with the window at x 100, a
        // box at 20 that is 40 wide is clicked at 100 + 20 + 20 = 140.
        ASSERT_TRUE(h->x_click(sx + static_cast<int>(item->box.x + item->box.w / 2),
                               sy + static_cast<int>(item->box.y + item->box.h / 2)));
        h->settle(20);
    }
    bool shown(std::string_view label) { return h->find(id, label).has_value(); }
    // A file-backed tab with an edit not saved yet.
    std::string edited_file(const std::string& name) {
        const auto path = (dir.path / name).string();
        EXPECT_TRUE(frame::write_png(solid(60, 40, {200, 200, 200, 255}), path).has_value());
        run(vocabulary::action::OpenPath{path});
        // The tab just opened is expected in front. The object goes straight into its document,
        // without pointer input, so the file on disk keeps the plain picture.
        auto& image = std::get<EditorDoc>(app->model.tabs.items[0]);
        image.document.add_object(box_object({5, 5, 10, 10}));
        EXPECT_TRUE(image.file_dirty());
        h->settle(5);
        return path;
    }
    template <class D>
    const D* current() const {
        // Null when no dialog is open or it is of another type. The pointer leads into the model's
        // dialog and dies with it.
        return app->model.dialog ? std::get_if<D>(&*app->model.dialog) : nullptr;
    }
};

std::filesystem::path build_file(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

// [SECTION] Closing a tab with edits

TEST(CloseWithEdits, CtrlWAsksAndCancelOrEscapeKeepTheTabDontSaveDropsIt) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.focus();
    run.edited_file("edited.png");

    // The three rounds share one tab: Cancel and Escape leave its edit unsaved, so the next Ctrl+W
    // has to ask again.
    run.keys({k_ctrl}, 'w');
    ASSERT_TRUE(run.current<dialog::CloseUnsaved>()) << "Ctrl+W asked";
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u) << "the tab waits for the answer";
    run.click("Cancel");
    EXPECT_FALSE(run.app->model.dialog);
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u);

    run.keys({k_ctrl}, 'w');
    ASSERT_TRUE(run.current<dialog::CloseUnsaved>());
    run.keys({}, k_escape);
    EXPECT_FALSE(run.app->model.dialog);
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u);

    run.keys({k_ctrl}, 'w');
    run.click("Don't Save");
    EXPECT_TRUE(run.app->model.tabs.items.empty());
}

TEST(CloseWithEdits, SaveWritesTheFileThenCloses) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.focus();
    const auto path = run.edited_file("kept.png");
    // Read after edited_file() has written the picture, so a different time at the end comes from
    // Save.
    const auto before = std::filesystem::last_write_time(path);
    run.keys({k_ctrl}, 'w');
    run.click("Save");
    EXPECT_EQ(run.next_toast(), "Saved " + path);
    run.h->settle(5);
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    EXPECT_NE(std::filesystem::last_write_time(path), before);
}

// The tab count goes 3, 2 once Close All has dropped the library tab, 1 after Don't Save, and
// stays 1 after Cancel.
TEST(CloseWithEdits, CloseAllAndTheSidebarButtonAskPerTabAndLibraryTabsJustClose) {
    UserRun run;
    run.make_library();
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    run.focus();
    run.edited_file("one.png");
    run.edited_file("two.png");
    run.app->model.tabs.add_capture(core::Document::create(solid(30, 30, {1, 2, 3, 255})), model::Tabs::Show::Now);
    ASSERT_EQ(run.app->model.tabs.items.size(), 3u);

    run.run(vocabulary::action::CloseAll{});
    run.h->settle(10);
    EXPECT_EQ(run.app->model.tabs.items.size(), 2u) << "the library tab closed without a question";
    ASSERT_TRUE(run.current<dialog::CloseUnsaved>());
    // A copy, since the next click replaces the dialog. Comparing names shows that the second
    // question is about the other file.
    const std::string first = run.current<dialog::CloseUnsaved>()->name;
    if (auto shot = run.h->screenshot(run.id)) (void)frame::write_png(*shot, build_file("close-all-asks.png"));
    run.click("Don't Save");
    ASSERT_TRUE(run.current<dialog::CloseUnsaved>()) << "the next edited tab asks in turn";
    EXPECT_NE(run.current<dialog::CloseUnsaved>()->name, first);
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u);
    run.click("Cancel");
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u) << "cancel stops Close All";

    // The close button shows on the hovered card.
    auto card = run.h->find(run.id, "card:0");
    ASSERT_TRUE(card);
    const auto [sx, sy] = run.h->screen_position(run.id);
    // Without the hover, card-close:0 would be missing from the last frame and click() would fail
    // at its lookup.
    ASSERT_TRUE(run.h->x_move(sx + static_cast<int>(card->box.x + card->box.w / 2),
                              sy + static_cast<int>(card->box.y + card->box.h / 2)));
    run.h->settle(10);
    run.click("card-close:0");
    EXPECT_TRUE(run.current<dialog::CloseUnsaved>()) << "the sidebar's close button asks too";
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u);
}

// [SECTION] Shortcuts: ours while focused, the desktop's otherwise

class RealShortcuts final : public model::ShortcutService {
public:
    // Passes both calls on unchanged, so presses reach the app from the real shell::Hotkeys, which
    // this object owns.
    explicit RealShortcuts(std::unique_ptr<shell::Hotkeys> h) : m_hotkeys(std::move(h)) {}
    std::vector<std::string> register_presets(const std::vector<core::CapturePreset>& p) override {
        return m_hotkeys->register_presets(p);
    }
    std::vector<std::string> poll() override { return m_hotkeys->poll(); }

private:
    std::unique_ptr<shell::Hotkeys> m_hotkeys;
};

// The same keys are pressed twice and the focus decides: Save As is asked once in the first half,
// a capture starts once in the second.
TEST(GlobalShortcuts, CtrlShiftSIsSaveAsInTheFocusedEditorAndACaptureElsewhere) {
    auto hotkeys = shell::Hotkeys::create([] {});
    ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
    UserRun run;
    run.shortcuts = std::make_shared<RealShortcuts>(std::move(*hotkeys));
    auto dialogs = std::make_shared<AnswerDialogs>();
    run.file_dialogs = dialogs;
    ASSERT_TRUE(run.start());
    run.open(core::Document::create(solid(50, 50, {9, 9, 9, 255})));
    run.app->model.show_library = false;
    run.h->settle(5);
    run.focus();
    // Gives up after 200 rounds of 10 ms, about two seconds, without failing by itself; the checks
    // after it decide.
    auto settle_until = [&](auto done) {
        // The presses come from the service's thread: frames poll for them.
        for (int i = 0; i < 200 && !done(); ++i) {
            run.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the service's thread
        }
    };

    run.keys({k_ctrl, k_shift}, 's');
    settle_until([&] { return dialogs->asked > 0; });
    EXPECT_EQ(dialogs->asked, 1) << "Save As asked for a file";
    EXPECT_EQ(dialogs->last_save.filters.front().name, "PNG");
    EXPECT_TRUE(run.captures->started().empty()) << "no capture from our own window";

    // Another program has the focus: the capture preset's shortcut.
    auto other = qy::capture::test::start_client({"--window", "700", "100", "200", "150"});
    ASSERT_TRUE(other);
    // --sync holds xdotool until the focus has moved; keys sent earlier would still go to the
    // editor.
    ASSERT_EQ(qy::capture::test::run({"xdotool", "windowfocus", "--sync",
                                      std::to_string(other->ids.front())}),
              0);
    run.h->settle(5);
    ASSERT_FALSE(run.focused());
    run.keys({k_ctrl, k_shift}, 's');
    settle_until([&] { return !run.captures->started().empty(); });
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started()[0].name, "Region Image");
    EXPECT_EQ(dialogs->asked, 1);
}

// [SECTION] Frames that follow a change without input

// The backdrop of a modal is drawn once the modal is on the screen; the
// frame kept is the last one the loop drew by itself.
TEST(Redraw, AKeyboardOpenedDialogIsOnScreenWithoutPointerMotion) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.focus();
    ASSERT_TRUE(run.h->screenshot(run.id));  // keeps every frame from now on
    run.h->settle(20);
    // The start-up frames are over by now, so the dialog is the one change between the two
    // pictures.
    auto before = run.h->frame().read_pixels(run.id);
    ASSERT_TRUE(before);
    run.keys({k_ctrl}, 'n');
    ASSERT_TRUE(run.current<dialog::NewImage>());
    auto after = run.h->frame().read_pixels(run.id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(frame::write_png(*before, build_file("redraw-before-dialog.png")));
    EXPECT_TRUE(frame::write_png(*after, build_file("redraw-keyboard-dialog.png")));
    // Eight pixels from the left and bottom edges, for instance (8, 592) in a picture 600 high: a
    // corner away from the dialog, where the backdrop alone makes a difference.
    const auto a = before->pixel(8, before->height() - 8), b = after->pixel(8, after->height() - 8);
    EXPECT_NE(a, b) << "the modal's backdrop covers the window";
}

// [SECTION] Menus and help

TEST(MenusByHand, EscapeClosesTheOpenMenuAndAnotherTitleOpensItsOwn) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.focus();
    // The last entry stands for its menu, being recorded while that menu is open. Asking
    // menu_body() for the label keeps the test valid when entries change.
    const auto file = menus::menu_body("File", run.app->model).back().label;
    const auto edit = menus::menu_body("Edit", run.app->model).back().label;
    run.click("menu:File");
    ASSERT_TRUE(run.shown(file));
    run.keys({}, k_escape);
    EXPECT_FALSE(run.shown(file)) << "Escape closed the menu";

    run.click("menu:File");
    ASSERT_TRUE(run.shown(file));
    // One click has to close File and open Edit; none is spent on closing first.
    run.click("menu:Edit");
    EXPECT_TRUE(run.shown(edit)) << "the other title opened its menu";
    EXPECT_FALSE(run.shown(file));
    run.click("menu:Edit");
    EXPECT_FALSE(run.shown(edit)) << "its own title closes it";
}

TEST(Help, F1AndTheHelpMenuOpenTheHelpWindow) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.focus();
    run.keys({}, k_f1);
    EXPECT_TRUE(run.app->help.open);
    // current is an index into articles(), so comparing slugs holds when articles are added or
    // moved.
    EXPECT_EQ(shell::help::articles()[run.app->help.current].slug, "getting-started");
    EXPECT_TRUE(run.shown("Search help")) << "the window is drawn";

    // Closed by hand, so that ShowHelp has to open the window again as well as pick the article.
    run.app->help.open = false;
    const auto last = shell::help::articles().back();
    run.run(vocabulary::action::ShowHelp{last.slug});
    run.h->settle(5);
    EXPECT_TRUE(run.app->help.open);
    EXPECT_EQ(shell::help::articles()[run.app->help.current].slug, last.slug);
}

TEST(Dialogs, KeyboardShortcutsListsEveryRowSideBySide) {
    UserRun run;
    ASSERT_TRUE(run.start());
    run.app->model.dialog = dialog::KeyboardShortcuts{};
    run.h->settle(10);
    auto shot = run.h->screenshot(run.id);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(frame::write_png(*shot, build_file("keyboard_shortcuts.png")));
    // A new row changes this count, and one put before the eleventh also shifts the index 10 used
    // below.
    EXPECT_EQ(menus::shortcut_list().size(), 29u);
    EXPECT_EQ(menus::shortcut_list()[10],
              (std::pair<std::string, std::string>{"Ctrl+N / Ctrl+O / Ctrl+S / Ctrl+Shift+S",
                                                   "New / Open / Save / Save As"}));
    auto modal = run.h->find(run.id, "qy-modal");
    ASSERT_TRUE(modal);
    EXPECT_GT(modal->box.w, 500) << "both columns have room";
    auto keys = run.h->find(run.id, "Ctrl+Shift+C");
    ASSERT_TRUE(keys);
    // The card is more than 500 wide, so 250 from its left edge is still short of the middle.
    EXPECT_GT(keys->box.x, modal->box.x + 250) << "the keys stand right of the descriptions";
}

// [SECTION] Texts

TEST(Texts, ACjkNamedTabIsDrawnFromAFallbackFace) {
    UserRun run;
    ASSERT_TRUE(run.start());
    const auto path = (run.dir.path / "截图 ✓.png").string();
    ASSERT_TRUE(frame::write_png(solid(80, 60, {30, 120, 200, 255}), path));
    run.run(vocabulary::action::OpenPath{path});
    run.h->settle(10);
    // ImGui works on one current context and each window has its own, so it is selected before the
    // font is asked for.
    ImGui::SetCurrentContext(run.h->imgui(run.id));
    const ImFont* font = shell::font({11});
    ASSERT_TRUE(font);
    // FindGlyph would return the fallback glyph for a missing character, this variant returns
    // null. 0x622A and 0x2713 occur in the file name and 0x4E00 does not.
    EXPECT_TRUE(font->FindGlyphNoFallback(0x622A)) << "截 is in the atlas";
    EXPECT_TRUE(font->FindGlyphNoFallback(0x2713)) << "✓ is in the atlas";
    EXPECT_FALSE(font->FindGlyphNoFallback(0x4E00)) << "characters not in use are not baked";
    auto shot = run.h->screenshot(run.id);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(frame::write_png(*shot, build_file("cjk_tab.png")));
}

TEST(Texts, TheOpenFailureToastNamesThePathOnce) {
    UserRun run;
    ASSERT_TRUE(run.start());
    const auto bad = (run.dir.path / "broken.png").string();
    { std::ofstream(bad) << "not a png"; }
    run.run(vocabulary::action::OpenPath{bad});
    const auto text = run.next_toast();
    // rfind from position 0 can match at the very start only, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Could not open " + bad + ": ", 0), 0u) << text;
    // The prefix has 15 characters, so the path begins at 15 and the search at 16: a hit would be
    // a second mention.
    EXPECT_EQ(text.find(bad, std::string("Could not open ").size() + 1), std::string::npos) << text;
}

// [SECTION] Thin pictures and damaged library items

TEST(ThinPictures, OpenNewImageCanvasAndAutosaveAtEverySize) {
    // Sides of 1 in both directions, up to 32767 long, with lengths at and next to 256 among them.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {1, 600}, {600, 1}, {1, 32767}, {255, 1}, {1, 256}, {257, 3}, {4097, 1}};
    UserRun run;
    run.make_library();
    ASSERT_TRUE(run.start());
    run.app->model.show_library = false;
    // App time, which moves on by 10 a round and so only grows: frames at 10 and 12.5, then 20 and
    // 22.5.
    double t = 10;
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto path = (run.dir.path / ("thin-" + std::to_string(w) + "x" + std::to_string(h) + ".png")).string();
        ASSERT_TRUE(frame::write_png(solid(w, h, {255, 0, 0, 255}), path));
        run.run(vocabulary::action::OpenPath{path});
        ASSERT_TRUE(std::get_if<EditorDoc>(&run.app->model.tabs.items[0]));
        run.h->settle(5);
        // New Image of that size joins the library; an edit is autosaved.
        run.app->model.tabs.add_capture(core::Document::create(solid(w, h, {255, 255, 255, 255})),
                                        model::Tabs::Show::Now);
        run.h->settle(5);
        // Now the capture and not the opened file, because it was added last and shown at once.
        auto& image = std::get<EditorDoc>(run.app->model.tabs.items[0]);
        image.document.add_object(box_object({0, 0, 1, 1}));
        // The first frame sees the edit, the second comes late enough for its autosave to start.
        // The loop then waits up to 300 rounds for the worker; had nothing started, it would end
        // at once and library_dirty() would still be true.
        run.at(t);
        run.at(t + 2.5);
        for (int i = 0; i < 300 && !run.app->model.autosave.autosaving.empty(); ++i) {
            run.h->settle(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: autosaves answer from a worker
        }
        EXPECT_FALSE(std::get<EditorDoc>(run.app->model.tabs.items[0]).library_dirty());
        t += 10;
    }
}

TEST(LibraryStart, ItemsThatCannotBeOpenedAreSkippedAndCountedInOneToast) {
    UserRun run;
    auto& library = run.make_library();
    ASSERT_TRUE(library.add_file("good", core::Document::create(solid(1, 600, {1, 1, 1, 255})), 3));
    ASSERT_TRUE(library.add_file("bad1", core::Document::create(solid(20, 20, {1, 1, 1, 255})), 2));
    ASSERT_TRUE(library.add_file("bad2", core::Document::create(solid(20, 20, {1, 1, 1, 255})), 1));
    // Overwritten after add_file() and before start(), so the library still lists three items
    // while two of them hold no readable project.
    for (const char* id : {"bad1", "bad2"})
        std::ofstream(run.library_root() / "Captures" / (std::string(id) + ".qyproj")) << "damaged";
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_all());
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).library_id, "good");
    EXPECT_EQ(run.next_toast(), "2 library items could not be opened");
    // Further frames give a second toast the chance to appear.
    run.h->settle(5);
    EXPECT_TRUE(run.app->model.toasts.empty()) << "told once";
}

}  // namespace
}  // namespace qy::app::test
