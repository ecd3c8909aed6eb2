// The dialogs in a real main window with real input: the modal frame's
// closing rules over every modal dialog, the image dialogs applied from the
// Image menu's keys, the quit question, the shortcuts card and About, and a
// contact sheet of them all in the build folder.

#include "app/dialogs/dialog.hpp"
#include "app/menus/shortcuts.hpp"

#include <imgui_internal.h>
#include "app_fixture.hpp"
#include "core/formats/project.hpp"
#include "core/model/edit.hpp"
#include "core/model/object/step_numbering.hpp"

#include <sys/stat.h>

namespace qy::app::test {
namespace {

namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;
using model::EditorDoc;
using vocabulary::Dialog;

// These are X keysyms for keys without a character. Printable keys need no constant, since their
// keysym equals the character code, as in key('7').
constexpr std::uint32_t k_escape = 0xff1b, k_return = 0xff0d, k_ctrl = 0xffe3, k_shift = 0xffe1;

std::filesystem::path build_file(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

struct DialogRun : AppRun {
    bool begin(const std::function<void(shell::Settings&)>& edit = {}) { return start_bare(edit); }
    void key(std::uint32_t keysym) { keys({}, keysym); }
    // Puts the dialog straight into the model, replacing any that was open, and skips the menu or
    // key that would normally build it. Frames must pass before its items can be found or clicked,
    // hence the settling and the two extra draws.
    void show(Dialog d) {
        app->model.dialog = std::move(d);
        h->settle(10);
        h->draw(2);
    }
    template <class D>
    D* current() {
        return app->model.dialog ? std::get_if<D>(&*app->model.dialog) : nullptr;
    }
    // Needs an active tab that holds an image: the index is not checked, and std::get throws when
    // the tab is a video. The reference points into the tab list, so the tests fetch it anew
    // instead of keeping it across changes to the tabs.
    EditorDoc& image() { return std::get<EditorDoc>(app->model.tabs.items[app->model.tabs.active]); }
};

core::Document picture(std::uint32_t w, std::uint32_t h) {
    return core::Document::create(solid(w, h, {40, 120, 200, 255}));
}

// [SECTION] The frame

struct Opened {
    const char* name;
    // A factory instead of a stored dialog, so that every showing starts from fresh values and
    // nothing done to one carries over to the next.
    std::function<Dialog(DialogRun&)> make;
};

// Feeds both the closing test and the contact sheet, so a modal dialog added here is covered by
// both. Each entry must draw the "qy-modal" frame; Preferences does not belong here, and the sheet
// adds it under its own item name. The names serve only as trace text for failures.
std::vector<Opened> modal_dialogs() {
    return {
        {"New Image", [](DialogRun&) { return Dialog(dialog::NewImage{}); }},
        {"Resize Image",
         [](DialogRun&) { return Dialog(dialog::ResizeImage{.width = 80, .height = 60}); }},
        {"Canvas Size",
         [](DialogRun&) { return Dialog(dialog::CanvasSize{.width = 80, .height = 60}); }},
        {"Rotate Image", [](DialogRun&) { return Dialog(dialog::RotateImage{}); }},
        {"Step Value", [](DialogRun&) { return Dialog(dialog::StepValue{1, "5"}); }},
        {"Create Image from Template",
         [](DialogRun&) {
             return Dialog(dialog::FromTemplate{.images = {solid(40, 30, {40, 120, 200, 255})}});
         }},
        {"Combine Images",
         [](DialogRun&) {
             return Dialog(dialog::CombineImages{
                 .images = {solid(40, 30, {40, 120, 200, 255}), solid(20, 30, {200, 40, 40, 255})}});
         }},
        {"Create Video from Images",
         [](DialogRun&) {
             return Dialog(dialog::VideoFromImages{.images = {solid(40, 30, {40, 120, 200, 255})}});
         }},
        {"Unsaved Changes", [](DialogRun&) { return Dialog(dialog::UnsavedChanges{2}); }},
        {"Keyboard Shortcuts", [](DialogRun&) { return Dialog(dialog::KeyboardShortcuts{}); }},
        {"About", [](DialogRun&) { return Dialog(dialog::About{}); }},
        {"Message", [](DialogRun&) { return Dialog(dialog::Message{"Capture failed", "No screen."}); }},
        {"Allow Screen Recording", [](DialogRun&) { return Dialog(dialog::AllowScreenRecording{}); }},
        {"Batch Convert Images", [](DialogRun&) { return Dialog(dialog::BatchConvert{{"/tmp/a.png"}}); }},
        {"Export", [](DialogRun&) { return Dialog(dialog::Export{core::ImageFormat::Jpeg}); }},
        {"Upload via FTP / SFTP",
         [](DialogRun&) { return Dialog(dialog::FtpUpload{"sftp://h/up/", "me", "pw"}); }},
    };
}

TEST(DialogFrame, EscapeAndABackdropClickCloseEveryModalWithoutApplying) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    r.open(picture(80, 60));
    r.h->settle(5);
    for (const Opened& o : modal_dialogs()) {
        for (const bool by_click : {false, true}) {
            SCOPED_TRACE(std::string(o.name) + (by_click ? ", backdrop click" : ", Escape"));
            r.show(o.make(r));
            auto modal = r.h->find(r.id, "qy-modal");
            ASSERT_TRUE(modal);
            EXPECT_GE(modal->box.w, dialogs::k_modal_min_width);
            // The click lands 6 units in from the left and bottom edges, in the corner of the
            // window and so outside the modal's box.
            if (by_click)
                r.click_at(6, r.h->window(r.id).context().height() - 6);
            else
                r.key(k_escape);
            EXPECT_FALSE(r.app->model.dialog.has_value());
            EXPECT_EQ(r.app->model.tabs.items.size(), 1u) << "nothing was created";
            EXPECT_EQ(r.image().document.base.width(), 80u) << "nothing was applied";
            EXPECT_TRUE(r.image().document.history().undo.empty());
            // This matters for the Unsaved Changes entry: dismissing the question must not count
            // as consent to quit. The window count after it shows that the main window is still
            // there.
            EXPECT_FALSE(r.app->model.quit_confirmed);
            EXPECT_EQ(r.h->frame().window_ids().size(), 1u);
        }
    }
}

TEST(DialogFrame, EnterInStepValuesFieldApplies) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    auto doc = picture(80, 60);
    core::StepObj step;
    step.center = {40, 30};
    step.size = 24;
    step.value = 2;
    core::Object o;
    o.kind = step;
    const auto id = doc.add_object(o);
    r.open(std::move(doc));
    r.h->settle(5);
    // The text holds a single character, so one BackSpace empties the field whether the cursor
    // stands at its end or the text is selected. The 7 typed next is then the whole value, not
    // part of 27 or 72.
    r.show(dialog::StepValue{id, "2"});
    // The field has the keyboard: what is typed goes in at once.
    r.keys({}, 0xff08);  // BackSpace
    r.key('7');
    EXPECT_EQ(r.current<dialog::StepValue>()->text, "7");
    r.key(k_return);
    EXPECT_FALSE(r.app->model.dialog);
    // The typed text has become the number 7 on the same object, found again by the id it had
    // before the dialog opened.
    EXPECT_EQ(std::get<core::StepObj>(r.image().document.find(id)->kind).value, 7u);
    EXPECT_EQ(r.image().document.history().undo.back().label, "Step Value");
}

TEST(DialogFrame, ApplyWithAVideoOrNoTabClosesWithoutAChange) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    // No tab: Resize closes at once, the others close on their primary.
    r.show(dialog::ResizeImage{.width = 10, .height = 10});
    // No key is pressed here: the frames drawn inside show are enough for the resize dialog to
    // close itself when there is no image to resize.
    EXPECT_FALSE(r.app->model.dialog);
    // Enter stands for the primary button. The step dialog names object 1 although no document
    // exists, so applying must cope with a missing target without making a tab or a toast.
    for (Dialog d : {Dialog(dialog::RotateImage{}), Dialog(dialog::CanvasSize{.width = 9, .height = 9}),
                     Dialog(dialog::StepValue{1, "3"})}) {
        r.show(std::move(d));
        r.key(k_return);
        EXPECT_FALSE(r.app->model.dialog);
        EXPECT_TRUE(r.app->model.tabs.items.empty());
        EXPECT_TRUE(r.app->model.toasts.empty());
    }
    // A video tab.
    r.app->model.tabs.items.emplace_back(model::VideoDoc::open(r.dir.path / "none.mp4", std::nullopt));
    // The tab was appended to the list directly, so the active index has to be set by hand.
    // Without an active video the rest would only repeat the case with no tab.
    r.app->model.tabs.active = 0;
    r.show(dialog::RotateImage{});
    r.key(k_return);
    EXPECT_FALSE(r.app->model.dialog);
    EXPECT_TRUE(std::holds_alternative<model::VideoDoc>(r.app->model.tabs.items[0]));
}

