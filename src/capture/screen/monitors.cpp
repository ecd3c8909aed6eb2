/*
 * Builds the monitor list from a backend and answers which monitor belongs to a rectangle or a
 * point. The other list functions rest on all_monitors(), which reads the handles one by one and
 * leaves out those whose position or size fails. The overloads without a backend use the calling
 * thread's own, and the lookups that take a list work on that list alone.
 */
#include "capture/screen/monitors.hpp"

#include "core/basics/log.hpp"

#include <cmath>

namespace qy::capture::screen {

namespace {

// An empty string counts as blank too, since the loop then finds nothing to object to.
bool blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

Result<MonitorInfo> read_monitor(platform::Backend& b, const platform::MonitorHandle& h) {
    MonitorInfo m;
    m.id = b.monitor_id(h);
    // A failed first read is tried again as well. Only when the second read fails is the name made
    // from the id, such as "Display 7" for id 7.
    if (auto name = b.monitor_name(h); name && !blank(*name)) {
        m.name = std::move(*name);
    } else if (auto again = b.monitor_name(h)) {
        // A blank name that reads the same twice is what the monitor is called.
        m.name = std::move(*again);
    } else {
        m.name = fmt::format("Display {}", m.id);
    }
    const auto scale = b.monitor_scale(h);
    m.scale = (scale && std::isfinite(*scale) && *scale > 0) ? *scale : 1.0f;
    // Position and size have no sensible default, so a failure here gives up the monitor, while
    // name, scale and the primary flag fall back to substitutes.
    m.x = QY_TRY_CTX(b.monitor_x(h), "monitor x");
    m.y = QY_TRY_CTX(b.monitor_y(h), "monitor y");
    m.width = QY_TRY_CTX(b.monitor_width(h), "monitor width");
    m.height = QY_TRY_CTX(b.monitor_height(h), "monitor height");
    m.is_primary = b.monitor_is_primary(h).value_or(false);
    return m;
}

}  // namespace

Result<std::vector<std::pair<platform::MonitorHandle, MonitorInfo>>> all_monitors(
    platform::Backend& backend) {
    auto handles = backend.list_monitors();
    if (!handles) return fail(std::move(handles.error().context("cannot enumerate monitors")));
    std::vector<std::pair<platform::MonitorHandle, MonitorInfo>> out;
    for (const platform::MonitorHandle& h : *handles) {
        auto m = read_monitor(backend, h);
        if (!m) {
            log::warn(k_log_target, "skipping monitor: {}", m.error().to_string());
            continue;
        }
        out.emplace_back(h, std::move(*m));
    }
    // Reached both when the backend lists nothing and when each listed monitor was skipped, so a
    // successful result has at least one entry.
    if (out.empty()) return fail("no monitors found");
    return out;
}

Result<std::vector<std::pair<platform::MonitorHandle, MonitorInfo>>> all_monitors() {
    return all_monitors(platform::thread_backend());
}

Result<std::vector<MonitorInfo>> monitors(platform::Backend& backend) {
    auto all = QY_TRY(all_monitors(backend));
    std::vector<MonitorInfo> out;
    out.reserve(all.size());
    for (auto& [h, m] : all) out.push_back(std::move(m));
    return out;
}

Result<std::vector<MonitorInfo>> monitors() { return monitors(platform::thread_backend()); }

std::optional<std::uint32_t> best_monitor(const core::IRect& r,
                                          const std::vector<MonitorInfo>& list) {
    std::optional<std::uint32_t> best;
    std::uint64_t best_area = 0;
    for (const MonitorInfo& m : list) {
        const std::uint64_t a = overlap(r, m.rect());
        // best_area starts at 0, so >= alone would accept a monitor that r does not touch; a > 0
        // rules that out. With overlaps of 0, 500 and 500 the third monitor wins.
        if (a > 0 && a >= best_area) {
            best = m.id;
            best_area = a;
        }
    }
    return best;
}

std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& list, std::int32_t x,
                                      std::int32_t y) {
    if (list.empty()) return std::nullopt;
    for (const MonitorInfo& m : list)
        if (m.rect().contains(x, y)) return m;
    for (const MonitorInfo& m : list)
        if (m.is_primary) return m;
    return list.front();
}

std::optional<MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) {
    // Asks the backend for the whole list on each call; with a list at hand, the other overload
    // saves that.
    auto list = monitors();
    if (!list) return std::nullopt;
    return monitor_at(*list, x, y);
}

}  // namespace qy::capture::screen
