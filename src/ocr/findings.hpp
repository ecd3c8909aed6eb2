#pragma once
// Smart Redact's image side: the sensitive matches of recognised lines, each
// with the box to cover in image pixels, taken from the words it touches.
// A finding's text is the secret itself: it is shown to the user, never
// logged.

#include "core/basics/pixels.hpp"
#include "ocr/redact.hpp"
#include "ocr/text_line.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::ocr {

// One sensitive item on one line.
struct Finding {
    std::string text;      // the matched bytes of the line's text
    core::Rect bbox;       // what to cover, image pixels
    std::size_t line = 0;  // index into the lines given to find_sensitive
    SensitiveKind category = SensitiveKind::Email;

    bool operator==(const Finding&) const = default;
};

// Where a word lies in its line's text: bytes [start, end).
struct WordSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const WordSpan&) const = default;
};

// One span per word, in word order: each word searched byte for byte from
// where the previous located word ended; an empty word or one not found has
// none (and moves nothing).
std::vector<std::optional<WordSpan>> word_spans(const TextLine& line);

// The matches of the asked categories, line by line and by position within a
// line. Overlaps are settled over every category first, so a winner that was
// not asked for still hides what it overlaps. Each box is the union of the
// boxes of the located words the match overlaps, else the part of the line's
// box its characters take. An empty category list scans nothing.
std::vector<Finding> find_sensitive(std::span<const TextLine> lines,
                                    std::span<const SensitiveKind> categories);

// A finding's box on the ink of the words it covers, in the image the line
// was recognised in. Recognised word boxes can end short of their last
// glyph and take their line's full height, so a cover drawn from them can
// leave a sliver of a letter: this box is the ink of the text's colour (as
// the line's style estimate sees it, either polarity) found in the box's
// columns within the line's rows, the columns first carried on outwards over
// inked columns to the next gap as wide as a space, the rows to the next
// blank row. The result can be smaller than `box` where the box held
// background; `box` itself comes back when no ink is found or a box is not
// finite.
core::Rect reach_ink(const core::RgbaImage& image, const TextLine& line, const core::Rect& box);

// Every category the Smart Redact command searches: all but MatchingText,
// in their order.
std::span<const SensitiveKind> smart_redact_categories();

}  // namespace qy::ocr
