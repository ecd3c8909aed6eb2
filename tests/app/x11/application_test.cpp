// The application object in its main window: start-up, the frame step,
// toasts, the empty state, opening and closing tabs, autosave, close and
// exit.

#include "app/frame/window.hpp"
#include "app/shell/theme.hpp"
#include "app_fixture.hpp"
#include "core/export/formats.hpp"
#include "core/library/store.hpp"
#include "core/render/render.hpp"

#include <GLFW/glfw3.h>

#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

using model::EditorDoc;
using model::VideoDoc;

// The EXPECT keeps a failed write from ending the caller, since a fatal ASSERT cannot be used in a
// function that returns a value. The path comes back as a string because the tabs' paths and the
// recent files are compared as strings.
std::string write_png_file(const std::filesystem::path& path, core::Rgba8 colour,
                           std::uint32_t w = 40, std::uint32_t h = 30) {
    EXPECT_TRUE(frame::write_png(solid(w, h, colour), path).has_value());
    return path.string();
}

// Sets nothing but the rectangle; the rest of the shape keeps its defaults. Document::add_object
// gives the object its id when it goes into a document.
core::Object rect_object(core::Rect r) {
    core::ShapeObj shape;
    shape.rect = r;
    core::Object o;
    o.kind = shape;
    return o;
}

// Null means either that there is no tab at `i` or that the tab holds something other than an
// image, such as a video or a placeholder still waiting to be read. The pointer leads into the tab
// list, so fetch it again after tabs are opened, closed or replaced.
const EditorDoc* image_at(application::QuillotypeApp& app, std::size_t i) {
    return i < app.model.tabs.items.size() ? std::get_if<EditorDoc>(&app.model.tabs.items[i])
                                           : nullptr;
}

// [SECTION] Start-up

TEST(AppStart, FilesOpenInTheFirstStepThenOneCapture) {
    // The run comes first because its private folder has to exist before the two pictures can be
    // written into it.
    AppRun run;
    const auto a = write_png_file(run.dir.path / "a.png", {255, 0, 0, 255});
    const auto b = write_png_file(run.dir.path / "b.png", {0, 255, 0, 255});
    ASSERT_TRUE(run.start({a, b}, true));
    EXPECT_TRUE(run.app->model.tabs.items.empty()) << "nothing opens before the first logic step";
    EXPECT_TRUE(run.app->model.show_library) << "no library: the Library view";
    // A single frame opens both files and starts the capture that start() was asked for with its
    // second argument.
    run.frame();
    ASSERT_EQ(run.app->model.tabs.items.size(), 2u);
    // Each file opens in front: the last one given is the active tab.
    EXPECT_EQ(image_at(*run.app, 0)->path, b);
    EXPECT_EQ(image_at(*run.app, 1)->path, a);
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    EXPECT_FALSE(run.app->model.show_library);
    // No preset was named, so the capture takes the first one in the settings.
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started()[0].id, run.app->model.settings.presets.front().id);
    // The list of recent files runs newest first: b was opened after a and stands before it.
    EXPECT_EQ(run.app->model.settings.recent_files, (std::vector<std::string>{b, a}));
}

// Pinned captures come first in library order, then the rest of the eight newest, newest first.
// The order of the `pinned` list plays no part, as it is only searched: {1, 22, 21} still gives 1,
// 21, 22.
TEST(AppStart, ReopensPinnedThenNewestWithoutTrash) {
    struct Case {
        const char* name;
        std::vector<int> pinned;   // indices into the 23 captures, 0 = oldest
        std::vector<int> trashed;
        std::vector<int> expected; // tab order
    };
    // The eight newest are 22 to 15. In the first case none of them is pinned, so 3 + 8 = 11 tabs
    // open. In the second 21 and 22 are pinned and still count towards the eight, which leaves 20
    // to 15 and 9 tabs. In the third, 22 is in the trash and drops out before the counting, so the
    // eight become 21 to 14; the trashed 2 stays closed although it is pinned.
    const std::vector<Case> cases = {
        {"3 pinned, none among the newest", {1, 4, 7}, {}, {1, 4, 7, 22, 21, 20, 19, 18, 17, 16, 15}},
        {"2 of the newest pinned", {1, 22, 21}, {}, {1, 21, 22, 20, 19, 18, 17, 16, 15}},
        {"trash never reopened", {1, 2}, {2, 22}, {1, 21, 20, 19, 18, 17, 16, 15, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run for each case gives it a private folder and library, so captures of one case
        // cannot turn up in the next.
        AppRun run;
        // The library has to be filled before start(), because the tabs are reopened while the
        // window opens; the checks below draw no frame first.
        auto& lib = run.make_library();
        for (int i = 0; i < 23; ++i) {
            auto doc = core::Document::create(solid(8, 6, {static_cast<std::uint8_t>(i), 0, 0, 255}));
            const bool pin = std::find(c.pinned.begin(), c.pinned.end(), i) != c.pinned.end();
            // The third argument orders the captures by age, a greater number being newer, so c22
            // is the newest.
            ASSERT_TRUE(lib.add_file("c" + std::to_string(i), doc, i, pin).has_value());
            if (std::find(c.trashed.begin(), c.trashed.end(), i) != c.trashed.end())
                lib.entries.back().trashed = true;
        }
        ASSERT_TRUE(run.start());
        std::vector<std::string> got;
        for (const auto& item : run.app->model.tabs.items)
            got.push_back(*model::library_identity(item));
        // The expected indices become library ids, 22 giving "c22", to be compared with the ids of
        // the tabs in their order.
        std::vector<std::string> want;
        for (int i : c.expected) want.push_back("c" + std::to_string(i));
        EXPECT_EQ(got, want);
        EXPECT_EQ(run.app->model.tabs.active, 0u);
        EXPECT_FALSE(run.app->model.show_library);
    }
}

TEST(AppStart, EmptyLibraryShowsTheLibraryViewAndPurgeRuns) {
    AppRun run;
    auto& lib = run.make_library();
    ASSERT_TRUE(lib.add_file("old", core::Document::create(solid(4, 4, {})), -5).has_value());
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.autodelete_days = 30; }));
    // No frame has been drawn yet, so the purge and the writing of the index both belong to
    // start-up.
    EXPECT_EQ(run.library->purged_days, 30u);
    EXPECT_EQ(run.library->saves, 1) << "the purged index is written";
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    EXPECT_TRUE(run.app->model.show_library);
    // The central area says what is missing instead of showing nothing.
    run.frame();
    EXPECT_TRUE(run.h->find(run.id, "central").has_value());
}

