#pragma once
// Screen areas as RGBA images. A RegionGrabber is prepared once for a region
// and grabs it again and again, trying three ways fastest first and giving a
// failing way up for good: the X11 GetImage fast path, the backend's region
// capture, and the backend's full capture of the monitor cut down to the
// region. Under Wayland only the last way is used. The one-shot captures
// (capture_all, capture_monitor, capture_region) sit beside it.

#include "capture/platform/backend.hpp"
#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/frame_pool.hpp"
#include "capture/screen_frame.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qy::capture::screen {

// Whether a grabber may open the X11 fast path (tests turn it off to reach
// the backend's ways).
enum class FastPath { Try, Off };

class RegionGrabber {
public:
    // Prepares a grabber for a logical rectangle: the monitor it overlaps
    // most (the later one on a tie), the rectangle clipped to it and its
    // physical pixels. Fails with "capture region is empty", the monitor-list
    // error, "no monitors" or "region {rect} is not on any monitor".
    static Result<RegionGrabber> create(const core::IRect& r);
    // The same with a given backend (owned from now on).
    static Result<RegionGrabber> create(const core::IRect& r,
                                        std::unique_ptr<platform::Backend> backend,
                                        FastPath fast = FastPath::Try);

    // An RGBA image of rect(), physical pixels. A failure leaves the
    // grabber usable; the caller decides whether to try again. The fast
    // path's images come from pool(): give them back once done with them.
    Result<core::RgbaImage> grab();
    // The same as a frame for a recording: on the X11 fast path with the
    // server's usual byte order, the shared-memory segment the server wrote
    // into, lent until the frame is dropped; otherwise grab()'s image
    // (going back to pool() when dropped).
    Result<ScreenFrame> grab_frame();
    // The buffers the fast path grabs into; whoever holds a frame last
    // (another thread too) hands it back here.
    const std::shared_ptr<FramePool>& pool() const { return m_pool; }
    // The last way alone: full capture of the monitor, cropped.
    Result<core::RgbaImage> grab_inner();

    const MonitorInfo& monitor() const { return m_monitor; }
    const platform::MonitorHandle& handle() const { return m_handle; }
    // The requested rectangle clipped to monitor(), logical pixels.
    const core::IRect& rect() const { return m_rect; }
    // The same area in physical pixels relative to the monitor's corner.
    const core::IRect& physical() const { return m_physical; }
    // The fast path's root-window rectangle while that path is still used.
    std::optional<core::IRect> x11_rect() const;
    bool region_capture_off() const { return m_region_capture_off; }

private:
    RegionGrabber() = default;

    std::unique_ptr<platform::Backend> m_backend;
    MonitorInfo m_monitor;
    platform::MonitorHandle m_handle;
    std::optional<std::pair<platform::x11::X11Grabber, core::IRect>> m_x11;
    std::shared_ptr<FramePool> m_pool;
    core::IRect m_rect;
    core::IRect m_physical;
    bool m_region_capture_off = false;
};

// What RegionGrabber::create computes, for a chosen monitor: the clipped
// logical rectangle, the physical one relative to the monitor and the
// fast path's root rectangle. Fails when r does not meet the monitor.
struct RegionGeometry {
    core::IRect rect;
    core::IRect physical;
    core::IRect root;
};
Result<RegionGeometry> region_geometry(const core::IRect& r, const MonitorInfo& m);

// Every monitor's full image, in monitor-list order; the first failure ends
// the call with "capturing monitor {id} failed: {error}".
Result<std::vector<std::pair<MonitorInfo, core::RgbaImage>>> capture_all();
Result<std::vector<std::pair<MonitorInfo, core::RgbaImage>>> capture_all(
    platform::Backend& backend);

// One monitor's full image; "monitor {id} not found" for an unknown id.
Result<core::RgbaImage> capture_monitor(std::uint32_t id);
Result<core::RgbaImage> capture_monitor(platform::Backend& backend, std::uint32_t id);

// A RegionGrabber made for r and grabbed once.
Result<core::RgbaImage> capture_region(const core::IRect& r);

}  // namespace qy::capture::screen
