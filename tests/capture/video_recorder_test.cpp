// The recorder's controls and bookkeeping: the pausable clock, the frame
// rate and timescale, temporary names, the screen drawing's version, and
// cancelling a pipeline whose threads are running.

#include "capture/fake_audio_host.hpp"
#include "capture/recorder_fixtures.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "core/basics/utf8.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qy::capture::video::recorder {
namespace {

using test::FakeTime;
using test::seconds;
using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// [SECTION] Clock

struct ClockStep {
    enum Kind { Pause, Resume } kind;
    // Seconds on the fake time's scale, the same scale as `now` below; the clock itself is started
    // at 0.
    double at;
};

struct ClockCase {
    // Goes into the trace, so a failing row names itself.
    const char* name;
    std::vector<ClockStep> steps;
    // The moment the clock is read, after the steps have run. It may lie before the start, as -1
    // does in one row.
    double now;
    double elapsed;
    bool paused;
};

TEST(RecordingClock, ElapsedExcludesPauses) {
    // Elapsed is the time since the start less the pauses. In the first row 10 - (6 - 4) gives 8.
    // With pauses at 2 and 3 and a resume at 5, the first pause stays in force, so 10 - (5 - 2)
    // gives 7; had the second replaced it, the answer would be 8. While a pause is open the result
    // is frozen at the moment it began, whenever the clock is read. Neither a reversed pair nor a
    // read before the start may go below zero.
    const ClockCase cases[] = {
        {"a 2 s pause in 10 s", {{ClockStep::Pause, 4}, {ClockStep::Resume, 6}}, 10, 8, false},
        {"standing still while paused (1 s in)", {{ClockStep::Pause, 3}}, 4, 3, true},
        {"standing still while paused (5 s in)", {{ClockStep::Pause, 3}}, 8, 3, true},
        {"two pauses and one resume exclude one pause",
         {{ClockStep::Pause, 2}, {ClockStep::Pause, 3}, {ClockStep::Resume, 5}},
         10,
         7,
         false},
        {"resume without a pause changes nothing", {{ClockStep::Resume, 4}}, 10, 10, false},
        {"two finished pauses add up",
         {{ClockStep::Pause, 1},
          {ClockStep::Resume, 2},
          {ClockStep::Pause, 5},
          {ClockStep::Resume, 8}},
         10,
         6,
         false},
        {"a clock read before its start", {}, -1, 0, false},
        {"a resume earlier than its pause excludes nothing",
         {{ClockStep::Pause, 5}, {ClockStep::Resume, 4}},
         10,
         10,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        // Not paused, started at 0, with no pause time gathered yet. Each row gets a new clock, so
        // no pause carries over to the next.
        Clock clock{std::nullopt, time.at(0), Duration{0}};
        for (const auto& step : c.steps) {
            if (step.kind == ClockStep::Pause)
                clock.pause(time.at(step.at));
            else
                clock.resume(time.at(step.at));
        }
        EXPECT_DOUBLE_EQ(seconds(clock.elapsed(time.at(c.now))), c.elapsed);
        // A resume must also clear the open pause, even when it excludes nothing; checking the
        // elapsed time alone would miss a clock left paused.
        EXPECT_EQ(clock.paused_at.has_value(), c.paused);
    }
}

TEST(RecordingClockDeathTest, AnOverflowingPauseTotalIsFatal) {
    FakeTime time;
    Clock clock{std::nullopt, time.at(0), Duration{std::numeric_limits<std::uint64_t>::max() - 10}};
    clock.pause(time.at(1));
    EXPECT_DEATH((void)clock.elapsed(time.at(2)), "overflow when adding durations");
}

// [SECTION] Frame rate and timescale

TEST(RecordOptions, FrameRateAndTimescale) {
    struct Case {
        std::uint32_t fps, rate, timescale;
    };
    // The rate is held between 1 and 60, so 0 becomes 1 and 75 becomes 60. The timescale is 90000
    // when the rate divides it evenly, as 90000 / 48 = 1875 does; otherwise it is 1000 times the
    // rate. At 7 fps, 90000 / 7 is not whole, so 7000 is used and a frame lasts exactly 1000
    // ticks, with no rounding to build up.
    const Case cases[] = {{0, 1, 90000},   {75, 60, 90000}, {60, 60, 90000},
                          {30, 30, 90000}, {7, 7, 7000},    {11, 11, 11000},
                          {48, 48, 90000}, {1, 1, 90000},   {59, 59, 59000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(frame_rate(c.fps), c.rate);
        EXPECT_EQ(movie_timescale(frame_rate(c.fps)), c.timescale);
    }
}

// [SECTION] Temporary names

TEST(TempSibling, HiddenNameBesideTheOutput) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* want;
    };
    // The name is a dot, the stem, the number and the suffix. Just the last extension goes, so
    // "clip.tar.mp4" keeps "clip.tar", and a leading dot does not start an extension, so ".hidden"
    // gains a second dot. Paths with no usable file name ("/", "" and "..") fall back to
    // "recording"; for ".." the whole path is kept as the folder. A byte that is not UTF-8 turns
    // into the replacement character, three bytes long.
    const Case cases[] = {
        {"/v/clip.mp4", "wav", "/v/.clip.77.wav"},
        {"/v/clip.mp4", "system.wav", "/v/.clip.77.system.wav"},
        {"/v/.hidden", "mix.wav", "/v/..hidden.77.mix.wav"},
        {"/", "wav", "/.recording.77.wav"},
        {"", "wav", ".recording.77.wav"},
        {"/v/..", "wav", "/v/../.recording.77.wav"},
        {"clip.tar.mp4", "wav", ".clip.tar.77.wav"},
        {"/v/clip", "video.mp4", "/v/.clip.77.video.mp4"},
        {"/v/clip.", "wav", "/v/.clip.77.wav"},
        {"/v/\xff.mp4", "wav", "/v/.\xef\xbf\xbd.77.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(temp_sibling(c.path, c.suffix, 77).string(), c.want);
    }
    // Without an explicit number the process id is used, which keeps two running processes from
    // picking the same name for one output.
    EXPECT_EQ(temp_sibling("/v/clip.mp4", "wav").filename().string(),
              ".clip." + std::to_string(::getpid()) + ".wav");
}

TEST(TempSibling, ALongStemIsCutSoTheNameFits) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string stem;
        // Bytes in the finished name, which may not pass 255. The fixed part is 17 bytes: the
        // leading dot and the 16 of ".4242.system.wav". A stem of 250 is cut to 238 and fills the
        // limit; 237 letters and a two-byte character would end mid-character at 238, so the cut
        // falls back to 237 and gives 254; "clip" gives 4 + 17 = 21.
        std::size_t name_bytes;
    };
    // ".4242.system.wav" leaves 238 bytes of stem.
    const Case cases[] = {
        {"250 ASCII bytes", std::string(250, 'a'), 255},
        {"a two-byte character across the cut", std::string(237, 'b') + "\xc3\xa9\xc3\xa9", 254},
        {"a short stem stays whole", "clip", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir.path() / (c.stem + ".mp4");
        const fs::path sibling = temp_sibling(output, "system.wav", 4242);
        const std::string name = sibling.filename().string();
        EXPECT_EQ(name.size(), c.name_bytes) << name;
        EXPECT_TRUE(name.ends_with(".4242.system.wav")) << name;
        EXPECT_EQ(sibling.parent_path(), dir.path());
        // lossy_utf8 replaces broken sequences, so the name comes back unchanged only if no
        // character was split.
        EXPECT_EQ(lossy_utf8(name), name) << "cut on a character boundary";
        // The file system takes it.
        const int fd = ::open(sibling.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        // The stems differ from row to row, so O_EXCL does not trip over a file made by an earlier
        // one; a failure here points to the name itself.
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
}

// [SECTION] Screen marks

TEST(SharedState, ScreenMarksVersionCountsChangesOnly) {
    auto shared = Shared::create();
    marks::ScreenMark pen;
    pen.points = {{1, 2}, {3, 4}};
    pen.color = {255, 0, 0, 255};
    // Starts as a copy of the pen, so the two marks differ in their tool alone.
    marks::ScreenMark box = pen;
    box.tool = marks::MarkTool::Rectangle;
    const std::vector<marks::ScreenMark> drawing = {pen, box};

    EXPECT_EQ(shared->marks_snapshot().version, 0u);
    EXPECT_FALSE(shared->set_marks({})) << "an empty drawing is what a recording starts with";
    EXPECT_TRUE(shared->set_marks(drawing));
    // Held across all the changes below and compared with the original drawing at the end: storing
    // a new list must not write into one that a reader already has.
    const MarksSnapshot first = shared->marks_snapshot();
    EXPECT_EQ(first.version, 1u);
    EXPECT_FALSE(shared->set_marks(drawing));
    EXPECT_EQ(shared->marks_snapshot().version, 1u) << "the same list twice keeps the version";
    EXPECT_EQ(shared->marks_snapshot().list, first.list) << "and the stored list";

    // Each entry alters one property of a mark, so a comparison that overlooked that property
    // would report no change and fail under its own name.
    struct Change {
        const char* name;
        void (*apply)(marks::ScreenMark&);
    };
    const Change changes[] = {
        {"opacity", [](marks::ScreenMark& m) { m.opacity = 0.5f; }},
        {"a point", [](marks::ScreenMark& m) { m.points[1].y = 4.5f; }},
        {"a new point",
         [](marks::ScreenMark& m) {
             m.points.push_back({9, 9});
         }},
        {"colour", [](marks::ScreenMark& m) { m.color.a = 128; }},
        {"width", [](marks::ScreenMark& m) { m.width = 3; }},
        {"tool", [](marks::ScreenMark& m) { m.tool = marks::MarkTool::Highlighter; }},
    };
    std::uint64_t version = 1;
    // The changes pile up in this copy, each list differing from the one stored before it by a
    // single edit. The version therefore goes from 1 to 7 over the six entries.
    std::vector<marks::ScreenMark> current = drawing;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply(current[1]);
        EXPECT_TRUE(shared->set_marks(current));
        EXPECT_EQ(shared->marks_snapshot().version, ++version);
        EXPECT_EQ(*shared->marks_snapshot().list, current);
    }
    // What a reader took before a change stays as it was.
    EXPECT_EQ(*first.list, drawing);
}

// [SECTION] Controls

TEST(RecorderControls, PauseResumeAndElapsedFollowTheInjectedClock) {
    TempDir dir;
    FakeTime time;
    auto fed = test::fed_pipeline(dir.path() / "clip.mp4", 30, time.source());
    // Taken before the pipeline is moved into the recorder, so the test can still watch the flag
    // that the recorder's controls set and clear.
    const auto paused = fed.pipeline.shared->paused;
    EXPECT_TRUE(paused->load()) << "until the recording has started everything";
    // Begin starts the clock at the fake time's present moment and clears the paused flag; from
    // here on time passes only when the test sets it.
    fed.pipeline.begin();
    EXPECT_FALSE(paused->load());
    Recorder rec({}, std::move(fed.pipeline));

    time.set(3);
    EXPECT_DOUBLE_EQ(seconds(rec.elapsed()), 3);
    rec.pause();
    EXPECT_TRUE(rec.is_paused());
    EXPECT_TRUE(paused->load());
    time.set(5);
    rec.pause();  // a second pause does nothing
    EXPECT_DOUBLE_EQ(seconds(rec.elapsed()), 3) << "elapsed stands still while paused";
    rec.resume();
    EXPECT_FALSE(rec.is_paused());
    EXPECT_FALSE(paused->load());
    // Started at 0 and paused from 3 to 5, so at 10 the recording is 10 - 2 = 8 s long. Had the
    // second pause at 5 restarted the open one, this would be 10.
    time.set(10);
    EXPECT_DOUBLE_EQ(seconds(rec.elapsed()), 8);
    rec.resume();
    EXPECT_DOUBLE_EQ(seconds(rec.elapsed()), 8) << "resuming without a pause changes nothing";

    { auto gone = std::move(fed.frames); }  // the stand-in capture ends
    // The frame sender was dropped first because this pipeline has no capture thread to end the
    // stream when told to stop.
    rec.cancel();
}

TEST(RecorderControls, LastErrorAndFinishedComeFromTheCapture) {
    TempDir dir;
    auto fed = test::fed_pipeline(dir.path() / "clip.mp4", 30, steady_time());
    // A second owner of the shared state: the pipeline moves into the recorder, and the test then
    // plays the capture's part by writing the error and the finished flag itself.
    auto shared = fed.pipeline.shared;
    Recorder rec({}, std::move(fed.pipeline));
    EXPECT_EQ(rec.last_error(), std::nullopt);
    EXPECT_FALSE(rec.is_finished());

    shared->store_error("screen capture failed: no monitors");
    shared->finished.store(true);
    // Asked twice because reading the error must not use it up.
    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        EXPECT_EQ(rec.last_error(), "screen capture failed: no monitors");
    }
    EXPECT_TRUE(rec.is_finished());
    { auto gone = std::move(fed.frames); }
}

// A stand-in for the capture thread: sends frames until told to stop, then
// the end, as the real one does.
CaptureThread feeding_capture(std::shared_ptr<Shared> shared, FrameSender frames,
                              std::shared_ptr<std::atomic<bool>> ended) {
    return QY_MUST(CaptureThread::spawn("qy-capture", [=, frames = std::move(frames)] {
        std::uint64_t idx = 0;
        // Stop is looked at once a frame, so the thread notices it after at most one send and one
        // sleep.
        while (!shared->stop.load()) {
            // A refused send ends the loop as well, so the thread does not go on feeding a stream
            // that nobody takes.
            if (!frames.send(test::frame_msg(32, 24, idx))) break;
            ++idx;
            std::this_thread::sleep_for(2ms);  // the test double's pacing: a frame every 2 ms
        }
        // The end carries the index after the last frame sent, which is where that frame stops
        // being shown.
        frames.send(Msg{Msg::End{idx}});
        // Set last, so a true value means the loop and the closing message are both behind the
        // thread.
        ended->store(true);
    }));
}

// A started pipeline over the stand-in capture thread; `ended` tells when
// that thread has finished.
Pipeline running_pipeline(const fs::path& output, std::shared_ptr<std::atomic<bool>> ended) {
    auto fed = test::fed_pipeline(output, 30, steady_time());
    // The thread takes over the only sender, so the stream's end now depends on the shared stop
    // flag and not on the test.
    fed.pipeline.capture =
        feeding_capture(fed.pipeline.shared, std::move(fed.frames), std::move(ended));
    fed.pipeline.begin();
    // The move is written out because a member of a local is not moved by a plain return.
    return std::move(fed.pipeline);
}

TEST(RecorderControls, DroppingARunningRecorderCancelsIt) {
    TempDir dir;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        Recorder rec({}, running_pipeline(dir.path() / "clip.mp4", ended));
        // Let the encoder open its writer.
        while (dir.names().empty()) std::this_thread::sleep_for(1ms);  // the poll's period: the encoder's thread
        EXPECT_TRUE(dir.names()[0].ends_with(".qypart")) << dir.names()[0];
    }
    // Read once, with no waiting: the destructor must not return before the thread has ended.
    EXPECT_TRUE(ended->load()) << "the capture thread was stopped and joined";
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "the payload went with the writer";
}

