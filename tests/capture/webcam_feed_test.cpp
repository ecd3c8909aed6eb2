#include "capture/video/webcam/feed.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qy::capture::video {
namespace {

using namespace std::chrono_literals;
using core::RgbaImage;
using webcam::Camera;
using webcam::CameraBackend;
using webcam::FeedClock;
using webcam::Frame;
using webcam::PixelFormat;

// Time that moves only when someone sleeps; each sleep also yields a
// moment of real time so the other threads get to run.
class FakeClock final : public FeedClock {
public:
    time_point now() override { return time_point(std::chrono::nanoseconds(m_ns.load())); }
    void sleep_for(std::chrono::nanoseconds d) override {  // the fake clock's own sleep
        m_ns += d.count();
        std::this_thread::sleep_for(1ms);  // yields real time so other threads run
    }
    void set(std::chrono::nanoseconds t) { m_ns = t.count(); }
    std::chrono::duration<double> since_start() const { return std::chrono::nanoseconds(m_ns.load()); }

private:
    std::atomic<std::int64_t> m_ns{0};
};

// A scripted camera: what opening, starting and each read answer, and
// what the feed did with it.
struct Script {
    std::vector<std::string> names{"Fake Camera"};
    std::optional<std::string> list_error, open_error, start_error;
    // Reads answer this (call number from 0); by default nothing, after a
    // short real pause as a polling read would.
    std::function<Result<std::optional<Frame>>(int)> read = [](int) -> Result<std::optional<Frame>> {
        std::this_thread::sleep_for(1ms);  // the test double's pacing: a polling read
        return std::optional<Frame>{};
    };

    // Held open until `release_open`.
    bool gate_open = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool open_released = false;

    std::atomic<int> opens{0}, starts{0}, stops{0}, reads{0};
    std::atomic<bool> released{false};
    // How long releasing the camera takes (real time).
    std::chrono::milliseconds release_pause{0};
    // When set, the time of the stream's start is kept (seconds).
    FakeClock* clock = nullptr;
    std::atomic<double> started_at{-1};

    void release_open() {
        std::lock_guard lock(mutex);
        open_released = true;
        changed.notify_all();
    }
    bool wait_released(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return released.load(); });
    }
};

class FakeCamera final : public Camera {
public:
    explicit FakeCamera(Script& s) : m_s(s) {}
    ~FakeCamera() override {
        std::this_thread::sleep_for(m_s.release_pause);  // the test double's pacing: a slow release
        std::lock_guard lock(m_s.mutex);
        m_s.released = true;
        m_s.changed.notify_all();
    }
    Result<void> start() override {
        ++m_s.starts;
        if (m_s.clock) m_s.started_at = m_s.clock->since_start().count();
        if (m_s.start_error) return fail("{}", *m_s.start_error);
        return ok();
    }
    Result<std::optional<Frame>> read() override { return m_s.read(m_s.reads++); }
    Result<void> stop() override {
        ++m_s.stops;
        return ok();
    }

private:
    Script& m_s;
};

class FakeBackend final : public CameraBackend {
public:
    explicit FakeBackend(Script& s) : m_s(s) {}
    Result<std::vector<std::string>> list() override {
        if (m_s.list_error) return fail("{}", *m_s.list_error);
        return m_s.names;
    }
    Result<std::unique_ptr<Camera>> open(std::uint32_t) override {
        ++m_s.opens;
        if (m_s.gate_open) {
            std::unique_lock lock(m_s.mutex);
            m_s.changed.wait(lock, [&] { return m_s.open_released; });
        }
        if (m_s.open_error) return fail("{}", *m_s.open_error);
        return std::unique_ptr<Camera>(std::make_unique<FakeCamera>(m_s));
    }

private:
    Script& m_s;
};

// 2 × 1 RGB frames whose red channel counts the frames.
struct FrameMaker {
    std::vector<std::vector<std::uint8_t>> store = std::vector<std::vector<std::uint8_t>>(4096);
    Frame make(int n, std::size_t bytes = 6) {
        auto& b = store[std::size_t(n) % store.size()];
        b.assign(bytes, 0);
        if (!b.empty()) b[0] = std::uint8_t(n);
        return {PixelFormat::Rgb24, 2, 1, 0, b};
    }
};

