#pragma once
// The tags editor: each tag as a removable chip and a small field that adds
// a tag when Enter is pressed. Callers that must react to a change compare
// the list themselves.

#include <string>
#include <string_view>
#include <vector>

namespace qy::app::panels {

// Letters A–Z match their lower-case forms; everything else exactly.
bool same_tag(std::string_view a, std::string_view b);

// The pending text confirmed with Enter: trimmed and appended unless an
// equal tag exists. False (pending text kept) when it trims to nothing;
// true when the pending text is to be emptied.
bool confirm_tag(std::vector<std::string>& tags, std::string_view pending);

// The pending text lives in the window's temporary memory under an
// identity derived from the current ID scope.
void tags_ui(std::vector<std::string>& tags);

}  // namespace qy::app::panels
