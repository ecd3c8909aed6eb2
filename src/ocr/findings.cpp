// Findings of Smart Redact: the detectors run line by line, their winners
// boxed by the words they touch.

#include "ocr/findings.hpp"

#include "core/basics/numeric.hpp"
#include "ocr/style.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace qy::ocr {

namespace {

// Characters, not bytes: a continuation byte belongs to the character before.
std::size_t char_count(std::string_view bytes) {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The slice of the line's box that the match's characters take, for a match
// that touches no located word.
core::Rect by_characters(const TextLine& line, const RawMatch& m) {
    const std::string_view text = line.text;
    const float total = static_cast<float>(std::max<std::size_t>(char_count(text), 1));
    const float before = static_cast<float>(char_count(text.substr(0, m.start)));
    const float upto = static_cast<float>(char_count(text.substr(0, m.end)));
    const core::Rect& b = line.bbox;
    return core::Rect{b.x + b.w * before / total, b.y,
                      max_number(b.w * (upto - before) / total, 1.0f), b.h};
}

bool asked(std::span<const SensitiveKind> categories, SensitiveKind kind) {
    return std::find(categories.begin(), categories.end(), kind) != categories.end();
}

bool finite(const core::Rect& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h);
}

int squared_distance(const std::uint8_t* p, core::Rgba8 c) {
    const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
    return dr * dr + dg * dg + db * db;
}

// Ink as the style estimate counts it: a pixel off the background that is
// nearer the text, or at least half the contrast away from the background.
// Anti-aliased fringes nearer the background are left to the margins.
class InkTest {
public:
    InkTest(core::Rgba8 text, core::Rgba8 background) : m_text(text), m_background(background) {
        const std::uint8_t t[4] = {text.r, text.g, text.b, text.a};
        m_contrast2 = std::max(squared_distance(t, background), 1);
    }
    bool operator()(const std::uint8_t* p) const {
        const int from_background = squared_distance(p, m_background);
        if (from_background == 0) return false;
        return 4 * from_background >= m_contrast2 || squared_distance(p, m_text) < from_background;
    }

private:
    core::Rgba8 m_text, m_background;
    int m_contrast2 = 1;
};

// Near edges round down to the pixel holding them, far edges up.
enum class Rounding : std::uint8_t { Down, Up };

std::int64_t pixel_edge(double v, std::uint32_t limit, Rounding rounding) {
    const double rounded = rounding == Rounding::Up ? std::ceil(v) : std::floor(v);
    const double clipped = clamp_nan(rounded, 0.0, static_cast<double>(limit));
    return static_cast<std::int64_t>(clipped);
}

}  // namespace

