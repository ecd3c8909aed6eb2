/*
 * Serves monitor and window queries from tables that the test fills in, and hands captures to
 * functions the test supplies. Listing returns small handles, and each getter uses its handle to
 * find the table entry and reads one optional field, where an empty one becomes an error. Monitor
 * handles hold a position in the table while window handles hold an id, so the two react
 * differently when a table changes after listing. Nothing here is locked.
 */
#pragma once
// A scripted capture backend: monitors and windows as plain tables, where any
// field can be made unreadable, and counters of what was asked.

#include "capture/platform/backend.hpp"

// Cases name only the fields they change; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qy::capture::test {

// An empty optional makes just that getter fail, while the others still answer. The id is not
// optional, so it can always be read.
struct FakeMonitor {
    std::uint32_t id = 1;
    std::optional<std::string> name = "Monitor";
    // Unread on the second reading (the blank-name rule reads twice).
    std::optional<std::string> second_name;
    // Applies from the second reading on and wins over second_name when both are set.
    bool second_read_fails = false;
    std::optional<float> scale = 1.0f;
    std::optional<std::int32_t> x = 0, y = 0;
    std::optional<std::uint32_t> width = 1920, height = 1080;
    std::optional<bool> primary = false;
};

// Give each window its own id: lookups go by id and stop at the first match, so a later window
// with the same id would never be read.
struct FakeWindow {
    std::uint32_t id = 1;
    std::optional<bool> minimized = false;
    std::optional<std::int32_t> x = 0, y = 0;
    std::optional<std::uint32_t> width = 100, height = 100;
    std::optional<std::uint32_t> pid = 1000;
    std::optional<std::string> app_name = "app";
    std::optional<std::string> title = "title";
    std::optional<bool> focused = false;
};

class FakeBackend : public platform::Backend {
public:
    // Do not reorder or shrink this between listing and reading, since a handle is an index into
    // it.
    std::vector<FakeMonitor> monitors;
    bool monitors_fail = false;
    std::vector<FakeWindow> windows;
    bool windows_fail = false;

    // Pixels: full captures call `full` (default: fails), region captures
    // call `region` (default: fails).
    std::function<Result<core::RgbaImage>(const FakeMonitor&)> full;
    std::function<Result<core::RgbaImage>(const FakeMonitor&, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t)>
        region;

    // The counters go up before any check for failure, so failed calls are counted too.
    int list_monitor_calls = 0;
    int full_calls = 0;
    int region_calls = 0;
    // Counted by monitor id, not by table position. Two monitors left at the default id of 1 share
    // a count, and the first reading of one may then be treated as the second of the other.
    std::map<std::uint32_t, int> name_reads;

    Result<std::vector<platform::MonitorHandle>> list_monitors() override {
        ++list_monitor_calls;
        if (monitors_fail) return fail("fake monitors unavailable");
        std::vector<platform::MonitorHandle> out;
        // The key is the position rather than the id, so monitors with equal ids can still be told
        // apart.
        for (std::size_t i = 0; i < monitors.size(); ++i) out.push_back({i});
        return out;
    }
    std::uint32_t monitor_id(const platform::MonitorHandle& m) override { return mon(m).id; }
    Result<std::string> monitor_name(const platform::MonitorHandle& m) override {
        const FakeMonitor& f = mon(m);
        // The first reading gives 1 and uses name. Later ones use the second-reading fields if set
        // and otherwise fall through to name, so by default each reading gives the same answer.
        const int n = ++name_reads[f.id];
        if (n >= 2) {
            if (f.second_read_fails) return fail("name unreadable");
            if (f.second_name) return *f.second_name;
        }
        return field(f.name, "name");
    }
    Result<float> monitor_scale(const platform::MonitorHandle& m) override { return field(mon(m).scale, "scale"); }
    Result<std::int32_t> monitor_x(const platform::MonitorHandle& m) override { return field(mon(m).x, "x"); }
    Result<std::int32_t> monitor_y(const platform::MonitorHandle& m) override { return field(mon(m).y, "y"); }
    Result<std::uint32_t> monitor_width(const platform::MonitorHandle& m) override { return field(mon(m).width, "width"); }
    Result<std::uint32_t> monitor_height(const platform::MonitorHandle& m) override { return field(mon(m).height, "height"); }
    Result<bool> monitor_is_primary(const platform::MonitorHandle& m) override { return field(mon(m).primary, "primary"); }

    Result<core::RgbaImage> capture_monitor(const platform::MonitorHandle& m) override {
        ++full_calls;
        if (!full) return fail("fake full capture unavailable");
        return full(mon(m));
    }
    Result<core::RgbaImage> capture_monitor_region(const platform::MonitorHandle& m, std::uint32_t x,
                                                   std::uint32_t y, std::uint32_t w,
                                                   std::uint32_t h) override {
        ++region_calls;
        if (!region) return fail("fake region capture unavailable");
        // The rectangle is passed on as received, with no check against the monitor's size, so a
        // test can see exactly what was asked for.
        return region(mon(m), x, y, w, h);
    }

    Result<std::vector<platform::WindowHandle>> list_windows() override {
        if (windows_fail) return fail("fake windows unavailable");
        std::vector<platform::WindowHandle> out;
        // The id is stored, so a window is still found after the table has been reordered.
        for (const auto& w : windows) out.push_back({w.id});
        return out;
    }
    Result<bool> window_minimized(platform::WindowHandle w) override { return field(win(w).minimized, "minimized"); }
    Result<std::int32_t> window_x(platform::WindowHandle w) override { return field(win(w).x, "x"); }
    Result<std::int32_t> window_y(platform::WindowHandle w) override { return field(win(w).y, "y"); }
    Result<std::uint32_t> window_width(platform::WindowHandle w) override { return field(win(w).width, "width"); }
    Result<std::uint32_t> window_height(platform::WindowHandle w) override { return field(win(w).height, "height"); }
    Result<std::uint32_t> window_pid(platform::WindowHandle w) override { return field(win(w).pid, "pid"); }
    Result<std::string> window_app_name(platform::WindowHandle w) override { return field(win(w).app_name, "app"); }
    Result<std::string> window_title(platform::WindowHandle w) override { return field(win(w).title, "title"); }
    Result<bool> window_is_focused(platform::WindowHandle w) override { return field(win(w).focused, "focus"); }

private:
    // A key past the end of the table throws std::out_of_range.
    const FakeMonitor& mon(const platform::MonitorHandle& m) const { return monitors.at(m.key); }
    const FakeWindow& win(platform::WindowHandle h) const {
        for (const auto& w : windows)
            if (w.id == h.id) return w;
        // An id that is not in the table reads the first window; with an empty table, at() throws.
        return windows.at(0);
    }
    // The label only goes into the message: an empty title gives "fake title unreadable". A value
    // that is present is returned as a copy.
    template <typename T>
    static Result<T> field(const std::optional<T>& v, const char* what) {
        if (!v) return fail("fake {} unreadable", what);
        return *v;
    }
};

// An image whose pixel (x, y) is (x, y, x ^ y, 255), each mod 256.
inline core::RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    auto img = QY_MUST(core::RgbaImage::create(w, h));
    // The casts keep the low 8 bits, so pixel (300, 5) is (44, 5, 41, 255). Within any 256 by 256
    // area no two pixels are equal, so a shifted or wrongly cropped capture shows up in a
    // comparison.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>(x ^ y), 255});
    return img;
}

}  // namespace qy::capture::test