// [SECTION] Commands and the frame step

TEST(AppFrame, PendingQueuedWhileExecutingWaitsForTheNextFrame) {
    // Commands queued while a step runs its queue stay there until the next step. The test follows
    // one such command through two frames.
    AppRun run;
    // With a single preset in the settings, the repeated capture can lead to nothing but the
    // clipboard preset.
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) {
        s.presets.assign(1, core::CapturePreset::make("Clip", core::CaptureMode::AllInOne,
                                                      core::selection_kind::Clipboard{}));
    }));
    // The clipboard must hold a picture, or the second frame would have nothing to open and the
    // tab count would prove nothing.
    run.clipboard->held = solid(10, 10, {1, 2, 3, 255});
    // A clipboard preset queues New From Clipboard on `pending`: it must not
    // run in the step that queued it.
    run.app->model.pending.emplace_back(vocabulary::action::RepeatLastCapture{});
    run.frame();
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    // The one entry left is the follow-up command; RepeatLastCapture itself has been taken off the
    // queue.
    ASSERT_EQ(run.app->model.pending.size(), 1u);
    run.frame();
    EXPECT_EQ(run.app->model.tabs.items.size(), 1u);
}

TEST(AppFrame, ShortcutIdsBecomeCapturesOfThatPresetAndFailuresToastAfterStart) {
    // Stands in for the system's global shortcuts. Every registration reports the same failure,
    // and the counter shows how often the application registers its presets.
    struct Keys final : model::ShortcutService {
        std::vector<std::string> register_presets(const std::vector<core::CapturePreset>&) override {
            ++registrations;
            return {"Ctrl+Shift+C: taken by another program"};
        }
        // The exchange empties `pressed`, so a key press is handed over once and a later frame
        // does not start the capture again.
        std::vector<std::string> poll() override { return std::exchange(pressed, {}); }
        std::vector<std::string> pressed;
        int registrations = 0;
    };
    auto keys = std::make_shared<Keys>();
    AppRun run;
    // The service has to be set before start(), which copies the pointer into the services given
    // to the application.
    run.shortcuts = keys;
    ASSERT_TRUE(run.start());
    run.frame();
    EXPECT_EQ(keys->registrations, 1);
    // The first registration names no key, but a key another program holds
    // is said once.
    ASSERT_EQ(run.app->model.toasts.size(), 1u);
    EXPECT_EQ(run.app->model.toasts[0].text, "Global shortcuts are in use by another program");
    run.app->model.toasts.clear();
    // With the presets unchanged there is no new registration, so the failure is not announced a
    // second time.
    run.frame();
    EXPECT_TRUE(run.app->model.toasts.empty());

    // Window (Ctrl+Shift+W): keys the editor's table does not take.
    const auto& window = run.app->model.settings.presets.at(3);
    // An id that belongs to no preset is passed over; the one known id beside it still starts its
    // capture.
    keys->pressed = {window.id, "no-such-preset"};
    run.frame();
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started()[0].id, window.id);

    // A changed hotkey makes the next frame register the presets again. This time the toast quotes
    // the failure in full, unlike the general wording used after the first registration.
    run.app->model.settings.presets[0].hotkey = "Ctrl+Alt+9";
    run.frame();
    EXPECT_EQ(keys->registrations, 2);
    ASSERT_EQ(run.app->model.toasts.size(), 1u);
    EXPECT_EQ(run.app->model.toasts[0].text,
              "Some shortcuts could not be registered: Ctrl+Shift+C: taken by another program");
}

// [SECTION] Toasts

TEST(AppToasts, TenShowTogetherAndAllExpireAtThreeAndAHalfSeconds) {
    AppRun run;
    ASSERT_TRUE(run.start());
    // The clock is set before the toasts are made so that their lifetime counts from 10.0. The
    // second call at the same time draws them without using up any of it.
    run.at(10.0);
    for (int i = 0; i < 10; ++i) run.app->model.toast("toast " + std::to_string(i));
    run.at(10.0);
    for (int i = 0; i < 10; ++i) {
        auto item = run.h->find(run.id, "toast " + std::to_string(i));
        ASSERT_TRUE(item.has_value()) << i;
        if (i > 0) {
            auto prev = run.h->find(run.id, "toast " + std::to_string(i - 1));
            // Toasts are stacked downwards in the order they were made, so the top of each is
            // compared with the bottom of the one before.
            EXPECT_NEAR(item->box.y - prev->box.bottom(), 4.0f, 0.5f) << "stacked 4 points apart";
        }
    }
    // The newest ends 140 points above the bottom edge, centred.
    auto last = *run.h->find(run.id, "toast 9");
    // The window is 1280 by 820 points: the stack ends at 820 - 140 = 680, and its centre lies at
    // 1280 / 2 = 640.
    EXPECT_NEAR(last.box.bottom(), 820 - 140, 1.0f);
    EXPECT_NEAR(last.box.x + last.box.w / 2, 640, 1.0f);
    // The deadline is measured on GLFW's running clock, not on the hand-moved one. A frame must be
    // due within about a quarter of a second, or toasts would stay on an idle window after they
    // expire.
    EXPECT_LE(run.h->frame().next_deadline() - glfwGetTime(), 0.26) << "redraws while toasts show";

    // 10.0 + 3.5 = 13.5, so a hundredth of a second earlier the ten toasts are still there. These
    // values are exact in binary, which lets the next step test the very moment of expiry.
    run.at(13.49);
    EXPECT_EQ(run.app->model.toasts.size(), 10u);
    run.at(13.5);  // expiry equal to the frame's time: gone in that frame
    EXPECT_TRUE(run.app->model.toasts.empty());
    EXPECT_FALSE(run.h->find(run.id, "toast 0").has_value());
}

// [SECTION] Opening and closing

