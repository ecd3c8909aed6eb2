/*
 * Answers monitor queries and takes monitor pictures over a single compositor connection that is
 * opened on first use and replaced once broken. A monitor handle carries the output's registry
 * name, and each query looks the output up again by it rather than keeping a pointer. Positions
 * and sizes go through output_geometry, which works in logical units, while captured pictures are
 * in physical pixels. A capture takes the screencopy path if it can; otherwise it crops the
 * portal's desktop picture and, where that was enlarged, averages it down with shrink. Window
 * queries all fail with the same error.
 */
#include "capture/platform/wayland/wayland_backend.hpp"

#include "capture/platform/backend.hpp"
#include "capture/platform/wayland/portal_screenshot.hpp"
#include "capture/platform/wayland/screencopy.hpp"
#include "core/basics/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qy::capture::platform::wayland {

// `k` must be at least 1. Columns and rows that do not fill a whole block are dropped: a width of
// 7 with `k` = 2 gives 3.
core::RgbaImage shrink(const core::RgbaImage& img, std::uint32_t k) {
    auto out = QY_MUST(core::RgbaImage::create(img.width() / k, img.height() / k));
    const std::uint32_t n = k * k;
    core::parallel_rows(
        out.height(),
        [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::uint8_t* d = out.row(y);
                for (std::uint32_t x = 0; x < out.width(); ++x) {
                    std::uint32_t sum[3] = {0, 0, 0};
                    for (std::uint32_t j = 0; j < k; ++j) {
                        // Start of the block in its source row, in bytes: with `k` = 2, output
                        // pixel 3 starts at source pixel 6, byte 24.
                        const std::uint8_t* s = img.row(y * k + j) + 4 * x * k;
                        for (std::uint32_t i = 0; i < k; ++i)
                            for (int c = 0; c < 3; ++c) sum[c] += s[4 * i + c];
                    }
                    // Adding half of `n` rounds to nearest instead of down: for `k` = 2, a sum of
                    // 10 gives (10 + 2) / 4 = 3.
                    for (int c = 0; c < 3; ++c)
                        d[4 * x + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
                    d[4 * x + 3] = 255;
                }
            }
        },
        16);
    return out;
}

// Prefers the logical size the compositor reported and falls back to dividing the mode by the
// integer scale. For 2560 physical pixels shown as 2048 logical ones the scale is 1.25, where
// wl_output could only say 2.
OutputGeometry output_geometry(const Output& o) {
    OutputGeometry g;
    const auto [pw, ph] = physical_size(o);
    if (o.has_logical && o.logical_width > 0 && o.logical_height > 0) {
        // xdg-output's logical size is what fractional scaling really gives;
        // wl_output's integer scale is only rounded up from it.
        g.scale = pw > 0 ? static_cast<float>(pw) / static_cast<float>(o.logical_width)
                         : static_cast<float>(std::max(o.integer_scale, 1));
        if (!std::isfinite(g.scale) || !(g.scale > 0)) g.scale = 1.0f;
        g.rect = {o.logical_x, o.logical_y, static_cast<std::uint32_t>(o.logical_width),
                  static_cast<std::uint32_t>(o.logical_height)};
        return g;
    }
    g.scale = static_cast<float>(std::max(o.integer_scale, 1));
    // Only the size is taken from this result; wl_output already gives its position in the
    // compositor's own space, so that is not scaled.
    const auto l = platform::logical_geometry(0, 0, pw, ph, g.scale);
    g.rect = {o.geometry_x, o.geometry_y, l.w, l.h};
    return g;
}

// Opens nothing, so constructing the backend can't fail; the first query that needs the compositor
// connects.
WaylandBackend::WaylandBackend(Screencopy screencopy, std::chrono::milliseconds timeout)
    : m_screencopy(screencopy), m_timeout(timeout) {}
WaylandBackend::~WaylandBackend() = default;

