// The recording's capture thread over a scripted screen and a clock that
// moves only when the thread sleeps or grabs: frame periods, skipped
// periods, pauses, the length limit, stopping and failed grabs; what is
// painted into each frame; and starting a recording, with its failures.

#include "capture/fake_audio_host.hpp"
#include "capture/fake_backend.hpp"
#include "capture/recorder_fixtures.hpp"
#include "capture/video/marks.hpp"
#include "capture/video/overlay.hpp"
#include "capture/video/recorder/capture_thread.hpp"
#include "capture/video/recorder/pipeline.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "capture/video/webcam/compose.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qy::capture::video::recorder {
namespace {

using core::RgbaImage;
using test::FakeTime;
using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rounds to the nearest nanosecond: a plain cast would cut the fraction off and lose one whenever
// the product falls just below a whole number. A thirtieth of a second gives 33333333.
std::chrono::nanoseconds ns(double seconds) {
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// [SECTION] Fixtures

// One monitor whose full captures the test scripts; the thread reads it
// through a real RegionGrabber.
struct Screen {
    std::uint32_t width = 32, height = 24;
    bool no_monitors = false;
    // Call n (0 is the start's test grab): the picture or an error. Runs
    // on the capture thread.
    std::function<Result<RgbaImage>(int n)> grab = [this](int) -> Result<RgbaImage> {
        // Reads the size when the grab happens, so a test may set width and height after
        // construction. The lambda holds `this`: a copied Screen would go on reading the size of
        // the one it was copied from.
        return capture::test::gradient(width, height);
    };
    int calls = 0;  // the capture thread's; read once it is joined

    // The returned function and the backend it makes keep a pointer to this Screen, so the Screen
    // has to outlive the capture thread.
    std::function<Result<screen::RegionGrabber>(const core::IRect&)> opener() {
        return [this](const core::IRect& r) {
            auto backend = std::make_unique<capture::test::FakeBackend>();
            if (!no_monitors) backend->monitors = {{.width = width, .height = height}};
            // The count goes up after its value is passed on, which makes the start's test grab
            // number 0 and the first grab for a frame number 1.
            backend->full = [this](const capture::test::FakeMonitor&) { return grab(calls++); };
            return screen::RegionGrabber::create(r, std::move(backend), screen::FastPath::Off);
        };
    }
    core::IRect rect() const { return {0, 0, width, height}; }
};

// What one run of the capture thread sent, and what the real encoder made
// of it.
struct Captured {
    // Two levels: empty when the thread ended without answering, and a failed Handshake when it
    // answered with an error. Both must be checked before the recording is begun.
    std::optional<Handshake> handshake;
    std::vector<std::uint64_t> indices;
    std::vector<RgbaImage> frames;  // when kept
    // The index at which the movie ends, taken from the End message; the last frame is shown until
    // then.
    std::optional<std::uint64_t> end;
    // Empty until the encoder is joined; after that the inner result tells whether the encoder
    // succeeded.
    std::optional<Result<EncodeOutput>> encoded;
};

// Passed by value to run_thread, which moves the webcam and the environment out of it into the
// capture job.
struct RunSpec {
    std::uint32_t rate = 30;
    RecordOptions options;
    bool begin = true;  // start the clock once the handshake came
    bool keep_frames = false;
    std::optional<WebcamSource> webcam;
    CaptureEnv env;  // the grabber comes from the screen
};

// Runs the capture thread to its end, passing every message on to a real
// encoder thread writing `output`.
Captured run_thread(Screen& screen, const std::shared_ptr<Shared>& shared, RunSpec spec,
                    const fs::path& output) {
    // The capture thread does not feed the encoder directly: its messages arrive on the first
    // frame channel, are noted here and go on through the second, so the test sees just what the
    // encoder is given.
    auto [handshake_tx, handshake_rx] = core::make_channel<Handshake>();
    auto [frames_tx, frames_rx] = make_frame_channel();
    auto [encode_tx, encode_rx] = make_frame_channel();
    auto encoder = QY_MUST(spawn_encoder(
        EncoderJob{std::move(encode_rx), output, spec.rate, movie_timescale(spec.rate), {}, {}, {}, {}, {}}));
    // Replaces whatever grabber the spec carried, so that each grab is counted and scripted by the
    // Screen.
    spec.env.open_grabber = screen.opener();
    // A width of 0 means that the test named no region; the whole monitor is recorded then.
    if (spec.options.region.w == 0) spec.options.region = screen.rect();
    auto thread = QY_MUST(spawn_capture(CaptureJob{std::move(handshake_tx), std::move(frames_tx),
                                                   spec.options, std::move(spec.webcam), shared,
                                                   spec.rate, std::move(spec.env)}));
    Captured out;
    // Waiting for the answer first keeps the test grab out of the recorded time, since the clock
    // is not started until the thread is ready.
    out.handshake = handshake_rx.recv();
    // The callback is handed the instant at which the clock starts. Nothing else has to begin at
    // that instant here, so it does nothing.
    if (out.handshake && *out.handshake && spec.begin)
        shared->begin([](Instant, const std::unique_lock<std::mutex>&) {});
    // Runs until the capture thread has let go of its sender. The channel has to be read all that
    // time, also for tests that keep no pictures, as the encoder gets its frames from here.
    while (auto msg = frames_rx.recv()) {
        if (const auto* frame = std::get_if<Msg::Frame>(&msg->body)) {
            out.indices.push_back(frame->idx);
            // The picture has to be taken out before the message is moved on to the encoder below.
            if (spec.keep_frames) out.frames.push_back(QY_MUST(frame->image.to_rgba()));
        } else {
            out.end = std::get<Msg::End>(msg->body).end;
        }
        encode_tx.send(std::move(*msg));
    }
    // The loop above has ended, so the thread has no more frames to deliver and the join cannot
    // wait on a message that nobody reads.
    EXPECT_TRUE(thread.join());
    { auto gone = std::move(encode_tx); }
    // The block above moves the last sender into a local that dies at once. That closes the
    // encoder's channel; without it the encoder would wait for more frames and this join would not
    // return.
    out.encoded = encoder.join();
    return out;
}

// Sleeps of the fake clock: time moves on at once, then `after` runs on the
// capture thread. The naps before the recording first runs (`paused` not yet
// seen clear) leave the clock alone: the test begins the recording while the
// thread naps, and naps counted between the clock's restart and the end of
// the pause would move the first frame into a later period.
std::function<void(std::chrono::nanoseconds)> fake_sleep(
    FakeTime& time, std::shared_ptr<const std::atomic<bool>> paused,
    std::function<void()> after = {}) {
    // Holds `time` by reference, so the FakeTime must outlive the thread. `ran` is kept between
    // calls, which is why the lambda is mutable.
    return [&time, paused = std::move(paused), after = std::move(after),
            ran = false](std::chrono::nanoseconds d) mutable {
        // Once set, this stays set: naps during a later pause still move the clock, and without
        // that a pause of 5 s would never come to its end.
        ran = ran || !paused->load();
        if (ran) time.advance(d);
        // The sleep does not block, so the yield gives the test's own thread a chance to run, for
        // instance to begin the recording.
        std::this_thread::yield();
        // Comes after the clock has moved, so the callback sees the time at the end of the nap.
        if (after) after();
    };
}

// [SECTION] Pacing

TEST(CaptureThreadPacing, FramesCarryTheClockPeriodTheyWereTakenIn) {
    // Lists `count` indices from `from` on: span(0, 15, 2) is 0, 2, 4 and so on up to 28.
    auto span = [](std::uint64_t from, std::uint64_t count, std::uint64_t step = 1) {
        std::vector<std::uint64_t> v;
        for (std::uint64_t i = 0; i < count; ++i) v.push_back(from + i * step);
        return v;
    };
    struct Case {
        const char* name;
        std::optional<double> max_seconds;
        double grab_seconds;  // how long each grab takes
        // The default range [0, 0) is empty, so no grab fails unless a case asks for it.
        int fail_from = 0, fail_to = 0;  // grabs [from, to) fail; 0 is the test grab
        std::optional<double> pause_at;  // recording time; the pause lasts 5 s
        bool stop_first = false;         // stop is set before the thread starts
        // What comes out.
        std::vector<std::uint64_t> first;  // the first indices, exactly
        // Left empty where the exact number of frames is not fixed; the test then asks just for
        // more frames than `first` lists.
        std::optional<std::size_t> count;
        std::optional<std::uint64_t> last;
        std::uint64_t end_min, end_max;
        // True when the capture ended by itself, at the length limit or after too many failures,
        // and false when it was stopped from outside.
        bool finished;
        const char* error = nullptr;           // last_error, whole
        // One index is 3000 ticks at 30 fps, so frames on every other index last 6000.
        std::optional<std::uint32_t> lasting;  // every sample but the last, in ticks
        const char* encoder_error = nullptr;
    };
    constexpr double p = 1.0 / 30;
    // A frame's index is its time in periods, rounded down. Grabs of 0.31 s start at 0, 0.31, 0.62
    // and 0.93 s, which is 0, 9.3, 18.6 and 27.9 periods, so the indices are 0, 9, 18 and 27; the
    // fourth ends at 1.24 s, yet the end stays at 30. Failures from grab 4 on leave grabs 1 to 3,
    // the indices 0, 1 and 2. The ranges [4, 54) and [4, 55) hold 50 and 51 grabs, the two sides
    // of the allowed number.
    const Case cases[] = {
        {.name = "a pass of two periods skips every other index",
         .max_seconds = 1.0, .grab_seconds = 2 * p + 0.0005,
         .first = span(0, 15, 2), .count = 15, .last = 28, .end_min = 30, .end_max = 30,
         .finished = true, .lasting = 6000},
        {.name = "a pause of 5 s at 3.2 s leaves no gap",
         .max_seconds = 5.0, .grab_seconds = 0.001, .pause_at = 3.2,
         .first = span(0, 150), .count = 150, .last = 149, .end_min = 150, .end_max = 151,
         .finished = true, .lasting = 3000},
        {.name = "a length limit of 10 s at 30 fps",
         .max_seconds = 10.0, .grab_seconds = 0.001,
         .first = span(0, 300), .count = 300, .last = 299, .end_min = 300, .end_max = 301,
         .finished = true, .lasting = 3000},
        {.name = "a pass that ends past the limit still ends the movie at the limit",
         .max_seconds = 1.0, .grab_seconds = 0.31,
         .first = {0, 9, 18, 27}, .count = 4, .last = 27, .end_min = 30, .end_max = 30,
         .finished = true},
        {.name = "stop right after the start",
         .grab_seconds = 0, .stop_first = true,
         .count = 0, .end_min = 2, .end_max = 2,  // ceil(0.05 s / p)
         .finished = false, .encoder_error = "no frames were captured"},
        {.name = "50 failed grabs in a row, then a good one",
         .max_seconds = 3.0, .grab_seconds = 0.001, .fail_from = 4, .fail_to = 54,
         .first = {0, 1, 2}, .last = 89, .end_min = 90, .end_max = 91, .finished = true},
        {.name = "51 failed grabs in a row end the capture",
         .max_seconds = 3.0, .grab_seconds = 0.001, .fail_from = 4, .fail_to = 55,
         .first = {0, 1, 2}, .count = 3, .end_min = 34, .end_max = 36, .finished = true,
         .error = "screen capture failed: screen capture failed: fake grab failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeTime time;
        auto shared = Shared::create(time.source());
        Screen screen;
        // The capture thread's records, read once it is joined.
        std::vector<double> grabbed_at;  // fake time of each frame's grab
        std::optional<double> paused_at, resumed_at;
        screen.grab = [&](int n) -> Result<RgbaImage> {
            // The clock moves before the failure is decided, so a failed grab takes as much time
            // as a good one and the length limit still comes nearer.
            time.advance(ns(c.grab_seconds));
            if (n >= c.fail_from && n < c.fail_to) return fail("fake grab failed");
            // Leaving out the test grab makes entry i here belong to out.indices[i] as long as no
            // grab fails, which the check after the pause relies on.
            if (n > 0) grabbed_at.push_back(time.now());
            return capture::test::gradient(32, 24);
        };
        RunSpec spec;
        spec.options.max_duration = c.max_seconds ? std::optional(Duration(ns(*c.max_seconds)))
                                                  : std::nullopt;
        // Pausing from inside the sleep puts the pause between two passes, on the capture thread
        // itself, so it cannot fall into the middle of a grab and needs no lock for these records.
        spec.env.sleep = fake_sleep(time, shared->paused, [&] {
            if (!c.pause_at) return;
            // Not before the recording runs, nor twice.
            if (!paused_at && !shared->paused->load() &&
                test::seconds(shared->elapsed()) >= *c.pause_at) {
                shared->pause();
                paused_at = time.now();
            } else if (paused_at && !resumed_at && time.now() >= *paused_at + 5.0) {
                // Both times are fake: the naps taken during the pause carry the clock over the 5
                // s.
                shared->resume();
                resumed_at = time.now();
            }
        });
        // The recording is never begun, so the fake sleeps leave the clock at 0.05 s. That is 1.5
        // periods, rounded up to an end of 2.
        if (c.stop_first) {
            shared->stop.store(true);
            spec.begin = false;
            time.set(0.05);
        }
        const Captured out = run_thread(screen, shared, std::move(spec), dir.path() / "clip.mp4");

        ASSERT_TRUE(out.handshake && *out.handshake);
        const auto& idx = out.indices;
        // Has to stop the test on failure, because the std::equal below reads as many indices as
        // `first` has.
        ASSERT_GE(idx.size(), c.first.size());
        EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), idx.begin()))
            << "first index " << (idx.empty() ? 0 : idx[0]) << ", then " << testing::PrintToString(idx);
        // Comparing with greater_equal finds a repeated index as well as a falling one.
        EXPECT_TRUE(std::ranges::adjacent_find(idx, std::greater_equal<>()) == idx.end())
            << "indices rise: " << testing::PrintToString(idx);
        if (c.count) {
            EXPECT_EQ(idx.size(), *c.count);
        } else {
            EXPECT_GT(idx.size(), c.first.size()) << "the capture went on";
        }
        if (c.last && !idx.empty()) {
            EXPECT_EQ(idx.back(), *c.last);
        }
        ASSERT_TRUE(out.end);
        EXPECT_GE(*out.end, c.end_min);
        EXPECT_LE(*out.end, c.end_max);
        // The last frame is shown from its index to the end, so an end at or before that index
        // would leave it no duration.
        if (!idx.empty()) {
            EXPECT_GT(*out.end, idx.back());
        }
        EXPECT_EQ(shared->finished.load(), c.finished);
        const auto error = shared->last_error();
        EXPECT_EQ(error.has_value(), c.error != nullptr) << error.value_or("");
        if (c.error && error) {
            EXPECT_EQ(*error, c.error);
        }

        if (c.pause_at) {
            ASSERT_TRUE(paused_at && resumed_at);
            // The interval is half open: a grab at the very moment of resuming is allowed.
            for (double at : grabbed_at)
                EXPECT_FALSE(at >= *paused_at && at < *resumed_at) << "a grab while paused at " << at;
            // The first frame after the pause has the index of 3.2 s.
            const auto after = std::ranges::find_if(grabbed_at, [&](double at) { return at >= *resumed_at; });
            ASSERT_NE(after, grabbed_at.end());
            // 3.2 s × 30 = 96: the 5 s of the pause are not part of the recording's time, so the
            // indices go on where they stopped.
            EXPECT_EQ(idx[std::size_t(after - grabbed_at.begin())], 96u);
        }

        ASSERT_TRUE(out.encoded);
        const auto& encoded = *out.encoded;
        // Without a frame there is no movie to measure and no idx[0] to subtract, so the case ends
        // here.
        if (c.encoder_error) {
            ASSERT_FALSE(encoded);
            EXPECT_EQ(encoded.error().to_string(), c.encoder_error);
            continue;
        }
        ASSERT_TRUE(encoded) << encoded.error().to_string();
        const auto& samples = encoded->writer.samples();
        ASSERT_EQ(samples.size(), idx.size()) << "every frame taken is in the movie";
        std::uint64_t ticks = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ticks += samples[i].duration;
            // The last sample is left out because it lasts until the end index, which need not be
            // one step further on.
            if (c.lasting && i + 1 < samples.size()) {
                EXPECT_EQ(samples[i].duration, *c.lasting) << i;
            }
        }
        // With the indices 0, 9, 18, 27 and the end 30 the samples last 9, 9, 9 and 3 periods, 30
        // × 3000 = 90000 ticks in all. Skipped periods lengthen the frame before them and lose no
        // time.
        EXPECT_EQ(ticks, (*out.end - idx[0]) * 3000) << "the track lasts until the end index";
    }
}