TEST(AppOpen, FilesByExtensionAndFailures) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame();
    const auto png = write_png_file(run.dir.path / "shot.mp4.png", {9, 9, 9, 255});
    // This file is not created. A video tab opens for it all the same, so the choice between video
    // and image rests on the name and not on the content.
    const auto mov = (run.dir.path / "clip.MOV").string();
    const auto bad = (run.dir.path / "broken.png").string();
    { std::ofstream(bad) << "not a png"; }
    auto& app = *run.app;

    // Calling execute() directly, instead of going through `pending`, makes the result visible at
    // once without drawing a frame.
    app.execute(run.h->window(run.id).context(), vocabulary::action::OpenPath{png});
    ASSERT_NE(image_at(app, 0), nullptr) << "\".mp4\" before \".png\" is an image";
    app.execute(run.h->window(run.id).context(), vocabulary::action::OpenPath{mov});
    ASSERT_TRUE(std::holds_alternative<VideoDoc>(app.model.tabs.items[0]))
        << "upper-case MOV is a video";
    app.execute(run.h->window(run.id).context(), vocabulary::action::OpenPath{png});
    EXPECT_EQ(app.model.tabs.items.size(), 3u) << "the same file twice gives two tabs";
    // A copy, not a reference: it has to keep the list as it was before the failed open.
    const auto recent = app.model.settings.recent_files;

    app.execute(run.h->window(run.id).context(), vocabulary::action::OpenPath{bad});
    EXPECT_EQ(app.model.tabs.items.size(), 3u);
    EXPECT_EQ(app.model.settings.recent_files, recent) << "a failed open is not recent";
    ASSERT_EQ(app.model.toasts.size(), 1u);
    const auto& text = app.model.toasts[0].text;
    // rfind with position 0 looks at the start of the text and nowhere else, so a result of 0
    // means the toast begins with this prefix.
    EXPECT_EQ(text.rfind("Could not open " + bad + ": ", 0), 0u) << text;
    EXPECT_GT(text.size(), ("Could not open " + bad + ": ").size()) << "the error follows";
}

TEST(AppOpen, CloseKeepsTheRightTabActive) {
    struct Case {
        const char* name;
        std::size_t active, close;
        std::vector<std::string> left;
        std::size_t active_after;
    };
    // The active index follows its tab. With C active at 2, closing A moves C to 1. Closing the
    // active tab hands over to the one that takes its place, or to the last one when there is
    // none: closing C at 2 leaves two tabs and index 1. Closing index 3 of three tabs changes
    // nothing.
    const std::vector<Case> cases = {
        {"C active, close C", 2, 2, {"A", "B"}, 1},
        {"A active, close A", 0, 0, {"B", "C"}, 0},
        {"C active, close A", 2, 0, {"B", "C"}, 1},
        {"B active, close C", 1, 2, {"A", "B"}, 1},
        {"index out of range", 1, 3, {"A", "B", "C"}, 1},
    };
    // One run serves the whole table, because each case rebuilds the tab list and sets the active
    // index itself.
    AppRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.model.tabs.items.clear();
        for (const char* n : {"A", "B", "C"})
            app.model.tabs.items.emplace_back(VideoDoc::open(n, std::nullopt));
        app.model.tabs.active = c.active;
        app.model.tabs.close_item(c.close);
        std::vector<std::string> left;
        for (const auto& item : app.model.tabs.items) left.push_back(std::get<VideoDoc>(item).path);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(app.model.tabs.active, c.active_after);
    }
    app.model.tabs.items.clear();
    app.model.tabs.items.emplace_back(VideoDoc::open("only", std::nullopt));
    app.model.tabs.active = 0;
    app.model.tabs.close_item(0);
    EXPECT_TRUE(app.model.tabs.items.empty());
    // An empty tab list keeps 0 as its active index, so code that reads the active tab has to
    // check for an empty list first.
    EXPECT_EQ(app.model.tabs.active, 0u);
}

TEST(AppOpen, LibraryItemOpensOnceAndActivatesOnRequest) {
    AppRun run;
    auto& lib = run.make_library();
    ASSERT_TRUE(lib.add_file("x", core::Document::create(solid(4, 4, {1, 1, 1, 255})), 1).has_value());
    ASSERT_TRUE(lib.add_file("y", core::Document::create(solid(4, 4, {2, 2, 2, 255})), 2).has_value());
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    ASSERT_EQ(app.model.tabs.items.size(), 2u);  // y (newest), then x
    // The extra tab in front moves y to index 1 and x to index 2. The two checks below can then
    // tell a tab that was activated from one that was merely first.
    app.model.tabs.items.emplace(app.model.tabs.items.begin(),
                                 VideoDoc::open("front", std::nullopt));
    app.model.tabs.active = 0;
    app.model.show_library = true;
    // The capture already has a tab, so asking for it again adds none; Behind also leaves the
    // active tab alone.
    app.model.tabs.open_library_item("x", model::Tabs::Show::Behind);
    EXPECT_EQ(app.model.tabs.items.size(), 3u);
    EXPECT_EQ(app.model.tabs.active, 0u) << "without activation nothing changes";
    app.model.tabs.open_library_item("x", model::Tabs::Show::Now);
    EXPECT_EQ(app.model.tabs.items.size(), 3u);
    EXPECT_EQ(app.model.tabs.active, 2u);
    EXPECT_FALSE(app.model.show_library);
    // An id the library does not know adds no tab.
    app.model.tabs.open_library_item("missing", model::Tabs::Show::Now);
    EXPECT_EQ(app.model.tabs.items.size(), 3u);
}

// Start-up reads only the tab it shows; the others are placeholders until
// a worker has read them after the first frame.
namespace {

// A library of captures c0 … c{n-1} (c{n-1} newest), each a solid colour
// whose red is its number.
void seed(FolderLibrary& lib, int n) {
    // A failed ASSERT leaves seed() but not the test that called it; the checks on the tab ids in
    // the callers then show the gap.
    for (int i = 0; i < n; ++i) {
        auto doc = core::Document::create(solid(6, 4, {static_cast<std::uint8_t>(i), 9, 9, 255}));
        ASSERT_TRUE(lib.add_file("c" + std::to_string(i), doc, i).has_value());
    }
}

// Tabs without a library identity appear as "?", so a stray file or video tab shows up in a
// comparison instead of being skipped.
std::vector<std::string> tab_ids(const application::QuillotypeApp& app) {
    std::vector<std::string> ids;
    for (const auto& item : app.model.tabs.items)
        ids.push_back(model::library_identity(item).value_or("?"));
    return ids;
}

}  // namespace

