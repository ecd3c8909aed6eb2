/*
 * Turns a request and a monitor list into plain values for the recorder toolbar: pipeline options,
 * a window position and size, display strings and a frame colour. The functions keep no state
 * between calls. A position takes two steps, since the monitor that monitor_for finds for a region
 * is what place_near then uses as its bounds.
 */
#include "app/capture/helper/recorder_layout.hpp"

#include "app/capture/helper/countdown.hpp"
#include "capture/screen/monitors.hpp"
#include "core/basics/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qy::app::capture_ui::helper {

RecordOptions record_options(const std::string& output, const core::VideoOptions& video, const core::IRect& region) {
    RecordOptions o;
    o.output = output;
    // With the microphone off, the device field keeps its default even if the request names a
    // device.
    if (video.microphone) o.microphone_device = video.microphone_device.value_or("default");
    if (video.max_duration_secs) o.max_duration = std::chrono::seconds(*video.max_duration_secs);
    o.region = region;
    if (video.webcam) {
        // A NaN size takes the smallest overlay rather than none at all.
        const float size = std::isnan(video.webcam_size) ? 0.08f : std::clamp(video.webcam_size, 0.08f, 0.5f);
        o.webcam = WebcamSettings{video.webcam_device, size, video.webcam_corner, video.webcam_circular,
                                  video.webcam_border};
    }
    o.fps = std::clamp(video.fps, 5u, 60u);
    o.record_cursor = video.record_cursor;
    o.highlight_clicks = video.highlight_clicks;
    o.system_audio = video.system_audio;
    o.reduce_noise = video.reduce_noise;
    return o;
}

std::optional<qy::capture::MonitorInfo> monitor_for(const core::IRect& region,
                                                    const std::vector<qy::capture::MonitorInfo>& monitors) {
    // The sums are 64-bit because x + w / 2 can pass the 32-bit range near its end; the result is
    // then clamped, so x = 2147483000 with w = 2000 gives 2147483647 instead of wrapping.
    const std::int64_t cx = std::int64_t{region.x} + region.w / 2;
    const std::int64_t cy = std::int64_t{region.y} + region.h / 2;
    auto i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return qy::capture::screen::monitor_at(monitors, i32(cx), i32(cy));
}

core::Point place_near(const core::IRect& region, float width, float height,
                       const std::optional<qy::capture::MonitorInfo>& monitor) {
    float left = 4, top = 0, right = 1920, bottom = 1080;
    if (monitor) {
        left = static_cast<float>(monitor->x) + 4;
        top = static_cast<float>(monitor->y);
        right = static_cast<float>(monitor->x) + static_cast<float>(monitor->width);
        bottom = static_cast<float>(monitor->y) + static_cast<float>(monitor->height);
    }
    const float rx = static_cast<float>(region.x), ry = static_cast<float>(region.y);
    const float rw = static_cast<float>(region.w), rh = static_cast<float>(region.h);
    // With a 58-high window and bottom at 1080, a region at y = 900 and h = 100 gives 1012, which
    // fits. With h = 150 it gives 1062, too low, so the window goes above at 830. A full-screen
    // region leaves room on neither side and gives 1014, inside the region.
    float y = ry + rh + 12;
    if (y + height > bottom) {
        y = ry - height - 12;
        if (y < top) y = bottom - height - 8;
    }
    // The inner max keeps the upper bound from falling below left, which std::clamp requires; a
    // window wider than its monitor starts at left.
    const float x = std::clamp(rx + rw * 0.5f - width * 0.5f, left, std::max(right - width - 4, left));
    return {x, y};
}

ToolbarSize toolbar_size(bool wide, bool has_error) {
    ToolbarSize s = wide ? ToolbarSize{k_wide_toolbar_width, k_wide_toolbar_height} : ToolbarSize{};
    if (has_error) s.height += k_error_line_height;
    return s;
}

std::string timer_text(double seconds) {
    // Written as a negated test so that NaN also becomes 0.
    if (!(seconds > 0)) seconds = 0;
    const auto tenths = saturate_cast<std::uint64_t>(std::round(seconds * 10));
    // Both parts come from the same rounded integer: 125.34 s is 1253 tenths, so 2 minutes and 53
    // tenths, shown as "2:05.3".
    const std::uint64_t minutes = tenths / 600;
    const double rest = static_cast<double>(tenths % 600) / 10;
    return fmt::format("{}:{:04.1f}", minutes, rest);
}

std::string countdown_text(float remaining) {
    return fmt::format("Recording starts in {}", countdown_label(remaining));
}

shell::Color32 border_color(BorderState state) {
    switch (state) {
        case BorderState::Recording: return k_recording_red;
        case BorderState::Paused: return k_paused_amber;
        case BorderState::Waiting: break;
    }
    return k_waiting_orange;
}

}  // namespace qy::app::capture_ui::helper
