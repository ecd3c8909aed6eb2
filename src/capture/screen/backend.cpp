/*
 * Chooses the Wayland or X11 backend for the session, gives each thread its own instance unless an
 * override is set for the whole process, and scales physical geometry to logical.
 */
#include "capture/screen/backend.hpp"

#include "capture/platform/session.hpp"
#include "capture/platform/wayland/wayland_backend.hpp"
#include "capture/platform/x11/x11_backend.hpp"
#include "core/basics/numeric.hpp"

#include <atomic>
#include <cmath>

namespace qy::capture::screen {

namespace {
std::atomic<Backend*> g_override{nullptr};
}

std::unique_ptr<Backend> make_backend() {
    if (platform::is_wayland()) return std::make_unique<platform::wayland::WaylandBackend>();
    return std::make_unique<platform::x11::X11Backend>();
}

Backend& thread_backend() {
    // Read on each call, so an override also reaches threads that already made their own backend.
    // It is a plain pointer: whoever sets it keeps the object alive.
    if (Backend* b = g_override.load(std::memory_order_acquire)) return *b;
    thread_local std::unique_ptr<Backend> own = make_backend();
    return *own;
}

void set_backend_override(Backend* backend) {
    g_override.store(backend, std::memory_order_release);
}

LogicalGeometry logical_geometry(std::int64_t x, std::int64_t y, std::int64_t width,
                                 std::int64_t height, float scale) {
    // A zero, negative or non-finite scale counts as 1; a width of 3840 at scale 2 gives 1920.
    const double s = (std::isfinite(scale) && scale > 0) ? scale : 1.0;
    return {saturate_cast<std::int32_t>(static_cast<double>(x) / s),
            saturate_cast<std::int32_t>(static_cast<double>(y) / s),
            saturate_cast<std::uint32_t>(static_cast<double>(width) / s),
            saturate_cast<std::uint32_t>(static_cast<double>(height) / s)};
}

}  // namespace qy::capture::screen