TEST(AppOpen, ReopenedTabsBeyondTheShownOneAreReadAfterTheFirstFrame) {
    AppRun run;
    seed(run.make_library(), 4);
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    const std::vector<std::string> order = {"c3", "c2", "c1", "c0"};
    ASSERT_EQ(tab_ids(app), order);
    ASSERT_NE(image_at(app, 0), nullptr) << "the shown tab is read before the first frame";
    for (std::size_t i = 1; i < app.model.tabs.items.size(); ++i) {
        // The placeholders already have their final places and names, which is why the tab order
        // can be checked before anything behind the shown tab has been read.
        const auto* pending = std::get_if<model::PendingDoc>(&app.model.tabs.items[i]);
        ASSERT_NE(pending, nullptr) << "tab " << i;
        EXPECT_FALSE(pending->reading) << "nothing else is read before the first frame";
        EXPECT_EQ(pending->title, order[i]) << "the card shows the library's name";
    }
    // De-duplication holds for placeholders too.
    app.model.tabs.open_library_item("c1", model::Tabs::Show::Behind);
    EXPECT_EQ(app.model.tabs.items.size(), 4u);

    ASSERT_TRUE(run.open_all());
    EXPECT_EQ(tab_ids(app), order) << "reading keeps the tab order";
    EXPECT_EQ(app.model.tabs.active, 0u);
    for (std::size_t i = 0; i < app.model.tabs.items.size(); ++i) {
        const EditorDoc* image = image_at(app, i);
        ASSERT_NE(image, nullptr);
        // The red value is the capture's number: tab 0 holds c3, tab 3 holds c0. A result put into
        // the wrong placeholder would show here even if the ids looked right.
        EXPECT_EQ(image->document.base.image().pixel(0, 0).r, 3 - i) << "tab " << i;
        EXPECT_FALSE(image->library_dirty()) << "a read tab has nothing to save";
    }
}

