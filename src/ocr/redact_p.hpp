#pragma once
// Internals of the redaction detectors shared with their tests, benchmark and
// fuzz target: the built-in pattern texts, the compile hook and the engine's
// match limit.

#include "ocr/redact.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace qy::ocr::redact_detail {

// The 23 built-in patterns in the order scan_text reaches them (the card
// detector's digit runs, DIGIT_GROUP, right after CARD).
enum class PatternId : std::uint8_t {
    EMAIL,
    URL,
    BARE_DOMAIN,
    PHONE_US,
    PHONE_INTL,
    PHONE_NATIONAL,
    CARD,
    DIGIT_GROUP,
    SSN,
    IPV4,
    IPV6_CANDIDATE,
    IBAN,
    DATE_ISO,
    DATE_NUMERIC,
    DATE_TEXT,
    ADDRESS,
    PO_BOX,
    CITY_STATE_ZIP,
    API_KEY_KNOWN,
    API_KEY_LABELLED,
    LONG_TOKEN,
    NAME_HONORIFIC,
    NAME_LABELLED,
};
inline constexpr std::size_t k_pattern_count = 23;

std::string_view pattern_name(PatternId id);
// The full pattern text, with the fragments of the long ones filled in.
std::string pattern_text(PatternId id);
// The category of the pattern's hits.
SensitiveKind pattern_kind(PatternId id);
// The capture group whose span a hit reports: 1 for the labelled keys and
// the names (the label stays visible), else 0.
int reported_group(PatternId id);

// Compiles a built-in pattern (UTF, Unicode classes, JIT when available).
// A pattern that does not compile stops the program: "invalid built-in
// regex \"{pattern}\": {engine message}".
pcre2_code_8* re(const std::string& pattern);

// How many times the pattern has been compiled in this process.
std::size_t compile_count(PatternId id);

// The engine's match limit for every later match on any thread; tests
// lower it to reach the limit on short lines.
inline constexpr std::uint32_t k_default_match_limit = 1'000'000;
void set_match_limit(std::uint32_t limit);

// Whether detectors that cannot accept anything on a line (too few digits,
// no label) are skipped; on by default. Tests turn it off to show that
// skipping changes no result.
void set_quick_rejects(bool enabled);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace qy::ocr::redact_detail
