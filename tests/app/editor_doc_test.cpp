// The editor state's operations on real documents: paste, duplicate,
// delete, nudge, undo clean-up, the in-place text edit and the tab title.

#include "app/editor/editor_doc.hpp"

#include "core/render/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qy::app::editor {
namespace {

// The default size enters into expected values below: its centre, (100, 50), is where a paste
// without a point goes. The text tests ask for 400 × 400 instead.
core::Document blank(std::uint32_t w = 200, std::uint32_t h = 100) {
    return core::Document::create(QY_MUST(core::RgbaImage::create(w, h)));
}

core::Object shape(core::Rect r) {
    core::ShapeObj s;
    s.rect = r;
    s.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    core::Object o;
    o.kind = s;
    return o;
}

// The vertical centre is fixed, as only the position along x and the number matter to the
// renumbering test.
core::Object step(float x, std::uint32_t value) {
    core::StepObj s;
    s.center = {x, 20};
    s.size = 20;
    s.value = value;
    core::Object o;
    o.kind = s;
    return o;
}

// auto_height decides whether applying the text buffer may change the rectangle's height.
core::Object text_box(core::Rect r, std::string text, bool auto_height = true) {
    core::TextObj t;
    t.rect = r;
    t.text = std::move(text);
    t.auto_height = auto_height;
    core::Object o;
    o.kind = t;
    return o;
}

core::Object callout(core::Rect r, std::string text) {
    core::CalloutObj c;
    c.rect = r;
    c.text = std::move(text);
    core::Object o;
    o.kind = c;
    return o;
}

// Picks the branch at compile time by whether the kind has a rect member, and throws for one that
// has none, so a wrong object fails the test loudly. The explicit return type lets both branches
// share a signature. The reference points into the object, so callers copy the rectangle when the
// document may change.
const core::Rect& rect_of(const core::Object& o) {
    return std::visit(
        [](const auto& k) -> const core::Rect& {
            if constexpr (requires { k.rect; })
                return k.rect;
            else
                throw std::logic_error("kind without a rectangle");
        },
        o.kind.base());
}

TEST(EditorDocNew, StartsSavedWithDistinctTextureNames) {
    EditorDoc a(blank()), b(blank());
    // Equal revisions mean that a new document counts as having no unsaved changes.
    EXPECT_EQ(a.saved_revision, a.document.revision());
    EXPECT_TRUE(a.fit_pending);
    EXPECT_EQ(a.zoom, 1.0f);
    // "doc-" followed by 32 hexadecimal digits. The search for a character outside that set starts
    // at 4 to skip the prefix.
    ASSERT_EQ(a.doc_tiles.name.size(), 4 + 32);
    EXPECT_EQ(a.doc_tiles.name.rfind("doc-", 0), 0u);
    EXPECT_EQ(a.fx_tiles.name.rfind("fx-", 0), 0u);
    EXPECT_EQ(a.doc_tiles.name.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_NE(a.doc_tiles.name, b.doc_tiles.name);
    // Removes the prefixes of four and three characters first; otherwise the names would differ by
    // those alone.
    EXPECT_NE(a.doc_tiles.name.substr(4), a.fx_tiles.name.substr(3));
}

TEST(EditorDocPaste, ImageIsCentredOnThePointOrTheBase) {
    struct Case {
        std::optional<core::Point> at;
        // The top left corner is the point minus half the image: (10 - 50, 10 - 25) gives (-40,
        // -15). The image is not pushed back onto the canvas. Without a point, the base's centre
        // (100, 50) gives (50, 25).
        core::Rect expected;
    } cases[] = {
        {core::Point{10, 10}, {-40, -15, 100, 50}},
        {std::nullopt, {50, 25, 100, 50}},  // base 200 × 100
        {core::Point{0.5f, 0.25f}, {-49.5f, -24.75f, 100, 50}},  // no rounding
    };
    for (const Case& c : cases) {
        EditorDoc ed(blank());
        // A selection from before the paste, here an id that matches no object, must be replaced
        // and not added to.
        ed.selected = {99};
        ed.paste_image(QY_MUST(core::RgbaImage::create(100, 50)), c.at);
        ASSERT_EQ(ed.document.objects.size(), 1u);
        const core::Object& o = ed.document.objects[0];
        const auto& img = std::get<core::ImageObj>(o.kind);
        EXPECT_EQ(img.rect, c.expected);
        EXPECT_EQ(img.role, core::ImageRole::Pasted);
        EXPECT_EQ(ed.selected, std::vector<std::uint64_t>{o.id});
        EXPECT_EQ(ed.document.history().undo.back().label, "Paste Image");
    }
}

TEST(EditorDocPaste, ObjectsOffsetBy16OrCentredOnThePoint) {
    const std::vector<core::Object> clip = {shape({0, 0, 20, 10}), shape({30, 20, 10, 10})};
    struct Case {
        std::optional<core::Point> at;
        // With a point, the whole group moves by the difference between the point and the union's
        // centre: (100 - 20, 50 - 15) is (80, 35), and the first object starts at the origin.
        core::Point first_origin;
    } cases[] = {
        {std::nullopt, {16, 16}},
        // Union (0, 0, 40, 30) has its centre at (20, 15).
        {core::Point{100, 50}, {80, 35}},
    };
    for (const Case& c : cases) {
        EditorDoc ed(blank());
        ed.paste_objects(clip, c.at);
        ASSERT_EQ(ed.document.objects.size(), 2u);
        const core::Rect a = rect_of(ed.document.objects[0]), b = rect_of(ed.document.objects[1]);
        EXPECT_EQ((core::Point{a.x, a.y}), c.first_origin);
        // Both objects must move by the same amount, so the distance between them stays 30 and 20
        // as in the clip.
        EXPECT_EQ(b.x - a.x, 30);
        EXPECT_EQ(b.y - a.y, 20);
        EXPECT_EQ(ed.selected, (std::vector<std::uint64_t>{ed.document.objects[0].id,
                                                           ed.document.objects[1].id}));
        // The paste is one undo step however many objects it brings.
        EXPECT_EQ(ed.document.history().undo.size(), 1u);
    }
    EditorDoc ed(blank());
    ed.paste_objects({}, core::Point{1, 1});
    EXPECT_TRUE(ed.document.history().undo.empty()) << "an empty paste takes no checkpoint";
}

TEST(EditorDocDuplicate, EachGenerationMoves16AndKeepsTheEnvelope) {
    EditorDoc ed(blank());
    core::Object o = shape({10, 10, 20, 20});
    // Lock and visibility are set to show that a locked or hidden object can still be duplicated
    // and that the copy keeps both flags.
    o.locked = true;
    o.hidden = true;
    o.rotation = 0.5f;
    o.opacity = 0.25f;
    o.shadow = core::Shadow{};
    const std::uint64_t id = ed.document.add_object(o);
    ed.selected = {id};
    ed.duplicate_selection();
    // The first call selected its own copy, so this one copies the copy. That is why the offset
    // adds up: 10, then 26, then 42.
    ed.duplicate_selection();
    ASSERT_EQ(ed.document.objects.size(), 3u);
    for (int gen = 1; gen <= 2; ++gen) {
        const core::Object& copy = ed.document.objects[static_cast<std::size_t>(gen)];
        EXPECT_EQ(rect_of(copy), (core::Rect{10.0f + 16 * gen, 10.0f + 16 * gen, 20, 20}));
        EXPECT_TRUE(copy.locked && copy.hidden);
        EXPECT_EQ(copy.rotation, 0.5f);
        EXPECT_EQ(copy.opacity, 0.25f);
        EXPECT_TRUE(copy.shadow.has_value());
        EXPECT_NE(copy.id, id);
    }
    EXPECT_EQ(ed.selected, std::vector<std::uint64_t>{ed.document.objects[2].id});

    ed.selected.clear();
    // An empty selection must not leave an undo step that undoes nothing.
    const auto checkpoints = ed.document.history().undo.size();
    ed.duplicate_selection();
    EXPECT_EQ(ed.document.history().undo.size(), checkpoints);
}

TEST(EditorDocDuplicate, CopiesFollowDocumentOrderNotSelectionOrder) {
    EditorDoc ed(blank());
    const auto a = ed.document.add_object(shape({0, 0, 5, 5}));
    const auto b = ed.document.add_object(shape({50, 0, 5, 5}));
    // Chosen in reverse on purpose. The copies still come out as a then b, at 0 + 16 and 50 + 16.
    ed.selected = {b, a, 12345};  // a stale id is skipped
    ed.duplicate_selection();
    ASSERT_EQ(ed.document.objects.size(), 4u);
    EXPECT_EQ(rect_of(ed.document.objects[2]).x, 16);
    EXPECT_EQ(rect_of(ed.document.objects[3]).x, 66);
}

// Deleting a step renumbers the remaining steps from 1, while deleting other kinds leaves numbers
// alone, even ones that do not start at 1.
TEST(EditorDocDelete, StepsRenumberOnlyWhenAStepGoes) {
    struct Case {
        const char* name;
        std::vector<std::size_t> deleted;  // indices into the objects below
        std::vector<std::uint32_t> remaining_values;
    } cases[] = {
        {"a step", {1}, {1, 2}},
        {"only a shape", {0}, {5, 6, 7}},
    };
    for (const Case& c : cases) {
        EditorDoc ed(blank());
        std::vector<std::uint64_t> ids = {ed.document.add_object(shape({0, 0, 5, 5})),
                                          ed.document.add_object(step(10, 5)),
                                          ed.document.add_object(step(40, 6)),
                                          ed.document.add_object(step(70, 7))};
        for (std::size_t i : c.deleted) ed.selected.push_back(ids[i]);
        EXPECT_TRUE(ed.delete_selection()) << c.name;
        EXPECT_TRUE(ed.selected.empty());
        std::vector<std::uint32_t> values;
        for (const auto& o : ed.document.objects)
            if (const auto* s = std::get_if<core::StepObj>(&o.kind)) values.push_back(s->value);
        EXPECT_EQ(values, c.remaining_values) << c.name;
    }
    EditorDoc ed(blank());
    ed.document.add_object(shape({0, 0, 5, 5}));
    // Nothing is selected, so the call reports false and must not take a checkpoint.
    EXPECT_FALSE(ed.delete_selection());
    EXPECT_EQ(ed.document.objects.size(), 1u);
    EXPECT_TRUE(ed.document.history().undo.empty());
}

TEST(EditorDocNudge, MovesSelectedAndMarksOldAndNewBounds) {
    EditorDoc ed(blank());
    const auto id = ed.document.add_object(shape({10, 10, 20, 20}));
    // Empties the region left by adding the object, so what is read later comes from the nudge
    // alone.
    ed.document.take_dirty();
    // 777 matches no object and must be skipped without stopping the move of the other.
    ed.selected = {id, 777};
    ed.nudge(10, -1);
    EXPECT_EQ(rect_of(*ed.document.find(id)), (core::Rect{20, 9, 20, 20}));
    EXPECT_EQ(ed.document.history().undo.back().label, "Move");
    const core::DirtyRegion dirty = ed.document.take_dirty();
    ASSERT_EQ(dirty.state, core::DirtyRegion::State::Partial);
    // The shape goes from x 10..30 to 20..40. The dirty area has to reach from the old left edge
    // to the new right edge, or the old picture would stay on screen. The comparisons leave room
    // for a margin.
    EXPECT_LE(dirty.rect.x, 10);
    EXPECT_GE(dirty.rect.x + static_cast<std::int32_t>(dirty.rect.w), 40);
}

TEST(EditorDocUndo, CleansSelectionOnlyWhenSomethingChanged) {
    EditorDoc ed(blank());
    const auto keep = ed.document.add_object(shape({0, 0, 5, 5}));
    ed.selected = {keep};
    ed.pixel_selection = core::Selection::all(200, 100);
    // With an empty history the call must leave the selections as they are, since no object can
    // have gone.
    ed.undo();  // nothing to undo
    EXPECT_EQ(ed.selected, std::vector<std::uint64_t>{keep});
    EXPECT_TRUE(ed.pixel_selection.has_value());

    ed.paste_objects({shape({0, 0, 5, 5})}, std::nullopt);
    const auto pasted = ed.selected.at(0);
    // Mixes an object that the undo removes with one that stays, so only the first may drop out of
    // the selection.
    ed.selected = {pasted, keep};
    ed.pixel_selection = core::Selection::all(200, 100);
    ed.crop = core::Rect{1, 2, 3, 4};
    ed.zoom = 3;
    ed.undo();
    EXPECT_EQ(ed.selected, std::vector<std::uint64_t>{keep});
    EXPECT_FALSE(ed.pixel_selection.has_value());
    // Crop and zoom belong to the view rather than to the undone content, so they come through the
    // undo, unlike the pixel selection.
    EXPECT_TRUE(ed.crop.has_value());
    EXPECT_EQ(ed.zoom, 3);
    ed.redo();
    // The object returns under its old id, so ids held elsewhere find it again.
    EXPECT_NE(ed.document.find(pasted), nullptr);
}

TEST(EditorDocTextEdit, BlankBufferRemovesATextButKeepsACallout) {
    struct Case {
        core::Object object;
        bool kept;
    } cases[] = {
        {text_box({10, 10, 100, 40}, "hello"), false},
        {callout({10, 10, 100, 60}, "hello"), true},
    };
    for (Case& c : cases) {
        EditorDoc ed(blank());
        const auto id = ed.document.add_object(c.object);
        ed.begin_text_edit(id);
        ASSERT_TRUE(ed.text_edit.has_value());
        EXPECT_TRUE(ed.text_edit->focus_pending);
        // Spaces, tabs and line breaks alone count as blank.
        ed.text_edit->buffer = "  \n\t \n ";
        ed.apply_text_buffer();
        // Applying only copies the buffer into the object. Whether a blank object goes is decided
        // on commit, so a user can empty the text and type again.
        ed.commit_text_edit();
        EXPECT_FALSE(ed.text_edit.has_value());
        EXPECT_EQ(ed.document.find(id) != nullptr, c.kept);
        EXPECT_EQ(!ed.selected.empty(), c.kept);
        // The removal belongs to the edit's one undo step.
        ed.undo();
        ASSERT_NE(ed.document.find(id), nullptr);
        // Only one of the two pointers is set, depending on which kind the case uses.
        const auto* t = std::get_if<core::TextObj>(&ed.document.find(id)->kind);
        const auto* k = std::get_if<core::CalloutObj>(&ed.document.find(id)->kind);
        EXPECT_EQ(t ? t->text : k->text, "hello");
    }
}

TEST(EditorDocTextEdit, OneUndoStepForEditingAndForCreatingWithTyping) {
    EditorDoc ed(blank());
    const auto id = ed.document.add_object(text_box({10, 10, 100, 40}, "old"));
    // Takes the checkpoint for the whole edit. The apply calls in the loop take none, so typing
    // three versions is still one undo step.
    ed.begin_text_edit(id);
    for (const char* typed : {"o", "ol", "new"}) {
        ed.text_edit->buffer = typed;
        ed.apply_text_buffer();
    }
    EXPECT_EQ(std::get<core::TextObj>(ed.document.find(id)->kind).text, "new");
    // The edit is still open here. Were it not closed first, the buffer would outlive the text it
    // belongs to.
    ed.undo();  // commits the edit first, then undoes it
    EXPECT_FALSE(ed.text_edit.has_value());
    EXPECT_EQ(std::get<core::TextObj>(ed.document.find(id)->kind).text, "old");

    // Creation takes the checkpoint; the edit that follows takes none.
    ed.document.checkpoint("Text");
    const auto created = ed.document.add_object(text_box({50, 50, 100, 40}, ""));
    // The step labelled "Text" was taken before the object was added, so one undo removes both the
    // typing and the object. A second checkpoint here would leave an empty text box behind after
    // the first undo.
    ed.begin_text_edit_no_checkpoint(created);
    ed.text_edit->buffer = "typed";
    ed.apply_text_buffer();
    ed.undo();
    EXPECT_EQ(ed.document.find(created), nullptr);
    EXPECT_TRUE(ed.selected.empty());
}

TEST(EditorDocTextEdit, BeginMarksTheWholeCanvasAndIgnoresOtherKinds) {
    EditorDoc ed(blank());
    const auto s = ed.document.add_object(shape({0, 0, 5, 5}));
    ed.document.take_dirty();
    ed.begin_text_edit(s);
    // A shape has no text, so no edit begins and no checkpoint is taken.
    EXPECT_FALSE(ed.text_edit.has_value());
    EXPECT_TRUE(ed.document.history().undo.empty());
    const auto t = ed.document.add_object(text_box({0, 0, 50, 40}, "x"));
    ed.document.take_dirty();
    // Read before the edit starts, to show that beginning one already raises the revision although
    // the text has not changed.
    const auto rev = ed.document.revision();
    ed.begin_text_edit(t);
    EXPECT_TRUE(ed.document.dirty().is_full());
    EXPECT_GT(ed.document.revision(), rev);
    EXPECT_EQ(ed.selected, std::vector<std::uint64_t>{t});
}

TEST(EditorDocTextEdit, AutoHeightGrowsShrinksToAFloorAndIgnoresHalfPixels) {
    core::TextStyle style;  // 24 px, padding 6: floor = 12 + 31.2 = 43.2
    // The layout width is the box's 100 less the padding of 6 on each side, which is 88. The
    // expected heights add the same padding back as 12.
    const float line = core::render::text::layout("x", style, 88.0f)->height;
    const float two_lines = core::render::text::layout("x\ny", style, 88.0f)->height;
    ASSERT_GT(two_lines, line);
    // One line at 1.3 times the 24 px size, plus padding above and below: 31.2 + 12 = 43.2.
    const float floor_h = 2 * 6.0f + 1.3f * 24.0f;
    struct Case {
        const char* name;
        float start_height;
        std::string buffer;
        // The height a case must end with. A difference of up to half a pixel from the wanted
        // height is left alone, so 0.5 stays and 0.6 is corrected. An empty buffer is measured
        // like a single line, and the floor applies to it.
        float expected;
    } cases[] = {
        {"grows", 43.2f, "x\ny\nz\nw", core::render::text::layout("x\ny\nz\nw", style, 88.0f)->height + 12},
        {"shrinks", 400.0f, "x\ny", std::max(two_lines + 12, floor_h)},
        {"not below the floor", 400.0f, "", std::max(line + 12, floor_h)},
        {"half a pixel stays", two_lines + 12 + 0.5f, "x\ny", two_lines + 12 + 0.5f},
        {"more than half moves", two_lines + 12 + 0.6f, "x\ny", std::max(two_lines + 12, floor_h)},
    };
    for (const Case& c : cases) {
        EditorDoc ed(blank(400, 400));
        const auto id = ed.document.add_object(text_box({0, 0, 100, c.start_height}, "x"));
        ed.begin_text_edit(id);
        ed.text_edit->buffer = c.buffer;
        ed.apply_text_buffer();
        // Heights come from float sums, so they are compared with a tolerance well below the half
        // pixel being tested.
        EXPECT_NEAR(std::get<core::TextObj>(ed.document.find(id)->kind).rect.h, c.expected, 1e-3)
            << c.name;
    }
    // Without the flag the height stays.
    EditorDoc ed(blank(400, 400));
    // Five lines need far more than 50, yet with auto_height off the given height must stand.
    const auto id = ed.document.add_object(text_box({0, 0, 100, 50}, "x", false));
    ed.begin_text_edit(id);
    ed.text_edit->buffer = "a\nb\nc\nd\ne";
    ed.apply_text_buffer();
    EXPECT_EQ(std::get<core::TextObj>(ed.document.find(id)->kind).rect.h, 50);
}

TEST(EditorDocTextEdit, CalloutsGrowButNeverShrink) {
    EditorDoc ed(blank(400, 400));
    const auto id = ed.document.add_object(callout({0, 0, 120, 60}, "x"));
    ed.begin_text_edit(id);
    ed.text_edit->buffer = "a\nb\nc\nd\ne\nf";
    ed.apply_text_buffer();
    // The exact height depends on the font layout, so the test remembers what growing gave and
    // later asks for the same value.
    const float grown = std::get<core::CalloutObj>(ed.document.find(id)->kind).rect.h;
    EXPECT_GT(grown, 60);
    // A single letter would fit in much less height, but a callout keeps the height it has
    // reached.
    ed.text_edit->buffer = "a";
    ed.apply_text_buffer();
    EXPECT_EQ(std::get<core::CalloutObj>(ed.document.find(id)->kind).rect.h, grown);
}

TEST(EditorDocTitle, FileThenApplicationThenWindowThenType) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> app;
        std::optional<std::string> window;
        core::CaptureType type;
        // Added to the UTC time before the clock is shown; it may be negative.
        std::int32_t offset;  // seconds east of UTC
        std::string expected;
    } cases[] = {
        {"/tmp/shots/a\xffz.png", "Firefox", "Page", core::CaptureType::Region, 0, "a\xEF\xBF\xBDz.png"},
        {"/tmp/shots/", std::nullopt, std::nullopt, core::CaptureType::Region, 0, ""},
        {std::nullopt, "Firefox", "Page", core::CaptureType::Window, 0, "Firefox 13:14:15"},
        {std::nullopt, std::nullopt, "Page", core::CaptureType::Window, 0, "Page"},
        {std::nullopt, std::nullopt, std::nullopt, core::CaptureType::Blank, 0, "New Image 13:14:15"},
        {std::nullopt, std::nullopt, std::nullopt, core::CaptureType::StepCapture, 2 * 3600 + 1800,
         "Step Capture 15:44:15"},
        {std::nullopt, std::nullopt, std::nullopt, core::CaptureType::VideoFrame, -14 * 3600,
         "Video Frame 23:14:15"},
    };
    for (const Case& c : cases) {
        EditorDoc ed(blank());
        ed.path = c.path;
        ed.document.meta.app_name = c.app;
        ed.document.meta.window_title = c.window;
        ed.document.meta.capture_type = c.type;
        // 2026-12-15 13:14:15 UTC.
        ed.document.meta.created = core::LocalDateTime{1797340455, 0, c.offset};
        EXPECT_EQ(ed.title(), c.expected);
    }
}

