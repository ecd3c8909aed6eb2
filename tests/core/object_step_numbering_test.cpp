/*
 * Checks the labels of numbered steps in both directions, value to text and text to value. Fixed
 * tables pin single values and edge cases, then a sweep over k_all feeds what format writes into
 * parse. A last test compares format_capped with the first characters of the full label. The two
 * directions are not symmetric: format takes any 32-bit value, while parse accepts a narrower set
 * and gives an empty optional for the rest.
 */
#include "core/model/object/step_numbering.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qy::core::StepSequence;
using S = StepSequence;

// Both sweep tests walk this list, so a sequence left out of it gets no round trip and no cap
// check.
constexpr S k_all[] = {S::Numbers, S::UpperLetters, S::LowerLetters, S::UpperRoman, S::LowerRoman};

TEST(StepFormat, Labels) {
    struct Case {
        S seq;
        std::uint32_t value;
        std::string label;
    };
    // Letters count without a zero digit: Z is 26, AA is 27, AZ is 26 + 26 = 52 and ZZ is 26 * 26
    // + 26 = 702, so 703 needs a third letter. Value 0 gets the same label as 1 in each sequence.
    // Roman labels repeat M for each thousand, so 10000 is ten of them.
    const Case cases[] = {
        {S::Numbers, 0, "1"},
        {S::UpperLetters, 0, "A"},
        {S::LowerLetters, 0, "a"},
        {S::UpperRoman, 0, "I"},
        {S::LowerRoman, 0, "i"},
        {S::Numbers, 27, "27"},
        {S::UpperLetters, 4, "D"},
        {S::UpperLetters, 26, "Z"},
        {S::UpperLetters, 27, "AA"},
        {S::UpperLetters, 52, "AZ"},
        {S::UpperLetters, 53, "BA"},
        {S::UpperLetters, 702, "ZZ"},
        {S::UpperLetters, 703, "AAA"},
        {S::UpperLetters, 4294967295u, "MWLQKWU"},
        {S::LowerLetters, 27, "aa"},
        {S::LowerLetters, 28, "ab"},
        {S::UpperRoman, 4, "IV"},
        {S::UpperRoman, 9, "IX"},
        {S::UpperRoman, 14, "XIV"},
        {S::UpperRoman, 27, "XXVII"},
        {S::UpperRoman, 40, "XL"},
        {S::UpperRoman, 90, "XC"},
        {S::UpperRoman, 400, "CD"},
        {S::UpperRoman, 900, "CM"},
        {S::UpperRoman, 1994, "MCMXCIV"},
        {S::UpperRoman, 3999, "MMMCMXCIX"},
        {S::UpperRoman, 4000, "MMMM"},
        {S::UpperRoman, 10000, "MMMMMMMMMM"},
        {S::LowerRoman, 27, "xxvii"},
        {S::LowerRoman, 1994, "mcmxciv"},
        {S::Numbers, 4294967295u, "4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sequence " << int(c.seq) << " value " << c.value);
        EXPECT_EQ(qy::core::format(c.seq, c.value), c.label);
    }
    // Called directly, these two give an empty string for 0, unlike format, which labels it "I" or
    // "A".
    EXPECT_EQ(qy::core::roman(0), "");
    EXPECT_EQ(qy::core::letters(0), "");
}