// [SECTION] The image dialogs from the menu's keys

TEST(ImageDialogs, CtrlShiftRFiftyPercentEnterHalvesTheImageAndTheLibraryProject) {
    DialogRun r;
    r.make_library();
    ASSERT_TRUE(r.begin());
    // The capture goes in through the library, not as a plain document, so it has a stored project
    // to compare with later. The returned id is the key for that lookup.
    const auto id = r.app->model.tabs.add_capture(picture(200, 120), model::Tabs::Show::Now);
    ASSERT_TRUE(id);
    r.app->model.show_library = false;
    r.h->settle(5);
    r.keys({k_ctrl, k_shift}, 'r');
    ASSERT_TRUE(r.current<dialog::ResizeImage>());
    EXPECT_EQ(r.current<dialog::ResizeImage>()->width, 200u);
    // Type 50 into the scale field: a double-click turns it into text.
    auto scale = r.h->find(r.id, "##scale");
    ASSERT_TRUE(scale);
    const auto [sx, sy] = r.h->screen_position(r.id);
    // Item boxes are relative to the window while XTest moves the pointer on the whole screen, so
    // the window's screen position is added to the middle of the box.
    const int cx = sx + static_cast<int>(scale->box.x + scale->box.w / 2);
    const int cy = sy + static_cast<int>(scale->box.y + scale->box.h / 2);
    ASSERT_TRUE(r.h->x_move(cx, cy));
    // Ctrl is held around a single click, which is how Dear ImGui turns a slider or drag field
    // into a text field. It must be released again before the digits, or they would arrive as
    // shortcuts.
    ASSERT_TRUE(r.h->x_key(k_ctrl, true));
    ASSERT_TRUE(r.h->x_click(cx, cy));
    ASSERT_TRUE(r.h->x_key(k_ctrl, false));
    r.h->settle(10);
    // Selecting the old text makes the digits replace it; otherwise 50 would be added to the
    // percentage already there.
    r.keys({k_ctrl}, 'a');
    r.key('5');
    r.key('0');
    r.key(0xff09);  // Tab: the field is left, its value taken
    // Half of 200 × 120 is 100 × 60. The dialog's numbers change as soon as the field is left,
    // while the picture itself waits for Enter.
    EXPECT_EQ(r.current<dialog::ResizeImage>()->width, 100u);
    EXPECT_EQ(r.current<dialog::ResizeImage>()->height, 60u);
    r.key(k_return);
    EXPECT_FALSE(r.app->model.dialog);
    EXPECT_EQ(r.image().document.base.width(), 100u);
    EXPECT_EQ(r.image().document.base.height(), 60u);
    EXPECT_EQ(r.image().document.history().undo.back().label, "Resize Image");
    // After the autosave the library's project holds the half size too.
    r.clock->now += 10;
    // Two conditions are needed: the document may still have changes to store, or a save may
    // already be under way on the worker. Testing just one could end the wait between the two
    // stages.
    auto saving = [&] { return r.image().library_dirty() || !r.app->model.autosave.autosaving.empty(); };
    // Gives up after 300 rounds, about three seconds of sleeping plus the time of the frames. The
    // frames are part of the wait, because the window starts the autosave and takes in its result
    // while it runs them.
    for (int i = 0; i < 300 && saving(); ++i) {
        r.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the save runs on a worker
    }
    ASSERT_FALSE(saving());
    const auto entry = r.library->get(*id);
    ASSERT_TRUE(entry);
    // Loads the project from disk instead of asking the open document, so this proves what was
    // written. The entry's file name is relative to the library's root.
    auto stored = core::project::load(r.library_root() / entry->file);
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(stored->base.width(), 100u);
    // Undo restores the picture exactly.
    r.keys({k_ctrl}, 'z');
    // The document goes back to 200 wide although a save took place in between: autosaving does
    // not empty the undo history.
    EXPECT_EQ(r.image().document.base.width(), 200u);
}

