/*
 * Builds one long image from repeated grabs of a fixed screen region on a background thread.
 * `start` launches the thread and blocks on a promise until the first frame is stitched or the
 * launch has failed. After that the loop grabs, drops unchanged frames, pushes the others into the
 * stitcher and publishes a scaled-down preview. The window's thread and the capture thread meet in
 * `PanoShared`, through its mutexes and the atomic stop flag. `stop`, `cancel` and the destructor
 * all set that flag before they join, since the loop otherwise ends by itself only after repeated
 * grab failures.
 */
#include "capture/panoramic.hpp"

#include "capture/screen/region_grabber.hpp"
#include "capture/screen/stable_grab.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/log.hpp"
#include "core/basics/readiness.hpp"

#include <pthread.h>

#include <future>
#include <system_error>

namespace qy::capture::scrolling {

namespace {

constexpr std::string_view k_target = "qy_capture::scrolling";

// Pushing stops at k_max_length, and also where one more frame could take
// the image past the pixel budget: a 4K-wide panorama reaches the budget
// before 100,000 rows, and an image that cannot be built would lose the
// whole capture at stop.
bool room_for_another_frame(const stitch::Stitcher& s) {
    const std::uint64_t length = s.stitched_length();
    if (length >= k_max_length) return false;
    // Reserves a whole frame height, the most a push is expected to add, before the push happens.
    // The product is taken in 64 bits so a wide, long image cannot wrap below the budget.
    return std::uint64_t{s.width()} * (length + s.frame_height()) <= limits::k_pixel_budget;
}

void store_preview(PanoShared& shared, RgbaImage preview) {
    std::lock_guard lock(shared.preview_mutex);
    shared.preview = std::move(preview);
    ++shared.previews_built;
}

// Runs on the capture thread until the stop flag is set or grabs keep failing. `prev` is the frame
// already stitched by `run`, so an unchanged screen costs nothing from the first round on.
void panoramic_loop(FrameSource& source, RgbaImage prev, PanoShared& shared, const Pacing& pacing) {
    std::uint32_t failures = 0;
    while (!shared.stop.load()) {
        const auto t0 = pacing.now();
        auto grabbed = source.grab_consistent();
        if (!grabbed) {
            // The count is raised before the comparison, so 30 failures in a row are tolerated and
            // the 31st ends the loop. An unsettled screen neither adds to the count nor clears it;
            // a settled grab clears it.
            if (++failures > k_max_failures) {
                std::lock_guard lock(shared.error_mutex);
                shared.error = grabbed.error().to_string();
                return;
            }
        } else if (!grabbed->has_value()) {
            continue;  // the screen did not settle: try again at once
        } else {
            RgbaImage frame = std::move(**grabbed);
            // A still screen costs no matching and no preview.
            if (frame.bytes() != prev.bytes()) {
                std::optional<RgbaImage> preview;
                {
                    // Matching and scaling both happen under this lock, so `captured_length` may
                    // wait for them. The preview is published after the lock is released, which
                    // keeps `preview` from waiting on the matching.
                    std::lock_guard lock(shared.stitcher_mutex);
                    stitch::Stitcher& s = shared.stitcher;
                    // The room check comes first, so a full image is no longer matched against;
                    // grabbing goes on until stop. The last shift is passed along with the new
                    // frame.
                    if (room_for_another_frame(s) &&
                        s.push_detailed(frame, s.last_shift()).kind == stitch::PushOutcome::Kind::Appended)
                        preview = s.preview(k_preview_side);
                }
                if (preview) store_preview(shared, std::move(*preview));
                // Replaced even when nothing was appended, so the same picture is not matched
                // again on the next round.
                prev = std::move(frame);
            }
            failures = 0;
        }
        auto elapsed = pacing.now() - t0;
        // The clock can be replaced, so a negative difference is treated as zero and the pause
        // never exceeds one period. A round that took 30 ms sleeps 70 ms; one that took 130 ms
        // does not sleep.
        if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = {};
        if (elapsed < k_frame_period) pacing.sleep(k_frame_period - elapsed);
    }
}

// The thread: the grabber and the first frame, then the loop. The start is
// reported once the first frame is stitched.
void run(PanoShared& shared, const OpenFrameSource& open, const Pacing& pacing,
         std::promise<std::optional<Error>>& started) {
    auto opened = open();
    if (!opened) {
        started.set_value(std::move(opened).error());
        return;
    }
    std::unique_ptr<FrameSource> source = std::move(*opened);
    auto consistent = source->grab_consistent();
    if (!consistent) {
        started.set_value(std::move(consistent).error());
        return;
    }
    RgbaImage first;
    if (consistent->has_value()) {
        first = std::move(**consistent);
    } else {
        // Content that keeps moving, such as a video, yields no settled image, so one plain grab
        // serves as the first frame instead of failing the start.
        auto plain = source->grab();
        if (!plain) {
            started.set_value(std::move(plain).error());
            return;
        }
        first = std::move(*plain);
    }
    {
        // Both mutexes are held here, stitcher first and then preview inside `store_preview`.
        // Taking them in the opposite order elsewhere could deadlock.
        std::lock_guard lock(shared.stitcher_mutex);
        (void)shared.stitcher.push_detailed(first, std::nullopt);
        store_preview(shared, shared.stitcher.preview(k_preview_side));
    }
    readiness::report("looked panoramic");
    started.set_value(std::nullopt);
    panoramic_loop(*source, std::move(first), shared, pacing);
}

// The screen's region grabber as the session's frame source.
class ScreenSource final : public FrameSource {
public:
    explicit ScreenSource(screen::RegionGrabber grabber) : m_grabber(std::move(grabber)) {}
    Result<std::optional<RgbaImage>> grab_consistent() override { return screen::grab_consistent(m_grabber); }
    Result<RgbaImage> grab() override { return m_grabber.grab(); }

private:
    screen::RegionGrabber m_grabber;
};

}  // namespace

Result<std::unique_ptr<PanoramicSession>> PanoramicSession::start(const core::IRect& region, Direction direction) {
    // The region is captured by value because the lambda runs later, on the capture thread, which
    // is also where the grabber gets created.
    OpenFrameSource open = [region]() -> Result<std::unique_ptr<FrameSource>> {
        auto grabber = QY_TRY(screen::RegionGrabber::create(region));
        return std::unique_ptr<FrameSource>(std::make_unique<ScreenSource>(std::move(grabber)));
    };
    return start(std::move(open), direction);
}

Result<std::unique_ptr<PanoramicSession>> PanoramicSession::start(OpenFrameSource open, Direction direction,
                                                                  Pacing pacing) {
    auto shared = std::make_shared<PanoShared>(direction);
    std::promise<std::optional<Error>> started;
    std::future<std::optional<Error>> report = started.get_future();
    std::thread thread;
    try {
        // The promise moves into the thread's closure. If `run` throws before reporting, the
        // closure's destruction breaks the promise, and that wakes the waiting `report.get()` with
        // a `future_error`.
        thread = std::thread([shared, open = std::move(open), pacing = std::move(pacing),
                              started = std::move(started)]() mutable {
            pthread_setname_np(pthread_self(), "qy-panoramic");
            // An exception ends the thread; before the report it shows as a
            // thread that died without one.
            try {
                run(*shared, open, pacing, started);
            } catch (...) {
            }
        });
    } catch (const std::system_error& e) {
        return fail("spawning capture thread: {}", e.what());
    }
    std::optional<Error> error;
    try {
        error = report.get();
    } catch (const std::future_error&) {
        // A joinable `std::thread` terminates the program when destroyed, so the failure paths
        // join before returning.
        thread.join();
        return fail("panoramic capture thread failed to start");
    }
    if (error) {
        thread.join();
        return fail(std::move(*error));
    }
    std::unique_ptr<PanoramicSession> session(new PanoramicSession(std::move(shared)));
    session->m_handle = std::move(thread);
    return session;
}

PanoramicSession::~PanoramicSession() {
    m_shared->stop = true;
    join();
}

void PanoramicSession::join() {
    if (!m_handle) return;
    if (m_handle->joinable()) m_handle->join();
    // An empty handle marks the session as ended: `stop` then refuses, and further joins do
    // nothing.
    m_handle.reset();
}

std::optional<RgbaImage> PanoramicSession::preview() const {
    std::lock_guard lock(m_shared->preview_mutex);
    return m_shared->preview;
}

std::uint64_t PanoramicSession::captured_length() const {
    std::lock_guard lock(m_shared->stitcher_mutex);
    return m_shared->stitcher.stitched_length();
}

Result<RgbaImage> PanoramicSession::stop() {
    if (!m_handle) return fail("panoramic capture already stopped");
    m_shared->stop = true;
    join();
    {
        std::lock_guard lock(m_shared->error_mutex);
        // A loop that gave up is only logged, so the frames stitched before the failure are still
        // returned.
        if (m_shared->error) log::warn(k_target, "panoramic capture ended with an error: {}", *m_shared->error);
    }
    std::lock_guard lock(m_shared->stitcher_mutex);
    if (!m_shared->stitcher.has_frame()) return fail("nothing was captured");
    return m_shared->stitcher.result();
}

void PanoramicSession::cancel() {
    m_shared->stop = true;
    join();
    {
        std::lock_guard lock(m_shared->stitcher_mutex);
        // Assigning an empty stitcher drops the captured image. The direction given here no longer
        // matters, because `stop` refuses once the handle is gone.
        m_shared->stitcher = stitch::Stitcher(Direction::Vertical);
    }
    std::lock_guard lock(m_shared->preview_mutex);
    m_shared->preview.reset();
}

}  // namespace qy::capture::scrolling
