/*
 * Runs a camera on its own thread and keeps the newest decoded picture for others to copy.
 * WebcamFeed::start() spawns run_reader() and polls the shared state until the thread reports
 * success or failure, or time runs out. After a successful start read_frames() keeps replacing the
 * picture in the slot until the stop flag is set, and latest() copies it out. One mutex guards the
 * slot, another the start answer. webcam_snapshot() runs a feed just long enough to take one
 * picture.
 */
#include "capture/video/webcam/feed.hpp"

#include "core/basics/log.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace qy::capture::video {
namespace webcam {
namespace {

using namespace std::chrono_literals;

class SteadyClock final : public FeedClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

constexpr auto k_start_timeout = 10s;
constexpr auto k_start_poll = 5ms;
constexpr auto k_read_retry = 30ms;
constexpr auto k_photo_settle = 700ms;
constexpr auto k_photo_give_up = 6s;
constexpr auto k_photo_poll = 30ms;

}  // namespace

FeedClock& real_clock() {
    static SteadyClock clock;
    return clock;
}

std::vector<std::string> devices(CameraBackend& backend) {
    auto names = backend.list();
    if (!names) {
        log::warn(k_log_target, "cannot list cameras: {}", names.error().to_string());
        return {};
    }
    return std::move(*names);
}

}  // namespace webcam

const std::vector<std::string>& webcam_devices() {
    // Listed once, on the first call; a camera plugged in later does not appear until the program
    // restarts.
    static const std::vector<std::string> names = webcam::devices();
    return names;
}

// Owned jointly by the feed and its thread, so a thread detached after a timeout still has valid
// state to use.
struct WebcamFeed::Shared {
    mutable std::mutex slot_mutex;
    std::optional<core::RgbaImage> slot;
    std::atomic<bool> stop{false};
    // The one-slot start channel.
    std::mutex answer_mutex;
    std::optional<Result<void>> answer;
    bool thread_ended = false;
};

namespace {

using webcam::FeedClock;

void answer(WebcamFeed::Shared& s, Result<void> result) {
    std::lock_guard lock(s.answer_mutex);
    if (!s.answer) s.answer = std::move(result);
}

void read_frames(WebcamFeed::Shared& s, webcam::Camera& camera, FeedClock& clock) {
    webcam::FrameDecoder decoder;
    // Decoded into the picture the slot gave back last time, so a running
    // camera does not allocate a picture per frame.
    core::RgbaImage spare;
    while (!s.stop.load()) {
        auto frame = camera.read();
        if (!frame) {
            log::debug(webcam::k_log_target, "camera frame error: {}", frame.error().to_string());
            // Keeps a camera that fails over and over from spinning the loop; the stop flag is
            // checked again after the pause.
            clock.sleep_for(webcam::k_read_retry);
            continue;
        }
        if (!*frame) continue;
        if (!decoder.decode(**frame, spare)) continue;
        // Decoding is already done here, so latest() waits at most for a swap or a move, not for a
        // decode.
        std::lock_guard lock(s.slot_mutex);
        if (s.slot)
            std::swap(*s.slot, spare);
        else
            s.slot = std::exchange(spare, core::RgbaImage{});
    }
    (void)camera.stop();
}

void open_and_read(WebcamFeed::Shared& s, std::uint32_t device, webcam::CameraBackend& backend,
                   FeedClock& clock) {
    auto camera = backend.open(device);
    if (!camera) {
        answer(s, Failure{std::move(camera).error().context(fmt::format("opening camera {}", device))});
        return;
    }
    // A start that gave up waiting has set the flag: release the camera now.
    if (s.stop.load()) return;
    if (auto started = (*camera)->start(); !started) {
        answer(s, Failure{std::move(started).error().context("starting camera")});
        return;
    }
    // Must come before read_frames(), which returns only once stop is set; start() would otherwise
    // wait until its timeout.
    answer(s, ok());
    read_frames(s, **camera, clock);
}

void run_reader(std::shared_ptr<WebcamFeed::Shared> s, std::uint32_t device,
                webcam::CameraBackend& backend, FeedClock& clock) {
    pthread_setname_np(pthread_self(), "qy-webcam");
    open_and_read(*s, device, backend, clock);
    // Set after open_and_read() has returned, so any answer is already posted when start() sees
    // the thread as ended.
    std::lock_guard lock(s->answer_mutex);
    s->thread_ended = true;
}

}  // namespace

