/*
 * Checks how sensitive text in recognised lines becomes findings with boxes, how words are located
 * in their line's text, and how a box is fitted to the dark pixels under it. Most tests are tables
 * whose expected boxes can be worked out by hand. One helper lays words out at known positions;
 * another builds lines whose words cannot be found, so that a box has to come from character
 * positions. The ink tests use a small drawn page instead of a real scan.
 */
#include "ocr/findings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qy::ocr {
namespace {

using K = SensitiveKind;

// A line of words side by side, 10 px per character plus a space.
TextLine laid_out(const std::vector<std::string>& texts, float y = 0, float h = 12) {
    std::vector<Word> words;
    float x = 0;
    for (const std::string& t : texts) {
        const float w = 10.0f * static_cast<float>(t.size());
        words.push_back(Word{t, {x, y, w, h}});
        x += w + 10;
    }
    return TextLine::from_words(std::move(words));
}

// A line whose words are not found in its text.
TextLine unlocatable(std::string text, core::Rect box, std::vector<std::string> words) {
    // The text is set directly instead of being joined from the words, so the two can disagree.
    // Every word gets the whole line's box, which keeps a word's box from giving the position
    // away.
    TextLine line;
    line.text = std::move(text);
    for (std::string& w : words) line.words.push_back(Word{std::move(w), box});
    line.bbox = box;
    return line;
}

// Compares within float rounding. NaN never equals itself, so a box with NaN in it cannot be
// checked with this.
void expect_box(const core::Rect& got, const core::Rect& want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.w, want.w);
    EXPECT_FLOAT_EQ(got.h, want.h);
}

TEST(FindSensitive, Table) {
    const std::vector<K> all(smart_redact_categories().begin(), smart_redact_categories().end());
    struct Want {
        std::string text;
        K category;
        core::Rect box;
    };
    struct Case {
        const char* name;
        TextLine line;
        std::vector<K> categories;
        std::vector<Want> want;
    };
    // Boxes of unequal height, set after the layout. Their union runs from x 50 to 150 + 60 = 210
    // and from y 0 to 4 + 13 = 17, hence {50, 0, 160, 17} below, though the tallest word is only
    // 14 high.
    TextLine tall = laid_out({"Dear", "Ann", "Marie", "Smith,", "hello"});
    tall.words[1].bbox = {50, 0, 30, 10};
    tall.words[2].bbox = {90, 1, 50, 14};
    tall.words[3].bbox = {150, 4, 60, 13};
    // In the multi-byte row the first letter takes 2 bytes and the last sign 3. Counted in bytes
    // the name would start at 6 of 23; in characters it starts at 5 of 20, giving 10 + 5 * 5 = 35
    // as in the row before. In the card row the text leaves out the plus sign, but the box still
    // starts at 0 because whole words are covered.
    const std::vector<Case> cases = {
        {"no categories, no scan", laid_out({"mail", "ann@example.com"}), {}, {}},
        {"an empty line", TextLine{}, all, {}},
        // The label and its value are one word: the whole word is covered.
        {"a match inside one word",
         laid_out({"my", "apikey:abc123def456"}),
         all,
         {{"abc123def456", K::Secret, {30, 0, 190, 12}}}},
        {"three words: the union, taller than each",
         tall,
         all,
         {{"Ann Marie Smith", K::Name, {50, 0, 160, 17}}}},
        // 20 characters over 100 px: the name takes characters 5 to 10.
        {"unlocatable words: by character position",
         unlocatable("x Mr Annie 123456789", {10, 20, 100, 12}, {"", "zz", "Annie!"}),
         all,
         {{"Annie", K::Name, {35, 20, 25, 12}}}},
        {"multi-byte characters count once",
         unlocatable("\u00e9 Mr Annie 12345678\u20ac", {10, 20, 100, 12}, {}),
         all,
         {{"Annie", K::Name, {35, 20, 25, 12}}}},
        {"a match of no width in the line box is at least 1 wide",
         unlocatable("x Mr Annie", {0, 0, 0, 5}, {}),
         all,
         {{"Annie", K::Name, {0, 0, 1, 5}}}},
        // The card wins the overlap, then is not asked for.
        {"only phones: a phone-shaped card is nothing",
         laid_out({"+37", "8282", "2463", "10005"}),
         {K::Phone},
         {}},
        {"phones and cards: the card",
         laid_out({"+37", "8282", "2463", "10005"}),
         {K::Phone, K::CardNumber},
         {{"37 8282 2463 10005", K::CardNumber, {0, 0, 190, 12}}}},
        {"several on a line, by position",
         laid_out({"ann@example.com", "or", "10.0.0.1"}),
         all,
         {{"ann@example.com", K::Email, {0, 0, 150, 12}},
          {"10.0.0.1", K::IpAddress, {190, 0, 80, 12}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextLine> lines{c.line};
        const std::vector<Finding> got = find_sensitive(lines, c.categories);
        // Ends the test on a mismatch, since the loop below indexes both lists together.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(c.want[i].text);
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].category, c.want[i].category);
            // Each row scans a single line, so its index is 0.
            EXPECT_EQ(got[i].line, 0u);
            expect_box(got[i].bbox, c.want[i].box);
        }
    }
}

TEST(FindSensitive, ThePhoneShapedCardIsSeenAsAPhoneBeforeTheOverlapIsSettled) {
    // What the "only phones" row above relies on: without the card, the
    // phone would have been found.
    bool phone = false;
    // Looks at the raw matches, where the phone and the card may still overlap.
    for (const RawMatch& m : scan_text("+37 8282 2463 10005")) phone = phone || m.kind == K::Phone;
    EXPECT_TRUE(phone);
}

