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

// What a line's ink says about its type, in columns of the line image.
struct LineMetrics {
    // The median height of the inked columns: about the x-height in a line
    // of lower-case words, the digits' height in a row of numbers.
    float glyph_height = 0;
    // The height nine in ten inked columns stay within: the full height of
    // capitals, digits and ascenders, which a line's letters nearly all
    // share whatever they are.
    float full_height = 0;
    // The median of the widest blank runs between neighbouring characters:
    // most neighbours are letters of one word, so this is the face's letter
    // gap.
    float letter_gap = 0;
};

// The widest blank run between two characters' centres.
float widest_gap(std::span<const Gap> runs, const Mark& before, const Mark& after);

// The metrics of a line from its columns' ink heights (0 where blank) and
// the widest gaps between its neighbouring characters.
LineMetrics line_metrics(std::span<const int> ink_heights, std::span<const float> neighbour_gaps);

// Whether a space goes between `before` and `after`, for a line whose blank
// runs are `runs`.
bool parts_words(std::span<const Gap> runs, const LineMetrics& line, const Mark& before, const Mark& after);

// Where words part along a whole line: 1 at k for a space between the
// characters k - 1 and k. `pairs[k]` is 0 where either is a space read
// outright (those are left alone) and at 0. A break parts_words makes over
// a letter-like gap next to a word's edge is the recogniser's space put a
// letter off that edge, and is dropped.
std::vector<std::uint8_t> word_breaks(std::span<const Gap> runs, const LineMetrics& line, std::span<const Mark> marks,
                                      std::span<const std::uint8_t> pairs);

}  // namespace qy::ocr::spacing
