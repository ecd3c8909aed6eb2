/*
 * Turns window lists into WindowInfo records in logical pixels and answers which window lies under
 * a point or has the focus. The backend's list and the X11 fallback go through the same scaling,
 * monitor match and z-order numbering, so callers cannot tell them apart by shape. The lookups
 * lean on the list running front to back and take the first entry that fits. Nothing is cached: a
 * lookup without a given list enumerates the desktop again.
 */
#include "capture/screen/windows.hpp"

#include "capture/platform/session.hpp"
#include "capture/screen/monitors.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>

namespace qy::capture::screen {

namespace {

std::int32_t round_i32(float v) { return saturate_cast<std::int32_t>(std::round(v)); }

// Subtracts in 64 bits because the gap between two 32-bit edges can exceed the signed range:
// 2147483647 - (-1) still fits the unsigned result. Reversed edges give 0 instead of wrapping
// round.
std::uint32_t positive_diff(std::int32_t hi, std::int32_t lo) {
    const std::int64_t d = std::int64_t{hi} - lo;
    return d > 0 ? static_cast<std::uint32_t>(d) : 0;
}

}  // namespace

core::IRect logical_window_rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                float s) {
    // At scale 1 the integers pass through untouched, since a float cannot hold every integer
    // above 2^24.
    if (std::fabs(s - 1.0f) < std::numeric_limits<float>::epsilon()) return {x, y, w, h};
    const float k = 1.0f / s;
    const std::int32_t left = round_i32(static_cast<float>(x) * k);
    const std::int32_t top = round_i32(static_cast<float>(y) * k);
    // The far edge is rounded, not the size, so windows that touch still touch after scaling. With
    // x = 101, w = 101 and scale 2, left is 50.5, rounded to 51, right is 101 and the width 50;
    // rounding the width alone would give 51 and end at 102.
    const std::int32_t rt = round_i32(static_cast<float>(core::sat_add(x, w)) * k);
    const std::int32_t bot = round_i32(static_cast<float>(core::sat_add(y, h)) * k);
    return {left, top, positive_diff(rt, left), positive_diff(bot, top)};
}

std::vector<WindowInfo> linux_fallback_windows(const std::vector<platform::x11::RawWindow>& raw,
                                               const std::vector<MonitorInfo>& monitors,
                                               float scale) {
    std::vector<WindowInfo> out;
    const auto n = static_cast<std::uint32_t>(raw.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto& r = raw[i];
        const core::IRect l = logical_window_rect(r.x, r.y, r.width, r.height, scale);
        if (l.w < 2 || l.h < 2) continue;
        const auto monitor = best_monitor(l, monitors);
        // An empty monitor list says nothing about position, so the window is then kept without a
        // monitor.
        if (!monitor && !monitors.empty()) continue;
        WindowInfo w;
        w.title = r.title;
        w.app_name = r.app_name;
        w.monitor = monitor;
        w.id = r.id;
        w.pid = r.pid;
        w.x = l.x;
        w.y = l.y;
        w.width = l.w;
        w.height = l.h;
        // Counted from the place in the raw list, so the front window has the highest number and
        // skipped windows leave gaps: of four with the second dropped, 4, 2 and 1 remain.
        w.z_order = n - i;
        out.push_back(std::move(w));
    }
    return out;
}

Result<std::vector<WindowInfo>> windows(platform::Backend& b) {
    // A failed monitor query becomes an empty list, which also turns off the off-monitor filter
    // below.
    const std::vector<MonitorInfo> mons = monitors(b).value_or(std::vector<MonitorInfo>{});
    auto handles = b.list_windows();
    if (!handles) {
        log::debug(k_log_target, "window enumeration failed ({}), using the X11 fallback",
                   handles.error().to_string());
        return linux_fallback_windows(platform::x11::fallback_windows(), mons,
                                      platform::global_scale());
    }
    const float scale = platform::global_scale();
    std::vector<WindowInfo> out;
    const auto n = static_cast<std::uint32_t>(handles->size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const platform::WindowHandle h = (*handles)[i];
        // A window whose minimized state cannot be read is treated as visible.
        if (b.window_minimized(h).value_or(false)) continue;
        auto x = b.window_x(h);
        auto y = b.window_y(h);
        auto w = b.window_width(h);
        auto hh = b.window_height(h);
        if (!x || !y || !w || !hh) continue;
        // Measured before scaling, unlike in the fallback: a window 2 pixels wide at x = 0 and
        // scale 2 stays, with a logical width of 1.
        if (*w < 2 || *hh < 2) continue;
        const core::IRect l = logical_window_rect(*x, *y, *w, *hh, scale);
        const auto monitor = best_monitor(l, mons);
        if (!monitor && !mons.empty()) continue;
        WindowInfo info;
        info.pid = b.window_pid(h).value_or(0);
        info.app_name = b.window_app_name(h).value_or(std::string{});
        info.title = b.window_title(h).value_or(std::string{});
        info.monitor = monitor;
        info.id = h.id;
        info.x = l.x;
        info.y = l.y;
        info.width = l.w;
        info.height = l.h;
        info.z_order = n - i;
        out.push_back(std::move(info));
    }
    return out;
}

Result<std::vector<WindowInfo>> windows() { return windows(platform::thread_backend()); }

Result<std::vector<WindowInfo>> windows_excluding_pid(std::uint32_t pid) {
    auto list = QY_TRY(windows());
    // The remaining entries keep the z_order they had in the full list.
    std::erase_if(list, [&](const WindowInfo& w) { return w.pid == pid; });
    return list;
}

std::optional<WindowInfo> window_at(const std::vector<WindowInfo>& list, std::int32_t x,
                                    std::int32_t y, std::optional<std::uint32_t> exclude_pid) {
    for (const WindowInfo& w : list) {
        if (exclude_pid && w.pid == *exclude_pid) continue;
        if (w.rect().contains(x, y)) return w;
    }
    return std::nullopt;
}

std::optional<WindowInfo> window_at(std::int32_t x, std::int32_t y,
                                    std::optional<std::uint32_t> exclude_pid) {
    auto list = windows();
    if (!list) return std::nullopt;
    return window_at(*list, x, y, exclude_pid);
}

// Focus is asked per handle, so the handles are listed a second time and matched to the filtered
// records by id. An unreadable focus state counts as not focused. If listing fails, as it does
// when the records came from the X11 fallback, or no match has the focus, the first record is
// used.
std::optional<WindowInfo> frontmost_window(platform::Backend& b, std::uint32_t own_pid) {
    auto list = windows(b);
    if (!list) return std::nullopt;
    std::erase_if(*list, [&](const WindowInfo& w) { return w.pid == own_pid; });
    if (auto handles = b.list_windows()) {
        for (const platform::WindowHandle h : *handles) {
            for (const WindowInfo& w : *list) {
                if (w.id != h.id) continue;
                if (b.window_is_focused(h).value_or(false)) return w;
                break;
            }
        }
    }
    if (list->empty()) return std::nullopt;
    return list->front();
}

std::optional<WindowInfo> frontmost_window() {
    return frontmost_window(platform::thread_backend(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace qy::capture::screen
