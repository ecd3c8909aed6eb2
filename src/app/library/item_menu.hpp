#pragma once
// The context menu of a Library tile: open, open with the default program,
// reveal, flag, pin, and trash, restore or delete for good.

#include "app/library/library_grid.hpp"

namespace qy::app::library_ui {

// The menu's body for one frame while it is open over `item`'s tile. The
// index is saved only in a frame in which an entry changed it.
void item_menu(model::AppModel& app, const core::library::LibraryItem& item, FrameWork& work);

}  // namespace qy::app::library_ui
