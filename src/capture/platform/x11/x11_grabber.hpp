#pragma once
// The X11 fast path of region grabs: GetImage of exactly the region from the
// root window on a connection of its own, with the pixels shuffled to RGBA on
// the worker pool (four at a time with SSE2 for the usual visuals). Where
// the server offers MIT-SHM the image travels through shared memory
// segments instead of the socket (several times faster for large regions);
// a failing segment falls back to plain GetImage for good. A few segments
// take turns: grab_frame() lends one out as the frame itself, in the
// server's byte order, and takes it again only once the frame is dropped.

#include "capture/platform/x11/connection.hpp"
#include "capture/screen_frame.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
    // The rectangle in a shared-memory segment lent out as the frame, its
    // pixels as the server wrote them: no copy, no shuffle. Only where
    // lends_server_order(); "all shared-memory frames are held" when every
    // segment is still held by an earlier frame.
    Result<ScreenFrame> grab_frame(const core::IRect& root_rect);
    // Shared memory works and the server's pixels are B,G,R,X bytes.
    bool lends_server_order() const;
    // Segments made so far and kept for later grabs.
    std::size_t segments() const { return m_segments.size(); }
    // The last grab failed only because earlier frames held every segment.
    bool all_segments_held() const { return m_all_held; }

    bool using_shared_memory() const { return m_shm_usable; }
    std::uint32_t red_shift() const { return m_red_shift; }
    std::uint32_t green_shift() const { return m_green_shift; }
    std::uint32_t blue_shift() const { return m_blue_shift; }
    bool lsb_first() const { return m_lsb_first; }

private:
    X11Grabber() = default;
    // One attached segment. The mapping lives as long as any frame holding
    // it; the server's attachment as long as the grabber.
    struct Segment {
        std::uint32_t seg = 0;  // xcb_shm_seg_t, 0 once detached
        std::uint8_t* addr = nullptr;
        std::size_t size = 0;
        Segment() = default;
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        ~Segment();
    };

    Result<std::shared_ptr<Segment>> grab_shm(const core::IRect& r);
    Result<void> grab_socket(const core::IRect& r, core::RgbaImage& frame);
    void convert_into(const std::uint8_t* src, const core::IRect& r, core::RgbaImage& frame) const;
    // A segment of at least `bytes` no frame holds; nothing (and `full`
    // set) when all are held, nothing when a new one cannot be made.
    std::shared_ptr<Segment> free_segment(std::size_t bytes, bool& full);
    std::shared_ptr<Segment> make_segment(std::size_t bytes);
    void detach(Segment& s);
    void release_segments();

    Connection m_conn;
    std::uint32_t m_red_shift = 16;
    std::uint32_t m_green_shift = 8;
    std::uint32_t m_blue_shift = 0;
    bool m_lsb_first = true;
    bool m_shm_usable = false;
    bool m_all_held = false;
    std::vector<std::shared_ptr<Segment>> m_segments;
};

// Segments a grabber keeps: a recording holds at most six frames at once
// (one being drawn on, three queued, one encoding, one kept to compare).
inline constexpr std::size_t k_max_segments = 8;

// The byte order of the server's pixel words.
enum class ByteOrder : std::uint8_t { LsbFirst, MsbFirst };

// Converts w × h 32-bit server pixels (rows packed) to RGBA with A = 255.
void convert_pixels(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, ByteOrder order,
                    std::uint32_t red_shift, std::uint32_t green_shift, std::uint32_t blue_shift,
                    std::uint8_t* dst);

// The position of an 8-contiguous-bit mask's lowest bit; none for any other mask.
std::optional<std::uint32_t> eight_bit_shift(std::uint32_t mask);

}  // namespace qy::capture::platform::x11