TEST(ImageDialogs, CanvasSizeOpensOnTheCentreAndBigTargetsOnlyToast) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    r.open(picture(80, 60));
    r.h->settle(5);
    r.run(action::CanvasSize{});
    r.h->settle(5);
    auto* d = r.current<dialog::CanvasSize>();
    ASSERT_TRUE(d);
    // The anchors are numbered 0 to 8 for a 3 × 3 grid, so 4 is the middle cell.
    EXPECT_EQ(d->anchor, 4);
    EXPECT_EQ(d->width, 80u);
    // Cell 4 shows the filled dot, every other the ring.
    ImGui::SetCurrentContext(r.h->imgui(r.id));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(r.h->find(r.id, "anchor-" + std::to_string(i)));
    r.click("anchor-0");
    EXPECT_EQ(r.current<dialog::CanvasSize>()->anchor, 0);
    // 30000 × 30000 is past the pixel budget: a toast, nothing changed.
    r.current<dialog::CanvasSize>()->width = 30000;
    // The size is written into the open dialog in the model instead of being typed, and the next
    // frames draw it with these values before Apply is clicked.
    r.current<dialog::CanvasSize>()->height = 30000;
    r.h->draw(2);
    r.click("Apply");
    // The dialog closes even though applying failed; the toast is what tells the user.
    EXPECT_FALSE(r.app->model.dialog);
    ASSERT_EQ(r.app->model.toasts.size(), 1u);
    EXPECT_NE(r.app->model.toasts[0].text.find("Could not"), std::string::npos);
    EXPECT_EQ(r.image().document.base.width(), 80u);
    EXPECT_TRUE(r.image().document.history().undo.empty());
    // Emptied after each case, so that the next check for exactly one toast counts only its own.
    r.app->model.toasts.clear();

    r.show(dialog::ResizeImage{.width = 30000, .height = 30000});
    r.click("Resize");
    ASSERT_EQ(r.app->model.toasts.size(), 1u);
    EXPECT_TRUE(r.image().document.history().undo.empty());
    r.app->model.toasts.clear();

    r.show(dialog::NewImage{.width = 20000, .height = 20000});
    r.click("Create");
    ASSERT_EQ(r.app->model.toasts.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(r.app->model.toasts[0].text.rfind("Could not create the image: ", 0), 0u);
    EXPECT_EQ(r.app->model.tabs.items.size(), 1u);
}

