// The style of a line from colour statistics and an ink profile of its box:
// the border band's commonest colour is the background, the pixels far from
// it are the text, and the rows' ink gives the letter height and stroke.

#include "ocr/style.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qy::ocr::style {
namespace {

using core::Rgba8;

constexpr Rgba8 k_black{0, 0, 0, 255};
constexpr Rgba8 k_white{255, 255, 255, 255};

// The square roots of every squared RGB distance (0 .. 3 · 255²), built
// once: the estimate takes several per pixel, and a table gives exactly
// what sqrtf gives.
const float* root_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(3 * 255 * 255 + 1);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(static_cast<float>(i));
        return t;
    }();
    return table.data();
}

[[gnu::always_inline]] inline float distance(const std::uint8_t* p, Rgba8 c) {
    const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
    static const float* roots = root_table();
    return roots[dr * dr + dg * dg + db * db];
}
float distance(Rgba8 a, Rgba8 b) {
    const std::uint8_t p[4] = {a.r, a.g, a.b, a.a};
    return distance(p, b);
}

bool same_pixel(const std::uint8_t* a, const std::uint8_t* b);

// Colours binned by the top four bits of R, G and B; the winner is the
// fullest bin, a tie going to the larger key, so the visiting order is moot.
// The 4,096 bins are one array per thread, and only the bins a call touched
// are cleared after it.
class Bins {
public:
    Bins() {
        Store& store = thread_store();
        for (std::size_t i = 0; i < store.sets.size() && !m_bins; ++i)
            if (!store.used[i]) {
                store.used[i] = true;
                m_set = static_cast<int>(i);
                m_bins = store.sets[i].data();
            }
        if (!m_bins) {
            m_own.resize(4096);
            m_bins = m_own.data();
        }
    }
    ~Bins() {
        for (std::uint16_t key : m_touched) m_bins[key] = Bin{};
        if (m_set >= 0) thread_store().used[static_cast<std::size_t>(m_set)] = false;
    }
    Bins(const Bins&) = delete;
    Bins& operator=(const Bins&) = delete;

    // `n` pixels of p's colour.
    [[gnu::always_inline]] void add(const std::uint8_t* p, std::uint64_t n = 1) {
        const auto key = static_cast<std::uint16_t>((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | p[2] >> 4);
        Bin& b = m_bins[key];
        if (b.count == 0) m_touched.push_back(key);
        b.count += n;
        b.r += n * p[0];
        b.g += n * p[1];
        b.b += n * p[2];
        b.a += n * p[3];
    }
    // The n pixels from p on, each run of one colour added at once: a
    // screenshot's background and strokes come in runs.
    void add_row(const std::uint8_t* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            std::size_t j = i + 1;
            while (j < n && same_pixel(p + 4 * j, p + 4 * i)) ++j;
            add(p + 4 * i, j - i);
            i = j;
        }
    }
    std::optional<Rgba8> winner() const {
        const Bin* best = nullptr;
        std::uint16_t best_key = 0;
        for (std::uint16_t key : m_touched) {
            const Bin& bin = m_bins[key];
            if (!best || bin.count > best->count || (bin.count == best->count && key > best_key)) {
                best = &bin;
                best_key = key;
            }
        }
        if (!best) return std::nullopt;
        const auto avg = [&](std::uint64_t sum) { return static_cast<std::uint8_t>(sum / best->count); };
        return Rgba8{avg(best->r), avg(best->g), avg(best->b), avg(best->a)};
    }

private:
    struct Bin {
        std::uint64_t count = 0, r = 0, g = 0, b = 0, a = 0;
    };
    // Two sets per thread (the band's and the text's bins live at once); a
    // third at once would get its own.
    struct Store {
        std::array<std::vector<Bin>, 2> sets{std::vector<Bin>(4096), std::vector<Bin>(4096)};
        std::array<bool, 2> used{};
    };
    static Store& thread_store() {
        thread_local Store store;
        return store;
    }
    Bin* m_bins = nullptr;
    int m_set = -1;
    std::vector<Bin> m_own;
    std::vector<std::uint16_t> m_touched;
};

[[gnu::always_inline]] inline bool same_pixel(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, 4) == 0;
}

// The least squared RGB distance whose distance reaches `d`.
std::int32_t least_reaching(float d, const float* roots) {
    constexpr std::int32_t k_top = 3 * 255 * 255;
    auto k = static_cast<std::int32_t>(std::clamp(std::floor(d * d) - 2.0f, 0.0f, static_cast<float>(k_top)));
    while (k <= k_top && roots[k] < d) ++k;
    return k;
}

