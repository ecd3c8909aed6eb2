#pragma once
// A grabbed frame in whatever memory it was grabbed into: an image of its
// own, or an X shared-memory segment lent by the grabber, whose pixels stay
// in the server's B,G,R,X byte order. A recording draws onto it and
// converts it to I420 where it lies, so a grab costs the server's copy and
// nothing else. The memory is the frame's until it is dropped: a lent
// segment goes back to its grabber only then, and a pooled image to its
// pool.

#include "capture/frame_pool.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qy::capture {

// Byte order of a frame's pixels. Rgba: R,G,B,A with A = 255. Bgrx: B,G,R
// and a byte of no meaning.
enum class PixelOrder : std::uint8_t { Rgba, Bgrx };

// Four-byte pixels, rows without gaps, that drawing writes into.
struct FramePixels {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::Rgba;

    static FramePixels of(core::RgbaImage& image) {
        return {image.data(), image.width(), image.height(), PixelOrder::Rgba};
    }
    bool empty() const { return width == 0 || height == 0; }
    std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * width * 4; }
    // Where red and blue sit in a pixel's four bytes.
    int red() const { return order == PixelOrder::Rgba ? 0 : 2; }
    int blue() const { return 2 - red(); }
};

class ScreenFrame {
public:
    ScreenFrame() = default;
    // An image of its own; given back to `pool` (when set) once dropped.
    explicit ScreenFrame(core::RgbaImage image, std::shared_ptr<FramePool> pool = nullptr);
    // width × height pixels at `data` in `order`, kept alive by `holder`.
    static ScreenFrame lent(std::shared_ptr<void> holder, std::uint8_t* data, std::uint32_t width,
                            std::uint32_t height, PixelOrder order);

    ScreenFrame(ScreenFrame&& other) noexcept;
    ScreenFrame& operator=(ScreenFrame&& other) noexcept;
    ScreenFrame(const ScreenFrame&) = delete;
    ScreenFrame& operator=(const ScreenFrame&) = delete;
    ~ScreenFrame();

    std::uint32_t width() const { return m_pixels.width; }
    std::uint32_t height() const { return m_pixels.height; }
    bool empty() const { return m_pixels.empty(); }
    PixelOrder order() const { return m_pixels.order; }
    const std::uint8_t* data() const { return m_pixels.data; }
    const std::uint8_t* row(std::uint32_t y) const { return m_pixels.row(y); }
    FramePixels pixels() { return m_pixels; }
    // True when the pixels lie in lent memory rather than an image.
    bool is_lent() const { return m_holder != nullptr; }

    // The pixels as an RGBA image: the frame's own image handed over when
    // it has one (the frame is empty after), else a converted copy.
    Result<core::RgbaImage> take_rgba();
    // The frame's own image, handed over without going back to a pool
    // (the frame is empty after); nothing for a lent frame.
    std::optional<core::RgbaImage> take_image();
    // A converted copy, the frame unchanged.
    Result<core::RgbaImage> to_rgba() const;

private:
    void release();

    FramePixels m_pixels;
    std::optional<core::RgbaImage> m_image;
    std::shared_ptr<FramePool> m_pool;
    std::shared_ptr<void> m_holder;
};

// n B,G,R,X pixels to R,G,B,A with A = 255 (vectorised).
void bgrx_to_rgba(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

}  // namespace qy::capture
