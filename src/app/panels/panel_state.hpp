#pragma once
// The side panels' state that lives between frames but is never saved: the
// Properties panel's checkpoint flag, the theme index, the font family list,
// the stamp library's category and custom-key text, and the style preview
// textures.

#include "app/frame/textures.hpp"
#include "core/model/edit.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qy::app::panels {

// Style previews by hash_obj key (object + width). Emptied as a whole when
// it would grow past k_max_previews, so it never holds more than
// k_max_previews + 1 textures.
struct PreviewCache {
    static constexpr std::size_t k_max_previews = 400;
    struct Entry {
        std::string name;  // "qs-{key}"
        frame::TextureHandle texture;
    };
    std::unordered_map<std::uint64_t, Entry> entries;
};

struct PanelState {
    core::EditGesture style_edit;  // the Properties panel's style gesture
    std::size_t theme_index = 0;
    std::vector<std::string> font_families;
    std::string stamp_category;
    std::string stamp_custom_key;
    PreviewCache previews;
};

}  // namespace qy::app::panels