TEST(ImageDialogs, ADoubleClickOnAStepBadgeOpensStepValue) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    auto doc = picture(300, 200);
    core::StepObj step;
    step.center = {150, 100};
    step.size = 40;
    step.value = 3;
    step.sequence = core::StepSequence::UpperLetters;
    core::Object o;
    o.kind = step;
    const auto id = doc.add_object(o);
    r.open(std::move(doc));
    r.app->model.settings.editor_zoom_on_open = shell::ZoomOnOpen::ActualSize;
    r.h->settle(10);
    // The request is queued on the document by hand, with no pointer input, and the frames that
    // follow turn it into the dialog.
    r.image().requests.push_back(editor::EditStepValue{id});
    r.h->draw(2);
    auto* d = r.current<dialog::StepValue>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->object_id, id);
    // The field shows the value the way the badge does: in an upper-case letter sequence 1 is A, 2
    // is B and 3 is C.
    EXPECT_EQ(d->text, "C");
}

// [SECTION] Quitting with unsaved files

struct QuitRun : DialogRun {
    std::string path;
    // Starts the window with one opened file that has an unsaved change, which is the state the
    // quit question needs. The result is false if the start failed or the edit did not mark the
    // file as changed, so callers must assert it.
    bool begin_with_edit() {
        if (!begin()) return false;
        path = (dir.path / "files" / "shot.png").string();
        std::filesystem::create_directories(dir.path / "files");
        EXPECT_TRUE(frame::write_png(solid(60, 40, {200, 200, 200, 255}), path).has_value());
        // Opened by path like a user's file, so that the tab is tied to a file on disk and can
        // have unsaved file changes.
        run(action::OpenPath{path});
        h->settle(5);
        core::ArrowObj arrow;
        arrow.start = {5, 5};
        arrow.end = {50, 30};
        core::Object o;
        o.kind = arrow;
        // The arrow is added through core::edit rather than straight onto the document, so it
        // counts as a user's edit.
        core::edit(image().document, "Arrow", [&](core::Document& d) { d.add_object(o); });
        return image().file_dirty();
    }
    // Only requests the close, as a window manager would. The question appears in the frames that
    // follow, so they have to be drawn before anything is clicked.
    void ask() {
        h->request_close(id);
        h->settle(10);
        h->draw(2);
    }
    // The program counts as running while exactly one window, the main one, is left.
    bool running() { return h->frame().window_ids().size() == 1; }
};

