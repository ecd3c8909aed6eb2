// [SECTION] Patterns
// [SECTION] Engine
// [SECTION] Text helpers
// [SECTION] Detectors
// [SECTION] Overlaps
// [SECTION] Cards and IBANs
// [SECTION] Pattern table

#include "ocr/redact.hpp"

#include "core/basics/error.hpp"
#include "core/basics/log.hpp"
#include "ocr/redact_p.hpp"

// Must come before the include: pcre2.h needs the width to map its unsuffixed names to the 8-bit
// functions, which take UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qy::ocr {

using redact_detail::PatternId;

namespace {

// [SECTION] Patterns

// The three long patterns are assembled from these when compiled.
constexpr std::string_view k_name_words =
    R"re(((?:[A-Z][a-z'\-]+|[A-Z]{2,}\b|[A-Z]\.)(?:\s+(?:[A-Z][a-z'\-]+|[A-Z]{2,}\b|[A-Z]\.)){0,3}))re";
// Keep in step with k_street_types_lower. A type added only here would be lost on ASCII lines,
// because LineProfile would rule the address pattern out before it ran.
constexpr std::string_view k_street_types =
    "(?:Street|St|Avenue|Ave|Av|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Place|Pl|"
    "Square|Sq|Terrace|Ter|Way|Parkway|Pkwy|Highway|Hwy|Circle|Cir|Trail|Trl|Alley|Aly|"
    "Crescent|Cres|Close|Row|Plaza|Plz|Route|Rte)";
// Written in lower case and matched in any case through the (?i) that opens DATE_TEXT. Each month
// starts with one of the three-letter stems that LineProfile looks for, and a new spelling must do
// so too.
constexpr std::string_view k_months =
    "(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|"
    "sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)";

// The vendor prefixes of the known key shapes, in the order of the shapes:
// AWS access-key IDs, GitHub classic and fine-grained tokens, GitLab
// personal tokens, Slack tokens, Stripe keys, Google API keys, OpenAI keys,
// JSON Web Tokens, SendGrid keys.
constexpr std::string_view k_known_keys =
    R"re(\b(?:(?:AKIA|ASIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA)[A-Z0-9]{16})re"
    R"re(|gh[pousr]_[A-Za-z0-9]{30,255})re"
    R"re(|github_pat_[A-Za-z0-9_]{22,})re"
    R"re(|glpat-[A-Za-z0-9_\-]{20,})re"
    R"re(|xox[abposr]-[A-Za-z0-9\-]{10,})re"
    R"re(|(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,})re"
    R"re(|AIza[A-Za-z0-9_\-]{35})re"
    R"re(|sk-(?:proj-|svcacct-)?[A-Za-z0-9_\-]{20,})re"
    R"re(|eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})re"
    R"re(|SG\.[A-Za-z0-9_\-]{16,}\.[A-Za-z0-9_\-]{16,}))re";

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

// [SECTION] Engine

std::atomic<std::size_t> g_compiles[redact_detail::k_pattern_count];
// Loaded again before each match, so a change also reaches threads that already have their
// Scratch. Relaxed order is enough, as no other data depends on the number.
std::atomic<std::uint32_t> g_match_limit{redact_detail::k_default_match_limit};

// Called only from the static in compiled(), so the count goes to 1 at most through this path.
// re() aborts on a bad pattern, so the result is not null.
const pcre2_code* compile_builtin(PatternId id) {
    g_compiles[static_cast<std::size_t>(id)].fetch_add(1, std::memory_order_relaxed);
    return redact_detail::re(redact_detail::pattern_text(id));
}

// One process-wide compiled pattern per id, built on first use under the
// function-local static's once-only guard and never freed (threads that
// outlive main may still be scanning).
template <PatternId Id>
const pcre2_code* compiled() {
    // Each template instance has a static of its own, so two threads that need different patterns
    // do not wait for each other's compilation.
    static const pcre2_code* const code = compile_builtin(Id);
    return code;
}

// The patterns have at most five capture groups.
constexpr int k_max_groups = 8;

// What a match needs that may not be shared between threads: the match
// data, and a match context carrying the limit and this thread's JIT stack.
class Scratch {
public:
    Scratch()
        : m_data(pcre2_match_data_create(k_max_groups, nullptr)),
          m_context(pcre2_match_context_create(nullptr)),
          m_stack(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
        QY_ASSERT(m_data && m_context && m_stack);
        // With a null callback the third argument is the stack itself, used by JIT matches run
        // with this context. Such a stack cannot serve two matches at the same time, hence one
        // Scratch per thread.
        pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    }
    // The destructor frees three raw pointers; a copy would free them twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
        pcre2_match_data_free(m_data);
    }

    pcre2_match_data* data() { return m_data; }
    pcre2_match_context* context() {
        pcre2_set_match_limit(m_context, g_match_limit.load(std::memory_order_relaxed));
        return m_context;
    }

private:
    pcre2_match_data* m_data;
    pcre2_match_context* m_context;
    pcre2_jit_stack* m_stack;
};

// Built at a thread's first match and freed when the thread ends. A match run from inside an
// on_hit callback uses the same match data, as cards() does, and overwrites the outer result
// there.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// A match and its capture groups, copied out of the match data (a check
// may run another pattern before it is done with them); an unset group
// reads as empty at the end of the text.
class Hit {
public:
    // `pairs` is the match's return value: the groups set, or 0 when the
    // match data had room for fewer than the pattern has.
    Hit(std::string_view text, const PCRE2_SIZE* ovector, int pairs)
        : m_text(text), m_pairs(pairs == 0 ? k_max_groups : std::min(pairs, k_max_groups)) {
        std::copy(ovector, ovector + 2 * m_pairs, m_ovector);
    }