// Each of n pixels' squared RGB distance from `bg` into d; returns the
// largest. The pass that touches every pixel of the box, so four pixels at
// a time where the processor has SSE2.
std::int32_t squared_distances(const std::uint8_t* p, std::size_t n, Rgba8 bg, std::int32_t* d) {
    std::size_t i = 0;
    std::int32_t m = 0;
#if defined(__SSE2__)
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg16 = _mm_set_epi16(0, bg.b, bg.g, bg.r, 0, bg.b, bg.g, bg.r);
    __m128i most = zero;
    for (; i + 4 <= n; i += 4) {
        // Alpha is cleared so it adds nothing; channels widen to 16 bits.
        const __m128i four = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i)), rgb);
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(four, zero), bg16);
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(four, zero), bg16);
        // Per pixel: dr² + dg² and db² + 0, then the two added.
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(lo, lo));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));
        const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                           _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sums);
        const __m128i more = _mm_cmpgt_epi32(sums, most);
        most = _mm_or_si128(_mm_and_si128(more, sums), _mm_andnot_si128(more, most));
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
    m = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
#endif
    for (; i < n; ++i) {
        const std::int32_t dr = p[4 * i] - bg.r, dg = p[4 * i + 1] - bg.g, db = p[4 * i + 2] - bg.b;
        d[i] = dr * dr + dg * dg + db * db;
        m = std::max(m, d[i]);
    }
    return m;
}

// An edge cut to 0..limit; NaN gives 0.
double clip(double v, double limit) { return clamp_nan(v, 0.0, limit); }

}  // namespace

EstimatedStyle estimate(const core::RgbaImage& image, const core::Rect& box) {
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
    const auto width = static_cast<std::size_t>(x1 - x0);
    for (std::int64_t y = y0; y < y1; ++y) {
        const bool edge_row = y < y0 + e || y >= y1 - e;
        // Inside rows only their ends are band.
        if (edge_row || width <= static_cast<std::size_t>(2 * e)) {
            band.add_row(px(x0, y), width);
        } else {
            band.add_row(px(x0, y), static_cast<std::size_t>(e));
            band.add_row(px(x1 - e, y), static_cast<std::size_t>(e));
        }
    }
    const Rgba8 bg = band.winner().value_or(k_white);
    out.background_color = bg;

    // Text: the pixels far from the background, their commonest colour.
    // Each pixel's squared distance from the background is taken once and
    // kept for the passes below (the box's pixels in row order). Square
    // roots grow strictly over these integers, so comparing them compares
    // the distances, and a root is only taken where a value needs one.
    const auto cols = static_cast<std::size_t>(x1 - x0);
    const auto rows = static_cast<std::size_t>(y1 - y0);
    thread_local std::vector<std::int32_t> from_bg;
    from_bg.resize(cols * rows);
    std::int32_t d2_max = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int32_t m =
            squared_distances(px(x0, y0 + static_cast<std::int64_t>(r)), cols, bg, from_bg.data() + r * cols);
        d2_max = std::max(d2_max, m);
    }
    static const float* roots = root_table();
    const float t = std::max(0.6f * roots[d2_max], 40.0f);
    const std::int32_t t2 = least_reaching(t, roots);
    Bins text;
    bool any_text = false;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* p = px(x0, y0 + static_cast<std::int64_t>(r));
        const std::int32_t* d = from_bg.data() + r * cols;
        for (std::size_t i = 0; i < cols;) {
            if (d[i] < t2) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < cols && d[j] >= t2 && same_pixel(p + 4 * j, p + 4 * i)) ++j;
            text.add(p + 4 * i, j - i);
            any_text = true;
            i = j;
        }
    }
    const float luminance = 0.299f * bg.r + 0.587f * bg.g + 0.114f * bg.b;
    const Rgba8 fg = text.winner().value_or(luminance > 128 ? k_black : k_white);
    out.text_color = fg;

    // Ink: background-like pixels count nothing, the rest by their distance
    // from the background against the contrast, capped at 1.
    const float c = std::max(distance(fg, bg), 1.0f);
    const std::int32_t full2 = least_reaching(c, roots);
    // Every pixel's ink, kept for the stroke pass.
    thread_local std::vector<float> inks;
    inks.resize(cols * rows);
    std::vector<float> profile(rows, 0.0f);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* p = px(x0, y0 + static_cast<std::int64_t>(r));
        const std::int32_t* d = from_bg.data() + r * cols;
        float* v = inks.data() + r * cols;
        float sum = 0;
        for (std::size_t i = 0; i < cols; ++i, p += 4) {
            // The background itself is never nearer the text.
            if (d[i] == 0) {
                v[i] = 0;
                continue;
            }
            // As far from the background as the text is: full ink.
            if (d[i] >= full2) {
                v[i] = 1;
                sum += 1;
                continue;
            }
            const float db = roots[d[i]];
            const int dr = p[0] - fg.r, dg = p[1] - fg.g, dbl = p[2] - fg.b;
            v[i] = db < 0.5f * c && dr * dr + dg * dg + dbl * dbl >= d[i] ? 0.0f : std::min(db / c, 1.0f);
            sum += v[i];
        }
        profile[r] = sum;
    }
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
        const float* row = inks.data() + static_cast<std::size_t>(y - y0) * cols;
        for (std::size_t i = 0; i < cols; ++i) {
            const float v = row[i];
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
