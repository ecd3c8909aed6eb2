// The straight text reader and the buffered-value reader.
//
// [SECTION] Messages
// [SECTION] Text: scalars
// [SECTION] Text: strings
// [SECTION] Text: numbers
// [SECTION] Text: containers
// [SECTION] Text: skipping and buffering
// [SECTION] Buffer

#include "core/json/source.hpp"
#include "core/basics/quoted.hpp"
#include "core/basics/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/writer.hpp"

namespace qy::json {

// [SECTION] Messages

namespace {

// Fixed texts handed to syntax() and peek_syntax(); the position is stored beside them in the
// error and not in the text.
constexpr const char* k_eof_list = "EOF while parsing a list";
constexpr const char* k_eof_object = "EOF while parsing an object";
constexpr const char* k_eof_string = "EOF while parsing a string";
constexpr const char* k_eof_value = "EOF while parsing a value";
constexpr const char* k_expected_colon = "expected `:`";
constexpr const char* k_expected_list = "expected `,` or `]`";
constexpr const char* k_expected_object = "expected `,` or `}`";
constexpr const char* k_expected_ident = "expected ident";
constexpr const char* k_expected_value = "expected value";
constexpr const char* k_invalid_escape = "invalid escape";
constexpr const char* k_invalid_number = "invalid number";
constexpr const char* k_out_of_range = "number out of range";
constexpr const char* k_invalid_code_point = "invalid unicode code point";
constexpr const char* k_control =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* k_key_string = "key must be a string";
constexpr const char* k_lone_surrogate = "lone leading surrogate in hex escape";
constexpr const char* k_trailing_comma = "trailing comma";
constexpr const char* k_trailing_chars = "trailing characters";
constexpr const char* k_hex_end = "unexpected end of hex escape";
constexpr const char* k_recursion = "recursion limit exceeded";

// Plain decimal text of a double, as messages show floats: shortest digits,
// never an exponent, ".0" on integral values.
std::string plain_double(double d) {
    // Handled first, because the code below expects digits and an exponent.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision this writes the shortest digits that read back as the same double, so
    // the rest only has to move the point: 1500 arrives as "1.5e+03" and leaves as "1500.0".
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* s = buf;
    std::string out;
    if (*s == '-') {
        out.push_back('-');
        ++s;
    }
    const char* e = static_cast<const char*>(std::memchr(s, 'e', r.ptr - s));
    std::string digits;
    for (const char* q = s; q < e; ++q)
        if (*q != '.') digits.push_back(*q);
    int exp = 0;
    // from_chars() takes a minus but no plus, so a plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
    // Zero keeps its sign, so negative zero reads "-0.0".
    if (digits == "0") return out + "0.0";
    // The first digit stands -exp places after the point: 2.5e-04 needs three zeros before "25",
    // giving 0.00025.
    if (exp < 0) {
        out += "0.";
        out.append(-exp - 1, '0');
        out += digits;
        return out;
    }
    const std::size_t int_digits = static_cast<std::size_t>(exp) + 1;
    // All digits are integral, so zeros fill the places up to the point.
    if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
        return out;
    }
    // The point falls inside the digits: "125" with exponent 1 becomes "12.5".
    out.append(digits, 0, int_digits);
    out.push_back('.');
    out.append(digits, int_digits);
    return out;
}

}  // namespace

std::string describe(const Number& n) {
    switch (n.type) {
        case Number::Type::U64:
            return fmt::format("integer `{}`", n.u);
        case Number::Type::I64:
            return fmt::format("integer `{}`", n.i);
        case Number::Type::F64:
            return fmt::format("floating point `{}`", plain_double(n.f));
    }
    return {};
}

std::string describe_string(std::string_view s) { return "string " + quoted_for_log(s); }

