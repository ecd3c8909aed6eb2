/*
 * Drives a recording from the first test grab to the closing end message. run_capture opens the
 * grabber and answers the handshake, then lends job and grabber to CaptureLoop, which waits for a
 * fresh period, grabs, lets FrameComposer paint and sends the result on. The stop flag, pause
 * flag, clock, marks and failure text are reached through Shared. Once the handshake has
 * succeeded, finish() comes after run(), because the end it reports depends on the index run()
 * left behind.
 */
#include "capture/video/recorder/capture_thread.hpp"

#include "capture/video/webcam/compose.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/readiness.hpp"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

namespace qy::capture::video::recorder {

namespace {

using namespace std::chrono_literals;

constexpr auto k_pause_nap = 10ms;
constexpr auto k_retry_wait = 20ms;
constexpr double k_min_wait = 0.0005;  // seconds
constexpr double k_max_wait = 0.01;
constexpr float k_click_radius = 20.0f;  // screen units

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Stays at the maximum instead of wrapping to 0, which would let old indices pass as new ones.
std::uint64_t plus_one(std::uint64_t v) {
    return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// Must run before the hooks are called, since calling an empty std::function throws. The two
// pointer hooks stay empty here: FrameComposer reads their emptiness as leave to use the combined
// query.
void fill_defaults(CaptureEnv& env) {
    if (!env.open_grabber)
        env.open_grabber = [](const core::IRect& r) { return screen::RegionGrabber::create(r); };
    if (!env.sleep) env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

}  // namespace

// [SECTION] Compose

FrameComposer::FrameComposer(const RecordOptions& options, const core::IRect& region,
                             const CaptureEnv& env, overlay::ClickHighlight::Clock click_clock)
    : m_cursor(options.record_cursor),
      m_clicks(options.highlight_clicks),
      m_region(region),
      m_cursor_position(env.cursor_position ? env.cursor_position : screen::cursor_position),
      m_mouse_buttons(env.mouse_buttons ? env.mouse_buttons : screen::mouse_buttons_down),
      m_one_query(!env.cursor_position && !env.mouse_buttons),
      m_click(std::move(click_clock)) {}

void FrameComposer::compose(const FramePixels& frame, const MarksSnapshot& marks,
                            const WebcamSource* webcam) {
    // Frame pixels per screen unit: a region 800 wide grabbed as 1600 pixels gives 2, so the click
    // radius becomes 40 pixels. The lower bound of 1 avoids dividing by zero for an empty region.
    const float s = static_cast<float>(frame.width) /
                    static_cast<float>(std::max<std::uint32_t>(m_region.w, 1));
    // Version 0 skips the marks altogether, so the list is dereferenced only for other versions. A
    // render that yields no layer is cached too and not tried again until the version or size
    // changes.
    if (marks.version != 0) {
        if (m_marks.version != marks.version || m_marks.width != frame.width ||
            m_marks.height != frame.height)
            m_marks = {marks.version, frame.width, frame.height,
                       marks::MarkLayer::render(*marks.list, frame.width, frame.height, s)};
        if (m_marks.layer) m_marks.layer->blend_onto(frame);
    }

    if (m_cursor || m_clicks) {
        // The real queries share one round trip to the X server.
        std::optional<screen::PointerState> asked;
        if (m_one_query) asked = screen::pointer_state();
        // Unknown position: neither is drawn and the click state waits.
        if (const auto pointer = asked ? asked->position : m_cursor_position()) {
            const core::Point at = overlay::frame_position(*pointer, m_region, s);
            // Clicks are stepped even with the pointer outside the region, while the sprite below
            // needs it inside.
            if (m_clicks)
                m_click.step(frame, at.x, at.y, k_click_radius * s,
                             asked ? asked->buttons : m_mouse_buttons());
            if (m_cursor && m_region.contains(pointer->x, pointer->y)) m_pointer.draw(frame, at, s);
        }
    }

    if (webcam) {
        if (const auto picture = webcam->feed.latest()) compose_webcam(frame, *picture, webcam->settings);
    }
}

namespace {

// Keeps references to the job and the grabber, so both must outlive it. m_next_index is one past
// the last frame sent, which makes the indices sent strictly increasing. m_composer is built from
// m_region and so has to be declared after it.
class CaptureLoop {
public:
    CaptureLoop(CaptureJob& job, screen::RegionGrabber& grabber)
        : m_job(job),
          m_shared(*job.shared),
          m_grabber(grabber),
          m_region(grabber.rect()),
          m_period(1.0 / std::max<std::uint32_t>(job.frame_rate, 1)),
          m_composer(job.options, m_region, job.env, job.shared->now) {}

    // Frames until something ends the recording.
    void run() {
        for (;;) {
            auto taken = next_frame();
            if (!taken) return;
            auto& [frame, idx] = *taken;
            m_composer.compose(frame.pixels(), m_shared.marks_snapshot(),
                               m_job.webcam ? &*m_job.webcam : nullptr);
            // A failed send means the receiving side is gone. The index moves on only after a
            // successful send, so finish() counts no undelivered frame.
            if (!m_job.frames.send(Msg{Msg::Frame{std::move(frame), idx}}))
                return;
            m_next_index = plus_one(idx);
            m_next_time = static_cast<double>(m_next_index) * m_period;
            if (stopping()) return;
        }
    }

    // Tells the encoder where the recording ends: one past the last frame
    // period, and never before the next index (a frame already sent). A
    // recording ended by its length limit is that long, even when the pass
    // that saw the limit ran late: the last frame is not held past it.
    void finish() {
        Duration elapsed = m_shared.elapsed();
        if (m_job.options.max_duration) elapsed = std::min(elapsed, *m_job.options.max_duration);
        const double e = seconds(elapsed);
        // With a period of 0.1 s, 2.34 s elapsed is 23.4 periods and rounds up to an end of 24,
        // just past frame 23.
        const std::uint64_t end = std::max(saturate_ceil<std::uint64_t>(e / m_period), m_next_index);
        (void)m_job.frames.send(Msg{Msg::End{end}});
    }

private:
    bool stopping() const { return m_shared.stop.load(); }
    void sleep(std::chrono::nanoseconds d) { m_job.env.sleep(d); }

    // Waits for the next frame period and grabs it; nothing when the
    // recording ends first.
    std::optional<std::pair<ScreenFrame, std::uint64_t>> next_frame() {
        // Counts within one call, so each delivered frame starts the tally afresh.
        int failures = 0;
        for (;;) {
            // Stop is checked after every nap here, otherwise a paused recording could not be
            // ended.
            while (m_shared.paused->load()) {
                sleep(k_pause_nap);
                if (stopping()) return std::nullopt;
            }
            const Duration e = m_shared.elapsed();
            if (m_job.options.max_duration && e >= *m_job.options.max_duration) {
                m_shared.finished.store(true);
                return std::nullopt;
            }
            const double t = seconds(e);
            // At 0.25 s with a period of 0.1 s the index is 2; if 1 was due, it is simply passed
            // over.
            const std::uint64_t idx = saturate_floor<std::uint64_t>(t / m_period);
            if (idx < m_next_index) {
                // The floor prevents spinning when rounding leaves almost nothing to wait; the
                // ceiling splits long waits so that stop and pause are noticed soon. At 30 frames
                // a second, 29 ms left becomes naps of 10, 10 and about 9 ms.
                const double wait = std::clamp(m_next_time - t, k_min_wait, k_max_wait);
                sleep(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
                if (stopping()) return std::nullopt;
                continue;
            }
            auto frame = m_grabber.grab_frame();
            if (frame) return std::pair{std::move(*frame), idx};
            // Tested before counting: 50 failures are each followed by a 20 ms wait, and the next
            // one stores the error and ends the recording.
            if (failures + 1 > k_max_failed_grabs) {
                m_shared.store_error("screen capture failed: " + frame.error().to_string());
                m_shared.finished.store(true);
                return std::nullopt;
            }
            sleep(k_retry_wait);
            ++failures;
            if (stopping()) return std::nullopt;
        }
    }

    CaptureJob& m_job;
    Shared& m_shared;
    screen::RegionGrabber& m_grabber;
    const core::IRect m_region;  // the clipped region, screen units
    const double m_period;
    std::uint64_t m_next_index = 0;
    double m_next_time = 0.0;
    FrameComposer m_composer;
};

}  // namespace

// [SECTION] Thread

void run_capture(CaptureJob job) {
    fill_defaults(job.env);
    auto grabber = job.env.open_grabber(job.options.region);
    {
        // Gone once answered: the pipeline waits for this one answer only.
        const HandshakeSender handshake = std::move(job.handshake);
        if (!grabber) {
            handshake.send(std::move(grabber).error());
            return;
        }
        auto test = grabber->grab_frame();
        if (!test) {
            handshake.send(std::move(test).error().context(
                "screen capture failed (is screen recording permitted?)"));
            return;
        }
        readiness::report("looked recording");
        handshake.send(std::move(*test));
    }
    CaptureLoop loop(job, *grabber);
    // A stop that arrived during the handshake yields no frames, yet the end message still goes
    // out.
    if (!job.shared->stop.load()) loop.run();
    loop.finish();
    // Returning drops the cached layer, the sprite, the webcam source (its
    // feed stops), the grabber and the frame sender.
}

Result<CaptureThread> spawn_capture(CaptureJob job) {
    // The lambda is mutable so that the job can be moved out of it into run_capture.
    auto thread = CaptureThread::spawn(
        "qy-capture", [job = std::move(job)]() mutable { run_capture(std::move(job)); });
    if (!thread) return fail(std::move(thread).error().context("spawning capture thread"));
    return std::move(*thread);
}

}  // namespace qy::capture::video::recorder
