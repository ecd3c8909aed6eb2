#pragma once
// The Wayland capture backend: monitors from wl_output and xdg-output
// (logical geometry, and the scale as the output's physical width over its
// logical width), pixels through wlr-screencopy where the compositor offers
// it and through the desktop portal where it does not. Wayland gives clients
// no window list, so listing windows fails and the caller's X11 fallback
// answers (XWayland's windows, or none). No X11 connection is opened here.
// One instance owns its compositor connection and opens it anew after a
// failure.

#include "capture/platform/backend.hpp"
#include "capture/platform/wayland/connection.hpp"

#include <memory>

namespace qy::capture::platform::wayland {

// Whether screencopy may be used when the compositor offers it (tests refuse
// it to reach the portal, as on GNOME or KDE).
enum class Screencopy { Use, Refuse };

class WaylandBackend final : public platform::Backend {
public:
    // `timeout` bounds every wait on the compositor.
    explicit WaylandBackend(Screencopy screencopy = Screencopy::Use,
                            std::chrono::milliseconds timeout = Connection::k_timeout);
    ~WaylandBackend() override;

    Result<std::vector<platform::MonitorHandle>> list_monitors() override;
    std::uint32_t monitor_id(const platform::MonitorHandle& m) override;
    Result<std::string> monitor_name(const platform::MonitorHandle& m) override;
    Result<float> monitor_scale(const platform::MonitorHandle& m) override;
    Result<std::int32_t> monitor_x(const platform::MonitorHandle& m) override;
    Result<std::int32_t> monitor_y(const platform::MonitorHandle& m) override;
    Result<std::uint32_t> monitor_width(const platform::MonitorHandle& m) override;
    Result<std::uint32_t> monitor_height(const platform::MonitorHandle& m) override;
    Result<bool> monitor_is_primary(const platform::MonitorHandle& m) override;

    Result<core::RgbaImage> capture_monitor(const platform::MonitorHandle& m) override;
    // Not offered: the full capture with crop is the Wayland way (an empty
    // image says so).
    Result<core::RgbaImage> capture_monitor_region(const platform::MonitorHandle& m,
                                                   std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width,
                                                   std::uint32_t height) override;

    Result<std::vector<platform::WindowHandle>> list_windows() override;
    Result<bool> window_minimized(platform::WindowHandle w) override;
    Result<std::int32_t> window_x(platform::WindowHandle w) override;
    Result<std::int32_t> window_y(platform::WindowHandle w) override;
    Result<std::uint32_t> window_width(platform::WindowHandle w) override;
    Result<std::uint32_t> window_height(platform::WindowHandle w) override;
    Result<std::uint32_t> window_pid(platform::WindowHandle w) override;
    Result<std::string> window_app_name(platform::WindowHandle w) override;
    Result<std::string> window_title(platform::WindowHandle w) override;
    Result<bool> window_is_focused(platform::WindowHandle w) override;

private:
    Result<Connection*> connection();
    Result<Output*> find(const platform::MonitorHandle& m);

    Screencopy m_screencopy;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<Connection> m_conn;
};

// What one output reports, as the monitor list reads it.
struct OutputGeometry {
    float scale = 1.0f;
    core::IRect rect;  // logical
};
OutputGeometry output_geometry(const Output& o);

// The mean of every k x k block, opaque: a picture enlarged k times, back
// at its own size.
core::RgbaImage shrink(const core::RgbaImage& img, std::uint32_t k);

}  // namespace qy::capture::platform::wayland
