#pragma once
// Regular expressions for tests that check names and messages, compiled once
// in regex.cpp: under the sanitizers std::regex's templates cost about ten
// seconds of compiling in every file that used them. Patterns are
// ECMAScript, as std::regex reads them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::test {

// One match: where it starts in the text, its length, and the text of the
// whole match (groups[0]) and of each group.
struct RegexMatch {
    std::size_t position = 0;
    std::size_t length = 0;
    std::vector<std::string> groups;
};

// The match when the whole of `text` matches `pattern`.
std::optional<RegexMatch> regex_match(std::string_view text, std::string_view pattern);
// True when some part of `text` matches.
bool regex_search(std::string_view text, std::string_view pattern);
// `text` with every match replaced by `with`.
std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view with);
// Every match in `text`, left to right, without overlaps.
std::vector<RegexMatch> regex_find_all(std::string_view text, std::string_view pattern);

}  // namespace qy::test
