/*
 * Grabs rectangles of the root window and turns the server's 32-bit pixels into R, G, B, A bytes.
 * create accepts only pixel layouts the conversion can handle and stores their shifts and byte
 * order. A grab first uses a shared-memory segment from a small pool; once shared memory fails,
 * images come over the socket. grab_frame lends the segment itself without converting, and the
 * pool skips that segment until the frame lets go. Nothing is locked, so grabs on one object must
 * not overlap.
 */
#include "capture/platform/x11/x11_grabber.hpp"

#include "capture/platform/session.hpp"
#include "core/basics/parallel.hpp"

#include <xcb/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

namespace qy::capture::platform::x11 {

// Finds the position of a channel made of exactly eight adjacent bits. 0x00FF0000 has 16 trailing
// zeros and shifts down to 0xFF, so the answer is 16; the ten-bit 0x3FF00000 shifts down to 0x3FF
// and gives none.
std::optional<std::uint32_t> eight_bit_shift(std::uint32_t mask) {
    // For 0 the count would be 32, and shifting a 32-bit value by 32 is undefined.
    if (mask == 0) return std::nullopt;
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    if ((mask >> shift) != 0xFFu) return std::nullopt;
    return shift;
}

namespace {

// Whether a word read natively has to be byte-swapped first.
enum class Words : std::uint8_t { Native, Swapped };

// Pixels [x0, w) of one row with any byte-aligned or not layout.
void convert_row_scalar(const std::uint8_t* s, std::uint32_t x0, std::uint32_t w, Words words,
                        std::uint32_t rs, std::uint32_t gs, std::uint32_t bs, std::uint8_t* d) {
    for (std::uint32_t x = x0; x < w; ++x) {
        std::uint32_t p;
        // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
        // 32-bit load.
        std::memcpy(&p, s + std::size_t{x} * 4, 4);
        if (words == Words::Swapped) p = __builtin_bswap32(p);
        // The cast keeps the low eight bits, so no mask is needed: 0x00112233 with a shift of 16
        // gives 0x11.
        d[x * 4 + 0] = static_cast<std::uint8_t>(p >> rs);
        d[x * 4 + 1] = static_cast<std::uint8_t>(p >> gs);
        d[x * 4 + 2] = static_cast<std::uint8_t>(p >> bs);
        // Opaque whatever the pixel's spare byte holds.
        d[x * 4 + 3] = 255;
    }
}

#if defined(__SSE2__)
// Four pixels at a time as little-endian words: each channel shifted down
// to its byte, masked and shifted up to its place in R,G,B,A.
void convert_row_sse2(const std::uint8_t* s, std::uint32_t w, std::uint32_t rs, std::uint32_t gs,
                      std::uint32_t bs, std::uint8_t* d) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // _mm_srl_epi32 takes its count from a register, which suits shifts known only at run time.
    const __m128i r_shift = _mm_cvtsi32_si128(static_cast<int>(rs));
    const __m128i g_shift = _mm_cvtsi32_si128(static_cast<int>(gs));
    const __m128i b_shift = _mm_cvtsi32_si128(static_cast<int>(bs));
    std::uint32_t x = 0;
    // Stops before a load would pass the row's end. With w 10 the blocks start at 0 and 4, and the
    // scalar call finishes pixels 8 and 9.
    for (; x + 4 <= w; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + std::size_t{x} * 4));
        // With p 0x00112233 and shifts 16, 8 and 0, the parts are 0x11, 0x2200 and 0x330000. With
        // alpha they join to 0xFF332211, stored as the bytes 11 22 33 FF.
        const __m128i r = _mm_and_si128(_mm_srl_epi32(p, r_shift), low);
        const __m128i g = _mm_slli_epi32(_mm_and_si128(_mm_srl_epi32(p, g_shift), low), 8);
        const __m128i b = _mm_slli_epi32(_mm_and_si128(_mm_srl_epi32(p, b_shift), low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + std::size_t{x} * 4),
                         _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, alpha)));
    }
    convert_row_scalar(s, x, w, Words::Native, rs, gs, bs, d);
}
#endif

}  // namespace

