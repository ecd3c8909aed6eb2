// Smart Move, crop and pixel selections on real documents: what each leaves
// in the document, the selection and the undo history.

#include "app/editor/crop.hpp"
#include "app/editor/editor_doc.hpp"
#include "app/editor/pixel_selection.hpp"
#include "app/editor/smart_move.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qy::app::editor {
namespace {

// Runs the editor's pixel operations on small in-memory documents and checks the pixels,
// selection, requests and undo labels they leave behind. A test starts from an all-white page,
// often paints dark rectangles into its base image, calls an operation on the EditorDoc and reads
// the result back from that same object. The tests share nothing but the two colours, and the
// table-driven ones build a fresh page per case, so cases can be reordered. Inside a test the
// calls build on each other, as in the wand test, where later selections combine with earlier
// ones.
constexpr core::Rgba8 k_white{255, 255, 255, 255};
constexpr core::Rgba8 k_dark{20, 20, 30, 255};

EditorDoc page(std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    img.fill(k_white);
    return EditorDoc(core::Document::create(std::move(img)));
}

// Edits a copy of the base image and puts it back whole. The tests expect exactly one undo label
// after painting and then running an operation, so this setup must not add an undo step of its
// own. Callers keep the rectangle inside the page.
void paint(EditorDoc& doc, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = doc.document.base.image();
    for (std::uint32_t j = y; j < y + h; ++j)
        for (std::uint32_t i = x; i < x + w; ++i) img.set_pixel(i, j, k_dark);
    doc.document.replace_base(std::move(img), 0, 0);
}

std::vector<std::string> undo_labels(const EditorDoc& doc) {
    std::vector<std::string> out;
    for (const auto& s : doc.document.history().undo) out.push_back(s.label);
    return out;
}

// Looks only at the newest request: the result is empty when there is none, or when the newest one
// is not a Message.
std::optional<std::string> message(const EditorDoc& doc) {
    if (doc.requests.empty()) return std::nullopt;
    if (const auto* m = std::get_if<Message>(&doc.requests.back())) return m->text;
    return std::nullopt;
}

TEST(SmartMove, LiftsTheButtonIntoASelectedImageObject) {
    EditorDoc doc = page(400, 300);
    paint(doc, 100, 100, 40, 20);
    const auto id = smart_move_lift(doc, {120.5f, 110.5f});
    ASSERT_TRUE(id);
    const core::Object* o = doc.document.find(*id);
    ASSERT_NE(o, nullptr);
    const auto* image = std::get_if<core::ImageObj>(&o->kind);
    ASSERT_NE(image, nullptr);
    // The painted block is 40 × 20 at (100, 100); the lifted rectangle is 2 pixels larger on each
    // side, so 98 = 100 - 2, 44 = 40 + 4 and 24 = 20 + 4.
    EXPECT_EQ(image->rect, (core::Rect{98, 98, 44, 24}));
    EXPECT_EQ(image->image.image().width(), 44u);
    EXPECT_EQ(image->image.image().height(), 24u);
    // The object holds the button; the hole is filled from the white around it.
    EXPECT_EQ(image->image.image().pixel(22, 12), k_dark);
    // Object pixel (22, 12) plus the object's origin (98, 98) is page pixel (120, 110), so this
    // looks at the same spot in the base after the lift.
    EXPECT_EQ(doc.document.base.image().pixel(120, 110), k_white);
    EXPECT_EQ(doc.selected, std::vector<std::uint64_t>{*id});
    EXPECT_EQ(undo_labels(doc), std::vector<std::string>{"Smart Move"});
    EXPECT_TRUE(doc.requests.empty());
    // A single undo has to bring back the base pixels and remove the object together, which is why
    // the lift may record only one step.
    doc.undo();
    EXPECT_EQ(doc.document.base.image().pixel(120, 110), k_dark);
    EXPECT_TRUE(doc.document.objects.empty());
}

TEST(SmartMove, ThePressDragsTheLiftedElementOn) {
    EditorDoc doc = page(400, 300);
    paint(doc, 100, 100, 40, 20);
    smart_move_press(doc, {120, 110});
    ASSERT_TRUE(doc.interaction);
    const auto* move = std::get_if<gesture::Move>(&*doc.interaction);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->ids, doc.selected);
    EXPECT_EQ(move->start, (core::Point{120, 110}));
    // The flag is set at the press, before any pointer movement, because the lift has already
    // changed the document.
    EXPECT_TRUE(move->moved) << "the release keeps the step without a drag";
    // With nothing to lift under the pointer, the press must not start a move.
    EditorDoc plain = page(400, 300);
    smart_move_press(plain, {120, 110});
    EXPECT_FALSE(plain.interaction);
}

