#pragma once
// The central area's views when no document is shown: the empty state with
// its four ways to get a document, and short notes in place of views that
// are not built yet.

#include "app/vocabulary/action.hpp"
#include "app/shell/theme.hpp"

#include <string_view>
#include <vector>

namespace qy::app::application {

struct EmptyStateColors {
    shell::Color32 title, subtitle, hint, secondary_button;
    static EmptyStateColors for_theme(bool dark);
};

// Draws into the current (central) panel; clicked buttons append their
// command to `actions`.
void empty_state(const EmptyStateColors& colors, std::vector<vocabulary::Action>& actions);

// A title and a line of text in the middle of the current panel.
void centred_note(std::string_view title, std::string_view text);

}  // namespace qy::app::application