    // Two tests are needed: groups above the highest one set lie beyond m_pairs, while an unset
    // group below it is marked with PCRE2_UNSET.
    bool has(int group) const { return group < m_pairs && m_ovector[2 * group] != PCRE2_UNSET; }
    std::size_t start(int group = 0) const {
        return has(group) ? m_ovector[2 * group] : m_text.size();
    }
    std::size_t end(int group = 0) const {
        return has(group) ? m_ovector[2 * group + 1] : m_text.size();
    }
    // For an unset group the start and the end are both the text's size, so this is an empty view
    // and not an out-of-range substr.
    std::string_view str(int group = 0) const {
        return m_text.substr(start(group), end(group) - start(group));
    }

private:
    std::string_view m_text;
    PCRE2_SIZE m_ovector[2 * k_max_groups] = {};
    int m_pairs;
};

std::size_t char_length_at(std::string_view text, std::size_t at);

// Calls on_hit for every match of the pattern over the text, each the
// leftmost one after the previous match. The text is valid UTF-8. An engine
// limit ends the walk; it is logged without the text, which may hold keys.
template <typename OnHit>
void for_each_match(const pcre2_code* code, PatternId id, std::string_view text, OnHit&& on_hit) {
    Scratch& s = scratch();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t at = 0;
    // The end of the text is a valid starting point, since a pattern may match the empty string
    // there.
    while (at <= text.size()) {
        // Passes the whole text with an offset and not the remaining part, so \b at the start
        // still sees the character before it. The UTF check is switched off, which makes valid
        // UTF-8 and an offset on a character boundary the caller's duty; scan_text repairs the
        // text for this reason.
        const int rc =
            pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, s.data(), s.context());
        if (rc == PCRE2_ERROR_NOMATCH) return;
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            log::debug(k_redact_target, "{} stopped on a line of {} bytes: {}",
                       redact_detail::pattern_name(id), text.size(),
                       reinterpret_cast<const char*>(message));
            return;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data());
        const Hit hit(text, ovector, rc);
        std::size_t next = hit.end();
        // An empty match moves on by one character, as a walk over matches must.
        if (next == hit.start()) {
            // An empty match at the very end is reported once; there is no character left to move
            // over, so the loop would otherwise repeat it.
            if (next >= text.size()) {
                on_hit(hit);
                return;
            }
            // Moves by a whole character, as an offset inside a multi-byte sequence is not allowed
            // with the UTF check off.
            next += char_length_at(text, next);
        }
        on_hit(hit);
        at = next;
    }
}

// [SECTION] Text helpers

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Counts ASCII digits only, whereas \d in the patterns also matches digits of other scripts. A
// number written in those can pass a pattern and still fail the count here.
std::size_t count_ascii_digits(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_ascii_digit));
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `at` must be the first byte of a character; in valid text the result is 1 to 4.
std::size_t char_length_at(std::string_view text, std::size_t at) {
    std::size_t n = 1;
    while (at + n < text.size() && is_continuation(text[at + n])) ++n;
    return n;
}

// The byte length of the last character of a non-empty valid UTF-8 string.
std::size_t last_char_length(std::string_view s) {
    // Steps back over continuation bytes until the lead byte: for C3 A9 the last byte is a
    // continuation and the one before is not, so the result is 2.
    std::size_t n = 1;
    while (n < s.size() && is_continuation(s[s.size() - n])) ++n;
    return n;
}

