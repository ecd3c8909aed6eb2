#pragma once
// Where the words of a recognised line part. The recogniser seldom reads a
// space outright, but between the letters of two words its blank steps give
// the space a clearly higher probability than between the letters of one
// word; the line's blank columns settle the doubtful cases. Judging the
// blank columns alone fails both ways: the side bearings of a "1" or of
// "d u" leave gaps half a space wide, and small or narrow type leaves spaces
// hardly wider than its letter gaps. Pure functions.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qy::ocr::spacing {

// A run of blank columns, [begin, end).
using Gap = std::pair<int, int>;

// The runs of blank columns (non-zero = no ink) between the first ink and
// the last; the margins are left out.
std::vector<Gap> blank_runs(std::span<const std::uint8_t> blank);

// A recognised character: its centre column, and the highest probability
// the recogniser gave a space over its blank steps since the character
// before.
struct Mark {
    float centre = 0;
    float space_probability = 0;
};

// Whether a space goes between `before` and `after`, for a line whose blank
// runs are `runs` and whose glyphs are `glyph_height` columns tall (the
// median height of its ink).
bool parts_words(std::span<const Gap> runs, float glyph_height, const Mark& before, const Mark& after);

}  // namespace qy::ocr::spacing
