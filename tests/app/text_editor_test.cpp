// The in-place text editor: its lines against the pixels the renderer
// draws for the same object, the overlay's place at a zoom, and the keys,
// clipboard and undo of an edit.

#include "app/editor/text_edit_overlay.hpp"
#include "app/editor/text_editor.hpp"
#include "core/render/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qy::app::editor {
namespace {

namespace text = core::render::text;
using frame::Event;
using frame::Key;

// Builds a text object that exists only in the test. Auto height is off, so the rectangle stays
// exactly as given and the expected numbers can be worked out from it; the one test that needs a
// growing box turns it on again itself.
core::Object text_object(core::Rect rect, std::string s, core::TextStyle style, float padding = 6) {
    core::TextObj t;
    t.rect = rect;
    t.text = std::move(s);
    t.style = style;
    t.padding = padding;
    t.auto_height = false;
    core::Object o;
    o.kind = t;
    return o;
}

// Per editor line: the x extent of the ink the renderer drew in the middle
// of that line's box, in image pixels (none: no ink there).
std::vector<std::optional<std::pair<int, int>>> ink_per_line(const core::Object& object,
                                                             const TextEditArea& area,
                                                             const text::TextLayout& layout,
                                                             std::uint32_t w, std::uint32_t h) {
    // Ink is told from background by the top byte of each rendered pixel, so this works only on a
    // base image that is blank there; on an opaque picture every pixel would count as ink.
    core::Document doc = core::Document::create(QY_MUST(core::RgbaImage::create(w, h)));
    doc.add_object(object.clone());
    const core::Pixmap pm = core::render::render_upto(doc, core::IRect{0, 0, w, h}, 1);
    // Line tops in the layout are relative to the text block. This adds where the editor places
    // the whole block in the image, so a wrong vertical position shows up as missing ink.
    const float top = text_edit_top(area, layout.height);
    std::vector<std::optional<std::pair<int, int>>> out;
    for (const auto& line : layout.lines) {
        // The line's box without its edges, where no neighbouring line reaches.
        const int y0 = static_cast<int>(std::ceil(top + line.top + 0.15f * line.height));
        const int y1 = static_cast<int>(std::floor(top + line.top + 0.85f * line.height));
        std::optional<std::pair<int, int>> ink;
        // Lines may lie partly or wholly outside the image; clamping keeps the row access in
        // range, and such a line simply reports no ink.
        for (int y = std::max(y0, 0); y <= y1 && y < static_cast<int>(h); ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if ((pm.row(static_cast<std::uint32_t>(y))[x] >> 24) > 60) {
                    const int xi = static_cast<int>(x);
                    // The second number is one past the last inked column, so a single inked pixel
                    // at 12 gives {12, 13}. Both ends are then pixel edges and can be compared
                    // with caret positions.
                    ink = ink ? std::pair{std::min(ink->first, xi), std::max(ink->second, xi + 1)}
                              : std::pair{xi, xi + 1};
                }
        // An entry is added for blank lines too, so index i here is the same line as index i in
        // the layout.
        out.push_back(ink);
    }
    return out;
}

// Lays out each string with the editor's own functions, renders the same object, and compares line
// by line. If the two broke the text at different places, the ink would end away from the
// outermost caret stops.
TEST(TextEditor, LinesMatchTheRenderedText) {
    const std::string latin =
        "The quick brown fox jumps over the lazy dog while the editor keeps every line "
        "where the picture breaks it.\nA second paragraph follows.";
    const std::string hebrew = "שלום עולם זהו טקסט ארוך בעברית שנשבר לכמה שורות בתוך התיבה";
    const std::string emoji = "Thumbs 👍🏽 family 👨‍👩‍👧 flags 🇫🇷🇯🇵 and faces 😀😃😄 between words";
    const std::string mixed = "Order 123 שלום עולם ends here and continues on";
    // The text is held by pointer, so the strings above must outlive the table.
    struct Case {
        const std::string* text;
        core::HAlign align;
        const char* family;
        bool bold;
        float size, width, spacing;
        // Whether the stops reach the line's visual ends: not where the
        // direction changes inside a line (the caret there is logical).
        bool edges = true;
    };
    const Case cases[] = {
        {&latin, core::HAlign::Left, "sans-serif", false, 20, 260, 1.0f},
        {&latin, core::HAlign::Center, "sans-serif", true, 20, 260, 1.0f},
        {&latin, core::HAlign::Right, "serif", false, 18, 200, 1.5f},
        {&latin, core::HAlign::Left, "monospace", false, 16, 170, 1.0f},
        {&hebrew, core::HAlign::Right, "sans-serif", false, 20, 220, 1.0f},
        {&hebrew, core::HAlign::Center, "serif", false, 20, 180, 1.2f},
        {&emoji, core::HAlign::Left, "sans-serif", false, 20, 210, 1.0f},
        {&emoji, core::HAlign::Center, "sans-serif", true, 22, 240, 1.0f},
        {&mixed, core::HAlign::Left, "sans-serif", false, 20, 190, 1.0f, false},
    };
    for (const Case& c : cases) {
        core::TextStyle style;
        style.font.family = c.family;
        style.font.bold = c.bold;
        style.font.size = c.size;
        style.align = c.align;
        style.line_spacing = c.spacing;
        // The extra 12 is the padding of 6 on both sides: a case width of 260 gives a rectangle
        // 272 wide and leaves 260 for the text.
        const core::Object object = text_object({10, 10, c.width + 12, 400}, *c.text, style);
        const auto area = text_edit_area(object);
        ASSERT_TRUE(area);
        const auto layout = text_edit_layout(*area, *c.text);
        SCOPED_TRACE(testing::Message() << c.family << " " << int(c.align) << " " << c.text->substr(0, 12));
        ASSERT_GE(layout->lines.size(), 3u) << "the case should wrap";
        // The caret stops cover the text in order, from its first byte to its end.
        std::vector<std::uint32_t> bytes;
        for (const auto& l : layout->lines)
            for (const auto& s : l.carets) bytes.push_back(s.byte);
        EXPECT_EQ(bytes.front(), 0u);
        EXPECT_EQ(bytes.back(), c.text->size());
        EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
        // The image must be larger than the object or ink would be cut off. For a width of 260 it
        // is 300 wide while the rectangle ends at 282; its bottom is at 410 of 420.
        const auto ink = ink_per_line(object, *area, *layout, static_cast<std::uint32_t>(c.width) + 40, 420);
        for (std::size_t i = 0; i < layout->lines.size(); ++i) {
            const auto& stops = layout->lines[i].carets;
            // The extremes are searched for because in right-to-left text the first stop is not
            // the leftmost. A line without stops keeps the infinities, and their difference counts
            // as blank.
            float lo = INFINITY, hi = -INFINITY;
            for (const auto& s : stops) lo = std::min(lo, s.x), hi = std::max(hi, s.x);
            const bool blank = hi - lo < 1;
            // An assertion that stops the test, since the ink is dereferenced below for lines that
            // are not blank.
            ASSERT_EQ(ink[i].has_value(), !blank) << "line " << i;
            if (blank || !c.edges) continue;
            // Where the editor puts the line's ends is where its ink begins and ends.
            const float left = area->text_box.x;
            // Stops are relative to the text box, ink to the image, hence the added left edge. The
            // slack of 4 pixels is there because a glyph's ink need not fill its advance.
            EXPECT_NEAR(ink[i]->first, left + lo, 4.0f) << "line " << i;
            EXPECT_NEAR(ink[i]->second, left + hi, 4.0f) << "line " << i;
        }
    }
}

// Stops are ordered by byte, not by position on screen, so here x falls as the byte offset rises.
TEST(TextEditor, RightToLeftCaretStartsAtTheRight) {
    core::TextStyle style;
    style.font.size = 20;
    const auto layout = text::layout("שלום", style, 300.0f);
    ASSERT_EQ(layout->lines.size(), 1u);
    const auto& stops = layout->lines[0].carets;
    ASSERT_GE(stops.size(), 2u);
    EXPECT_GT(stops.front().x, stops[1].x) << "the first letter stands rightmost";
    EXPECT_LT(std::abs(stops.back().x), 1.0f) << "the end is at the left";
}

TEST(TextEditOverlay, FollowsTheObjectAndTheZoom) {
    core::TextStyle style;
    const auto area = text_edit_area(text_object({100, 100, 200, 50}, "x", style, 6));
    ASSERT_TRUE(area);
    // Screen position is origin plus zoom times image position, after the padding is taken off: 10
    // + 2 × (100 + 6) = 222 on the left and 10 + 2 × (300 − 6) = 598 on the right.
    const auto [min, max] = text_edit_screen_rect(area->area, ImVec2(10, 20), 2.0f);
    EXPECT_FLOAT_EQ(min.x, 222);
    EXPECT_FLOAT_EQ(min.y, 232);
    EXPECT_FLOAT_EQ(max.x, 598);
    EXPECT_FLOAT_EQ(max.y, 308);
    // Narrower than two paddings plus 10: still 10 image pixels, scaled by the zoom.
    const auto narrow = text_edit_area(text_object({300, 100, 15, 50}, "x", style, 6));
    // 15 less two paddings of 6 would leave 3, so the minimum applies: 10 × 3 = 30 on screen.
    const auto [nmin, nmax] = text_edit_screen_rect(narrow->area, ImVec2(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(nmax.x - nmin.x, 30);
    // A drawn-backwards rectangle gives the same area.
    EXPECT_EQ(text_edit_area(text_object({300, 150, -200, -50}, "x", style, 6))->area, area->area);
    // Only text and callout objects are edited in place.
    core::Object shape;
    shape.kind = core::ShapeObj{};
    EXPECT_FALSE(text_edit_area(shape));
}

// [SECTION] Keys

Event key(Key k, bool ctrl = false, bool shift = false) {
    Event e;
    e.kind = Event::Kind::Key;
    e.key = k;
    e.pressed = true;
    e.modifiers.ctrl = ctrl;
    e.modifiers.shift = shift;
    return e;
}

Event typed(std::string s) {
    Event e;
    e.kind = Event::Kind::Text;
    e.text = std::move(s);
    return e;
}

// Clipboard events: a paste brings its text along in the event, while copy and cut leave it empty
// and answer through the result.
Event command(Event::Kind kind, std::string s = {}) {
    Event e;
    e.kind = kind;
    e.text = std::move(s);
    return e;
}

// Returns a function rather than a finished layout, because the buffer changes while events are
// applied and line breaks have to be found for the text as it then is.
LayoutFor wrapping_at(float width) {
    return [width](const std::string& s) {
        core::TextStyle style;
        style.font.size = 20;
        return text::layout(s, style, width);
    };
}

// One row of the key table. Caret and anchor are byte offsets into UTF-8, not character counts;
// they differ only when something is selected.
struct KeyRun {
    std::string start;
    std::size_t caret;
    std::vector<Event> events;
    std::string buffer;
    std::size_t caret_after, anchor_after;
    bool done = false;
};

// Each row starts from a fresh state with nothing selected, applies its events in one call and
// compares text, caret and anchor. The Escape and Ctrl+Enter rows send an "x" afterwards to show
// that input after finishing is dropped.
TEST(TextEditor, KeysEditTheBuffer) {
    // "a " takes bytes 0 and 1, so the cluster runs from 2 to 20. One arrow key must cross all of
    // it, and one Backspace or Delete must remove all of it.
    const std::string family = "a 👨‍👩‍👧 b";  // the family is one cluster of 18 bytes
    // In "héllo" the é takes two bytes, so four steps left from 6 visit 5, 4, 3 and 1. Shift+Left
    // twice from 11 selects bytes 9 to 11, which "X" replaces, leaving the caret at 10. Typed
    // letters in a row undo together, but Enter starts a new undo step: "a", Enter, "b" goes back
    // to "a\n" and then to "a".
    const KeyRun runs[] = {
        {"", 0, {typed("a"), typed("b"), key(Key::Enter), typed("c")}, "ab\nc", 4, 4},
        {"ab", 2, {key(Key::Escape), typed("x")}, "ab", 2, 2, true},
        {"ab", 2, {key(Key::Enter, true), typed("x")}, "ab", 2, 2, true},
        {"héllo", 6, {key(Key::Left), key(Key::Left), key(Key::Left), key(Key::Left)}, "héllo", 1, 1},
        {"héllo", 1, {key(Key::Right), key(Key::Backspace)}, "hllo", 1, 1},
        {family, 2, {key(Key::Right)}, family, 20, 20},
        {family, 20, {key(Key::Backspace)}, "a  b", 2, 2},
        {family, 2, {key(Key::Delete)}, "a  b", 2, 2},
        {"hello big world", 15, {key(Key::Left, true)}, "hello big world", 10, 10},
        {"hello big world", 15, {key(Key::Left, true), key(Key::Left, true)}, "hello big world", 6, 6},
        {"hello big world", 0, {key(Key::Right, true)}, "hello big world", 5, 5},
        {"hello big world", 15, {key(Key::Backspace, true)}, "hello big ", 10, 10},
        {"hello world", 11, {key(Key::Left, false, true), key(Key::Left, false, true), typed("X")}, "hello worX", 10, 10},
        {"hello world", 11, {key(Key::Home, true, true)}, "hello world", 0, 11},
        {"hello world", 11, {key(Key::A, true), key(Key::Delete)}, "", 0, 0},
        {"hello world", 4, {key(Key::A, true), key(Key::Right)}, "hello world", 11, 11},
        {"ab", 2, {command(Event::Kind::Paste, "one\r\ntwo")}, "abone\ntwo", 9, 9},
        {"hello", 5, {typed("\x7f"), typed("\t")}, "hello", 5, 5},
        {"", 0, {typed("a"), typed("b"), typed("c"), key(Key::Z, true)}, "", 0, 0},
        {"", 0, {typed("a"), typed("b"), key(Key::Z, true), key(Key::Z, true, true)}, "ab", 2, 2},
        {"", 0, {typed("a"), key(Key::Enter), typed("b"), key(Key::Z, true)}, "a\n", 2, 2},
        {"", 0, {typed("a"), key(Key::Enter), typed("b"), key(Key::Z, true), key(Key::Z, true)}, "a", 1, 1},
    };
    for (const KeyRun& r : runs) {
        TextEditState edit;
        edit.buffer = r.start;
        edit.caret = edit.anchor = r.caret;
        const auto result = apply_text_input(edit, r.events, wrapping_at(400));
        EXPECT_EQ(edit.buffer, r.buffer) << r.start << " @" << r.caret;
        EXPECT_EQ(edit.caret, r.caret_after) << r.start << " @" << r.caret;
        EXPECT_EQ(edit.anchor, r.anchor_after) << r.start << " @" << r.caret;
        EXPECT_EQ(result.done, r.done) << r.start;
        // Checked in one direction only: a run that types and then undoes ends with its starting
        // text, and the table leaves open what is reported for it.
        if (r.buffer != r.start) {
            EXPECT_TRUE(result.changed) << r.start << " @" << r.caret;
        }
        if (r.done) {
            EXPECT_FALSE(result.changed) << "finishing keeps the text";
        }
    }
}

// The anchor at 5 and the caret at 9 select the four bytes of "this". Copy must leave that
// selection standing, because the cut after it works on the same state.
TEST(TextEditor, CopyAndCutHandTheSelectionToTheClipboard) {
    TextEditState edit;
    edit.buffer = "keep this part";
    edit.anchor = 5;
    edit.caret = 9;
    auto copied = apply_text_input(edit, {command(Event::Kind::Copy)}, wrapping_at(400));
    EXPECT_EQ(copied.copied, "this");
    EXPECT_FALSE(copied.changed);
    auto cut = apply_text_input(edit, {command(Event::Kind::Cut)}, wrapping_at(400));
    EXPECT_EQ(cut.copied, "this");
    EXPECT_EQ(edit.buffer, "keep  part");
    // Nothing selected: nothing copied.
    EXPECT_FALSE(apply_text_input(edit, {command(Event::Kind::Copy)}, wrapping_at(400)).copied);
}

// The three calls share one state, so moving by line has to work across separate batches of input,
// not just within one.
TEST(TextEditor, UpAndDownKeepTheColumnAcrossWrappedLines) {
    const std::string s = "aaaa bbbb cccc dddd eeee ffff gggg hhhh";
    const auto layout_for = wrapping_at(110);
    // Computed once and used throughout: only movement keys are sent, so the buffer and its line
    // breaks stay the same.
    const auto layout = layout_for(s);
    ASSERT_GE(layout->lines.size(), 3u);
    TextEditState edit;
    edit.buffer = s;
    edit.caret = edit.anchor = 2;
    apply_text_input(edit, {key(Key::Down)}, layout_for);
    const auto second = caret_place(*layout, edit.caret);
    EXPECT_EQ(second.line, 1u);
    // The caret can only land on a stop, and letters differ in width, so the column is matched
    // within 6 pixels.
    EXPECT_NEAR(second.x, caret_place(*layout, 2).x, 6.0f);
    // Goes on to the third line and back to the first. Ending on byte 2 exactly shows that the
    // column does not drift on the way.
    apply_text_input(edit, {key(Key::Down), key(Key::Up), key(Key::Up)}, layout_for);
    EXPECT_EQ(edit.caret, 2u);
    apply_text_input(edit, {key(Key::Up)}, layout_for);
    EXPECT_EQ(edit.caret, 0u) << "up from the first line goes to the start";
    apply_text_input(edit, {key(Key::End)}, layout_for);
    // The end of a wrapped line can share its byte offset with the start of the next, so the line
    // is checked and not just the offset.
    EXPECT_EQ(caret_place(*layout, edit.caret).line, 0u) << "End stays on the wrapped line";
    EXPECT_GT(edit.caret, 0u);
}

// Follows an edit through the document: input changes only the edit's buffer, apply_text_buffer
// carries it into the object, and commit_text_edit ends the edit.
TEST(TextEditor, EnterGrowsAnAutoHeightTextAndEscapeCommits) {
    EditorDoc doc(core::Document::create(QY_MUST(core::RgbaImage::create(400, 300))));
    core::Object o = text_object({20, 20, 200, 40}, "one", core::TextStyle{});
    std::get<core::TextObj>(o.kind).auto_height = true;
    const auto id = doc.document.add_object(std::move(o));
    doc.begin_text_edit(id);
    ASSERT_TRUE(doc.text_edit);
    const float before = std::get<core::TextObj>(doc.document.find(id)->kind).rect.h;
    // 188 is the object's width of 200 less two paddings of 6, so the lines break as they do in
    // the object.
    const auto layout_for = [](const std::string& s) { return text::layout(s, core::TextStyle{}, 188.0f); };
    // The caret is not placed by hand: "one\ntwo" comes out only if an edit begins with the caret
    // at the end of the text.
    auto r = apply_text_input(*doc.text_edit, {key(Key::Enter), typed("t"), typed("w"), typed("o")}, layout_for);
    ASSERT_TRUE(r.changed);
    doc.apply_text_buffer();
    const auto& t = std::get<core::TextObj>(doc.document.find(id)->kind);
    EXPECT_EQ(t.text, "one\ntwo");
    EXPECT_GT(t.rect.h, before);
    r = apply_text_input(*doc.text_edit, {key(Key::Escape)}, layout_for);
    ASSERT_TRUE(r.done);
    // Escape merely reports that the edit is done; the edit stays open until the caller commits
    // it, which has to come before the undo below.
    doc.commit_text_edit();
    EXPECT_FALSE(doc.text_edit);
    doc.undo();  // the whole edit is one step
    EXPECT_EQ(std::get<core::TextObj>(doc.document.find(id)->kind).text, "one");
}

}  // namespace
}  // namespace qy::app::editor