// Both buffers must hold w * h * 4 bytes, with rows packed one after another. Each band writes
// only its own rows, so no band depends on another.
void convert_pixels(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, ByteOrder order,
                    std::uint32_t rs, std::uint32_t gs, std::uint32_t bs, std::uint8_t* dst) {
    // Each comparison asks whether one side is little-endian; the words need swapping when the
    // answers differ.
    bool swap = (order == ByteOrder::LsbFirst) != (std::endian::native == std::endian::little);
#if defined(__SSE2__)
    // A swapped word with byte-aligned fields is the unswapped word with
    // each field at the mirrored byte.
    const bool aligned = rs % 8 == 0 && gs % 8 == 0 && bs % 8 == 0;
    if (swap && aligned) {
        // Swapping moves a field from shift 16 to 24 - 16 = 8, and one from 0 to 24. Adjusting the
        // shifts once spares a swap per pixel. A field that straddles two bytes has no such mirror
        // and keeps the swap.
        rs = 24 - rs;
        gs = 24 - gs;
        bs = 24 - bs;
        swap = false;
    }
    // The vector code neither swaps nor handles a big-endian store, so those cases stay with the
    // scalar loop.
    const bool vector = !swap && std::endian::native == std::endian::little;
#endif
    const std::size_t row = std::size_t{w} * 4;
    core::parallel_rows(
        h,
        [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* s = src + y * row;
                std::uint8_t* d = dst + y * row;
#if defined(__SSE2__)
                if (vector) {
                    convert_row_sse2(s, w, rs, gs, bs, d);
                    continue;
                }
#endif
                convert_row_scalar(s, 0, w, swap ? Words::Swapped : Words::Native, rs, gs, bs, d);
            }
        },
        32);
}

namespace {

// A reply shows only that the server knows the extension. Whether it can reach our memory comes
// out at the first attach in make_segment.
bool shm_available(xcb_connection_t* c) {
    auto cookie = xcb_shm_query_version(c);
    Reply<xcb_shm_query_version_reply_t> reply(xcb_shm_query_version_reply(c, cookie, nullptr));
    return reply != nullptr;
}

}  // namespace

std::optional<X11Grabber> X11Grabber::create(SharedMemory shm) {
    // Under Wayland an X server's root window does not hold the desktop's picture.
    if (is_wayland()) return std::nullopt;
    auto conn = connect_default();
    if (!conn) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(conn->get());
    const std::uint8_t depth = conn->screen->root_depth;

    bool format_ok = false;
    // Depth counts the meaningful bits and bits_per_pixel the stored ones: depth 24 may be stored
    // in 24 or 32. The first entry for the root's depth decides.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth != depth) continue;
        format_ok = it.data->bits_per_pixel == 32 && (depth == 24 || depth == 32);
        break;
    }
    if (!format_ok) return std::nullopt;

    const xcb_visualtype_t* visual = nullptr;
    // The channel masks belong to the root's visual, which is searched for in every depth. The
    // inner break leaves only the inner loop; the !visual test ends the outer one.
    for (auto d = xcb_screen_allowed_depths_iterator(conn->screen); d.rem && !visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == conn->screen->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    if (!visual) return std::nullopt;
    const auto r = eight_bit_shift(visual->red_mask);
    const auto g = eight_bit_shift(visual->green_mask);
    const auto b = eight_bit_shift(visual->blue_mask);
    if (!r || !g || !b) return std::nullopt;

    X11Grabber out;
    out.m_red_shift = *r;
    out.m_green_shift = *g;
    out.m_blue_shift = *b;
    out.m_lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    out.m_shm_usable = shm == SharedMemory::Use && shm_available(conn->get());
    out.m_conn = std::move(*conn);
    return out;
}

// The source is left with an empty pool and shared memory off, so its destructor detaches nothing
// that now belongs here.
X11Grabber::X11Grabber(X11Grabber&& o) noexcept
    : m_conn(std::move(o.m_conn)),
      m_red_shift(o.m_red_shift),
      m_green_shift(o.m_green_shift),
      m_blue_shift(o.m_blue_shift),
      m_lsb_first(o.m_lsb_first),
      m_shm_usable(std::exchange(o.m_shm_usable, false)),
      m_segments(std::exchange(o.m_segments, {})) {}

X11Grabber& X11Grabber::operator=(X11Grabber&& o) noexcept {
    if (this != &o) {
        // Has to come before m_conn is replaced, since the segment ids mean something only on the
        // connection they were attached through.
        release_segments();
        m_conn = std::move(o.m_conn);
        m_red_shift = o.m_red_shift;
        m_green_shift = o.m_green_shift;
        m_blue_shift = o.m_blue_shift;
        m_lsb_first = o.m_lsb_first;
        m_shm_usable = std::exchange(o.m_shm_usable, false);
        m_segments = std::exchange(o.m_segments, {});
    }
    return *this;
}

// The members are still alive in the destructor body, so the connection is open for the detach
// requests.
X11Grabber::~X11Grabber() { release_segments(); }

// Runs when the last holder lets go, be it the pool or a lent frame, and so possibly after the
// grabber is gone.
X11Grabber::Segment::~Segment() {
    if (addr) shmdt(addr);
}

