/*
 * Watches the left mouse button from a background thread and turns each press it notices into a
 * Step with a monitor image and window names. The thread compares successive pointer polls to find
 * presses and appends the steps to a Shared block under its mutex. The session sets the atomic
 * stop flag, joins the thread and then takes the steps out. Both sides own Shared through a
 * shared_ptr, so it lives as long as either needs it.
 */
#include "capture/step_capture.hpp"

#include "capture/platform/session.hpp"
#include "capture/platform/x11/pointer.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/screen/pointer.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/windows.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/readiness.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace qy::capture::step_capture {

namespace {

constexpr std::uint16_t k_button1 = 1u << 8;

// A pointer that cannot be read counts as a button that is up.
bool left_down(const std::optional<platform::x11::PointerState>& p) {
    return p && (p->mask & k_button1) != 0;
}

// One press: where, which monitor, its picture and the window. Nothing for
// a press inside an excluded rectangle.
Result<std::optional<Step>> record(const Shared& shared, std::uint32_t own_pid) {
    // The position is read afresh here, so it is where the pointer is when recording begins, not
    // at the poll that saw the press.
    const auto p = platform::x11::query_pointer();
    if (!p) return std::optional<Step>{};
    const core::IPoint pt = screen::logical_pointer(p->root_x, p->root_y, platform::global_scale());
    for (const core::IRect& r : shared.exclude)
        if (r.contains(pt.x, pt.y)) return std::optional<Step>{};
    Step step;
    // Stamped before the capture, so the time does not include how long the capture takes.
    step.time = std::chrono::system_clock::now();
    const auto m = screen::monitor_at(pt.x, pt.y);
    if (!m) return fail("no monitor under the pointer");
    step.image = QY_TRY(screen::capture_monitor(m->id));
    step.click = click_in_image(*m, step.image.width(), pt.x, pt.y);
    step.pointer = {pt.x, pt.y};
    step.monitor = m->id;
    // Windows of this process are passed over, so a click on one names what lies beneath it, or
    // else the focused or front-most window of another process.
    auto window = screen::window_at(pt.x, pt.y, own_pid);
    if (!window) window = screen::frontmost_window();
    if (window) {
        step.title = window->title;
        step.app = window->app_name;
    }
    return std::optional<Step>{std::move(step)};
}

void watch(Shared& shared) {
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    // A button already held at the start is not a press.
    bool was_down = left_down(platform::x11::query_pointer());
    readiness::report("looked step-capture");
    while (!shared.stop.load()) {
        bool down = left_down(platform::x11::query_pointer());
        // Remembers a press seen in this pass, since down is read again after recording. Without
        // it, a click that ended during the capture would report no release.
        const bool held = was_down || down;
        if (down && !was_down) {
            readiness::report("press step-capture");
            auto step = record(shared, own_pid);
            // Taking the step takes a while and the press has usually ended
            // by then: look again before the step is counted, or a press made
            // right after it would pass for this one still held.
            down = left_down(platform::x11::query_pointer());
            if (!step) {
                log::warn(k_target, "step capture failed: {}", step.error().to_string());
            } else if (*step) {
                // The lock covers only the append, so step_count() does not wait for a capture in
                // progress.
                std::lock_guard lock(shared.steps_mutex);
                shared.steps.push_back(std::move(**step));
            }
        }
        if (held && !down) readiness::report("release step-capture");
        was_down = down;
        std::this_thread::sleep_for(k_poll_period);
    }
}

}  // namespace

std::pair<std::int32_t, std::int32_t> click_in_image(const MonitorInfo& m, std::uint32_t image_width,
                                                     std::int32_t x, std::int32_t y) {
    // One factor serves both axes, and the width is raised to at least 1 to avoid dividing by
    // zero. For a monitor at x = 1920, 1920 wide, with an image 3840 wide, the factor is 2 and a
    // click at x = 2020 lands on image column 200.
    const float f = static_cast<float>(image_width) / static_cast<float>(std::max(m.width, 1u));
    return {saturate_round<std::int32_t>(static_cast<float>(std::int64_t{x} - m.x) * f),
            saturate_round<std::int32_t>(static_cast<float>(std::int64_t{y} - m.y) * f)};
}

std::unique_ptr<StepCaptureSession> StepCaptureSession::start(std::vector<core::IRect> exclude,
                                                              const SpawnThread& spawn) {
    std::unique_ptr<StepCaptureSession> session(new StepCaptureSession());
    // Filled in before the thread starts, because the thread reads the list without a lock.
    session->m_shared->exclude = std::move(exclude);
    std::function<void()> body = [shared = session->m_shared] {
        pthread_setname_np(pthread_self(), "qy-step-capture");
        // An exception leaving a thread's function would terminate the whole process, so it is
        // logged here and only the watching ends.
        try {
            watch(*shared);
        } catch (const std::exception& e) {
            log::error(k_target, "step capture stopped: {}", e.what());
        }
    };
    try {
        session->m_handle = spawn ? spawn(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
        log::error(k_target, "cannot start step capture: {}", e.what());
        session->m_start_error = fmt::format("cannot start step capture: {}", e.what());
        session->m_handle.reset();
    }
    return session;
}

// Joining is required, as destroying a std::thread that is still joinable terminates the process.
// Steps not collected by then are dropped.
StepCaptureSession::~StepCaptureSession() {
    m_shared->stop = true;
    join();
}

// Clearing the handle makes a second call do nothing, so stop() followed by the destructor works,
// as does a session whose thread never started.
void StepCaptureSession::join() {
    if (m_handle && m_handle->joinable()) m_handle->join();
    m_handle.reset();
}

std::size_t StepCaptureSession::step_count() const {
    std::lock_guard lock(m_shared->steps_mutex);
    return m_shared->steps.size();
}

std::vector<Step> StepCaptureSession::stop() {
    // The flag has to be set before joining, or the loop would never end. The wait can last
    // through a poll pause and a capture under way.
    m_shared->stop = true;
    join();
    std::lock_guard lock(m_shared->steps_mutex);
    // Leaves an empty list behind, so a second stop() returns no steps.
    return std::exchange(m_shared->steps, {});
}

}  // namespace qy::capture::step_capture
