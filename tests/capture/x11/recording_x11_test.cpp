// A recording of a real X server: the fixture client's window changing
// colour all the time under a pointer that xdotool moves, grabbed and
// composed by the capture thread and encoded by the real encoder thread.

#include "capture/recorder_fixtures.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "capture/x11/x11_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace qy::capture::video::recorder {
namespace {

using namespace std::chrono_literals;

TEST(RecordingX11, TwoSecondsAtThirtyFpsReachTheEncoderAndCancelLeavesNothing) {
    auto client = capture::test::start_client({"--window", "0", "0", "640", "480", "--animate"});
    ASSERT_TRUE(client) << "the fixture client did not start";
    test::TempDir dir;

    // What the encoder writes: one sample per frame it was handed, each
    // lasting until the next one's period.
    struct Written {
        std::atomic<int> samples{0};
        std::atomic<std::uint64_t> ticks{0};
        std::atomic<std::uint32_t> longest{0};
    };
    auto written = std::make_shared<Written>();
    PipelineEnv env = test::counting_encoder([written](std::uint32_t duration) {
        ++written->samples;
        written->ticks += duration;
        // Only the encoder thread writes it.
        if (duration > written->longest.load()) written->longest = duration;
    });
    RecordOptions options;
    options.output = dir.path() / "clip.mp4";
    options.region = {0, 0, 640, 480};
    options.fps = 30;
    options.record_cursor = true;
    options.highlight_clicks = true;
    options.max_duration = Duration(std::chrono::seconds(2));
    auto rec = Recorder::start(options, std::move(env));
    ASSERT_TRUE(rec) << rec.error().to_string();

    for (int step = 0; !rec->is_finished(); ++step) {
        EXPECT_EQ(capture::test::run({"xdotool", "mousemove", std::to_string(40 + (step * 37) % 560),
                                      std::to_string(30 + (step * 23) % 420)}),
                  0);
        std::this_thread::sleep_for(20ms);  // paces the pointer while it records
    }
    rec->cancel();
    EXPECT_FALSE(rec->last_error()) << "no capture failed";
    // The movie covers the 2 s as 60 frame periods of 3000 ticks, however
    // late the pass that saw the limit ran. A machine that keeps up fills
    // each period with a frame of its own; a loaded one skips periods, which
    // the frame before covers.
    const double periods = double(written->ticks.load()) / 3000;
    EXPECT_EQ(periods, 60);
    EXPECT_LE(written->samples.load(), periods);
    // Grabbing goes on steadily: how many periods a loaded machine fills
    // depends on the load, but no frame stands for a whole second.
    EXPECT_GE(written->samples.load(), 4);
    EXPECT_LT(written->longest.load(), 30u * 3000) << "a second went by without a frame";
    RecordProperty("frames", written->samples.load());
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "a cancelled recording leaves no file";
}

}  // namespace
}  // namespace qy::capture::video::recorder