TEST(RecorderControls, EveryControlIsNeutralOnceCancelled) {
    TempDir dir;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Pipeline pipeline = running_pipeline(dir.path() / "clip.mp4", ended);
    const auto shared = pipeline.shared;
    Recorder rec({}, std::move(pipeline));
    // The error and the pause are set before the cancel, so the neutral answers below come from
    // cancelling and not from a recorder that had nothing to report.
    shared->store_error("screen capture failed: gone");
    rec.pause();

    rec.cancel();
    EXPECT_TRUE(ended->load());
    EXPECT_TRUE(shared->stop.load());
    rec.cancel();  // harmless
    rec.pause();
    rec.resume();
    // One mark differs from the empty drawing at the start, so the version would become 1 if this
    // reached the shared state.
    rec.set_screen_marks(std::vector<marks::ScreenMark>(1));
    EXPECT_TRUE(rec.is_finished());
    EXPECT_EQ(rec.elapsed(), Duration{0});
    EXPECT_EQ(rec.last_error(), std::nullopt);
    EXPECT_FALSE(rec.is_paused());
    EXPECT_EQ(shared->marks_snapshot().version, 0u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{});

    // A recorder moved from is as good as cancelled; the one moved to runs on.
    auto fed2 = test::fed_pipeline(dir.path() / "other.mp4", 30, steady_time());
    Recorder running({}, std::move(fed2.pipeline));
    Recorder moved(std::move(running));
    // Asking the moved-from recorder is deliberate: it must answer like a cancelled one and not
    // touch the pipeline it gave away.
    EXPECT_TRUE(running.is_finished());
    EXPECT_FALSE(moved.is_finished());
    { auto gone = std::move(fed2.frames); }
}

