#include "app/editor/tiled_texture.hpp"

#include "app/frame/gl.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace qy::app::editor {
namespace {

GLuint gl_name(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)); }

ImTextureID texture_id(GLuint tex) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

// Pixmap rows are ARGB32 words: B, G, R, A in memory on little-endian.
void upload(const core::Pixmap& p, const core::IRect& part, GLint x, GLint y) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.width()));
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(part.w),
                    static_cast<GLsizei>(part.h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    p.row(static_cast<std::uint32_t>(part.y)) + part.x);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

class GlTileStore final : public TileStore {
public:
    ImTextureID create(std::string_view, const core::Pixmap& pixels,
                       const core::IRect& part) override {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(part.w),
                     static_cast<GLsizei>(part.h), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
        upload(pixels, part, 0, 0);
        glGenerateMipmap(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return texture_id(tex);
    }
    void update(ImTextureID texture, const core::Pixmap& pixels, const core::IRect& part,
                std::uint32_t x, std::uint32_t y) override {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, gl_name(texture));
        upload(pixels, part, static_cast<GLint>(x), static_cast<GLint>(y));
        // Only this tile's chain is rebuilt; the other tiles keep theirs.
        glGenerateMipmap(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    void destroy(ImTextureID texture) override {
        GLuint tex = gl_name(texture);
        glDeleteTextures(1, &tex);
    }
};

std::uint32_t tile_extent(std::uint32_t total, std::uint32_t index) {
    return std::min(total - index * k_tile_size, k_tile_size);
}

}  // namespace

std::shared_ptr<TileStore> gl_tile_store() {
    static const std::shared_ptr<TileStore> store = std::make_shared<GlTileStore>();
    return store;
}

core::Pixmap render_region(const core::Document& document, const core::IRect& region,
                           const core::render::RenderOptions& options) {
    return core::render::render_upto(document, region, document.objects.size(), options);
}

TiledTexture::TiledTexture(std::string n) : name(std::move(n)) {}

TiledTexture::~TiledTexture() { clear(); }

TiledTexture::TiledTexture(TiledTexture&& o) noexcept
    : tiles(std::move(o.tiles)),
      name(std::move(o.name)),
      width(std::exchange(o.width, 0)),
      height(std::exchange(o.height, 0)),
      columns(std::exchange(o.columns, 0)),
      m_store(std::move(o.m_store)) {
    o.tiles.clear();
}

TiledTexture& TiledTexture::operator=(TiledTexture&& o) noexcept {
    if (this != &o) {
        clear();
        tiles = std::move(o.tiles);
        o.tiles.clear();
        name = std::move(o.name);
        width = std::exchange(o.width, 0);
        height = std::exchange(o.height, 0);
        columns = std::exchange(o.columns, 0);
        m_store = std::move(o.m_store);
    }
    return *this;
}

std::string TiledTexture::tile_name(std::uint32_t column, std::uint32_t row) const {
    return name + "-" + std::to_string(column) + "-" + std::to_string(row);
}

void TiledTexture::clear() {
    if (m_store)
        for (const Tile& t : tiles) m_store->destroy(t.texture);
    tiles.clear();
    width = height = columns = 0;
}

void TiledTexture::sync(const std::shared_ptr<TileStore>& store, core::Document& document,
                        const core::render::RenderOptions& options) {
    const std::uint32_t W = document.base.width(), H = document.base.height();
    bool full = false;
    std::optional<core::IRect> part;
    if (width != W) {
        document.take_dirty();
        full = true;
    } else {
        const core::DirtyRegion dirty = document.take_dirty();
        if (dirty.is_full()) {
            full = true;
        } else if (!dirty.is_clean()) {
            const std::int64_t left = std::max<std::int64_t>(dirty.rect.x, 0);
            const std::int64_t top = std::max<std::int64_t>(dirty.rect.y, 0);
            const std::int64_t right =
                std::min<std::int64_t>(std::int64_t{dirty.rect.x} + dirty.rect.w, W);
            const std::int64_t bottom =
                std::min<std::int64_t>(std::int64_t{dirty.rect.y} + dirty.rect.h, H);
            if (right > left && bottom > top)
                part = core::IRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                   static_cast<std::uint32_t>(right - left),
                                   static_cast<std::uint32_t>(bottom - top)};
        }
    }
    if (W == 0 || H == 0) {
        clear();
        width = W;
        height = H;
        return;
    }
    if (height != H || tiles.empty()) full = true;
    if (full) {
        set_full(store, render_region(document, core::IRect{0, 0, W, H}, options));
        return;
    }
    if (!part) return;
    m_store = store;
    upload_part(*store, render_region(document, *part, options), *part);
}