TEST(WebcamFeed, OpenAndStartErrorsCarryTheirContext) {
    struct Case {
        std::optional<std::string> open_error, start_error;
        const char* want;
    };
    const Case cases[] = {{"no such device", std::nullopt, "opening camera 3: no such device"},
                          {std::nullopt, "device busy", "starting camera: device busy"}};
    for (const Case& c : cases) {
        Script s;
        s.open_error = c.open_error;
        s.start_error = c.start_error;
        // The failed start is seen while the thread still lets the camera
        // go: the start must not hold what the thread needs to end.
        s.release_pause = 50ms;
        FakeBackend backend(s);
        FakeClock clock;
        auto feed = WebcamFeed::start(3, backend, clock);
        ASSERT_FALSE(feed);
        EXPECT_EQ(feed.error().to_string(), c.want);
        EXPECT_TRUE(s.open_error || s.released) << "a camera that failed to start is released";
        EXPECT_EQ(s.reads, 0);
    }
}

TEST(WebcamFeed, ALateOpenTimesOutAndReleasesTheCameraOnceItReturns) {
    Script s;
    s.gate_open = true;
    FakeBackend backend(s);
    FakeClock clock;
    auto feed = WebcamFeed::start(0, backend, clock);
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error().to_string(), "camera did not start in time");
    EXPECT_GE(clock.since_start().count(), 10.0);
    EXPECT_LT(clock.since_start().count(), 10.1);
    // The open returns at 12 s: the abandoned thread lets the camera go
    // without starting or reading it.
    clock.set(12s);
    s.release_open();
    ASSERT_TRUE(s.wait_released(10s));
    EXPECT_EQ(s.starts, 0);
    EXPECT_EQ(s.reads, 0);
}

TEST(WebcamFeed, ReadErrorsAreLoggedAndRetriedAndBadFramesSkipped) {
    test::LogCapture log;
    Script s;
    FrameMaker frames;
    s.read = [&](int n) -> Result<std::optional<Frame>> {
        std::this_thread::sleep_for(1ms);  // the test double's pacing: a polling read
        if (n < 2) return fail("buffer lost");
        if (n == 2) return std::optional<Frame>{frames.make(7)};
        return std::optional<Frame>{frames.make(n, 5)};  // a byte short: undecodable
    };
    FakeBackend backend(s);
    FakeClock clock;
    {
        WebcamFeed feed = QY_MUST(WebcamFeed::start(0, backend, clock));
        while (s.reads < 20) std::this_thread::sleep_for(1ms);  // the poll's period: the feed's thread
        const auto picture = feed.latest();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixel(0, 0), (core::Rgba8{7, 0, 0, 255})) << "later short frames were dropped";
        EXPECT_GE(clock.since_start().count(), 0.06) << "each error waits 30 ms";
    }
    EXPECT_NE(log.text().find("camera frame error: buffer lost"), std::string::npos) << log.text();
    EXPECT_EQ(s.stops, 1);
    EXPECT_TRUE(s.released);
}

TEST(WebcamFeed, LatestReturnsCopiesOfTheNewestPicture) {
    Script s;
    FrameMaker frames;
    // Frames are counted apart from reads: the camera keeps being read
    // while the test looks, and must still owe the frames it allows later.
    std::atomic<int> allowed{1};
    int delivered = 0;  // the reader thread's own
    s.read = [&](int) -> Result<std::optional<Frame>> {
        std::this_thread::sleep_for(1ms);  // the test double's pacing: a polling read
        if (delivered >= allowed) return std::optional<Frame>{};
        ++delivered;
        return std::optional<Frame>{frames.make(delivered)};
    };
    FakeBackend backend(s);
    FakeClock clock;
    WebcamFeed feed = QY_MUST(WebcamFeed::start(0, backend, clock));
    while (!feed.latest()) std::this_thread::sleep_for(1ms);  // the poll's period: the feed's thread
    RgbaImage copy = *feed.latest();
    copy.fill({9, 9, 9, 9});
    EXPECT_EQ(feed.latest()->pixel(0, 0), (core::Rgba8{1, 0, 0, 255})) << "the slot keeps its picture";
    EXPECT_EQ(feed.latest()->pixel(0, 0), (core::Rgba8{1, 0, 0, 255})) << "and gives it again";
    allowed = 3;
    while (feed.latest()->pixel(0, 0).r != 3) std::this_thread::sleep_for(1ms);  // the poll's period: the feed's thread
}

