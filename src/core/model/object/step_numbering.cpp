/*
 * Writes step numbers as decimal, letter or Roman labels and reads typed labels back into numbers.
 * Going out, format picks a writer by sequence and lowers the case afterwards where needed, while
 * format_capped bounds the work for huge Roman values. Coming in, parse trims Unicode white space
 * and hands the rest to one parser for each family, so upper and lower case sequences accept the
 * same text. The Roman parser compares against the Roman writer's own output, which keeps the two
 * directions in agreement. Nothing here holds state between calls.
 */
#include "core/model/object/step_numbering.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qy::core {

namespace {

// Must stay in descending order, with each subtractive pair ahead of the smaller symbols, because
// roman takes the first value that fits. 1994 becomes M, CM, XC, IV; with 500 ahead of 900 the
// second step would give D instead of CM.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> k_roman_pairs = {{
    {1000, "M"},
    {900, "CM"},
    {500, "D"},
    {400, "CD"},
    {100, "C"},
    {90, "XC"},
    {50, "L"},
    {40, "XL"},
    {10, "X"},
    {9, "IX"},
    {5, "V"},
    {4, "IV"},
    {1, "I"},
}};

// Roman numerals above this are not read back: only 1..3999 are canonical.
constexpr std::uint32_t k_roman_parse_max = 3999;
// Applies to typed text only: format still writes 10000, but parse refuses it.
constexpr std::uint32_t k_numbers_parse_max = 9999;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void to_lower(std::string& s) {
    for (char& c : s) c = ascii_lower(c);
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at text[i]; returns its length, or 0
// when the bytes there are not a valid sequence (which is never white space).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For C2 A0 the lead leaves 0x02, and 0x02 << 6 |
        // 0x20 gives 0xA0, the no-break space.
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return len;
}

// The result is a view into the caller's text, so it lives no longer than that text. Text made
// only of white space gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t len = decode_utf8(text, begin, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence.
        std::size_t start = end - 1;
        // Goes back at most three continuation bytes, the most a four-byte sequence has, and never
        // past the part already trimmed from the front.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp;
        const std::size_t len = decode_utf8(text, start, cp);
        // The sequence must end exactly at end. A stray continuation byte after "A" decodes as
        // length 1 where 2 is expected, so trimming stops there.
        if (len != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Accepts one leading plus sign and leading zeros: "+007" gives 7. A lone "+" and "-5" give none.
std::optional<std::uint32_t> parse_numbers(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so v is below 2^32 before the next multiplication and a very
        // long text cannot wrap the 64-bit value.
        if (v > 0xFFFF'FFFFu) return std::nullopt;
    }
    if (v < 1 || v > k_numbers_parse_max) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The inverse of letters, in either case: "AB" is 1 * 26 + 2 = 28. Every letter adds at least 1,
// so the result is never 0.
std::optional<std::uint32_t> parse_letters(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        const char u = ascii_upper(c);
        if (u < 'A' || u > 'Z') return std::nullopt;
        v = v * 26 + static_cast<std::uint64_t>(u - 'A' + 1);
        if (v > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Searches for the number whose canonical numeral is the text, so "iv" gives 4 while "IIII"
// matches nothing and gives none.
std::optional<std::uint32_t> parse_roman(std::string_view t) {
    // The longest numeral below 4000 has 15 characters; nothing longer can
    // match, so skip generating candidates for it.
    if (t.empty() || t.size() > 15) return std::nullopt;
    for (std::uint32_t i = 1; i <= k_roman_parse_max; ++i)
        if (equal_ignoring_ascii_case(t, roman(i))) return i;
    return std::nullopt;
}

}  // namespace

std::string roman(std::uint32_t n) {
    std::string out;
    // One M for each thousand, plus room for the remainder, whose longest form, DCCCLXXXVIII, has
    // 12 characters.
    out.reserve(n / 1000 + 16);
    for (const auto& [value, text] : k_roman_pairs) {
        while (n >= value) {
            out += text;
            n -= value;
        }
    }
    return out;
}

std::string letters(std::uint32_t n) {
    std::string out;
    while (n > 0) {
        // Bijective base 26 has no zero digit, so 1..26 is shifted to 0..25 first. For 28, e is
        // 27: 'B' is pushed and n becomes 1, which pushes 'A'; reversing gives "AB".
        const std::uint32_t e = n - 1;
        out.push_back(static_cast<char>('A' + e % 26));
        n = e / 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string format(StepSequence sequence, std::uint32_t value) {
    const std::uint32_t v = value == 0 ? 1 : value;
    std::string out;
    switch (sequence) {
        case StepSequence::Numbers:
            return std::to_string(v);
        case StepSequence::UpperLetters:
            return letters(v);
        case StepSequence::LowerLetters:
            out = letters(v);
            to_lower(out);
            return out;
        case StepSequence::UpperRoman:
            return roman(v);
        case StepSequence::LowerRoman:
            out = roman(v);
            to_lower(out);
            return out;
    }
    // Reached only when sequence holds a value outside the enumerators.
    return std::to_string(v);
}

std::string format_capped(StepSequence sequence, std::uint32_t value, std::size_t max_chars) {
    const bool is_roman =
        sequence == StepSequence::UpperRoman || sequence == StepSequence::LowerRoman;
    if (!is_roman) {
        // Decimal and letter labels have at most ten characters.
        std::string out = format(sequence, value);
        if (out.size() > max_chars) out.resize(max_chars);
        return out;
    }
    const std::uint32_t v = value == 0 ? 1 : value;
    const std::uint32_t thousands = v / 1000;
    const char m = sequence == StepSequence::UpperRoman ? 'M' : 'm';
    // The leading Ms alone fill the limit, so the remainder is never built. A limit of 0 also ends
    // here, with an empty label.
    if (thousands >= max_chars) return std::string(max_chars, m);
    std::string out(thousands, m);
    std::string rest = roman(v % 1000);
    if (sequence == StepSequence::LowerRoman) to_lower(rest);
    out += rest;
    if (out.size() > max_chars) out.resize(max_chars);
    return out;
}

std::optional<std::uint32_t> parse(StepSequence sequence, std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    switch (sequence) {
        case StepSequence::Numbers:
            return parse_numbers(t);
        case StepSequence::UpperLetters:
        case StepSequence::LowerLetters:
            return parse_letters(t);
        case StepSequence::UpperRoman:
        case StepSequence::LowerRoman:
            return parse_roman(t);
    }
    return std::nullopt;
}

}  // namespace qy::core
