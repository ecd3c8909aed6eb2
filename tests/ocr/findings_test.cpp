#include "ocr/findings.hpp"

#include <gtest/gtest.h>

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
TextLine unlocatable(std::string text, BBox box, std::vector<std::string> words) {
    TextLine line;
    line.text = std::move(text);
    for (std::string& w : words) line.words.push_back(Word{std::move(w), box});
    line.bbox = box;
    return line;
}

void expect_box(const BBox& got, const BBox& want) {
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
        BBox box;
    };
    struct Case {
        const char* name;
        TextLine line;
        std::vector<K> categories;
        std::vector<Want> want;
    };
    TextLine tall = laid_out({"Dear", "Ann", "Marie", "Smith,", "hello"});
    tall.words[1].bbox = {50, 0, 30, 10};
    tall.words[2].bbox = {90, 1, 50, 14};
    tall.words[3].bbox = {150, 4, 60, 13};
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
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(c.want[i].text);
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].category, c.want[i].category);
            EXPECT_EQ(got[i].line, 0u);
            expect_box(got[i].bbox, c.want[i].box);
        }
    }
}

TEST(FindSensitive, ThePhoneShapedCardIsSeenAsAPhoneBeforeTheOverlapIsSettled) {
    // What the "only phones" row above relies on: without the card, the
    // phone would have been found.
    bool phone = false;
    for (const RawMatch& m : scan_text("+37 8282 2463 10005")) phone = phone || m.kind == K::Phone;
    EXPECT_TRUE(phone);
}

TEST(FindSensitive, LinesInInputOrderWhateverTheirPlace) {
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
        EXPECT_EQ(word_spans(line), c.want);
    }
}

}  // namespace
}  // namespace qy::ocr
