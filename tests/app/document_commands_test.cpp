// Document commands not covered elsewhere: the pixel-selection commands,
// the whole-image turns and flips, z-order with a selection, and the two
// style commands.

#include "app/model_run.hpp"

#include <thread>

namespace qy::app::test {
namespace {

using namespace model;

struct CommandRun : ModelRun {
    // Gives the label of the newest undo step, or an empty string when there is none, so a command
    // that did nothing fails the comparison instead of reading from an empty list.
    std::string last_label(const EditorDoc& e) const {
        const auto& undo = e.document.history().undo;
        return undo.empty() ? "" : undo.back().label;
    }
};

TEST(PixelCommands, BlurFillAndDeleteOfAPixelSelection) {
    CommandRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open(core::Document::create(solid(200, 100, {10, 20, 30, 255})));
    const auto selection = core::Selection::rect(200, 100, {5, 6, 100, 40});

    e.pixel_selection = selection;
    r.run(action::FillSelection{});
    EXPECT_EQ(r.last_label(e), "Fill Selection");
    EXPECT_TRUE(e.pixel_selection.has_value()) << "filling keeps the selection";

    // Runs on the selection that filling left in place. Deleting drops it, which is why it is set
    // again before the blur.
    r.run(action::DeletePixels{});
    EXPECT_EQ(r.last_label(e), "Delete Pixels");
    EXPECT_FALSE(e.pixel_selection.has_value());

    e.pixel_selection = selection;
    r.run(action::BlurSelection{});
    EXPECT_EQ(r.last_label(e), "Blur Selection");
    EXPECT_FALSE(e.pixel_selection.has_value());
    // One object after three commands: filling and deleting pixels add none, and the blur adds its
    // own.
    ASSERT_EQ(e.document.objects.size(), 1u);
    const auto& blur = e.document.objects[0];
    EXPECT_TRUE(std::holds_alternative<core::BlurObj>(blur.kind));
    EXPECT_EQ(blur.kind.rect(), (core::Rect{5, 6, 100, 40}));
    // The new blur object ends up as the only selected one, in place of the pixel selection it
    // came from.
    EXPECT_EQ(e.selected, std::vector<std::uint64_t>{blur.id});

    // Without a pixel selection none of them leaves an undo step.
    const auto steps = e.document.history().undo.size();
    // The blur has already dropped the pixel selection, so all three commands start without one
    // here.
    for (Action a : {Action{action::FillSelection{}}, Action{action::DeletePixels{}},
                     Action{action::BlurSelection{}}})
        r.run(std::move(a));
    EXPECT_EQ(e.document.history().undo.size(), steps);
}

TEST(ImageCommands, TurnsFlipsAndCanvasGrowthEachOneStepThatFitsTheView) {
    CommandRun r;
    ASSERT_TRUE(r.start());
    auto picture = solid(4, 2, {0, 0, 0, 255});
    picture.row(0)[0] = 255;  // a red top-left pixel shows where the picture went
    // Width, height and the red pixel's position are those after the command.
    struct Case {
        Action action;
        const char* label;
        std::uint32_t w, h;
        std::uint32_t red_x, red_y;
    };
    // The red pixel starts at (0, 0) in a 4 × 2 picture. A clockwise turn puts it at the right end
    // of the top row, (1, 0) in 2 × 4, and a counter-clockwise turn at the bottom left, (0, 3). A
    // half turn puts it at the opposite corner, (3, 1).
    const Case cases[] = {
        {action::Rotate90{action::Turn::Clockwise}, "Rotate", 2, 4, 1, 0},
        {action::Rotate90{action::Turn::CounterClockwise}, "Rotate", 2, 4, 0, 3},
        {action::Rotate180{}, "Rotate", 4, 2, 3, 1},
        {action::FlipHorizontal{}, "Flip", 4, 2, 3, 0},
        {action::FlipVertical{}, "Flip", 4, 2, 0, 1},
    };
    for (const auto& c : cases) {
        auto& e = r.open(core::Document::create(picture));
        // Both are set only so that the command can clear them; their coordinates belong to the
        // picture before the turn.
        e.crop = core::Rect{0, 0, 1, 1};
        e.pixel_selection = core::Selection::all(4, 2);
        r.run(c.action);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(r.last_label(e), c.label);
        // Each case opens its own document, so a count of one means the command took a single
        // step.
        EXPECT_EQ(e.document.history().undo.size(), 1u);
        ASSERT_EQ(e.document.base.width(), c.w);
        ASSERT_EQ(e.document.base.height(), c.h);
        // Pixels are four bytes with red first, so red_x * 4 is the red byte. The rest of the
        // picture is black, and 255 can only be the marked pixel.
        EXPECT_EQ(e.document.base.image().row(c.red_y)[c.red_x * 4], 255);
        EXPECT_FALSE(e.crop || e.pixel_selection);
    }

    // Canvas growth reaches an object that sticks out, in the canvas colour.
    auto doc = core::Document::create(solid(50, 40, {0, 0, 0, 255}));
    // The box reaches x 70 and y 50 on a 50 × 40 canvas, so the canvas has to grow in both
    // directions.
    doc.add_object(box_object({30, 30, 40, 20}));
    auto& e = r.open(std::move(doc));
    r.run(action::ExpandCanvas{});
    EXPECT_EQ(r.last_label(e), "Expand Canvas");
    EXPECT_GT(e.document.base.width(), 50u);
    EXPECT_GT(e.document.base.height(), 40u);
}

TEST(ArrangeCommands, ZOrderOfTheSelectionAndFlattenAll) {
    CommandRun r;
    ASSERT_TRUE(r.start());
    auto doc = core::Document::create(solid(100, 100, {255, 255, 255, 255}));
    std::vector<std::uint64_t> ids;
    // The boxes are 8 wide and 10 apart, so they do not overlap. Moving one step forward or back
    // therefore means one place in the list, not past the next overlapping object.
    for (int i = 0; i < 4; ++i) ids.push_back(doc.add_object(box_object({float(10 * i), 10, 8, 8})));
    auto& e = r.open(std::move(doc));
    // Later in the list means nearer the front.
    auto order = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& o : e.document.objects) out.push_back(o.id);
        return out;
    };
    struct Case {
        Action action;
        std::uint64_t selected;
        const char* label;
        std::vector<std::uint64_t> after;
    };
    const auto [a, b, c, d] = std::tuple{ids[0], ids[1], ids[2], ids[3]};
    // The cases share one document, and each starts from the order the one before it left: a b c
    // d, then b c d a, a b c d, a c b d and finally a c d b. Reordering or removing a case changes
    // what the following ones must expect.
    const Case cases[] = {
        {action::BringToFront{}, a, "Bring to Front", {b, c, d, a}},
        {action::SendToBack{}, a, "Send to Back", {a, b, c, d}},
        {action::BringForward{}, b, "Bring Forward", {a, c, b, d}},
        {action::SendBackward{}, d, "Send Backward", {a, c, d, b}},
    };
    for (const auto& k : cases) {
        e.selected = {k.selected};
        r.run(k.action);
        EXPECT_EQ(order(), k.after) << k.label;
        EXPECT_EQ(r.last_label(e), k.label);
    }
    r.run(action::FlattenAll{});
    EXPECT_TRUE(e.document.objects.empty());
    EXPECT_TRUE(e.selected.empty());
    EXPECT_EQ(r.last_label(e), "Flatten All");
}

