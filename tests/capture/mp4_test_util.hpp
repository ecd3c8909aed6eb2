/*
 * Turns readable fixture text into bytes and finds boxes inside them for the tests to check.
 * find_box() goes down one level per path entry, reading sizes with be32() and be64() and stepping
 * over fixed fields by child_skip(). to_hex() writes bytes in a form hex() can read back. The
 * number readers check no bounds, so callers must pass an offset with enough bytes after it.
 */
#pragma once
// Byte fixtures for the movie layout tests: hex with quoted four-character
// text ("00000014 'ftyp' 'qt  '"), and a walk down the box tree.

#include "capture/video/mp4/layout.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qy::capture::test {

using video::mp4::Bytes;

inline Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a pair until the second comes, so separators may stand between them
    // and a lone last digit gives no byte: "1 4 2" yields just 0x14.
    int nibble = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
            i = end;
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift; a plain byte would become a signed int, and a top
    // byte of 0x80 or more would reach the sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           b[at + 3];
}

inline std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

// Bytes before the children of a box with children after fixed fields.
inline std::size_t child_skip(std::string_view type) {
    if (type == "stsd" || type == "dref") return 8;
    // The 86 bytes of a visual entry less the 8-byte header, which find_box() has already cut off.
    if (type == "avc1") return 78;
    return 0;
}

// The whole box at `path` (the `nth` match of the last step), or an empty span.
inline std::span<const std::uint8_t> find_box(std::span<const std::uint8_t> bytes,
                                              std::initializer_list<std::string_view> path,
                                              int nth = 0) {
    std::span<const std::uint8_t> level = bytes;
    std::string_view parent;
    std::size_t step = 0;
    for (std::string_view want : path) {
        const bool last = ++step == path.size();
        std::size_t at = child_skip(parent);
        int seen = 0;
        std::span<const std::uint8_t> found;
        while (at + 8 <= level.size()) {
            std::uint64_t size = be32(level, at);
            if (size == 1 && at + 16 <= level.size()) size = be64(level, at + 8);
            // A size too small for its own header or past the end of the level stops the search.
            // This also keeps the walk moving, as a size of 0 would never advance it.
            if (size < 8 || at + size > level.size()) return {};
            const std::string_view type(reinterpret_cast<const char*>(level.data() + at + 4), 4);
            // nth counts from 0 and applies to the last step alone; earlier steps take their first
            // match.
            if (type == want && (!last || seen++ == nth)) {
                found = level.subspan(at, size);
                break;
            }
            at += size;
        }
        if (found.empty()) return {};
        parent = want;
        level = found.subspan(8);
        if (last) return found;
    }
    return {};
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace qy::capture::test