// The pointer is borrowed from `m_conn`. A later call may replace the connection, and then every
// Connection and Output pointer obtained earlier is dead, so none may be stored.
Result<Connection*> WaylandBackend::connection() {
    if (m_conn && !m_conn->broken()) return m_conn.get();
    // Cleared before the new attempt: if create fails, `m_conn` stays null and the next call tries
    // again.
    m_conn.reset();
    m_conn = QY_TRY(Connection::create(m_timeout));
    return m_conn.get();
}

// Looks up by registry name, so a handle still finds its output after a reconnect to the same
// compositor. An output unplugged since the handle was made gives an error.
Result<Output*> WaylandBackend::find(const platform::MonitorHandle& m) {
    Connection* c = QY_TRY(connection());
    Output* o = c->output(static_cast<std::uint32_t>(m.key));
    if (!o) return fail("output {} is gone", m.key);
    return o;
}

// [SECTION] Monitors

Result<std::vector<platform::MonitorHandle>> WaylandBackend::list_monitors() {
    Connection* c = QY_TRY(connection());
    // Outputs may have changed since the last look; read what was sent.
    QY_TRY(c->roundtrip());
    std::vector<platform::MonitorHandle> out;
    for (const auto& o : c->outputs()) {
        const auto [pw, ph] = physical_size(*o);
        if (pw <= 0 || ph <= 0) continue;  // announced but not yet described
        const OutputGeometry g = output_geometry(*o);
        // The position is logical but the size is physical. A 3840 x 2160 output at scale 2 is
        // listed as 3840 wide, while monitor_width answers 1920.
        out.push_back({o->global, g.rect.x, g.rect.y, static_cast<std::uint32_t>(pw),
                       static_cast<std::uint32_t>(ph)});
    }
    return out;
}

std::uint32_t WaylandBackend::monitor_id(const platform::MonitorHandle& m) {
    return static_cast<std::uint32_t>(m.key);
}

Result<std::string> WaylandBackend::monitor_name(const platform::MonitorHandle& m) {
    Output* o = QY_TRY(find(m));
    // Outputs get a name only from wl_output version 4 or xdg-output, so an empty one is reported
    // as an error.
    if (o->name.empty()) return fail("output {} has no name", m.key);
    return o->name;
}

// This and the four getters below answer from what the connection has already read; unlike
// list_monitors they do no roundtrip.
Result<float> WaylandBackend::monitor_scale(const platform::MonitorHandle& m) {
    return output_geometry(*QY_TRY(find(m))).scale;
}
Result<std::int32_t> WaylandBackend::monitor_x(const platform::MonitorHandle& m) {
    return output_geometry(*QY_TRY(find(m))).rect.x;
}
Result<std::int32_t> WaylandBackend::monitor_y(const platform::MonitorHandle& m) {
    return output_geometry(*QY_TRY(find(m))).rect.y;
}
Result<std::uint32_t> WaylandBackend::monitor_width(const platform::MonitorHandle& m) {
    return output_geometry(*QY_TRY(find(m))).rect.w;
}
Result<std::uint32_t> WaylandBackend::monitor_height(const platform::MonitorHandle& m) {
    return output_geometry(*QY_TRY(find(m))).rect.h;
}

Result<bool> WaylandBackend::monitor_is_primary(const platform::MonitorHandle& m) {
    // Wayland has no primary output; the one at the desktop's origin is
    // where a compositor puts its first.
    const OutputGeometry g = output_geometry(*QY_TRY(find(m)));
    // Mirrored outputs that share the origin all answer true.
    return g.rect.x == 0 && g.rect.y == 0;
}

// [SECTION] Pixels