TEST(FindSensitive, LinesInInputOrderWhateverTheirPlace) {
    // The first line lies lower on the page, at y 300, so sorting by position would put carl
    // first.
    const std::vector<TextLine> lines{laid_out({"bob@example.com", "and", "ann@example.com"}, 300),
                                      laid_out({"carl@example.com"}, 0)};
    const std::vector<Finding> got = find_sensitive(lines, smart_redact_categories());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "bob@example.com");
    EXPECT_EQ(got[1].text, "ann@example.com");
    EXPECT_EQ(got[2].text, "carl@example.com");
    EXPECT_EQ(got[0].line, 0u);
    EXPECT_EQ(got[1].line, 0u);
    EXPECT_EQ(got[2].line, 1u);
    EXPECT_FLOAT_EQ(got[2].bbox.y, 0);
}

// Spans are byte offsets with the end excluded. Each search starts where the last word found
// ended, which is how the second "to" lands on 13 to 15 and not on 0 to 2. A word that is not
// found leaves that starting point alone.
TEST(WordSpans, Table) {
    using S = std::optional<WordSpan>;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
        std::vector<S> want;
    };
    const std::vector<Case> cases = {
        {"joined words",
         "ab cd ef",
         {"ab", "cd", "ef"},
         {WordSpan{0, 2}, WordSpan{3, 5}, WordSpan{6, 8}}},
        {"a repeated word at its own place",
         "to be or not to be",
         {"to", "be", "or", "not", "to", "be"},
         {WordSpan{0, 2}, WordSpan{3, 5}, WordSpan{6, 8}, WordSpan{9, 12}, WordSpan{13, 15},
          WordSpan{16, 18}}},
        {"an empty word: no span, the cursor kept",
         "ab cd",
         {"ab", "", "cd"},
         {WordSpan{0, 2}, S{}, WordSpan{3, 5}}},
        // The missing word moves nothing, so "ab" is found again at 0.
        {"a missing word: no span, the cursor kept",
         "ab ab",
         {"zz", "ab", "ab"},
         {S{}, WordSpan{0, 2}, WordSpan{3, 5}}},
        {"a word past the cursor's text", "ab", {"ab", "ab"}, {WordSpan{0, 2}, S{}}},
        {"bytes of multi-byte characters",
         "\u00e9t\u00e9 x",
         {"\u00e9t\u00e9", "x"},
         {WordSpan{0, 5}, WordSpan{6, 7}}},
        {"no words", "ab", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLine line;
        line.text = c.text;
        for (const std::string& w : c.words) line.words.push_back(Word{w, {}});
        // Compares the lengths too: there is one entry for each word, empty where it was not
        // found.
        EXPECT_EQ(word_spans(line), c.want);
    }
}

// A white page with one dark bar, rows 10..19 and columns 20..59, as the
// ink of a word.
core::RgbaImage page_with_bar() {
    auto img = *core::RgbaImage::create(100, 40);
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            // The upper bounds are excluded, so the ink is the box {20, 10, 40, 10} that the rows
            // below expect.
            const bool ink = y >= 10 && y < 20 && x >= 20 && x < 60;
            img.set_pixel(x, y, ink ? core::Rgba8{30, 30, 30, 255} : core::Rgba8{255, 255, 255, 255});
        }
    return img;
}

TEST(ReachInk, TheBoxMovesOntoTheInkOrStaysWhereThereIsNone) {
    const auto img = page_with_bar();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Spans x 15 to 75 and y 6 to 24, so it holds the whole bar with a margin, while the row at x
    // 80 lies beyond its right edge.
    const core::Rect line_box{15, 6, 60, 18};
    struct Case {
        const char* name;
        core::Rect box;
        core::Rect want;
    } const cases[] = {
        // Ending 8 px short and taller than the ink: out to the ink's end,
        // in to its rows.
        {"short of the ink", {20, 6, 32, 18}, {20, 10, 40, 10}},
        {"past the ink", {16, 6, 50, 18}, {20, 10, 40, 10}},
        {"no ink in the box's columns or next to them", {80, 6, 15, 18}, {80, 6, 15, 18}},
        {"outside the image", {200, 6, 15, 18}, {200, 6, 15, 18}},
        {"NaN", {nan, 6, 15, 18}, {nan, 6, 15, 18}},
        {"infinite", {20, 6, inf, 18}, {20, 6, inf, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLine line = TextLine::from_words({Word{"word", c.box}});
        // from_words knows just the one word, so the wider line box is set by hand to leave room
        // for the word to grow.
        line.bbox = line_box;
        const core::Rect got = reach_ink(img, line, c.box);
        // NaN needs its own check because expect_box would fail on it; infinity compares equal to
        // itself and goes through the usual one.
        if (std::isnan(c.want.x)) {
            EXPECT_TRUE(std::isnan(got.x));
            continue;
        }
        expect_box(got, c.want);
    }
    // The next word's box is a bound: the extension stops at it.
    TextLine two = TextLine::from_words({Word{"a", {20, 6, 20, 18}}, Word{"b", {44, 6, 16, 18}}});
    // The first word ends at 40 and the ink runs on to 60, but the second word begins at 44, so
    // the width becomes 24 and not 40.
    expect_box(reach_ink(img, two, two.words[0].bbox), {20, 10, 24, 10});
}

}  // namespace
}  // namespace qy::ocr
