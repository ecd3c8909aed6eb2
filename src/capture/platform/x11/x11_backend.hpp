#pragma once
// The X11 capture backend: RandR 1.5 monitors (the whole screen as one
// monitor where RandR has none), the scale factor from Xft.dpi, pixels
// through an X11Grabber, and the EWMH window list of a running window
// manager. One instance owns its connections; it reconnects after a failure.

#include "capture/platform/x11/connection.hpp"
#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/screen/backend.hpp"

#include <map>
#include <optional>
#include <string_view>

namespace qy::capture::platform::x11 {

class X11Backend final : public screen::Backend {
public:
    X11Backend();
    ~X11Backend() override;

    Result<std::vector<screen::MonitorHandle>> list_monitors() override;
    std::uint32_t monitor_id(const screen::MonitorHandle& m) override;
    Result<std::string> monitor_name(const screen::MonitorHandle& m) override;
    Result<float> monitor_scale(const screen::MonitorHandle& m) override;
    Result<std::int32_t> monitor_x(const screen::MonitorHandle& m) override;
    Result<std::int32_t> monitor_y(const screen::MonitorHandle& m) override;
    Result<std::uint32_t> monitor_width(const screen::MonitorHandle& m) override;
    Result<std::uint32_t> monitor_height(const screen::MonitorHandle& m) override;
    Result<bool> monitor_is_primary(const screen::MonitorHandle& m) override;

    Result<core::RgbaImage> capture_monitor(const screen::MonitorHandle& m) override;
    Result<core::RgbaImage> capture_monitor_region(const screen::MonitorHandle& m,
                                                   std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width,
                                                   std::uint32_t height) override;

    Result<std::vector<screen::WindowHandle>> list_windows() override;
    Result<bool> window_minimized(screen::WindowHandle w) override;
    Result<std::int32_t> window_x(screen::WindowHandle w) override;
    Result<std::int32_t> window_y(screen::WindowHandle w) override;
    Result<std::uint32_t> window_width(screen::WindowHandle w) override;
    Result<std::uint32_t> window_height(screen::WindowHandle w) override;
    Result<std::uint32_t> window_pid(screen::WindowHandle w) override;
    Result<std::string> window_app_name(screen::WindowHandle w) override;
    Result<std::string> window_title(screen::WindowHandle w) override;
    Result<bool> window_is_focused(screen::WindowHandle w) override;

private:
    Result<Connection*> connection();
    std::optional<xcb_atom_t> cached_atom(std::string_view name);
    Result<xcb_translate_coordinates_reply_t> origin(screen::WindowHandle w);
    Result<xcb_get_geometry_reply_t> geometry(screen::WindowHandle w);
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
