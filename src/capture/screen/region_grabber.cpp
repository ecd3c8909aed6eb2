/*
 * Captures screen pixels, repeatedly from one fixed region or once from whole monitors. create()
 * picks the monitor for the region, and region_geometry() clips the region to it and works out the
 * matching physical rectangles. grab() goes from the X11 fast path through the backend's region
 * capture to a cropped full capture, and later calls skip a step that failed. grab_frame() first
 * tries to lend out a shared-memory frame and otherwise wraps what grab() returns. The free
 * functions at the end list the monitors afresh on each call.
 */
#include "capture/screen/region_grabber.hpp"

#include "capture/platform/session.hpp"
#include "capture/screen/monitors.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace qy::capture::screen {

namespace {

// Idle frames a grabber keeps: a recording has at most five alive (one
// composed, three queued for the encoder, one encoding).
constexpr std::size_t k_pooled_frames = 5;

// Round half away from zero in f32, saturating to i32 (NaN gives 0).
std::int32_t round_i32(float v) { return saturate_cast<std::int32_t>(std::round(v)); }

std::uint32_t positive_diff(std::int32_t hi, std::int32_t lo) {
    // Subtracted in 64 bits because the distance between two int32 values can exceed int32: from
    // -2000000000 to 2000000000 is 4000000000, which still fits the unsigned result.
    const std::int64_t d = std::int64_t{hi} - lo;
    return d > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(d, UINT32_MAX)) : 0;
}

}  // namespace

Result<RegionGeometry> region_geometry(const core::IRect& r, const MonitorInfo& m) {
    const std::int32_t left = std::max(r.x, m.x), rt = std::min(r.right(), m.rect().right());
    const std::int32_t top = std::max(r.y, m.y), bot = std::min(r.bottom(), m.rect().bottom());
    // Edges that merely touch count as no overlap, so g.rect has a width and height of at least 1
    // from here on.
    if (rt <= left || bot <= top) return fail("region {} is not on any monitor", r);
    RegionGeometry g;
    g.rect = {left, top, positive_diff(rt, left), positive_diff(bot, top)};

    const float s = (std::isfinite(m.scale) && m.scale > 0) ? m.scale : 1.0f;
    const std::int32_t rx = core::sat_add(left, -std::int64_t{m.x});
    const std::int32_t ry = core::sat_add(top, -std::int64_t{m.y});
    // Both edges are scaled and rounded, and the size is their difference, so neighbouring regions
    // meet without a gap. At scale 1.25 a region at 1 of width 1 runs from 1.25 to 2.5, rounded to
    // 1 and 3, so it is 2 wide, and the next region starts at 3. Rounding the width by itself
    // would give 1 and lose a column.
    const std::int32_t px1 = round_i32(static_cast<float>(rx) * s);
    const std::int32_t px2 = round_i32(static_cast<float>(std::int64_t{rx} + g.rect.w) * s);
    const std::int32_t py1 = round_i32(static_cast<float>(ry) * s);
    const std::int32_t py2 = round_i32(static_cast<float>(std::int64_t{ry} + g.rect.h) * s);
    // Relative to the monitor's corner, as the backend's region capture takes it; g.root adds the
    // corner for the X11 root window. With a monitor at x 1920, scale 1.5 and a region at x 2020,
    // physical x is 150 and root x is 2880 + 150 = 3030.
    g.physical = {px1, py1, positive_diff(px2, px1), positive_diff(py2, py1)};
    // The monitor's corner is taken as its logical corner times its scale.
    g.root = {core::sat_add(round_i32(static_cast<float>(m.x) * s), px1),
              core::sat_add(round_i32(static_cast<float>(m.y) * s), py1), g.physical.w,
              g.physical.h};
    return g;
}

Result<RegionGrabber> RegionGrabber::create(const core::IRect& r) {
    return create(r, platform::make_backend(), FastPath::Try);
}

Result<RegionGrabber> RegionGrabber::create(const core::IRect& r,
                                            std::unique_ptr<platform::Backend> backend,
                                            FastPath fast) {
    if (r.w == 0 || r.h == 0) return fail("capture region is empty");
    // An empty list is the grabber's own error; a failed query, or one that
    // leaves no readable monitor, passes its error on.
    if (auto listed = backend->list_monitors(); listed && listed->empty())
        return fail("no monitors");
    auto all = QY_TRY(all_monitors(*backend));
    // The largest overlap wins; on a tie (none at all included) the later one.
    std::size_t chosen = 0;
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint64_t a = overlap(r, all[i].second.rect());
        // When nothing overlaps, this still settles on the last monitor, and region_geometry()
        // then reports that the region is on none.
        if (a >= best) {
            best = a;
            chosen = i;
        }
    }
    const auto& [handle, monitor] = all[chosen];
    const RegionGeometry g = QY_TRY(region_geometry(r, monitor));

    RegionGrabber out;
    // The handle came from this backend, so the two are kept together for the later captures.
    out.m_backend = std::move(backend);
    out.m_monitor = monitor;
    out.m_handle = handle;
    out.m_rect = g.rect;
    out.m_physical = g.physical;
    // Without a usable X11 grabber m_x11 stays empty, which is no error: grab() then starts with
    // the backend.
    if (fast == FastPath::Try) {
        if (auto x11 = platform::x11::X11Grabber::create())
            out.m_x11.emplace(std::move(*x11), g.root);
    }
    // Under Wayland region capture is never tried, so grab() goes straight to the full capture and
    // crop.
    out.m_region_capture_off = platform::is_wayland();
    out.m_pool = std::make_shared<FramePool>(k_pooled_frames);
    return out;
}

