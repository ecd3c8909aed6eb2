#pragma once
// The panoramic capture: while the user scrolls or pans the content under a
// fixed region by hand, a thread ("qy-panoramic") grabs the region at most
// ten times a second and stitches each new frame onto one long image. The
// panoramic window starts it, shows its preview and length, and stops it
// (keeping the image) or cancels it.

#include "capture/stitch.hpp"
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

namespace qy::capture::scrolling {

using core::RgbaImage;
using stitch::Direction;

// What the session needs of a region grabber: grabs that wait for the
// screen to settle, and a plain grab.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // An image two consecutive grabs agreed on, or none when the screen
    // kept changing.
    virtual Result<std::optional<RgbaImage>> grab_consistent() = 0;
    virtual Result<RgbaImage> grab() = 0;
};

// Prepares the grabber for the session's region (on the session's thread).
using OpenFrameSource = std::function<Result<std::unique_ptr<FrameSource>>()>;

// The loop's clock and pause, replaceable so tests need not wait.
struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::steady_clock::duration)> sleep =
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
};

// Frames are taken at most every 100 ms; no frame is pushed once the image
// is this long along the scrolling direction.
inline constexpr std::chrono::milliseconds k_frame_period{100};
inline constexpr std::uint64_t k_max_length = 100'000;
// More consecutive failed grabs than this end the loop.
inline constexpr std::uint32_t k_max_failures = 30;
// Longer side of the live preview.
inline constexpr std::uint32_t k_preview_side = 480;

// The state the thread shares with the window. Each mutex guards only its
// field; when two are held the order is stitcher, then preview.
struct PanoShared {
    explicit PanoShared(Direction d) : stitcher(d) {}

    std::mutex error_mutex;
    std::optional<std::string> error;
    std::mutex preview_mutex;
    std::optional<RgbaImage> preview;
    std::mutex stitcher_mutex;
    stitch::Stitcher stitcher;
    std::atomic<bool> stop{false};
    // Previews built so far (a still screen builds none after the first).
    std::atomic<std::uint64_t> previews_built{0};
};

class PanoramicSession {
public:
    // Starts the thread for a grabber `open` prepares and returns once the
    // thread has stitched its first frame or failed: the grabber's error,
    // "spawning capture thread: {error}" or "panoramic capture thread failed
    // to start". A failed start leaves no thread behind.
    static Result<std::unique_ptr<PanoramicSession>> start(OpenFrameSource open, Direction direction,
                                                           Pacing pacing = {});
    // The same over the screen: a region grabber for the logical `region`.
    static Result<std::unique_ptr<PanoramicSession>> start(const core::IRect& region, Direction direction);

    PanoramicSession(const PanoramicSession&) = delete;
    PanoramicSession& operator=(const PanoramicSession&) = delete;
    // Sets the stop flag and waits for a thread still running.
    ~PanoramicSession();

    // A copy of the latest preview (at most 480 pixels on its longer side).
    std::optional<RgbaImage> preview() const;
    // The stitched length so far, shown as "{length} px captured".
    std::uint64_t captured_length() const;
    // Ends the thread and returns the stitched image; "panoramic capture
    // already stopped" the second time or after cancel, "nothing was
    // captured" when no frame was ever stitched.
    Result<RgbaImage> stop();
    // Ends the thread and frees everything captured.
    void cancel();

    const PanoShared& shared() const { return *m_shared; }

private:
    explicit PanoramicSession(std::shared_ptr<PanoShared> shared) : m_shared(std::move(shared)) {}
    void join();

    std::shared_ptr<PanoShared> m_shared;
    std::optional<std::thread> m_handle;
};

}  // namespace qy::capture::scrolling