Result<core::RgbaImage> WaylandBackend::capture_monitor(const platform::MonitorHandle& m) {
    Connection* c = QY_TRY(connection());
    // find goes through connection() again, but nothing is dispatched in between, so `o` belongs
    // to `c`.
    Output* o = QY_TRY(find(m));
    if (m_screencopy == Screencopy::Use && c->screencopy()) return screencopy_output(*c, *o);

    // The portal gives the whole desktop: cut this output out of it, at the
    // picture's own scale.
    const OutputGeometry mine = output_geometry(*o);
    // Bounding box of all outputs in logical units, seeded with the extremes so that the first
    // output with an area sets every edge. Outputs at x = -1280 (1280 wide) and x = 0 (1920 wide)
    // give left -1280, right 1920 and a width of 3200. The sums are done in 64 bits because x plus
    // width may exceed 32.
    std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
    std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
    for (const auto& other : c->outputs()) {
        const OutputGeometry g = output_geometry(*other);
        if (g.rect.empty()) continue;
        left = std::min<std::int64_t>(left, g.rect.x);
        top = std::min<std::int64_t>(top, g.rect.y);
        right = std::max<std::int64_t>(right, std::int64_t{g.rect.x} + g.rect.w);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{g.rect.y} + g.rect.h);
    }
    // Waits up to k_portal_timeout, not `m_timeout`: a person may have to answer first.
    auto desktop = portal_screenshot();
    if (!desktop)
        return fail(std::move(desktop.error().context(
            "the compositor offers no wlr-screencopy, and the screenshot portal failed")));
    // No output had an area, so there is nothing to cut by and the whole desktop is returned.
    if (right <= left || bottom <= top) return desktop;
    MonitorInfo whole;
    whole.x = static_cast<std::int32_t>(left);
    whole.y = static_cast<std::int32_t>(top);
    whole.width = static_cast<std::uint32_t>(right - left);
    whole.height = static_cast<std::uint32_t>(bottom - top);
    // `whole` tells the crop which logical area the picture covers; its left and top may be
    // negative, and `mine.rect` is in the same coordinates.
    auto cut = QY_TRY(platform::crop_to_region(*desktop, whole, mine.rect));
    // The desktop picture is at the largest output scale, so an output of a
    // smaller one comes back enlarged (and filtered) by the portal: a whole
    // multiple is averaged back to the output's own pixels.
    const auto [pw, ph] = physical_size(*o);
    if (pw <= 0 || ph <= 0) return cut;
    const auto w = static_cast<std::uint32_t>(pw), h = static_cast<std::uint32_t>(ph);
    // Shrinks only by one whole factor common to both directions. A 1920 x 1080 output cut out as
    // 3840 x 2160 has factor 2 and comes back at 1920 x 1080; a cut 2880 wide is no multiple of
    // 1920 and is returned as it is.
    if (cut.width() == w || cut.width() % w != 0 || cut.height() % h != 0 ||
        cut.width() / w != cut.height() / h)
        return cut;
    return shrink(cut, cut.width() / w);
}

Result<core::RgbaImage> WaylandBackend::capture_monitor_region(const platform::MonitorHandle&,
                                                               std::uint32_t, std::uint32_t,
                                                               std::uint32_t, std::uint32_t) {
    return core::RgbaImage{};
}

// [SECTION] Windows

namespace {
// Shared by all the window functions, so the caller gets the same reason whichever it asks.
Error no_window_list() { return error("a Wayland compositor lists no windows to its clients"); }
}  // namespace

Result<std::vector<platform::WindowHandle>> WaylandBackend::list_windows() {
    // An error rather than an empty list, which would read as a desktop with no windows open.
    return fail(no_window_list());
}
// list_windows hands out no handles, so this and the functions below ignore theirs and fail
// without touching the connection.
Result<bool> WaylandBackend::window_minimized(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::int32_t> WaylandBackend::window_x(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::int32_t> WaylandBackend::window_y(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::uint32_t> WaylandBackend::window_width(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::uint32_t> WaylandBackend::window_height(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::uint32_t> WaylandBackend::window_pid(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::string> WaylandBackend::window_app_name(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<std::string> WaylandBackend::window_title(platform::WindowHandle) {
    return fail(no_window_list());
}
Result<bool> WaylandBackend::window_is_focused(platform::WindowHandle) {
    return fail(no_window_list());
}

}  // namespace qy::capture::platform::wayland
