/*
 * Words the reader's error messages about lengths and variants, and turns a byte offset into a
 * line and column.
 */
#include "core/json/json.hpp"

#include <fmt/format.h>

namespace qy::json::detail {

// Drops underscores and raises the letter after each, so "round_corners" becomes "RoundCorners";
// other characters pass unchanged.
std::string camel_case(std::string_view code) {
    std::string out;
    bool up = true;
    for (char c : code) {
        if (c == '_') {
            up = true;
            continue;
        }
        out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        up = false;
    }
    return out;
}

std::string length_expected(std::string_view type, std::string_view variant, std::size_t count) {
    const char* s = count == 1 ? "" : "s";
    // An empty variant selects the wording for a plain struct.
    if (variant.empty()) return fmt::format("struct {} with {} element{}", type, count, s);
    return fmt::format("struct variant {}::{} with {} element{}", type, camel_case(variant), count,
                       s);
}

std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected_names(names, count));
}

Error positioned_error(std::string_view text, const ReadError& err) {
    // Clamped so the scan stays inside the text.
    const std::size_t offset = std::min(err.offset, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error::make(
        fmt::format("{} at line {} column {}", err.message, line, offset - line_start));
}

}  // namespace qy::json::detail
