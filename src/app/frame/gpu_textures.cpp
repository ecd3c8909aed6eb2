/*
 * Creates, fills and deletes OpenGL textures and hands them out as ImTextureID values, which are
 * GL texture names cast to pointer width. Both kinds of texture start in new_texture: a tile is
 * allocated empty and filled through upload, the path later partial updates also take, while the
 * repeating pattern passes its pixels straight to the allocation. The GL calls need the context
 * that owns the textures to be current.
 */
#include "app/frame/gpu_textures.hpp"

#include "app/frame/gl.hpp"

#include <atomic>

namespace qy::app::frame {
namespace {

GLuint gl_name(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)); }

ImTextureID texture_id(GLuint tex) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

// One total for the whole process. Relaxed order is enough, since no other data is published
// through it.
std::atomic<std::uint64_t> g_uploaded{0};

// Pixmap rows are ARGB32 words: B, G, R, A in memory on little-endian.
void upload(const core::Pixmap& p, const core::IRect& part, GLint x, GLint y) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Makes GL step a full pixmap row between lines of the part. For a part 256 wide in a pixmap
    // 1000 wide, each line starts 1000 pixels after the one before; without this GL would step 256
    // and shear the picture.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.width()));
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(part.w),
                    static_cast<GLsizei>(part.h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    p.row(static_cast<std::uint32_t>(part.y)) + part.x);
    // Row length is context state, and new_texture reads its tightly packed pixels without setting
    // it, so it must go back to 0 here.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Widening the first factor keeps the product in 64 bits; a 256 × 256 part adds 262144.
    g_uploaded.fetch_add(std::uint64_t{part.w} * part.h * 4, std::memory_order_relaxed);
}

// The bound texture is put back after each call, so ImGui's state stays as
// it was.
class BindingKept {
public:
    explicit BindingKept(GLuint bind) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_previous);
        glBindTexture(GL_TEXTURE_2D, bind);
    }
    ~BindingKept() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_previous)); }
    BindingKept(const BindingKept&) = delete;
    BindingKept& operator=(const BindingKept&) = delete;

private:
    GLint m_previous = 0;
};

// A new w × h BGRA texture (`bgra` may be null: contents later), bound while
// `fill` runs.
template <class Fill>
ImTextureID new_texture(std::uint32_t w, std::uint32_t h, GLint min_filter, GLint wrap,
                        const void* bgra, Fill fill) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    BindingKept bound(tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bgra);
    // The texture is still bound here; `bound` restores the previous one only on return.
    fill();
    return texture_id(tex);
}

class GlTileStore final : public TileStore {
public:
    ImTextureID create(std::string_view, const core::Pixmap& pixels,
                       const core::IRect& part) override {
        return new_texture(part.w, part.h, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE, nullptr,
                           [&] {
                               upload(pixels, part, 0, 0);
                               // The mipmapped minifying filter needs the smaller levels, so the
                               // texture is incomplete until they exist.
                               glGenerateMipmap(GL_TEXTURE_2D);
                           });
    }
    void update(ImTextureID texture, const core::Pixmap& pixels, const core::IRect& part,
                std::uint32_t x, std::uint32_t y) override {
        BindingKept bound(gl_name(texture));
        upload(pixels, part, static_cast<GLint>(x), static_cast<GLint>(y));
    }
    void build_mipmaps(ImTextureID texture) override {
        BindingKept bound(gl_name(texture));
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    void destroy(ImTextureID texture) override { release_texture(texture); }
};

}  // namespace

ImTextureID repeating_texture(const std::uint32_t* bgra, std::uint32_t w, std::uint32_t h) {
    // Nearest minifying reads level 0 alone, so there are no mipmaps to build and `fill` does
    // nothing.
    return new_texture(w, h, GL_NEAREST, GL_REPEAT, bgra, [] {});
}

void release_texture(ImTextureID texture) {
    GLuint tex = gl_name(texture);
    glDeleteTextures(1, &tex);
}

std::uint64_t gl_tile_bytes_uploaded() { return g_uploaded.load(std::memory_order_relaxed); }

std::shared_ptr<TileStore> gl_tile_store() {
    static const std::shared_ptr<TileStore> store = std::make_shared<GlTileStore>();
    return store;
}

}  // namespace qy::app::frame