TEST(SmartMove, FailureLeavesTheDocumentAlone) {
    struct Case {
        std::uint32_t w, h;
        core::Point at;
    };
    // Both clicks land on plain white beside the block. In the first case the block covers x 100
    // to 139 and the click is at 190; in the second, integer division puts a 4 × 2 block at (10,
    // 13) and the click is at (20, 20).
    for (const Case c : {Case{400, 300, {190, 110}}, Case{40, 40, {20, 20}}}) {
        EditorDoc doc = page(c.w, c.h);
        paint(doc, c.w / 4, c.h / 3, c.w / 10, c.h / 15);
        // The revision is read after painting, so a difference later can only come from the failed
        // lift.
        const auto revision = doc.document.revision();
        EXPECT_FALSE(smart_move_lift(doc, c.at));
        EXPECT_EQ(message(doc), "No movable element found here") << c.w;
        EXPECT_EQ(doc.document.revision(), revision);
        EXPECT_TRUE(undo_labels(doc).empty());
        EXPECT_TRUE(doc.document.objects.empty());
    }
    // Outside the picture nothing happens at all.
    EditorDoc doc = page(100, 100);
    EXPECT_FALSE(smart_move_lift(doc, {-1, 50}));
    // The page's last column is 99, so x = 100 is the first position outside. Unlike a miss on the
    // page, a click out here posts no message either.
    EXPECT_FALSE(smart_move_lift(doc, {100, 50}));
    EXPECT_TRUE(doc.requests.empty());
}

TEST(ApplyCrop, RoundsOutAndSkipsWhatChangesNothing) {
    struct Case {
        std::optional<core::Rect> frame;
        bool changed;
        std::uint32_t w, h;
    };
    // Edges round outwards: 10.5 to 30.5 becomes 10 to 31, which is 21 pixels. A frame 0.5 wide at
    // x = 5 covers 5 to 6 and keeps one column. Clamping comes from the image's edges: -50 to 30
    // leaves 0 to 30.
    const Case cases[] = {
        {core::Rect{10.5f, 10.5f, 20, 20}, true, 21, 21},
        {core::Rect{30.5f, 30.5f, -20, -20}, true, 21, 21},   // drawn up and left
        {core::Rect{0, 0, 100, 80}, false, 100, 80},          // the whole image
        {core::Rect{0.2f, 0.1f, 99.5f, 79.6f}, false, 100, 80},  // rounds out to it
        {core::Rect{5, 5, 0.5f, 10}, true, 1, 10},
        {core::Rect{5, 5, 0, 10}, false, 100, 80},            // no width
        {core::Rect{-50, -50, 80, 70}, true, 30, 20},         // clamped to the image
        {core::Rect{200, 200, 10, 10}, false, 100, 80},       // misses the image
        {std::nullopt, false, 100, 80},
    };
    for (const Case& c : cases) {
        EditorDoc doc = page(100, 80);
        doc.crop = c.frame;
        EXPECT_EQ(apply_crop(doc), c.changed) << (c.frame ? c.frame->x : -1);
        // The frame is cleared whether or not the crop changed anything, so a rejected frame does
        // not linger.
        EXPECT_FALSE(doc.crop);
        EXPECT_EQ(doc.document.base.width(), c.w);
        EXPECT_EQ(doc.document.base.height(), c.h);
        EXPECT_EQ(undo_labels(doc).size(), c.changed ? 1u : 0u);
    }
}

