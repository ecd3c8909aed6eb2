/*
 * Drives a Document's checkpoint, undo, redo and discard calls and checks what they leave in the
 * two snapshot stacks and in the live document. A checkpoint comes before the edit its label
 * names, since the snapshot holds the state to go back to. Undo carries a label over to the redo
 * stack and redo carries it back, so labels are compared as well as contents. Where dirty marks
 * are checked, take_dirty runs first so that earlier edits cannot account for them.
 */
#include "core/model/document.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qy::core;

RgbaImage pixels(std::uint32_t w, std::uint32_t h) { return QY_MUST(RgbaImage::create(w, h)); }

Object shape(float x) {
    ShapeObj s;
    s.rect = {x, 0, 10, 10};
    Object o;
    o.kind = s;
    return o;
}

// Goes from the oldest snapshot to the newest, since new checkpoints enter at the back and the
// limit drops them from the front.
std::vector<std::string> labels(const std::deque<Snapshot>& stack) {
    std::vector<std::string> out;
    for (const Snapshot& s : stack) out.push_back(s.label);
    return out;
}

TEST(History, KeepsAtMost200Checkpoints) {
    Document d = Document::create(pixels(2, 2));
    // One round more than the limit: the last checkpoint pushes out "Edit 0", which leaves "Edit
    // 1" to "Edit 200".
    for (int i = 0; i < 201; ++i) {
        d.checkpoint("Edit " + std::to_string(i));
        d.add_object(shape(static_cast<float>(i)));
    }
    ASSERT_EQ(d.history().undo.size(), 200u);
    EXPECT_EQ(d.history().undo.front().label, "Edit 1") << "the first one is gone";
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(d.undo()) << i;
    EXPECT_FALSE(d.undo());
    // "Edit 1" was recorded when only the object of round 0 existed, so one object is left; the
    // 200 redos then bring back the other 200.
    EXPECT_EQ(d.objects.size(), 1u) << "back to the state before the second checkpoint";
    EXPECT_EQ(d.history().redo.size(), 200u);
    // Redo never trims; the two stacks together stay at 200.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(d.redo());
    EXPECT_FALSE(d.redo());
    EXPECT_EQ(d.objects.size(), 201u);
    EXPECT_EQ(d.history().undo.size(), 200u);
}

TEST(History, DiscardDropsTheNewestCheckpoint) {
    Document d = Document::create(pixels(2, 2));
    d.checkpoint("A");
    d.checkpoint("B");
    // Puts "B" on the redo stack, so that checkpoint "C" has a branch to drop. Discarding "C"
    // afterwards must not bring "B" back.
    d.undo();
    ASSERT_EQ(d.history().redo.size(), 1u);
    d.checkpoint("C");
    d.discard_checkpoint();
    EXPECT_EQ(labels(d.history().undo), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(d.history().redo.empty()) << "the checkpoint closed the redo branch";
    d.discard_checkpoint();
    d.discard_checkpoint();  // nothing left: no effect
    EXPECT_TRUE(d.history().undo.empty());

    // When full, the checkpoint pushed out the oldest and discarding does not
    // bring it back.
    Document full = Document::create(pixels(2, 2));
    // Fills the stack with "0" to "199". "extra" then evicts "0", and discarding "extra" leaves
    // "1" to "199", which is 199 entries.
    for (int i = 0; i < 200; ++i) full.checkpoint(std::to_string(i));
    full.checkpoint("extra");
    full.discard_checkpoint();
    EXPECT_EQ(full.history().undo.size(), 199u);
    EXPECT_EQ(full.history().undo.front().label, "1");
}

TEST(History, EmptyStacksChangeNothing) {
    Document d = Document::create(pixels(2, 2));
    (void)d.take_dirty();
    const auto rev = d.revision();
    EXPECT_FALSE(d.undo());
    EXPECT_FALSE(d.redo());
    EXPECT_EQ(d.revision(), rev);
    EXPECT_TRUE(d.dirty().is_clean());
}

TEST(History, UndoOfACropAndLabelsFollowTheirEdits) {
    Document d = Document::create(pixels(40, 30));
    const std::string uncropped = d.base.id();
    d.checkpoint("Crop");
    d.replace_base(pixels(10, 10), -5, -5);
    (void)d.take_dirty();
    // Read after the crop, so the rise by one belongs to the undo alone.
    const auto rev = d.revision();
    ASSERT_TRUE(d.undo());
    EXPECT_EQ(d.base.id(), uncropped);
    EXPECT_EQ(d.base.width(), 40u);
    EXPECT_EQ(labels(d.history().redo), (std::vector<std::string>{"Crop"}));
    EXPECT_TRUE(d.dirty().is_full());
    EXPECT_EQ(d.revision(), rev + 1);
    ASSERT_TRUE(d.redo());
    EXPECT_EQ(d.base.width(), 10u);
    EXPECT_EQ(labels(d.history().undo), (std::vector<std::string>{"Crop"}));
    // Moves "Crop" to the redo stack again; without an entry there, the failing redo below would
    // prove nothing.
    ASSERT_TRUE(d.undo());
    d.checkpoint("Delete");
    EXPECT_FALSE(d.redo()) << "a new checkpoint empties redo";
}

TEST(History, MetadataAndIdsAreNotRestored) {
    Document d = Document::create(pixels(2, 2));
    d.checkpoint("Tag");
    d.meta.tags.push_back("work");
    d.meta.flagged = true;
    const auto id = d.add_object(shape(0));
    ASSERT_TRUE(d.undo());
    EXPECT_TRUE(d.objects.empty());
    EXPECT_EQ(d.meta.tags, std::vector<std::string>{"work"});
    EXPECT_TRUE(d.meta.flagged);
    EXPECT_EQ(d.next_id, id + 1);
    EXPECT_EQ(d.add_object(shape(1)), id + 1) << "an id handed out is never handed out again";
}

TEST(History, UndoneDeletionSharesThePixels) {
    Document d = Document::create(pixels(2, 2));
    ImageObj img;
    img.rect = {0, 0, 4, 4};
    img.image = ImageRef::make(pixels(300, 200));
    // The address is taken before the image is copied into the object and the document. Copies of
    // an ImageRef share one buffer, so it can still be compared after the undo.
    const RgbaImage* buffer = &img.image.image();
    Object o;
    o.kind = img;
    const auto id = d.add_object(o);
    d.checkpoint("Delete");
    const std::vector<std::uint64_t> ids = {id};
    d.remove_objects(ids);
    ASSERT_TRUE(d.undo());
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].id, id);
    const auto& back = std::get<ImageObj>(d.objects[0].kind).image;
    EXPECT_EQ(&back.image(), buffer) << "same buffer, not a copy";
    EXPECT_EQ(back.id(), std::get<ImageObj>(o.kind).image.id());
}

TEST(History, CanvasColourAloneIsRestoredWithFullMarking) {
    Document d = Document::create(pixels(2, 2));
    d.checkpoint("Canvas Colour");
    // Neither the base nor an object changes here, so the full marking after undo and redo can
    // only come from the colour.
    d.canvas_color = Color{255, 255, 255, 255};
    (void)d.take_dirty();
    ASSERT_TRUE(d.undo());
    EXPECT_EQ(d.canvas_color, (Color{0, 0, 0, 0}));
    EXPECT_TRUE(d.dirty().is_full());
    (void)d.take_dirty();
    ASSERT_TRUE(d.redo());
    EXPECT_EQ(d.canvas_color, (Color{255, 255, 255, 255}));
    EXPECT_TRUE(d.dirty().is_full());
}

}  // namespace