TEST(AppOpen, PlaceholderTabsKeepTheTabRules) {
    struct Case {
        const char* name;
        std::size_t active;            // set before the first frame
        std::string broken;            // a project that cannot be read
        std::string closed;            // closed while its read runs
        std::vector<std::string> tabs; // once every read is back
        std::string active_id;
    };
    // The tabs start as c4, c3, c2, c1, c0 at indices 0 to 4. In the second case c1 is active at 3
    // and moves to 2 when c2 goes. In the third c2 itself is active at 2; once it goes, c1 slides
    // into index 2 and becomes the active tab.
    const std::vector<Case> cases = {
        {"a broken project's tab goes", 0, "c2", "", {"c4", "c3", "c1", "c0"}, "c4"},
        {"the active tab stays when one before it goes", 3, "c2", "", {"c4", "c3", "c1", "c0"}, "c1"},
        {"a broken active tab gives way to the next", 2, "c2", "", {"c4", "c3", "c1", "c0"}, "c1"},
        {"a tab closed while read stays closed", 0, "", "c1", {"c4", "c3", "c2", "c0"}, "c4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppRun run;
        auto& lib = run.make_library();
        seed(lib, 5);
        // The project is overwritten after the library has listed it, so the entry looks sound and
        // the failure appears only when the file is read.
        if (!c.broken.empty())
            std::ofstream(run.library_root() / ("Captures/" + c.broken + ".qyproj"),
                          std::ios::binary | std::ios::trunc)
                << "not a project";
        ASSERT_TRUE(run.start());
        auto& app = *run.app;
        // The active tab has to be chosen before the first frame, because that frame is the one
        // that starts the reads.
        app.model.tabs.active = c.active;
        run.frame();
        if (!c.closed.empty()) {
            const auto ids = tab_ids(app);
            const auto at = std::find(ids.begin(), ids.end(), c.closed) - ids.begin();
            // The tab must still be a placeholder when it is closed; otherwise the case would not
            // cover a read whose tab has gone.
            ASSERT_TRUE(std::holds_alternative<model::PendingDoc>(app.model.tabs.items[at]));
            app.model.tabs.close_item(static_cast<std::size_t>(at));
        }
        ASSERT_TRUE(run.open_all());
        // open_all() stops as soon as no placeholder is left, which says nothing about the read of
        // a closed tab. Two more frames give its late result a chance to arrive and wrongly bring
        // the tab back.
        run.frame(2);
        EXPECT_EQ(tab_ids(app), c.tabs);
        // Fatal, because the next check uses the active index to reach into the list.
        ASSERT_LT(app.model.tabs.active, app.model.tabs.items.size());
        EXPECT_EQ(model::library_identity(app.model.tabs.items[app.model.tabs.active]),
                  c.active_id);
        // A tab that cannot be reopened is logged, and counted in one toast.
        if (c.broken.empty()) {
            EXPECT_TRUE(app.model.toasts.empty());
        } else {
            ASSERT_EQ(app.model.toasts.size(), 1u);
            EXPECT_EQ(app.model.toasts[0].text, "1 library item could not be opened");
        }
    }
}

TEST(AppOpen, ActivatingAPlaceholderReadsItAtOnceAndShowsItsName) {
    AppRun run;
    seed(run.make_library(), 3);
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    app.model.tabs.open_library_item("c0", model::Tabs::Show::Now);
    ASSERT_EQ(app.model.tabs.active, 2u) << "the placeholder itself is activated";
    EXPECT_EQ(app.model.tabs.items.size(), 3u);
    // The same step that sees it active starts its read, even in the first
    // frame; meanwhile the central area names the capture.
    run.frame();
    // The worker may finish within the same frame, and then the tab is already an image. The
    // checks on the placeholder therefore run only if it is still there.
    const auto* pending = std::get_if<model::PendingDoc>(&app.model.tabs.items[2]);
    if (pending) {
        EXPECT_TRUE(pending->reading);
        EXPECT_TRUE(run.h->find(run.id, "central").has_value());
    }
    ASSERT_TRUE(run.open_all());
    ASSERT_NE(image_at(app, 2), nullptr);
    // c0 has red 0, which shows that the placeholder's own capture was read and not a neighbour's.
    EXPECT_EQ(image_at(app, 2)->document.base.image().pixel(0, 0).r, 0);
    EXPECT_EQ(app.model.tabs.active, 2u);
}

TEST(AppOpen, TamperedLibraryPathsAreNeverOpenedOrWritten) {
    AppRun run;
    auto& lib = run.make_library();
    ASSERT_TRUE(lib.add_file("ok", core::Document::create(solid(4, 4, {1, 1, 1, 255})), 1).has_value());
    const auto outside = run.dir.path / "outside.qyproj";
    // A real project that would load, so its place outside the library is what has to keep it
    // closed, not a missing or damaged file.
    ASSERT_TRUE(core::project::save(core::Document::create(solid(4, 4, {})), outside).has_value());
    for (std::string file : {outside.string(), std::string("../outside.qyproj"),
                             std::string("Captures/../../outside.qyproj")}) {
        // Copying the good entry leaves the id and the path as the differences. The ids come out
        // as bad1, bad2 and bad3, since the list grows by one each time.
        auto entry = lib.entries.front();
        entry.e.id = "bad" + std::to_string(lib.entries.size());
        entry.e.file = file;
        lib.entries.push_back(entry);
    }
    ASSERT_TRUE(run.start());
    std::vector<std::string> opened;
    for (const auto& item : run.app->model.tabs.items)
        opened.push_back(*model::library_identity(item));
    EXPECT_EQ(opened, std::vector<std::string>{"ok"});
    // Neither file is created here: confined_path also accepts a path whose file does not exist,
    // as long as it stays inside the library.
    for (const char* f : {"Captures/x.qyproj", "Captures/2024-01/a b.qyproj"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(model::confined_path(run.library_root(), f).has_value());
    }
    // "a/../b" would end up inside the library and is refused all the same: a path with a \"..\"
    // step is not accepted, wherever it leads. The empty path is refused as well.
    for (const char* f : {"", "/etc/passwd", "../x", "a/../b", "a/../../x"}) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(model::confined_path(run.library_root(), f).has_value());
    }
    // A link inside the library that leads out of it.
    std::filesystem::create_symlink(run.dir.path, run.library_root() / "link");
    // Read as text, this path stays inside the library and has no \"..\" step. Refusing it takes
    // following the link on disk, which leads to the outside project made above.
    EXPECT_FALSE(model::confined_path(run.library_root(), "link/outside.qyproj").has_value());
}


// [SECTION] Autosave

// A library with one capture, opened as the active tab.
struct OneCapture {
    AppRun run;
    std::filesystem::path project, thumbnail;
    // A constructor cannot use ASSERT, which returns a value-less `return`, so failures are
    // recorded with EXPECT and the test goes on.
    OneCapture() {
        auto& lib = run.make_library();
        EXPECT_TRUE(lib.add_file("cap", core::Document::create(solid(64, 48, {200, 0, 0, 255})), 1)
                        .has_value());
        project = run.library_root() / "Captures/cap.qyproj";
        thumbnail = run.library_root() / ".thumbnails/cap.png";
        EXPECT_TRUE(run.start());
    }
    // Looks the tab up on every call, so no reference outlives a change of the tab list. It throws
    // if the first tab is missing or is not an image.
    EditorDoc& tab() { return std::get<EditorDoc>(run.app->model.tabs.items.at(0)); }
    // One call adds one object, so the number of objects on disk tells how many edits a write
    // contained.
    void edit() { tab().document.add_object(rect_object({5, 5, 10, 10})); }
    // Frames until the running autosaves have reported.
    void settle_autosave() {
        // The frames are needed as well as the waiting, since a worker's answer is taken in while
        // a frame runs. The hand-moved clock stands still meanwhile, so no later deadline is
        // reached by waiting. The limit is 400 rounds of 5 ms, about two seconds plus drawing.
        for (int i = 0; i < 400 && !run.app->model.autosave.autosaving.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: autosaves answer from a worker
            run.frame();
        }
        ASSERT_TRUE(run.app->model.autosave.autosaving.empty());
    }
    std::size_t objects_on_disk() {
        // Reads the project file afresh instead of asking the tab, so the count shows what was
        // really written.
        auto doc = core::project::load(project);
        EXPECT_TRUE(doc.has_value());
        return doc ? doc->objects.size() : 0;
    }
};

TEST(AppAutosave, FiresTwoSecondsAfterTheFirstEditAndIsNotPushedBack) {
    OneCapture t;
    auto& run = t.run;
    // The first step sets the time before the edit. The second, at the same time, notices the edit
    // and arms the deadline at 100 + 2 = 102.
    run.at(100.0);
    t.edit();
    run.at(100.0);
    EXPECT_EQ(run.app->model.autosave.autosave_due, 102.0);
    for (double now : {100.5, 101.0, 101.5, 101.99}) {
        t.edit();  // further edits do not move the deadline
        run.at(now);
        EXPECT_EQ(run.app->model.autosave.autosave_due, 102.0) << now;
        EXPECT_TRUE(run.app->model.autosave.autosaving.empty()) << now;
    }
    run.at(102.0);
    // Reaching the deadline clears it and starts the save; a later edit has to arm a new one.
    EXPECT_FALSE(run.app->model.autosave.autosave_due.has_value());
    t.settle_autosave();
    // One edit before the loop and four inside it make five objects.
    EXPECT_EQ(t.objects_on_disk(), 5u) << "every edit made before the save";
    EXPECT_TRUE(std::filesystem::exists(t.thumbnail));
    EXPECT_GT(run.library->find("cap")->modified, 100) << "the index has a new modification time";
    EXPECT_GE(run.library->saves, 1);
    EXPECT_FALSE(t.tab().library_dirty());
}

TEST(AppAutosave, WaitsForADragAndATextEdit) {
    OneCapture t;
    auto& run = t.run;
    // The edit is seen at 1.0, which puts the deadline at 3.0. The step to 3.5 passes it while the
    // text edit is open.
    t.edit();
    run.at(1.0);
    t.tab().text_edit = editor::TextEditState{};
    run.at(3.5);
    run.frame();
    EXPECT_TRUE(run.app->model.autosave.autosaving.empty()) << "no write during a text edit";
    EXPECT_TRUE(t.tab().library_dirty());
    t.tab().text_edit.reset();
    // The timer armed again; a pointer button held when it is due (a drag)
    // holds the save back too.
    ASSERT_TRUE(run.app->model.autosave.autosave_due.has_value());
    // Read from the model rather than worked out here, because the deadline was armed anew after
    // the one at 3.0 had been held back.
    const double due = *run.app->model.autosave.autosave_due;
    run.h->press(run.id, 600, 400);
    run.at(due + 1, 2);
    EXPECT_TRUE(run.app->model.autosave.autosaving.empty()) << "no write during a drag";
    run.h->release(run.id, 600, 400);
    // The clock stays where it was, so these frames only end the gesture and arm the timer. The
    // step after them goes 2.1 seconds further, just past the two-second delay.
    run.at(due + 1, 2);
    // The press started a gesture (the arrow tool's), which the release
    // ends in the same frame; the timer then arms again.
    run.at(due + 1 + 2.1, 2);
    t.settle_autosave();
    // The one object is the edit from the beginning: pressing and releasing at the same point drew
    // no arrow.
    EXPECT_EQ(t.objects_on_disk(), 1u);
}

TEST(AppAutosave, FilesOutsideTheLibraryAreNeverAutosaved) {
    AppRun run;
    const auto png = write_png_file(run.dir.path / "own.png", {1, 2, 3, 255});
    // A library is present, so the missing autosave is due to the file lying outside it and not to
    // there being nowhere to save.
    run.make_library();
    ASSERT_TRUE(run.start({png}));
    run.frame();
    auto& image = std::get<EditorDoc>(run.app->model.tabs.items.at(0));
    image.document.add_object(rect_object({1, 1, 2, 2}));
    // Two steps ten seconds apart: the first would arm a deadline for this edit and the second
    // would be well past it.
    run.at(10.0);
    run.at(20.0);
    EXPECT_FALSE(run.app->model.autosave.autosave_due.has_value());
    EXPECT_TRUE(run.app->model.autosave.autosaving.empty());
}

TEST(AppAutosave, CloseWritesTheEditsAndNeverRunsTwoWritersOnOneFile) {
    OneCapture t;
    auto& run = t.run;
    t.edit();
    // Two flushes of one item in one frame start one writer.
    run.app->model.autosave.flush(0);
    run.app->model.autosave.flush(0);
    EXPECT_EQ(run.app->model.autosave.autosaving, std::vector<std::string>{"cap"});
    // Edits made while that write runs, then the tab is closed: they are
    // written once the first write has reported.
    t.edit();
    // The tab goes at once, but its newer edits have to outlive it until the running write has
    // reported. Until then there is still just one writer.
    run.app->model.tabs.close_item(0);
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    EXPECT_EQ(run.app->model.autosave.autosaving.size(), 1u);
    t.settle_autosave();
    // The follow-up write may begin only after the first has reported, when the list can be empty
    // for a moment. One more frame and a second wait cover that gap.
    run.frame();
    t.settle_autosave();
    // Both edits are on disk; a count of 1 would mean that the edit made during the first write
    // was lost with the tab.
    EXPECT_EQ(t.objects_on_disk(), 2u);
}

TEST(AppAutosave, AFailedWriteLeavesTheTabDirtyAndRetries) {
    OneCapture t;
    auto& run = t.run;
    // The project's folder becomes a file: the write fails.
    std::filesystem::rename(run.library_root() / "Captures", run.dir.path / "moved");
    { std::ofstream(run.library_root() / "Captures") << "x"; }
    t.edit();
    // Flushing directly starts the write without moving the clock to a deadline.
    run.app->model.autosave.flush(0);
    t.settle_autosave();
    EXPECT_TRUE(t.tab().library_dirty()) << "the edits are not on disk";
    // 0 is the time the entry had from the start; a failed write must not make the index claim a
    // newer one.
    EXPECT_EQ(run.library->find("cap")->modified, 0) << "the index keeps its time";
    ASSERT_FALSE(run.app->model.toasts.empty());
    EXPECT_EQ(run.app->model.toasts.back().text.rfind("Autosave failed: ", 0), 0u);
    // Once the folder is back, the timer writes them.
    std::filesystem::remove(run.library_root() / "Captures");
    std::filesystem::rename(run.dir.path / "moved", run.library_root() / "Captures");
    // A deadline lies two seconds after it is armed. Whether an earlier frame armed it or this one
    // does at 50, it has been reached by 52.
    run.at(50.0);
    run.at(52.0);
    t.settle_autosave();
    EXPECT_EQ(t.objects_on_disk(), 1u);
}

TEST(AppExit, LibraryCapturesAreWrittenAtExitAfterRunningAutosaves) {
    OneCapture t;
    auto& run = t.run;
    t.edit();
    run.app->model.autosave.flush(0);  // still running when the window closes
    // These two edits come after the flush, so the write at exit has to carry them.
    t.edit();
    t.edit();
    run.h->request_close(run.id);
    run.frame();
    // Closing may take several rounds because the running autosave is waited for; the limit stops
    // the loop if the window stays open.
    for (int i = 0; i < 20 && !run.h->frame().window_ids().empty(); ++i) run.h->settle();
    EXPECT_TRUE(run.h->frame().window_ids().empty()) << "library captures never ask";
    // One edit before the flush and two after it. If the exit write did not wait for the autosave,
    // the older state with one object could land last.
    EXPECT_EQ(t.objects_on_disk(), 3u);
}

// [SECTION] Close request

TEST(AppClose, UnsavedFilesAskUnlessTheSettingIsOff) {
    for (bool check : {true, false}) {
        SCOPED_TRACE(check ? "check on" : "check off");
        AppRun run;
        const auto a = write_png_file(run.dir.path / "a.png", {1, 1, 1, 255});
        const auto b = write_png_file(run.dir.path / "b.png", {2, 2, 2, 255});
        // Both files lie outside the library, so no autosave takes care of them and the setting
        // alone decides whether the user is asked.
        ASSERT_TRUE(run.start({a, b}, false, [&](shell::Settings& s) { s.check_unsaved_on_quit = check; }));
        run.frame();
        for (auto& item : run.app->model.tabs.items)
            std::get<EditorDoc>(item).document.add_object(rect_object({1, 1, 2, 2}));
        run.app->model.settings.capture_counter = 77;  // saved on the close request
        run.h->request_close(run.id);
        run.frame();
        // The counter was changed in memory only, so finding 77 in the file shows that the close
        // request saved the settings, even while the question is still open.
        EXPECT_EQ(shell::Settings::load_from(run.settings_path()).capture_counter, 77u);
        if (check) {
            ASSERT_TRUE(run.app->model.dialog.has_value());
            auto* asked = std::get_if<vocabulary::dialog::UnsavedChanges>(&*run.app->model.dialog);
            ASSERT_NE(asked, nullptr);
            // The count covers unsaved tabs, and both were edited.
            EXPECT_EQ(asked->count, 2u);
            // The close request is held back while the dialog waits for an answer.
            EXPECT_EQ(run.h->frame().window_ids().size(), 1u);
            // "Quit Without Saving" closes on the next frame.
            run.frame(3);
            ASSERT_TRUE(run.h->click_item(run.id, "Quit Without Saving"));
            run.h->settle();
        } else {
            run.h->settle();
        }
        EXPECT_TRUE(run.h->frame().window_ids().empty());
    }
}

// [SECTION] The main window

TEST(AppWindow, EmptyStateButtonsAct) {
    AppRun run;
    ASSERT_TRUE(run.start());
    // Start-up without tabs shows the Library view, which would hide the empty state.
    run.app->model.show_library = false;
    run.frame(2);
    // Zero stands for no button yet; the gap is checked from the second button on.
    float right_of_last = 0;
    for (const char* label : {"Capture", "Open…", "New Image…", "Paste"}) {
        auto b = run.h->find(run.id, label);
        ASSERT_TRUE(b.has_value()) << label;
        EXPECT_NEAR(b->box.h, 28, 0.5f) << label;
        if (right_of_last > 0) {
            EXPECT_NEAR(b->box.x - right_of_last, 8, 0.5f) << label;
        }
        right_of_last = b->box.right();
    }
    // The row is centred in the central area (200 … 1280 with the sidebar).
    const float row_left = run.h->find(run.id, "Capture")->box.x;
    // The centre of the area right of the sidebar is (200 + 1280) / 2 = 740.
    EXPECT_NEAR((row_left + right_of_last) / 2, 740, 1.0f);
    if (auto shot = run.h->screenshot(run.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "empty_state_dark.png");
    ASSERT_TRUE(run.h->click_item(run.id, "New Image…"));
    ASSERT_TRUE(run.app->model.dialog.has_value());
    auto* made = std::get_if<vocabulary::dialog::NewImage>(&*run.app->model.dialog);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, run.app->model.settings.new_image_size.first);
    // The dialog has to go, and frames have to be drawn without it, before the buttons under it
    // can be clicked again.
    run.app->model.dialog.reset();
    run.frame(2);

    ASSERT_TRUE(run.h->click_item(run.id, "Paste"));
    // The scripted clipboard is still empty, so the first Paste ends in a toast and opens no tab.
    ASSERT_EQ(run.app->model.toasts.size(), 1u);
    EXPECT_EQ(run.app->model.toasts[0].text, "The clipboard does not contain an image");
    run.clipboard->held = solid(30, 20, {0, 0, 255, 255});
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "Paste"));
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).document.meta.capture_type,
              core::CaptureType::Clipboard);
    EXPECT_FALSE(run.app->model.show_library);

    // Closing the only tab brings back the empty state, whose Capture button is needed next.
    run.app->model.tabs.close_item(0);
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "Capture"));
    EXPECT_EQ(run.captures->started().size(), 1u);
}