TEST(ApplyCrop, ObjectsKeepTheirPlaceOnThePicture) {
    EditorDoc doc = page(100, 80);
    core::ShapeObj s;
    s.rect = {40, 30, 10, 10};
    core::Object o;
    o.kind = s;
    const auto id = doc.document.add_object(std::move(o));
    doc.crop = core::Rect{10.5f, 10.5f, 50, 50};
    ASSERT_TRUE(apply_crop(doc));
    // The crop's origin 10.5 rounds down to 10, and objects shift by that whole number: (40, 30)
    // becomes (30, 20), not (29.5, 19.5).
    EXPECT_EQ(doc.document.find(id)->kind.bounds(), (core::Rect{30, 20, 10, 10}));
    EXPECT_EQ(undo_labels(doc), std::vector<std::string>{"Crop"});
}

// The cases fill this by position, so the order of the fields matters; leaving out the tail gives
// a plain rectangle without modifiers.
struct Gesture {
    std::vector<core::Point> points;
    core::SelectionShape shape = core::SelectionShape::Rectangle;
    bool shift = false, alt = false;
};

// Applies one gesture to a fresh page, optionally with a rectangle already selected, and reduces
// the outcome to its bounds; a missing selection becomes the zero rectangle.
core::IRect selected_after(std::optional<core::Rect> before, const Gesture& g) {
    EditorDoc doc = page(100, 80);
    if (before) doc.pixel_selection = core::Selection::rect(100, 80, *before);
    finish_pixel_selection(doc, g.shift, g.alt, g.points, g.shape);
    return doc.pixel_selection ? doc.pixel_selection->bounds() : core::IRect{};
}

TEST(FinishPixelSelection, ShapesAndModifiers) {
    using S = core::SelectionShape;
    const core::Rect old{10, 10, 20, 20};
    struct Case {
        const char* what;
        std::optional<core::Rect> before;
        Gesture gesture;
        core::IRect bounds;  // all zero: no selection
    };
    // Bounds enclose the whole result: old spans 10 to 30 both ways, and adding x 40 to 60, y 30
    // to 50 gives 10 to 60 by 10 to 50, so 50 × 40. Taking away x 20 to 40 leaves x 10 to 20. A 1
    // × 1 drag counts as a click, while 3 × 0.5 selects a row one pixel high. Gestures with too
    // few points leave the old selection as it was.
    const Case cases[] = {
        {"drag", std::nullopt, {{{40, 30}, {60, 50}}}, {40, 30, 20, 20}},
        {"drag backwards", std::nullopt, {{{60, 50}, {40, 30}}}, {40, 30, 20, 20}},
        {"replace", old, {{{40, 30}, {60, 50}}}, {40, 30, 20, 20}},
        {"shift adds", old, {{{40, 30}, {60, 50}}, S::Rectangle, true}, {10, 10, 50, 40}},
        {"alt takes away", old, {{{20, 0}, {40, 40}}, S::Rectangle, false, true}, {10, 10, 10, 20}},
        {"shift wins over alt", old, {{{40, 30}, {60, 50}}, S::Rectangle, true, true}, {10, 10, 50, 40}},
        {"alt with no selection", std::nullopt, {{{40, 30}, {60, 50}}, S::Rectangle, false, true}, {40, 30, 20, 20}},
        {"alt over everything", old, {{{0, 0}, {100, 80}}, S::Rectangle, false, true}, {}},
        {"a click clears", old, {{{50, 50}, {51, 51}}}, {}},
        {"a shift-click keeps", old, {{{50, 50}, {51, 51}}, S::Rectangle, true}, {10, 10, 20, 20}},
        {"one thin line is no click", std::nullopt, {{{50, 50}, {53, 50.5f}}}, {50, 50, 3, 1}},
        {"ellipse", std::nullopt, {{{20, 20}, {60, 40}}, S::Ellipse}, {20, 20, 40, 20}},
        {"freehand of two points", old, {{{0, 0}, {60, 60}}, S::Freehand}, {10, 10, 20, 20}},
        {"lasso", std::nullopt, {{{10, 10}, {50, 10}, {30, 40}, {12, 12}}, S::Freehand}, {10, 10, 40, 30}},
        {"polygon", std::nullopt, {{{10, 10}, {50, 10}, {50, 40}}, S::Polygon}, {10, 10, 40, 30}},
        {"no points", old, {{}}, {10, 10, 20, 20}},
    };
    for (const Case& c : cases) EXPECT_EQ(selected_after(c.before, c.gesture), c.bounds) << c.what;
}

