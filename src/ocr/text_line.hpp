#pragma once
// What recognition reports: boxes in pixels of the recognised image, words,
// and lines of words.

#include "core/basics/geom.hpp"

#include <string>
#include <vector>

namespace qy::ocr {

struct Word {
    std::string text;
    core::Rect bbox;

    bool operator==(const Word&) const = default;
};

struct TextLine {
    // The words' texts joined with single spaces.
    std::string text;
    // In the order they were given.
    std::vector<Word> words;
    // The union of the words' boxes (zero without words).
    core::Rect bbox;

    static TextLine from_words(std::vector<Word> words);

    bool operator==(const TextLine&) const = default;
};

}  // namespace qy::ocr
