// Scans arbitrary bytes for sensitive text: every span lies inside the text,
// is not empty and starts and ends on character boundaries; the overlap rule
// returns sorted spans that do not overlap, taken from its input; skipping
// the detectors that cannot accept anything on a line changes nothing. A first
// byte below 8 lowers the engine's match limit for that input, so walks
// that end at the limit are exercised too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/redact.hpp"
#include "ocr/redact_p.hpp"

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
    return 0;
}