// [SECTION] Compose

// A camera that keeps showing one 40 × 30 picture, or nothing at all.
class StillCamera final : public webcam::Camera {
public:
    // Fills the picture with one colour, three bytes per pixel, so the webcam layer looks the same
    // whichever read delivered it.
    explicit StillCamera(bool delivers) : m_delivers(delivers) {
        for (std::size_t i = 0; i < m_bytes.size(); i += 3) {
            m_bytes[i] = 20;
            m_bytes[i + 1] = 200;
            m_bytes[i + 2] = 60;
        }
    }
    Result<void> start() override { return ok(); }
    Result<std::optional<webcam::Frame>> read() override {
        std::this_thread::sleep_for(2ms);  // the test double's pacing: a polling read
        // An empty optional means that no picture is there yet; it is not an error, and the feed
        // goes on without one.
        if (!m_delivers) return std::optional<webcam::Frame>{};
        return std::optional<webcam::Frame>{webcam::Frame{webcam::PixelFormat::Rgb24, 40, 30, 0, m_bytes}};
    }
    Result<void> stop() override { return ok(); }

private:
    bool m_delivers;
    // 40 × 30 pixels of 3 bytes with no padding between rows, which must agree with the size given
    // in read().
    std::vector<std::uint8_t> m_bytes = std::vector<std::uint8_t>(40 * 30 * 3);
};

