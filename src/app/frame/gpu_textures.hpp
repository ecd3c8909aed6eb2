#pragma once
// Textures the editor keeps itself: the store its tiled pictures live in
// (an interface, so tests can record the uploads; the GL one is real) and a
// small repeating pattern. The only OpenGL the editor reaches is here.

#include "core/model/geom.hpp"
#include "core/basics/pixels.hpp"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace qy::app::frame {

// Where tile textures live. The GL store is the real one; tests that must
// see the upload calls put a recording one in its place.
class TileStore {
public:
    virtual ~TileStore() = default;
    // A new texture of part.w × part.h holding that part of `pixels`.
    virtual ImTextureID create(std::string_view name, const core::Pixmap& pixels,
                               const core::IRect& part) = 0;
    // Replaces the texture's pixels at (x, y) with that part of `pixels`.
    virtual void update(ImTextureID texture, const core::Pixmap& pixels, const core::IRect& part,
                        std::uint32_t x, std::uint32_t y) = 0;
    virtual void destroy(ImTextureID texture) = 0;
    // Rebuilds the smaller levels from the texture's pixels. An update
    // leaves them as they were; the tiles call this before the texture is
    // next drawn shrunk, so an edit seen at 100 % or closer costs none.
    virtual void build_mipmaps(ImTextureID) {}
};

// Textures in the current GL context: nearest when magnified, linear with
// linear mipmaps when minified, clamped; mipmaps built at creation and on
// request after updates.
std::shared_ptr<TileStore> gl_tile_store();
// Bytes the GL store has sent to the GPU so far (for benchmarks).
std::uint64_t gl_tile_bytes_uploaded();

// A w × h picture of BGRA words (B, G, R, A bytes) as a texture of the
// current GL context that repeats beyond its size, nearest-sampled; given
// back with release_texture.
ImTextureID repeating_texture(const std::uint32_t* bgra, std::uint32_t w, std::uint32_t h);
void release_texture(ImTextureID texture);

}  // namespace qy::app::frame
