#pragma once
// The sidebar's list of open items: one card per tab with its thumbnail,
// title and marks (active, unsaved, pinned, a video's length); a click
// activates, a drag reorders, the close button and the context menu close,
// pin, reveal, trash or show the capture in the Library view. What a frame
// asks for is collected first and carried out after every card is drawn.

#include "app/vocabulary/action.hpp"
#include "app/vocabulary/tab_id.hpp"
#include "core/model/capture_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::core::library {
class Library;
}
namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}  // namespace qy::app::model

namespace qy::app::library_ui {

class LibraryUi;

inline constexpr float k_card_gap = 14;

struct CardGeometry {
    float thumb_height = 0;  // W × 13/22, rounded half away from zero
    float card_height = 0;   // thumbnail + 19 for the title
};
CardGeometry card_geometry(float width);

// A video's kept length (duration less its cut ranges) as "m:ss.s".
std::string video_length_text(double duration_secs,
                              const std::vector<std::pair<double, double>>& cuts);

// The swap a drag asks for: with dy the pointer's distance from the card's
// centre, the neighbour below when dy passes the card's height + 7, the one
// above when it passes −(height + 7).
std::optional<std::pair<std::size_t, std::size_t>> drag_swap(std::size_t index,
                                                             std::size_t count, float dy,
                                                             float card_height);

// One frame's requests; each applies after all cards are drawn.
struct CardRequests {
    std::optional<std::size_t> activate;
    std::optional<std::size_t> close;
    std::optional<std::pair<std::size_t, std::size_t>> swap;
};
// Activate, then swap, then close, so indices refer to the list as drawn.
void apply_requests(model::AppModel& app, const CardRequests& requests);

// Whether the library's first item with the id is pinned.
bool is_pinned(const core::library::Library* library, const std::string& id);
// The card menu's pin entry: the first item with the id gets the opposite
// of `shown_pinned`; the index is marked changed and saved (a failed save
// is left to the periodic one).
void toggle_pin(core::library::Library* library, const std::string& id, bool shown_pinned);
// The card menu's Move to Trash: every item with the id is trashed at
// `now` and unpinned, and the index is saved as for toggle_pin.
void move_to_trash(core::library::Library* library, const std::string& id,
                   const core::LocalDateTime& now);

// The title of an open item as its card shows it.
std::string item_title(const model::AppModel& app, std::size_t index);

// The key an open image's card thumbnail is kept under.
std::string card_key(vocabulary::TabId tab);

// The sidebar thumbnails of open images: texture per document key and the
// revision it shows. Entries of closed tabs are dropped (with their
// textures) when the list is next drawn. A thumbnail renders on a worker
// from a copy of the document; the card shows the previous one meanwhile.
struct CardThumbs {
    CardThumbs();
    ~CardThumbs();  // waits for the renders still out
    CardThumbs(const CardThumbs&) = delete;
    CardThumbs& operator=(const CardThumbs&) = delete;

    std::map<std::string, std::uint64_t> revisions;
    struct Render;
    std::map<std::string, std::shared_ptr<Render>> rendering;  // by document key
};

// Draws the cards into the sidebar's scroll area and carries out what they
// asked for.
void open_items_list(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                     CardThumbs& thumbs, std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::library_ui