TEST(StyleCommands, QuickStylesAndFavoritesAreNumberedAndSaved) {
    CommandRun r;
    // Seeds exactly three quick styles and no favorites, because the generated names count on from
    // what is there: the next ones are "Custom 4" and "Favorite 1".
    ASSERT_TRUE(r.start({}, false, [](shell::Settings& s) {
        s.quick_styles[core::Tool::Shape] = {{"A", box_object({0, 0, 1, 1})},
                                             {"B", box_object({0, 0, 1, 1})},
                                             {"C", box_object({0, 0, 1, 1})}};
        s.favorites.clear();
    }));
    r.run(action::AddToQuickStyles{core::Tool::Shape, box_object({0, 0, 9, 9})});
    EXPECT_EQ(r.app->settings.quick_styles[core::Tool::Shape].back().name, "Custom 4");
    r.run(action::AddToFavorites{core::Tool::Shape, box_object({0, 0, 9, 9})});
    ASSERT_EQ(r.app->settings.favorites.size(), 1u);
    EXPECT_EQ(r.app->settings.favorites[0].style.name, "Favorite 1");
    std::vector<std::string> toasts;
    for (const auto& t : r.app->toasts) toasts.push_back(t.text);
    // Guards the end() - 2 below. Only the last two toasts are compared, so earlier ones do no
    // harm.
    ASSERT_GE(toasts.size(), 2u);
    EXPECT_EQ(std::vector(toasts.end() - 2, toasts.end()),
              (std::vector<std::string>{"Added to Quick Styles", "Added to Favorites"}));
    // Both are on disk at once.
    const shell::Settings reread = shell::Settings::load_from(r.settings_path());
    // Reads a second Settings object from the file, so the check does not depend on what the
    // running app holds in memory. Three seeded styles plus the added one make four.
    ASSERT_EQ(reread.favorites.size(), 1u);
    EXPECT_EQ(reread.quick_styles.at(core::Tool::Shape).size(), 4u);
}

TEST(CropToSelection, NothingToKeepLeavesNoUndoStep) {
    CommandRun r;
    ASSERT_TRUE(r.start());
    auto doc = core::Document::create(solid(100, 100, {255, 255, 255, 255}));
    // The box starts at 300 on a picture 100 wide and high, so the two share no area.
    const auto off = doc.add_object(box_object({300, 300, 20, 20}));  // wholly off the picture
    auto& e = r.open(std::move(doc));
    e.selected = {off};
    r.run(action::CropToSelection{});
    EXPECT_EQ(e.document.base.width(), 100u);
    // The object was added before the document was opened and without a checkpoint, so any step
    // found here would come from the crop command.
    EXPECT_TRUE(e.document.history().undo.empty());
    EXPECT_EQ(e.selected, std::vector<std::uint64_t>{off});
}

}  // namespace
}  // namespace qy::app::test
