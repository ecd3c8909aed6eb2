// The look-alikes of screen faces mended from the word around them.

#include "ocr/dnn_text_engine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qy::ocr {
namespace {

std::string mended(const std::string& text) {
    std::vector<RecognisedChar> line;
    for (const char c : text) line.push_back({static_cast<char32_t>(c), 1, 2, 3, 4});
    mend_lookalikes(line);
    std::string out;
    for (const RecognisedChar& c : line) {
        EXPECT_EQ(c.left, 1);  // the boxes stay
        out += static_cast<char>(c.ch);
    }
    return out;
}

TEST(Lookalikes, MendedFromTheirWord) {
    const std::pair<const char*, const char*> cases[] = {
        // A capital I amid lower case, as read in Inter.
        {"TotaI ResuIts", "Total Results"},
        {"fiIe", "file"},
        // At a word's start, after a capital or before one, it stays.
        {"I Invoice IBAN", "I Invoice IBAN"},
        {"WiFI getIDs", "WiFI getIDs"},
        // Among digits an o is a 0 and an l a 1.
        {"1o80 l080 3.l4 12:O5 2O24-o1-l5", "1080 1080 3.14 12:05 2024-01-15"},
        // Not in words of letters, nor beside a single digit.
        {"Oo lo O2 l1b", "Oo lo O2 l1b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mended(in), out) << in;
}

}  // namespace
}  // namespace qy::ocr
