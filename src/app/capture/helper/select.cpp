// The Select request: frozen screens, direct answers and the composite of
// all screens.

#include "app/capture/helper/select.hpp"

#include "app/capture/helper/overlay_window.hpp"
#include "app/capture/helper/warm_start.hpp"
#include "app/frame/frame.hpp"

#include "capture/screen/monitors.hpp"
#include "capture/screen/pointer.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/windows.hpp"
#include "core/export/formats.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/resample.hpp"
#include "app/capture/helper/picture_file.hpp"
#include "core/basics/temp_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

namespace qy::app::capture_ui::helper {

namespace {

constexpr std::uint32_t k_min_window_side = 8;
// The helper waits this long first, so the menu or key that started the
// capture has gone from the screen.
constexpr std::chrono::milliseconds k_settle{120};

bool contains(const qy::capture::MonitorInfo& m, std::int32_t x, std::int32_t y) {
    const std::int64_t right = std::int64_t{m.x} + m.width;
    const std::int64_t bottom = std::int64_t{m.y} + m.height;
    return x >= m.x && x < right && y >= m.y && y < bottom;
}

template <class I>
I clamp_to(std::int64_t v) {
    return static_cast<I>(
        std::clamp<std::int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

// Whether the request shows the overlay: not for the selections that
// answer_without_window answers.
bool opens_overlay(const SelectRequest& request) {
    using core::SelectionKind;
    const auto& kind = request.selection;
    if (std::holds_alternative<SelectionKind::Fullscreen>(kind) ||
        std::holds_alternative<SelectionKind::AllScreens>(kind))
        return false;
    return !(std::holds_alternative<SelectionKind::PreviousRegion>(kind) &&
             request.previous_region);
}

}  // namespace

Result<FrozenScreens> freeze_screens(std::uint32_t exclude_pid, std::uint32_t own_pid) {
    FrozenScreens screens;
    if (auto p = qy::capture::screen::cursor_position())
        screens.pointer = std::array<std::int32_t, 2>{p->x, p->y};
    log_timing("pointer read");
    screens.monitors = QY_TRY(qy::capture::screen::capture_all());
    log_timing("monitors grabbed");
    auto windows =
        qy::capture::screen::windows_excluding_pid(exclude_pid != 0 ? exclude_pid : own_pid);
    if (windows) screens.windows = std::move(*windows);
    return screens;
}

Result<Overlay> prepare_overlay(const SelectRequest& request, FrozenScreens screens,
                                std::uint32_t own_pid) {
    if (screens.monitors.empty()) return fail("no monitors found");
    Overlay o;
    o.output_dir = request.output_dir;
    o.previous_region = request.previous_region;
    o.selection = request.selection;
    o.delay_secs = request.delay_secs;
    o.exclude_pid = request.exclude_pid;
    o.show_magnifier = request.show_magnifier;
    o.show_crosshairs = request.show_crosshairs;
    o.show_help = request.show_help;
    o.capture_cursor = request.capture_cursor;
    o.mode = request.mode;
    o.magnifier_on = request.show_magnifier;
    o.help_on = request.show_help;
    o.start_pointer = screens.pointer;
    o.slot = std::make_shared<ResultSlot>();
    for (auto& [monitor, image] : screens.monitors)
        o.shots.push_back(Shot{std::move(monitor), std::move(image), false});
    for (auto& w : screens.windows) {
        if (w.minimized || w.width < k_min_window_side || w.height < k_min_window_side) continue;
        if (w.pid == own_pid) continue;
        o.windows.push_back(std::move(w));
    }
    std::optional<std::size_t> home;
    if (o.start_pointer)
        for (std::size_t i = 0; i < o.shots.size() && !home; ++i)
            if (contains(o.shots[i].monitor, (*o.start_pointer)[0], (*o.start_pointer)[1]))
                home = i;
    for (std::size_t i = 0; i < o.shots.size() && !home; ++i)
        if (o.shots[i].monitor.is_primary) home = i;
    o.home_monitor = home.value_or(0);
    return o;
}

std::optional<HelperResponse> answer_without_window(Overlay& overlay) {
    if (std::holds_alternative<core::SelectionKind::Fullscreen>(overlay.selection))
        return produce(overlay, monitor_rect(overlay, overlay.home_monitor),
                       OverlayAction::CaptureImage);
    if (std::holds_alternative<core::SelectionKind::PreviousRegion>(overlay.selection) &&
        overlay.previous_region) {
        const core::IRect& g = *overlay.previous_region;
        const RectF r{{static_cast<float>(g.x), static_cast<float>(g.y)},
                      {static_cast<float>(std::int64_t{g.x} + g.w),
                       static_cast<float>(std::int64_t{g.y} + g.h)}};
        return produce(overlay, r, OverlayAction::CaptureImage);
    }
    if (std::holds_alternative<core::SelectionKind::AllScreens>(overlay.selection))
        return all_screens_composite(overlay);
    return std::nullopt;
}

HelperResponse all_screens_composite(const Overlay& overlay) {
    std::int64_t l = std::numeric_limits<std::int64_t>::max();
    std::int64_t t = l;
    std::int64_t r = std::numeric_limits<std::int64_t>::min();
    std::int64_t b = r;
    float scale = 1.0f;
    for (const auto& shot : overlay.shots) {
        const auto& m = shot.monitor;
        l = std::min<std::int64_t>(l, m.x);
        t = std::min<std::int64_t>(t, m.y);
        r = std::max<std::int64_t>(r, std::int64_t{m.x} + m.width);
        b = std::max<std::int64_t>(b, std::int64_t{m.y} + m.height);
        scale = std::max(scale, static_cast<float>(shot.image.width()) /
                                    static_cast<float>(std::max<std::uint32_t>(m.width, 1)));
    }
    const auto cw = std::max<std::uint32_t>(
        qy::saturate_round<std::uint32_t>(scale * static_cast<float>(r - l)), 1);
    const auto ch = std::max<std::uint32_t>(
        qy::saturate_round<std::uint32_t>(scale * static_cast<float>(b - t)), 1);
    auto made = [&]() -> Result<std::string> {
        auto canvas = QY_TRY(core::RgbaImage::create(cw, ch));
        canvas.fill({0, 0, 0, 255});
        for (const auto& shot : overlay.shots) {
            const auto& m = shot.monitor;
            const float own = static_cast<float>(shot.image.width()) /
                              static_cast<float>(std::max<std::uint32_t>(m.width, 1));
            core::RgbaImage resized;
            const core::RgbaImage* src = &shot.image;
            if (std::abs(own - scale) > 0.01f) {
                resized = QY_TRY(core::resample::resize(
                    shot.image,
                    std::max<std::uint32_t>(qy::saturate_round<std::uint32_t>(scale * m.width), 1),
                    std::max<std::uint32_t>(qy::saturate_round<std::uint32_t>(scale * m.height), 1),
                    core::resample::Filter::Lanczos3));
                src = &resized;
            }
            const std::int64_t ox =
                qy::saturate_round<std::int64_t>(scale * static_cast<float>(m.x - l));
            const std::int64_t oy =
                qy::saturate_round<std::int64_t>(scale * static_cast<float>(m.y - t));
            // Pixels beyond the canvas are dropped.
            const std::int64_t x0 = std::max<std::int64_t>(ox, 0);
            const std::int64_t x1 = std::min<std::int64_t>(ox + src->width(), cw);
            if (x1 <= x0) continue;
            for (std::uint32_t y = 0; y < src->height(); ++y) {
                const std::int64_t dy = oy + y;
                if (dy < 0 || dy >= ch) continue;
                std::memcpy(canvas.row(static_cast<std::uint32_t>(dy)) + x0 * 4,
                            src->row(y) + (x0 - ox) * 4, static_cast<std::size_t>(x1 - x0) * 4);
            }
        }
        return write_picture(overlay.output_dir, core::fresh_uuid_hex() + ".png", canvas);
    }();
    if (!made) return HelperResponse::error(made.error().to_string());
    ImageResult result;
    result.path = *made;
    result.region = core::IRect{clamp_to<std::int32_t>(l), clamp_to<std::int32_t>(t),
                          clamp_to<std::uint32_t>(r - l), clamp_to<std::uint32_t>(b - t)};
    result.scale = scale;
    result.capture_type = core::CaptureType::Fullscreen;
    result.window_title = "All Screens";
    return result;
}

HelperResponse run_select(const SelectRequest& request) {
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    // The settle wait and the grab run on a worker while this thread opens
    // the overlay's windows, hidden, on the monitors as they are now: on a
    // software GL that start-up takes longer than both.
    auto frozen = std::async(std::launch::async, [&request, own_pid] {
        std::this_thread::sleep_for(k_settle);
        log_timing("settled");
        auto screens = freeze_screens(request.exclude_pid, own_pid);
        if (screens) log_timing("screens frozen");
        return screens;
    });
    // A helper started ahead has them open already; a request answered
    // without them leaves them for the process's end.
    OverlayWindows windows;
    if (opens_overlay(request)) windows = take_warm_overlay_windows();
    if (windows.empty() && opens_overlay(request))
        if (auto monitors = qy::capture::screen::monitors(); monitors && !monitors->empty())
            // A failure here shows again, with its message, when the overlay
            // opens its windows itself.
            if (auto opened = open_overlay_windows(*monitors, take_warm_frame()))
                windows = std::move(*opened);
    auto screens = frozen.get();
    if (!screens) return HelperResponse::error(screens.error().to_string());
    auto overlay = prepare_overlay(request, std::move(*screens), own_pid);
    if (!overlay) return HelperResponse::error(overlay.error().to_string());
    if (auto answer = answer_without_window(*overlay)) return std::move(*answer);
    auto slot = overlay->slot;
    if (auto ran = run_overlay(std::move(*overlay), std::move(windows)); !ran)
        return HelperResponse::error(ran.error().to_string());
    if (auto answer = slot->take()) return std::move(*answer);
    return response::Cancelled{};
}

}  // namespace qy::app::capture_ui::helper