// A decimal number of ASCII digits only (what the date and address checks
// read); anything else reads as nothing.
std::optional<std::uint32_t> read_decimal(std::string_view s) {
    // Nine digits give at most 999,999,999, which fits 32 bits, so the loop needs no overflow
    // test.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

// Decodes one code point of well-formed UTF-8 at `at`, or nothing (and one
// byte) for a malformed sequence.
struct Decoded {
    std::optional<char32_t> cp;
    // The default covers malformed input: no code point, but a length of 1, so that a loop adding
    // the length moves on in either case.
    std::size_t length = 1;
};
Decoded decode_utf8(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past 0x10FFFF, so
    // they are left out of the ranges.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (at + n > s.size()) return {};
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // `min` catches the overlong forms that the lead byte alone does not show: E0 80 80 decodes to
    // 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, n};
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The text with each byte that is not part of a well-formed sequence
// replaced by a control character, so offsets stay those of the original.
std::string repaired_utf8(std::string_view text) {
    std::string out(text);
    for (std::size_t at = 0; at < out.size();) {
        const Decoded d = decode_utf8(out, at);
        // Replaces one byte with one byte and judges the next afresh. E2 82 followed by x becomes
        // 1A 1A x, valid UTF-8 of the same length.
        if (!d.cp) out[at] = '\x1A';
        at += d.length;
    }
    return out;
}

// [SECTION] Detectors

std::atomic<bool> g_quick_rejects{true};

bool is_ascii_word(char c) {
    return is_ascii_digit(c) || is_ascii_upper(c) || is_ascii_lower(c) || c == '_';
}

char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The street types of the address pattern, lower case.
constexpr std::string_view k_street_types_lower[] = {
    "street",   "st",     "avenue", "ave",     "av",    "road",  "rd",      "boulevard",
    "blvd",     "lane",   "ln",     "drive",   "dr",    "court", "ct",      "place",
    "pl",       "square", "sq",     "terrace", "ter",   "way",   "parkway", "pkwy",
    "highway",  "hwy",    "circle", "cir",     "trail", "trl",   "alley",   "aly",
    "crescent", "cres",   "close",  "row",     "plaza", "plz",   "route",   "rte",
};

// What one pass over the line tells about which detectors can accept
// anything at all. Each test is a necessary condition of an accepted match,
// so skipping a detector that fails it changes no result; most lines of a
// screenshot hold few digits, no labels and no month or street names.
// Case-blind word tests are exact only on ASCII lines: elsewhere Unicode
// case folding ("ſ" for "s", the Kelvin sign for "k") could match too, so
// they pass.
class LineProfile {
public:
    // Gathers everything in one pass. With quick rejects off the members stay at their defaults,
    // and may_accept answers true before it reads them.
    explicit LineProfile(std::string_view text)
        : m_text(text), m_enabled(g_quick_rejects.load(std::memory_order_relaxed)) {
        if (!m_enabled) return;
        m_lower.resize(text.size());
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            m_lower[i] = ascii_lower(c);
            if (is_ascii_digit(c)) ++m_ascii_digits;
            if (static_cast<unsigned char>(c) >= 0x80) m_ascii = false;
            if (c == ':') ++m_colons;
            if (c == '=') m_equals = true;
            if (c == ',') m_comma = true;
            // The same characters as the class in LONG_TOKEN. If that class grows, this test must
            // grow too, or a long run would be measured as several short ones.
            const bool token = is_ascii_word(c) || c == '-' || c == '+' || c == '/';
            run = token ? run + 1 : 0;
            m_longest_token = std::max(m_longest_token, run);
        }
    }

    // A test that is too loose costs only time, but one that is too strict hides matches without a
    // trace. Any widening of a pattern or of its check in Scanner has to be compared with the case
    // here.
    bool may_accept(PatternId id) const {
        if (!m_enabled) return true;
        switch (id) {
            case PatternId::URL:
                return has("://") || has("www.");
            case PatternId::PHONE_US:
                return digits(10, 10);
            case PatternId::PHONE_INTL:
                return digits(8, 8);
            case PatternId::PHONE_NATIONAL:
                return digits(9, 9);
            case PatternId::CARD:
                return digits(13, 13);
            case PatternId::SSN:
                // Nine digits of any script satisfy the pattern, but the area number must be read
                // by read_decimal, so at least three of them have to be ASCII.
                return digits(3, 9);
            case PatternId::IPV4:
                return digits(4, 4);
            case PatternId::IPV6_CANDIDATE:
                return m_colons >= 2;
            case PatternId::DATE_ISO:
                return digits(6, 6);
            case PatternId::DATE_NUMERIC:
                // The day and the month each need an ASCII digit, which makes two. The pattern
                // needs at least four digits in all, as in 1/2/24.
                return digits(2, 4);
            case PatternId::DATE_TEXT:
                // No ASCII digits are demanded, as the match is reported without a further check
                // and \d accepts other scripts.
                return digits(0, 4) &&
                       (!m_ascii || has_any({"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug",
                                             "sep", "oct", "nov", "dec"}));
            case PatternId::ADDRESS:
                return digits(0, 1) && (!m_ascii || has_street_type());
            case PatternId::PO_BOX:
                return digits(0, 1) && has("box");
            case PatternId::CITY_STATE_ZIP:
                return digits(0, 5) && m_comma;
            case PatternId::API_KEY_LABELLED:
                // Needs no ASCII condition: "bearer" has neither an s nor a k, the letters with
                // case variants outside ASCII. The other words do, or stand in for longer labels
                // that do.
                return has("bearer") ||
                       ((m_colons > 0 || m_equals) &&
                        (!m_ascii || has_any({"key", "secret", "token", "pass", "pwd", "pin"})));
            case PatternId::LONG_TOKEN:
                return m_longest_token >= 32;
            case PatternId::NAME_HONORIFIC:
                // "Mr" covers "Mrs" as well, since this is a substring search.
                return has_any_exact({"Mr", "Ms", "Mx", "Miss", "Dr", "Prof", "Sir", "Madam"});
            case PatternId::NAME_LABELLED:
                return has("dear") ||
                       (m_colons > 0 &&
                        (!m_ascii || has_any({"name", "customer", "client", "holder", "patient",
                                              "employee", "applicant", "attn", "attention",
                                              "recipient", "sender", "signed", "signature"})));
            // These have no cheap test and pass on any line. DIGIT_GROUP is not run through each()
            // at all, only inside a card match.
            case PatternId::EMAIL:
            case PatternId::BARE_DOMAIN:
            case PatternId::DIGIT_GROUP:
            case PatternId::IBAN:
            case PatternId::API_KEY_KNOWN:
                return true;
        }
        return true;
    }

private:
    // At least `ascii` ASCII digits, which the checks count, and at least
    // `any` digits of any script, which the pattern needs (only known for
    // an ASCII line).
    bool digits(std::size_t ascii, std::size_t any) const {
        return m_ascii_digits >= ascii && (!m_ascii || m_ascii_digits >= any);
    }

    // Case-blind for ASCII letters; `word` is lower case.
    bool has(std::string_view word) const { return m_lower.find(word) != std::string::npos; }
    bool has_any(std::initializer_list<std::string_view> words) const {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has(w); });
    }
    // Searches the original text, not the lower-case copy, because the titles in NAME_HONORIFIC
    // are case-sensitive.
    bool has_any_exact(std::initializer_list<std::string_view> words) const {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return m_text.find(w) != std::string::npos; });
    }

    // A whole word (ASCII letters, digits, underscore) that is a street type.
    bool has_street_type() const {
        const std::string_view lower = m_lower;
        for (std::size_t at = 0; at < lower.size();) {
            if (!is_ascii_word(lower[at])) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < lower.size() && is_ascii_word(lower[end])) ++end;
            const std::string_view word = lower.substr(at, end - at);
            // Compares whole words, since short types occur inside other words: "best" contains
            // "st" but does not make a line a possible address.
            if (std::find(std::begin(k_street_types_lower), std::end(k_street_types_lower), word) !=
                std::end(k_street_types_lower))
                return true;
            at = end;
        }
        return false;
    }

    std::string_view m_text;
    bool m_enabled;
    std::string m_lower;
    std::size_t m_ascii_digits = 0;
    bool m_ascii = true;
    std::size_t m_colons = 0;
    bool m_equals = false;
    bool m_comma = false;
    std::size_t m_longest_token = 0;
};

