#pragma once
// The seam between the capture queries above (capture/screen) and a display
// server: a Backend lists monitors and windows and captures pixels. Every
// field is read on its own and may fail on its own, because the queries
// above fall back field by field. One backend instance owns its own server
// connection and is used by one thread at a time: thread_backend() gives
// each thread its own, and a RegionGrabber owns one made by make_backend().

#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qy::capture::platform {

// One monitor as a backend knows it. `key` identifies it to the backend;
// `physical` is the backend's own record of where its pixels are (root
// window pixels on X11, the output's buffer on Wayland).
struct MonitorHandle {
    std::uint64_t key = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MonitorHandle&) const = default;
};

// One top-level window: its native identifier.
struct WindowHandle {
    std::uint32_t id = 0;
    bool operator==(const WindowHandle&) const = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Monitors in the backend's order.
    virtual Result<std::vector<MonitorHandle>> list_monitors() = 0;
    virtual std::uint32_t monitor_id(const MonitorHandle& m) = 0;
    virtual Result<std::string> monitor_name(const MonitorHandle& m) = 0;
    virtual Result<float> monitor_scale(const MonitorHandle& m) = 0;
    // Logical geometry: physical values divided by the scale, truncated.
    virtual Result<std::int32_t> monitor_x(const MonitorHandle& m) = 0;
    virtual Result<std::int32_t> monitor_y(const MonitorHandle& m) = 0;
    virtual Result<std::uint32_t> monitor_width(const MonitorHandle& m) = 0;
    virtual Result<std::uint32_t> monitor_height(const MonitorHandle& m) = 0;
    virtual Result<bool> monitor_is_primary(const MonitorHandle& m) = 0;

    // The whole monitor as RGBA in physical pixels.
    virtual Result<core::RgbaImage> capture_monitor(const MonitorHandle& m) = 0;
    // A rectangle of the monitor, physical pixels relative to its top-left
    // corner. An empty image is allowed and means "not supported".
    virtual Result<core::RgbaImage> capture_monitor_region(const MonitorHandle& m, std::uint32_t x,
                                                           std::uint32_t y, std::uint32_t width,
                                                           std::uint32_t height) = 0;

    // Top-level windows, front-most first.
    virtual Result<std::vector<WindowHandle>> list_windows() = 0;
    virtual Result<bool> window_minimized(WindowHandle w) = 0;
    // Physical position and size.
    virtual Result<std::int32_t> window_x(WindowHandle w) = 0;
    virtual Result<std::int32_t> window_y(WindowHandle w) = 0;
    virtual Result<std::uint32_t> window_width(WindowHandle w) = 0;
    virtual Result<std::uint32_t> window_height(WindowHandle w) = 0;
    virtual Result<std::uint32_t> window_pid(WindowHandle w) = 0;
    virtual Result<std::string> window_app_name(WindowHandle w) = 0;
    virtual Result<std::string> window_title(WindowHandle w) = 0;
    virtual Result<bool> window_is_focused(WindowHandle w) = 0;
};

// A new backend for this session (Wayland or X11), with its own connection.
// Connecting happens lazily, so this never fails; the reads report it.
std::unique_ptr<Backend> make_backend();

// The calling thread's own backend, made on first use.
Backend& thread_backend();

// Tests: while set, thread_backend() returns `backend` on every thread (the
// caller keeps it alive and uses it from one thread). nullptr restores.
void set_backend_override(Backend* backend);

// Logical geometry of a physical rectangle: each value divided by the scale
// and truncated toward zero, saturating (what backends report).
core::IRect logical_geometry(std::int64_t x, std::int64_t y, std::int64_t width,
                             std::int64_t height, float scale);

// Rows [y0, y1) and columns [x0, x1) of the image at the image's own scale
// (its width ÷ the monitor's logical width), for the logical `rect` of
// monitor `m`; "region outside captured monitor image" when nothing is left.
Result<core::RgbaImage> crop_to_region(const core::RgbaImage& full, const MonitorInfo& m,
                                       const core::IRect& rect);

}  // namespace qy::capture::platform
