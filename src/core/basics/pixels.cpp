#include "core/basics/pixels.hpp"

#include "core/basics/limits.hpp"

#include <sys/mman.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace qy::core {

namespace {

bool fits(std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 || limits::fits_pixel_budget(w, h);
}

// A new canvas of a few megabytes gets fresh pages from the kernel, each
// faulted in on first touch: at 4 KiB a page that dominates the cost of a
// 4K canvas (thousands of faults). Asking for transparent huge pages makes
// it one fault per 2 MiB. Only the 2 MiB-aligned interior is advised; where
// the kernel offers no huge pages the advice is simply refused.
void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (bytes < 2 * huge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// `v` becomes n zero elements in a buffer of its own; false, with `v` as it
// was, when the memory cannot be had.
// Large images and masks first have their pages touched in parallel bands
// (one byte a 4 KiB page): the first write to a fresh page faults it in
// (and the kernel clears it), and spread over the pool those faults no
// longer queue on the creating thread; the vector's own clearing pass then
// runs over memory already mapped, the one pass that writes every byte.
// Memory the allocator hands back mapped costs the touch next to nothing.
template <class Vector>
[[nodiscard]] bool assign_zeroed(Vector& v, std::size_t n) {
    using T = typename Vector::value_type;
    static_assert(std::is_trivially_copyable_v<T>);
    try {
        Vector fresh;
        fresh.reserve(n);
        const std::size_t bytes = n * sizeof(T);
        advise_huge_pages(fresh.data(), bytes);
        constexpr std::size_t band = std::size_t{2} << 20;
        // Calloc'd storage (pixmaps) is zero already and faults in wherever
        // it is first written: only vectors that clear their elements get
        // the parallel pass.
        constexpr bool clears = std::is_same_v<typename Vector::allocator_type, std::allocator<T>>;
        if (clears && bytes >= 4 * band) {
            auto* raw = reinterpret_cast<unsigned char*>(fresh.data());
            constexpr std::size_t page = 4096;
            tbb::parallel_for(std::size_t{0}, (bytes + band - 1) / band, [&](std::size_t i) {
                const std::size_t end = std::min(bytes, (i + 1) * band);
                for (std::size_t at = i * band; at < end; at += page)
                    reinterpret_cast<volatile unsigned char*>(raw)[at] = 0;
            });
        }
        fresh.resize(n);
        v = std::move(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

Failure out_of_memory(std::string_view what, std::uint64_t w, std::uint64_t h) {
    return fail("not enough memory for {} of {} × {} pixels", what, w, h);
}

}  // namespace

Result<RgbaImage> RgbaImage::create(std::uint32_t width, std::uint32_t height) {
    if (!fits(width, height))
        return fail("image of {} × {} pixels is larger than the pixel budget", width, height);
    RgbaImage img;
    img.m_width = width;
    img.m_height = height;
    if (!assign_zeroed(img.m_bytes, std::uint64_t{width} * height * 4))
        return out_of_memory("an image", width, height);
    return img;
}

Result<RgbaImage> RgbaImage::from_bytes(std::uint32_t width, std::uint32_t height,
                                        std::vector<std::uint8_t> bytes) {
    if (!fits(width, height))
        return fail("image of {} × {} pixels is larger than the pixel budget", width, height);
    if (bytes.size() != std::uint64_t{width} * height * 4)
        return fail("image of {} × {} pixels needs {} bytes, got {}", width, height,
                    std::uint64_t{width} * height * 4, bytes.size());
    RgbaImage img;
    img.m_width = width;
    img.m_height = height;
    img.m_bytes = std::move(bytes);
    return img;
}

Rgba8 RgbaImage::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = m_bytes.data() + (std::size_t{y} * m_width + x) * 4;
    return Rgba8{p[0], p[1], p[2], p[3]};
}

void RgbaImage::set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 c) {
    std::uint8_t* p = m_bytes.data() + (std::size_t{y} * m_width + x) * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

void RgbaImage::fill(Rgba8 c) {
    for (std::size_t i = 0; i < m_bytes.size(); i += 4) {
        m_bytes[i] = c.r;
        m_bytes[i + 1] = c.g;
        m_bytes[i + 2] = c.b;
        m_bytes[i + 3] = c.a;
    }
}

Pixmap::Pixmap() : m_words(1, 0) {}

Result<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint32_t>(width, 1);
    const std::uint64_t h = std::max<std::uint32_t>(height, 1);
    if (w > limits::k_max_pixmap_width)
        return fail("pixmap of {} pixels wide is wider than {}", w, limits::k_max_pixmap_width);
    if (!limits::fits_pixel_budget(w, h))
        return fail("pixmap of {} × {} pixels is larger than the pixel budget", w, h);
    Pixmap pm;
    pm.m_width = static_cast<std::uint32_t>(w);
    pm.m_height = static_cast<std::uint32_t>(h);
    if (!assign_zeroed(pm.m_words, w * h)) return out_of_memory("a pixmap", w, h);
    return pm;
}

void Pixmap::fill(Rgba8 p) { std::fill(m_words.begin(), m_words.end(), pack(p)); }

Result<Mask> Mask::create(std::uint32_t width, std::uint32_t height) {
    if (!fits(width, height))
        return fail("mask of {} × {} pixels is larger than the pixel budget", width, height);
    Mask m;
    m.width = width;
    m.height = height;
    if (!assign_zeroed(m.coverage, std::uint64_t{width} * height))
        return out_of_memory("a mask", width, height);
    return m;
}

}  // namespace qy::core