// Opens a StillCamera whatever index is asked for, and passes on whether it is to deliver
// pictures.
class StillCameras final : public webcam::CameraBackend {
public:
    explicit StillCameras(bool delivers) : m_delivers(delivers) {}
    Result<std::vector<std::string>> list() override { return std::vector<std::string>{"Still"}; }
    Result<std::unique_ptr<webcam::Camera>> open(std::uint32_t) override {
        return std::unique_ptr<webcam::Camera>(std::make_unique<StillCamera>(m_delivers));
    }

private:
    bool m_delivers;
};

// The layers of a frame, painted by the test in a given order.
enum class Layer { Marks, Click, Pointer, Webcam };
// From the bottom to the top: a later layer covers an earlier one where they meet.
constexpr std::array<Layer, 4> k_layer_order{Layer::Marks, Layer::Click, Layer::Pointer, Layer::Webcam};

// All that the reference painting needs. The values have to match what the capture thread is given
// through its options and environment, or the comparison fails for a reason that has nothing to do
// with the order.
struct Scene {
    std::vector<marks::ScreenMark> marks;
    std::optional<core::IPoint> pointer;
    screen::Buttons buttons;
    bool cursor = false, clicks = false;
    std::optional<RgbaImage> picture;
    WebcamSettings webcam;
};

