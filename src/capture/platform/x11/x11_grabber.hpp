#pragma once
// The X11 fast path of region grabs: GetImage of exactly the region from the
// root window on a connection of its own, with the pixels shuffled to RGBA on
// the worker pool (four at a time with SSE2 for the usual visuals). Where the server offers MIT-SHM the image travels through
// a shared memory segment instead of the socket (several times faster for
// large regions); a failing segment falls back to plain GetImage for good.

#include "capture/platform/x11/connection.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>

namespace qy::capture::platform::x11 {

enum class SharedMemory { Use, Off };

class X11Grabber {
public:
    // None under Wayland, without a display, or when the root window's pixel
    // format is not 32 bits a pixel with 8-bit red, green and blue fields.
    static std::optional<X11Grabber> create(SharedMemory shm = SharedMemory::Use);

    X11Grabber(X11Grabber&& other) noexcept;
    X11Grabber& operator=(X11Grabber&& other) noexcept;
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;
    ~X11Grabber();

    // The rectangle of the root window in physical pixels, as RGBA.
    Result<core::RgbaImage> grab(const core::IRect& root_rect);
    // The same into `frame`, whose buffer is written over when it has the
    // rectangle's size (a pooled frame) and replaced otherwise. A failure
    // leaves `frame` as it was or with unspecified pixels.
    Result<void> grab_into(const core::IRect& root_rect, core::RgbaImage& frame);

    bool using_shared_memory() const { return m_shm.usable; }
    std::uint32_t red_shift() const { return m_red_shift; }
    std::uint32_t green_shift() const { return m_green_shift; }
    std::uint32_t blue_shift() const { return m_blue_shift; }
    bool lsb_first() const { return m_lsb_first; }

private:
    X11Grabber() = default;
    Result<void> grab_shm(const core::IRect& r, core::RgbaImage& frame);
    Result<void> grab_socket(const core::IRect& r, core::RgbaImage& frame);
    void convert_into(const std::uint8_t* src, const core::IRect& r, core::RgbaImage& frame) const;
    bool ensure_segment(std::size_t bytes);
    void release_segment();

    struct Shm {
        bool usable = false;
        std::uint32_t seg = 0;  // xcb_shm_seg_t, 0 when none attached
        std::uint8_t* addr = nullptr;
        std::size_t size = 0;
    };

    Connection m_conn;
    std::uint32_t m_red_shift = 16;
    std::uint32_t m_green_shift = 8;
    std::uint32_t m_blue_shift = 0;
    bool m_lsb_first = true;
    Shm m_shm;
};

// Converts w × h 32-bit server pixels (rows packed) to RGBA with A = 255.
void convert_pixels(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, bool lsb_first,
                    std::uint32_t red_shift, std::uint32_t green_shift, std::uint32_t blue_shift,
                    std::uint8_t* dst);

// The position of an 8-contiguous-bit mask's lowest bit; none for any other mask.
std::optional<std::uint32_t> eight_bit_shift(std::uint32_t mask);

}  // namespace qy::capture::platform::x11