TEST(RecorderControls, BeginStampsTheAudioStartAndCancelRemovesTheTrack) {
    TempDir dir;
    FakeTime time;
    auto host = std::make_shared<capture::test::FakeAudioHost>();
    host->input = capture::test::dev("mic", "Mic");
    host->list = {*host->input};
    audio::AudioEnv env;
    env.host = host;
    const fs::path output = dir.path() / "clip.mp4";
    const fs::path wav = temp_sibling(output, "wav");

    auto fed = test::fed_pipeline(output, 30, time.source());
    Pipeline& p = fed.pipeline;
    // The track opens while the shared paused flag is still set. The inner unwrap is for starting
    // the recorder, the outer one for its report that it is ready, so the file's later removal is
    // tested on a track that is really open.
    p.microphone = QY_MUST(QY_MUST(audio::AudioRecorder::spawn(audio::Microphone{"default"}, wav,
                                                               p.shared->paused, env))
                               .ready());
    // Moved away from 0 so that a start time that was never stamped cannot pass for the right one.
    time.set(4);
    p.begin();
    {
        // The clock and the track's start time each have their own mutex, and each is read under
        // it, the clock's being taken first.
        std::lock_guard clock(p.shared->clock_mutex);
        EXPECT_EQ(p.shared->clock.start, time.at(4));
        std::lock_guard start(p.microphone->start_time().mutex);
        EXPECT_EQ(p.microphone->start_time().at, time.at(4)) << "recording time 0 of the track too";
    }
    EXPECT_FALSE(p.shared->paused->load());
    // Checked before the cancel; otherwise the empty folder at the end could mean that the track
    // was never written.
    EXPECT_TRUE(fs::exists(wav));

    { auto gone = std::move(fed.frames); }
    Recorder rec({}, std::move(fed.pipeline));
    rec.cancel();
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "the microphone track was deleted";
}