// Paints the frame the test expects, on its own copy, with the same drawing code as the layers
// themselves. The comparison therefore tests order, position and scale, not how a single layer
// looks.
RgbaImage painted(RgbaImage frame, const Scene& scene, const core::IRect& region,
                  std::array<Layer, 4> order = k_layer_order) {
    // Frame pixels per region pixel: a frame 200 wide over a region 100 wide gives 2, and
    // positions, marks and sprite are scaled by it.
    const float s = float(frame.width()) / float(region.w);
    const auto at = scene.pointer ? std::optional(overlay::frame_position(*scene.pointer, region, s))
                                  : std::nullopt;
    for (Layer layer : order) {
        switch (layer) {
        case Layer::Marks:
            if (auto l = marks::MarkLayer::render(scene.marks, frame.width(), frame.height(), s))
                l->blend_onto(frame);
            break;
        case Layer::Click:
            // A new highlight on each call carries nothing over from earlier frames, which suits a
            // test where the button is held all the time. There is no region check here: a click
            // outside may still reach into the frame.
            if (scene.clicks && at) overlay::ClickHighlight().step(frame, at->x, at->y, 20 * s, scene.buttons);
            break;
        case Layer::Pointer:
            // Unlike the click, the pointer is drawn just while its position lies inside the
            // region.
            if (scene.cursor && at && region.contains(scene.pointer->x, scene.pointer->y))
                overlay::PointerOverlay().draw(frame, *at, s);
            break;
        case Layer::Webcam:
            if (scene.picture) compose_webcam(frame, *scene.picture, scene.webcam);
            break;
        }
    }
    return frame;
}