WebcamFeed::WebcamFeed(std::shared_ptr<Shared> shared, std::thread thread)
    : m_shared(std::move(shared)), m_thread(std::move(thread)) {}

WebcamFeed& WebcamFeed::operator=(WebcamFeed&& other) noexcept {
    if (this != &other) {
        // The old thread has to be joined first: assigning over a joinable std::thread terminates
        // the program.
        stop();
        m_shared = std::move(other.m_shared);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

WebcamFeed::~WebcamFeed() { stop(); }

void WebcamFeed::stop() {
    // The flag goes up before the join, or the reader would never leave its loop. The join lasts
    // until the camera call in progress returns. A second call finds nothing to join.
    if (m_shared) m_shared->stop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

Result<WebcamFeed> WebcamFeed::start(std::uint32_t device, webcam::CameraBackend& backend,
                                     FeedClock& clock) {
    auto shared = std::make_shared<Shared>();
    std::thread thread;
    try {
        // backend and clock are passed by reference and must outlive the thread, even one that is
        // detached below.
        thread = std::thread(run_reader, shared, device, std::ref(backend), std::ref(clock));
    } catch (const std::system_error& e) {
        return Failure{error("{}", e.what()).context("spawning webcam thread")};
    }
    const auto t0 = clock.now();
    for (;;) {
        std::optional<Result<void>> reply;
        bool ended = false;
        {
            std::lock_guard lock(shared->answer_mutex);
            // Both values are read under one lock and the reply is tested first, so an answer
            // posted just before the thread ended is not lost.
            reply = std::exchange(shared->answer, std::nullopt);
            ended = shared->thread_ended;
        }
        // Joined without the lock: the thread takes it once more to end.
        if (reply && !*reply) {
            thread.join();
            return Failure{std::move(*reply).error()};
        }
        if (reply) return WebcamFeed(std::move(shared), std::move(thread));
        if (ended) break;
        if (clock.now() - t0 >= webcam::k_start_timeout) break;
        clock.sleep_for(webcam::k_start_poll);
    }
    // Set before detaching, so a camera whose open returns late is released
    // straight away rather than read until the process ends.
    shared->stop.store(true);
    thread.detach();
    return fail("camera did not start in time");
}

std::optional<core::RgbaImage> WebcamFeed::latest() const {
    std::lock_guard lock(m_shared->slot_mutex);
    // Copies the picture and leaves it in the slot, so repeated calls give the same one until a
    // new frame arrives; empty before the first.
    return m_shared->slot;
}

Result<core::RgbaImage> webcam_snapshot(std::uint32_t device, webcam::CameraBackend& backend,
                                        FeedClock& clock) {
    if (webcam::devices(backend).empty()) return fail("no camera found");
    std::optional<core::RgbaImage> picture;
    {
        WebcamFeed feed = QY_TRY(WebcamFeed::start(device, backend, clock));
        const auto t0 = clock.now();
        std::optional<FeedClock::time_point> first;
        for (;;) {
            const auto now = clock.now();
            if (now - t0 >= webcam::k_photo_give_up) break;
            // The first picture seen starts the settling time: seen at 1 s, the loop ends at about
            // 1.7 s; seen at 5.8 s, the 6 s limit ends it first.
            if (!first && feed.latest()) first = now;
            if (first && now - *first >= webcam::k_photo_settle) break;
            clock.sleep_for(webcam::k_photo_poll);
        }
        // Fetched while the feed is alive; leaving the block then stops the camera and joins its
        // thread before the result is returned.
        picture = feed.latest();
    }
    if (!picture) return fail("the camera delivered no picture");
    return std::move(*picture);
}

}  // namespace qy::capture::video
