#pragma once
// What the Library view shows and has chosen, kept by the model so Select
// All, Deselect All and the readers of the selection work without a
// window: the filter, the sort order, the tile size and the selected item
// ids. The window keeps only the textures (library/library_ui.hpp).

#include "core/library/query.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qy::core::library {
class Library;
}

namespace qy::app::model {

inline constexpr float k_tile_size_start = 170;
inline constexpr float k_tile_size_min = 100;
inline constexpr float k_tile_size_max = 320;

struct LibraryView {
    core::library::Query query;
    core::library::SortOrder sort = core::library::SortOrder::NewestFirst;
    float tile_size = k_tile_size_start;
    // In the order the ids were added: the first is the one the details
    // panel shows, the last the anchor of a Shift-click.
    std::vector<std::string> selected;

    bool is_selected(std::string_view id) const;
    // The items the view lists now; they point into the library's items.
    std::vector<const core::library::LibraryItem*> listing(
        const core::library::Library& library) const;
    // Select All in the view: the listed items, in listing order.
    void select_all(const core::library::Library& library);
};

}  // namespace qy::app::model