// Names the first differing pixel in row order, or gives an empty string for equal pictures, so a
// failure reads as one place and two colours. The sizes are compared first because the loops read
// both pictures at the same coordinates.
std::string first_difference(const RgbaImage& a, const RgbaImage& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return fmt::format("size {}x{} against {}x{}", a.width(), a.height(), b.width(), b.height());
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                const auto p = a.pixel(x, y), q = b.pixel(x, y);
                return fmt::format("({}, {}): {},{},{},{} against {},{},{},{}", x, y, p.r, p.g, p.b,
                                   p.a, q.r, q.g, q.b, q.a);
            }
    return "";
}

TEST(CaptureThreadCompose, MarksUnderClickUnderPointerUnderWebcam) {
    // The pen stroke from (40, 40) to (80, 62) passes y = 51 at x = 60, right by the pointer at
    // (60, 50), so marks, click and pointer overlap.
    const std::vector<marks::ScreenMark> drawing = {
        {{{40, 40}, {80, 62}}, {230, 30, 30, 255}, 6, 1, marks::MarkTool::Pen},
        {{{10, 10}, {30, 30}}, {30, 30, 230, 255}, 3, 1, marks::MarkTool::Rectangle},
    };
    struct Case {
        const char* name;
        bool cursor, clicks;
        std::optional<core::IPoint> pointer;
        bool camera = true, camera_delivers = true;
        std::vector<std::uint32_t> scales{1};  // frame size per frame, times the region's
    };
    // At x = 104 the pointer is 4 pixels beyond the right edge of a region 100 wide: near enough
    // for its highlight to reach column 99, while the sprite itself is not drawn.
    const Case cases[] = {
        {"every layer", true, true, core::IPoint{60, 50}},
        {"both flags off: the pointer is never asked", false, false, core::IPoint{60, 50}},
        {"clicks without the pointer", false, true, core::IPoint{60, 50}},
        {"a pointer outside the region: its click still shows, clipped", true, true,
         core::IPoint{104, 20}},
        {"the pointer's position unknown", true, true, std::nullopt},
        {"a camera without a picture yet", true, true, core::IPoint{60, 50}, true, false},
        {"a new frame size renders the marks and the sprite again", true, true,
         core::IPoint{60, 50}, true, true, {1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeTime time;
        auto shared = Shared::create(time.source());
        shared->set_marks(drawing);
        Screen screen;
        screen.width = 100;
        screen.height = 80;
        const int frames = int(c.scales.size());
        screen.grab = [&](int n) -> Result<RgbaImage> {
            // Each grab takes a whole period, so each one falls into a new index and no frame is
            // left out.
            time.advance(ns(1.0 / 30));
            // The test grab has no entry in `scales`, so frame n uses entry n - 1. Only the frame
            // size changes; the region stays 100 × 80.
            const std::uint32_t k = n == 0 ? 1 : c.scales[std::size_t(n - 1)];
            // Set during the grab itself: this frame is still sent and the thread then ends, which
            // gives one frame per entry of `scales`.
            if (n == frames) shared->stop.store(true);  // this one is the last
            return capture::test::gradient(100 * k, 80 * k);
        };

        // The pressed left button here repeats what mouse_buttons reports below; the two must be
        // changed together.
        Scene scene{drawing, c.pointer, {true, false}, c.cursor, c.clicks, std::nullopt,
                    WebcamSettings{0, 0.3f, core::WebcamCorner::BottomRight, false, true}};
        StillCameras cameras(c.camera_delivers);
        RunSpec spec;
        spec.options.record_cursor = c.cursor;
        spec.options.highlight_clicks = c.clicks;
        spec.keep_frames = true;
        if (c.camera) {
            auto feed = QY_MUST(WebcamFeed::start(0, cameras));
            // Waits up to 5 s for the feed's first picture before the capture starts; otherwise
            // early frames could be sent without the webcam layer. A camera that delivers nothing
            // leaves scene.picture empty, so the reference has no webcam either.
            if (c.camera_delivers) {
                for (int i = 0; i < 5000 && !feed.latest(); ++i) std::this_thread::sleep_for(1ms);  // the poll's period: the feed's thread
                scene.picture = feed.latest();
                ASSERT_TRUE(scene.picture);
            }
            spec.webcam = WebcamSource{std::move(feed), scene.webcam};
        }
        // Atomic because the capture thread counts in it while the test owns it.
        std::atomic<int> queries{0};
        spec.env.sleep = fake_sleep(time, shared->paused);
        spec.env.cursor_position = [&] {
            ++queries;
            return c.pointer;
        };
        spec.env.mouse_buttons = [] { return screen::Buttons{true, false}; };
        const Captured out = run_thread(screen, shared, std::move(spec), dir.path() / "clip.mp4");

        ASSERT_EQ(out.frames.size(), c.scales.size());
        // One question per frame when the pointer or its clicks are wanted, none for the test
        // grab, and none at all with both flags off.
        EXPECT_EQ(queries.load(), c.cursor || c.clicks ? frames : 0);
        for (int i = 0; i < frames; ++i) {
            SCOPED_TRACE(i);
            const std::uint32_t k = c.scales[std::size_t(i)];
            const RgbaImage grabbed = capture::test::gradient(100 * k, 80 * k);
            const RgbaImage want = painted(grabbed, scene, screen.rect());
            EXPECT_EQ(first_difference(out.frames[std::size_t(i)], want), "");
            if (c.pointer && c.pointer->x >= 100) {
                EXPECT_NE(out.frames[std::size_t(i)].pixel(99, 20), grabbed.pixel(99, 20))
                    << "the click reaches into the frame";
            }
        }
        if (std::string_view(c.name) == "every layer") {
            // The scene tells the orders apart: every layer overlaps the next.
            const RgbaImage grabbed = capture::test::gradient(100, 80);
            const RgbaImage want = painted(grabbed, scene, screen.rect());
            // Swaps each pair of neighbours in turn. If a swap left the picture unchanged, the
            // comparison above would accept those two layers in the wrong order.
            for (std::size_t i = 0; i + 1 < k_layer_order.size(); ++i) {
                auto swapped = k_layer_order;
                std::swap(swapped[i], swapped[i + 1]);
                EXPECT_NE(painted(grabbed, scene, screen.rect(), swapped), want) << "swap " << i;
            }
        }
    }
}

// [SECTION] Starting a recording

// The threads of this process named like a recording's, as "id name".
std::set<std::string> recording_threads() {
    // Relies on Linux, where each thread has a directory with its name in `comm`. The thread id is
    // kept as well, so two threads of the same name stay apart.
    std::set<std::string> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; the name is then empty, lacks the
        // prefix and is passed over.
        std::getline(comm, name);
        if (name.starts_with("qy-")) out.insert(task.path().filename().string() + " " + name);
    }
    return out;
}

// Threads that appeared since `before` and are still there.
std::vector<std::string> left_running(const std::set<std::string>& before) {
    // Compares with an earlier listing, so threads that were there before the call do not count as
    // left behind.
    std::vector<std::string> out;
    for (const auto& t : recording_threads())
        if (!before.contains(t)) out.push_back(t);
    return out;
}

// A host on which both sources can start; a test takes one device away to make just that source
// fail.
std::shared_ptr<capture::test::FakeAudioHost> audio_host() {
    auto host = std::make_shared<capture::test::FakeAudioHost>();
    host->input = capture::test::dev("mic", "Mic");
    host->output = capture::test::dev("speakers");
    host->list = {*host->input, capture::test::dev("speakers.monitor")};
    return host;
}

// The opener points back to `screen`, which must outlive the pipeline. The clock is not replaced
// here; tests that need a fake one set env.now themselves.
PipelineEnv fake_env(Screen& screen, std::shared_ptr<capture::test::FakeAudioHost> host) {
    PipelineEnv env;
    env.capture.open_grabber = screen.opener();
    env.audio.host = std::move(host);
    return env;
}

// Asks for both audio sources, so a failed start has tracks and threads to clean up that the tests
// can look for.
RecordOptions with_audio(const fs::path& output, core::IRect region) {
    RecordOptions o;
    o.output = output;
    o.region = region;
    o.microphone_device = "default";
    o.system_audio = true;
    return o;
}

TEST(PipelineStart, ScreenFailuresStartNothing) {
    struct Case {
        const char* name;
        core::IRect region;
        bool no_monitors = false, grab_fails = false, thread_throws = false;
        const char* want;
    };
    const Case cases[] = {
        {.name = "an empty region", .region = {0, 0, 0, 24}, .want = "capture region is empty"},
        {.name = "no monitors", .region = {0, 0, 32, 24}, .no_monitors = true, .want = "no monitors"},
        {.name = "a region on no monitor", .region = {500, 500, 10, 10},
         .want = "region Rect { x: 500, y: 500, width: 10, height: 10 } is not on any monitor"},
        {.name = "a failing test grab", .region = {0, 0, 32, 24}, .grab_fails = true,
         .want = "screen capture failed (is screen recording permitted?): screen capture failed: "
                 "fake full capture unavailable"},
        {.name = "a capture thread that dies before it answers", .region = {0, 0, 32, 24},
         .thread_throws = true, .want = "capture thread failed to start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Screen screen;
        screen.no_monitors = c.no_monitors;
        if (c.grab_fails)
            screen.grab = [](int) -> Result<RgbaImage> { return fail("fake full capture unavailable"); };
        PipelineEnv env = fake_env(screen, audio_host());
        // Replaces the opener that fake_env has just set, so this has to come after it.
        if (c.thread_throws)
            env.capture.open_grabber = [](const core::IRect&) -> Result<screen::RegionGrabber> {
                // Throws instead of returning an error, so the thread ends without a handshake.
                // The caller then reports that the thread did not start, not the text of the
                // exception.
                throw std::runtime_error("out of memory");
            };
        const auto before = recording_threads();
        auto p = Pipeline::start(with_audio(dir.path() / "clip.mp4", c.region), std::move(env));
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().to_string(), c.want);
        EXPECT_EQ(left_running(before), std::vector<std::string>{});
        // An empty folder shows that the screen is tried before the audio tracks are begun.
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "no audio track was begun";
    }
}

TEST(PipelineStart, AnAudioSourceThatFailsCancelsTheOther) {
    struct Case {
        const char* name;
        std::string microphone;
        bool speakers;
        const char* want;
    };
    // `usb2` is not in the host's list, so the microphone fails by name; the system audio fails
    // because the host has no output device.
    const Case cases[] = {
        {"the microphone", "usb2", true,
         "starting microphone: audio input device 'usb2' not found"},
        {"the system audio", "default", false, "starting system audio: no audio output device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Screen screen;
        auto host = audio_host();
        if (!c.speakers) host->output.reset();
        auto options = with_audio(dir.path() / "clip.mp4", screen.rect());
        options.microphone_device = c.microphone;
        const auto before = recording_threads();
        auto p = Pipeline::start(options, fake_env(screen, host));
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().to_string(), c.want);
        ASSERT_FALSE(p.error().contexts().empty());
        // The message is the context, a colon and the cause, so the part before the first colon
        // must be the first context, here `starting microphone` or `starting system audio`.
        EXPECT_EQ(p.error().contexts()[0], std::string(c.want).substr(0, std::string(c.want).find(':')));
        // Shows that the other source got as far as opening its device; without this the empty
        // folder below could also mean that it was never started.
        EXPECT_NE(host->opened_name(), "") << "the other source did get its device";
        EXPECT_EQ(left_running(before), std::vector<std::string>{}) << "the capture thread was joined";
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "its track was deleted";
    }
}

TEST(PipelineStart, AnEncoderThatCannotStartCancelsTheAudio) {
    TempDir dir;
    Screen screen;
    auto host = audio_host();
    PipelineEnv env = fake_env(screen, host);
    // Stays false when the encoder is never asked for, and also when the folder then holds another
    // number of files.
    bool asked = false;
    env.spawn_encoder = [&](EncoderJob) -> Result<EncoderThread> {
        // By now both tracks and the movie's payload exist.
        asked = dir.names().size() == 3;
        return fail("spawning encoder thread: Resource temporarily unavailable");
    };
    const auto before = recording_threads();
    auto p = Pipeline::start(with_audio(dir.path() / "clip.mp4", screen.rect()), std::move(env));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), "spawning encoder thread: Resource temporarily unavailable");
    EXPECT_TRUE(asked) << "both audio tracks were being written when the encoder was asked for";
    EXPECT_EQ(left_running(before), std::vector<std::string>{});
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "the tracks were cancelled, not kept";
}

