#pragma once
// Which monitors exist and where: the monitor list in logical pixels, the
// monitor a rectangle overlaps most and the one under a point.

#include "capture/platform/backend.hpp"
#include "capture/types.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace qy::capture::screen {

inline constexpr std::string_view k_log_target = "quillotype::capture::screen";

// Monitors with their backend handles, in the backend's order. A monitor
// whose geometry cannot be read is skipped with a warning; fails with
// "cannot enumerate monitors: …" or "no monitors found".
Result<std::vector<std::pair<platform::MonitorHandle, MonitorInfo>>> all_monitors(
    platform::Backend& backend);
Result<std::vector<std::pair<platform::MonitorHandle, MonitorInfo>>> all_monitors();

// all_monitors without the handles.
Result<std::vector<MonitorInfo>> monitors(platform::Backend& backend);
Result<std::vector<MonitorInfo>> monitors();

// The id of the monitor overlapping `r` most (the later one on a tie); none
// when no monitor overlaps by a positive area.
std::optional<std::uint32_t> best_monitor(const core::IRect& r,
                                          const std::vector<MonitorInfo>& list);

// The first monitor containing the logical point, else the first primary
// one, else the first; none when the list cannot be read or is empty.
std::optional<MonitorInfo> monitor_at(std::int32_t x, std::int32_t y);
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& list, std::int32_t x,
                                      std::int32_t y);

}  // namespace qy::capture::screen
