#pragma once
// The Library view's right panel: the first selected capture's preview,
// its facts, and the editors of its tags, flag and name. Tag and flag
// edits apply to the whole selection and are saved at once; a rename
// applies to the shown item and is written by the periodic save.

#include "core/library/item.hpp"

#include <imgui.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qy::core::library {
class Library;
}
namespace qy::app::model {
class AppModel;
struct LibraryView;
}

namespace qy::app::library_ui {

class LibraryUi;

// The preview of a w × h texture in `avail` points of width: at most 200
// high, never enlarged.
ImVec2 preview_size(float w, float h, float avail);

// The label and value rows of the facts grid; "File size" only when the
// file (inside the library) can be looked at.
std::vector<std::pair<std::string, std::string>> meta_rows(const core::library::LibraryItem& item,
                                                           const std::filesystem::path& root);
// Whether a URL may be handed to the desktop's opener: http and https only.
bool openable_url(std::string_view url);

// Applies a tag or flag edit of the shown item to every selected item (the
// tags only when they changed) and saves once; false when nothing changed.
bool apply_details_edit(core::library::Library& library, const model::LibraryView& view,
                        const core::library::LibraryItem& shown,
                        const std::vector<std::string>& tags, bool flagged);
// Renames the item (an empty text drops the custom name), marks the index
// changed without saving, and retitles the item's open video tabs.
void rename_item(model::AppModel& app, const std::string& id, const std::string& text);

// Draws the panel for a copy of the shown item.
void details_panel(model::AppModel& app, const LibraryUi& ui,
                   const core::library::LibraryItem& shown);

}  // namespace qy::app::library_ui
