#pragma once
// The desktop's top-level windows, front-most first, in logical pixels: from
// the backend (a window manager's list), else from a walk of the X11 window
// tree. Nothing fails: an unreadable field falls back, an unreadable window
// is skipped, an unreadable list is empty.

#include "capture/platform/backend.hpp"
#include "capture/platform/x11/fallback_windows.hpp"
#include "capture/types.hpp"

#include <optional>
#include <vector>

namespace qy::capture::screen {

Result<std::vector<WindowInfo>> windows();
Result<std::vector<WindowInfo>> windows(platform::Backend& backend);

// windows() without those of process `pid`, order kept.
Result<std::vector<WindowInfo>> windows_excluding_pid(std::uint32_t pid);

// The front-most window containing the logical point whose pid is not
// `exclude_pid`; none when nothing matches or the list cannot be read.
std::optional<WindowInfo> window_at(std::int32_t x, std::int32_t y,
                                    std::optional<std::uint32_t> exclude_pid);
std::optional<WindowInfo> window_at(const std::vector<WindowInfo>& list, std::int32_t x,
                                    std::int32_t y, std::optional<std::uint32_t> exclude_pid);

// The focused window of another process, else the front-most one of another
// process; none when there is no such window.
std::optional<WindowInfo> frontmost_window();
std::optional<WindowInfo> frontmost_window(platform::Backend& backend, std::uint32_t own_pid);

// The tree walk's records as WindowInfo at `scale`: logical sizes under 2
// and windows off every monitor (when there are monitors) are dropped.
std::vector<WindowInfo> linux_fallback_windows(const std::vector<platform::x11::RawWindow>& raw,
                                               const std::vector<MonitorInfo>& monitors,
                                               float scale);

// A physical window rectangle in logical pixels at `scale`: both edges
// divided and rounded to nearest (halves away from zero).
core::IRect logical_window_rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                float scale);

}  // namespace qy::capture::screen
