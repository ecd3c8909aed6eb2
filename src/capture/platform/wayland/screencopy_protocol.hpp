#pragma once
// The client side of wlroots' screencopy protocol (zwlr_screencopy_manager_v1
// version 3 and its frames), written out from the protocol's wire interface:
// Debian ships no XML for it to generate this from. Only what capturing an
// output into a wl_shm buffer needs has a wrapper.

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <cstdint>

namespace qy::capture::platform::wayland {

extern const wl_interface screencopy_manager_interface;
extern const wl_interface screencopy_frame_interface;

struct ScreencopyManager;  // opaque proxies, as the generated code would name them
struct ScreencopyFrame;

inline constexpr std::uint32_t k_screencopy_version = 3;
inline constexpr std::uint32_t k_frame_flag_y_invert = 1;

// Events of a frame, in wire order.
struct ScreencopyFrameListener {
    void (*buffer)(void* data, ScreencopyFrame* frame, std::uint32_t format, std::uint32_t width,
                   std::uint32_t height, std::uint32_t stride);
    void (*flags)(void* data, ScreencopyFrame* frame, std::uint32_t flags);
    void (*ready)(void* data, ScreencopyFrame* frame, std::uint32_t tv_sec_hi,
                  std::uint32_t tv_sec_lo, std::uint32_t tv_nsec);
    void (*failed)(void* data, ScreencopyFrame* frame);
    void (*damage)(void* data, ScreencopyFrame* frame, std::uint32_t x, std::uint32_t y,
                   std::uint32_t width, std::uint32_t height);
    void (*linux_dmabuf)(void* data, ScreencopyFrame* frame, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height);
    void (*buffer_done)(void* data, ScreencopyFrame* frame);
};

// Requests. capture_output asks for one frame of the whole output.
ScreencopyFrame* screencopy_capture_output(ScreencopyManager* m, bool overlay_cursor,
                                           wl_output* output);
void screencopy_manager_destroy(ScreencopyManager* m);
int screencopy_frame_add_listener(ScreencopyFrame* f, const ScreencopyFrameListener* l,
                                  void* data);
void screencopy_frame_copy(ScreencopyFrame* f, wl_buffer* buffer);
void screencopy_frame_destroy(ScreencopyFrame* f);

}  // namespace qy::capture::platform::wayland