TEST(EditorDocStyle, AppliesToMatchingKindsOnly) {
    EditorDoc ed(blank());
    const auto s = ed.document.add_object(shape({0, 0, 5, 5}));
    const auto t = ed.document.add_object(text_box({0, 0, 50, 40}, "x"));
    core::Object proto = shape({0, 0, 1, 1});
    proto.opacity = 0.5f;
    // Only the text is selected and the prototype is a shape, so nothing matches and no undo step
    // may appear.
    ed.selected = {t};
    ed.apply_style_to_selection(proto);
    EXPECT_TRUE(ed.document.history().undo.empty());
    // In a mixed selection the shape takes the style while the text keeps its opacity of 1, and
    // the change is one named step.
    ed.selected = {t, s};
    ed.apply_style_to_selection(proto);
    EXPECT_EQ(ed.document.find(s)->opacity, 0.5f);
    EXPECT_EQ(ed.document.find(t)->opacity, 1.0f);
    EXPECT_EQ(ed.document.history().undo.back().label, "Apply Style");
}

TEST(EditorDocBounds, UnionOfVisualBoundsOfExistingSelected) {
    EditorDoc ed(blank());
    // Nothing is selected yet, so there is no rectangle at all rather than an empty one.
    EXPECT_FALSE(ed.selection_bounds());
    const auto a = ed.document.add_object(shape({0, 0, 10, 10}));
    const auto b = ed.document.add_object(shape({50, 20, 10, 10}));
    // The order is reversed and 4242 matches no object. Neither may affect the union or the
    // document order of selected_objects.
    ed.selected = {b, 4242, a};
    const core::Rect va = ed.document.find(a)->visual_bounds();
    const core::Rect vb = ed.document.find(b)->visual_bounds();
    const auto r = ed.selection_bounds();
    ASSERT_TRUE(r);
    // The left edge comes from a and the right edge from b. Comparing with visual_bounds rather
    // than the plain rectangles allows for anything drawn outside them.
    EXPECT_EQ(r->x, va.x);
    EXPECT_EQ(r->x + r->w, vb.x + vb.w);
    EXPECT_EQ(ed.selected_objects().front()->id, a) << "document order";
}

}  // namespace
}  // namespace qy::app::editor