core::Rect reach_ink(const core::RgbaImage& image, const TextLine& line, const core::Rect& box) {
    if (image.empty() || !finite(box) || !finite(line.bbox)) return box;
    const std::int64_t W = image.width(), H = image.height();
    std::int64_t x0 = pixel_edge(box.x, image.width(), Rounding::Down);
    std::int64_t x1 = pixel_edge(static_cast<double>(box.x) + box.w, image.width(), Rounding::Up);
    std::int64_t y0 = pixel_edge(std::min(box.y, line.bbox.y), image.height(), Rounding::Down);
    std::int64_t y1 = pixel_edge(std::max(static_cast<double>(box.y) + box.h,
                                          static_cast<double>(line.bbox.y) + line.bbox.h),
                                 image.height(), Rounding::Up);
    if (x0 >= x1 || y0 >= y1) return box;

    const style::EstimatedStyle look = style::estimate(image, line.bbox);
    const InkTest inked(look.text_color, look.background_color);
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return image.row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
    };
    const auto column_inked = [&](std::int64_t x) {
        for (std::int64_t y = y0; y < y1; ++y)
            if (inked(at(x, y))) return true;
        return false;
    };
    const auto row_inked = [&](std::int64_t y) {
        for (std::int64_t x = x0; x < x1; ++x)
            if (inked(at(x, y))) return true;
        return false;
    };

    // A gap between words is about a quarter of the text's height; the
    // recogniser falls short of a word's end by less than a character.
    const float h = std::max(line.bbox.h, box.h);
    const auto gap = std::max<std::int64_t>(std::lround(0.25f * h), 2);
    const auto reach = std::max<std::int64_t>(std::lround(h), 2);
    const auto rise = std::max<std::int64_t>(std::lround(0.25f * h), 1);

    // Outwards over inked columns, never into the next word's box.
    std::int64_t limit = std::min(W, x1 + reach);
    for (const Word& w : line.words)
        if (std::isfinite(w.bbox.x) && w.bbox.x >= box.x + box.w)
            limit = std::min(limit, pixel_edge(w.bbox.x, image.width(), Rounding::Down));
    std::int64_t blank = 0, end = x1;
    for (std::int64_t x = x1; x < limit; ++x) {
        if (column_inked(x)) {
            end = x + 1;
            blank = 0;
        } else if (++blank >= gap) {
            break;
        }
    }
    std::int64_t start = x0;
    blank = 0;
    for (std::int64_t x = x0 - 1; x >= std::max<std::int64_t>(0, x0 - reach); --x) {
        if (column_inked(x)) {
            start = x;
            blank = 0;
        } else if (++blank >= gap) {
            break;
        }
    }
    x0 = start;
    x1 = end;
    // Descenders and accents that leave the line's rows, up to a blank row.
    for (std::int64_t y = y1; y < std::min(H, y1 + rise) && row_inked(y); ++y) y1 = y + 1;
    for (std::int64_t y = y0 - 1; y >= std::max<std::int64_t>(0, y0 - rise) && row_inked(y); --y) y0 = y;

    // The ink's own bounds within all that.
    std::int64_t ix0 = x1, ix1 = x0, iy0 = y1, iy1 = y0;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x)
            if (inked(at(x, y))) {
                ix0 = std::min(ix0, x);
                ix1 = std::max(ix1, x + 1);
                iy0 = std::min(iy0, y);
                iy1 = y + 1;
            }
    if (ix0 >= ix1) return box;
    return core::Rect{static_cast<float>(ix0), static_cast<float>(iy0),
                      static_cast<float>(ix1 - ix0), static_cast<float>(iy1 - iy0)};
}

std::vector<std::optional<WordSpan>> word_spans(const TextLine& line) {
    const std::string_view text = line.text;
    std::vector<std::optional<WordSpan>> spans;
    spans.reserve(line.words.size());
    std::size_t cursor = 0;
    for (const Word& w : line.words) {
        const std::size_t at = w.text.empty() ? std::string_view::npos : text.find(w.text, cursor);
        if (at == std::string_view::npos) {
            spans.emplace_back();
            continue;
        }
        spans.push_back(WordSpan{at, at + w.text.size()});
        cursor = at + w.text.size();
    }
    return spans;
}

std::vector<Finding> find_sensitive(std::span<const TextLine> lines,
                                    std::span<const SensitiveKind> categories) {
    std::vector<Finding> found;
    if (categories.empty()) return found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        std::vector<RawMatch> matches = resolve_overlaps(scan_text(line.text));
        std::erase_if(matches, [&](const RawMatch& m) { return !asked(categories, m.kind); });
        if (matches.empty()) continue;
        const auto spans = word_spans(line);
        for (const RawMatch& m : matches) {
            std::optional<core::Rect> box;
            for (std::size_t w = 0; w < spans.size() && w < line.words.size(); ++w) {
                const auto& s = spans[w];
                if (!s || !(s->start < m.end && m.start < s->end)) continue;
                box = box ? box->united(line.words[w].bbox) : line.words[w].bbox;
            }
            found.push_back(Finding{line.text.substr(m.start, m.end - m.start),
                                    box ? *box : by_characters(line, m), i, m.kind});
        }
    }
    return found;
}

std::span<const SensitiveKind> smart_redact_categories() {
    using K = SensitiveKind;
    static constexpr std::array k_all{K::Email,         K::Phone,  K::CardNumber, K::Ssn,
                                      K::IpAddress,     K::Url,    K::Iban,       K::Date,
                                      K::StreetAddress, K::Secret, K::Name};
    return k_all;
}

}  // namespace qy::ocr
