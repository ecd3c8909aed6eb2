#pragma once
// The main window's sidebar: a header with the title and the "New capture"
// button, a footer that switches to and from the Library view, and between
// them the open items (open_items.hpp) or, with none open, the library's
// most recent captures. The drawing helpers (when labels, elided names,
// fitted images) are shared with the open-items list.

#include "app/vocabulary/action.hpp"
#include "core/basics/geom.hpp"
#include "core/model/capture_metadata.hpp"

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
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
struct CardThumbs;

inline constexpr float k_header_height = 56;
inline constexpr float k_footer_height = 40;
inline constexpr std::size_t k_recent_rows = 30;
inline constexpr float k_recent_row_height = 43;

// "09:05" for a capture of today, "Yesterday", else "Mar 5" (English, no
// year). The capture's date is taken in its own offset, today in `now`'s.
std::string when_label(const core::LocalDateTime& created, const core::LocalDateTime& now);
std::string when_label(const core::LocalDateTime& created);

// One row of the recent list.
struct RecentEntry {
    std::string id;
    std::string name;
    std::string when;
};
// The newest captures outside the trash, at most 30; none without a library.
std::vector<RecentEntry> recent_entries(const core::library::Library* library,
                                        const core::LocalDateTime& now);
// The footer's count: items outside the trash (0 without a library).
std::size_t live_count(const core::library::Library* library);

// The header title: "RECENT", or "OPEN · 3" with the number of open items.
std::string header_title(std::size_t open_items);

// The longest prefix of `text` (whole characters) that fits `max_width`
// with "…" appended, or the text itself when it fits; empty when not even
// the ellipsis fits.
std::string elided(std::string_view text, float max_width,
                   const std::function<float(std::string_view)>& width);
// The same with a font at a size.
std::string elided(std::string_view text, float max_width, ImFont* font, float size);

// Where an image of w × h pixels goes in `min`..`max`: its aspect kept,
// never enlarged, centred.
core::Rect image_fit(float w, float h, ImVec2 min, ImVec2 max);
// Draws the named texture fitted into the rectangle.
void paint_image_fit(ImDrawList* list, frame::Context& context, std::string_view texture,
                     ImVec2 min, ImVec2 max);

// Draws the sidebar into the current panel window; the Library view's
// selection and the cards' thumbnails are the window's, kept between frames.
void sidebar(frame::Context& context, model::AppModel& app, LibraryUi& ui, CardThumbs& thumbs,
             std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::library_ui