// Drops the server's side only; our mapping stays until the Segment dies. Clearing the id makes a
// second call harmless, and a moved-from grabber has no connection to send on.
void X11Grabber::detach(Segment& s) {
    if (s.seg && m_conn.conn) xcb_shm_detach(m_conn.get(), s.seg);
    s.seg = 0;
}

void X11Grabber::release_segments() {
    // Frames still held keep their mapping; the server lets go of all now.
    for (auto& s : m_segments) detach(*s);
    // Detach requests wait in xcb's output buffer, and closing the connection would not send them.
    if (m_conn.conn && !m_segments.empty()) xcb_flush(m_conn.get());
    m_segments.clear();
}

// True when pixels already lie in memory as B, G, R and a spare byte: in a little-endian word,
// blue at shift 0 is the lowest address. grab_frame can then lend them as Bgrx.
bool X11Grabber::lends_server_order() const {
    return m_shm_usable && std::endian::native == std::endian::little && m_lsb_first &&
           m_red_shift == 16 && m_green_shift == 8 && m_blue_shift == 0;
}

// Creates a segment, maps it here and has the server attach it. Each failure undoes the steps
// before it and gives null.
std::shared_ptr<X11Grabber::Segment> X11Grabber::make_segment(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(m_conn.get());
    // Waits for the server's answer before the removal mark below, as not every system lets a
    // marked segment be attached.
    xcb_generic_error_t* err =
        xcb_request_check(m_conn.get(), xcb_shm_attach_checked(m_conn.get(), seg, id, 0));
    // Marked for removal at once: the kernel frees it when both sides detach,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        std::free(err);
        shmdt(addr);
        return nullptr;
    }
    auto s = std::make_shared<Segment>();
    s->seg = seg;
    s->addr = static_cast<std::uint8_t*>(addr);
    s->size = bytes;
    return s;
}

// Prefers a free segment that is large enough, then replaces a free one that is too small, then
// adds one while the pool is below its limit. full is set only when the limit is reached and
// frames hold every segment; null with full false means that creating one failed.
std::shared_ptr<X11Grabber::Segment> X11Grabber::free_segment(std::size_t bytes, bool& full) {
    full = false;
    std::shared_ptr<Segment>* small = nullptr;
    for (auto& s : m_segments) {
        // Ours alone: no frame holds it. The fence pairs with the release
        // of the last frame's reference, so its reads are done.
        if (s.use_count() != 1) continue;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s->size >= bytes) return s;
        small = &s;
    }
    if (small) {
        // A free one too small for the rectangle makes room for one that fits.
        detach(**small);
        auto grown = make_segment(bytes);
        // The slot still holds the old, detached segment at this point; grab_shm answers this null
        // by emptying the pool.
        if (!grown) return nullptr;
        *small = grown;
        return grown;
    }
    if (m_segments.size() >= k_max_segments) {
        full = true;
        return nullptr;
    }
    auto made = make_segment(bytes);
    if (made) m_segments.push_back(made);
    return made;
}

Result<core::RgbaImage> X11Grabber::grab(const core::IRect& r) {
    core::RgbaImage frame;
    QY_TRY(grab_into(r, frame));
    return frame;
}

namespace {

// The frame at the rectangle's size: kept when it has it already.
Result<void> fit(core::RgbaImage& frame, const core::IRect& r) {
    // Repeated grabs of one size reuse the buffer. Old pixels need no clearing, as the conversion
    // writes each one.
    if (frame.width() == r.w && frame.height() == r.h) return ok();
    auto img = core::RgbaImage::create(r.w, r.h);
    if (!img) return fail("allocating image");
    frame = std::move(*img);
    return ok();
}

}  // namespace

Result<void> X11Grabber::grab_into(const core::IRect& r, core::RgbaImage& frame) {
    // The protocol carries sizes in 16 bits, so 65536 would be sent as 0.
    if (r.w == 0 || r.h == 0 || r.w > 65535 || r.h > 65535)
        return fail("invalid X11 capture rectangle {}", r);
    if (m_shm_usable) {
        auto seg = grab_shm(r);
        if (seg) {
            QY_TRY(fit(frame, r));
            // seg keeps the pool from reusing the memory until the conversion is done; leaving the
            // scope frees it for the next grab.
            convert_into((*seg)->addr, r, frame);
            return ok();
        }
        // Still usable: an error about the request itself (a rectangle off
        // the screen), which the socket would give too.
        if (m_shm_usable) return fail(std::move(seg).error());
    }
    // Reached when shared memory was off already or grab_shm has just given it up, so the grab
    // that found the problem can still deliver a picture.
    return grab_socket(r, frame);
}

