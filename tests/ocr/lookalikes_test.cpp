// The look-alikes of screen faces mended from the word around them.

#include "ocr/dnn_text_engine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qy::ocr {
namespace {

std::u32string mended(const std::u32string& text) {
    std::vector<RecognisedChar> line;
    for (const char32_t c : text) line.push_back({c, 1, 2, 3, 4});
    mend_lookalikes(line);
    std::u32string out;
    for (const RecognisedChar& c : line) {
        EXPECT_EQ(c.left, 1);  // the boxes stay
        out += c.ch;
    }
    return out;
}

TEST(Lookalikes, MendedFromTheirWord) {
    const std::pair<const char32_t*, const char32_t*> cases[] = {
        // A capital I amid lower case, as read in Inter.
        {U"TotaI ResuIts", U"Total Results"},
        {U"fiIe", U"file"},
        // At a word's start, after a capital or before one, it stays.
        {U"I Invoice IBAN", U"I Invoice IBAN"},
        {U"WiFI getIDs", U"WiFI getIDs"},
        // Among digits an o is a 0 and an l a 1.
        {U"1o80 l080 3.l4 12:O5 2O24-o1-l5", U"1080 1080 3.14 12:05 2024-01-15"},
        // Not in words of letters, nor beside a single digit.
        {U"Oo lo O2 l1b", U"Oo lo O2 l1b"},
        // Full-width forms in Latin words are ASCII, beside ideographs not.
        {U"ID\uFF1A x=42\uFF1B \uFF08555\uFF09", U"ID: x=42; (555)"},
        {U"\u4F60\u597D\uFF1A \uFF01", U"\u4F60\u597D\uFF1A \uFF01"},
        {U"", U""},
    };
    for (const auto& [in, out] : cases) EXPECT_TRUE(mended(in) == out) << ::testing::PrintToString(std::u32string(in));
}

}  // namespace
}  // namespace qy::ocr