TEST(QuitCheck, CancelEscapeOrAnOutsideClickKeepRunningAndTheNextCloseAsksAgain) {
    QuitRun r;
    ASSERT_TRUE(r.begin_with_edit());
    const auto before = std::filesystem::last_write_time(r.path);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        r.ask();
        auto* d = r.current<dialog::UnsavedChanges>();
        ASSERT_TRUE(d) << "the close asks";
        EXPECT_EQ(d->count, 1u);
        EXPECT_TRUE(r.h->find(r.id, "1 file(s) have unsaved changes. Captures are always kept in "
                                    "the Library, but changes to opened files will be lost."));
        if (way == 0) r.click("Cancel");
        if (way == 1) r.key(k_escape);
        if (way == 2) r.click_at(5, 5);
        EXPECT_FALSE(r.app->model.dialog);
        r.h->settle(5);
        EXPECT_TRUE(r.running());
        // The file has to stay changed, not only for the user's sake: the next round relies on it
        // to be asked again.
        EXPECT_TRUE(r.image().file_dirty());
    }
    EXPECT_EQ(std::filesystem::last_write_time(r.path), before);
}

TEST(QuitCheck, QuitWithoutSavingLeavesTheFileAndSaveAllWritesIt) {
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save All & Quit" : "Quit Without Saving");
        QuitRun r;
        ASSERT_TRUE(r.begin_with_edit());
        const auto before = frame::read_png(r.path);
        ASSERT_TRUE(before);
        r.ask();
        r.click(save ? "Save All & Quit" : "Quit Without Saving");
        // Quitting takes some frames after the click, so the wait ends when the window is gone or
        // after 20 rounds.
        for (int i = 0; i < 20 && r.running(); ++i) r.h->settle();
        EXPECT_FALSE(r.running());
        const auto after = frame::read_png(r.path);
        ASSERT_TRUE(after);
        // Compares decoded pixels, so it does not matter whether the file was rewritten with the
        // same picture. Without saving the two must be equal; with saving they must differ by the
        // arrow.
        EXPECT_EQ(*after == *before, !save) << "the arrow is in the file only when saved";
    }
}

TEST(QuitCheck, ASaveAllThatFailsKeepsTheProgramRunning) {
    // Permission bits do not stop root, so the save would succeed and there would be no failure to
    // test.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    QuitRun r;
    ASSERT_TRUE(r.begin_with_edit());
    // Both the folder and the file lose write permission, which blocks overwriting the file in
    // place as well as writing a new one beside it. The folder gets its permission back before the
    // checks, because deleting its contents needs that, even after a failed check.
    const auto folder = r.dir.path / "files";
    ::chmod(folder.c_str(), 0555);
    ::chmod(r.path.c_str(), 0444);
    r.ask();
    r.click("Save All & Quit");
    r.h->settle(10);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(r.running());
    EXPECT_FALSE(r.app->model.quit_confirmed);
    bool told = false;
    // Any toast may carry the message, since others can be queued beside it. Only the start is
    // compared, as the reason after it comes from the system.
    for (const auto& t : r.app->model.toasts) told = told || t.text.rfind("Save failed: ", 0) == 0;
    EXPECT_TRUE(told);
    EXPECT_TRUE(r.image().file_dirty());
}