// Works on one piece of text: each detector runs its patterns, checks the hits and appends what
// passes to m_out. Ranges from different detectors may overlap or repeat; resolve_overlaps settles
// that later. The text is held as a view and must outlive the scanner.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text), m_profile(text) {}

    // Moves the list out, so it belongs after the last detector.
    std::vector<RawMatch> take() { return std::move(m_out); }

    // Offsets are bytes into the scanned text, with `end` one past the last byte. Empty ranges are
    // dropped.
    void add(std::size_t start, std::size_t end, SensitiveKind kind) {
        if (end > start) m_out.push_back({start, end, kind});
    }

    // Every match of the pattern, by its reported group, in its category.
    template <PatternId Id>
    void every() {
        // Group 0 is the whole match. The labelled patterns report group 1, so that only the value
        // is covered and not its label.
        const int group = redact_detail::reported_group(Id);
        const SensitiveKind kind = redact_detail::pattern_kind(Id);
        each<Id>([&](const Hit& h) {
            if (h.has(group)) add(h.start(group), h.end(group), kind);
        });
    }

    template <PatternId Id, typename OnHit>
    void each(OnHit&& on_hit) {
        // The pattern is compiled before the profile is asked, so the first scan builds it even
        // when the line rules it out.
        const pcre2_code* code = compiled<Id>();
        if (m_profile.may_accept(Id)) for_each_match(code, Id, m_text, on_hit);
    }

    void urls() {
        const auto trimmed = [&](const Hit& h) {
            std::size_t start = h.start();
            std::size_t end = h.end();
            constexpr std::string_view k_dropped = ".,;:!?]}'\"";
            while (end > start) {
                const char last = m_text[end - 1];
                if (k_dropped.find(last) != std::string_view::npos) {
                    --end;
                    continue;
                }
                if (last == ')' &&
                    m_text.substr(start, end - start).find('(') == std::string_view::npos) {
                    --end;
                    continue;
                }
                break;
            }
            // Very short results are dropped: "ab.com" has 6 bytes and goes, "abc.com" has 7 and
            // stays.
            if (end - start >= 7) add(start, end, SensitiveKind::Url);
        };
        each<PatternId::URL>(trimmed);
        // Also finds the domain inside a mail address or a full URL. resolve_overlaps removes
        // those, by the higher priority of mail addresses and by length between two URLs.
        each<PatternId::BARE_DOMAIN>(trimmed);
    }

    void phones() {
        each<PatternId::PHONE_US>([&](const Hit& h) {
            const std::string_view s = h.str();
            const std::size_t digits = count_ascii_digits(s);
            const std::size_t first = s.find_first_not_of('+');
            const bool leading_one = first != std::string_view::npos && s[first] == '1';
            // Ten digits, or eleven when the first after an optional plus is the country code 1.
            // The count also refuses matches made up partly of digits from other scripts.
            if (digits == 10 || (digits == 11 && leading_one))
                add(h.start(), h.end(), SensitiveKind::Phone);
        });
        each<PatternId::PHONE_INTL>([&](const Hit& h) {
            std::string_view s = h.str();
            // The pattern can end in a digit of another script, which is cut off here. Whole
            // characters are removed, so the reported end does not fall inside one.
            while (!s.empty() && s.back() != ')' && !is_ascii_digit(s.back()))
                s.remove_suffix(last_char_length(s));
            const std::size_t digits = count_ascii_digits(s);
            // Fifteen digits is the longest international number under E.164; the pattern alone
            // would allow many more.
            if (digits >= 8 && digits <= 15)
                add(h.start(), h.start() + s.size(), SensitiveKind::Phone);
        });
        each<PatternId::PHONE_NATIONAL>([&](const Hit& h) {
            const std::size_t digits = count_ascii_digits(h.str());
            if (digits >= 9 && digits <= 12) add(h.start(), h.end(), SensitiveKind::Phone);
        });
    }

    void cards() {
        // Fetched directly, because each() would run it over the whole line, while it is wanted
        // only inside a card match.
        const pcre2_code* digit_group = compiled<PatternId::DIGIT_GROUP>();
        each<PatternId::CARD>([&](const Hit& h) {
            if (is_credit_card(h.str())) {
                add(h.start(), h.end(), SensitiveKind::CardNumber);
                return;
            }
            // A card among other digits: the runs i..j, i rising and j
            // falling, without the whole.
            struct Run {
                std::size_t start, end;
            };
            // The card pattern also swallows neighbouring numbers. "4 4111 1111 1111 1111" has 17
            // digits and fails as a whole; the runs 1 to 4 then give the 16 digits that pass.
            std::vector<Run> runs;
            for_each_match(digit_group, PatternId::DIGIT_GROUP, h.str(), [&](const Hit& run) {
                runs.push_back({run.start(), run.end()});
            });
            const std::string_view match = h.str();
            for (std::size_t i = 0; i < runs.size(); ++i) {
                // The test comes before the decrement, so the body sees j from the last run down
                // to i, and for each i the longest candidate is tried first.
                for (std::size_t j = runs.size(); j-- > i;) {
                    if (i == 0 && j == runs.size() - 1) continue;
                    const std::string_view candidate =
                        match.substr(runs[i].start, runs[j].end - runs[i].start);
                    if (is_credit_card(candidate)) {
                        // Run offsets count from the start of the match, so h.start() turns them
                        // into offsets in the text. The first card found ends the search in this
                        // match.
                        add(h.start() + runs[i].start, h.start() + runs[j].end,
                            SensitiveKind::CardNumber);
                        return;
                    }
                }
            }
        });
    }

    void ssns() {
        each<PatternId::SSN>([&](const Hit& h) {
            // Both separators must be the same character: "123-45 6789" is refused.
            if (h.str(2) != h.str(4)) return;
            // Areas 000, 666 and 900 upwards are not issued. A part in digits of another script
            // reads as 0 and is refused with them.
            const std::uint32_t area = read_decimal(h.str(1)).value_or(0);
            if (area < 1 || area > 899 || area == 666) return;
            if (h.str(3) == "00" || h.str(5) == "0000") return;
            add(h.start(), h.end(), SensitiveKind::Ssn);
        });
    }

    void ip_addresses() {
        each<PatternId::IPV4>([&](const Hit& h) {
            const std::string_view s = h.str();
            if (valid_dotted_quad(s.substr(0, s.find_first_of(":/"))))
                add(h.start(), h.end(), SensitiveKind::IpAddress);
        });
        each<PatternId::IPV6_CANDIDATE>([&](const Hit& h) {
            std::size_t start = h.start();
            std::size_t end = h.end();
            const std::string_view s = h.str();
            // A single colon at either edge belongs to the text around the address, a double one
            // to the address. "IP:fe80::1:2" gives the match ":fe80::1:2", which becomes
            // "fe80::1:2".
            if (s.starts_with(':') && !s.starts_with("::")) ++start;
            if (end > start && s.ends_with(':') && !s.ends_with("::")) --end;
            const std::string_view t = m_text.substr(start, end - start);
            // Three non-empty groups are asked for on top of validity, so short forms such as
            // "::1" and "fe80::1" are not reported. A time like "12:30:45" has three groups but
            // fails valid_ipv6.
            if (count_colons(t) >= 2 && non_empty_groups(t) >= 3 && valid_ipv6(t))
                add(start, end, SensitiveKind::IpAddress);
        });
    }

    void ibans() {
        each<PatternId::IBAN>([&](const Hit& h) {
            if (iban_valid(h.str())) add(h.start(), h.end(), SensitiveKind::Iban);
        });
    }

    void dates() {
        each<PatternId::DATE_ISO>([&](const Hit& h) {
            const auto year = read_decimal(h.str(1));
            const auto month = read_decimal(h.str(2));
            const auto day = read_decimal(h.str(3));
            if (!year || !month || !day) return;
            // The day is not compared with the month's length, so 2024-02-31 still counts as a
            // date.
            if (*year < 1000 || *year > 2999 || *month < 1 || *month > 12 || *day < 1 || *day > 31)
                return;
            add(h.start(), h.end(), SensitiveKind::Date);
        });
        each<PatternId::DATE_NUMERIC>([&](const Hit& h) {
            if (h.str(2) != h.str(4)) return;
            const std::uint32_t a = read_decimal(h.str(1)).value_or(0);
            const std::uint32_t b = read_decimal(h.str(3)).value_or(0);
            const auto day_like = [](std::uint32_t v) { return v >= 1 && v <= 31; };
            // Day and month may come in either order, so it is enough that one of the two can be a
            // month: 31/12 and 12/31 pass, 13/13 does not.
            if (!day_like(a) || !day_like(b) || (a > 12 && b > 12)) return;
            add(h.start(), h.end(), SensitiveKind::Date);
        });
        every<PatternId::DATE_TEXT>();
    }

    void long_tokens() {
        each<PatternId::LONG_TOKEN>([&](const Hit& h) {
            const std::string_view s = h.str();
            // A hexadecimal digest in one letter case fails here, as it lacks either capitals or
            // small letters.
            const bool classes = std::any_of(s.begin(), s.end(), is_ascii_upper) &&
                                 std::any_of(s.begin(), s.end(), is_ascii_lower) &&
                                 std::any_of(s.begin(), s.end(), is_ascii_digit);
            // Four bits per character takes at least 16 different characters, so repetitive tokens
            // drop out.
            if (classes && entropy(s) >= 4.0) add(h.start(), h.end(), SensitiveKind::Secret);
        });
    }