TEST(StepParse, Values) {
    constexpr std::optional<std::uint32_t> none;
    struct Case {
        S seq;
        std::string text;
        std::optional<std::uint32_t> value;
    };
    // Numbers are read from 1 to 9999 only. Letters and Roman numerals ignore case, whichever
    // sequence is asked for. MWLQKWU is the largest 32-bit value, so MWLQKWV must be refused
    // rather than wrap to 0. Roman text must be in its usual spelling and end at 3999, so "MMMM"
    // fails although format writes it for 4000. The "\xff" literal is split from "12" because a \x
    // escape would take in the digits.
    const Case cases[] = {
        {S::Numbers, "  12  ", 12},
        {S::Numbers, "\t12\n", 12},
        {S::Numbers,
         "\u3000"
         "12\u00a0",
         12},  // non-ASCII white space around
        {S::Numbers, "+7", 7},
        {S::Numbers, "007", 7},
        {S::Numbers, "9999", 9999},
        {S::Numbers, "0", none},
        {S::Numbers, "10000", none},
        {S::Numbers, "-5", none},
        {S::Numbers, "+", none},
        {S::Numbers, "-", none},
        {S::Numbers, "++5", none},
        {S::Numbers, "", none},
        {S::Numbers, "   ", none},
        {S::Numbers, "1 2", none},
        {S::Numbers, "12a", none},
        {S::Numbers, "4294967296", none},
        {S::Numbers, "99999999999999999999999", none},
        {S::Numbers,
         "\xff"
         "12",
         none},  // invalid UTF-8 is not white space
        {S::UpperLetters, "aa", 27},
        {S::LowerLetters, "AA", 27},
        {S::LowerLetters, "aB", 28},
        {S::UpperLetters, " ZZ ", 702},
        {S::UpperLetters, "ZZZZZ",
         26u * 26 * 26 * 26 * 26 + 26 * 26 * 26 * 26 + 26 * 26 * 26 + 26 * 26 + 26},
        {S::LowerLetters, "MWLQKWU", 4294967295u},
        {S::UpperLetters, "MWLQKWV", none},
        {S::UpperLetters, "AAAAAAAAAAAAAAAAAAAA", none},
        {S::UpperLetters, "A1", none},
        {S::LowerLetters, "\xc3\x84", none},  // Ä
        {S::UpperLetters, "", none},
        {S::UpperLetters, "A B", none},
        {S::UpperRoman, "iv", 4},
        {S::UpperRoman, "  xii  ", 12},
        {S::UpperRoman, "MMMCMXCIX", 3999},
        {S::LowerRoman, "MCMXCIV", 1994},
        {S::LowerRoman, "McMxCiV", 1994},
        {S::UpperRoman, "MMMDCCCLXXXVIII", 3888},
        {S::UpperRoman, "IIII", none},
        {S::LowerRoman, "VV", none},
        {S::UpperRoman, "IC", none},
        {S::LowerRoman, "IL", none},
        {S::UpperRoman, "MMMM", none},
        {S::UpperRoman, "", none},
        {S::LowerRoman, "X X", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sequence " << int(c.seq) << " text '" << c.text << "'");
        // Both sides are optionals, so refused text has to come back empty and cannot pass as 0.
        EXPECT_EQ(qy::core::parse(c.seq, c.text), c.value);
    }
}

// Parsing a label gives its value back throughout each sequence's range.
TEST(StepParse, ReadsBackWhatFormatWrites) {
    for (S seq : k_all) {
        const bool is_roman = seq == S::UpperRoman || seq == S::LowerRoman;
        const std::uint32_t top = is_roman ? 3999 : 9999;
        // Reading a Roman label tries every numeral up to its value, so sample.
        const std::uint32_t step = is_roman ? 7 : 1;
        // The last step is cut short so that top itself is tested: Roman values run 1, 8, ...
        // 3998, then 3999 instead of 4005, and the next step ends the loop.
        for (std::uint32_t v = 1; v <= top; v = (v + step > top && v != top) ? top : v + step) {
            ASSERT_EQ(qy::core::parse(seq, qy::core::format(seq, v)), v)
                << "sequence " << int(seq) << " value " << v;
        }
    }
    // The sweep stops at 9999, so these cover longer letter labels up to the 32-bit limit.
    for (std::uint32_t v : {100000u, 123456789u, 4294967294u, 4294967295u})
        EXPECT_EQ(qy::core::parse(S::LowerLetters, qy::core::format(S::LowerLetters, v)), v);
}

// A badge value read from a file may be huge; the capped label must equal the
// head of the full label without building it (4.3 million characters here).
TEST(StepFormat, CappedLabelIsTheHeadOfTheFullLabel) {
    // 31999 has 31 Ms before its other signs and 32000 has exactly 32, which puts the largest cap
    // on either side of the change.
    const std::uint32_t values[] = {0, 1, 27, 999, 3999, 4000, 31999, 32000, 32999, 40000};
    for (S seq : k_all) {
        for (std::uint32_t v : values) {
            for (std::size_t cap : {0u, 1u, 5u, 32u}) {
                const std::string full = qy::core::format(seq, v);
                // substr stops at the end of a shorter label, so a cap beyond the length must
                // return the whole label.
                EXPECT_EQ(qy::core::format_capped(seq, v, cap), full.substr(0, cap))
                    << "sequence " << int(seq) << " value " << v << " cap " << cap;
            }
        }
    }
    EXPECT_EQ(qy::core::format_capped(S::UpperRoman, 4294967295u, 32), std::string(32, 'M'));
    EXPECT_EQ(qy::core::format_capped(S::LowerRoman, 4294967295u, 3), "mmm");
    // 4294967 thousands give as many Ms, and the remaining 295 is CCXCV, five more characters.
    EXPECT_EQ(qy::core::format(S::UpperRoman, 4294967295u).size(), 4294967u + 5u);
}

}  // namespace