// [SECTION] Joining

TEST(PipelineJoin, TheEncoderResultIsHandedOverOnce) {
    TempDir dir;
    auto fed = test::fed_pipeline(dir.path() / "clip.mp4", 30, steady_time());
    ASSERT_TRUE(fed.frames.send(test::frame_msg(32, 24, 0)));
    // The end is at frame 2 though only frame 0 was sent, so that frame is shown for two frame
    // times: at 30 fps and 90000 ticks a second, 2 × 3000 = 6000.
    ASSERT_TRUE(fed.frames.send(Msg{Msg::End{2}}));
    auto out = fed.pipeline.join_threads();
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_TRUE(fed.pipeline.shared->stop.load());
    EXPECT_EQ(out->writer.samples().size(), 1u);
    EXPECT_EQ(out->writer.samples()[0].duration, 6000u);

    // The first join moved the result out, so a second one gets an error instead of an empty or
    // repeated result.
    const auto again = fed.pipeline.join_threads();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "recording already finished");
}

TEST(PipelineJoin, AnEncoderThreadThatThrowsIsReported) {
    Pipeline p;
    p.shared = Shared::create();
    // The return type is spelled out because a body that only throws would give the lambda a void
    // result. The exception's own text does not reach the caller, who gets a fixed message.
    p.encoder = QY_MUST(EncoderThread::spawn(
        "qy-encoder", []() -> Result<EncodeOutput> { throw std::runtime_error("out of luck"); }));
    // A capture thread that throws is ignored.
    p.capture = QY_MUST(CaptureThread::spawn("qy-capture", [] { throw std::runtime_error("no"); }));
    const auto out = p.join_threads();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "encoder thread panicked");
}

TEST(PipelineJoin, ThreadsCarryTheirNames) {
    auto name = std::make_shared<std::string>();
    auto thread = QY_MUST(CaptureThread::spawn("qy-capture", [name] {
        // Linux thread names hold at most 15 characters and the closing zero, so 16 bytes are
        // enough.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        *name = buf;
    }));
    // Joining comes before the name is read, so the thread's write is complete and visible here.
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(*name, "qy-capture");
}

}  // namespace
}  // namespace qy::capture::video::recorder