// Holds the edges of a panel in points, not its size, so neighbours can be seen to share an edge:
// one's x1 is the next one's x0.
struct PanelBox {
    const char* id;
    float x0, y0, x1, y1;
};

// The names are those the widgets are recorded under. A missing panel ends the function, and the
// boxes after it stay unchecked; positions may be off by half a point.
void expect_layout(frame::Harness& h, frame::WindowId id, const std::vector<PanelBox>& boxes) {
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.id);
        auto item = h.find(id, b.id);
        ASSERT_TRUE(item.has_value());
        EXPECT_NEAR(item->box.x, b.x0, 0.5f);
        EXPECT_NEAR(item->box.y, b.y0, 0.5f);
        EXPECT_NEAR(item->box.right(), b.x1, 0.5f);
        EXPECT_NEAR(item->box.bottom(), b.y1, 0.5f);
    }
}

TEST(AppWindow, PanelsInTheirPlacesInBothThemes) {
    struct Case {
        shell::UiTheme theme;
        const char* file;
        core::Rgba8 menubar, bar, side, canvas;
    };
    for (const Case& c : {Case{shell::UiTheme::Dark, "main_window_dark.png", {43, 43, 45, 255},
                               {35, 35, 37, 255}, {28, 28, 30, 255}, {0, 0, 0, 255}},
                          Case{shell::UiTheme::Light, "main_window_light.png", {228, 228, 231, 255},
                               {238, 238, 240, 255}, {245, 245, 247, 255}, {216, 216, 220, 255}}}) {
        SCOPED_TRACE(c.file);
        AppRun run;
        // Large enough to fill the width of the central area when fitted, so the sample point near
        // its middle falls on the picture's colour.
        const auto png = write_png_file(run.dir.path / "shot.png", {250, 120, 0, 255}, 900, 500);
        ASSERT_TRUE(run.start({png}, false, [&](shell::Settings& s) {
            s.theme = c.theme;
            s.show_effects_panel = true;
            s.show_properties = true;
        }));
        run.frame(3);
        auto menubar = run.h->find(run.id, "menubar");
        ASSERT_TRUE(menubar.has_value());
        // The menu bar's height is measured rather than fixed, and the places of the panels below
        // it are worked out from it.
        const float m = menubar->box.bottom();
        EXPECT_GE(m, 20.0f);
        // The right panels take 280 + 290 = 570 points, so the central area runs from 200 to 1280
        // - 570 = 710.
        expect_layout(*run.h, run.id,
                      {{"menubar", 0, 0, 1280, m},
                       {"sidebar", 0, m, 200, 820},
                       {"toolbar", 200, m, 1280, m + 56},
                       {"style-bar", 200, 820 - 48, 1280, 820},
                       {"effects", 1280 - 280, m + 56, 1280, 820 - 48},
                       {"properties", 1280 - 280 - 290, m + 56, 1280 - 280, 820 - 48},
                       {"central", 200, m + 56, 1280 - 570, 820 - 48}});
        // The capture's tiles arrive from a worker: on a loaded machine a
        // few frames may pass before the canvas shows them.
        auto shot = run.h->screenshot(run.id);
        ASSERT_TRUE(shot.has_value());
        // Waits up to 200 rounds of 50 ms, about ten seconds plus drawing, and stops as soon as
        // the picture's colour appears. If it never does, the check on the same pixel below
        // reports it.
        for (int i = 0; i < 200 && shot->pixel(455, 420) != core::Rgba8{250, 120, 0, 255}; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the poll's period: tiles reach the canvas frames later
            run.frame(1);
            shot = run.h->screenshot(run.id);
            ASSERT_TRUE(shot.has_value());
        }
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / c.file);
        // Takes `shot` by reference and so reads the last screenshot from the loop. Points serve
        // directly as pixel positions.
        auto px = [&](float x, float y) {
            return shot->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        };
        EXPECT_EQ(px(640, m / 2), c.menubar);
        EXPECT_EQ(px(700, m + 28), c.bar);
        // Below the style bar's controls, which are centred on the bar.
        EXPECT_EQ(px(700, 817), c.bar);
        EXPECT_EQ(px(100, 400), c.side);
        EXPECT_EQ(px(1100, 400), c.side);
        // 15 points from the left edge of the central area and 14 below the toolbar: the margin
        // beside the fitted picture, where the bare canvas shows.
        EXPECT_EQ(px(215, m + 70), c.canvas);
        // The capture is shown, fitted into the central area.
        EXPECT_EQ(px(455, 420), (core::Rgba8{250, 120, 0, 255}));

        // With the Library view the right panels go.
        run.app->model.show_library = true;
        run.frame(2);
        EXPECT_FALSE(run.h->find(run.id, "effects").has_value());
        EXPECT_FALSE(run.h->find(run.id, "properties").has_value());
    }
}

