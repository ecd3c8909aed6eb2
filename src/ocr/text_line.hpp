#pragma once
// What recognition reports: boxes in pixels of the recognised image, words,
// and lines of words.

#include <string>
#include <vector>

namespace qy::ocr {

// An axis-aligned box, origin top left, y growing downwards.
struct BBox {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    float right() const { return x + w; }
    float bottom() const { return y + h; }
    float centre_y() const { return y + h * 0.5f; }

    bool operator==(const BBox&) const = default;
};

// The smallest box holding both; NaN edges give way to the other box's.
BBox unite(const BBox& a, const BBox& b);

struct Word {
    std::string text;
    BBox bbox;

    bool operator==(const Word&) const = default;
};

struct TextLine {
    // The words' texts joined with single spaces.
    std::string text;
    // In the order they were given.
    std::vector<Word> words;
    // The union of the words' boxes (zero without words).
    BBox bbox;

    static TextLine from_words(std::vector<Word> words);

    bool operator==(const TextLine&) const = default;
};

}  // namespace qy::ocr
