/*
 * Copies one output's screen into shared memory and converts it to an opaque RGBA image. The
 * exchange has two waits: first for the compositor to describe the buffer it wants, then for it to
 * fill that buffer. The frame callbacks only record events in a FrameState on the caller's stack,
 * and screencopy_output reads it once each wait ends. The mapped buffer stays on the Output, so
 * the next copy reuses it while format and dimensions stay the same.
 */
#include "capture/platform/wayland/screencopy.hpp"

#include "core/basics/parallel.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qy::capture::platform::wayland {

namespace {

// wl_shm's fourcc codes for the two byte orders we read (ARGB and XRGB
// have codes 0 and 1 of their own).
constexpr std::uint32_t k_xbgr8888 = 0x34324258;  // 'XB24'
// The first letter sits in the lowest byte: 0x41 'A', 0x42 'B', 0x32 '2', 0x34 '4'.
constexpr std::uint32_t k_abgr8888 = 0x34324241;  // 'AB24'

// What the events of one frame have said so far. Its address is the listener's data pointer, so it
// has to outlive the frame proxy.
struct FrameState {
    bool has_shm = false;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool buffer_done = false;
    std::uint32_t flags = 0;
    bool ready = false;
    bool failed = false;
};

// Records the offer and nothing more; the buffer is made after the wait, when the format and size
// have been checked.
void on_buffer(void* data, ScreencopyFrame*, std::uint32_t format, std::uint32_t w,
               std::uint32_t h, std::uint32_t stride) {
    auto* s = static_cast<FrameState*>(data);
    s->has_shm = true;
    s->format = format;
    s->width = w;
    s->height = h;
    s->stride = stride;
}
void on_flags(void* data, ScreencopyFrame*, std::uint32_t flags) {
    static_cast<FrameState*>(data)->flags = flags;
}
void on_ready(void* data, ScreencopyFrame*, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<FrameState*>(data)->ready = true;
}
void on_failed(void* data, ScreencopyFrame*) { static_cast<FrameState*>(data)->failed = true; }
// The events we have no use for still need a function: libwayland aborts the process when an event
// arrives whose listener slot is null.
void on_damage(void*, ScreencopyFrame*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void on_dmabuf(void*, ScreencopyFrame*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_buffer_done(void* data, ScreencopyFrame*) {
    static_cast<FrameState*>(data)->buffer_done = true;
}

// Filled by position, so the order must stay that of the ScreencopyFrameListener fields, which is
// the order of the events on the wire.
const ScreencopyFrameListener k_frame_listener = {on_buffer, on_flags,  on_ready,      on_failed,
                                                  on_damage, on_dmabuf, on_buffer_done};

bool readable_format(std::uint32_t f) {
    return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888 || f == k_xbgr8888 ||
           f == k_abgr8888;
}

// Makes a buffer of exactly the layout the compositor asked for, mapped here and shared with it
// through a file descriptor. `data` is set only after mmap succeeds, so an early return never
// leaves MAP_FAILED in it.
Result<std::unique_ptr<ShmBuffer>> make_buffer(wl_shm* shm, const FrameState& s) {
    auto b = std::make_unique<ShmBuffer>();
    b->format = s.format;
    b->width = s.width;
    b->height = s.height;
    b->stride = s.stride;
    // Widened before multiplying, so the product is not cut to 32 bits. A 1920 x 1080 frame with
    // stride 7680 takes 8294400 bytes.
    b->size = std::size_t{s.stride} * s.height;
    const int fd = memfd_create("qy-screencopy", MFD_CLOEXEC);
    if (fd < 0) return fail("cannot create a shared-memory buffer: {}", std::strerror(errno));
    // A new memfd is empty; without a size, touching the mapping would raise SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(b->size)) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        close(fd);
        return fail("cannot size a shared-memory buffer: {}", std::strerror(e));
    }
    // MAP_SHARED is what makes the compositor's writes visible through this pointer.
    void* p = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        close(fd);
        return fail("cannot map a shared-memory buffer: {}", std::strerror(e));
    }
    b->data = p;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(b->size));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(s.width),
                                          static_cast<std::int32_t>(s.height),
                                          static_cast<std::int32_t>(s.stride), s.format);
    // The wl_buffer keeps the pool's memory alive on the compositor's side, so the pool object can
    // go at once.
    wl_shm_pool_destroy(pool);
    close(fd);  // the compositor holds its own reference once the pool is sent
    return b;
}

}  // namespace

