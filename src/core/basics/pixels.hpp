#pragma once
// The two pixel buffers of the program: RgbaImage (straight alpha, what
// records, files and the clipboard hold) and Pixmap (premultiplied, in
// cairo's native ARGB32 byte order, what all drawing uses), plus the 8-bit
// coverage Mask. Sizes are 64-bit and checked; neither type has cairo's
// 32767 px limit.

#include "core/basics/error.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace qy::core {

// One premultiplied or straight pixel as (r, g, b, a), independent of the
// byte order a buffer stores it in.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

// Straight-alpha RGBA, 8 bits a channel, bytes R,G,B,A, rows without gaps.
// A 0 × 0 image is allowed (it has no pixels).
class RgbaImage {
public:
    RgbaImage() = default;

    // A zero-filled (transparent black) image; fails when w × h × 4 bytes
    // overflow or exceed the pixel budget.
    static Result<RgbaImage> create(std::uint32_t width, std::uint32_t height);
    // Takes ownership of width × height × 4 bytes; fails on a size mismatch.
    static Result<RgbaImage> from_bytes(std::uint32_t width, std::uint32_t height,
                                        std::vector<std::uint8_t> bytes);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    bool empty() const { return m_width == 0 || m_height == 0; }
    std::size_t stride() const { return std::size_t{m_width} * 4; }

    const std::uint8_t* data() const { return m_bytes.data(); }
    std::uint8_t* data() { return m_bytes.data(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::uint8_t* row(std::uint32_t y) { return m_bytes.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return m_bytes.data() + y * stride(); }

    Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;
    void set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 p);
    void fill(Rgba8 p);

    bool operator==(const RgbaImage&) const = default;

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::vector<std::uint8_t> m_bytes;
};

// Premultiplied pixels, at least 1 × 1, stored as cairo's ARGB32 words in
// native byte order (B,G,R,A bytes on little-endian), rows without gaps, so
// cairo draws into it and OpenGL uploads it as GL_BGRA. The accessors take
// and return premultiplied (r, g, b, a).
// Storage from calloc whose elements made without a value keep calloc's
// zero: a new canvas of megabytes then costs no clearing pass on the
// creating thread, as the kernel hands out zeroed pages, and those pages
// fault in wherever they are first written (in parallel for row bands).
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const {
        return true;
    }
};

class Pixmap {
public:
    // A 1 × 1 transparent pixmap.
    Pixmap();

    // A transparent pixmap of max(w, 1) × max(h, 1); fails when the size
    // exceeds the pixel budget or the widest pixmap.
    static Result<Pixmap> create(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t stride() const { return std::size_t{m_width} * 4; }

    // Raw ARGB32 words; use the accessors unless writing a pixel loop.
    const std::uint32_t* words() const { return m_words.data(); }
    std::uint32_t* words() { return m_words.data(); }
    std::uint32_t* row(std::uint32_t y) { return m_words.data() + std::size_t{y} * m_width; }
    const std::uint32_t* row(std::uint32_t y) const {
        return m_words.data() + std::size_t{y} * m_width;
    }
    const std::uint8_t* data() const {
        return reinterpret_cast<const std::uint8_t*>(m_words.data());
    }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(m_words.data()); }
    std::size_t byte_size() const { return m_words.size() * 4; }

    Rgba8 pixel(std::uint32_t x, std::uint32_t y) const { return unpack(m_words[index(x, y)]); }
    void set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 p) { m_words[index(x, y)] = pack(p); }
    void fill(Rgba8 p);

    // Premultiplied (r, g, b, a) to and from one ARGB32 word.
    static constexpr std::uint32_t pack(Rgba8 p) {
        return (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) |
               std::uint32_t{p.b};
    }
    static constexpr Rgba8 unpack(std::uint32_t w) {
        return Rgba8{static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 24)};
    }

    bool operator==(const Pixmap&) const = default;

private:
    std::size_t index(std::uint32_t x, std::uint32_t y) const {
        return std::size_t{y} * m_width + x;
    }

    std::uint32_t m_width = 1;
    std::uint32_t m_height = 1;
    std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>> m_words;
};

// One coverage byte a pixel (0 = not covered, 255 = fully covered), rows
// without gaps, the size of the pixmap it masks.
struct Mask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;

    static Result<Mask> create(std::uint32_t width, std::uint32_t height);
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return coverage[std::size_t{y} * width + x];
    }
    std::uint8_t* row(std::uint32_t y) { return coverage.data() + std::size_t{y} * width; }
    const std::uint8_t* row(std::uint32_t y) const {
        return coverage.data() + std::size_t{y} * width;
    }

    bool operator==(const Mask&) const = default;
};

}  // namespace qy::core
