#pragma once
// Textures registered by name and uploaded from our premultiplied Pixmap, and
// the draw call that blends them as premultiplied (GL_ONE,
// GL_ONE_MINUS_SRC_ALPHA) instead of the toolkit's straight alpha. A picture
// larger than the GPU's texture size limit is held as a grid of tiles that
// draw_texture draws as one.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {

enum class TextureFilter : std::uint8_t { Linear, Nearest };

struct TextureOptions {
    TextureFilter magnify = TextureFilter::Linear;
    TextureFilter minify = TextureFilter::Linear;
    bool mipmaps = false;  // regenerated after every upload
};

// One GL texture of a tiled picture, at (x, y) in the picture's pixels.
struct TextureTile {
    ImTextureID id = nullptr;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct TextureHandle {
    ImTextureID id = nullptr;  // the first tile: the whole picture when it fits
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Row by row; one tile when the picture fits the GPU's limit.
    std::vector<TextureTile> tiles;
    bool tiled() const { return tiles.size() > 1; }
};

// The textures of one window. Calls need the window's GL context current,
// which holds during the frame layer's calls into the application.
class Textures {
public:
    Textures() = default;
    ~Textures();
    Textures(const Textures&) = delete;
    Textures& operator=(const Textures&) = delete;

    // Uploads (or replaces) the texture called `name`.
    Result<TextureHandle> set(std::string_view name, const core::Pixmap& pixels,
                              TextureOptions options = {});
    // Straight-alpha pixels, premultiplied on the way.
    Result<TextureHandle> set_rgba(std::string_view name, const core::RgbaImage& pixels,
                                   TextureOptions options = {});
    // Replaces the part of the texture at (x, y) with `pixels`; fails when it
    // does not lie inside the texture.
    Result<void> update(std::string_view name, const core::Pixmap& pixels, std::uint32_t x,
                        std::uint32_t y);
    std::optional<TextureHandle> get(std::string_view name) const;
    void remove(std::string_view name);
    void clear();
    std::size_t size() const { return m_textures.size(); }
    // The largest tile side: the GPU's limit, or a smaller one for tests.
    std::uint32_t max_tile_size();
    void set_max_tile_size(std::uint32_t size) { m_max_tile = size; }

private:
    struct Entry {
        TextureHandle handle;
        TextureOptions options;
    };
    std::map<std::string, Entry, std::less<>> m_textures;
    std::uint32_t m_max_tile = 0;
};

// Draws a premultiplied texture into the draw list: the part between uv0 and
// uv1 (0..1 over the whole picture, tiled or not) into min..max. `tint` is
// premultiplied too: (a, a, a, a) draws the texture at opacity a.
void draw_texture(ImDrawList* list, const TextureHandle& texture, ImVec2 min, ImVec2 max,
                  ImVec2 uv0 = ImVec2(0, 0), ImVec2 uv1 = ImVec2(1, 1),
                  ImU32 tint = IM_COL32_WHITE);

}  // namespace qy::app::frame
