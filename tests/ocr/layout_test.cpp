/*
 * Pins down how recognised boxes become text: words joined into lines, boxes grouped into rows and
 * a reading order, and lines turned into a string with spaces, tabs, line breaks and blank lines.
 * Most tests run tables of boxes placed just on either side of a threshold. NaN coordinates get
 * tests of their own, because the sorting underneath has to stay well defined for them.
 */
#include "ocr/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qy::ocr {
namespace {

// Builds the line from a single word, so its box is exactly the one given.
TextLine line_at(std::string text, core::Rect box) {
    return TextLine::from_words({Word{std::move(text), box}});
}

TEST(TextLine, FromWordsJoinsTextsAndUnitesBoxes) {
    const TextLine two = TextLine::from_words({{"A", {10, 10, 40, 12}}, {"B", {55, 11, 45, 12}}});
    EXPECT_EQ(two.text, "A B");
    // The right edge is 55 + 45 = 100 and the bottom 11 + 12 = 23, so from (10, 10) the union is
    // 90 wide and 13 high.
    EXPECT_EQ(two.bbox, (core::Rect{10, 10, 90, 13}));
    EXPECT_EQ(two.words.size(), 2u);

    const TextLine none = TextLine::from_words({});
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.bbox, (core::Rect{0, 0, 0, 0}));

    // One word keeps its box as it is, even a negative width.
    EXPECT_EQ(TextLine::from_words({{"x", {5, 5, -3, 2}}}).bbox, (core::Rect{5, 5, -3, 2}));
    // Empty texts still get their separators.
    EXPECT_EQ(TextLine::from_words({{"", {}}, {"", {}}, {"c", {}}}).text, "  c");
}

TEST(Layout, RowsAndReadingOrder) {
    struct Case {
        const char* name;
        std::vector<core::Rect> boxes;
        std::vector<layout::Row> rows;
    };
    // Rows hold indices into boxes, not the boxes themselves. In the third case the boxes share
    // their full height, but overlap by 20 - 15 = 5 pixels across, more than a quarter of 10.
    const Case cases[] = {
        {"six pixels of shared height make one row", {{0, 0, 10, 10}, {20, 4, 10, 10}}, {{0, 1}}},
        {"four pixels do not", {{0, 0, 10, 10}, {20, 6, 10, 10}}, {{0}, {1}}},
        {"horizontal overlap beyond a quarter height parts them", {{0, 0, 20, 10}, {15, 0, 20, 10}}, {{0}, {1}}},
        {"a short box joins a tall row", {{0, 0, 40, 40}, {50, 10, 10, 8}}, {{0, 1}}},
        {"rows top to bottom, members left to right",
         {{100, 50, 10, 10}, {0, 0, 10, 10}, {0, 50, 10, 10}, {50, 1, 10, 10}},
         {{1, 3}, {2, 0}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout::rows(c.boxes), c.rows) << c.name;
        // The reading order has to be the rows laid end to end: {1, 3}, {2, 0} gives 1, 3, 2, 0.
        std::vector<std::size_t> flat;
        for (const auto& r : c.rows) flat.insert(flat.end(), r.begin(), r.end());
        EXPECT_EQ(layout::reading_order(c.boxes), flat) << c.name;
    }
}

TEST(Layout, NaNBoxesNeitherCrashNorLoseIndices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<core::Rect> boxes;
    // Every third box has a NaN left edge and width, the others a NaN top, so both directions of
    // sorting meet NaN.
    for (int i = 0; i < 40; ++i)
        boxes.push_back(i % 3 ? core::Rect{float(i), nan, 5, 5}
                              : core::Rect{nan, float(i), nan, 5});
    auto order = layout::reading_order(boxes);
    // The order itself is left open; once sorted, the indices must be 0 to 39, each present once.
    std::sort(order.begin(), order.end());
    ASSERT_EQ(order.size(), boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST(Layout, TotalOrderAndMedian) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A plain < is false for any comparison with NaN, which breaks the ordering std::sort
    // requires. This order gives NaN a place by its sign, beyond the infinities, and puts -0
    // before +0.
    EXPECT_TRUE(layout::total_order_less(-nan, -INFINITY));
    EXPECT_TRUE(layout::total_order_less(-0.0f, 0.0f));
    EXPECT_TRUE(layout::total_order_less(INFINITY, nan));
    EXPECT_FALSE(layout::total_order_less(1.0f, 1.0f));
    // An even count gives the upper of the two middle values, 3 here, not their mean 2.5.
    EXPECT_EQ(layout::median(std::vector<float>{3, 1, 2, 4}), 3);
    EXPECT_EQ(layout::median(std::vector<float>{5}), 5);
    EXPECT_EQ(layout::median(std::vector<float>{}), 0);
}

TEST(Layout, LinesToText) {
    struct Case {
        const char* name;
        std::vector<TextLine> lines;
        std::string text;
    };
    // Line A ends at y = 12, so C at 20 leaves a gap of 8 and a single break, while C at 30 leaves
    // 18 and a blank line. Across, a gap of 5 is a space and one of 30 a tab.
    const Case cases[] = {
        {"a row and a close row",
         {line_at("A", {0, 0, 50, 12}), line_at("B", {55, 0, 50, 12}), line_at("C", {0, 20, 50, 12})},
         "A B\nC"},
        {"a far row opens a paragraph",
         {line_at("A", {0, 0, 50, 12}), line_at("B", {55, 0, 50, 12}), line_at("C", {0, 30, 50, 12})},
         "A B\n\nC"},
        {"a wide gap is a tab", {line_at("left", {0, 0, 50, 12}), line_at("right", {80, 0, 50, 12})}, "left\tright"},
        {"tiny heights use two pixels", {line_at("a", {0, 0, 5, 0.5f}), line_at("b", {7.5f, 0, 5, 0.5f})}, "a\tb"},
        {"texts are trimmed, inner spaces stay", {line_at("  two  words\u00a0", {0, 0, 50, 12})}, "two  words"},
        {"an empty text keeps its separators",
         {line_at("a", {0, 0, 10, 12}), line_at("   ", {12, 0, 10, 12}), line_at("b", {24, 0, 10, 12})},
         "a  b"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(layout::lines_to_text(c.lines), c.text) << c.name;
    EXPECT_TRUE(layout::paragraphs(std::vector<core::Rect>{}).empty());
}

}  // namespace
}  // namespace qy::ocr