TEST(WebcamFeed, DropReturnsOnceTheCurrentReadEnds) {
    // A stalled camera: every read waits its whole 100 ms poll for nothing.
    Script s;
    s.read = [](int) -> Result<std::optional<Frame>> {
        std::this_thread::sleep_for(100ms);  // the test double's pacing: a stalled read
        return std::optional<Frame>{};
    };
    FakeBackend backend(s);
    auto feed = std::make_optional(QY_MUST(WebcamFeed::start(0, backend)));
    while (s.reads < 2) std::this_thread::sleep_for(1ms);  // the poll's period: the feed's thread
    const auto t0 = std::chrono::steady_clock::now();
    feed.reset();
    // One read at most (100 ms) plus scheduling: far below a second.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(s.released);
    EXPECT_EQ(s.stops, 1);
}

TEST(WebcamSnapshot, NoCameraFailsAtOnce) {
    for (bool list_fails : {false, true}) {
        test::LogCapture log;
        Script s;
        s.names.clear();
        if (list_fails) s.list_error = "no video devices";
        FakeBackend backend(s);
        FakeClock clock;
        auto photo = webcam_snapshot(0, backend, clock);
        ASSERT_FALSE(photo);
        EXPECT_EQ(photo.error().to_string(), "no camera found");
        EXPECT_EQ(clock.since_start().count(), 0.0);
        EXPECT_EQ(s.opens, 0);
        EXPECT_EQ(log.text().find("cannot list cameras: no video devices") != std::string::npos, list_fails);
    }
}

TEST(WebcamSnapshot, WaitsSevenTenthsAfterTheFirstPicture) {
    Script s;
    FrameMaker frames;
    FakeClock clock;
    std::atomic<std::int64_t> first_ns{-1};
    s.read = [&](int n) -> Result<std::optional<Frame>> {
        std::this_thread::sleep_for(1ms);  // the test double's pacing: a polling read
        if (n < 5) return std::optional<Frame>{};  // the camera warms up
        std::int64_t none = -1;
        first_ns.compare_exchange_strong(none, clock.now().time_since_epoch().count());
        return std::optional<Frame>{frames.make(n)};
    };
    FakeBackend backend(s);
    const RgbaImage photo = QY_MUST(webcam_snapshot(0, backend, clock));
    EXPECT_EQ(photo.width(), 2u);
    ASSERT_GE(first_ns, 0);
    const double first = first_ns / 1e9;
    EXPECT_GE(clock.since_start().count() - first, 0.7);
    EXPECT_LT(clock.since_start().count(), 6.0);
    EXPECT_TRUE(s.released) << "the camera is stopped before the photo is returned";
}

TEST(WebcamSnapshot, GivesUpAboutSixSecondsAfterTheStart) {
    Script s;
    FakeBackend backend(s);
    FakeClock clock;
    s.clock = &clock;
    auto photo = webcam_snapshot(0, backend, clock);
    ASSERT_FALSE(photo);
    EXPECT_EQ(photo.error().to_string(), "the camera delivered no picture");
    // Counted from the stream's start: how long the start itself took to be
    // seen depends on how busy the machine is.
    ASSERT_GE(s.started_at, 0.0);
    const double waited = clock.since_start().count() - s.started_at;
    EXPECT_GE(waited, 6.0);
    EXPECT_LT(waited, 6.1);
    EXPECT_TRUE(s.released);
}

TEST(WebcamDevices, NoCamerasHereAndTheListIsKept) {
    test::LogCapture log;
    EXPECT_TRUE(webcam::devices().empty());
    const auto& first = webcam_devices();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&webcam_devices(), &first);
    EXPECT_EQ(log.text().find("cannot list cameras"), std::string::npos);
}

}  // namespace
}  // namespace qy::capture::video
