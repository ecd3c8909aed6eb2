#pragma once
// Textures registered by name and uploaded from our premultiplied Pixmap, and
// the draw call that blends them as premultiplied (GL_ONE,
// GL_ONE_MINUS_SRC_ALPHA) instead of the toolkit's straight alpha.

#include "core/error.hpp"
#include "core/pixels.hpp"

#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qy::app::frame {

enum class TextureFilter : std::uint8_t { Linear, Nearest };

struct TextureOptions {
    TextureFilter magnify = TextureFilter::Linear;
    TextureFilter minify = TextureFilter::Linear;
    bool mipmaps = false;  // regenerated after every upload
};

struct TextureHandle {
    ImTextureID id = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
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

private:
    struct Entry {
        TextureHandle handle;
        TextureOptions options;
    };
    std::map<std::string, Entry, std::less<>> m_textures;
};

// Draws a premultiplied texture into the draw list. `tint` is premultiplied
// too: (a, a, a, a) draws the texture at opacity a.
void draw_texture(ImDrawList* list, const TextureHandle& texture, ImVec2 min, ImVec2 max,
                  ImVec2 uv0 = ImVec2(0, 0), ImVec2 uv1 = ImVec2(1, 1),
                  ImU32 tint = IM_COL32_WHITE);

}  // namespace qy::app::frame
