/*
 * Turns recognised words and lines into text in reading order. Boxes are grouped into rows by
 * shared height, rows into paragraphs by the vertical gap between them, and the text is then
 * joined with spaces, tabs and line breaks that mirror those gaps. Rows hold indices into the
 * caller's boxes, so the same index also finds the line a box came from. Sorting is stable and
 * uses a total order of floats, which keeps the result deterministic even for equal or NaN
 * coordinates.
 */
#include "ocr/layout.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <string_view>

namespace qy::ocr {

// The first box is copied rather than united with the line's default one, which was never part of
// the text. The words are moved last because the loop still reads them; no words gives an empty
// line.
TextLine TextLine::from_words(std::vector<Word> words) {
    TextLine line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line.text += ' ';
        line.text += words[i].text;
        line.bbox = i == 0 ? words[0].bbox : line.bbox.united(words[i].bbox);
    }
    line.words = std::move(words);
    return line;
}

namespace layout {

bool total_order_less(float a, float b) {
    // Flipping the magnitude bits of negatives makes the signed bit patterns
    // compare in the total order.
    auto key = [](float f) {
        auto bits = std::bit_cast<std::int32_t>(f);
        // For a negative the shift yields 0x7FFFFFFF, for others 0. So -2 (0xC0000000) becomes
        // 0xBFFFFFFF and sorts below -1, which becomes 0xC07FFFFF. NaNs get a fixed place too,
        // where a plain < would break the sort's ordering requirement.
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    return key(a) < key(b);
}

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point at s[i] and its length; an invalid byte counts as
// one non-space unit.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c < 0x80) return c;
    const std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A stray or cut-off lead byte keeps len at 1, so the caller moves on by one byte and never
    // reads past the end.
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    len = n;
    return cp;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(s, start, len))) break;
        start += len;
    }
    std::size_t end = start;
    // Scans forwards because code points are decoded from their first byte; end stops after the
    // last non-space, so inner spaces survive: " a b " gives "a b".
    for (std::size_t i = start; i < s.size();) {
        std::size_t len = 0;
        const bool space = is_white_space(decode_at(s, i, len));
        i += len;
        if (!space) end = i;
    }
    return s.substr(start, end - start);
}

// The box is the union of the members' boxes; members are indices into the caller's boxes.
struct RowBuild {
    core::Rect box;
    Row members;
};

}  // namespace

// An even count takes the upper middle value: {10, 20} gives 20.
float median(std::span<const float> values) {
    if (values.empty()) return 0.0f;
    std::vector<float> sorted(values.begin(), values.end());
    std::stable_sort(sorted.begin(), sorted.end(), total_order_less);
    return sorted[sorted.size() / 2];
}

bool centre_then_x_less(const core::Rect& a, const core::Rect& b) {
    const float ca = a.y + a.h * 0.5f, cb = b.y + b.h * 0.5f;
    if (total_order_less(ca, cb)) return true;
    if (total_order_less(cb, ca)) return false;
    return total_order_less(a.x, b.x);
}

bool x_less(const core::Rect& a, const core::Rect& b) { return total_order_less(a.x, b.x); }

std::vector<Row> rows(std::span<const core::Rect> boxes) {
    std::vector<std::size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return centre_then_x_less(boxes[a], boxes[b]); });
    std::vector<RowBuild> built;
    for (std::size_t i : order) {
        const core::Rect& b = boxes[i];
        RowBuild* target = nullptr;
        // Latest row first. The target points into built, so nothing may be appended before it is
        // used.
        for (auto r = built.rbegin(); r != built.rend(); ++r) {
            const core::Rect& rb = r->box;
            const float shared = std::max(
                0.0f, min_number(b.bottom(), rb.bottom()) - max_number(b.y, rb.y));
            // Boxes spanning 0 to 20 and 8 to 28 share 12, at least half of 20, so they can be one
            // row.
            if (!(shared >= 0.5f * max_number(min_number(b.h, rb.h), 1.0f))) continue;
            const bool apart =
                std::all_of(r->members.begin(), r->members.end(), [&](std::size_t m) {
                    const core::Rect& mb = boxes[m];
                    const float overlap =
                        std::max(0.0f, min_number(b.right(), mb.right()) - max_number(b.x, mb.x));
                    // With heights of 20, up to 5 pixels of sideways overlap are tolerated; more
                    // means the boxes are stacked, not side by side.
                    return overlap <= 0.25f * min_number(b.h, mb.h);
                });
            if (!apart) continue;
            target = &*r;
            break;
        }
        if (target) {
            target->members.push_back(i);
            target->box = target->box.united(b);
        } else {
            built.push_back({b, {i}});
        }
    }
    // Rows were created in centre order, but their boxes have grown since, so their centres may
    // have moved.
    std::stable_sort(built.begin(), built.end(),
                     [](const RowBuild& a, const RowBuild& b) { return centre_then_x_less(a.box, b.box); });
    std::vector<Row> out;
    out.reserve(built.size());
    for (auto& r : built) {
        std::stable_sort(r.members.begin(), r.members.end(),
                         [&](std::size_t a, std::size_t b) { return x_less(boxes[a], boxes[b]); });
        out.push_back(std::move(r.members));
    }
    return out;
}

std::vector<std::size_t> reading_order(std::span<const core::Rect> boxes) {
    std::vector<std::size_t> out;
    out.reserve(boxes.size());
    for (const Row& r : rows(boxes)) out.insert(out.end(), r.begin(), r.end());
    return out;
}

std::vector<std::vector<Row>> paragraphs(std::span<const core::Rect> boxes) {
    std::vector<std::vector<Row>> out;
    float prev_bottom = 0, prev_height = 0;
    for (Row& row : rows(boxes)) {
        // Every row is created with one member, so row[0] exists.
        float top = boxes[row[0]].y, bottom = boxes[row[0]].bottom();
        std::vector<float> heights;
        for (std::size_t m : row) {
            top = min_number(top, boxes[m].y);
            bottom = max_number(bottom, boxes[m].bottom());
            heights.push_back(boxes[m].h);
        }
        const float height = median(heights);
        // Heights of 20 and 16 allow a gap of 12; anything wider opens a paragraph. The empty test
        // also covers the first row, which has no predecessor.
        if (out.empty() || top - prev_bottom > 0.75f * min_number(prev_height, height))
            out.emplace_back();
        out.back().push_back(std::move(row));
        prev_bottom = bottom;
        prev_height = height;
    }
    return out;
}

std::string lines_to_text(std::span<const TextLine> lines) {
    std::vector<core::Rect> boxes;
    boxes.reserve(lines.size());
    for (const TextLine& l : lines) boxes.push_back(l.bbox);
    std::string out;
    bool first_paragraph = true;
    for (const auto& para : paragraphs(boxes)) {
        if (!first_paragraph) out += "\n\n";
        first_paragraph = false;
        bool first_row = true;
        for (const Row& row : para) {
            if (!first_row) out += '\n';
            first_row = false;
            std::vector<float> heights;
            for (std::size_t i : row) heights.push_back(boxes[i].h);
            // A median height of 20 puts a tab at gaps above 40; overlapping boxes have a negative
            // gap and get a space.
            const float tab_gap = max_number(median(heights), 1.0f) * 2.0f;
            for (std::size_t k = 0; k < row.size(); ++k) {
                if (k > 0) {
                    const float gap = boxes[row[k]].x - boxes[row[k - 1]].right();
                    out += gap > tab_gap ? '\t' : ' ';
                }
                out += trim_white_space(lines[row[k]].text);
            }
        }
    }
    return out;
}

}  // namespace layout
}  // namespace qy::ocr
