// Tabs as the model owns them, without a window: the identity that
// workers' answers, dialogs and file requests find a tab by, and the one
// edit call with its undo step and marks.

#include "app/model_run.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/model/edit.hpp"

#include <chrono>
#include <thread>

namespace qy::app::test {
namespace {

using namespace model;

// A library of captures c0 … c{n-1} (c{n-1} newest), each a solid colour
// whose red is its number.
void seed(FolderLibrary& lib, int n) {
    for (int i = 0; i < n; ++i) {
        auto doc = core::Document::create(solid(6, 4, {static_cast<std::uint8_t>(i), 9, 9, 255}));
        ASSERT_TRUE(lib.add_file("c" + std::to_string(i), doc, i).has_value());
    }
}

bool any_pending(const AppModel& app) {
    return std::any_of(app.tabs.items.begin(), app.tabs.items.end(),
                       [](const Item& item) { return std::holds_alternative<PendingDoc>(item); });
}

// Steps until every placeholder has been read.
bool read_all(ModelRun& run) {
    for (int i = 0; i < 500 && any_pending(*run.app); ++i) {
        run.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: projects are read on a worker
    }
    return !any_pending(*run.app);
}

std::vector<TabId> tabs(const AppModel& app) {
    std::vector<TabId> out;
    for (const auto& item : app.tabs.items) out.push_back(tab_of(item));
    return out;
}

// [SECTION] Identity

TEST(TabIdentity, EveryTabHasItsOwnAndAPlaceholderKeepsItAsAnImage) {
    ModelRun run;
    seed(run.make_library(), 3);
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    ASSERT_EQ(app.tabs.items.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<PendingDoc>(app.tabs.items[1]));
    const std::vector<TabId> before = tabs(app);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(before[i]) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(before[i], before[j]) << i << " " << j;
    }
    ASSERT_TRUE(read_all(run));
    EXPECT_EQ(tabs(app), before);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const EditorDoc* image = app.tabs.find_image(before[i]);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image, &std::get<EditorDoc>(app.tabs.items[i]));
        EXPECT_EQ(image->document.base.image().pixel(0, 0).r, 2 - i);
    }
    // A closed tab's identity is not given again.
    const TabId closed = before[1];
    app.tabs.close_item(1);
    EXPECT_FALSE(app.tabs.index_of(closed).has_value());
    app.tabs.open_library_item("c1", Tabs::Show::Now);
    EXPECT_NE(tab_of(app.tabs.items[0]), closed);
    EXPECT_EQ(app.tabs.find(closed), nullptr);
}

TEST(TabIdentity, AReadForAClosedPlaceholderLeavesANewTabOfTheSameItemAlone) {
    ModelRun run;
    seed(run.make_library(), 2);
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    ASSERT_TRUE(std::holds_alternative<PendingDoc>(app.tabs.items.at(1)));
    const TabId old = tab_of(app.tabs.items[1]);
    run.frame();  // its read starts
    app.tabs.close_item(1);
    // The same library item again, read at once, and edited.
    app.tabs.open_library_item("c0", Tabs::Show::Now);
    auto& fresh = std::get<EditorDoc>(app.tabs.items.at(0));
    fresh.document.add_object(box_object({1, 1, 2, 2}));
    const TabId fresh_tab = fresh.tab;
    const auto revision = fresh.document.revision();

    // The closed tab's read, whenever it comes, and one sent again by hand.
    for (int i = 0; i < 40; ++i) {
        run.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // nothing more happens: the closed tab's late read
    }
    auto again = core::export_::open_document(run.library_root() / "Captures/c0.qyproj");
    ASSERT_TRUE(again.has_value());
    app.handle_job(job::TabRead{old, "c0", std::move(*again)});

    ASSERT_EQ(app.tabs.items.size(), 2u);
    ASSERT_EQ(tab_of(app.tabs.items[0]), fresh_tab);
    const auto& still = std::get<EditorDoc>(app.tabs.items[0]);
    EXPECT_EQ(still.document.revision(), revision);
    EXPECT_EQ(still.document.objects.size(), 1u) << "the edit stays";
    EXPECT_TRUE(std::holds_alternative<EditorDoc>(app.tabs.items[1]));
    EXPECT_TRUE(app.toasts.empty());
}

TEST(TabIdentity, ASaveReportedAfterItsTabClosedLeavesTheOtherTabOfTheFile) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    const auto file = run.dir.path / "shot.png";
    ASSERT_TRUE(core::export_::save_document(core::Document::create(solid(8, 8, {1, 2, 3, 255})),
                                             file.string(), {})
                    .has_value());
    app.tabs.open_path(file.string());
    app.tabs.open_path(file.string());  // files are not de-duplicated: two tabs
    ASSERT_EQ(app.tabs.items.size(), 2u);
    auto& other = std::get<EditorDoc>(app.tabs.items[1]);
    other.document.add_object(box_object({1, 1, 2, 2}));
    ASSERT_TRUE(other.file_dirty());
    const TabId other_tab = other.tab;

    app.tabs.active = 0;
    std::get<EditorDoc>(app.tabs.items[0]).document.add_object(box_object({3, 3, 2, 2}));
    run.run(action::Save{});
    app.tabs.close_item(0);  // before its save reports
    EXPECT_EQ(run.next_toast(), "Saved " + file.string());
    ASSERT_EQ(app.tabs.items.size(), 1u);
    const EditorDoc* left = app.tabs.find_image(other_tab);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->file_dirty()) << "its own edits were not written";
}

