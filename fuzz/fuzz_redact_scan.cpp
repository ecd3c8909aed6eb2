// Scans arbitrary bytes for sensitive text: every span lies inside the text,
// is not empty and starts and ends on character boundaries; the overlap rule
// returns sorted spans that do not overlap, taken from its input; skipping
// the detectors that cannot accept anything on a line changes nothing. A first
// byte below 8 lowers the engine's match limit for that input, so walks
// that end at the limit are exercised too. The same bytes, cut into lines of
// words with boxes read from them (NaN and infinities included), go through
// find_sensitive: every finding names a line that exists, holds text taken
// from that line, is of an asked category, and comes in line order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/findings.hpp"
#include "ocr/redact.hpp"
#include "ocr/redact_p.hpp"

#include <cstring>
#include <limits>

namespace {

using namespace qy::ocr;

void check(bool ok) {
    if (!ok) std::abort();
}

// Each byte that is not part of a well-formed sequence becomes U+FFFD.
std::string made_valid(std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead >= 0xC2 && lead <= 0xDF)
            n = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            n = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            n = 4;
        const std::string_view seq = bytes.substr(at, n);
        if (lead < 0x80 || (seq.size() == n && redact_detail::valid_utf8(seq))) {
            out += seq;
            at += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return out;
}

bool boundary(std::string_view text, std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

void check_spans(std::string_view text, bool utf8) {
    const std::vector<RawMatch> raw = scan_text(text);
    // Detectors skipped for too few digits or no label would have found
    // nothing anyway.
    redact_detail::set_quick_rejects(false);
    check(scan_text(text) == raw);
    redact_detail::set_quick_rejects(true);
    for (const RawMatch& m : raw) {
        check(m.start < m.end && m.end <= text.size());
        check(static_cast<std::size_t>(m.kind) < k_sensitive_kind_count - 1);
        if (utf8) check(boundary(text, m.start) && boundary(text, m.end));
    }
    const std::vector<RawMatch> kept = resolve_overlaps(raw);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        check(std::find(raw.begin(), raw.end(), kept[i]) != raw.end());
        if (i > 0) check(kept[i - 1].end <= kept[i].start);
    }
}

// A box's side from one byte: mostly ordinary sizes, sometimes a value no
// recogniser should give.
float side(unsigned char b) {
    switch (b % 16) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return -static_cast<float>(b);
        default: return static_cast<float>(b) * 0.75f;
    }
}

// Lines split at '\n', words at ' '; each word's box from the four bytes
// after it in the input (wrapping round), its text sometimes mangled so it
// is not found in the line.
std::vector<TextLine> lines_of(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text.empty() ? 0 : text[i % text.size()]); };
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::vector<Word> words;
        for (std::size_t w = at; w < end;) {
            const std::size_t stop = std::min(text.find(' ', w), end);
            Word word{std::string(text.substr(w, stop - w)),
                      qy::core::Rect{side(byte(stop)), side(byte(stop + 1)), side(byte(stop + 2)),
                                     side(byte(stop + 3))}};
            if (byte(stop + 4) % 7 == 0) word.text += "\x01";
            words.push_back(std::move(word));
            w = stop + 1;
        }
        TextLine line = TextLine::from_words(std::move(words));
        // Now and then the line's text is not its words' (unlocatable words).
        if (byte(end) % 5 == 0) line.text = std::string(text.substr(at, end - at));
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

void check_findings(std::string_view text) {
    const std::vector<TextLine> lines = lines_of(text);
    std::vector<SensitiveKind> asked;
    for (std::size_t k = 0; k + 1 < k_sensitive_kind_count; ++k)
        if (text.empty() || (static_cast<unsigned char>(text[k % text.size()]) >> (k % 8)) & 1)
            asked.push_back(static_cast<SensitiveKind>(k));
    const std::vector<Finding> found = find_sensitive(lines, asked);
    if (asked.empty()) check(found.empty());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Finding& f = found[i];
        check(f.line < lines.size());
        check(!f.text.empty() && lines[f.line].text.find(f.text) != std::string::npos);
        check(std::find(asked.begin(), asked.end(), f.category) != asked.end());
        if (i > 0) check(found[i - 1].line <= f.line);
    }
    for (const TextLine& line : lines) {
        const auto spans = word_spans(line);
        check(spans.size() == line.words.size());
        for (std::size_t w = 0; w < spans.size(); ++w) {
            if (!spans[w]) continue;
            check(spans[w]->end <= line.text.size() && spans[w]->end - spans[w]->start == line.words[w].text.size());
            check(std::memcmp(line.text.data() + spans[w]->start, line.words[w].text.data(),
                              line.words[w].text.size()) == 0);
            if (w > 0 && spans[w - 1]) check(spans[w - 1]->end <= spans[w]->start);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint32_t limit = redact_detail::k_default_match_limit;
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) < 8) {
        limit = 1u << (2 * static_cast<unsigned char>(bytes[0]));
        bytes.remove_prefix(1);
    }
    redact_detail::set_match_limit(limit);
    check_spans(made_valid(bytes), true);
    check_spans(bytes, false);
    is_credit_card(bytes);
    iban_valid(bytes);
    check_findings(made_valid(bytes));
    return 0;
}