TEST(PipelineStart, AnOutputFolderThatCannotBeMadeIsReported) {
    TempDir dir;
    // A plain file where a folder is needed makes the creation fail for any user, which missing
    // permissions would not do for root.
    std::ofstream(dir.path() / "file") << "x";
    Screen screen;
    RecordOptions o;
    o.output = dir.path() / "file" / "sub" / "clip.mp4";
    o.region = screen.rect();
    const auto before = recording_threads();
    auto p = Pipeline::start(o, fake_env(screen, audio_host()));
    ASSERT_FALSE(p);
    ASSERT_FALSE(p.error().contexts().empty());
    EXPECT_EQ(p.error().contexts()[0], "creating " + (dir.path() / "file" / "sub").string());
    // Not even the test grab was made, so the output folder comes before the screen.
    EXPECT_EQ(screen.calls, 0) << "nothing else was started";
    EXPECT_EQ(left_running(before), std::vector<std::string>{});
}

TEST(PipelineStart, EverythingBeginsAtOneInstantAndFramesReachTheEncoder) {
    TempDir dir;
    FakeTime time;
    Screen screen;
    // The capture thread's first grab after the test grab: its frame goes
    // to the encoder before the thread looks at `stop` again.
    auto grabbed = std::make_shared<std::atomic<bool>>(false);
    screen.grab = [&screen, grabbed](int n) -> Result<RgbaImage> {
        if (n >= 1) grabbed->store(true);
        return capture::test::gradient(screen.width, screen.height);
    };
    auto host = audio_host();
    PipelineEnv env = fake_env(screen, host);
    env.now = time.source();
    // Set before the start, since the test's own calls alone move this clock: the recording and
    // both tracks must then carry exactly 7 s as their start.
    time.set(7);
    const fs::path output = dir.path() / "a" / "b" / "clip.mp4";
    auto p = Pipeline::start(with_audio(output, screen.rect()), std::move(env));
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_TRUE(fs::is_directory(output.parent_path()));
    EXPECT_FALSE(p->shared->paused->load());
    {
        // The capture thread already runs, so the clock is read under its mutex, and so is each
        // recorder's start time below.
        std::lock_guard clock(p->shared->clock_mutex);
        EXPECT_EQ(p->shared->clock.start, time.at(7));
        for (auto* rec : {&*p->microphone, &*p->system}) {
            std::lock_guard start(rec->start_time().mutex);
            EXPECT_EQ(rec->start_time().at, time.at(7));
        }
    }
    EXPECT_TRUE(fs::exists(temp_sibling(output, "wav")));
    EXPECT_TRUE(fs::exists(temp_sibling(output, "system.wav")));

    // Half a second on: the frame of period 15 goes to the encoder.
    time.set(7.5);
    // Waits up to 10 s of real time; joining earlier could stop the capture thread before it took
    // its frame.
    for (int i = 0; i < 10000 && !grabbed->load(); ++i) std::this_thread::sleep_for(1ms);  // the poll's period: the capture thread
    auto out = p->join_threads();
    ASSERT_TRUE(out) << out.error().to_string();
    // The thread may or may not have taken a frame of period 0 before the clock was moved to 7.5,
    // so the number of samples is not fixed.
    ASSERT_GE(out->writer.samples().size(), 1u);
    EXPECT_EQ(out->width, 32u);
    EXPECT_EQ(out->height, 24u);
}