private:
    static bool valid_dotted_quad(std::string_view s) {
        // Four parts of three digits and three full stops make 15 characters.
        if (s.size() > 15) return false;
        int parts = 0;
        for (std::size_t at = 0;; ++parts) {
            // min() turns "not found" into the end of the text, so the last part goes through the
            // same tests as the others.
            const std::size_t dot = std::min(s.find('.', at), s.size());
            const std::string_view part = s.substr(at, dot - at);
            const auto v = read_decimal(part);
            // An empty part reads as nothing and fails, and so does a leading zero as in "01".
            if (!v || *v > 255 || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
                return false;
            // `parts` counts the full stops passed so far, so 3 at the last part means four parts.
            if (dot == s.size()) return parts == 3;
            at = dot + 1;
        }
    }

    static std::size_t count_colons(std::string_view s) {
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), ':'));
    }

    static std::size_t non_empty_groups(std::string_view s) {
        std::size_t n = 0;
        for (std::size_t at = 0; at <= s.size();) {
            const std::size_t colon = std::min(s.find(':', at), s.size());
            if (colon > at) ++n;
            at = colon + 1;
        }
        return n;
    }

    // The groups of one side of "::" (or of a whole address without one):
    // 1 to 4 hexadecimal digits each, none empty. Nothing for a bad side.
    static std::optional<std::size_t> hex_groups(std::string_view s) {
        // An empty side is allowed and counts 0, as on the left of "::1".
        if (s.empty()) return 0;
        std::size_t n = 0;
        for (std::size_t at = 0;; ++n) {
            const std::size_t colon = std::min(s.find(':', at), s.size());
            const std::size_t len = colon - at;
            // Refuses empty groups too, so a side with a colon at its edge is bad.
            if (len < 1 || len > 4) return std::nullopt;
            if (colon == s.size()) return n + 1;
            at = colon + 1;
        }
    }

    // The text form of RFC 4291 without an embedded IPv4 part (the
    // candidate cannot hold a full stop).
    static bool valid_ipv6(std::string_view s) {
        const std::size_t gap = s.find("::");
        if (gap == std::string_view::npos) {
            const auto n = hex_groups(s);
            return n && *n == 8;
        }
        // Searching from gap + 1 also catches ":::", where the second pair shares a colon with the
        // first.
        if (s.find("::", gap + 1) != std::string_view::npos) return false;
        const auto left = hex_groups(s.substr(0, gap));
        const auto right = hex_groups(s.substr(gap + 2));
        // The gap stands for at least one group of zeros, which leaves at most seven written ones.
        return left && right && *left + *right <= 7;
    }

    // Shannon entropy in bits per character; the token is ASCII.
    static double entropy(std::string_view s) {
        // Sums -p * log2(p) over the characters that occur. With 16 different characters used
        // twice each, p is 1/16 and the sum is 4.0, just enough for long_tokens.
        std::size_t counts[256] = {};
        for (const char c : s) ++counts[static_cast<unsigned char>(c)];
        const double n = static_cast<double>(s.size());
        double h = 0.0;
        for (const std::size_t c : counts) {
            // log2(0) is minus infinity and would spoil the sum.
            if (c == 0) continue;
            const double p = static_cast<double>(c) / n;
            h -= p * std::log2(p);
        }
        return h;
    }

    std::string_view m_text;
    LineProfile m_profile;
    std::vector<RawMatch> m_out;
};

