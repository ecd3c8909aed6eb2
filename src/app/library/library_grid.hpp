#pragma once
// The Library view's grid of captures: its geometry (columns, rows, the
// rows a scroll position shows), the click rules of the selection, the
// tile texts, and the drawing of the visible rows with their context menus.

#include "app/library/library_ui.hpp"
#include "app/vocabulary/action.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::core::library {
class Library;
struct LibraryItem;
}
namespace qy::app::model {
struct LibraryView;
}

namespace qy::app::library_ui {

using Listing = std::vector<const core::library::LibraryItem*>;

// [SECTION] Geometry
inline constexpr float k_tile_gap = 12;

struct GridGeometry {
    std::size_t columns = 1, rows = 0;
    float row_height = 0;  // H = T × 0.75 + 46; a tile is T × (H − 8)
    float pitch = 0;       // H + the style's vertical spacing
    float content_height = 0;
};
GridGeometry grid_geometry(float width, float tile, std::size_t count, float spacing);

// The rows [first, last) drawn for the visible content span y0..y1; near
// the end as many rows as elsewhere.
struct RowSpan {
    std::size_t first = 0, last = 0;
};
RowSpan visible_rows(const GridGeometry& g, float y0, float y1);

// [SECTION] Selection
struct ClickMods {
    bool command = false;
    bool shift = false;
};
// A click on the tile at `index` of the listing: Ctrl toggles it, Shift
// adds the range from the last selected id (or the tile itself when that
// id is not listed), otherwise the tile alone.
void apply_click(std::vector<std::string>& selected, std::span<const core::library::LibraryItem* const> listing,
                 std::size_t index, ClickMods mods);
// The context menu acts on the selection when its tile is in it, else on
// the tile alone.
void menu_select(std::vector<std::string>& selected, const std::string& id);

// [SECTION] Texts
// "GIF", the video's length ("1:05.3"), or nothing for an image.
std::optional<std::string> badge_text(const core::library::LibraryItem& item);
// The first `n` characters (scalar values), without an ellipsis.
std::string first_chars(std::string_view text, std::size_t n);
// The size of a w × h picture fitted into a box: reduced, never enlarged.
ImVec2 fit_size(float w, float h, float box_w, float box_h);

// [SECTION] Drawing
// What the grid, its menus and the toolbar leave for after the grid: the
// listing points into the library's items, so deletions wait until it is
// no longer read.
struct FrameWork {
    std::vector<vocabulary::Action>& actions;  // the frame's commands
    std::vector<std::string> open;  // ids to open, in the order collected
    std::vector<std::string> delete_ids;
    bool empty_trash = false;
    bool save = false;  // an entry changed the index
};

// Draws the listing (not empty) in a scroll area filling what is left.
void library_grid(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                  const Listing& listing, const ViewColors& colors, FrameWork& work);

}  // namespace qy::app::library_ui
