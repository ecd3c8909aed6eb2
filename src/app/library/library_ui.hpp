#pragma once
// The Library view's state that lives with the application: the selection
// (item ids in the order they were added) and the thumbnail textures by
// item id, shared by the Library grid and the sidebar's recent list so a
// capture's thumbnail is decoded once for both.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {
class Textures;
}
namespace qy::core::library {
class Library;
}

namespace qy::app::library {

struct LibraryUi {
    std::vector<std::string> selected;
    // Item id → texture name ("lib-{id}"); an entry without a name is a load
    // that failed, not tried again until invalidated.
    std::map<std::string, std::optional<std::string>, std::less<>> thumbs;

    bool is_selected(std::string_view id) const;
    // Forgets the id's thumbnail so the next draw loads it anew.
    void invalidate_thumb(std::string_view id);
};

// The texture name of the item's thumbnail, loading it from the library's
// thumbnail file on a miss; nothing when it cannot be read (remembered).
std::optional<std::string> thumb_texture(LibraryUi& ui, const core::library::Library& library,
                                         frame::Textures& textures, const std::string& id);

}  // namespace qy::app::library
