// A recording of the headless sway: frames come through the compositor's
// screen copy, and with no X server to ask there is no pointer to draw.

#include "capture/recorder_fixtures.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "capture/wayland/wayland_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace qy::capture::video::recorder {
namespace {

using namespace std::chrono_literals;

// What reached the encoder's place: how many frames, and the first one that
// was not the pattern.
struct Tap {
    std::mutex mutex;
    int frames = 0;
    std::string mismatch;
};

TEST(RecordingWayland, TwoSecondsOfScreenCopiesWithoutAPointer) {
    QY_REQUIRE_SWAY();
    qy::test::wayland::PatternClient left(0, 1);
    ASSERT_TRUE(left.ready());
    test::TempDir dir;

    auto tap = std::make_shared<Tap>();
    PipelineEnv env;
    env.spawn_encoder = [tap](EncoderJob job) {
        return EncoderThread::spawn("qy-encoder", [tap, job = std::move(job)]() mutable -> Result<EncodeOutput> {
            if (job.ready) job.ready();
            while (auto msg = job.frames.recv()) {
                const auto* frame = std::get_if<Msg::Frame>(&msg->body);
                if (!frame) break;
                // Wayland frames are images of their own; a converted copy either way.
                auto rgba = frame->image.to_rgba();
                const std::string mismatch =
                    rgba ? qy::test::wayland::pattern_mismatch(*rgba, 100, 50) : rgba.error().to_string();
                std::lock_guard lock(tap->mutex);
                ++tap->frames;
                if (tap->mismatch.empty()) tap->mismatch = mismatch;
            }
            return fail("frames were only looked at");
        });
    };
    RecordOptions options;
    options.output = dir.path() / "clip.mp4";
    options.region = {100, 50, 320, 240};
    options.fps = 30;
    options.record_cursor = true;
    options.highlight_clicks = true;
    auto rec = Recorder::start(options, std::move(env));
    ASSERT_TRUE(rec) << rec.error().to_string();
    while (rec->elapsed() < 2s) std::this_thread::sleep_for(20ms);  // records for 2 s
    rec->cancel();

    EXPECT_FALSE(rec->last_error());
    std::lock_guard lock(tap->mutex);
    // How many of the 60 periods a loaded machine fills depends on the load
    // (9 seen on two busy cores); several show the copies go on.
    EXPECT_GE(tap->frames, 4) << "frames came through the screen copy";
    EXPECT_EQ(tap->mismatch, "") << "each frame is the screen as it is, without a pointer";
    RecordProperty("frames", tap->frames);
}

}  // namespace
}  // namespace qy::capture::video::recorder
