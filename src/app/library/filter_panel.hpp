#pragma once
// The Library view's left panel: the search field and the filter rows
// (kinds, flagged, dates, months, applications, websites, tags, capture
// types, trash), each replacing the whole filter but the search text.

#include "core/library/query.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace qy::core::library {
class Library;
}

namespace qy::app::library_ui {

// Every filter off; the search text stays.
void reset_filter(core::library::Query& q);
// No filter is set (the text is not looked at): "All Captures" is chosen.
bool no_filter(const core::library::Query& q);

// "March 2025" (English month names whatever the locale); empty when the
// month is not 1 to 12.
std::string month_label(std::int64_t year, unsigned month);

// The capture types the library's items have (trashed ones too), once
// each, ordered by their labels.
std::vector<core::CaptureType> capture_type_rows(const core::library::Library& library);

// The counts of the fixed rows, over the whole library.
struct FixedCounts {
    std::size_t all = 0, images = 0, videos = 0, gifs = 0, flagged = 0, trash = 0;
};
FixedCounts fixed_counts(const core::library::Library& library);

// Whether a tag row is the chosen one: the same tag in full lower case.
bool same_tag(const std::string& row, const std::string& chosen);

// Draws the panel; a click on a row changes `q` at once.
void filter_panel(core::library::Query& q, const core::library::Library& library);

}  // namespace qy::app::library_ui
