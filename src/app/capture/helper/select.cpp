// The Select request: frozen screens, direct answers and the composite of
// all screens.

#include "app/capture/helper/select.hpp"

#include "app/capture/helper/overlay_window.hpp"
#include "app/capture/helper/warm_start.hpp"
#include "app/frame/frame.hpp"

#include "capture/platform/x11/x11_grabber.hpp"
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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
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

// Every monitor's picture as capture_all takes it, on an X11 grabber kept
// for the thread. What costs in a grab is memory met for the first time:
// the server's first write into a shared-memory segment, our first read of
// it, and the pages of a fresh picture (each a page fault, slow on a busy
// machine). prepare() meets them all ahead, with a grab of every monitor
// whose pictures are kept to be written over by the next grab. Under
// Wayland (no X11 grabber) it is capture_all itself.
class MonitorGrabs {
public:
    static MonitorGrabs& of_this_thread() {
        thread_local MonitorGrabs grabs;
        return grabs;
    }

    Result<std::vector<std::pair<qy::capture::MonitorInfo, core::RgbaImage>>> grab() {
        qy::capture::platform::x11::X11Grabber* x11 = grabber();
        if (!x11) return qy::capture::screen::capture_all();
        auto all = QY_TRY(qy::capture::screen::all_monitors());
        std::vector<core::RgbaImage> ready = std::exchange(m_ready, {});
        std::vector<std::pair<qy::capture::MonitorInfo, core::RgbaImage>> out;
        out.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto& [h, m] = all[i];
            core::RgbaImage image = i < ready.size() ? std::move(ready[i]) : core::RgbaImage();
            // A picture of another size is replaced by the grab.
            if (auto got = x11->grab_into({h.x, h.y, h.width, h.height}, image); !got)
                return fail("capturing monitor {} failed: {}", m.id, got.error().to_string());
            out.emplace_back(std::move(m), std::move(image));
        }
        return out;
    }

    void prepare() {
        // Under Wayland a grab may ask the user: none ahead there.
        if (!grabber()) return;
        auto grabbed = grab();
        if (!grabbed) return;
        m_ready.clear();
        // What a waiting helper keeps is the pages, not the screen it saw
        // then: a helper can wait for hours, and its picture is never shown.
        for (auto& [m, image] : *grabbed) {
            image.fill({});
            m_ready.push_back(std::move(image));
        }
    }

private:
    qy::capture::platform::x11::X11Grabber* grabber() {
        if (!m_tried) {
            m_tried = true;
            m_x11 = qy::capture::platform::x11::X11Grabber::create();
        }
        return m_x11 ? &*m_x11 : nullptr;
    }

    bool m_tried = false;
    std::optional<qy::capture::platform::x11::X11Grabber> m_x11;
    std::vector<core::RgbaImage> m_ready;  // written over by the next grab
};

// The thread the screens are frozen on, one for the helper's life. Its
// first grab makes what every later one reuses: the X connections, the
// shared-memory segment the server grabs into (the server's first write
// into a fresh segment costs more than the grab), the monitor list and the
// worker pool's threads. A helper started ahead has it grab once while it
// waits, so the capture pays for the grabs alone.
class FreezeThread {
public:
    // None when no thread can be started.
    static FreezeThread* get() {
        static FreezeThread* thread = [] () -> FreezeThread* {
            auto* t = new FreezeThread;  // lives until the process ends
            try {
                std::thread([t] { t->loop(); }).detach();
            } catch (const std::system_error&) {
                delete t;
                return nullptr;
            }
            return t;
        }();
        return thread;
    }

    // Runs `job` after the jobs before it.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    [[noreturn]] void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

// The settle wait, then the screens frozen.
Result<FrozenScreens> settle_and_freeze(std::uint32_t exclude_pid, std::uint32_t own_pid) {
    std::this_thread::sleep_for(k_settle);
    log_timing("settled");
    auto screens = freeze_screens(exclude_pid, own_pid);
    if (screens) log_timing("screens frozen");
    return screens;
}

// settle_and_freeze on the freeze thread (on a thread of its own when there
// is none).
std::future<Result<FrozenScreens>> freeze_after_settling(std::uint32_t exclude_pid,
                                                         std::uint32_t own_pid) {
    if (FreezeThread* t = FreezeThread::get()) {
        auto task = std::make_shared<std::packaged_task<Result<FrozenScreens>()>>(
            [exclude_pid, own_pid] { return settle_and_freeze(exclude_pid, own_pid); });
        auto result = task->get_future();
        t->post([task] { (*task)(); });
        return result;
    }
    return std::async(std::launch::async,
                      [exclude_pid, own_pid] { return settle_and_freeze(exclude_pid, own_pid); });
}

}  // namespace

void prepare_freezing() {
    FreezeThread* t = FreezeThread::get();
    if (!t) return;
    t->post([] {
        // The pointer's, the monitor list's and the window list's connections,
        // then the grabs'.
        (void)qy::capture::screen::cursor_position();
        (void)qy::capture::screen::windows_excluding_pid(static_cast<std::uint32_t>(::getpid()));
        MonitorGrabs::of_this_thread().prepare();
        log_timing("freezing prepared");
    });
}

Result<FrozenScreens> freeze_screens(std::uint32_t exclude_pid, std::uint32_t own_pid) {
    FrozenScreens screens;
    if (auto p = qy::capture::screen::cursor_position())
        screens.pointer = *p;
    log_timing("pointer read");
    screens.monitors = QY_TRY(MonitorGrabs::of_this_thread().grab());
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
            if (contains(o.shots[i].monitor, o.start_pointer->x, o.start_pointer->y))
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
        const core::Rect r{static_cast<float>(g.x), static_cast<float>(g.y),
                           static_cast<float>(g.w), static_cast<float>(g.h)};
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
    auto frozen = freeze_after_settling(request.exclude_pid, own_pid);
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
