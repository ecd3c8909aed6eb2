#pragma once
// Smart Redact's text side: the detectors that find e-mail addresses, phone
// and card numbers, keys, names and the like in one recognised line, the rule
// that settles overlapping hits, and the card and IBAN checks they use.
// Spans are byte offsets into the scanned UTF-8 text; matched text is never
// logged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qy::ocr {

inline constexpr std::string_view k_redact_target = "qy_ocr::redact";

// The category of a match, stored as a byte (the values are part of the
// findings handed to the Smart Redact dialog).
enum class SensitiveKind : std::uint8_t {
    Email = 0,
    Phone = 1,
    CardNumber = 2,
    Ssn = 3,
    IpAddress = 4,
    Url = 5,
    Iban = 6,
    Date = 7,
    StreetAddress = 8,
    Secret = 9,
    Name = 10,
    MatchingText = 11,
};
inline constexpr std::size_t k_sensitive_kind_count = 12;

// The dialog's row label ("Email addresses", …); empty for a byte that is
// no category.
std::string_view sensitive_label(SensitiveKind kind);
// Higher wins an overlap; 0, below every category, for a byte that is none.
int sensitive_priority(SensitiveKind kind);

// One detector hit before overlaps are settled: [start, end) in bytes, on
// character boundaries, end > start.
struct RawMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    SensitiveKind kind = SensitiveKind::Email;

    bool operator==(const RawMatch&) const = default;
};

// Every detector's hits over one line, in detector order and, within a
// detector, in text order; overlaps and duplicates are left in. Text that is
// not valid UTF-8 is scanned as if each invalid byte were a control
// character. Never fails; a detector that hits the engine's match limit
// stops early on that line and the others still run.
std::vector<RawMatch> scan_text(std::string_view text);

// The matches that survive the overlap rule (higher priority, then longer,
// then earlier), sorted by start. Spans that only touch both survive.
std::vector<RawMatch> resolve_overlaps(std::vector<RawMatch> matches);

// True when the ASCII digits of the text (others ignored) form a plausible
// payment-card number: 13 to 19 digits, the Luhn check, a known issuer range.
bool is_credit_card(std::string_view text);

// True when the text, white space removed and ASCII letters upper-cased, is a
// valid IBAN: shape, the registry length of a listed country, MOD 97-10.
bool iban_valid(std::string_view text);

struct IbanLength {
    std::string_view country;
    std::uint8_t length = 0;
};
// The ISO 13616 registry lengths of 77 countries, sorted by country code.
inline constexpr std::array<IbanLength, 77> IBAN_LENGTHS{{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20},
    {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27}, {"MD", 24},
    {"ME", 22}, {"MK", 19}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NL", 18}, {"NO", 15}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"SA", 24}, {"SC", 31},
    {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"ST", 25}, {"SV", 28}, {"TL", 23}, {"TN", 24},
    {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
}};
// The registry length for a two-letter country code, when it is listed.
std::optional<std::size_t> iban_length(std::string_view country);

}  // namespace qy::ocr
