#pragma once
// The Library view: the filter panel on the left, the details panel on the
// right while something is selected, and between them the toolbar above
// the grid of captures. What the view has chosen (filter, sort, tile size,
// selection) is the model's (model/library_view.hpp); the window keeps the
// thumbnail textures here, shared with the sidebar's recent list.

#include "app/frame/textures.hpp"
#include "app/library/thumb_loader.hpp"
#include "app/vocabulary/action.hpp"

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}

namespace qy::app::library_ui {

// Loaded textures kept at most; the least recently drawn go first.
inline constexpr std::size_t k_max_thumb_textures = 1000;
// Thumbnail reads started per frame at most.
inline constexpr int k_thumb_loads_per_frame = 8;

// One item's thumbnail. No entry: not loaded. An entry neither loading nor
// holding a texture: the load failed, not tried again until invalidated.
struct ThumbEntry {
    std::optional<frame::TextureHandle> texture;
    bool loading = false;
    std::uint64_t serial = 0;  // of the load the entry waits for
    std::uint64_t drawn = 0;   // the frame that last asked for it
};

class LibraryUi {
public:
    LibraryUi() = default;

    // The loaded texture of the item, starting its load (within the frame's
    // budget) when it has no entry; none while loading or after a failure.
    const frame::TextureHandle* thumb(frame::Context& context, const std::filesystem::path& root,
                                      const std::string& id);
    // The loaded texture only; never starts a load.
    const frame::TextureHandle* loaded(std::string_view id) const;
    // Forgets the item's thumbnail and releases its texture, so the next
    // frame that shows it loads the file again.
    void invalidate_thumb(std::string_view id, frame::Textures& textures);
    // Drops every thumbnail (another library was opened).
    void clear(frame::Textures& textures);
    // What the model asks of the view's textures: thumbnails an autosave
    // rewrote, a library replaced. Once per frame, before drawing.
    void sync(model::AppModel& app, frame::Textures& textures);

    std::map<std::string, ThumbEntry, std::less<>> thumbs;
    // Loads started in the current frame, and over the whole run.
    int loads_this_frame = 0;
    std::uint64_t loads_started = 0;
    // GUI-thread time spent on thumbnails in the current frame (uploads,
    // evictions, reads started), in milliseconds: what the grid adds to a
    // frame beyond drawing.
    double work_ms_this_frame = 0;
    std::size_t max_textures = k_max_thumb_textures;

private:
    // A new frame: the finished loads are uploaded, the budget starts anew
    // and the oldest textures beyond the cap are released.
    void new_frame(frame::Context& context);
    void evict(frame::Textures& textures);

    ThumbLoader m_loader;
    bool m_wake_set = false;
    int m_imgui_frame = -1;
    std::uint64_t m_frame = 0;
    std::uint64_t m_serial = 0;
    std::uint64_t m_generation = 0;
};

// The view's colours, light or dark.
struct ViewColors {
    ImU32 panel, central, placeholder, text, secondary, faint, hover, selected_fill;
    static ViewColors for_theme(bool dark);
};

// Draws the whole view into the window's free area (side panels and the
// central panel of their own); appends the frame's commands.
void library_ui(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                std::vector<vocabulary::Action>& actions);

// One row of the filter panel: a selectable label, framed while chosen or
// hovered, with the count right-aligned in small weak text. True when
// clicked this frame.
bool sidebar_item(bool selected, std::string_view label, std::optional<std::size_t> count);

}  // namespace qy::app::library_ui