// [SECTION] The shortcuts card and About

TEST(ShortcutsCard, ListsTheTwentyNineRowsInAScrollingGrid) {
    // The comparison covers order as well as text, so moving, adding or rewording a row in the
    // program means changing it here too.
    const std::vector<std::pair<std::string, std::string>> golden = {
        {"Ctrl+Shift+C", "All-in-One capture"},
        // In the program these keys are its own commands (Save As, Export,
        // Flatten): the card says where they capture.
        {"Ctrl+Shift+S (outside Quillotype)", "Image capture"},
        {"Ctrl+Shift+V", "Video capture"},
        {"Ctrl+Shift+W", "Window capture"},
        {"Ctrl+Shift+E (outside Quillotype)", "Menu (delayed) capture"},
        {"Ctrl+Shift+T (outside Quillotype)", "Grab Text"},
        {"F / M / H", "\u2014 during selection: fullscreen / magnifier / help"},
        {"Enter / Esc", "\u2014 during selection: capture / clear or cancel"},
        {"Arrows / Shift+Arrows, Shift+drag", "\u2014 during selection: move / resize, square"},
        {"F1", "Help"},
        {"Ctrl+N / Ctrl+O / Ctrl+S / Ctrl+Shift+S", "New / Open / Save / Save As"},
        {"Ctrl+Z / Ctrl+Shift+Z", "Undo / Redo"},
        {"Ctrl+Alt+C", "Copy All (flattened)"},
        {"Ctrl+Shift+D", "Duplicate"},
        {"Ctrl+K / Ctrl+Shift+X / Ctrl+Shift+T", "Crop / Trim / Flatten"},
        {"Ctrl+Shift+R / Ctrl+R", "Resize / Rotate"},
        {"Ctrl+0 / Ctrl+Shift+0 / Ctrl++ Ctrl+-", "Actual size / Fit / Zoom"},
        {"Ctrl+1 / Ctrl+2 / Ctrl+3", "Library / Effects / Properties"},
        {"Ctrl+Alt+T", "Show/Hide Sidebar"},
        {"Ctrl+] / Ctrl+[", "Next / previous capture"},
        {"Alt+A, Alt+T, Alt+D, Alt+U", "Arrow, Text, Callout, Shape"},
        {"Alt+F, Alt+I, Alt+C, Alt+L", "Fill, Stamp, Crop, Selection"},
        {"Alt+W, Alt+X, Alt+P, Alt+H", "Magic Wand, Cut Out, Pen, Highlighter"},
        {"Alt+S, Alt+E, Alt+B, Alt+V, Alt+M", "Step, Eraser, Blur, Move, Magnify"},
        {"Alt+Y, Alt+O, Alt+N, Alt+G", "Simplify, Spotlight, Line, Grab Text"},
        {"Shift + drag", "Perfect square / straight line"},
        {"Alt + drag", "Resize from center"},
        {"Arrows (Shift = 10 px)", "Nudge object"},
        {"Space + drag / scroll", "Pan"},
    };
    EXPECT_EQ(menus::shortcut_list(), golden);

    DialogRun r;
    ASSERT_TRUE(r.begin());
    r.show(dialog::KeyboardShortcuts{});
    ImGui::SetCurrentContext(r.h->imgui(r.id));
    const ImGuiWindow* scroll = nullptr;
    // The grid is an ImGui child window, whose full name also carries its parent's name and an id,
    // so it is searched for by a part of the name. The list belongs to the current context, which
    // therefore has to be this window's.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("sc-scroll") != std::string_view::npos) scroll = w;
    ASSERT_TRUE(scroll);
    // The half unit on top of 420 allows for rounding in the layout.
    EXPECT_LE(scroll->Size.y, 420.5f);
    // A positive scroll range means that the rows are taller than the visible area.
    EXPECT_GT(scroll->ScrollMax.y, 0) << "the rows scroll";
    ASSERT_TRUE(r.h->find(r.id, "Ctrl+Shift+C"));
    r.click("Close");
    EXPECT_FALSE(r.app->model.dialog);
}

