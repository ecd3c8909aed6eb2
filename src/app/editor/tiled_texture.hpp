#pragma once
// TiledTexture: a rendered picture held on the GPU as a grid of textures of
// at most 1024 × 1024, so that captures beyond the GPU's size limit show, and
// an edit re-renders and re-uploads only the part of each tile its dirty
// region covers. Tiles keep their textures while their size stays the
// same; a replaced picture of the same size is uploaded into them.

#include "app/frame/textures.hpp"
#include "core/document.hpp"
#include "core/pixels.hpp"
#include "core/render/render.hpp"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::editor {

inline constexpr std::uint32_t k_tile_size = 1024;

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
};

// Textures in the current GL context: nearest when magnified, linear with
// linear mipmaps when minified, clamped; mipmaps rebuilt after each upload.
std::shared_ptr<TileStore> gl_tile_store();

struct Tile {
    ImTextureID texture = nullptr;
    std::uint32_t width = 0, height = 0;
};

class TiledTexture {
public:
    explicit TiledTexture(std::string name = {});
    ~TiledTexture();
    TiledTexture(TiledTexture&& other) noexcept;
    TiledTexture& operator=(TiledTexture&& other) noexcept;
    TiledTexture(const TiledTexture&) = delete;
    TiledTexture& operator=(const TiledTexture&) = delete;

    std::vector<Tile> tiles;  // row by row: (c, r) at r × columns + c
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t columns = 0;

    std::uint32_t rows() const { return (height + k_tile_size - 1) / k_tile_size; }
    // "{name}-{column}-{row}".
    std::string tile_name(std::uint32_t column, std::uint32_t row) const;

    // Brings the tiles up to date with the document and leaves its dirty
    // region clean: the dirty part only, unless the size changed, the whole
    // canvas is dirty or there are no tiles yet.
    void sync(const std::shared_ptr<TileStore>& store, core::Document& document,
              const core::render::RenderOptions& options);
    // Replaces every tile from a whole (premultiplied) picture.
    void set_full(const std::shared_ptr<TileStore>& store, const core::Pixmap& image);
    // Draws the tiles with the picture's top-left at `origin` (screen points)
    // and `scale` points per pixel; tiles outside the clip are left out.
    void paint(ImDrawList* list, ImVec2 origin, float scale, ImU32 tint = IM_COL32_WHITE) const;
    // Frees the textures; the picture becomes empty.
    void clear();

private:
    void upload_part(TileStore& store, const core::Pixmap& rendered, const core::IRect& area);
    std::shared_ptr<TileStore> m_store;  // the store the tiles live in
};

// The rect.w × rect.h part of `image`, whose top-left pixel lies at
// (origin_x, origin_y) in rect's coordinates; transparent where it reaches
// beyond the image.
core::Pixmap sub_image(const core::Pixmap& image, const core::IRect& rect, std::int32_t origin_x,
                       std::int32_t origin_y);

// Where the document is re-rendered for the canvas: one place, so the
// renderer behind it can change.
core::Pixmap render_region(const core::Document& document, const core::IRect& region,
                           const core::render::RenderOptions& options);

}  // namespace qy::app::editor
