#include "app/frame/textures.hpp"

#include "app/frame/gl.hpp"
#include "core/raster.hpp"

#include <cstdint>

namespace qy::app::frame {
namespace {

GLuint gl_name(const TextureHandle& h) {
    return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(h.id));
}

GLint gl_filter(TextureFilter f, bool mip) {
    switch (f) {
        case TextureFilter::Linear:
            return mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        case TextureFilter::Nearest:
            return mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    }
    return GL_LINEAR;
}

// Pixmap rows are cairo ARGB32 words, B,G,R,A in memory on little-endian.
void upload(const core::Pixmap& p, GLint x, GLint y) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(p.width()),
                    static_cast<GLsizei>(p.height()), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    p.words());
}

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

Textures::~Textures() { clear(); }

Result<TextureHandle> Textures::set(std::string_view name, const core::Pixmap& pixels,
                                    TextureOptions options) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (pixels.width() > static_cast<std::uint32_t>(max_size) ||
        pixels.height() > static_cast<std::uint32_t>(max_size))
        return fail("texture {} of {} × {} exceeds the GPU limit of {}", name, pixels.width(),
                    pixels.height(), max_size);

    auto it = m_textures.find(name);
    GLuint tex = 0;
    const bool same_size = it != m_textures.end() && it->second.handle.width == pixels.width() &&
                           it->second.handle.height == pixels.height();
    if (it != m_textures.end()) {
        tex = gl_name(it->second.handle);
    } else {
        glGenTextures(1, &tex);
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    gl_filter(options.minify, options.mipmaps));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(options.magnify, false));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!same_size)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(pixels.width()),
                     static_cast<GLsizei>(pixels.height()), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
    upload(pixels, 0, 0);
    if (options.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));

    TextureHandle handle{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)),
                         pixels.width(), pixels.height()};
    m_textures.insert_or_assign(std::string(name), Entry{handle, options});
    return handle;
}

Result<TextureHandle> Textures::set_rgba(std::string_view name, const core::RgbaImage& pixels,
                                         TextureOptions options) {
    const core::Pixmap pm = QY_TRY(core::raster::rgba_to_pixmap(pixels));
    return set(name, pm, options);
}

Result<void> Textures::update(std::string_view name, const core::Pixmap& pixels, std::uint32_t x,
                              std::uint32_t y) {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return fail("no texture called {}", name);
    const TextureHandle& h = it->second.handle;
    if (std::uint64_t{x} + pixels.width() > h.width ||
        std::uint64_t{y} + pixels.height() > h.height)
        return fail("update of {} × {} at ({}, {}) lies outside texture {} ({} × {})",
                    pixels.width(), pixels.height(), x, y, name, h.width, h.height);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, gl_name(h));
    upload(pixels, static_cast<GLint>(x), static_cast<GLint>(y));
    if (it->second.options.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return ok();
}

std::optional<TextureHandle> Textures::get(std::string_view name) const {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return std::nullopt;
    return it->second.handle;
}

void Textures::remove(std::string_view name) {
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return;
    GLuint tex = gl_name(it->second.handle);
    glDeleteTextures(1, &tex);
    m_textures.erase(it);
}

void Textures::clear() {
    for (auto& [name, entry] : m_textures) {
        GLuint tex = gl_name(entry.handle);
        glDeleteTextures(1, &tex);
    }
    m_textures.clear();
}

void draw_texture(ImDrawList* list, const TextureHandle& texture, ImVec2 min, ImVec2 max,
                  ImVec2 uv0, ImVec2 uv1, ImU32 tint) {
    list->AddCallback(premultiplied_blend, nullptr);
    list->AddImage(texture.id, min, max, uv0, uv1, tint);
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace qy::app::frame
