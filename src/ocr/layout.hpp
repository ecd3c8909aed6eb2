#pragma once
// How boxes on a page relate: visual rows, reading order, paragraphs, and the
// plain text of recognised lines. Pure functions; empty in, empty out.

#include "ocr/text_line.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace qy::ocr::layout {

using Row = std::vector<std::size_t>;

// Indices grouped into rows, rows top to bottom, members left to right.
std::vector<Row> rows(std::span<const core::Rect> boxes);
// The rows joined end to end.
std::vector<std::size_t> reading_order(std::span<const core::Rect> boxes);
// Rows grouped where the gap to the row before is small.
std::vector<std::vector<Row>> paragraphs(std::span<const core::Rect> boxes);
// Paragraphs apart by a blank line, rows by a line break, lines of a row by a
// space or, across a gap of more than twice the row's height, a tab.
std::string lines_to_text(std::span<const TextLine> lines);
// The element at n / 2 after sorting (the upper middle for even counts); 0
// for none.
float median(std::span<const float> values);

// The orders rows() sorts by (stably, in the total order of floats): boxes
// before rows are built, and rows by their box, by vertical centre, equal
// centres by x; the boxes of one row by x.
bool centre_then_x_less(const core::Rect& a, const core::Rect& b);
bool x_less(const core::Rect& a, const core::Rect& b);

// Whether a sorts before b in IEEE 754's total order (-NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN).
bool total_order_less(float a, float b);

}  // namespace qy::ocr::layout
