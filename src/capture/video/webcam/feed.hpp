#pragma once
// The camera reader of recordings and webcam photos: a `qy-webcam` thread
// that keeps only the newest decoded picture, and the camera back-end it
// reads from (V4L2 here, a scripted one in tests).

#include "capture/video/webcam/frame.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qy::capture::video::webcam {

inline constexpr std::string_view k_log_target = "qy_capture::video::webcam";

// One opened camera; destroying it releases the device.
class Camera {
public:
    virtual ~Camera() = default;
    virtual Result<void> start() = 0;
    // Waits at most about 100 ms for the next frame, so the reader sees a
    // stop in time even on a stalled camera; nothing when none came. The
    // frame's bytes stay valid until the next call.
    virtual Result<std::optional<Frame>> read() = 0;
    virtual Result<void> stop() = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // Camera names, in device index order.
    virtual Result<std::vector<std::string>> list() = 0;
    // Opens the camera at `index` in its best decodable mode.
    virtual Result<std::unique_ptr<Camera>> open(std::uint32_t index) = 0;
};

// The Video4Linux2 back-end; lives for the whole process.
CameraBackend& v4l2_backend();

// Time for the feed and the photo, so tests can run seconds in moments.
class FeedClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~FeedClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};
FeedClock& real_clock();

// Camera names; empty (with a warning) when they cannot be listed.
std::vector<std::string> devices(CameraBackend& backend = v4l2_backend());

}  // namespace qy::capture::video::webcam

namespace qy::capture::video {

// The camera list of the real back-end, listed on the first call and kept
// for the rest of the process.
const std::vector<std::string>& webcam_devices();

class WebcamFeed {
public:
    // Opens camera `device` and returns once its stream runs (at most 10 s).
    static Result<WebcamFeed> start(std::uint32_t device,
                                    webcam::CameraBackend& backend = webcam::v4l2_backend(),
                                    webcam::FeedClock& clock = webcam::real_clock());

    WebcamFeed(WebcamFeed&&) noexcept = default;
    WebcamFeed& operator=(WebcamFeed&&) noexcept;
    // Stops the reader and waits for its current frame read to end.
    ~WebcamFeed();

    // A copy of the newest picture, if one came yet.
    std::optional<core::RgbaImage> latest() const;

    struct Shared;

private:
    explicit WebcamFeed(std::shared_ptr<Shared> shared, std::thread thread);
    void stop();

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

// One photo from camera `device` at its own resolution, taken 0.7 s after
// the first picture so exposure can settle.
Result<core::RgbaImage> webcam_snapshot(std::uint32_t device,
                                        webcam::CameraBackend& backend = webcam::v4l2_backend(),
                                        webcam::FeedClock& clock = webcam::real_clock());

}  // namespace qy::capture::video