TEST(AppWindow, DroppedFilesOpenAndEmptyPathsAreSkipped) {
    AppRun run;
    ASSERT_TRUE(run.start());
    const auto a = write_png_file(run.dir.path / "a.png", {1, 1, 1, 255});
    // The empty path comes first, so skipping it must not stop the files behind it from opening.
    run.h->drop(run.id, {"", a});
    run.frame(2);
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).path, a);
}

// [SECTION] Jobs

TEST(AppJobs, ScriptedWorkersReportInOrderAndClearTheStatus) {
    AppRun run;
    ASSERT_TRUE(run.start());
    // The sender is copied into the thread's lambda; workers report through it and do not touch
    // the model themselves.
    auto sender = run.app->model.job_sender();
    // Set by hand so that the result's clearing of the status can be seen.
    run.app->model.status = "Recognizing text…";
    // Two results from workers in one frame: both handled, in order.
    std::thread([sender] {
        sender.send(model::job::Message{"first"});
        sender.send(model::job::VideoSaved{qy::error("disk full")});
    }).join();
    // The worker has been joined, so both results are waiting when this frame takes them in.
    run.frame();
    EXPECT_FALSE(run.app->model.status.has_value());
    ASSERT_EQ(run.app->model.toasts.size(), 2u);
    EXPECT_EQ(run.app->model.toasts[0].text, "first");
    EXPECT_EQ(run.app->model.toasts[1].text, "Export failed: disk full");

    // A text result that asks for a copy: copied, the dialog shows its
    // title; white space only reads "(No text found)".
    sender.send(
        model::job::OcrText{"Grab Text", model::job::TextCopy::AlsoClipboard, std::string(" \n ")});
    run.frame();
    // The clipboard receives the text exactly as recognized; the replacement wording is for the
    // dialog alone.
    EXPECT_EQ(run.clipboard->text, " \n ");
    auto* shown = std::get_if<vocabulary::dialog::TextResult>(&*run.app->model.dialog);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title, "Grab Text");
    EXPECT_EQ(shown->text, "(No text found)");
    EXPECT_EQ(run.app->model.toasts.back().text, "Recognized text copied to the clipboard");

    sender.send(model::job::WebcamPhoto{solid(8, 8, {1, 1, 1, 255})});
    run.frame();
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).document.meta.capture_type,
              core::CaptureType::Webcam);
}