// Needs valid UTF-8, since for_each_match turns the engine's own check off. The result stands in
// detector order, not in text order.
std::vector<RawMatch> scan_valid(std::string_view text) {
    Scanner s(text);
    s.every<PatternId::EMAIL>();
    s.urls();
    s.phones();
    s.cards();
    s.ssns();
    s.ip_addresses();
    s.ibans();
    s.dates();
    s.every<PatternId::ADDRESS>();
    s.every<PatternId::PO_BOX>();
    s.every<PatternId::CITY_STATE_ZIP>();
    s.every<PatternId::API_KEY_KNOWN>();
    s.every<PatternId::API_KEY_LABELLED>();
    s.long_tokens();
    // Both name patterns are ready before the first of them runs.
    compiled<PatternId::NAME_HONORIFIC>();
    compiled<PatternId::NAME_LABELLED>();
    s.every<PatternId::NAME_HONORIFIC>();
    s.every<PatternId::NAME_LABELLED>();
    return s.take();
}

// [SECTION] Overlaps

constexpr std::array<std::string_view, k_sensitive_kind_count> k_labels{
    "Email addresses",
    "Phone numbers",
    "Credit card numbers",
    "Social Security numbers",
    "IP addresses",
    "URLs",
    "IBANs",
    "Dates",
    "Street addresses",
    "API keys & secrets",
    "Names",
    "Matching text",
};
// Indexed by kind, in the same order as k_labels. The numbers are all different, so equal priority
// in resolve_overlaps means the same kind. The higher one wins: a card (11) displaces a phone
// number (4) found in the same digits.
constexpr std::array<int, k_sensitive_kind_count> k_priorities{8,  4, 11, 9,  6, 7,
                                                               10, 5, 3,  12, 2, 1};

// Ranges are half-open, so [0, 5) and [5, 9) only touch and may both stay.
bool overlaps(const RawMatch& a, const RawMatch& b) { return a.start < b.end && b.start < a.end; }

}  // namespace

// A value outside the table gives an empty label here and priority 0 in sensitive_priority, not a
// read past the end.
std::string_view sensitive_label(SensitiveKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    return k < k_labels.size() ? k_labels[k] : std::string_view{};
}

int sensitive_priority(SensitiveKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    return k < k_priorities.size() ? k_priorities[k] : 0;
}

std::vector<RawMatch> scan_text(std::string_view text) {
    if (redact_detail::valid_utf8(text)) return scan_valid(text);
    // The results are offsets and not views, so they stay usable after this copy is gone, and they
    // fit the original because the repair keeps its length.
    const std::string repaired = repaired_utf8(text);
    return scan_valid(repaired);
}

// Takes the matches from strongest to weakest and keeps one only if it touches nothing kept so
// far. Higher priority goes first, then greater length, then the earlier start. A loser is dropped
// whole, not trimmed: a phone number at [0, 12) goes entirely when a card holds [5, 24). Exact
// repeats overlap each other, so one of them remains.
std::vector<RawMatch> resolve_overlaps(std::vector<RawMatch> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const RawMatch& a, const RawMatch& b) {
        const int pa = sensitive_priority(a.kind);
        const int pb = sensitive_priority(b.kind);
        if (pa != pb) return pa > pb;
        const std::size_t la = a.end - a.start;
        const std::size_t lb = b.end - b.start;
        if (la != lb) return la > lb;
        return a.start < b.start;
    });
    std::vector<RawMatch> kept;
    for (const RawMatch& m : matches) {
        const bool clear = std::none_of(kept.begin(), kept.end(),
                                        [&](const RawMatch& k) { return overlaps(k, m); });
        if (clear) kept.push_back(m);
    }
    // Back to text order, which the sort by strength had undone.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RawMatch& a, const RawMatch& b) { return a.start < b.start; });
    return kept;
}

// [SECTION] Cards and IBANs

bool is_credit_card(std::string_view text) {
    int digits[19];
    std::size_t n = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c)) continue;
        // A twentieth digit refuses the text, and so keeps the write below inside the array.
        if (n == 19) return false;
        digits[n++] = c - '0';
    }
    if (n < 13) return false;

    // The Luhn sum: from the right, every second digit is doubled, and 9 is taken off a result
    // above 9 (7 becomes 14, then 5). For 4111111111111111 the plain digits give 8 and the doubled
    // ones 14 + 8, together 30, which passes.
    int sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        int d = digits[n - 1 - k];
        if (k % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    if (sum % 10 != 0) return false;

    // A right sum is not enough; the leading digits must belong to a known range with a fitting
    // length. The ranges do not overlap, so the first that applies gives the final answer, and any
    // other start is refused. At least 13 digits are present, so reading four is in bounds.
    const int p1 = digits[0];
    const int p2 = p1 * 10 + digits[1];
    const int p3 = p2 * 10 + digits[2];
    const int p4 = p3 * 10 + digits[3];
    const auto within = [n](std::size_t lo, std::size_t hi) { return n >= lo && n <= hi; };
    if (p4 >= 2221 && p4 <= 2720) return n == 16;
    if (p3 >= 300 && p3 <= 305) return within(14, 19);
    if (p2 == 36 || p2 == 38 || p2 == 39) return within(14, 19);
    if (p2 == 34 || p2 == 37) return n == 15;
    if (p2 == 35) return within(16, 19);
    if (p1 == 4) return n == 13 || n == 16 || n == 19;
    if (p2 >= 51 && p2 <= 55) return n == 16;
    if (p1 == 6) return within(16, 19);
    return false;
}

// A binary search, so IBAN_LENGTHS must stay sorted by country code. Nothing is returned for a
// country that is not in the table.
std::optional<std::size_t> iban_length(std::string_view country) {
    const auto it =
        std::lower_bound(IBAN_LENGTHS.begin(), IBAN_LENGTHS.end(), country,
                         [](const IbanLength& e, std::string_view c) { return e.country < c; });
    if (it == IBAN_LENGTHS.end() || it->country != country) return std::nullopt;
    return it->length;
}

