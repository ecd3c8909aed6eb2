/*
 * Builds JSON text by appending to one output string, with line breaks and two-space indents in
 * the Pretty form and no white space between tokens otherwise. The caller gives the document in
 * order: in an object, a key and then exactly one value, and for each begin its matching end. A
 * stack with one flag per open container, plus a mark left by a key, decides where commas and line
 * breaks go, so nothing already written is revisited. Numbers and strings pass through free
 * functions that append to a given string and replace what JSON can't hold: non-finite floats and
 * broken UTF-8.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qy::json {

Writer::Writer(Form form, std::size_t reserve) : m_form(form) { m_out.reserve(reserve); }

void Writer::newline_indent() {
    m_out.push_back('\n');
    // The stack's size is the nesting depth, so inside two open containers this writes four
    // spaces.
    m_out.append(2 * m_empty.size(), ' ');
}

// Runs ahead of each value, containers included. Directly after a key it only clears the mark,
// since key() has already written the comma and indent.
void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container, so it gets no separator.
    if (m_empty.empty()) return;
    if (!m_empty.back()) m_out.push_back(',');
    m_empty.back() = false;
    if (m_form == Form::Pretty) newline_indent();
}

void Writer::begin_object() {
    // Must come before the push: the comma and indent belong to the parent, and the new flag
    // starts the object as empty.
    before_value();
    m_out.push_back('{');
    m_empty.push_back(true);
}

// Needs an open object, as it reads the top flag. It does the separator work for the whole member.
void Writer::key(std::string_view k) {
    if (!m_empty.back()) m_out.push_back(',');
    m_empty.back() = false;
    if (m_form == Form::Pretty) newline_indent();
    append_quoted(m_out, k);
    m_out.push_back(':');
    if (m_form == Form::Pretty) m_out.push_back(' ');
    m_after_key = true;
}

void Writer::end_object() {
    const bool empty = m_empty.back();
    // Popping before the indent puts the closing brace at the parent's depth. An empty object
    // stays `{}` even in Pretty form.
    m_empty.pop_back();
    if (!empty && m_form == Form::Pretty) newline_indent();
    m_out.push_back('}');
}

void Writer::begin_array() {
    before_value();
    m_out.push_back('[');
    m_empty.push_back(true);
}

void Writer::end_array() {
    const bool empty = m_empty.back();
    m_empty.pop_back();
    if (!empty && m_form == Form::Pretty) newline_indent();
    m_out.push_back(']');
}

void Writer::null() {
    before_value();
    m_out.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    m_out.append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t v) {
    before_value();
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars can't run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, r.ptr);
}

void Writer::f32(float v) {
    before_value();
    append_f32(m_out, v);
}

void Writer::f64(double v) {
    before_value();
    append_f64(m_out, v);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(m_out, s);
}

namespace {

// Lays out the shortest digits of to_chars' scientific form: plain when the
// decimal exponent is in [-6, 12], else d[.ddd]e±X; integral plain values
// get ".0".
void layout_scientific(std::string& out, const char* s, const char* end) {
    if (*s == '-') {
        out.push_back('-');
        ++s;
    }
    const char* e = static_cast<const char*>(std::memchr(s, 'e', end - s));
    char digits[40];
    int n = 0;
    for (const char* q = s; q < e; ++q)
        if (*q != '.') digits[n++] = *q;
    int exp = 0;
    // from_chars accepts a minus but no leading plus, so a plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), end, exp);
    // 1e13 comes out as `1e+13` and 1.5e-7 as `1.5e-7`; to_chars' zero padding of the exponent is
    // dropped.
    if (exp < -6 || exp > 12) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, n - 1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp);
        out.append(buf, r.ptr);
        return;
    }
    if (exp < 0) {
        // 1.5e-6 has digits `15` and exponent -6, so five zeros follow the point: `0.0000015`.
        out.append("0.");
        out.append(-exp - 1, '0');
        out.append(digits, n);
        return;
    }
    const int int_digits = exp + 1;
    // 1.2e3 has two digits but needs four before the point: `12` is padded to `1200`, then `.0`
    // keeps it a float.
    if (n <= int_digits) {
        out.append(digits, n);
        out.append(int_digits - n, '0');
        out.append(".0");
        return;
    }
    // 1.234e1 splits after two digits into `12.34`.
    out.append(digits, int_digits);
    out.push_back('.');
    out.append(digits + int_digits, n - int_digits);
}

}  // namespace

// Stays apart from the double version because the shortest digits depend on the type: 0.1f gives
// `0.1`, but widened to double it would give `0.10000000149011612`. NaN becomes `0.0`, and an
// infinity the largest finite float of the same sign.
void append_f32(std::string& out, float v) {
    if (std::isnan(v)) v = 0.0f;
    if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
    if (v == 0.0f) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    layout_scientific(out, buf, r.ptr);
}

void append_f64(std::string& out, double v) {
    if (std::isnan(v)) v = 0.0;
    if (std::isinf(v)) v = std::copysign(std::numeric_limits<double>::max(), v);
    if (v == 0.0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    layout_scientific(out, buf, r.ptr);
}

namespace {

// 0: copy; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr auto k_string_class = [] {
    struct Table {
        std::uint8_t c[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.c[i] = i < 0x20 ? 1 : (i >= 0x80 ? 2 : 0);
    t.c[static_cast<unsigned char>('"')] = 1;
    t.c[static_cast<unsigned char>('\\')] = 1;
    return t;
}();

// Length of the valid UTF-8 sequence at s (0 when invalid), and in *bad the
// number of bytes that form the maximal invalid prefix to replace.
int utf8_sequence(const unsigned char* s, const unsigned char* end, int* bad) {
    const unsigned c = s[0];
    int len;
    // These bounds narrow only the second byte. They rule out overlong forms (after E0, F0),
    // surrogates (after ED) and code points above U+10FFFF (after F4).
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (int k = 1; k < len; ++k) {
        if (s + k >= end) {
            *bad = k;
            return 0;
        }
        const unsigned b = s[k];
        if (b < lo || b > hi) {
            *bad = k;
            return 0;
        }
        // Later bytes may span the full continuation range again.
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int bad = 0;
        const int len = utf8_sequence(p, end, &bad);
        if (len == 0) return false;
        p += len;
    }
    return true;
}

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out.push_back('"');
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    // Start of the bytes not yet copied. Plain characters and valid sequences only extend this
    // run, which is copied in one piece before a replacement or escape and at the end.
    const unsigned char* run = p;
    while (p < end) {
        const std::uint8_t cls = k_string_class.c[*p];
        if (cls == 0) {
            ++p;
            continue;
        }
        if (cls == 2) {
            int bad = 0;
            const int len = utf8_sequence(p, end, &bad);
            if (len > 0) {
                p += len;
                continue;
            }
            out.append(reinterpret_cast<const char*>(run), p - run);
            // U+FFFD in UTF-8. The bytes E2 82 41 give one replacement for the first two, and the
            // `A` is then read as usual.
            out.append("\xEF\xBF\xBD");
            p += bad;
            run = p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), p - run);
        const unsigned char c = *p++;
        run = p;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 15]};
                out.append(u, 6);
            }
        }
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    out.push_back('"');
}

}  // namespace qy::json
