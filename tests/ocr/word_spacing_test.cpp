#include "ocr/word_spacing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qy::ocr::spacing {
namespace {

constexpr int k_glyph = 12;   // ink columns of every glyph
constexpr int k_margin = 20;  // blank columns before and after the line

// The gap before a glyph: its blank columns and the recogniser's space
// probability over them.
struct Before {
    int columns;
    float probability;
};

// Lays `letters` out as a column profile, the first glyph after the margin
// and each next one after its gap, and gives back the letters with a space
// wherever the rule parts words. Two thirds of each glyph's columns are
// `glyph_height` tall, the rest `full_height` (0: the same).
std::string spaced(const std::string& letters, const std::vector<Before>& gaps, float glyph_height,
                   float full_height = 0) {
    EXPECT_EQ(gaps.size() + 1, letters.size());
    if (full_height <= 0) full_height = glyph_height;
    std::vector<std::uint8_t> blank(k_margin, 1);
    std::vector<int> heights(k_margin, 0);
    std::vector<Mark> marks;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const float p = i == 0 ? 0.0f : gaps[i - 1].probability;
        if (i > 0) {
            blank.insert(blank.end(), static_cast<std::size_t>(gaps[i - 1].columns), 1);
            heights.insert(heights.end(), static_cast<std::size_t>(gaps[i - 1].columns), 0);
        }
        marks.push_back({static_cast<float>(blank.size()) + k_glyph / 2.0f, p});
        blank.insert(blank.end(), k_glyph, 0);
        for (int c = 0; c < k_glyph; ++c)
            heights.push_back(static_cast<int>(3 * c < 2 * k_glyph ? glyph_height : full_height));
    }
    blank.insert(blank.end(), k_margin, 1);
    heights.insert(heights.end(), k_margin, 0);
    const auto runs = blank_runs(blank);
    std::vector<float> neighbour_gaps;
    for (std::size_t i = 1; i < marks.size(); ++i) neighbour_gaps.push_back(widest_gap(runs, marks[i - 1], marks[i]));
    const LineMetrics line = line_metrics(heights, neighbour_gaps);
    std::vector<std::uint8_t> pairs(marks.size(), 1);
    pairs[0] = 0;
    const auto breaks = word_breaks(runs, line, marks, pairs);
    std::string out(1, letters[0]);
    for (std::size_t i = 1; i < letters.size(); ++i) {
        if (breaks[i]) out += ' ';
        out += letters[i];
    }
    return out;
}

