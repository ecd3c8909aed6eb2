#include "ocr/word_spacing.hpp"

#include "ocr/layout.hpp"

#include <algorithm>

namespace qy::ocr::spacing {

namespace {

// Measured on lines of eight faces (sans, serif, monospace and narrow) at
// 11 to 32 px, dark on light and light on dark: between the letters of a
// word the space probability stays under 0.005 almost always and under 0.03
// always; between words it is over 0.001 almost always and usually over
// 0.03.
constexpr float k_sure_probability = 0.03f;
// A sure probability over a gap no wider than the line's letter gaps, a
// letter from a word's edge, is the recogniser placing the space a step
// off, after a word's first letter or before its last ("d og", "I nvoice",
// "m essage"): the word's real space is that edge. Letter-like is under two
// and a half letter gaps and under three tenths of the full height; a
// narrow face's spaces ("Call 0800" in Nimbus Sans Narrow) are as narrow,
// but between letters of their own; amid a word the recogniser's space is
// dropped only over a gap within one and a half letter gaps ("resto re").
// Past doubt, the probability parts words anyway.
constexpr float k_past_letters = 2.5f;
constexpr float k_within_letters = 1.5f;
constexpr float k_past_height = 0.3f;
constexpr float k_certain_probability = 0.5f;
constexpr float k_some_probability = 0.005f;
constexpr float k_faint_probability = 0.001f;
// With some probability, a gap of half the glyphs' height is a space; the
// widest letter gaps (a monospace "i l") come close to that but never carry
// the probability.
constexpr float k_wide = 0.5f;
// With a faint probability, a gap of a third of the full height that is
// twice the line's letter gap is a space: the digit groups of a phone
// number or an IBAN in a face with narrow spaces ("20 7946" in Inter) are
// read so, while a monospace "-1", whose gap is as wide, stands out from
// the line's wide letter gaps by less.
constexpr float k_narrow = 0.35f;
constexpr float k_over_letters = 2.0f;
// Without any probability, a gap of half the full height that is two and a
// half times the line's letter gap: no letter gap of the faces measured
// reached both.
constexpr float k_clear = 0.5f;
constexpr float k_far_over_letters = 2.5f;
// A gap wider than the glyphs are tall parts words whatever the recogniser
// says: no two letters stand that far apart.
constexpr float k_apart = 1.2f;

}  // namespace

std::vector<Gap> blank_runs(std::span<const std::uint8_t> blank) {
    std::vector<Gap> runs;
    const int n = static_cast<int>(blank.size());
    int start = -1;
    bool inked = false;
    for (int x = 0; x < n; ++x) {
        const bool b = blank[static_cast<std::size_t>(x)] != 0;
        if (b && start < 0) start = x;
        if (!b) {
            if (start >= 0 && inked) runs.emplace_back(start, x);
            start = -1;
            inked = true;
        }
    }
    return runs;
}

float widest_gap(std::span<const Gap> runs, const Mark& before, const Mark& after) {
    // A centre may fall on a glyph's blank edge, so runs are cut to the
    // span rather than dropped.
    const float lo = std::min(before.centre, after.centre), hi = std::max(before.centre, after.centre);
    float widest = 0;
    for (const Gap& g : runs)
        widest = std::max(widest, std::min(hi, static_cast<float>(g.second)) - std::max(lo, static_cast<float>(g.first)));
    return widest;
}

LineMetrics line_metrics(std::span<const int> ink_heights, std::span<const float> neighbour_gaps) {
    LineMetrics m;
    std::vector<float> heights;
    for (int h : ink_heights)
        if (h > 0) heights.push_back(static_cast<float>(h));
    if (!heights.empty()) {
        std::sort(heights.begin(), heights.end());
        m.glyph_height = heights[heights.size() / 2];
        m.full_height = heights[heights.size() * 9 / 10];
    }
    m.letter_gap = layout::median(neighbour_gaps);
    return m;
}

bool parts_words(std::span<const Gap> runs, const LineMetrics& line, const Mark& before, const Mark& after) {
    const float p = after.space_probability;
    if (p >= k_sure_probability) return true;
    if (!(line.glyph_height > 0)) return false;
    const float widest = widest_gap(runs, before, after);
    if (widest >= k_apart * line.glyph_height) return true;
    if (p >= k_some_probability && widest >= k_wide * line.glyph_height) return true;
    const float letter_gap = std::max(line.letter_gap, 0.05f * line.glyph_height);
    if (widest >= k_clear * line.full_height && widest >= k_far_over_letters * letter_gap) return true;
    return p >= k_faint_probability && widest >= k_narrow * line.full_height && widest >= k_over_letters * letter_gap;
}

namespace {

// A gap the ink shows as no wider than the line's letter gaps; a line
// without letter gaps (ink in every column, as over a panel's edge) shows
// none so.
float gap_in_letters(std::span<const Gap> runs, const LineMetrics& line, const Mark& before, const Mark& after) {
    if (!(line.glyph_height > 0) || !(line.letter_gap > 0)) return 1e9f;
    const float widest = widest_gap(runs, before, after);
    return widest < k_past_height * line.full_height ? widest / line.letter_gap : 1e9f;
}

}  // namespace

std::vector<std::uint8_t> word_breaks(std::span<const Gap> runs, const LineMetrics& line, std::span<const Mark> marks,
                                      std::span<const std::uint8_t> pairs) {
    const std::size_t n = marks.size();
    std::vector<std::uint8_t> breaks(n, 0), narrow(n, 0), tight(n, 0);
    for (std::size_t k = 1; k < n; ++k) {
        if (!pairs[k]) continue;
        breaks[k] = parts_words(runs, line, marks[k - 1], marks[k]);
        const float letters = gap_in_letters(runs, line, marks[k - 1], marks[k]);
        narrow[k] = letters < k_past_letters;
        tight[k] = letters < k_within_letters;
    }
    // A word's edge: the line's ends, a space read outright, or a break over
    // a gap wider than the letters'.
    auto edge = [&](std::size_t k) { return k == 0 || k >= n || !pairs[k] || (breaks[k] && !narrow[k]); };
    std::vector<std::uint8_t> out = breaks;
    for (std::size_t k = 1; k < n; ++k)
        if (breaks[k] && marks[k].space_probability < k_certain_probability &&
            (tight[k] || (narrow[k] && (edge(k - 1) || edge(k + 1)))))
            out[k] = 0;
    return out;
}

}  // namespace qy::ocr::spacing