// `data` must hold `stride` * `height` readable bytes; that length is not passed and so cannot be
// checked here.
Result<core::RgbaImage> shm_to_rgba(const std::uint8_t* data, std::uint32_t format,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint32_t stride, bool y_invert) {
    if (!readable_format(format)) return fail("unsupported screen copy pixel format {:#x}", format);
    // Rows may be padded but not short: a width of 1920 needs a stride of at least 7680.
    if (std::size_t{stride} < std::size_t{width} * 4) return fail("screen copy stride too small");
    auto out = core::RgbaImage::create(width, height);
    if (!out) return fail("allocating image");
    // Little-endian 32-bit words: XRGB is stored B, G, R, X; XBGR R, G, B, X.
    const bool bgr = format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
    // Each source row is read from its own offset and written to its own output row, so the row
    // ranges can run in parallel without locking.
    core::parallel_rows(
        height,
        [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                // With a height of 1080 and `y_invert`, output row 0 reads source row 1079 and row
                // 1079 reads row 0.
                const std::uint32_t sy = y_invert ? height - 1 - y : y;
                const std::uint8_t* s = data + std::size_t{sy} * stride;
                std::uint8_t* d = out->row(y);
                if (bgr) {
                    for (std::uint32_t x = 0; x < width; ++x) {
                        // Red and blue change places: stored bytes 10, 20, 30, x become 30, 20,
                        // 10, 255.
                        d[4 * x + 0] = s[4 * x + 2];
                        d[4 * x + 1] = s[4 * x + 1];
                        d[4 * x + 2] = s[4 * x + 0];
                        d[4 * x + 3] = 255;
                    }
                } else {
                    for (std::uint32_t x = 0; x < width; ++x) {
                        d[4 * x + 0] = s[4 * x + 0];
                        d[4 * x + 1] = s[4 * x + 1];
                        d[4 * x + 2] = s[4 * x + 2];
                        d[4 * x + 3] = 255;
                    }
                }
            }
        },
        32);
    return out;
}

// Runs one whole copy: create the frame, wait for the offer, find or make a buffer, request the
// copy, wait for the result, convert. The image returned has its own pixels, so the kept buffer
// may be overwritten by the next call.
Result<core::RgbaImage> screencopy_output(Connection& c, Output& o) {
    ScreencopyManager* manager = c.screencopy();
    if (!manager) return fail("the compositor offers no wlr-screencopy");
    FrameState state;
    // `false` leaves the mouse cursor out of the picture.
    ScreencopyFrame* frame = screencopy_capture_output(manager, false, o.output);
    // Attached before anything is dispatched, since events that arrive without a listener are
    // dropped.
    screencopy_frame_add_listener(frame, &k_frame_listener, &state);
    // Destroys the frame on every return below. Declared after `state`, it is destroyed first, so
    // the listener never outlives the data it points to.
    struct Guard {
        ScreencopyFrame* f;
        ~Guard() { screencopy_frame_destroy(f); }
    } guard{frame};

    // Version 3 lists every buffer kind and then says it is done; before it
    // the one shm buffer event is all there is.
    const bool lists = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(frame)) >= 3;
    QY_TRY(c.dispatch_until(
        [&] { return state.failed || (lists ? state.buffer_done : state.has_shm); },
        "asking for a screen copy"));
    // The wait also ends on failure, so `failed` is looked at before the offer is used.
    if (state.failed) return fail("the compositor refused to copy output {}", o.name);
    if (!state.has_shm) return fail("the compositor offers no shared-memory buffer for screen copies");
    if (!readable_format(state.format))
        return fail("unsupported screen copy pixel format {:#x}", state.format);
    if (state.width == 0 || state.height == 0) return fail("the compositor offers an empty screen copy");

    ShmBuffer* b = o.buffer.get();
    // All four must match: the same width and height with another stride would shift every row
    // after the first.
    if (!b || b->format != state.format || b->width != state.width ||
        b->height != state.height || b->stride != state.stride) {
        // Dropped before the new one is made, so two full-screen buffers are not held together,
        // and a failure leaves the output with none rather than one of the wrong layout.
        o.buffer.reset();
        o.buffer = QY_TRY(make_buffer(c.shm(), state));
        b = o.buffer.get();
    }
    screencopy_frame_copy(frame, b->buffer);
    // The pixels may be read only after `ready`; the flags event comes before it, so `state.flags`
    // is final by then.
    QY_TRY(c.dispatch_until([&] { return state.ready || state.failed; }, "copying the screen"));
    if (state.failed) return fail("the screen copy of output {} failed", o.name);
    return shm_to_rgba(static_cast<const std::uint8_t*>(b->data), b->format, b->width, b->height,
                       b->stride, (state.flags & k_frame_flag_y_invert) != 0);
}

}  // namespace qy::capture::platform::wayland
