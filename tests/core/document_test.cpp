/*
 * Checks the editing behaviour of Document: object ids, stacking order, queries, step numbers,
 * image references, cloning and the record of what must be repainted. A change raises the revision
 * and adds to a dirty region that is Clean, Partial with one rectangle, or Full; take_dirty
 * returns it and resets it to Clean. New documents start Full and Full absorbs smaller marks, so
 * tests that look at a partial region must empty it first. Spotlights, blurs and magnifiers make a
 * mark larger than the change itself, and the tables at the end work out by how much.
 */
#include "core/model/document.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace qy::core;
using Ids = std::vector<std::uint64_t>;

RgbaImage pixels(std::uint32_t w = 4, std::uint32_t h = 3) {
    return QY_MUST(RgbaImage::create(w, h));
}

// Id 0 asks add_object to choose a number; other values are requests that are honoured if the id
// is free.
Object wrap(ObjectKind kind, std::uint64_t id = 0) {
    Object o;
    o.id = id;
    o.kind = std::move(kind);
    return o;
}
// A plain rectangle shape: visual bounds are the rect grown by 4.
Object shape(Rect r, std::uint64_t id = 0) {
    ShapeObj s;
    s.rect = r;
    return wrap(s, id);
}
// The blur decides how far a mark is widened, and a hidden spotlight behaves differently from a
// visible one, so both can be set here.
Object spotlight(Rect r, float blur, bool hidden = false) {
    SpotlightObj s;
    s.rect = r;
    s.blur = blur;
    Object o = wrap(s);
    o.hidden = hidden;
    return o;
}
Object blur(Rect r, BlurMode mode, float intensity = 50) {
    BlurObj b;
    b.rect = r;
    b.mode = mode;
    b.intensity = intensity;
    return wrap(b);
}
Object magnify(Rect r, float zoom) {
    MagnifyObj m;
    m.rect = r;
    m.zoom = zoom;
    return wrap(m);
}
Object step(std::uint32_t value, StepSequence seq) {
    StepObj s;
    s.center = {10, 10};
    s.size = 20;
    s.value = value;
    s.sequence = seq;
    return wrap(s);
}
Object image_object(ImageRef ref) {
    ImageObj img;
    img.rect = {0, 0, 5, 5};
    img.image = std::move(ref);
    return wrap(img);
}
Object stamp(StampSource source) {
    StampObj s;
    s.source = std::move(source);
    return wrap(s);
}

// A document whose region is Clean, so marks show up as they are.
Document clean_doc() {
    // A new document is Full, and a Full region hides later partial marks, so it is taken once
    // before the test begins.
    Document d = Document::create(pixels());
    (void)d.take_dirty();
    return d;
}

TEST(Document, CreationState) {
    const Document d = Document::create(pixels(7, 5));
    // Revision 1 against a saved revision of 0 is what makes a new document count as unsaved.
    EXPECT_EQ(d.revision(), 1u);
    EXPECT_EQ(d.saved_revision(), 0u);
    EXPECT_TRUE(d.has_unsaved_changes());
    EXPECT_TRUE(d.dirty().is_full());
    EXPECT_EQ(d.next_id, 1u);
    EXPECT_EQ(d.canvas_color, (Color{0, 0, 0, 0}));
    EXPECT_EQ(d.base.width(), 7u);
    EXPECT_EQ(d.base.id().size(), 32u);
    EXPECT_TRUE(d.objects.empty() && d.effects.empty());
    EXPECT_TRUE(d.history().undo.empty() && d.history().redo.empty());
}

