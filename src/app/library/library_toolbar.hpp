#pragma once
// The row above the Library grid: the number of listed captures, the sort
// order and the tile size on the left; on the right the commands for the
// selection (trash, flag, reveal, open, create), or in the trash Empty
// Trash and Restore.

#include "app/library/library_grid.hpp"
#include "core/library/query.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qy::app::library_ui {

// "{n} items", whatever n is ("1 items").
std::string items_label(std::size_t n);
// "Newest first", "Oldest first", "Name", "Size".
std::string_view sort_label(core::library::SortOrder order);

// The selection's new flag: false only when every selected id names a
// flagged item.
bool flag_value(const core::library::Library& library, const std::vector<std::string>& selected);

// The commands, over the library and the view's selection. Each sets the
// library's changed flag; the caller saves.
// Trashes the selected items now and unpins them; their tabs close.
void trash_selection(core::library::Library& library, model::LibraryView& view,
                     std::vector<vocabulary::Action>& actions);
// Takes the selected items out of the trash (they stay unpinned).
void restore_selection(core::library::Library& library, const model::LibraryView& view);
// Flags every selected item, or unflags them all when all are flagged.
void toggle_flags(core::library::Library& library, const model::LibraryView& view);

// Draws the row.
void library_toolbar(model::AppModel& app, const Listing& listing, FrameWork& work);

}  // namespace qy::app::library_ui