TEST(PipelineStart, TheEncoderWarmsUpOnTheTestGrabWhichNeverReachesTheMovie) {
    // The encoder makes a key frame of the test grab before the clock
    // starts and drops it: the movie's first sample is a key frame all the
    // same, though the first frame differs from the test grab too little
    // for the encoder to start afresh by itself, and the movie holds the
    // frames the capture thread sent, no more.
    TempDir dir;
    FakeTime time;
    Screen screen;
    screen.width = 64;
    screen.height = 48;
    auto grabbed = std::make_shared<std::atomic<int>>(0);
    screen.grab = [&screen, grabbed](int n) -> Result<RgbaImage> {
        RgbaImage image = capture::test::gradient(screen.width, screen.height);
        if (n >= 1) {
            // One changed pixel tells the frames from the test grab, yet is far too little to look
            // like a new scene.
            image.set_pixel(20, 20, {255, 255, 255, 255});
            // Counts frames without the test grab, so the waits below cannot be satisfied by the
            // grab made during the start.
            grabbed->fetch_add(1);
        }
        return image;
    };
    PipelineEnv env = fake_env(screen, audio_host());
    env.now = time.source();
    time.set(3);
    RecordOptions o;
    o.output = dir.path() / "clip.mp4";
    o.region = screen.rect();
    o.fps = 10;
    auto p = Pipeline::start(o, std::move(env));
    ASSERT_TRUE(p) << p.error().to_string();
    // The frame of period 0 has to be taken before the clock moves, or the movie would hold one
    // sample instead of two.
    for (int i = 0; i < 10000 && grabbed->load() < 1; ++i) std::this_thread::sleep_for(1ms);  // the poll's period: the capture thread
    // 0.25 s at 10 fps is 2.5 periods: the next frame gets index 2.
    time.set(3.25);
    for (int i = 0; i < 10000 && grabbed->load() < 2; ++i) std::this_thread::sleep_for(1ms);  // the poll's period: the capture thread
    auto out = p->join_threads();
    ASSERT_TRUE(out) << out.error().to_string();
    const auto& samples = out->writer.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_TRUE(samples[0].keyframe);
    EXPECT_FALSE(samples[1].keyframe);
    // The first sample lasts from index 0 to 2 and the second from 2 to 3, the 2.5 periods rounded
    // up, which makes 3 periods.
    EXPECT_EQ(samples[0].duration + samples[1].duration, 3u * movie_timescale(10) / 10);
}

TEST(PipelineStart, AMissingCameraIsLoggedAndTheRecordingGoesOn) {
    // fake_env replaces the screen and the audio but not the cameras, so on a machine with a
    // camera the webcam might really open.
    if (!webcam_devices().empty()) GTEST_SKIP() << "this machine has a camera";
    qy::test::LogCapture log;
    TempDir dir;
    Screen screen;
    RecordOptions o;
    o.output = dir.path() / "clip.mp4";
    o.region = screen.rect();
    o.webcam = WebcamSettings{};
    auto rec = Recorder::start(o, fake_env(screen, audio_host()));
    ASSERT_TRUE(rec) << rec.error().to_string();
    EXPECT_NE(log.text().find("webcam unavailable: "), std::string::npos) << log.text();
    EXPECT_FALSE(rec->is_finished());
    rec->cancel();
    // Cancelling leaves neither a movie nor a temporary file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qy::capture::video::recorder
