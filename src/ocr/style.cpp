// The style of a line from colour statistics and an ink profile of its box:
// the border band's commonest colour is the background, the pixels far from
// it are the text, and the rows' ink gives the letter height and stroke.

#include "ocr/style.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qy::ocr::style {
namespace {

using core::Rgba8;

constexpr Rgba8 k_black{0, 0, 0, 255};
constexpr Rgba8 k_white{255, 255, 255, 255};

float distance(const std::uint8_t* p, Rgba8 c) {
    const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
    return std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db));
}
float distance(Rgba8 a, Rgba8 b) {
    const std::uint8_t p[4] = {a.r, a.g, a.b, a.a};
    return distance(p, b);
}

// Colours binned by the top four bits of R, G and B; the winner is the
// fullest bin, a tie going to the larger key, so the map's order is moot.
class Bins {
public:
    void add(const std::uint8_t* p) {
        const auto key = static_cast<std::uint16_t>((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | p[2] >> 4);
        Bin& b = m_bins[key];
        ++b.count;
        b.r += p[0];
        b.g += p[1];
        b.b += p[2];
        b.a += p[3];
    }
    std::optional<Rgba8> winner() const {
        const Bin* best = nullptr;
        std::uint16_t best_key = 0;
        for (const auto& [key, bin] : m_bins)
            if (!best || bin.count > best->count || (bin.count == best->count && key > best_key)) {
                best = &bin;
                best_key = key;
            }
        if (!best) return std::nullopt;
        const auto avg = [&](std::uint64_t sum) { return static_cast<std::uint8_t>(sum / best->count); };
        return Rgba8{avg(best->r), avg(best->g), avg(best->b), avg(best->a)};
    }

private:
    struct Bin {
        std::uint64_t count = 0, r = 0, g = 0, b = 0, a = 0;
    };
    std::unordered_map<std::uint16_t, Bin> m_bins;
};

// An edge cut to 0..limit; NaN gives 0.
double clip(double v, double limit) { return clamp_nan(v, 0.0, limit); }

}  // namespace

EstimatedStyle estimate(const core::RgbaImage& image, const BBox& box) {
    EstimatedStyle out;
    const float h_or_0 = std::isfinite(box.h) ? box.h : 0.0f;
    const float base = std::max(0.75f * h_or_0, 1.0f);
    out.size = base;
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.w) || !std::isfinite(box.h))
        return out;

    const double W = image.width(), H = image.height();
    const double ax = clip(box.x, W), bx = clip(static_cast<double>(box.x) + box.w, W);
    const double ay = clip(box.y, H), by = clip(static_cast<double>(box.y) + box.h, H);
    const auto x0 = saturate_floor<std::int64_t>(std::min(ax, bx));
    const auto x1 = saturate_ceil<std::int64_t>(std::max(ax, bx));
    const auto y0 = saturate_floor<std::int64_t>(std::min(ay, by));
    const auto y1 = saturate_ceil<std::int64_t>(std::max(ay, by));
    if (x0 >= x1 || y0 >= y1) return out;

    const auto px = [&](std::int64_t x, std::int64_t y) {
        return image.row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
    };

    // Background: the commonest colour of the border band.
    const std::int64_t e = ((x1 - x0) / 2 < 2 || (y1 - y0) / 2 < 2) ? 1 : 2;
    Bins band;
    for (std::int64_t y = y0; y < y1; ++y) {
        const bool edge_row = y < y0 + e || y >= y1 - e;
        for (std::int64_t x = x0; x < x1; ++x)
            if (edge_row || x < x0 + e || x >= x1 - e) band.add(px(x, y));
    }
    const Rgba8 bg = band.winner().value_or(k_white);
    out.background_color = bg;

    // Text: the pixels far from the background, their commonest colour.
    float d_max = 0;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) d_max = std::max(d_max, distance(px(x, y), bg));
    const float t = std::max(0.6f * d_max, 40.0f);
    Bins text;
    bool any_text = false;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x)
            if (const auto* p = px(x, y); distance(p, bg) >= t) {
                text.add(p);
                any_text = true;
            }
    const float luminance = 0.299f * bg.r + 0.587f * bg.g + 0.114f * bg.b;
    const Rgba8 fg = text.winner().value_or(luminance > 128 ? k_black : k_white);
    out.text_color = fg;

    // Ink: background-like pixels count nothing, the rest by their distance
    // from the background against the contrast, capped at 1.
    const float c = std::max(distance(fg, bg), 1.0f);
    const auto ink = [&](const std::uint8_t* p) {
        const float db = distance(p, bg);
        if (distance(p, fg) >= db && db < 0.5f * c) return 0.0f;
        return std::min(db / c, 1.0f);
    };
    const auto rows = static_cast<std::size_t>(y1 - y0);
    std::vector<float> profile(rows, 0.0f);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::int64_t x = x0; x < x1; ++x) profile[r] += ink(px(x, y0 + static_cast<std::int64_t>(r)));
    const float inked = std::max(static_cast<float>(x1 - x0) / 100.0f, 0.75f);
    std::size_t top = rows, bottom = 0;
    for (std::size_t r = 0; r < rows; ++r)
        if (profile[r] >= inked) {
            top = std::min(top, r);
            bottom = r;
        }
    if (top == rows || top >= bottom || !any_text) return out;

    // The baseline: the steepest fall of ink in the lower half of the letters.
    std::size_t baseline = top + (bottom - top) / 2;
    float best_drop = -1;
    for (std::size_t r = baseline; r <= bottom; ++r) {
        const float drop = profile[r] - (r == bottom ? 0.0f : profile[r + 1]);
        if (drop > best_drop) {
            best_drop = drop;
            baseline = r;
        }
    }
    const auto hc = static_cast<float>(baseline - top + 1);
    out.size = std::min(std::max(hc / 0.74f, 0.6f * base), 1.3f * std::max(box.h, 1.0f));

    // Stroke: the median ink width of the runs across the letters' middle.
    const auto span = static_cast<std::int64_t>(baseline - top);
    const std::int64_t first = y0 + static_cast<std::int64_t>(top) + 2 * span / 5;
    const std::int64_t last = std::min(y1 - 1, y0 + static_cast<std::int64_t>(top) + 4 * span / 5);
    std::vector<float> runs;
    for (std::int64_t y = first; y <= last; ++y) {
        float run = 0;
        for (std::int64_t x = x0; x < x1; ++x) {
            const float v = ink(px(x, y));
            if (v > 0) {
                run += v;
            } else if (run > 0) {
                runs.push_back(run);
                run = 0;
            }
        }
        if (run > 0) runs.push_back(run);
    }
    float stroke = 0;
    if (!runs.empty()) {
        const auto mid = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
        std::nth_element(runs.begin(), mid, runs.end());
        stroke = *mid;
    }
    out.bold = stroke / hc >= 0.156f;
    return out;
}

}  // namespace qy::ocr::style
