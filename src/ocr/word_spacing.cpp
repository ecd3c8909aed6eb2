#include "ocr/word_spacing.hpp"

#include <algorithm>

namespace qy::ocr::spacing {

namespace {

// Measured on lines of seven faces (sans, serif, monospace and narrow) at
// 11 to 28 px: between the letters of a word the space probability stays
// under 0.005 almost always and under 0.03 always; between words it is
// over 0.005 almost always and usually over 0.03.
constexpr float k_sure_probability = 0.03f;
constexpr float k_some_probability = 0.005f;
// With some probability, a gap of half the glyphs' height is a space; the
// widest letter gaps (a monospace "i l") come close to that but never carry
// the probability.
constexpr float k_wide = 0.5f;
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

bool parts_words(std::span<const Gap> runs, float glyph_height, const Mark& before, const Mark& after) {
    if (after.space_probability >= k_sure_probability) return true;
    // The widest blank run between the two centres (a centre may fall on a
    // glyph's blank edge, so runs are cut to the span rather than dropped).
    const float lo = std::min(before.centre, after.centre), hi = std::max(before.centre, after.centre);
    float widest = 0;
    for (const Gap& g : runs)
        widest = std::max(widest, std::min(hi, static_cast<float>(g.second)) - std::max(lo, static_cast<float>(g.first)));
    if (!(glyph_height > 0)) return false;
    if (widest >= k_apart * glyph_height) return true;
    return after.space_probability >= k_some_probability && widest >= k_wide * glyph_height;
}

}  // namespace qy::ocr::spacing
