/*
 * Describes the screencopy manager and frame to libwayland as tables of requests and events, and
 * wraps the requests in typed functions. The tables drive how libwayland packs arguments and
 * unpacks events, so signatures, type arrays, counts and opcodes have to agree with one another.
 * Each wrapper casts its opaque pointer to wl_proxy and sends with the version that proxy was
 * bound at.
 */
#include "capture/platform/wayland/screencopy_protocol.hpp"

namespace qy::capture::platform::wayland {

namespace {

// Per-argument interfaces: objects and new ids name theirs, plain values none.
const wl_interface* const k_none[7] = {};
// One entry for each letter of "nio": the new frame, the plain cursor integer, the output.
const wl_interface* const k_capture_output_types[] = {&screencopy_frame_interface, nullptr,
                                                      &wl_output_interface};
const wl_interface* const k_capture_region_types[] = {
    &screencopy_frame_interface, nullptr, &wl_output_interface, nullptr, nullptr, nullptr,
    nullptr};
const wl_interface* const k_buffer_types[] = {&wl_buffer_interface};

// Signatures: a leading digit is the version that added the message.
const wl_message k_manager_requests[] = {
    {"capture_output", "nio", const_cast<const wl_interface**>(k_capture_output_types)},
    {"capture_output_region", "nioiiii", const_cast<const wl_interface**>(k_capture_region_types)},
    {"destroy", "", const_cast<const wl_interface**>(k_none)},
};

// A row's position is its opcode, so rows can't be reordered; likewise for the manager's requests.
const wl_message k_frame_requests[] = {
    {"copy", "o", const_cast<const wl_interface**>(k_buffer_types)},
    {"destroy", "", const_cast<const wl_interface**>(k_none)},
    {"copy_with_damage", "2o", const_cast<const wl_interface**>(k_buffer_types)},
};

// The row number selects the function called in ScreencopyFrameListener, so both must keep the
// same order.
const wl_message k_frame_events[] = {
    {"buffer", "uuuu", const_cast<const wl_interface**>(k_none)},
    {"flags", "u", const_cast<const wl_interface**>(k_none)},
    {"ready", "uuu", const_cast<const wl_interface**>(k_none)},
    {"failed", "", const_cast<const wl_interface**>(k_none)},
    {"damage", "2uuuu", const_cast<const wl_interface**>(k_none)},
    {"linux_dmabuf", "3uuu", const_cast<const wl_interface**>(k_none)},
    {"buffer_done", "3", const_cast<const wl_interface**>(k_none)},
};

// Request opcodes: the requests' places in the tables above.
constexpr std::uint32_t k_capture_output = 0, k_manager_destroy = 2;
// "destroy" is row 1 of the frame's table but row 2 of the manager's, hence two separate
// constants.
constexpr std::uint32_t k_frame_copy = 0, k_frame_destroy = 1;

wl_proxy* proxy(auto* p) { return reinterpret_cast<wl_proxy*>(p); }

}  // namespace

const wl_interface screencopy_manager_interface = {
    "zwlr_screencopy_manager_v1", 3, 3, k_manager_requests, 0, nullptr};
// The numbers are the version, the count of requests and the count of events; 3 and 7 must equal
// the lengths of the two tables.
const wl_interface screencopy_frame_interface = {
    "zwlr_screencopy_frame_v1", 3, 3, k_frame_requests, 7, k_frame_events};

// The nullptr among the arguments holds the place of the new object's id, which libwayland fills
// in. The frame inherits the manager's version, which is how screencopy_output learns whether
// buffer_done will come.
ScreencopyFrame* screencopy_capture_output(ScreencopyManager* m, bool overlay_cursor,
                                           wl_output* output) {
    wl_proxy* p = proxy(m);
    return reinterpret_cast<ScreencopyFrame*>(
        wl_proxy_marshal_flags(p, k_capture_output, &screencopy_frame_interface,
                               wl_proxy_get_version(p), 0, nullptr,
                               static_cast<std::int32_t>(overlay_cursor ? 1 : 0), output));
}

// The DESTROY flag frees the proxy as the request is sent, so `m` must not be used afterwards.
void screencopy_manager_destroy(ScreencopyManager* m) {
    wl_proxy* p = proxy(m);
    wl_proxy_marshal_flags(p, k_manager_destroy, nullptr, wl_proxy_get_version(p),
                           WL_MARSHAL_FLAG_DESTROY);
}

// libwayland reads the listener as an array of function pointers, so the struct may hold nothing
// else. The struct is not copied and must live as long as the frame.
int screencopy_frame_add_listener(ScreencopyFrame* f, const ScreencopyFrameListener* l,
                                  void* data) {
    return wl_proxy_add_listener(proxy(f), reinterpret_cast<void (**)(void)>(
                                               const_cast<ScreencopyFrameListener*>(l)),
                                 data);
}

// Only queues the request; the buffer must stay alive until the frame reports ready or failed.
void screencopy_frame_copy(ScreencopyFrame* f, wl_buffer* buffer) {
    wl_proxy* p = proxy(f);
    wl_proxy_marshal_flags(p, k_frame_copy, nullptr, wl_proxy_get_version(p), 0, buffer);
}

void screencopy_frame_destroy(ScreencopyFrame* f) {
    wl_proxy* p = proxy(f);
    wl_proxy_marshal_flags(p, k_frame_destroy, nullptr, wl_proxy_get_version(p),
                           WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace qy::capture::platform::wayland
