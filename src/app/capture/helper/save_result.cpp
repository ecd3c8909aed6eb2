/*
 * Saves a captured picture and builds the Image answer for it. The four-argument save_result
 * writes the file, then reads the monitor and window from the screen and hands them to the
 * five-argument one, which only fills in the answer and touches neither disk nor display. A failed
 * write ends it early with an Error answer.
 */
#include "app/capture/helper/save_result.hpp"

#include "capture/screen/monitors.hpp"
#include "capture/screen/windows.hpp"
#include "core/export/formats.hpp"

#include <unistd.h>

#include <cmath>

namespace qy::app::capture_ui::helper {

namespace {

std::optional<std::string> non_empty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

Result<void> write_image(const core::RgbaImage& image, const std::string& output) {
    const auto format = core::export_::from_path(output);
    // Only picture formats: a project file is not what a capture answers.
    if (!format || *format == core::export_::ImageFormat::Project)
        return fail("unknown file type: {}", output);
    return core::export_::save_image(image, output, {});
}

}  // namespace

// The sum is made in 64 bits, so a region left of the origin works too: x -100 with w 301 gives
// -100 + 150 = 50.
core::IPoint region_centre(const core::IRect& region) {
    return {static_cast<std::int32_t>(std::int64_t{region.x} + region.w / 2),
            static_cast<std::int32_t>(std::int64_t{region.y} + region.h / 2)};
}

ScreenFacts screen_facts(const core::IRect& region) {
    ScreenFacts facts;
    facts.monitor = qy::capture::screen::monitor_at(region.x, region.y);
    const auto [cx, cy] = region_centre(region);
    facts.window = qy::capture::screen::window_at(cx, cy, static_cast<std::uint32_t>(::getpid()));
    return facts;
}

HelperResponse save_result(const core::RgbaImage& image, const std::string& output, const core::IRect& region,
                           core::CaptureType type) {
    if (auto written = write_image(image, output); !written)
        return HelperResponse::error("saving capture: " + written.error().to_string());
    return save_result(image, output, region, type, screen_facts(region));
}

HelperResponse save_result(const core::RgbaImage& image, const std::string& output, const core::IRect& region,
                           core::CaptureType type, const ScreenFacts& facts) {
    (void)image;
    ImageResult r;
    r.path = output;
    r.region = region;
    r.scale = 1.0f;
    // Without a monitor, or with a scale that is NaN, infinite, zero or negative, the answer keeps
    // 1.0.
    if (facts.monitor && std::isfinite(facts.monitor->scale) && facts.monitor->scale > 0)
        r.scale = facts.monitor->scale;
    r.capture_type = type;
    if (facts.window) {
        // An empty name or title is answered as absent, not as an empty text.
        r.app_name = non_empty(facts.window->app_name);
        r.window_title = non_empty(facts.window->title);
    }
    return r;
}

}  // namespace qy::app::capture_ui::helper