TEST(MagicWand, CombinesWithTheModifiersAndKeepsAnEmptyResult) {
    EditorDoc doc = page(100, 80);
    paint(doc, 10, 10, 20, 20);
    paint(doc, 60, 40, 10, 10);
    magic_wand_select(doc, false, false, {15, 15}, 24, true);
    ASSERT_TRUE(doc.pixel_selection);
    EXPECT_EQ(doc.pixel_selection->bounds(), (core::IRect{10, 10, 20, 20}));
    // Shift joins the two separate patches, so the bounds run from (10, 10) to (70, 50) and also
    // enclose white that lies between them.
    magic_wand_select(doc, true, false, {65, 45}, 24, true);
    EXPECT_EQ(doc.pixel_selection->bounds(), (core::IRect{10, 10, 60, 40}));
    magic_wand_select(doc, false, true, {15, 15}, 24, true);
    EXPECT_EQ(doc.pixel_selection->bounds(), (core::IRect{60, 40, 10, 10}));
    magic_wand_select(doc, false, true, {65, 45}, 24, true);
    ASSERT_TRUE(doc.pixel_selection) << "the wand keeps an emptied selection";
    // An emptied selection is still present, so code that only tests for its presence must also
    // allow for zero width.
    EXPECT_EQ(doc.pixel_selection->bounds().w, 0u);
    magic_wand_select(doc, false, false, {100, 10}, 24, true);  // outside: nothing
    EXPECT_EQ(doc.pixel_selection->bounds().w, 0u);
}

TEST(LiftPixelSelection, MovesThePixelsIntoAnObjectInOneStep) {
    EditorDoc doc = page(100, 80);
    paint(doc, 10, 10, 20, 20);
    // Without a selection there is nothing to lift, whichever fill is asked for.
    EXPECT_FALSE(lift_pixel_selection(doc, core::HoleFill::Canvas));
    doc.pixel_selection = core::Selection::rect(100, 80, {10, 10, 20, 20});
    const auto id = lift_pixel_selection(doc, core::HoleFill::Transparent);
    ASSERT_TRUE(id);
    // The lift hands over from pixels to object: the pixel selection goes and the new object
    // becomes the selected one.
    EXPECT_FALSE(doc.pixel_selection);
    EXPECT_EQ(doc.selected, std::vector<std::uint64_t>{*id});
    // Pixel (15, 15) lies inside the lifted square, and the Transparent fill leaves alpha 0 there.
    EXPECT_EQ(doc.document.base.image().pixel(15, 15).a, 0);
    EXPECT_EQ(undo_labels(doc), std::vector<std::string>{"Move Selection"});
    // An empty selection lifts nothing and leaves no undo step.
    doc.pixel_selection = core::Selection::empty(100, 80);
    EXPECT_FALSE(lift_pixel_selection(doc, core::HoleFill::Transparent));
    // The one step is the earlier successful lift; the empty one added none.
    EXPECT_EQ(undo_labels(doc).size(), 1u);
}

}  // namespace
}  // namespace qy::app::editor