TEST(Document, IdsAreKeptWhenFreeAndNeverReused) {
    Document d = Document::create(pixels());
    EXPECT_EQ(d.add_object(shape({})), 1u);
    EXPECT_EQ(d.next_id, 2u);
    // A requested id that is free is kept, and next_id moves past it, from 2 to 8. Asking for 7
    // again then gives 8, because an id must name one object only.
    EXPECT_EQ(d.add_object(shape({}, 7)), 7u);
    EXPECT_EQ(d.next_id, 8u);
    EXPECT_EQ(d.add_object(shape({}, 7)), 8u);
    EXPECT_EQ(d.next_id, 9u);

    Document e = Document::create(pixels());
    // An id below next_id is accepted when it is free, and next_id is not pulled back to it.
    e.next_id = 10;
    EXPECT_EQ(e.add_object(shape({}, 3)), 3u);
    EXPECT_EQ(e.next_id, 10u);

    // next_id 0 (a stored document without the key): largest id + 1.
    Document f = Document::create(pixels());
    f.next_id = 0;
    EXPECT_EQ(f.add_object(shape({})), 1u);
    EXPECT_EQ(f.next_id, 2u);
    Document g = Document::create(pixels());
    // The objects are pushed directly, bypassing add_object, so next_id stays unaware of them. The
    // requested 5 is taken, so the new id comes from the largest present: 41 + 1 = 42.
    g.objects.push_back(shape({}, 41));
    g.objects.push_back(shape({}, 5));
    g.next_id = 0;
    EXPECT_EQ(g.add_object(shape({}, 5)), 42u);
    EXPECT_EQ(g.next_id, 43u);
}

TEST(Document, IdsSaturateInsteadOfWrapping) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    Document d = Document::create(pixels());
    // With the largest 64-bit id in use, next_id has no higher value to move to and stays at the
    // maximum.
    EXPECT_EQ(d.add_object(shape({}, max)), max);
    EXPECT_EQ(d.next_id, max);
    // The id next_id names is taken: the smallest free one, no duplicate.
    EXPECT_EQ(d.add_object(shape({})), 1u);
    EXPECT_EQ(d.add_object(shape({})), 2u);
    EXPECT_EQ(d.next_id, max);

    // Here the largest id + 1 would wrap to 0, which means "not assigned". The search for a free
    // id gives 1 instead, and next_id must not end up as 0.
    Document e = Document::create(pixels());
    e.objects.push_back(shape({}, max));
    e.next_id = 0;
    EXPECT_EQ(e.add_object(shape({})), 1u);
    EXPECT_NE(e.next_id, 0u);
}

TEST(Document, AddRemoveModifyMarking) {
    Document d = clean_doc();
    d.add_object(shape({10, 10, 10, 10}));
    // The rectangle spans 10 to 20 and its visual bounds grow by 4 on each side, giving 6 to 24, a
    // size of 18.
    EXPECT_EQ(d.dirty(), DirtyRegion::partial({6, 6, 18, 18}));
    d.add_object(spotlight({0, 0, 5, 5}, 0));
    EXPECT_TRUE(d.dirty().is_full()) << "a spotlight repaints everything";
    const auto rev = d.revision();
    // A region that is already Full cannot grow, but the revision must still count the change.
    d.add_object(shape({}));
    EXPECT_TRUE(d.dirty().is_full());
    EXPECT_EQ(d.revision(), rev + 1);

    Document e = clean_doc();
    const auto a = e.add_object(shape({0, 0, 10, 10}));
    const auto b = e.add_object(shape({50, 50, 10, 10}));
    const auto s = e.add_object(spotlight({0, 0, 1, 1}, 0));
    (void)e.take_dirty();
    const auto before = e.revision();
    // Unknown ids remove nothing, so neither the revision nor the dirty region may move.
    const Ids nothing = {99, 100};
    EXPECT_TRUE(e.remove_objects(nothing).empty());
    EXPECT_EQ(e.revision(), before);
    EXPECT_TRUE(e.dirty().is_clean());
    // The ids are given top first to show that the result follows the stacking order, not the
    // request. Removing two objects is one change and raises the revision once.
    const Ids two = {b, a};
    const auto removed = e.remove_objects(two);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].id, a) << "bottom to top";
    EXPECT_EQ(removed[1].id, b);
    EXPECT_EQ(e.revision(), before + 1);
    // Without the spotlight the union of the removed bounds would be marked;
    // with it present the widening still applies, but no Full.
    EXPECT_EQ(e.dirty().state, DirtyRegion::State::Partial);
    const Ids spot = {s};
    e.remove_objects(spot);
    EXPECT_TRUE(e.dirty().is_full());
}

