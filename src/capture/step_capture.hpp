#pragma once
// The step capture: a thread ("qy-step-capture") polls the pointer every
// 10 ms and, on every press of the left button outside the excluded
// rectangles, captures the monitor under the pointer and notes where the
// click was, when, and in which window. The step window starts it with its
// own area excluded and stops it to collect the steps. Its readiness
// records: "looked step-capture" once the thread has seen the button as it
// is at the start, "press step-capture" and "release step-capture" for every
// change of the button it sees.

#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qy::capture::step_capture {

inline constexpr std::string_view k_target = "qy_capture::step_capture";
inline constexpr std::chrono::milliseconds k_poll_period{10};

struct Step {
    core::RgbaImage image;  // the whole monitor, physical pixels
    std::string title;      // of the window under the pointer; empty when none
    std::string app;
    std::chrono::system_clock::time_point time;
    std::pair<std::int32_t, std::int32_t> click;    // in `image` pixels
    std::pair<std::int32_t, std::int32_t> pointer;  // logical desktop pixels
    std::uint32_t monitor = 0;
};

struct Shared {
    std::vector<core::IRect> exclude;
    std::mutex steps_mutex;
    std::vector<Step> steps;
    std::atomic<bool> stop{false};
};

// Starts a thread running `body`; replaceable so a failing spawn can be
// shown in tests.
using SpawnThread = std::function<std::thread(std::function<void()> body)>;

class StepCaptureSession {
public:
    // Starts watching. A thread that cannot be started is logged ("cannot
    // start step capture: {error}") and leaves a session that records
    // nothing and says why in start_error().
    static std::unique_ptr<StepCaptureSession> start(std::vector<core::IRect> exclude,
                                                     const SpawnThread& spawn = {});

    StepCaptureSession(const StepCaptureSession&) = delete;
    StepCaptureSession& operator=(const StepCaptureSession&) = delete;
    ~StepCaptureSession();

    std::size_t step_count() const;
    // Ends the thread and hands over the steps in click order.
    std::vector<Step> stop();
    // Why the session records nothing, when its thread could not start.
    const std::optional<std::string>& start_error() const { return m_start_error; }

private:
    StepCaptureSession() : m_shared(std::make_shared<Shared>()) {}
    void join();

    std::shared_ptr<Shared> m_shared;
    std::optional<std::thread> m_handle;
    std::optional<std::string> m_start_error;
};

// The click point in the pixels of a monitor image `image_width` wide, for
// logical point (x, y) on monitor `m`.
std::pair<std::int32_t, std::int32_t> click_in_image(const MonitorInfo& m, std::uint32_t image_width,
                                                     std::int32_t x, std::int32_t y);

}  // namespace qy::capture::step_capture