Result<ScreenFrame> X11Grabber::grab_frame(const core::IRect& r) {
    if (r.w == 0 || r.h == 0 || r.w > 65535 || r.h > 65535)
        return fail("invalid X11 capture rectangle {}", r);
    // There is no socket fallback here, since only a shared segment can be lent.
    if (!lends_server_order()) return fail("X11 frames in the server's order are not available");
    auto seg = QY_TRY(grab_shm(r));
    // Read before the move below: arguments may be evaluated in any order, and seg could already
    // be empty.
    std::uint8_t* addr = seg->addr;
    return ScreenFrame::lent(std::move(seg), addr, r.w, r.h, PixelOrder::Bgrx);
}

// src must hold r.w * r.h * 4 bytes and frame must have the rectangle's size; callers check the
// reply's length and call fit first.
void X11Grabber::convert_into(const std::uint8_t* src, const core::IRect& r,
                              core::RgbaImage& frame) const {
    convert_pixels(src, r.w, r.h, m_lsb_first ? ByteOrder::LsbFirst : ByteOrder::MsbFirst,
                   m_red_shift, m_green_shift, m_blue_shift, frame.data());
}


Result<std::shared_ptr<X11Grabber::Segment>> X11Grabber::grab_shm(const core::IRect& r) {
    // Widened before multiplying: 40000 by 30000 pixels need 4,800,000,000 bytes, more than 32
    // bits hold.
    const std::size_t bytes = std::size_t{r.w} * r.h * 4;
    // A server that cannot reach our segment (another host, a sandbox) will
    // not start to: the socket path takes over for good.
    auto give_up = [&](Error e) -> Result<std::shared_ptr<Segment>> {
        release_segments();
        // This flag makes grab_into go on to the socket instead of returning the error.
        m_shm_usable = false;
        return fail(std::move(e));
    };
    bool full = false;
    auto seg = free_segment(bytes, full);
    m_all_held = full;
    // A full pool is a passing state, so shared memory stays on and works again once a frame is
    // dropped.
    if (full) return fail("all shared-memory frames are held");
    if (!seg) return give_up(error("X11 shared memory segment"));
    xcb_connection_t* c = m_conn.get();
    auto cookie = xcb_shm_get_image(c, m_conn.root, static_cast<std::int16_t>(r.x),
                                    static_cast<std::int16_t>(r.y),
                                    static_cast<std::uint16_t>(r.w),
                                    static_cast<std::uint16_t>(r.h), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, seg->seg, 0);
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &err));
    // Match is the answer to a rectangle that is not wholly on the screen. It says nothing against
    // shared memory, which therefore stays in use.
    if (err && err->error_code == XCB_MATCH) {
        std::free(err);
        return fail(error("X11 error {}", int{XCB_MATCH}).context("X11 GetImage reply"));
    }
    if (err || !reply) {
        // A lost connection gives neither reply nor error and is reported as 0.
        const int code = err ? err->error_code : 0;
        std::free(err);
        return give_up(error("X11 shared-memory GetImage reply (error {})", code));
    }
    // Checked before anyone reads the segment, whose remaining bytes could be from an earlier
    // grab.
    if (reply->size < bytes)
        return fail("X11 GetImage returned {} bytes, expected {}", reply->size, bytes);
    return seg;
}

Result<void> X11Grabber::grab_socket(const core::IRect& r, core::RgbaImage& frame) {
    xcb_connection_t* c = m_conn.get();
    // Tested first, so a dead connection is named as such and not reported as a missing reply.
    if (m_conn.broken()) return fail(error("connection lost").context("X11 GetImage request"));
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_conn.root,
                                static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                static_cast<std::uint16_t>(r.w),
                                static_cast<std::uint16_t>(r.h), ~0u);
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &err));
    if (err || !reply) {
        Error e = err ? error("X11 error {}", err->error_code) : error("no reply");
        std::free(err);
        return fail(std::move(e.context("X11 GetImage reply")));
    }
    const std::size_t expected = std::size_t{r.w} * r.h * 4;
    const auto received = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    // The conversion reads the full expected size, so a shorter reply has to be refused here.
    if (received < expected)
        return fail("X11 GetImage returned {} bytes, expected {}", received, expected);
    // Resized only after the reply has passed its checks, so a failed request leaves the caller's
    // frame as it was.
    QY_TRY(fit(frame, r));
    convert_into(xcb_get_image_data(reply.get()), r, frame);
    return ok();
}

}  // namespace qy::capture::platform::x11