// Uses the same words as Text::invalid_type(), so a type error reads alike whether the value came
// from the text or from a buffer. Arrays and objects are named by kind alone, without their
// contents.
std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Boolean:
            return fmt::format("boolean `{}`", v.boolean());
        case Value::Kind::Number:
            return describe(v.number());
        case Value::Kind::String:
            return describe_string(v.string());
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return {};
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string expected_names(const std::string_view* names, std::size_t count) {
    if (count == 0) return "no variants";
    if (count == 1) return fmt::format("`{}`", names[0]);
    if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

// [SECTION] Text: scalars

bool Text::syntax(const char* message) {
    // For errors found after the offending byte was consumed; callers advance m_p first. Returns
    // false so that callers can return the call itself, as the other failing methods do.
    m_err->message = message;
    m_err->offset = offset();
    return false;
}

bool Text::peek_syntax(const char* message) {
    m_err->message = message;
    // For errors about a byte that was looked at but not consumed. Adding one makes the position
    // include that byte; at the end of the text there is none to include.
    m_err->offset = m_p < m_end ? offset() + 1 : offset();
    return false;
}

// Takes a message built at run time and places it where the reader stands, which after a complete
// scalar is just behind it.
bool Text::fail(std::string message) {
    m_err->message = std::move(message);
    m_err->offset = offset();
    return false;
}

bool Text::fail_later(std::string message) {
    m_err->message = std::move(message);
    // Leaves the error without a position; read_json() calls place() before it works out line and
    // column.
    m_err->offset = ReadError::k_unplaced;
    return false;
}

// Matches the remaining letters of a literal whose first letter the caller has consumed. What
// follows is not examined here: "nullx" passes as null and the next step, such as finish(), meets
// the "x".
bool Text::ident(const char* rest) {
    for (; *rest; ++rest) {
        if (m_p == m_end) return syntax(k_eof_value);
        if (*m_p++ != *rest) return syntax(k_expected_ident);
    }
    return true;
}

// The caller must already know from peek() that a null starts here, since the first letter is
// skipped unchecked.
bool Text::null() {
    ++m_p;
    return ident("ull");
}

bool Text::boolean(bool& out, std::string_view expected) {
    if (peek() != Kind::Boolean) return invalid_type(expected);
    // Relies on peek() having found a boolean, so the first letter is either 't' or 'f' and
    // decides which letters must follow.
    out = *m_p++ == 't';
    return ident(out ? "rue" : "alse");
}

bool Text::number(Number& out, std::string_view expected) {
    if (peek() != Kind::Number) return invalid_type(expected);
    return parse_number(out);
}

bool Text::string(std::string_view& out, std::string_view expected) {
    if (peek() != Kind::String) return invalid_type(expected);
    return parse_string(out);
}

// Reads a scalar completely before complaining, so the message can quote it and the position lies
// behind it. A malformed scalar reports its own syntax error instead. Arrays and objects are not
// entered, so m_p stays on their bracket.
bool Text::invalid_type(std::string_view expected) {
    std::string what;
    switch (peek()) {
        case Kind::Eof:
            return peek_syntax(k_eof_value);
        case Kind::Invalid:
            return peek_syntax(k_expected_value);
        case Kind::Null:
            if (!null()) return false;
            what = "null";
            break;
        case Kind::Boolean: {
            const bool b = *m_p++ == 't';
            if (!ident(b ? "rue" : "alse")) return false;
            what = b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::Number: {
            Number n;
            if (!parse_number(n)) return false;
            what = describe(n);
            break;
        }
        case Kind::String: {
            std::string_view s;
            if (!parse_string(s)) return false;
            what = describe_string(s);
            break;
        }
        case Kind::Array:
            what = "sequence";
            break;
        case Kind::Object:
            what = "map";
            break;
    }
    return fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

bool Text::finish() {
    // White space may follow the value; any other byte is an error.
    skip_ws();
    if (m_p != m_end) return peek_syntax(k_trailing_chars);
    return true;
}

// [SECTION] Text: strings

namespace {

// 1 for bytes that end the fast scan of a string: quote, backslash,
// control characters and non-ASCII (which is checked at the end).
constexpr auto k_string_stop = [] {
    struct Table {
        std::uint8_t c[256];
    } t{};
    // Control characters must be escaped in JSON strings. Bytes from 0x80 up keep 0 and are
    // scanned over; parse_string() validates them once the whole string is known.
    for (int i = 0; i < 0x20; ++i) t.c[i] = 1;
    t.c[static_cast<unsigned char>('"')] = 1;
    t.c[static_cast<unsigned char>('\\')] = 1;
    return t;
}();

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Merges all bytes with OR, so the top bit survives if at least one byte is non-ASCII. Pure ASCII
// strings thereby skip the UTF-8 check.
bool has_high_bytes(const char* p, std::size_t n) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return acc & 0x80;
}

}  // namespace

bool Text::hex4(unsigned& out) {
    // Fewer than four bytes left counts as the end of the text, even if one of them is no hex
    // digit.
    if (m_end - m_p < 4) {
        m_p = m_end;
        return syntax(k_eof_string);
    }
    unsigned v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int d = hex_digit(m_p[k]);
        // Goes on after a bad digit so that all four bytes are consumed and the error lies behind
        // the group; out is then left unchanged.
        if (d < 0) ok = false;
        v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
    }
    m_p += 4;
    if (!ok) return syntax(k_invalid_escape);
    out = v;
    return true;
}

// After a backslash; appends the unescaped text to m_scratch.
bool Text::parse_escape() {
    if (m_p == m_end) return syntax(k_eof_string);
    const char c = *m_p++;
    switch (c) {
        case '"':
            m_scratch.push_back('"');
            return true;
        case '\\':
            m_scratch.push_back('\\');
            return true;
        case '/':
            m_scratch.push_back('/');
            return true;
        case 'b':
            m_scratch.push_back('\b');
            return true;
        case 'f':
            m_scratch.push_back('\f');
            return true;
        case 'n':
            m_scratch.push_back('\n');
            return true;
        case 'r':
            m_scratch.push_back('\r');
            return true;
        case 't':
            m_scratch.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return syntax(k_invalid_escape);
    }
    unsigned n = 0;
    if (!hex4(n)) return false;
    // A trailing surrogate cannot come first, so it is refused before the pair handling below.
    if (n >= 0xDC00 && n <= 0xDFFF) return syntax(k_lone_surrogate);
    // Outside the surrogate range, one escape is a whole code point.
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(m_scratch, n);
        return true;
    }
    if (m_p == m_end) return syntax(k_eof_string);
    if (*m_p != '\\') {
        // Consumed first so that the reported position includes the byte that is not a backslash.
        ++m_p;
        return syntax(k_hex_end);
    }
    ++m_p;
    if (m_p == m_end) return syntax(k_eof_string);
    if (*m_p != 'u') {
        ++m_p;
        return syntax(k_hex_end);
    }
    ++m_p;
    unsigned n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax(k_lone_surrogate);
    append_utf8(m_scratch, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Without escapes, out is a view into the text itself and nothing is copied. With escapes it is a
// view of m_scratch, which the next escaped string overwrites, so callers must use or copy the
// result before reading on.
bool Text::parse_string(std::string_view& out) {
    ++m_p;  // opening quote
    const char* start = m_p;
    bool scratch = false;
    for (;;) {
        while (m_p < m_end && !k_string_stop.c[static_cast<unsigned char>(*m_p)]) ++m_p;
        if (m_p == m_end) return syntax(k_eof_string);
        const char c = *m_p;
        if (c == '"') {
            if (!scratch) {
                out = std::string_view(start, static_cast<std::size_t>(m_p - start));
                ++m_p;
                // Checked after the closing quote is consumed, so an encoding error is placed
                // behind the string and not at the bad byte.
                if (has_high_bytes(out.data(), out.size()) && !valid_utf8(out))
                    return syntax(k_invalid_code_point);
                return true;
            }
            // Adds the plain run after the last escape. In a\nb the scratch already holds "a" and
            // the newline, and this appends "b".
            m_scratch.append(start, m_p);
            ++m_p;
            out = m_scratch;
            if (has_high_bytes(out.data(), out.size()) && !valid_utf8(out))
                return syntax(k_invalid_code_point);
            return true;
        }
        if (c == '\\') {
            // Cleared only at the first escape of a string; later ones add to what has been
            // collected.
            if (!scratch) {
                m_scratch.clear();
                scratch = true;
            }
            // The run before the backslash must be saved before parse_escape() appends its
            // character, or the order would be wrong.
            m_scratch.append(start, m_p);
            ++m_p;
            if (!parse_escape()) return false;
            // The next run begins behind the escape, so its source bytes are not copied.
            start = m_p;
            continue;
        }
        // Quote and backslash are dealt with above, so the byte that stopped the scan is a control
        // character.
        ++m_p;
        return syntax(k_control);
    }
}

// Moves past a string without building it, leaving m_scratch untouched. It checks control
// characters and the form of escapes; surrogate pairing and UTF-8 are checked in parse_string()
// alone.
bool Text::skip_string() {
    ++m_p;
    for (;;) {
        while (m_p < m_end && !k_string_stop.c[static_cast<unsigned char>(*m_p)]) ++m_p;
        if (m_p == m_end) return syntax(k_eof_string);
        const char c = *m_p++;
        if (c == '"') return true;
        if (c != '\\') return syntax(k_control);
        if (m_p == m_end) return syntax(k_eof_string);
        switch (*m_p++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u': {
                unsigned n = 0;
                if (!hex4(n)) return false;
                break;
            }
            default:
                return syntax(k_invalid_escape);
        }
    }
}

// [SECTION] Text: numbers

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Checks the number's syntax and moves past it.
bool Text::scan_number(bool& is_float) {
    // Becomes true for a point or an exponent, whatever the value: "1.0" and "1e2" are floats,
    // while "100" is an integer.
    is_float = false;
    if (*m_p == '-') ++m_p;
    if (m_p == m_end) return syntax(k_invalid_number);
    const char first = *m_p++;
    if (first == '0') {
        // A zero may not be followed by another digit, so "01" is refused, while "0", "0.5" and
        // "0e1" pass.
        if (m_p < m_end && is_digit(*m_p)) return peek_syntax(k_invalid_number);
    } else if (!is_digit(first)) {
        return syntax(k_invalid_number);
    }
    while (m_p < m_end && is_digit(*m_p)) ++m_p;
    if (m_p < m_end && *m_p == '.') {
        is_float = true;
        ++m_p;
        if (m_p == m_end) return peek_syntax(k_eof_value);
        // At least one digit must follow the point. It has not been consumed yet, hence
        // peek_syntax().
        if (!is_digit(*m_p)) return peek_syntax(k_invalid_number);
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        is_float = true;
        ++m_p;
        if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
        if (m_p == m_end) return syntax(k_invalid_number);
        // Consumes the byte while testing it, so a failure is placed behind it with syntax().
        if (!is_digit(*m_p++)) return syntax(k_invalid_number);
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    return true;
}

// Prefers exact integers: U64 without a sign, I64 for negatives. What does not fit either, such as
// 18446744073709551616, falls through to the double conversion below.
bool Text::parse_number(Number& out) {
    const char* start = m_p;
    bool is_float = false;
    if (!scan_number(is_float)) return false;
    const bool negative = *start == '-';
    if (!is_float) {
        // Steps over the sign, since the unsigned conversion does not accept one.
        const char* d = start + negative;
        std::uint64_t v = 0;
        auto r = std::from_chars(d, m_p, v);
        if (r.ec == std::errc()) {
            if (!negative) {
                out = Number::from_u64(v);
                return true;
            }
            // Negative zero and values below the i64 range are floats.
            if (v != 0 && v <= (std::uint64_t{1} << 63)) {
                // The magnitude 2^63 has no positive counterpart in int64, so it is mapped to the
                // minimum directly instead of being cast and negated.
                out = Number::from_i64(v == (std::uint64_t{1} << 63)
                                           ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(v));
                return true;
            }
            // An integer zero would lose the sign of "-0".
            if (v == 0) {
                out = Number::from_f64(-0.0);
                return true;
            }
        }
    }
    double d = 0;
    auto r = std::from_chars(start, m_p, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Tell underflow (reads as zero) from overflow by the decimal
        // exponent of the first significant digit.
        const char* q = start + negative;
        // int_len counts integer digits from the first non-zero one; zeros_after_point counts
        // zeros between the point and the first significant digit when the integer part is zero.
        long int_len = 0, zeros_after_point = 0;
        bool seen_digit = false, after_point = false;
        for (; q < m_p && *q != 'e' && *q != 'E'; ++q) {
            if (*q == '.') {
                after_point = true;
            } else if (!after_point) {
                if (seen_digit || *q != '0') ++int_len;
                seen_digit = seen_digit || *q != '0';
            } else if (!seen_digit) {
                if (*q == '0')
                    ++zeros_after_point;
                else
                    seen_digit = true;
            }
        }
        // The power of ten of the first significant digit, before the written exponent: 2 for
        // "123.4" and -3 for "0.001".
        const long lead = int_len > 0 ? int_len - 1 : -zeros_after_point - 1;
        long exp10 = 0;
        if (q < m_p) {
            const char* s = q + 1;
            bool eneg = false;
            if (*s == '+' || *s == '-') eneg = *s++ == '-';
            for (; s < m_p; ++s)
                if (exp10 < 100000) exp10 = exp10 * 10 + (*s - '0');
            if (eneg) exp10 = -exp10;
        }
        // "1e-400" has lead 0 and exponent -400, so it reads as zero with its sign kept; "1e400"
        // sums to 400 and is an error.
        if (!seen_digit || lead + exp10 < 0) {
            d = negative ? -0.0 : 0.0;
        } else {
            return syntax(k_out_of_range);
        }
    } else if (r.ec != std::errc() || std::isinf(d)) {
        return syntax(k_out_of_range);
    }
    out = Number::from_f64(d);
    return true;
}

// [SECTION] Text: containers

bool Text::enter(char) {
    // Counts the level before consuming the bracket, so the limit error points at the bracket that
    // went too deep. Since skip() and buffer() call themselves for nested values, this also bounds
    // their recursion. A successful leave takes the level off again.
    if (++m_depth > k_max_depth) return peek_syntax(k_recursion);
    ++m_p;
    return true;
}

bool Text::enter_object(Cursor& c) {
    // Lets next_key() accept the first member without a comma before it.
    c.first = true;
    return enter('{');
}

// Returns 1 with a key, 0 at the closing brace and -1 with the error set. The brace is left for
// leave_object() to consume. The key may be a view of m_scratch, so it must be used or copied
// before the value is read.
int Text::next_key(Cursor& c, std::string_view& key) {
    skip_ws();
    if (m_p == m_end) return peek_syntax(k_eof_object), -1;
    char ch = *m_p;
    if (ch == '}') return 0;
    // A comma counts as a separator only after a member. In {,"a":1} it falls through to the last
    // line and is reported as a key that is not a string.
    if (ch == ',' && !c.first) {
        ++m_p;
        skip_ws();
        if (m_p == m_end) return peek_syntax(k_eof_value), -1;
        ch = *m_p;
    } else if (c.first) {
        c.first = false;
    } else {
        return peek_syntax(k_expected_object), -1;
    }
    if (ch == '"') return parse_string(key) ? 1 : -1;
    // Reached only after a comma, because a brace without one has already returned 0.
    if (ch == '}') return peek_syntax(k_trailing_comma), -1;
    return peek_syntax(k_key_string), -1;
}

bool Text::colon() {
    skip_ws();
    if (m_p == m_end) return peek_syntax(k_eof_object);
    if (*m_p != ':') return peek_syntax(k_expected_colon);
    ++m_p;
    return true;
}

// In text, the step between a key and its value is just the colon.
bool Text::member(Cursor&) { return colon(); }

bool Text::leave_object(Cursor&, bool ok) {
    if (ok) {
        // next_key() stopped at the closing brace.
        ++m_p;
        --m_depth;
        return true;
    }
    // After a failure, white space and a directly following brace are passed before place() runs,
    // so a position taken there includes the brace.
    skip_ws();
    if (m_p < m_end && *m_p == '}') ++m_p;
    place();
    return false;
}

bool Text::enter_array(Cursor& c) {
    c.first = true;
    return enter('[');
}

// Returns the same three values as next_key(). A 1 means only that an item is due at m_p, not that
// a value starts there: in [,1] the first call returns 1 and reading the value then fails at the
// comma.
int Text::next_item(Cursor& c) {
    skip_ws();
    if (m_p == m_end) return peek_syntax(k_eof_list), -1;
    char ch = *m_p;
    if (ch == ']') return 0;
    if (ch == ',' && !c.first) {
        ++m_p;
        skip_ws();
        if (m_p == m_end) return peek_syntax(k_eof_value), -1;
        ch = *m_p;
        // The bracket is refused here because a comma has promised another item; without the comma
        // it ends the list above.
        if (ch == ']') return peek_syntax(k_trailing_comma), -1;
        return 1;
    }
    if (c.first) {
        c.first = false;
        return 1;
    }
    return peek_syntax(k_expected_list), -1;
}

bool Text::leave_array(Cursor&, bool ok) {
    if (ok) {
        ++m_p;
        --m_depth;
        return true;
    }
    // Same failure handling as leave_object(), with the bracket.
    skip_ws();
    if (m_p < m_end && *m_p == ']') ++m_p;
    place();
    return false;
}

// For callers that have taken a fixed number of items and have not asked next_item() for the end.
// A further item is an error, and a comma right before the bracket gets its own message. The count
// is needed only by the buffer reader's message.
bool Text::leave_array_exact(Cursor& c, std::size_t) {
    skip_ws();
    if (m_p == m_end) return peek_syntax(k_eof_list);
    if (*m_p == ']') return leave_array(c, true);
    if (*m_p == ',') {
        ++m_p;
        skip_ws();
        if (m_p < m_end && *m_p == ']') return peek_syntax(k_trailing_comma);
        return peek_syntax(k_trailing_chars);
    }
    return peek_syntax(k_expected_list);
}

// Closes an object that holds a single key without going through next_key(). A comma is refused
// too, so a second key cannot follow.
bool Text::leave_enum_object() {
    skip_ws();
    if (m_p == m_end) return syntax(k_eof_object);
    if (*m_p != '}') return syntax(k_expected_value);
    ++m_p;
    --m_depth;
    return true;
}

// Fails in every case; the message depends on whether the text has ended or holds something else.
bool Text::not_a_value() {
    skip_ws();
    return peek_syntax(m_p == m_end ? k_eof_value : k_expected_value);
}

// [SECTION] Text: skipping and buffering

bool Text::skip() {
    // Checks syntax without keeping the value. Numbers are scanned but not converted, so "1e999"
    // can be skipped although parse_number() refuses it. Object keys still pass through next_key()
    // and are parsed in full.
    switch (peek()) {
        case Kind::Eof:
            return peek_syntax(k_eof_value);
        case Kind::Invalid:
            return peek_syntax(k_expected_value);
        case Kind::Null:
            return null();
        case Kind::Boolean: {
            const bool b = *m_p++ == 't';
            return ident(b ? "rue" : "alse");
        }
        case Kind::Number: {
            bool is_float = false;
            return scan_number(is_float);
        }
        case Kind::String:
            return skip_string();
        case Kind::Array: {
            Cursor c;
            if (!enter_array(c)) return false;
            int r;
            while ((r = next_item(c)) == 1)
                if (!skip()) return false;
            // The bracket may be consumed only when the loop ended with 0; after -1 the error is
            // already set.
            return r == 0 && leave_array(c, true);
        }
        case Kind::Object: {
            Cursor c;
            if (!enter_object(c)) return false;
            std::string_view key;
            int r;
            while ((r = next_key(c, key)) == 1)
                if (!colon() || !skip()) return false;
            return r == 0 && leave_object(c, true);
        }
    }
    return false;
}

// Reads any value into a tree that can be read again through Buffer. On failure the result must
// not be used, since out may already have been assigned.
bool Text::buffer(Value& out) {
    switch (peek()) {
        case Kind::Eof:
            return peek_syntax(k_eof_value);
        case Kind::Invalid:
            return peek_syntax(k_expected_value);
        case Kind::Null:
            out = Value();
            return null();
        case Kind::Boolean: {
            const bool b = *m_p++ == 't';
            out = Value::make_bool(b);
            return ident(b ? "rue" : "alse");
        }
        case Kind::Number: {
            Number n;
            if (!parse_number(n)) return false;
            out = Value::make_number(n);
            return true;
        }
        case Kind::String: {
            std::string_view s;
            if (!parse_string(s)) return false;
            // Copied because the view may lie in m_scratch, which a later string reuses.
            out = Value::make_string(std::string(s));
            return true;
        }
        case Kind::Array: {
            Cursor c;
            if (!enter_array(c)) return false;
            std::vector<Value> items;
            int r;
            while ((r = next_item(c)) == 1) {
                // The item is added first and filled in place; nested calls work on their own
                // vectors, so the reference stays valid.
                items.emplace_back();
                if (!buffer(items.back())) return false;
            }
            if (r < 0) return false;
            out = Value::make_array(std::move(items));
            return leave_array(c, true);
        }
        case Kind::Object: {
            Cursor c;
            if (!enter_object(c)) return false;
            std::vector<Value::Member> members;
            std::string_view key;
            int r;
            while ((r = next_key(c, key)) == 1) {
                // The key is copied before its value is read, which may overwrite m_scratch.
                // Members stay in text order, and repeated keys are not filtered out here.
                members.emplace_back(std::string(key), Value());
                if (!colon() || !buffer(members.back().second)) return false;
            }
            if (r < 0) return false;
            out = Value::make_object(std::move(members));
            return leave_object(c, true);
        }
    }
    return false;
}

// [SECTION] Buffer

Kind Buffer::peek() const {
    // Translates the value's kind into the one the text reader uses. Kind::Eof does not occur
    // here, as a buffered value is already complete.
    switch (m_v->kind()) {
        case Value::Kind::Null:
            return Kind::Null;
        case Value::Kind::Boolean:
            return Kind::Boolean;
        case Value::Kind::Number:
            return Kind::Number;
        case Value::Kind::String:
            return Kind::String;
        case Value::Kind::Array:
            return Kind::Array;
        case Value::Kind::Object:
            return Kind::Object;
    }
    return Kind::Invalid;
}

bool Buffer::fail(std::string message) {
    m_err->message = std::move(message);
    // A buffered value does not know where it stood in the text, so errors from here start without
    // a position.
    m_err->offset = ReadError::k_unplaced;
    return false;
}

bool Buffer::invalid_type(std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(*m_v), expected));
}

