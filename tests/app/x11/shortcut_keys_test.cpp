// The keys that act on the active image directly: Escape lets go of one
// thing at a time, Enter crops, the arrows nudge the selected objects.

#include "app_fixture.hpp"

namespace qy::app::test {
namespace {

using namespace application;
using namespace model;
using frame::Key;
using frame::Modifiers;

// Drives the real app window with key events and checks what the active image's state becomes.
// KeyRun adds to AppRun one opened image, a key tap that draws frames before returning, and a
// reader for an object's x. Each test calls start() first, then open_image(), then sets editor
// state directly through the returned reference and reads it back after the taps.
struct KeyRun : AppRun {
    EditorDoc& open_image(int objects) {
        auto doc = core::Document::create(solid(120, 90, {240, 240, 240, 255}));
        // Boxes are 20 wide and start 30 apart, so object 0 is at x 10 and object 1 at x 40, with
        // a gap of 10 between them.
        for (int i = 0; i < objects; ++i) doc.add_object(box_object({10.0f + 30 * i, 10, 20, 20}));
        app->model.tabs.open_item(EditorDoc(std::move(doc)));
        app->model.tabs.active = 0;
        app->model.show_library = false;
        h->settle(5);
        // Refers to the item inside the tab list, so tests change the live image and not a copy.
        // Index 0 is the new image only while no other tab was open before.
        return std::get<EditorDoc>(app->model.tabs.items[0]);
    }
    void tap(Key k, Modifiers m = {}) {
        h->tap(id, k, m);
        h->settle(5);
    }
    float x_of(const EditorDoc& e, std::size_t i) const {
        return e.document.objects[i].kind.rect()->x;
    }
};

TEST(ImageKeys, EscapeLetsGoOfCropThenPolygonThenPixelsThenObjects) {
    KeyRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open_image(2);
    e.crop = core::Rect{5, 5, 50, 40};
    e.polygon_points = {{1, 1}, {20, 1}};
    e.pixel_selection = core::Selection::all(120, 90);
    e.selected = {e.document.objects[0].id, e.document.objects[1].id};

    struct Step {
        bool crop, polygon, pixels, objects;
    };
    // One row per Escape, holding what must still be there afterwards. The third press drops the
    // pixel selection but keeps the objects selected, and the fourth clears those too.
    for (const Step after : {Step{false, true, true, true}, Step{false, false, true, true},
                             Step{false, false, false, true}, Step{false, false, false, false}}) {
        r.tap(Key::Escape);
        EXPECT_EQ(e.crop.has_value(), after.crop);
        EXPECT_EQ(!e.polygon_points.empty(), after.polygon);
        EXPECT_EQ(e.pixel_selection.has_value(), after.pixels);
        EXPECT_EQ(!e.selected.empty(), after.objects);
    }
    EXPECT_TRUE(e.document.history().undo.empty()) << "letting go changes no document";

    // In the Library view Escape leaves the image alone.
    e.crop = core::Rect{5, 5, 50, 40};
    r.app->model.show_library = true;
    r.tap(Key::Escape);
    EXPECT_TRUE(e.crop.has_value());
}

TEST(ImageKeys, EnterWithTheCropToolRunsCropEvenWithoutARectangle) {
    KeyRun r;
    ASSERT_TRUE(r.start());
    r.open_image(0);
    r.app->model.tool = core::Tool::Crop;
    r.tap(Key::Enter);
    // With no crop rectangle set, the tool's return to Pointer is the visible sign that Enter ran
    // the command.
    EXPECT_EQ(r.app->model.tool, core::Tool::Pointer) << "Crop hands the crop tool back";
}

TEST(ImageKeys, ArrowsNudgeTheSelectionByOneOrTenAndCombineInAFrame) {
    KeyRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open_image(2);

    // Without a selection the arrows change nothing.
    r.tap(Key::Right);
    EXPECT_EQ(r.x_of(e, 0), 10.0f);
    EXPECT_TRUE(e.document.history().undo.empty());

    e.selected = {e.document.objects[0].id};
    r.tap(Key::Right);
    EXPECT_EQ(r.x_of(e, 0), 11.0f);
    r.tap(Key::Right, {.shift = true});
    EXPECT_EQ(r.x_of(e, 0), 21.0f);
    r.tap(Key::Down);
    EXPECT_EQ(e.document.objects[0].kind.rect()->y, 11.0f);
    EXPECT_EQ(r.x_of(e, 1), 40.0f) << "only the selection moves";
    // Right, Shift+Right and Down each add one undo entry.
    EXPECT_EQ(e.document.history().undo.size(), 3u);

    // Left and Right in one frame cancel out, with no undo step.
    r.h->key(r.id, Key::Left, {}, true);
    r.h->key(r.id, Key::Right, {}, true);
    // No frame is drawn between the two presses, so both reach the same one and -1 + 1 leaves x at
    // 21.
    r.h->settle(5);
    r.h->key(r.id, Key::Left, {}, false);
    r.h->key(r.id, Key::Right, {}, false);
    r.h->settle(5);
    EXPECT_EQ(r.x_of(e, 0), 21.0f);
    EXPECT_EQ(e.document.history().undo.size(), 3u);
}

}  // namespace
}  // namespace qy::app::test
