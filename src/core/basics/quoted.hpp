#pragma once
// Text quoted for messages and the log: printable text as it is, quotes,
// backslashes and control characters escaped, so a value with odd bytes
// (a file name, a JSON string) reads unambiguously on one line. JSON output
// has its own escaper (json::append_quoted): this form is not JSON.

#include <string>
#include <string_view>

namespace qy {

// `bytes` between double quotes: \" \\ \n \r \t \0 for those characters,
// \u{7f} for the other control characters, \xNN for each byte that is not
// part of well-formed UTF-8 (overlong forms and surrogates included); other
// UTF-8 as it is.
std::string quoted_for_log(std::string_view bytes);

}  // namespace qy
