/*
 * Each call compiles its pattern afresh, so a malformed one throws std::regex_error to the caller.
 * Matches are copied out into RegexMatch, so results do not depend on the viewed text afterwards.
 */
#include "support/regex.hpp"

#include <regex>

namespace qy::test {
namespace {

RegexMatch match_of(const std::match_results<std::string_view::const_iterator>& m) {
    RegexMatch out;
    out.position = static_cast<std::size_t>(m.position(0));
    out.length = static_cast<std::size_t>(m.length(0));
    // A group that took no part in the match gives an empty string, which keeps groups[i] aligned
    // with group number i.
    for (const auto& group : m) out.groups.push_back(group.str());
    return out;
}

}  // namespace

std::optional<RegexMatch> regex_match(std::string_view text, std::string_view pattern) {
    const std::regex re{std::string(pattern)};
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, re)) return std::nullopt;
    return match_of(m);
}

bool regex_search(std::string_view text, std::string_view pattern) {
    const std::regex re{std::string(pattern)};
    return std::regex_search(text.begin(), text.end(), re);
}

std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view with) {
    const std::regex re{std::string(pattern)};
    // `with` is a format string: $1 or $& inserts matched text, and $$ gives a plain dollar.
    return std::regex_replace(std::string(text), re, std::string(with));
}

std::vector<RegexMatch> regex_find_all(std::string_view text, std::string_view pattern) {
    const std::regex re{std::string(pattern)};
    std::vector<RegexMatch> out;
    using It = std::regex_iterator<std::string_view::const_iterator>;
    // Empty matches count too: "a*" on "ba" gives positions 0 (empty), 1 ("a") and 2 (empty).
    for (It it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back(match_of(*it));
    return out;
}

}  // namespace qy::test