TEST(Document, ModifyReturnsTheChangesValue) {
    Document d = clean_doc();
    const auto id = d.add_object(shape({0, 0, 10, 10}));
    (void)d.take_dirty();
    const auto rev = d.revision();
    // For an unknown id the callback's result has nowhere to come from: a callback with a value
    // yields nullopt and a void one yields false.
    EXPECT_EQ(d.modify_object(12345, [](Object&) { return 1; }), std::nullopt);
    EXPECT_FALSE(d.modify_object(12345, [](Object&) {}));
    EXPECT_EQ(d.revision(), rev);
    EXPECT_EQ(d.modify_object(id, [](Object&) { return 5; }), std::optional<int>(5));
    EXPECT_EQ(d.revision(), rev + 1) << "marked even when nothing changed";
    (void)d.take_dirty();
    // The old visual bounds span -4 to 14 and the new ones 96 to 114, so the union starts at -4
    // and is 118 wide. Marking only the new place would leave the old image on screen.
    EXPECT_TRUE(d.modify_object(id, [](Object& o) { o.kind.translate(100, 0); }));
    // Old and new bounds together.
    EXPECT_EQ(d.dirty(), DirtyRegion::partial({-4, -4, 118, 18}));
    // Turning an object into a spotlight repaints everything.
    d.modify_object(id, [](Object& o) { o.kind = ObjectKind{SpotlightObj{}}; });
    EXPECT_TRUE(d.dirty().is_full());
}

