#pragma once
// The X11 capture backend: RandR 1.5 monitors (the whole screen as one
// monitor where RandR has none), the scale factor from Xft.dpi, pixels
// through an X11Grabber, and the EWMH window list of a running window
// manager. One instance owns its connections; it reconnects after a failure.

#include "capture/platform/backend.hpp"
#include "capture/platform/x11/connection.hpp"
#include "capture/platform/x11/x11_grabber.hpp"

#include <map>
#include <optional>
#include <string_view>

namespace qy::capture::platform::x11 {

class X11Backend final : public platform::Backend {
public:
    X11Backend();
    ~X11Backend() override;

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
    std::optional<xcb_atom_t> cached_atom(std::string_view name);
    Result<xcb_translate_coordinates_reply_t> origin(platform::WindowHandle w);
    Result<xcb_get_geometry_reply_t> geometry(platform::WindowHandle w);
    Result<X11Grabber*> grabber();

    std::optional<Connection> m_conn;
    std::map<std::string, xcb_atom_t, std::less<>> m_atoms;
    std::optional<X11Grabber> m_grabber;
    bool m_grabber_tried = false;
    float m_scale = 1.0f;
    // Filled by list_monitors: which monitors are primary.
    std::map<std::uint64_t, bool> m_primary;
};

// The scale factor a resource database gives: its Xft.dpi ÷ 96, none when
// the entry is absent or not a positive finite number.
std::optional<float> xft_scale(std::string_view resources);

}  // namespace qy::capture::platform::x11