std::optional<core::IRect> RegionGrabber::x11_rect() const {
    if (!m_x11) return std::nullopt;
    return m_x11->second;
}

Result<core::RgbaImage> RegionGrabber::grab() {
    if (m_x11) {
        const core::IRect& root = m_x11->second;
        auto frame = QY_TRY(m_pool->take(root.w, root.h));
        auto done = m_x11->first.grab_into(root, frame);
        if (done) return frame;
        // The buffer goes back to the pool on failure too, so that the next grab can reuse it.
        m_pool->give_back(std::move(frame));
        // Held segments become free once their frames are dropped, so this failure is returned and
        // the fast path kept.
        if (m_x11->first.all_segments_held()) return fail(std::move(done).error());
        log::debug(k_log_target,
                   "X11 fast capture failed, the screen-capture library takes over: {}",
                   done.error().to_string());
        // Any other failure drops the fast path for good, so later grabs do not repeat a failing
        // attempt.
        m_x11.reset();
    }
    // The backend takes unsigned offsets, and a negative one would wrap to a huge value. Such a
    // region goes to the full capture without switching region capture off.
    if (!m_region_capture_off && m_physical.x >= 0 && m_physical.y >= 0) {
        auto img = m_backend->capture_monitor_region(
            m_handle, static_cast<std::uint32_t>(m_physical.x),
            static_cast<std::uint32_t>(m_physical.y), m_physical.w, m_physical.h);
        // An image with no pixels counts as a failure as well, and either one switches region
        // capture off for later grabs.
        if (img && img->width() != 0 && img->height() != 0) return img;
        if (!img)
            log::debug(k_log_target, "region capture failed, using full capture with crop: {}",
                       img.error().to_string());
        m_region_capture_off = true;
    }
    return grab_inner();
}

Result<ScreenFrame> RegionGrabber::grab_frame() {
    if (m_x11 && m_x11->first.lends_server_order()) {
        auto frame = m_x11->first.grab_frame(m_x11->second);
        if (frame) return frame;
        // Frames held too long are the holder's fault, not the server's:
        // the fast path stays. Other failures go the way grab() goes.
        if (m_x11->first.all_segments_held()) return fail(std::move(frame).error());
    }
    // m_x11 is still set after a failed lend, so grab() tries it once more into a pooled image
    // before it gives the fast path up.
    auto image = QY_TRY(grab());
    return ScreenFrame(std::move(image), m_pool);
}

Result<core::RgbaImage> RegionGrabber::grab_inner() {
    auto full = m_backend->capture_monitor(m_handle);
    if (!full) return fail("screen capture failed: {}", full.error().to_string());
    // The crop gets the logical rectangle and the monitor, not m_physical.
    return platform::crop_to_region(*full, m_monitor, m_rect);
}

Result<std::vector<std::pair<MonitorInfo, core::RgbaImage>>> capture_all(
    platform::Backend& backend) {
    auto all = QY_TRY(all_monitors(backend));
    std::vector<std::pair<MonitorInfo, core::RgbaImage>> out;
    out.reserve(all.size());
    for (auto& [h, m] : all) {
        auto img = backend.capture_monitor(h);
        // One failing monitor fails the whole call and discards the images already taken, unlike a
        // monitor with unreadable geometry, which all_monitors() has left out before.
        if (!img) return fail("capturing monitor {} failed: {}", m.id, img.error().to_string());
        out.emplace_back(std::move(m), std::move(*img));
    }
    return out;
}

Result<std::vector<std::pair<MonitorInfo, core::RgbaImage>>> capture_all() {
    return capture_all(platform::thread_backend());
}

Result<core::RgbaImage> capture_monitor(platform::Backend& backend, std::uint32_t id) {
    auto all = QY_TRY(all_monitors(backend));
    for (auto& [h, m] : all) {
        if (m.id != id) continue;
        auto img = backend.capture_monitor(h);
        if (!img) return fail("capturing monitor {} failed: {}", id, img.error().to_string());
        return img;
    }
    // Also the answer for a monitor that the backend lists but whose geometry could not be read.
    return fail("monitor {} not found", id);
}

Result<core::RgbaImage> capture_monitor(std::uint32_t id) {
    return capture_monitor(platform::thread_backend(), id);
}

Result<core::RgbaImage> capture_region(const core::IRect& r) {
    // Builds a whole grabber for a single picture, monitor query included; for repeated grabs of
    // one region, keep a RegionGrabber.
    auto g = QY_TRY(RegionGrabber::create(r));
    return g.grab();
}

}  // namespace qy::capture::screen