TEST(Document, ZOrderOperations) {
    // Objects named by letter; A and B are the selection.
    struct Case {
        const char* name;
        // A member pointer lets one loop drive the four operations, which share this signature.
        void (Document::*op)(std::span<const std::uint64_t>);
        // Letters run from the bottom of the stack to the top.
        std::string before, after;
    };
    // Selected objects keep their order among themselves. In "ABC" forward, A and B both pass C
    // and give "CAB"; in "ACB", B is already on top, so only A moves. A selected object never
    // steps over a selected neighbour, which is why "CAB" stays as it is.
    const Case cases[] = {
        {"forward ABC", &Document::bring_forward, "ABC", "CAB"},
        {"backward CAB", &Document::send_backward, "CAB", "ABC"},
        {"forward ACB", &Document::bring_forward, "ACB", "CAB"},
        {"backward ACB", &Document::send_backward, "ACB", "ABC"},
        {"front ACBD", &Document::bring_to_front, "ACBD", "CDAB"},
        {"back CADB", &Document::send_to_back, "CADB", "ABCD"},
        {"forward top selected", &Document::bring_forward, "CDA", "CDA"},
        {"forward two topmost", &Document::bring_forward, "CAB", "CAB"},
        {"backward bottom selected", &Document::send_backward, "ACD", "ACD"},
        {"front empty", &Document::bring_to_front, "", ""},
        {"forward one", &Document::bring_forward, "A", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d = clean_doc();
        // The character code serves as the id. It is free and not 0, so add_object keeps it and
        // the order can be read back as letters.
        for (char ch : c.before) d.add_object(shape({}, static_cast<std::uint64_t>(ch)));
        (void)d.take_dirty();
        const auto rev = d.revision();
        const Ids selection = {'A', 'B', 'B', 'Z'};  // repeats and strangers are ignored
        (d.*c.op)(selection);
        std::string order;
        for (const Object& o : d.objects) order += static_cast<char>(o.id);
        EXPECT_EQ(order, c.after);
        // The revision rises and a full repaint is due even where the order did not change, the
        // empty document included.
        EXPECT_EQ(d.revision(), rev + 1);
        EXPECT_TRUE(d.dirty().is_full());
    }
}

TEST(Document, HitTestSkipsLockedAndHidden) {
    Document d = Document::create(pixels());
    // The shapes share one rectangle, with the locked and hidden ones stacked above. The hit must
    // fall through both to the lowest.
    const auto below = d.add_object(shape({0, 0, 50, 50}));
    Object locked = shape({0, 0, 50, 50});
    locked.locked = true;
    d.add_object(locked);
    Object hidden = shape({0, 0, 50, 50});
    hidden.hidden = true;
    d.add_object(hidden);
    EXPECT_EQ(d.hit_test(0, 25, 2), std::optional<std::uint64_t>(below));
    EXPECT_EQ(d.hit_test(500, 500, 2), std::nullopt);
}

TEST(Document, ObjectsInRectUseGrownPlainBounds) {
    Document d = Document::create(pixels());
    // Bounds end 0.5 px left of the rectangle: the 1-px growth reaches in.
    const auto near = d.add_object(shape({0, 0, 9.5f, 10}));
    // Grown bounds end exactly on the rectangle's left edge: not selected.
    d.add_object(shape({0, 20, 9, 10}));
    Object locked = shape({12, 0, 5, 5});
    locked.locked = true;
    d.add_object(locked);
    Object hidden = shape({12, 0, 5, 5});
    hidden.hidden = true;
    d.add_object(hidden);
    const auto inside = d.add_object(shape({12, 12, 5, 5}));
    // Locked and hidden shapes are left out although they lie inside, and the ids come back from
    // bottom to top.
    EXPECT_EQ(d.objects_in_rect({10, 0, 100, 100}), (Ids{near, inside}));
}

TEST(Document, StepNumbering) {
    Document d = Document::create(pixels());
    // The two sequences are interleaved so that each must keep its own counter.
    d.add_object(step(5, StepSequence::Numbers));
    d.add_object(step(9, StepSequence::UpperLetters));
    d.add_object(step(5, StepSequence::Numbers));
    Object hidden = step(0, StepSequence::UpperLetters);
    hidden.hidden = true;
    d.add_object(hidden);
    d.add_object(step(1, StepSequence::Numbers));
    (void)d.take_dirty();
    d.renumber_steps();
    std::vector<std::uint32_t> values;
    for (const Object& o : d.objects) values.push_back(std::get<StepObj>(o.kind).value);
    // Numbers become 1, 2, 3 and upper letters 1, 2 in stacking order. The hidden step takes a
    // number as well, so showing it again later does not shift the others.
    EXPECT_EQ(values, (std::vector<std::uint32_t>{1, 1, 2, 2, 3}));
    EXPECT_TRUE(d.dirty().is_full());
    (void)d.take_dirty();
    const auto rev = d.revision();
    // A second run finds nothing to change and must not mark the document, unlike modify_object,
    // which marks it regardless.
    d.renumber_steps();
    EXPECT_EQ(d.revision(), rev) << "already consistent";
    EXPECT_TRUE(d.dirty().is_clean());

    // The highest number is 3, so 4 follows. A sequence without steps starts at 1.
    EXPECT_EQ(d.next_step_value(StepSequence::Numbers), 4u);
    EXPECT_EQ(d.next_step_value(StepSequence::LowerRoman), 1u);
    // From an anchor: only the steps at its position and above.
    EXPECT_EQ(d.next_step_value(StepSequence::Numbers, d.objects[3].id), 4u);
    // Index 4 is the top step and belongs to Numbers, so no upper letter lies at or above it and
    // counting starts at 1. From index 3, the hidden letter step with value 2 counts and gives 3.
    EXPECT_EQ(d.next_step_value(StepSequence::UpperLetters, d.objects[4].id), 1u);
    EXPECT_EQ(d.next_step_value(StepSequence::UpperLetters, d.objects[3].id), 3u);
    EXPECT_EQ(d.next_step_value(StepSequence::Numbers, 999), 4u) << "unknown anchor";

    Document big = Document::create(pixels());
    // The next value stays at the 32-bit maximum instead of wrapping to 0. The lower-letter step
    // at 4000 has no influence on upper letters, as each sequence counts alone.
    big.add_object(step(std::numeric_limits<std::uint32_t>::max(), StepSequence::Numbers));
    big.add_object(step(4000, StepSequence::LowerLetters));
    EXPECT_EQ(big.next_step_value(StepSequence::Numbers),
              std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(big.next_step_value(StepSequence::UpperLetters), 1u);
}

TEST(Document, ReplaceBaseMovesObjects) {
    Document d = clean_doc();
    const std::string old_id = d.base.id();
    d.add_object(shape({1, 2, 3, 4}));
    (void)d.take_dirty();
    d.replace_base(pixels(9, 9), 0, 0);
    EXPECT_NE(d.base.id(), old_id);
    EXPECT_EQ(d.base.width(), 9u);
    EXPECT_TRUE(d.dirty().is_full());
    EXPECT_EQ(d.objects[0].kind.bounds(), (Rect{1, 2, 3, 4}));
    // The two numbers are added to each object's position: 1 - 1 = 0 and 2 + 10 = 12. The size
    // stays the same.
    d.replace_base(pixels(2, 2), -1, 10);
    EXPECT_EQ(d.objects[0].kind.bounds(), (Rect{0, 12, 3, 4}));
}

TEST(Document, ImageRefsInOrder) {
    Document d = Document::create(pixels());
    // This reference is placed in two objects to show that the list has one entry per use, not per
    // distinct image.
    const ImageRef shared = ImageRef::make(pixels(2, 2));
    const ImageRef stamp_img = ImageRef::make(pixels(1, 1));
    const ImageRef mark_img = ImageRef::make(pixels(3, 3));
    d.effects.push_back({Effect::Watermark{WatermarkSource{WatermarkSource::Image{mark_img, 1}},
                                           Anchor::Center, 1, false, false}});
    // Relies on the order of the default effects: index 9 has to stay the text watermark for this
    // to check what it says.
    d.effects.push_back(Effect::defaults()[9]);  // a text watermark holds no image
    d.add_object(image_object(shared));
    d.add_object(shape({}));
    d.add_object(stamp(StampSource{ImageStamp{stamp_img}}));
    d.add_object(stamp(StampSource{BuiltinStamp{"check"}}));
    d.add_object(image_object(shared));
    std::vector<std::string> ids;
    for (const ImageRef* r : d.image_refs()) ids.push_back(r->id());
    // Objects come first, bottom to top, and effects follow, although the watermark was added
    // before any object.
    EXPECT_EQ(ids,
              (std::vector<std::string>{shared.id(), stamp_img.id(), shared.id(), mark_img.id()}));
    // The writable list has the same order, so index 3 is the watermark. Assigning through it
    // changes the document itself, which is how a placeholder can be swapped for another image.
    const auto mut = d.image_refs_mut();
    ASSERT_EQ(mut.size(), 4u);
    *mut[3] = ImageRef::placeholder("swapped");
    EXPECT_EQ(std::get<WatermarkSource::Image>(std::get<Effect::Watermark>(d.effects[0]).source)
                  .image.id(),
              "swapped");
}

TEST(Document, CloneIsIndependent) {
    Document d = Document::create(pixels());
    // The checkpoint goes before the change, since undo returns to the state it recorded: a
    // document without objects.
    d.checkpoint("Add");
    d.add_object(shape({}));
    Document copy = d.clone();
    // Undo works on the copy, so the history was cloned too. The original keeps its object and its
    // undo entry, and gains no redo entry.
    EXPECT_TRUE(copy.undo());
    EXPECT_TRUE(copy.objects.empty());
    EXPECT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.history().undo.size(), 1u);
    EXPECT_TRUE(d.history().redo.empty());
    EXPECT_EQ(copy.base, d.base) << "pixels are shared";
}

// [SECTION] Dirty region

TEST(DirtyRegion, PixelConversionAndUnion) {
    struct Case {
        Rect r;
        IRect expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The low edge is rounded down and the high edge up, so partly covered pixels count: 0.5 to
    // 1.5 becomes 0 to 2. A negative size gives 0 and NaN becomes 0. Edges beyond the integer
    // range are clamped, so 1e10 collapses to an empty width at the largest coordinate.
    const Case cases[] = {
        {{0.5f, 0.5f, 1, 1}, {0, 0, 2, 2}},
        {{-1.5f, 2, 3, -5}, {-2, 2, 4, 0}},
        {{nan, nan, 4, 4}, {0, 0, 0, 0}},
        {{-1e10f, 0, 2e10f, 1},
         {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::uint32_t>::max(),
          1}},
        {{1e10f, 0, 1, 1}, {std::numeric_limits<std::int32_t>::max(), 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x << "," << c.r.y << "," << c.r.w << "," << c.r.h);
        EXPECT_EQ(IRect::from_rect(c.r), c.expected);
    }
    EXPECT_EQ((IRect{0, 0, 10, 10}.united({20, 20, 5, 5})), (IRect{0, 0, 25, 25}));
    // A rectangle with zero width or height is left out of a union; otherwise its position alone
    // would stretch the result.
    EXPECT_EQ((IRect{3, 4, 0, 10}.united({10, 10, 5, 5})), (IRect{10, 10, 5, 5}));
    EXPECT_EQ((IRect{10, 10, 5, 5}.united({3, 4, 7, 0})), (IRect{10, 10, 5, 5}));
    // The true width is 2^32 + 8, more than 32 bits can hold, so it stops at the maximum.
    const auto big = IRect{std::numeric_limits<std::int32_t>::min(), 0, 10, 1}.united(
        {std::numeric_limits<std::int32_t>::max() - 1, 0, 10, 1});
    EXPECT_EQ(big.w, std::numeric_limits<std::uint32_t>::max());
}

TEST(DirtyRegion, MarksAccumulate) {
    Document d = clean_doc();
    const auto rev = d.revision();
    d.mark_dirty({0.5f, 0.5f, 1, 1});
    EXPECT_EQ(d.dirty(), DirtyRegion::partial({0, 0, 2, 2}));
    EXPECT_EQ(d.revision(), rev + 1);

    Document two = clean_doc();
    two.mark_dirty({0, 0, 10, 10});
    two.mark_dirty({20, 20, 5, 5});
    EXPECT_EQ(two.dirty(), DirtyRegion::partial({0, 0, 25, 25}));

    Document thin = clean_doc();
    // A mark of zero width still makes the region Partial and is stored as it is. The next mark
    // with an area replaces it, because the union ignores empty rectangles.
    thin.mark_dirty({3, 4, 0, 10});
    EXPECT_EQ(thin.dirty(), DirtyRegion::partial({3, 4, 0, 10}));
    thin.mark_dirty({10, 10, 5, 5});
    EXPECT_EQ(thin.dirty(), DirtyRegion::partial({10, 10, 5, 5}));

    Document full = Document::create(pixels());
    const auto r0 = full.revision();
    full.mark_dirty({1, 1, 1, 1});
    EXPECT_TRUE(full.dirty().is_full());
    EXPECT_EQ(full.revision(), r0 + 1);
    EXPECT_TRUE(full.take_dirty().is_full());
    EXPECT_TRUE(full.dirty().is_clean());
}

// A mark grows on each side by three times the largest blur plus 2. The spotlights sit far away at
// 500, so the growth does not depend on overlap.
TEST(DirtyRegion, SpotlightsWidenEveryMark) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, bool>> spotlights;  // blur, hidden
        IRect expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Blur 10 grows the mark by 32: 100 - 32 = 68 and 10 + 64 = 74. A hidden spotlight has no
    // effect alone, but once a visible one exists its blur counts in the maximum, so 20 wins over
    // 5 and gives 62. NaN is skipped when the maximum is taken, and a negative blur leaves only
    // the fixed 2.
    const Case cases[] = {
        {"one of blur 10", {{10, false}}, {68, 68, 74, 74}},
        {"hidden 20 counts when another is visible",
         {{20, true}, {5, false}},
         {100 - 62, 100 - 62, 10 + 124, 10 + 124}},
        {"only hidden ones", {{20, true}}, {100, 100, 10, 10}},
        {"NaN blur is passed over", {{nan, false}, {1, false}}, {95, 95, 20, 20}},
        {"negative blur counts as 0", {{-5, false}}, {98, 98, 14, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d = Document::create(pixels());
        for (auto [b, hidden] : c.spotlights) d.add_object(spotlight({500, 500, 5, 5}, b, hidden));
        (void)d.take_dirty();
        d.mark_dirty({100, 100, 10, 10});
        EXPECT_EQ(d.dirty(), DirtyRegion::partial(c.expected));
    }
    // A huge blur saturates instead of overflowing.
    Document huge = Document::create(pixels());
    huge.add_object(spotlight({0, 0, 1, 1}, 1e30f));
    (void)huge.take_dirty();
    huge.mark_dirty({0, 0, 1, 1});
    EXPECT_EQ(huge.dirty().rect.x, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(huge.dirty().rect.w, std::numeric_limits<std::uint32_t>::max());
}

// Blurs and magnifiers draw from what lies beneath them. When a mark overlaps the area they read
// from, their own visual bounds must be repainted too.
TEST(DirtyRegion, SamplingObjectsPullInTheirArea) {
    struct Case {
        const char* name;
        std::vector<Object> objects;
        Rect mark;
        IRect expected;
    };
    // Each blur is 10 wide with a gap of 1 to the next, while visual bounds grow by 2, so reaching
    // one blur brings the next into reach.
    std::vector<Object> chain;
    for (int k = 0; k < 5; ++k)
        chain.push_back(blur({9.0f + 11 * k, 0, 10, 10}, BlurMode{PixelateBlur{}}));
    // The mark used with it covers it exactly, so only the hidden flag can keep the mark from
    // growing.
    Object hidden_blur = blur({100, 0, 10, 10}, BlurMode{GaussianBlur{}});
    hidden_blur.hidden = true;
    // At zoom 2 the magnifier reads the middle 25 to 75, grown by 2 to 23 to 77. A mark ending at
    // 23 only touches it, while 24 overlaps and adds the visual bounds. A NaN zoom acts as 1, so
    // the whole rectangle is read. In the chain, the mark's right edge moves from 10 to 21, 32, 43
    // and 54, one blur per pass; the fifth blur starts at 53 but would need another pass.
    const Case cases[] = {
        // pad 41 for intensity 50: the source reaches left to x = 59.
        {"gaussian within its pad",
         {blur({100, 0, 10, 10}, BlurMode{GaussianBlur{}})},
         {50, 0, 10, 10},
         {50, -2, 62, 14}},
        {"pixelate has no pad",
         {blur({100, 0, 10, 10}, BlurMode{PixelateBlur{}})},
         {50, 0, 10, 10},
         {50, 0, 10, 10}},
        {"solid has no pad",
         {blur({100, 0, 10, 10}, BlurMode{SolidBlur{}})},
         {95, 0, 10, 10},
         {95, -2, 17, 14}},
        {"hidden is never followed", {hidden_blur}, {100, 0, 10, 10}, {100, 0, 10, 10}},
        {"magnify samples its centre",
         {magnify({0, 0, 100, 100}, 2)},
         {40, 40, 5, 5},
         {-4, -4, 108, 108}},
        {"magnify corner outside the sample",
         {magnify({0, 0, 100, 100}, 2)},
         {0, 0, 10, 10},
         {0, 0, 10, 10}},
        {"magnify edge of the sample (23)",
         {magnify({0, 0, 100, 100}, 2)},
         {0, 0, 23, 23},
         {0, 0, 23, 23}},
        {"magnify just inside (24)",
         {magnify({0, 0, 100, 100}, 2)},
         {0, 0, 24, 24},
         {-4, -4, 108, 108}},
        {"magnify NaN zoom counts as 1",
         {magnify({0, 0, 100, 100}, std::nanf(""))},
         {0, 0, 5, 5},
         {-4, -4, 108, 108}},
        {"touching edges are not followed",
         {blur({10, 0, 10, 10}, BlurMode{PixelateBlur{}})},
         {0, 0, 10, 10},
         {0, 0, 10, 10}},
        {"a chain stops after four passes", chain, {0, 0, 10, 10}, {0, -2, 54, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d = Document::create(pixels());
        for (const Object& o : c.objects) d.add_object(o);
        (void)d.take_dirty();
        d.mark_dirty(c.mark);
        EXPECT_EQ(d.dirty(), DirtyRegion::partial(c.expected))
            << d.dirty().rect.x << "," << d.dirty().rect.y << "," << d.dirty().rect.w << ","
            << d.dirty().rect.h;
    }
}

}  // namespace