TEST(AboutDialog, ShowsTheVersionAndThePlatform) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    // The second round shows that the dialog opens again in full after being closed.
    for (int opening = 0; opening < 2; ++opening) {
        r.show(dialog::About{});
        EXPECT_TRUE(r.h->find(r.id, "Quillotype"));
        EXPECT_TRUE(r.h->find(r.id, "Version 1.0.0"));
        EXPECT_TRUE(r.h->find(r.id, "Linux (x86_64)"));
        r.click("Close");
        EXPECT_FALSE(r.app->model.dialog);
    }
    r.show(dialog::Message{"Saved", "The picture was saved."});
    r.key(k_return);
    EXPECT_FALSE(r.app->model.dialog) << "Enter closes a message";
}

// [SECTION] Contact sheet

// The modal's area of a screenshot, with a margin, pasted into a sheet.
void paste(core::RgbaImage& sheet, const core::RgbaImage& shot, const frame::ItemRecord& at,
           std::uint32_t ox, std::uint32_t oy, float scale) {
    // Boxes are in window units and the screenshot in pixels, so the margin is added before
    // scaling. With a scale of 2, a box at x = 100 starts at (100 - 8) × 2 = 184. Near an edge the
    // margin would reach outside the picture, so the start is held at 0 and the end at the shot's
    // size.
    const int x0 = std::max(0, static_cast<int>((at.box.x - 8) * scale));
    const int y0 = std::max(0, static_cast<int>((at.box.y - 8) * scale));
    const int x1 = std::min<int>(static_cast<int>(shot.width()), static_cast<int>((at.box.right() + 8) * scale));
    const int y1 = std::min<int>(static_cast<int>(shot.height()), static_cast<int>((at.box.bottom() + 8) * scale));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto sx = ox + static_cast<std::uint32_t>(x - x0), sy = oy + static_cast<std::uint32_t>(y - y0);
            // Pixels past the sheet's edge are dropped, but nothing clips to a single cell. A
            // modal with its margin must fit the cell size after scaling, or it runs into its
            // neighbour.
            if (sx < sheet.width() && sy < sheet.height())
                sheet.set_pixel(sx, sy, shot.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
        }
}

TEST(DialogSheet, EveryDialogDrawnIntoOneContactSheet) {
    DialogRun r;
    ASSERT_TRUE(r.begin());
    r.open(picture(640, 400));
    r.h->settle(5);
    std::vector<std::pair<Dialog, const char*>> shown;
    for (const Opened& o : modal_dialogs()) shown.emplace_back(o.make(r), "qy-modal");
    shown.emplace_back(dialog::Preferences{}, "Preferences");
    constexpr std::uint32_t cell_w = 700, cell_h = 640, columns = 4;
    // Rounds up so that a last, partly filled row gets its space: 17 dialogs in 4 columns give (17
    // + 3) / 4 = 5 rows.
    const auto rows = static_cast<std::uint32_t>((shown.size() + columns - 1) / columns);
    auto sheet = *core::RgbaImage::create(cell_w * columns, cell_h * rows);
    sheet.fill({30, 30, 30, 255});
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The dialog is moved out of the list, so each entry can be shown just once; its item name
        // stays behind for the lookup.
        r.show(std::move(shown[i].first));
        auto at = r.h->find(r.id, shown[i].second);
        ASSERT_TRUE(at) << i;
        auto shot = r.h->screenshot(r.id);
        ASSERT_TRUE(shot);
        // Screenshot pixels per window unit, which is above 1 on a scaled display.
        const float scale = static_cast<float>(shot->width()) / r.h->window(r.id).context().width();
        // Cells fill row by row: entry 5 lies in column 1 of row 1, so its corner is at 700, 640.
        paste(sheet, *shot, *at, static_cast<std::uint32_t>(i % columns) * cell_w,
              static_cast<std::uint32_t>(i / columns) * cell_h, scale);
        // Clearing the dialog and letting the window settle makes every shot start from a window
        // with none open, so no state of the last one shows in the next.
        r.app->model.dialog.reset();
        r.h->settle(5);
    }
    EXPECT_TRUE(frame::write_png(sheet, build_file("dialogs_contact_sheet.png")));
}

}  // namespace
}  // namespace qy::app::test
