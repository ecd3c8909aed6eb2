#include "app/library/library_ui.hpp"

#include "app/frame/textures.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"
#include "core/library/store.hpp"

#include <algorithm>

namespace qy::app::library {
namespace {

// Thumbnails are at most 320 pixels a side; anything far larger is not one.
constexpr std::uint64_t k_max_thumb_bytes = 16ull << 20;

}  // namespace

bool LibraryUi::is_selected(std::string_view id) const {
    return std::find(selected.begin(), selected.end(), id) != selected.end();
}

void LibraryUi::invalidate_thumb(std::string_view id) {
    if (auto it = thumbs.find(id); it != thumbs.end()) thumbs.erase(it);
}

std::optional<std::string> thumb_texture(LibraryUi& ui, const core::library::Library& library,
                                         frame::Textures& textures, const std::string& id) {
    if (auto it = ui.thumbs.find(id); it != ui.thumbs.end()) {
        if (it->second && textures.get(*it->second)) return it->second;
        if (!it->second) return std::nullopt;
    }
    std::optional<std::string> name;
    auto bytes = core::file::read(library.thumbnail_path(id), k_max_thumb_bytes);
    if (bytes) {
        if (auto image = core::export_::decode_png(*bytes)) {
            const std::string texture = "lib-" + id;
            if (textures.set_rgba(texture, *image)) name = texture;
        }
    }
    ui.thumbs[id] = name;
    return name;
}

}  // namespace qy::app::library