// [SECTION] With the library store

TEST(AppLibraryStore, ReopensAndAutosavesThroughTheRealIndex) {
    AppRun run;
    std::string id;
    {
        // The store lives in its own block and is closed before the application opens the same
        // folder.
        auto store = core::library::Library::open(run.library_root());
        ASSERT_TRUE(store.has_value()) << store.error().to_string();
        auto added = store->add_document(core::Document::create(solid(64, 48, {0, 90, 0, 255})));
        ASSERT_TRUE(added.has_value()) << added.error().to_string();
        id = *added;
    }
    // Taken before start() so that the later comparison covers what the application does to the
    // entry.
    const auto before = core::library::Library::open(run.library_root())->get(id)->modified;
    ASSERT_TRUE(run.start());
    // The fixture hands over no fake: start-up opens the store itself.
    auto& app = *run.app;
    ASSERT_EQ(app.model.tabs.items.size(), 1u);
    auto& tab = std::get<EditorDoc>(app.model.tabs.items[0]);
    EXPECT_EQ(tab.library_id, id);
    tab.document.add_object(rect_object({2, 2, 8, 8}));
    // The times are compared in whole seconds, and a save within the same second would look
    // unchanged. 1.1 seconds is enough to reach the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later modified second
    app.model.autosave.flush(0);
    for (int i = 0; i < 400 && !app.model.autosave.autosaving.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: autosaves answer from a worker
        run.frame();
    }
    ASSERT_TRUE(app.model.autosave.autosaving.empty());
    // Opened again from disk, so the checks see the written index and not the application's copy
    // in memory.
    auto reread = core::library::Library::open(run.library_root());
    ASSERT_TRUE(reread.has_value());
    const auto* item = reread->get(id);
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->modified.unix_seconds, before.unix_seconds);
    auto doc = core::project::load(reread->file_path(*item));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->objects.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(reread->thumbnail_path(id)));
}

}  // namespace
}  // namespace qy::app::test