bool iban_valid(std::string_view text) {
    constexpr std::size_t k_max = 34;
    std::string s;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_utf8(text, at);
        // Blanks are dropped and small letters raised. Malformed or non-ASCII bytes are kept on
        // purpose, so that the test for letters and digits below refuses them.
        if (!d.cp || !is_white_space(*d.cp)) {
            for (std::size_t i = 0; i < d.length; ++i) {
                const char c = text[at + i];
                s += is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
            }
            // Stops early, so a long text is not copied in full.
            if (s.size() > k_max) return false;
        }
        at += d.length;
    }
    if (s.size() < 15) return false;
    if (!is_ascii_upper(s[0]) || !is_ascii_upper(s[1]) || !is_ascii_digit(s[2]) ||
        !is_ascii_digit(s[3]))
        return false;
    if (!std::all_of(s.begin(), s.end(),
                     [](char c) { return is_ascii_upper(c) || is_ascii_digit(c); }))
        return false;
    // A country missing from the table is not refused here; the checksum alone then decides.
    if (const auto length = iban_length(s.substr(0, 2)); length && *length != s.size())
        return false;

    // Keeps only the remainder, as the whole number would be far too long for an integer. A letter
    // counts as two digits, A as 10 to Z as 35, hence the factor 100. The remainder is below 97,
    // so no step exceeds 96 * 100 + 35.
    unsigned remainder = 0;
    const auto feed = [&](char c) {
        if (is_ascii_digit(c))
            remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
        else
            remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    };
    // The first four characters, country and check digits, are fed last, as the mod 97 check
    // requires. A valid number leaves the remainder 1.
    for (std::size_t i = 4; i < s.size(); ++i) feed(s[i]);
    for (std::size_t i = 0; i < 4; ++i) feed(s[i]);
    return remainder == 1;
}

// [SECTION] Pattern table