TEST(TabIdentity, TheCloseQuestionClosesTheTabItAsked) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    // A picture kept nowhere would be lost: closing it asks first.
    app.tabs.open_item(EditorDoc(core::Document::create(solid(4, 4, {9, 9, 9, 255}))));
    const TabId asked = tab_of(app.tabs.items[0]);
    app.tabs.request_close(0);
    ASSERT_TRUE(app.dialog.has_value());
    const auto* question = std::get_if<dialog::CloseUnsaved>(&*app.dialog);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->tab, asked);
    // Another tab opens in front of it while the question is up.
    app.tabs.open_item(EditorDoc(core::Document::create(solid(4, 4, {1, 1, 1, 255}))));
    const TabId newer = tab_of(app.tabs.items[0]);
    app.tabs.discard_and_close(question->tab, false);
    EXPECT_EQ(tabs(app), std::vector<TabId>{newer});
}

// [SECTION] The edit call

TEST(EditCall, TakesOneStepChangesAndMarks) {
    ModelRun run;
    seed(run.make_library(), 1);
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    auto& image = std::get<EditorDoc>(app.tabs.items.at(0));
    ASSERT_FALSE(image.library_dirty());
    const auto revision = image.document.revision();

    // A change the canvas does not draw (the effects) still counts as unsaved.
    EXPECT_TRUE(core::edit(image.document, "Add Effect", [](core::Document& d) {
        d.effects.push_back(core::Effect::defaults().front());
    }));
    EXPECT_GT(image.document.revision(), revision);
    EXPECT_TRUE(image.library_dirty());
    ASSERT_EQ(image.document.history().undo.size(), 1u);
    EXPECT_EQ(image.document.history().undo.back().label, "Add Effect");
    run.at(10.0);
    EXPECT_EQ(app.autosave.autosave_due, 12.0) << "the autosave timer saw the edit";

    // A change that changed nothing takes back its step and marks nothing.
    const auto after = image.document.revision();
    EXPECT_FALSE(core::edit(image.document, "Crop", [](core::Document&) { return false; }));
    EXPECT_EQ(image.document.revision(), after);
    EXPECT_EQ(image.document.history().undo.size(), 1u);

    image.undo();
    EXPECT_TRUE(image.document.effects.empty());
    EXPECT_TRUE(image.document.history().undo.empty());
}

TEST(EditCall, AGestureIsOneStepAndEveryChangeIsMarked) {
    auto doc = core::Document::create(solid(20, 20, {0, 0, 0, 255}));
    core::EditGesture gesture;
    // Its first change changed nothing: no step yet.
    EXPECT_FALSE(gesture.change(doc, "Edit Effect", [](core::Document&) { return false; }));
    EXPECT_FALSE(gesture.open());
    EXPECT_TRUE(doc.history().undo.empty());
    doc.effects.push_back(core::Effect::defaults().front());
    for (int frame = 0; frame < 5; ++frame) {
        const auto revision = doc.revision();
        EXPECT_TRUE(gesture.change(doc, "Edit Effect", [&](core::Document& d) {
            d.effects.front() = core::Effect::defaults().at(static_cast<std::size_t>(frame) % 2);
        }));
        EXPECT_GT(doc.revision(), revision) << frame;
    }
    EXPECT_EQ(doc.history().undo.size(), 1u);
    gesture.end();
    EXPECT_TRUE(gesture.change(doc, "Edit Effect", [](core::Document& d) { d.effects.clear(); }));
    EXPECT_EQ(doc.history().undo.size(), 2u) << "a new gesture takes a new step";
    doc.undo();
    doc.undo();
    ASSERT_EQ(doc.effects.size(), 1u);
    EXPECT_EQ(doc.effects.front(), core::Effect::defaults().front());
}

// [SECTION] Autosave around a write in flight

TEST(AutosaveInFlight, EditsAroundAWriteAreEachWrittenOnceAndNoneIsLost) {
    struct Case {
        const char* name;
        bool close;  // the tab is closed while its first write runs
    } cases[] = {{"closed meanwhile", true}, {"still open at exit", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRun run;
        auto& lib = run.make_library();
        ASSERT_TRUE(
            lib.add_file("cap", core::Document::create(solid(16, 12, {200, 0, 0, 255})), 1)
                .has_value());
        ASSERT_TRUE(run.start());
        auto& app = *run.app;
        auto add_box = [&](float x) {
            auto& tab = std::get<EditorDoc>(app.tabs.items.at(0));
            core::edit(tab.document, "Add Shape",
                       [&](core::Document& d) { d.add_object(box_object({x, 1, 2, 2})); });
        };
        add_box(1);
        app.autosave.flush(0);
        ASSERT_EQ(app.autosave.autosaving, std::vector<std::string>{"cap"});
        add_box(5);  // while the first write runs
        if (c.close) app.tabs.close_item(0);
        EXPECT_EQ(app.autosave.autosaving.size(), 1u) << "never two writers on one file";
        // The exit save waits for the write in flight, then writes what came
        // after it.
        app.autosave.save_library_items_now(10.0);
        EXPECT_TRUE(app.autosave.autosaving.empty());
        const auto on_disk = core::export_::open_document(run.library_root() / "Captures/cap.qyproj");
        ASSERT_TRUE(on_disk.has_value());
        EXPECT_EQ(on_disk->objects.size(), 2u) << "no edit lost";
        EXPECT_EQ(lib.find("cap")->modified, 102) << "two writes, each change once";
        // Nothing is left to write: a second exit save writes nothing.
        app.autosave.save_library_items_now(1.0);
        EXPECT_EQ(lib.find("cap")->modified, 102);
    }
}

}  // namespace
}  // namespace qy::app::test