void TiledTexture::upload_part(TileStore& store, const core::Pixmap& rendered,
                               const core::IRect& area) {
    const std::int64_t ax0 = area.x, ay0 = area.y;
    const std::int64_t ax1 = ax0 + area.w, ay1 = ay0 + area.h;
    for (std::uint32_t r = 0; r < rows(); ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::int64_t tx0 = std::int64_t{c} * k_tile_size, ty0 = std::int64_t{r} * k_tile_size;
            const std::int64_t tx1 = tx0 + tile_extent(width, c), ty1 = ty0 + tile_extent(height, r);
            const std::int64_t lx = std::max(ax0, tx0), ly = std::max(ay0, ty0);
            const std::int64_t hx = std::min(ax1, tx1), hy = std::min(ay1, ty1);
            if (lx >= hx || ly >= hy) continue;
            const std::size_t index = std::size_t{r} * columns + c;
            if (index >= tiles.size()) continue;
            // The rendered pixmap is uploaded straight from its rows; no copy
            // of the part is made.
            const core::IRect src{static_cast<std::int32_t>(lx - ax0),
                                  static_cast<std::int32_t>(ly - ay0),
                                  static_cast<std::uint32_t>(hx - lx),
                                  static_cast<std::uint32_t>(hy - ly)};
            store.update(tiles[index].texture, rendered, src, static_cast<std::uint32_t>(lx - tx0),
                         static_cast<std::uint32_t>(ly - ty0));
        }
    }
}

void TiledTexture::set_full(const std::shared_ptr<TileStore>& store, const core::Pixmap& image) {
    // A 1 × 1 pixmap stands for an empty render region.
    const std::uint32_t w = image.width(), h = image.height();
    const std::uint32_t cols = (w + k_tile_size - 1) / k_tile_size;
    const std::uint32_t rws = (h + k_tile_size - 1) / k_tile_size;
    // Same grid in the same store: upload into the textures already there.
    if (m_store == store && w == width && h == height && !tiles.empty() &&
        tiles.size() == std::size_t{cols} * rws) {
        upload_part(*store, image, core::IRect{0, 0, w, h});
        return;
    }
    clear();
    m_store = store;
    width = w;
    height = h;
    columns = cols;
    if (columns == 0) return;
    tiles.reserve(std::size_t{cols} * rws);
    for (std::uint32_t r = 0; r < rws; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const core::IRect part{static_cast<std::int32_t>(c * k_tile_size),
                                   static_cast<std::int32_t>(r * k_tile_size), tile_extent(w, c),
                                   tile_extent(h, r)};
            tiles.push_back(
                Tile{store->create(tile_name(c, r), image, part), part.w, part.h});
        }
    }
}

void TiledTexture::paint(ImDrawList* list, ImVec2 origin, float scale, ImU32 tint) const {
    if (height == 0 || columns == 0) return;
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    for (std::uint32_t r = 0; r < rows(); ++r) {
        const float top = static_cast<float>(r * k_tile_size);
        const float y0 = origin.y + top * scale;
        const float y1 = origin.y + (top + static_cast<float>(tile_extent(height, r))) * scale;
        if (y1 < clip_min.y || y0 > clip_max.y) continue;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::size_t index = std::size_t{r} * columns + c;
            if (index >= tiles.size()) continue;
            const float left = static_cast<float>(c * k_tile_size);
            const float x0 = origin.x + left * scale;
            const float x1 = origin.x + (left + static_cast<float>(tiles[index].width)) * scale;
            if (x1 < clip_min.x || x0 > clip_max.x) continue;
            frame::TextureHandle handle{tiles[index].texture, tiles[index].width,
                                        tiles[index].height, {}};
            frame::draw_texture(list, handle, ImVec2(x0, y0), ImVec2(x1, y1), ImVec2(0, 0),
                                ImVec2(1, 1), tint);
        }
    }
}

core::Pixmap sub_image(const core::Pixmap& image, const core::IRect& rect, std::int32_t origin_x,
                       std::int32_t origin_y) {
    auto made = core::Pixmap::create(rect.w, rect.h);
    if (!made) return core::Pixmap();
    core::Pixmap out = std::move(*made);  // transparent
    const std::int64_t sx0 = std::int64_t{rect.x} - origin_x;
    const std::int64_t sy0 = std::int64_t{rect.y} - origin_y;
    const std::int64_t lo = std::max<std::int64_t>(sx0, 0);
    const std::int64_t hi = std::min<std::int64_t>(sx0 + rect.w, image.width());
    if (lo >= hi) return out;
    for (std::uint32_t j = 0; j < rect.h && j < out.height(); ++j) {
        const std::int64_t sy = sy0 + j;
        if (sy < 0 || sy >= image.height()) continue;
        std::memcpy(out.row(j) + (lo - sx0), image.row(static_cast<std::uint32_t>(sy)) + lo,
                    static_cast<std::size_t>(hi - lo) * 4);
    }
    return out;
}

}  // namespace qy::app::editor