namespace redact_detail {

namespace {

// The category and reported group of each pattern, by id.
struct PatternInfo {
    std::string_view name;
    SensitiveKind kind;
    int group;
};
// The rows must stand in the order of PatternId, because info() uses the id as an index; a row out
// of place would give a pattern another one's kind and group.
constexpr std::array<PatternInfo, k_pattern_count> k_pattern_info{{
    {"EMAIL", SensitiveKind::Email, 0},
    {"URL", SensitiveKind::Url, 0},
    {"BARE_DOMAIN", SensitiveKind::Url, 0},
    {"PHONE_US", SensitiveKind::Phone, 0},
    {"PHONE_INTL", SensitiveKind::Phone, 0},
    {"PHONE_NATIONAL", SensitiveKind::Phone, 0},
    {"CARD", SensitiveKind::CardNumber, 0},
    {"DIGIT_GROUP", SensitiveKind::CardNumber, 0},
    {"SSN", SensitiveKind::Ssn, 0},
    {"IPV4", SensitiveKind::IpAddress, 0},
    {"IPV6_CANDIDATE", SensitiveKind::IpAddress, 0},
    {"IBAN", SensitiveKind::Iban, 0},
    {"DATE_ISO", SensitiveKind::Date, 0},
    {"DATE_NUMERIC", SensitiveKind::Date, 0},
    {"DATE_TEXT", SensitiveKind::Date, 0},
    {"ADDRESS", SensitiveKind::StreetAddress, 0},
    {"PO_BOX", SensitiveKind::StreetAddress, 0},
    {"CITY_STATE_ZIP", SensitiveKind::StreetAddress, 0},
    {"API_KEY_KNOWN", SensitiveKind::Secret, 0},
    {"API_KEY_LABELLED", SensitiveKind::Secret, 1},
    {"LONG_TOKEN", SensitiveKind::Secret, 0},
    {"NAME_HONORIFIC", SensitiveKind::Name, 1},
    {"NAME_LABELLED", SensitiveKind::Name, 1},
}};

const PatternInfo& info(PatternId id) { return k_pattern_info[static_cast<std::size_t>(id)]; }

}  // namespace

std::string_view pattern_name(PatternId id) { return info(id).name; }

SensitiveKind pattern_kind(PatternId id) { return info(id).kind; }

int reported_group(PatternId id) { return info(id).group; }

std::string pattern_text(PatternId id) {
    switch (id) {
        case PatternId::EMAIL:
            return R"re((?i)\b[a-z0-9._%+\-]+@[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?)*\.[a-z]{2,}\b)re";
        case PatternId::URL:
            return R"re((?i)\b(?:(?:https?|ftp)://|www\.)[^\s<>\x22']+)re";
        case PatternId::BARE_DOMAIN:
            return R"re((?i)\b(?:[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+(?:com|org|net|edu|gov|io|co|app|dev|ai|info|biz|me|us|uk|ca|au|de|fr|nl|ch|eu|jp|in|br|ly|xyz)\b(?:/[^\s<>\x22']*)?)re";
        case PatternId::PHONE_US:
            // A separator or brackets must divide the parts, so ten digits in one run do not count
            // as a phone number.
            return R"re((?:(?:\+1|\b1)[\s.\-]?)?(?:\(\d{3}\)[\s.\-]?|\b\d{3}[\s.\-])\d{3}[\s.\-]\d{4}\b)re";
        case PatternId::PHONE_INTL:
            return R"re((?:\+|\b00)\d{1,3}(?:[\s.\-/]{0,2}\(?\d{1,5}\)?){1,7})re";
        case PatternId::PHONE_NATIONAL:
            return R"re(\b0\d{1,4}(?:[\s.\-/]\d{2,8}){1,4}\b)re";
        case PatternId::CARD:
            // Takes 13 to 19 digits with at most one blank or hyphen between neighbours. It does
            // not know where one number ends and the next begins, which is why cards() searches
            // inside a match.
            return R"re(\b\d(?:[ \-]?\d){12,18}\b)re";
        case PatternId::DIGIT_GROUP:
            return R"re(\d+)re";
        case PatternId::SSN:
            // The separators are captured as groups 2 and 4, so that ssns() can compare them.
            return R"re(\b(\d{3})([\- ])(\d{2})([\- ])(\d{4})\b)re";
        case PatternId::IPV4:
            return R"re(\b(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:/\d{1,2})?(?::\d{1,5})?\b)re";
        case PatternId::IPV6_CANDIDATE:
            // Only a coarse candidate without word boundaries; ip_addresses() trims it and does
            // the real check.
            return R"re([0-9A-Fa-f:]{3,})re";
        case PatternId::IBAN:
            return R"re(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b)re";
        case PatternId::DATE_ISO:
            return R"re(\b(\d{4})[\-/.](\d{1,2})[\-/.](\d{1,2})(?:[T ]\d{1,2}:\d{2}(?::\d{2})?)?\b)re";
        case PatternId::DATE_NUMERIC:
            return R"re(\b(\d{1,2})([/.\-])(\d{1,2})([/.\-])(\d{4}|\d{2})\b)re";
        case PatternId::DATE_TEXT:
            // Three forms in this order: "3 March 2024", "March 3, 2024" and "March 2024". A
            // weekday may come before any of them.
            return cat(
                {R"re((?i)\b(?:(?:mon|tue|wed|thu|fri|sat|sun)[a-z]*\.?,?\s+)?(?:\d{1,2}(?:st|nd|rd|th)?\s+)re",
                 k_months, R"re(\.?,?\s+\d{4}|)re", k_months,
                 R"re(\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}|)re", k_months,
                 R"re(\.?\s+\d{4})\b)re"});
        case PatternId::ADDRESS:
            // The case-blind group opens at the end of the first piece and closes at the start of
            // the last, so the pieces are valid only when joined. The words before the street type
            // must begin with a capital or a digit.
            return cat(
                {R"re(\b\d{1,6}[A-Za-z]?(?:-\d{1,4})?\s+(?:(?i:[NSEW]|North|South|East|West)\.?\s+)?(?:[A-Z0-9][A-Za-z0-9'\-]*\.?\s+){0,4}(?i:)re",
                 k_street_types,
                 R"re()\b\.?(?:,?\s+(?i:Apt|Apartment|Suite|Ste|Unit|Fl|Floor|#)\.?\s*#?[A-Za-z0-9\-]+)?(?:,\s*[A-Z][A-Za-z.\-]*(?:\s+[A-Z][A-Za-z.\-]*){0,3})?(?:,\s*[A-Z]{2}\s+\d{5}(?:-\d{4})?)?)re"});
        case PatternId::PO_BOX:
            return R"re((?i)\bP\.?\s?O\.?\s+Box\s+\d+\b)re";
        case PatternId::CITY_STATE_ZIP:
            return R"re(\b[A-Z][A-Za-z.\-]*(?:\s+[A-Z][A-Za-z.\-]*){0,3},\s*[A-Z]{2}\s+\d{5}(?:-\d{4})?\b)re";
        case PatternId::API_KEY_KNOWN:
            return std::string(k_known_keys);
        case PatternId::API_KEY_LABELLED:
            // Group 1 is the value, at least six characters up to a blank or quote. "password:
            // example1" reports only "example1". "bearer" needs no colon or equals sign after it,
            // unlike the other labels.
            return R"re((?i)(?:\b(?:api[_\-\s]?key|apikey|secret(?:[_\-\s]?key)?|access[_\-\s]?(?:key|token)|auth[_\-\s]?token|token|password|passwd|pwd|passcode|pin|client[_\-\s]?secret|private[_\-\s]?key)\s*[:=]|\bbearer)\s*[\x22']?([^\s\x22']{6,}))re";
        case PatternId::LONG_TOKEN:
            return R"re(\b[A-Za-z0-9_\-+/]{32,}={0,2})re";
        case PatternId::NAME_HONORIFIC:
            return R"re(\b(?:Mr|Mrs|Ms|Mx|Miss|Dr|Prof|Sir|Madam)\.?\s+((?:[A-Z][a-z'\-]+|[A-Z]\.)(?:\s+(?:[A-Z][a-z'\-]+|[A-Z]\.)){0,2}))re";
        case PatternId::NAME_LABELLED:
            // The case-blind groups cover only the labels. The name words stay case-sensitive, as
            // otherwise ordinary lower-case words after a label would count as a name.
            return cat(
                {R"re((?:(?i:\b(?:full\s+name|first\s+name|last\s+name|surname|name|customer|client|cardholder|card\s+holder|account\s+holder|holder|patient|employee|applicant|attn|attention|recipient|sender|signed\s+by|signature))\s*:|\b(?i:dear))\s*)re",
                 k_name_words});
    }
    return {};
}

// The caller owns the result. A pattern that does not compile ends the process, so null is not
// returned.
pcre2_code* re(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_UCP, \d, \s and \b follow Unicode properties, which is why the checks above count
    // ASCII digits themselves. Match offsets are still in bytes.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        const std::string text =
            "invalid built-in regex \"" + pattern + "\": " + reinterpret_cast<const char*>(message);
        log::error(k_redact_target, "{}", text);
        std::fprintf(stderr, "%s\n", text.c_str());
        // Flushed by hand, because abort() need not flush open streams.
        std::fflush(stderr);
        std::abort();
    }
    // Without JIT (a kernel that refuses executable memory) the
    // interpreter gives the same matches, only slower.
    if (const int rc = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); rc != 0)
        log::debug(k_redact_target, "no JIT for a built-in regex (error {})", rc);
    return code;
}

std::size_t compile_count(PatternId id) {
    return g_compiles[static_cast<std::size_t>(id)].load(std::memory_order_relaxed);
}

void set_match_limit(std::uint32_t limit) { g_match_limit.store(limit, std::memory_order_relaxed); }

// Read when a LineProfile is built, so a change takes effect from the next scan on and leaves a
// running one alone.
void set_quick_rejects(bool enabled) { g_quick_rejects.store(enabled, std::memory_order_relaxed); }

// Plain ASCII bytes skip the decoder, which keeps the check cheap on the usual line. An empty text
// is valid.
bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Decoded d = decode_utf8(text, at);
        if (!d.cp) return false;
        at += d.length;
    }
    return true;
}

}  // namespace redact_detail

}  // namespace qy::ocr