TEST(WordSpacing, ProbabilityAndGapTogetherPartWords) {
    struct Case {
        const char* name;
        std::string letters;
        std::vector<Before> gaps;
        float height;
        const char* expected;
        float full_height = 0;
    };
    const Case cases[] = {
        // DejaVu Sans at 22 px as the recogniser's line image shows it
        // (glyphs 21 columns tall): the side bearings of "2 1" and "d u"
        // leave a third of a space, with no probability of one.
        {"an invoice line",
         "Invoice#48213due2024-03-15",
         {{0, 0.0003f}, {4, 0.0f},     {3, 0.0f},     {4, 0.0f},     {6, 0.0001f},  {3, 0.0f},      {19, 0.4329f},
          {4, 0.0011f}, {4, 0.0003f},  {6, 0.0002f},  {7, 0.0002f},  {6, 0.0001f},  {17, 0.2076f},  {7, 0.0005f},
          {5, 0.0001f}, {18, 0.1593f}, {6, 0.0f},     {5, 0.0001f},  {5, 0.0002f},  {3, 0.0003f},   {4, 0.0001f},
          {5, 0.0001f}, {4, 0.0001f},  {6, 0.0002f},  {7, 0.0001f}},
         21, "Invoice #48213 due 2024-03-15"},
        {"tabular digits: a 1's wide bearings are no space", "48213", {{4, 0.001f}, {5, 0.001f}, {10, 0.004f}, {10, 0.002f}}, 21,
         "48213"},
        // Narrow type at 22 px: spaces hardly wider than half the height,
        // with a faint probability.
        {"a narrow face's faint spaces", "Order1080", {{2, 0.0f}, {1, 0.0f}, {4, 0.0f}, {1, 0.0f}, {12, 0.013f}, {4, 0.0f}, {3, 0.0f}, {4, 0.0f}}, 21,
         "Order 1080"},
        // A monospace face's letters stand as far apart, without the
        // probability.
        {"monospace letters far apart", "fill", {{9, 0.0004f}, {12, 0.002f}, {12, 0.001f}}, 21, "fill"},
        // The recogniser sure of a space over a narrow gap (a serif face's
        // thin space, or glyphs that touch).
        {"a space the recogniser is sure of", "Totalamount", {{1, 0.0f}, {2, 0.0f}, {1, 0.0f}, {0, 0.0f}, {6, 0.2f}, {1, 0.0f}, {2, 0.0f}, {2, 0.0f}, {1, 0.0f}, {2, 0.0f}}, 21,
         "Total amount"},
        {"touching glyphs, a doubtful probability", "rn", {{0, 0.02f}}, 21, "rn"},
        // A faint probability across a letter gap stays one word.
        {"a faint probability over a letter gap", "Window", {{2, 0.0f}, {3, 0.0f}, {2, 0.021f}, {3, 0.0f}, {2, 0.0f}}, 17, "Window"},
        {"a gap wider than the glyphs are tall", "ab", {{30, 0.0f}}, 21, "a b"},
        // Inter at 18 px, light on dark, as the recogniser's line image
        // shows it (digits 29 columns tall, 37 with the F and the +): the
        // spaces between the digit groups are 18 to 22 columns wide, three
        // times the letter gaps, with a faint probability only. They had
        // run together as "Fax+442079460958".
        {"the digit groups of a phone number",
         "Fax+442079460958",
         {{5, 0.0f}, {6, 0.0f}, {22, 0.0032f}, {6, 0.0001f}, {5, 0.0f}, {21, 0.0034f}, {6, 0.0f}, {18, 0.0019f},
          {5, 0.0f}, {6, 0.0f}, {6, 0.0f},     {20, 0.0048f}, {5, 0.0f}, {7, 0.0f},      {6, 0.0f}},
         29, "Fax +44 20 7946 0958", 37},
        // DejaVu Sans at 18 px, light on dark: the space after "Phone" is
        // three times the letter gaps, with hardly any probability.
        {"a clear gap without the probability", "Phone+15550100",
         {{6, 0.0f}, {6, 0.0f}, {7, 0.0f}, {6, 0.0f}, {23, 0.0007f}, {10, 0.0f}, {24, 0.0021f}, {7, 0.0f}, {8, 0.0f},
          {23, 0.0017f}, {8, 0.0f}, {8, 0.0f}, {6, 0.0f}},
         29, "Phone +1 555 0100", 38},
        // A monospace "-1" leaves as wide a gap with as faint a
        // probability, but its letter gaps are wide too.
        {"a monospace date", "2024-03-15",
         {{8, 0.0f}, {7, 0.0f}, {8, 0.0f}, {9, 0.0f}, {8, 0.0f}, {7, 0.0f}, {9, 0.0f}, {15, 0.0015f}, {9, 0.0f}}, 30,
         "2024-03-15", 36},
        {"no glyph height: only a sure probability counts", "abc", {{40, 0.01f}, {2, 0.05f}}, 0, "ab c"},
        // Inter at 12 to 18 px in the recogniser's line image: the
        // recogniser sure of a space a letter off the real one, over a
        // letter gap; the word's own spaces are three times as wide.
        {"a sure probability over a letter gap", "Orderdogover",
         {{4, 0.0f}, {4, 0.0f}, {3, 0.0f}, {4, 0.0f}, {14, 0.497f}, {4, 0.043f}, {4, 0.0f}, {14, 0.31f}, {4, 0.0f},
          {4, 0.0f}, {3, 0.0f}},
         20, "Order dog over", 27},
        {"a sure probability over a wider letter gap", "summaryInvoice",
         {{5, 0.0f}, {5, 0.0f}, {5, 0.0f}, {5, 0.0f}, {5, 0.0f}, {5, 0.0f}, {17, 0.329f}, {6, 0.063f}, {5, 0.0f},
          {5, 0.0f}, {5, 0.0f}, {5, 0.0f}, {5, 0.0f}},
         19, "summary Invoice", 26},
        {"a sure probability over a letter gap amid a word", "restore",
         {{4, 0.0f}, {4, 0.0f}, {3, 0.0f}, {4, 0.0f}, {5, 0.06f}, {4, 0.0f}}, 20, "restore", 27},
        // A narrow face's spaces between letters of their own stay.
        {"narrow spaces amid letters", "Call0800",
         {{3, 0.0f}, {3, 0.0f}, {3, 0.0f}, {6, 0.05f}, {3, 0.0f}, {3, 0.0f}, {3, 0.0f}}, 20, "Call 0800", 26},
        // Past doubt, the probability parts words over any gap.
        {"a certain space over a letter gap", "ab", {{2, 0.6f}}, 21, "a b"},
        // Ink in every column says nothing of where words part.
        {"no letter gaps: the probability counts", "abcd", {{0, 0.0f}, {0, 0.2f}, {0, 0.0f}}, 21, "ab cd"},
    };
    for (const Case& c : cases) EXPECT_EQ(spaced(c.letters, c.gaps, c.height, c.full_height), c.expected) << c.name;
}

TEST(WordSpacing, BlankRunsLeaveOutTheMargins) {
    const auto runs_of = [](const std::string& profile) {
        std::vector<std::uint8_t> blank;
        for (char c : profile) blank.push_back(c == '.');
        return blank_runs(blank);
    };
    EXPECT_EQ(runs_of("..##...#.##...."), (std::vector<Gap>{{4, 7}, {8, 9}}));
    EXPECT_EQ(runs_of("#.#"), (std::vector<Gap>{{1, 2}}));
    EXPECT_TRUE(runs_of("").empty());
    EXPECT_TRUE(runs_of(".....").empty());
    EXPECT_TRUE(runs_of("#####").empty());
    EXPECT_TRUE(runs_of("...###...").empty());
}

}  // namespace
}  // namespace qy::ocr::spacing