bool Buffer::boolean(bool& out, std::string_view expected) {
    if (m_v->kind() != Value::Kind::Boolean) return invalid_type(expected);
    out = m_v->boolean();
    return true;
}

bool Buffer::number(Number& out, std::string_view expected) {
    if (m_v->kind() != Value::Kind::Number) return invalid_type(expected);
    out = m_v->number();
    return true;
}

bool Buffer::string(std::string_view& out, std::string_view expected) {
    if (m_v->kind() != Value::Kind::String) return invalid_type(expected);
    out = m_v->string();
    return true;
}

bool Buffer::enter_object(Cursor& c) {
    // The value's kind is not checked, so the caller must have seen an object. There is no bracket
    // to consume and no depth to count, hence no failure.
    c.i = 0;
    c.in_object = true;
    return true;
}

int Buffer::next_key(Cursor& c, std::string_view& key) {
    if (c.i >= m_v->members().size()) return 0;
    // The index moves past the member at once, so child() finds the value of this key at i - 1.
    key = m_v->members()[c.i++].first;
    return 1;
}

// Valid only after next_key() or next_item() has returned 1; before that, i - 1 would wrap around.
// The child shares the error object, so a failure deep inside reaches the outermost reader.
Buffer Buffer::child(Cursor& c) const {
    if (c.in_object) return Buffer(m_v->members()[c.i - 1].second, *m_err);
    return Buffer(m_v->items()[c.i - 1], *m_err);
}

bool Buffer::enter_array(Cursor& c) {
    c.i = 0;
    // Tells child() to look in items() rather than members().
    c.in_object = false;
    return true;
}

int Buffer::next_item(Cursor& c) {
    if (c.i >= m_v->items().size()) return 0;
    ++c.i;
    return 1;
}

bool Buffer::leave_array_exact(Cursor& c, std::size_t used) {
    const std::size_t total = m_v->items().size();
    // Succeeds when the caller has taken every item. With three items and two taken, the message
    // reads "invalid length 3, expected 2 elements in sequence".
    if (c.i >= total) return true;
    return fail(fmt::format("invalid length {}, expected {} element{} in sequence", total, used,
                            used == 1 ? "" : "s"));
}

}  // namespace qy::json
