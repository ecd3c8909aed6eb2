// Findings of Smart Redact: the detectors run line by line, their winners
// boxed by the words they touch.

#include "ocr/findings.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <array>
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
BBox by_characters(const TextLine& line, const RawMatch& m) {
    const std::string_view text = line.text;
    const float total = static_cast<float>(std::max<std::size_t>(char_count(text), 1));
    const float before = static_cast<float>(char_count(text.substr(0, m.start)));
    const float upto = static_cast<float>(char_count(text.substr(0, m.end)));
    const BBox& b = line.bbox;
    return BBox{b.x + b.w * before / total, b.y, max_number(b.w * (upto - before) / total, 1.0f),
                b.h};
}

bool asked(std::span<const SensitiveKind> categories, SensitiveKind kind) {
    return std::find(categories.begin(), categories.end(), kind) != categories.end();
}

}  // namespace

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
            std::optional<BBox> box;
            for (std::size_t w = 0; w < spans.size() && w < line.words.size(); ++w) {
                const auto& s = spans[w];
                if (!s || !(s->start < m.end && m.start < s->end)) continue;
                box = box ? unite(*box, line.words[w].bbox) : line.words[w].bbox;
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
