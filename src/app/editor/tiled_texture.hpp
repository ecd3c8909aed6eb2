#pragma once
// TiledTexture: a rendered picture held on the GPU as a grid of textures of
// at most 1024 × 1024, so that captures beyond the GPU's size limit show, and
// an edit re-renders and re-uploads only the part of each tile its dirty
// region covers. Tiles keep their textures while their size stays the
// same; a replaced picture of the same size is uploaded into them.

#include "app/frame/textures.hpp"
#include "core/model/document.hpp"
#include "core/basics/pixels.hpp"
#include "core/render/render.hpp"
#include "core/render/tiles.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

struct Tile {
    ImTextureID texture = nullptr;
    std::uint32_t width = 0, height = 0;
    // Updated since its mipmaps were built: rebuilt when next drawn shrunk.
    mutable bool mipmaps_stale = false;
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
    // canvas is dirty or there are no tiles yet. Waits for the render.
    void sync(const std::shared_ptr<TileStore>& store, core::Document& document,
              const core::render::RenderOptions& options);
    // The canvas's form of sync: the dirty part of each touched tile renders
    // on the worker pool, from the tile cache, and this call waits for it at
    // most `wait`. A render that takes longer leaves the tiles showing their
    // previous content; a later call uploads it once done (`wake` is called
    // from the worker then) and starts the next with what got dirty since.
    // A new grid (first show, size change) renders on the worker pool too:
    // its tiles have no texture until drawn, and each frame creates those
    // drawn since, within a budget. True when the tiles show the document
    // as it is now.
    bool sync_within(const std::shared_ptr<TileStore>& store, core::Document& document,
                     const core::render::RenderOptions& options, std::chrono::microseconds wait,
                     std::function<void()> wake = {});
    // Whether a render started by sync_within is still out.
    bool rendering() const;
    // Whether every tile has its texture (a new grid's are still coming).
    bool complete() const;
    // Whether drawn tiles wait for the next frame to get their texture.
    bool tiles_waiting() const;
    // Replaces every tile from a whole (premultiplied) picture.
    void set_full(const std::shared_ptr<TileStore>& store, const core::Pixmap& image);
    // Draws the tiles with the picture's top-left at `origin` (screen points)
    // and `scale` points per pixel; tiles outside the clip are left out.
    // Drawn shrunk (below one display pixel per picture pixel, `ppp` display
    // pixels per point), a tile updated since gets its mipmaps rebuilt first.
    void paint(ImDrawList* list, ImVec2 origin, float scale, ImU32 tint = IM_COL32_WHITE,
               float ppp = 1.0f) const;
    // Frees the textures; the picture becomes empty.
    void clear();

    struct Job;

private:
    void upload_part(TileStore& store, const core::Pixmap& rendered, const core::IRect& area);
    void start_grid(const std::shared_ptr<TileStore>& store, const core::Document& document,
                    const core::render::RenderOptions& options, std::function<void()> wake);
    // Takes in what the render out has drawn: a new grid's tiles within the
    // frame's budget (all of them, waiting, at the maximum), or the dirty
    // parts once all are drawn.
    void advance(std::chrono::microseconds wait);
    void upload_tile(std::size_t piece);
    void start_job(const core::Document& document, const core::render::RenderOptions& options,
                   std::function<void()> wake);
    void finish_job();
    void drop_job();
    std::shared_ptr<TileStore> m_store;  // the store the tiles live in
    // Layers and backdrops kept between renders of this picture.
    std::shared_ptr<core::render::TileCache> m_cache;
    std::shared_ptr<Job> m_job;           // the render out, if any
    std::optional<core::IRect> m_pending;  // dirty since that render began
};

// The rect.w × rect.h part of `image`, whose top-left pixel lies at
// (origin_x, origin_y) in rect's coordinates; transparent where it reaches
// beyond the image.
core::Pixmap sub_image(const core::Pixmap& image, const core::IRect& rect, std::int32_t origin_x,
                       std::int32_t origin_y);

// Where the document is re-rendered for the canvas: one place, so the
// renderer behind it can change. Layers and backdrops come from `cache`.
core::Pixmap render_region(const core::Document& document, const core::IRect& region,
                           const core::render::RenderOptions& options,
                           core::render::TileCache& cache);

}  // namespace qy::app::editor
