/*
 * Answers what the Library view lists and which ids are selected; the listing is queried anew on
 * each call, so select_all follows the current filter and sort.
 */
#include "app/model/library_view.hpp"

#include "core/library/store.hpp"

#include <algorithm>

namespace qy::app::model {

bool LibraryView::is_selected(std::string_view id) const {
    return std::find(selected.begin(), selected.end(), id) != selected.end();
}

std::vector<const core::library::LibraryItem*> LibraryView::listing(
    const core::library::Library& library) const {
    return library.query(query, sort);
}

void LibraryView::select_all(const core::library::Library& library) {
    selected.clear();
    // Ids are copied, so the selection does not depend on the listed pointers.
    for (const auto* item : listing(library)) selected.push_back(item->id);
}

}  // namespace qy::app::model
