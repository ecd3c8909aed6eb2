// The recorder's start and stop threads against the stand-in pipeline: one
// result each, the recorder released only after its result is stored, and a
// refused thread reported rather than fatal.

#include "app/capture/helper/recorder_workers.hpp"
#include "app/fake_pipeline.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace qy::app::capture_ui::helper {
namespace {

using namespace std::chrono_literals;
using test::FakeRecording;
using test::fake_starter;

// Exercises starting and stopping a recording on worker threads, with a fake pipeline whose
// counters and switches the test holds through a shared FakeRecording. A call to start or stop
// only reports whether its thread could be launched; the outcome arrives later in a slot, which
// the helper here polls until a result turns up or ten seconds pass. Tests that launch workers end
// by waiting for them to finish, as that wait takes no handle and covers workers as a whole. The
// last test drives a RecordingRun directly, without threads.
template <typename Slot>
auto wait_take(Slot& slot) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (auto v = slot.take()) return v;
        std::this_thread::sleep_for(1ms);  // the poll's period: the worker thread
    }
    // On timeout the caller gets the slot's empty result, so a hung worker fails an assertion
    // instead of blocking the test run.
    return decltype(slot.take()){};
}

RecordOptions options() {
    RecordOptions o;
    o.output = "/tmp/out.mp4";
    o.region = {0, 0, 640, 360};
    return o;
}

TEST(RecorderWorkersTest, StartGivesARecorderOrTheChainedError) {
    auto rec = std::make_shared<FakeRecording>();
    auto slot = std::make_shared<StartSlot>();
    ASSERT_TRUE(start_recorder(fake_starter(rec), options(), slot));
    auto got = wait_take(*slot);
    ASSERT_TRUE(got);
    // An error in the slot turns into a null pointer, so the assertion below stops the test before
    // the recorder is used.
    auto* recorder = got->has_value() ? &got->value() : nullptr;
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->running());
    EXPECT_EQ(recorder->options().output, options().output);
    EXPECT_EQ(recorder->options().region, options().region);
    EXPECT_FALSE(slot->take());  // one result, taken once

    // The same fake now fails its start. A new slot keeps this result apart from the first one.
    rec->start_error = "no such device";
    auto failed = std::make_shared<StartSlot>();
    ASSERT_TRUE(start_recorder(fake_starter(rec), options(), failed));
    got = wait_take(*failed);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->has_value());
    // The text chains the step that failed with its cause, in that order.
    EXPECT_EQ(got->error().to_string(), "opening the microphone: no such device");
    EXPECT_TRUE(wait_for_recorder_workers(10s));
}

TEST(RecorderWorkersTest, StopStoresTheResultBeforeReleasingTheRecorder) {
    auto rec = std::make_shared<FakeRecording>();
    auto recorder = std::make_unique<RecordingRun>(
        options(), std::make_unique<test::FakePipeline>(rec, options()));
    std::this_thread::sleep_for(20ms);  // a recording 20 ms long: its length is checked
    // Must be set before the stop: otherwise the worker could release the recorder before the test
    // looks, and the order of storing and releasing would go unseen.
    rec->hold_release = true;
    auto slot = std::make_shared<StopSlot>();
    ASSERT_TRUE(stop_recorder(std::move(recorder), slot));
    auto got = wait_take(*slot);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->has_value());
    const auto& info = got->value();
    EXPECT_EQ(info.path, "/tmp/out.mp4");
    EXPECT_EQ(info.width, 640u);
    // The sleep lasts at least 20 ms, so only a lower bound can be relied on.
    EXPECT_GE(seconds_of(info.duration), 0.02);
    // The result is there while the recorder is still held...
    EXPECT_EQ(rec->releases, 0);
    // The worker is stuck in the release, so this short wait has to run out.
    EXPECT_FALSE(wait_for_recorder_workers(50ms));
    // ...and the worker ends once it lets go.
    rec->open_release();
    EXPECT_TRUE(wait_for_recorder_workers(10s));
    // Read after the worker has ended, when the count can no longer change.
    EXPECT_EQ(rec->releases, 1);
}

TEST(RecorderWorkersTest, AFailedStopIsAnErrorTextAndARecorderNotRunningCannotStop) {
    auto rec = std::make_shared<FakeRecording>();
    rec->stop_error = "muxing failed";
    // Without a pipeline the stop still launches its worker, and the error comes through the slot
    // just like a failed stop.
    for (bool running : {true, false}) {
        SCOPED_TRACE(running);
        auto recorder = std::make_unique<RecordingRun>(
            options(), running ? std::make_unique<test::FakePipeline>(rec, options()) : nullptr);
        auto slot = std::make_shared<StopSlot>();
        ASSERT_TRUE(stop_recorder(std::move(recorder), slot));
        auto got = wait_take(*slot);
        ASSERT_TRUE(got);
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error().to_string(), running ? "muxing failed" : "recording is not running");
    }
    EXPECT_TRUE(wait_for_recorder_workers(10s));
}

TEST(RecorderWorkersTest, ARefusedThreadIsReportedAndTheRecorderCancelled) {
    // Throws what std::thread throws when the system cannot create another thread; the callers
    // must turn it into a returned error.
    const Spawner refuse = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto rec = std::make_shared<FakeRecording>();
    auto start = start_recorder(fake_starter(rec), options(), std::make_shared<StartSlot>(), refuse);
    ASSERT_FALSE(start);
    EXPECT_TRUE(start.error().to_string().starts_with("failed to spawn thread: ")) << start.error().to_string();
    // The starter was to run on the refused thread, so no recording may have begun.
    EXPECT_EQ(rec->starts, 0);

    auto recorder = std::make_unique<RecordingRun>(
        options(), std::make_unique<test::FakePipeline>(rec, options()));
    auto stop = stop_recorder(std::move(recorder), std::make_shared<StopSlot>(), refuse);
    ASSERT_FALSE(stop);
    EXPECT_TRUE(stop.error().to_string().starts_with("failed to spawn thread: "));
    // The recorder was already moved into the call, so nobody else can end it: the refusal itself
    // has to cancel and release it, once each.
    EXPECT_EQ(rec->cancels, 1);
    EXPECT_EQ(rec->releases, 1);
    // A refused launch must not stay counted as a running worker, or this wait would time out.
    EXPECT_TRUE(wait_for_recorder_workers(1s));
}

TEST(RecorderTest, ControlsDoNothingWithoutAPipeline) {
    auto rec = std::make_shared<FakeRecording>();
    RecordingRun r(options(), std::make_unique<test::FakePipeline>(rec, options()));
    r.pause();
    EXPECT_TRUE(r.clock().paused);
    r.resume();
    EXPECT_FALSE(r.clock().paused);
    r.cancel();
    EXPECT_FALSE(r.running());
    EXPECT_EQ(rec->cancels, 1);
    // After the first cancel the controls no longer reach the pipeline: cancels stays at 1, pauses
    // at the 1 from before it, and the marks call is never passed on.
    r.cancel();
    r.pause();
    r.set_screen_marks({});
    EXPECT_EQ(rec->cancels, 1);
    EXPECT_EQ(rec->pauses, 1);
    EXPECT_EQ(rec->marks_calls, 0);
    EXPECT_EQ(r.clock().elapsed, Duration{0});
    EXPECT_FALSE(r.last_error());
    // The answer's seconds: whole seconds plus the nanoseconds as a fraction.
    EXPECT_EQ(seconds_of(std::chrono::seconds(3) + std::chrono::nanoseconds(250'000'000)), 3.25);
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
