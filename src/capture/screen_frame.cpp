/*
 * Holds one grabbed frame, either as an owned image or as a view into lent memory, and converts it
 * to RGBA on demand. All pixel access goes through m_pixels, a plain pointer into whichever memory
 * is held, so it has to be set and cleared together with the owner. release() is the common way
 * out for destruction, assignment and take_rgba() on a lent frame.
 */
#include "capture/screen_frame.hpp"

#include "core/basics/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <utility>

namespace qy::capture {

void bgrx_to_rgba(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        // Loaded little-endian, the bytes 10 20 30 00 (hex) read as 0x00302010. Red moves down,
        // blue up, green stays and alpha is set, giving 0xFF102030, stored as 30 20 10 FF.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4),
                         _mm_or_si128(_mm_or_si128(r, _mm_and_si128(p, green)), _mm_or_si128(b, alpha)));
    }
#endif
    // Takes the pixels left over from groups of four (two of six), or all of them without SSE2.
    // src and dst must not be the same memory: d[0] is written before s[0] is read.
    for (; i < n; ++i) {
        const std::uint8_t* s = src + i * 4;
        std::uint8_t* d = dst + i * 4;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
    }
}

ScreenFrame::ScreenFrame(core::RgbaImage image, std::shared_ptr<FramePool> pool)
    : m_image(std::move(image)), m_pool(std::move(pool)) {
    // Must follow the move into m_image, as the pointer has to refer to the buffer in its final
    // owner.
    m_pixels = FramePixels::of(*m_image);
}

ScreenFrame ScreenFrame::lent(std::shared_ptr<void> holder, std::uint8_t* data,
                              std::uint32_t width, std::uint32_t height, PixelOrder order) {
    ScreenFrame f;
    f.m_holder = std::move(holder);
    f.m_pixels = {data, width, height, order};
    return f;
}

ScreenFrame::ScreenFrame(ScreenFrame&& o) noexcept
    : m_pixels(std::exchange(o.m_pixels, FramePixels{})),
      m_image(std::exchange(o.m_image, std::nullopt)),
      m_pool(std::move(o.m_pool)),
      m_holder(std::move(o.m_holder)) {
    // A moved vector keeps its buffer, so the pointer stays right.
}

ScreenFrame& ScreenFrame::operator=(ScreenFrame&& o) noexcept {
    if (this != &o) {
        // Gives the old image or segment back before its owners are overwritten.
        release();
        m_pixels = std::exchange(o.m_pixels, FramePixels{});
        m_image = std::exchange(o.m_image, std::nullopt);
        m_pool = std::move(o.m_pool);
        m_holder = std::move(o.m_holder);
    }
    return *this;
}

ScreenFrame::~ScreenFrame() { release(); }

void ScreenFrame::release() {
    if (m_image && m_pool) m_pool->give_back(std::move(*m_image));
    m_image.reset();
    m_pool.reset();
    m_holder.reset();
    m_pixels = {};
}

Result<core::RgbaImage> ScreenFrame::to_rgba() const {
    if (m_image) return *m_image;
    auto out = QY_TRY(core::RgbaImage::create(width(), height()));
    // An empty frame has no rows to read, and its data pointer may be null.
    if (empty()) return out;
    const std::size_t w = width();
    // Each worker writes only its own range of output rows, so no locking is needed.
    core::parallel_rows(
        height(),
        [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                if (order() == PixelOrder::Bgrx)
                    bgrx_to_rgba(row(y), w, out.row(y));
                else
                    std::memcpy(out.row(y), row(y), w * 4);
            }
        },
        32);
    return out;
}

std::optional<core::RgbaImage> ScreenFrame::take_image() {
    if (!m_image) return std::nullopt;
    std::optional<core::RgbaImage> out = std::move(m_image);
    m_image.reset();
    m_pool.reset();
    m_pixels = {};
    return out;
}

Result<core::RgbaImage> ScreenFrame::take_rgba() {
    if (auto own = take_image()) return std::move(*own);
    // The copy must be complete before release(), which may end the life of the lent memory. The
    // frame is emptied even if the conversion fails.
    auto out = to_rgba();
    release();
    return out;
}

}  // namespace qy::capture
