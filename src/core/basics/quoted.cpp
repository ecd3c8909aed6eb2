/*
 * Turns raw bytes into one double-quoted string. quoted_for_log walks the input and asks
 * utf8_sequence at each position how many bytes belong together. A 0 escapes one byte as hex, a
 * length above 1 copies the whole character, and a 1 is plain ASCII that the switch copies or
 * escapes.
 */
#include "core/basics/quoted.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace qy {

namespace {

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text counts as malformed; this check also keeps the
    // loop below from reading past the end.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if (!is_utf8_continuation(d)) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // A code point must need all n bytes: C0 80 decodes to 0, which fits in one byte, so it is
    // rejected.
    const bool overlong =
        (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string quoted_for_log(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
            // Skipping one byte only lets a valid character after a broken lead byte survive: C3
            // 41 becomes \xC3A.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace qy
