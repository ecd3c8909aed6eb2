/*
 * Uploads named pictures to GL textures, splitting those beyond the size limit into tiles, and
 * draws them with premultiplied blending. Both set functions end in store(), which refills the
 * existing GL textures when the size is unchanged and makes new ones otherwise; update() rewrites
 * only a part, tile by tile. The map entry owns the GL names, while the handles given out are
 * plain copies that do not keep a texture alive. draw_texture() maps the requested range onto the
 * tiles and queues the blend change around them.
 */
#include "app/frame/textures.hpp"

#include "app/frame/gl.hpp"
#include "core/basics/raster.hpp"

#include <algorithm>
#include <cstdint>

namespace qy::app::frame {
namespace {

// The toolkit's texture id carries the GL name itself, not a pointer to anything; a null id gives
// name 0.
GLuint gl_name(ImTextureID id) {
    return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
}

ImTextureID texture_id(GLuint tex) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

// Whether the filter reads between mipmap levels (minifying only).
enum class Mipmaps : bool { No, Yes };

// Magnifying has no use for smaller levels, and GL rejects mipmap filters there, so store() passes
// Mipmaps::No for it.
GLint gl_filter(TextureFilter f, Mipmaps mip) {
    const bool mipmapped = mip == Mipmaps::Yes;
    switch (f) {
        case TextureFilter::Linear:
            return mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        case TextureFilter::Nearest:
            return mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    }
    return GL_LINEAR;
}

// Pixels as they lie in memory: rows of `width` four-byte pixels, in the
// order GL names by `format` and `type`.
struct Source {
    // Borrowed: the pixels must outlive the upload that reads them.
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0, height = 0;
    GLenum format = GL_BGRA;
    GLenum type = GL_UNSIGNED_INT_8_8_8_8_REV;
};

// Pixmap rows are cairo ARGB32 words, B,G,R,A in memory on little-endian.
Source source_of(const core::Pixmap& p) {
    // Only the first row's address is passed on; upload() finds the others by the width, so it
    // counts on rows without gaps.
    return {reinterpret_cast<const std::uint8_t*>(p.row(0)), p.width(), p.height(), GL_BGRA,
            GL_UNSIGNED_INT_8_8_8_8_REV};
}

// Uploads the w × h part of `s` at (px, py) to (x, y) of the bound texture.
void upload(const Source& s, std::uint32_t px, std::uint32_t py, std::uint32_t w,
            std::uint32_t h, GLint x, GLint y) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Lets GL step over full source rows while it copies only w pixels of each, so a tile needs no
    // copy of its own.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.width));
    // The byte offset of the first pixel: for (5, 2) in a source 100 wide, (2 × 100 + 5) × 4 =
    // 820. The size_t keeps the product from wrapping at 32 bits.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    s.format, s.type, s.data + (std::size_t{py} * s.width + px) * 4);
    // The row length is context state; left set, it would skew later uploads that expect tightly
    // packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Whether every pixel is opaque, where straight and premultiplied alpha are
// the same bytes.
bool opaque(const core::RgbaImage& image) {
    const std::uint8_t* p = image.bytes().data();
    const std::uint8_t* end = p + image.bytes().size();
    unsigned all = 255;
    // Starts at the first alpha byte and so needs at least one pixel, which set_rgba checks. A
    // single alpha below 255 clears a bit that no later pixel can set again.
    for (p += 3; p < end; p += 4) all &= *p;
    return all == 255;
}

// Runs when the renderer reaches it in the draw list, not when draw_texture() is called.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Frees the GL textures but leaves the ids in the handle, so the caller must drop or replace the
// map entry afterwards.
void delete_tiles(const TextureHandle& h) {
    for (const TextureTile& t : h.tiles) {
        GLuint tex = gl_name(t.id);
        glDeleteTextures(1, &tex);
    }
}

// Tiles of at most `side` pixels, row by row.
std::vector<TextureTile> tile_grid(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    // A picture of 5000 × 3000 with a side of 2048 gives columns of 2048, 2048 and 904 and rows of
    // 2048 and 952: six tiles. Their ids stay null until store() makes the textures.
    std::vector<TextureTile> tiles;
    for (std::uint32_t y = 0; y < height; y += side)
        for (std::uint32_t x = 0; x < width; x += side)
            tiles.push_back({nullptr, x, y, std::min(side, width - x), std::min(side, height - y)});
    return tiles;
}

// Makes or refills the texture `name` of `textures` from `pixels`. A new
// texture takes the source's own order, so the driver copies rather than
// swizzles.
template <class Map>
Result<TextureHandle> store(Map& textures, std::uint32_t side, std::string_view name,
                            const Source& pixels, TextureOptions options) {
    auto it = textures.find(name);
    TextureHandle handle;
    handle.width = pixels.width;
    handle.height = pixels.height;
    // The tile count is compared too, because the tile limit may have changed since the last
    // upload.
    const bool same_size = it != textures.end() &&
                           it->second.handle.width == pixels.width &&
                           it->second.handle.height == pixels.height &&
                           it->second.handle.tiles.size() ==
                               tile_grid(pixels.width, pixels.height, side).size();
    if (same_size) {
        // Keeps the GL names, so handles given out earlier show the new pixels. In the other
        // branch those handles go stale.
        handle.tiles = it->second.handle.tiles;
    } else {
        if (it != textures.end()) delete_tiles(it->second.handle);
        handle.tiles = tile_grid(pixels.width, pixels.height, side);
    }

    // The binding is put back at the end, so the caller's GL state does not change with an upload.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    for (TextureTile& t : handle.tiles) {
        GLuint tex = gl_name(t.id);
        if (!same_size) {
            glGenTextures(1, &tex);
            t.id = texture_id(tex);
        }
        glBindTexture(GL_TEXTURE_2D, tex);
        // Set on refills as well, so new options take effect without a new texture.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        gl_filter(options.minify, options.mipmaps ? Mipmaps::Yes : Mipmaps::No));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(options.magnify, Mipmaps::No));
        // Without clamping, linear filtering at a tile's border would blend in its opposite edge
        // and show as a seam.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Only reserves the storage; the pixels follow through upload(), the same way as for a
        // refill.
        if (!same_size)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(t.width),
                         static_cast<GLsizei>(t.height), 0, pixels.format, pixels.type, nullptr);
        upload(pixels, t.x, t.y, t.width, t.height, 0, 0);
        // The smaller levels are computed from level 0, so this has to follow the upload.
        if (options.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // GL holds an error until it is read, so one check covers all tiles. On failure the entry goes
    // as well, including an earlier picture of that name, since its tiles are already deleted.
    if (glGetError() == GL_OUT_OF_MEMORY) {
        delete_tiles(handle);
        if (it != textures.end()) textures.erase(it);
        return fail("no GPU memory for texture {} of {} × {}", name, pixels.width,
                    pixels.height);
    }

    handle.id = handle.tiles.front().id;
    // Entry is private to Textures, so this free function names it through the map's mapped_type.
    textures.insert_or_assign(std::string(name), typename Map::mapped_type{handle, options});
    return handle;
}

}  // namespace

Textures::~Textures() { clear(); }

std::uint32_t Textures::max_tile_size() {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // The limit stays 0 if the query writes nothing; a side of 0 would keep tile_grid() looping
    // forever, hence the floor of 64.
    const auto gpu = static_cast<std::uint32_t>(std::max(limit, 64));
    // An m_max_tile of 0 means no own limit; one above the GPU's has no effect.
    return m_max_tile ? std::min(m_max_tile, gpu) : gpu;
}

Result<TextureHandle> Textures::set(std::string_view name, const core::Pixmap& pixels,
                                    TextureOptions options) {
    return store(m_textures, max_tile_size(), name, source_of(pixels), options);
}

Result<TextureHandle> Textures::set_rgba(std::string_view name, const core::RgbaImage& pixels,
                                         TextureOptions options) {
    // An opaque picture (a screen grab) goes up as it is: no premultiplied
    // copy of a whole monitor in the first frame.
    if (!pixels.empty() && opaque(pixels))
        return store(m_textures, max_tile_size(), name,
                     Source{pixels.bytes().data(), pixels.width(), pixels.height(), GL_RGBA,
                            GL_UNSIGNED_BYTE},
                     options);
    // Empty pictures also come this way, since opaque() cannot take them.
    const core::Pixmap pm = QY_TRY(core::raster::rgba_to_pixmap(pixels));
    return set(name, pm, options);
}

Result<void> Textures::update(std::string_view name, const core::Pixmap& pixels, std::uint32_t x,
                              std::uint32_t y) {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return fail("no texture called {}", name);
    const TextureHandle& h = it->second.handle;
    // Added in 64 bits, so a huge x cannot wrap round and pass; after this check the 32-bit sums
    // below cannot overflow.
    if (std::uint64_t{x} + pixels.width() > h.width ||
        std::uint64_t{y} + pixels.height() > h.height)
        return fail("update of {} × {} at ({}, {}) lies outside texture {} ({} × {})",
                    pixels.width(), pixels.height(), x, y, name, h.width, h.height);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    const std::uint32_t x1 = x + pixels.width(), y1 = y + pixels.height();
    for (const TextureTile& t : h.tiles) {
        // The part of the update inside this tile.
        const std::uint32_t lx = std::max(x, t.x), ly = std::max(y, t.y);
        const std::uint32_t hx = std::min(x1, t.x + t.width), hy = std::min(y1, t.y + t.height);
        if (lx >= hx || ly >= hy) continue;
        glBindTexture(GL_TEXTURE_2D, gl_name(t.id));
        // With tiles of 2048, an update 100 wide at x 2000 puts 48 columns at the end of the first
        // tile; the second takes 52, from source column 48 to its own column 0.
        upload(source_of(pixels), lx - x, ly - y, hx - lx, hy - ly, static_cast<GLint>(lx - t.x),
               static_cast<GLint>(ly - t.y));
        // Uses the options stored with the last full upload, and only for tiles the update
        // touched.
        if (it->second.options.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return ok();
}

// The copy's ids stop being valid once the texture is removed or set again at another size.
std::optional<TextureHandle> Textures::get(std::string_view name) const {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return std::nullopt;
    return it->second.handle;
}

void Textures::remove(std::string_view name) {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return;
    delete_tiles(it->second.handle);
    m_textures.erase(it);
}

void Textures::clear() {
    for (auto& [name, entry] : m_textures) delete_tiles(entry.handle);
    m_textures.clear();
}

void draw_texture(ImDrawList* list, const TextureHandle& texture, ImVec2 min, ImVec2 max,
                  ImVec2 uv0, ImVec2 uv1, ImU32 tint) {
    list->AddCallback(premultiplied_blend, nullptr);
    if (!texture.tiled()) {
        list->AddImage(texture.id, min, max, uv0, uv1, tint);
    } else {
        // Each tile covers [tx0, tx1] × [ty0, ty1] of the picture's 0..1
        // range; draw the part of it that falls between uv0 and uv1, where
        // the screen position follows the requested mapping (which may be
        // flipped).
        const float W = static_cast<float>(texture.width), H = static_cast<float>(texture.height);
        const float du = uv1.x - uv0.x, dv = uv1.y - uv0.y;
        // A zero range would divide by zero below. The reset is still queued, or whatever is drawn
        // next would keep the premultiplied blend.
        if (du == 0 || dv == 0) {
            list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            return;
        }
        const float ulo = std::min(uv0.x, uv1.x), uhi = std::max(uv0.x, uv1.x);
        const float vlo = std::min(uv0.y, uv1.y), vhi = std::max(uv0.y, uv1.y);
        // Works for flipped ranges too: with uv 1 to 0 over x 0..100, u = 0.75 gives (0.75 - 1) /
        // -1 × 100 = 25.
        auto screen_x = [&](float u) { return min.x + (u - uv0.x) / du * (max.x - min.x); };
        auto screen_y = [&](float v) { return min.y + (v - uv0.y) / dv * (max.y - min.y); };
        for (const TextureTile& t : texture.tiles) {
            const float tx0 = static_cast<float>(t.x) / W;
            // Computed just as the next tile's tx0 is, so neighbours share the same edge value and
            // meet on screen.
            const float tx1 = static_cast<float>(t.x + t.width) / W;
            const float ty0 = static_cast<float>(t.y) / H;
            const float ty1 = static_cast<float>(t.y + t.height) / H;
            const float u0 = std::max(ulo, tx0), u1 = std::min(uhi, tx1);
            const float v0 = std::max(vlo, ty0), v1 = std::min(vhi, ty1);
            if (u0 >= u1 || v0 >= v1) continue;
            // In the tile's own 0..1 range.
            auto local_u = [&](float u) { return (u - tx0) / (tx1 - tx0); };
            auto local_v = [&](float v) { return (v - ty0) / (ty1 - ty0); };
            // The corners at uv0's side of the range keep uv0's direction.
            const float a_u = du > 0 ? u0 : u1, b_u = du > 0 ? u1 : u0;
            const float a_v = dv > 0 ? v0 : v1, b_v = dv > 0 ? v1 : v0;
            // Take a picture 400 wide in tiles of 300, drawn from u 0.5 to 1 over x 0..100: the
            // first tile fills 0..50 with its own u 0.667..1, the second fills 50..100 with its u
            // 0..1.
            list->AddImage(t.id, ImVec2(screen_x(a_u), screen_y(a_v)),
                           ImVec2(screen_x(b_u), screen_y(b_v)),
                           ImVec2(local_u(a_u), local_v(a_v)), ImVec2(local_u(b_u), local_v(b_v)),
                           tint);
        }
    }
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace qy::app::frame
