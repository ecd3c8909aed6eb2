// The encoder thread with the real H.264 encoder and movie writer, fed over
// the bounded frame channel as the capture thread feeds it: sample
// durations follow the frame indices, the encoded size comes from the
// first frame, and one bad frame or a failed write does not lose the
// samples before it. ffprobe reads what was written.

#include "support/log_capture.hpp"
#include "capture/recorder_fixtures.hpp"
#include "support/run_tool.hpp"
#include "capture/video/recorder/encoder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace qy::capture::video::recorder {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// One message of a script: a frame (its index and size), or the end.
struct Step {
    // The kind decides how value is read. For an End step encode() ignores w and h.
    enum Kind { Frame, End } kind;
    std::uint64_t value;  // frame index, or the end index
    std::uint32_t w = 40, h = 30;
};
// The default size suits tests that look only at indices. A width of 0 is special: encode() then
// sends an image with no pixels.
Step at(std::uint64_t idx, std::uint32_t w = 40, std::uint32_t h = 30) {
    return {Step::Frame, idx, w, h};
}
// The end index closes the last frame: after at(3), end(5) leaves that frame two periods long.
Step end(std::uint64_t k) { return {Step::End, k}; }

// Runs the encoder thread over the script, sending from this thread over
// the bounded channel; without an end step the channel just closes.
Result<EncodeOutput> encode(const std::vector<Step>& script, std::uint32_t fps,
                            const fs::path& output, SampleWrite write = {}) {
    auto [tx, rx] = make_frame_channel();
    // The timescale is derived from the adjusted rate, not from the raw fps, so that a period is a
    // whole number of ticks: 3000 at 30 fps, 1000 at 7 fps.
    const std::uint32_t rate = frame_rate(fps);
    // The thread has to run before the first send. The channel is bounded, so a long script sent
    // with nobody receiving could fill it.
    auto thread = QY_MUST(spawn_encoder(
        EncoderJob{std::move(rx), output, rate, movie_timescale(rate), std::move(write), {}, {}, {}, {}}));
    for (const Step& s : script) {
        // The three message forms: the end index, a default-constructed image for width 0, and
        // otherwise a generated picture of the step's size.
        const bool sent = s.kind == Step::End ? tx.send(Msg{Msg::End{s.value}})
                          : s.w == 0          ? tx.send(Msg{Msg::Frame{ScreenFrame(core::RgbaImage{}), s.value}})
                                              : tx.send(test::frame_msg(s.w, s.h, s.value));
        if (!sent) break;  // the encoder has gone, as a capture thread would find
    }
    { auto gone = std::move(tx); }
    // Joining comes after the sender has been destroyed in the block above. A script without an
    // end step finishes only through that closing, so joining earlier would wait forever.
    auto result = thread.join();
    // Two layers of failure: an empty join result means the thread function threw, while an error
    // the encoder returned itself sits inside the result and is passed on unchanged below.
    if (!result) return fail("encoder thread threw");
    return std::move(*result);
}

std::vector<std::uint32_t> durations(const mp4::Mp4Writer& writer) {
    std::vector<std::uint32_t> out;
    for (const auto& s : writer.samples()) out.push_back(s.duration);
    return out;
}

// The video stream as ffprobe reads it: key=value fields.
std::map<std::string, std::string> probe(const fs::path& movie) {
    // With -count_packets ffprobe walks the stream and counts what it really reads, so
    // nb_read_packets checks the stored samples and not just a header figure.
    const auto run = qy::test::run_tool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=codec_name,width,height,time_base,nb_read_packets,duration_ts", "-of",
         "default=nw=1", movie.string()});
    // A failed run is recorded here without stopping the helper. The map then lacks its fields,
    // and the at() lookups of the callers throw.
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> fields;
    std::istringstream lines(run.output);
    // Each line is split at its first '=', and a line without one is skipped.
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

bool have_ffprobe() { return qy::test::have_tool("ffprobe"); }

// Writes the movie the output's writer holds and reads it back.
std::map<std::string, std::string> write_and_probe(EncodeOutput& out, const fs::path& movie) {
    const auto written = out.writer.write_file(movie, mp4::Flavour::Mp4);
    EXPECT_TRUE(written) << written.error().to_string();
    return probe(movie);
}

// The writer's own call, except that write number `failing` hands it an
// empty sample, which it refuses.
SampleWrite refusing_write(int failing, std::shared_ptr<int> count) {
    // The counter is shared because the lambda runs on the encoder thread while the test keeps its
    // own handle. The test reads it only after encode() has joined that thread.
    return [failing, count](mp4::Mp4Writer& w, std::span<const std::uint8_t> bytes,
                            std::uint32_t duration, bool key) {
        // The count goes up before the comparison, so writes are numbered from 1: with failing =
        // 4, three samples pass first. Writes after the failing one would pass again, so only the
        // encoder itself can stop them.
        return ++*count == failing ? w.write_video_sample({}, duration, key)
                                   : w.write_video_sample(bytes, duration, key);
    };
}

// [SECTION] Durations

TEST(EncoderThread, SampleDurationsFollowFrameIndices) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::uint32_t fps;
        std::vector<std::uint32_t> want;
    };
    // A sample lasts until the next index, and the last one until the end index, times the ticks
    // of a period. In the first case the gaps are 1, 2 and 5 - 3 = 2 periods of 3000. A gap of
    // zero or less counts as one period. In the last case 2,000,000 * 3000 is 6,000,000,000, more
    // than 32 bits hold.
    const Case cases[] = {
        {"skipped periods lengthen the frame before",
         {at(0), at(1), at(3), end(5)},
         30,
         {3000, 6000, 6000}},
        {"an end at the pending index still gives one period",
         {at(0), at(4), end(4)},
         30,
         {12000, 3000}},
        {"an end below the pending index", {at(0), at(4), end(2)}, 30, {12000, 3000}},
        {"the channel closing ends after the last index",
         {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9)},
         30,
         std::vector<std::uint32_t>(10, 3000)},
        {"an index going back counts one period",
         {at(0), at(5), at(3), end(6)},
         30,
         {15000, 3000, 9000}},
        {"7 fps: 1000 ticks a period", {at(0), at(1), at(3), end(4)}, 7, {1000, 2000, 1000}},
        {"60 fps: 1500 ticks a period", {at(0), at(2), end(3)}, 60, {3000, 1500}},
        {"a duration past 32 bits is limited",
         {at(0), at(2'000'000), end(2'000'001)},
         30,
         {std::numeric_limits<std::uint32_t>::max(), 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, since all of them write to the same file name.
        TempDir dir;
        auto out = encode(c.script, c.fps, dir.path() / "clip.mp4");
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(durations(out->writer), c.want);
        EXPECT_FALSE(out->error);
        // The movie has to begin with a key frame, as a decoder has nothing earlier to build on.
        EXPECT_TRUE(out->writer.samples()[0].keyframe);
    }
}

TEST(EncoderThread, NoFramesMeansNoRecording) {
    for (const bool with_end : {true, false}) {
        SCOPED_TRACE(with_end ? "End without frames" : "closed without frames");
        TempDir dir;
        const auto out = encode(with_end ? std::vector<Step>{end(12)} : std::vector<Step>{}, 30,
                                dir.path() / "clip.mp4");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), "no frames were captured");
        // The directory stays empty in both cases, so output must not be created before a first
        // frame has arrived.
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "no payload was made";
    }
}

TEST(EncoderThread, TimestampsAreWholeMillisecondsOfTheFramePeriod) {
    struct Case {
        std::uint64_t idx;
        std::uint32_t rate;
        std::uint64_t ms;
    };
    // The result is index * 1000 / rate rounded down: 3000 / 7 gives 428 and 1000 / 60 gives 16. A
    // rate of 0 counts as 1. The largest index would overflow when multiplied, so the result stays
    // at the 64-bit maximum.
    const Case cases[] = {
        {3, 7, 428},
        {0, 30, 0},
        {30, 30, 1000},
        {1, 60, 16},
        {7, 7, 1000},
        {5, 0, 5000},
        {std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::uint64_t>::max()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idx << " at " << c.rate);
        EXPECT_EQ(frame_timestamp_ms(c.idx, c.rate), c.ms);
    }
}

TEST(EncoderThread, SevenFpsMovieHasTimescale7000) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    // The last frame, at index 3, lasts until 7. The samples are thus 1000, 1000, 1000 and 4000
    // ticks, exactly one second at this timescale.
    auto out = encode({at(0), at(1), at(2), at(3), end(7)}, 7, dir.path() / "clip.mp4");
    ASSERT_TRUE(out) << out.error().to_string();
    const auto stream = write_and_probe(*out, dir.path() / "clip.mp4");
    EXPECT_EQ(stream.at("time_base"), "1/7000");
    EXPECT_EQ(stream.at("duration_ts"), "7000") << "4 frames over 7 periods of 1000 ticks";
    EXPECT_EQ(stream.at("nb_read_packets"), "4");
}

// [SECTION] Encoded size

TEST(EncoderThread, EncodedSizeComesFromTheFirstFrame) {
    struct Case {
        std::uint32_t w, h, ew, eh;
    };
    // Odd sides go up to the next even number and no side falls below 16. Larger pictures shrink
    // in proportion to fit 3840x2160, or 2160x3840 when upright: 5120x2880 is scaled by 3/4. For
    // 40000x2 the scaled height would be under one pixel, so the minimum applies.
    const Case cases[] = {
        {1, 1, 16, 16},           {3, 5, 16, 16},           {10, 10, 16, 16},
        {17, 17, 18, 18},         {1001, 501, 1002, 502},   {1920, 1080, 1920, 1080},
        {5120, 2880, 3840, 2160}, {2880, 5120, 2160, 3840}, {7680, 2160, 3840, 1080},
        {0, 0, 16, 16},           {7680, 4320, 3840, 2160}, {40000, 2, 3840, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(encoded_size(c.w, c.h), (EncodedSize{c.ew, c.eh}));
    }
}

TEST(EncoderThread, LaterFramesKeepTheFirstSize) {
    TempDir dir;
    // 17x17 fixes the encoded size at 18x18. The larger and the smaller frame after it must still
    // become samples, not be dropped.
    auto out =
        encode({at(0, 17, 17), at(1, 64, 48), at(2, 5, 3), end(3)}, 30, dir.path() / "clip.mp4");
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->width, 18u);
    EXPECT_EQ(out->height, 18u);
    EXPECT_EQ(out->writer.samples().size(), 3u);
    // The skip returns from the test, so the checks that need no tool stand before it.
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    const auto stream = write_and_probe(*out, dir.path() / "clip.mp4");
    EXPECT_EQ(stream.at("width"), "18");
    EXPECT_EQ(stream.at("height"), "18");
    EXPECT_EQ(stream.at("nb_read_packets"), "3");
}

// [SECTION] One bad frame or write keeps the recording

TEST(EncoderThread, AFrameTheEncoderRefusesIsDroppedAndCovered) {
    qy::test::LogCapture log;
    TempDir dir;
    std::vector<Step> script;
    // Index 5 gets a 0x0 step, which encode() turns into an empty image.
    for (std::uint64_t i = 0; i < 10; ++i)
        script.push_back(i == 5 ? Step{Step::Frame, i, 0, 0} : at(i));
    script.push_back(end(10));
    auto out = encode(script, 30, dir.path() / "clip.mp4");
    ASSERT_TRUE(out) << out.error().to_string();
    // A dropped frame is only logged. The error field is for what ended the recording early.
    EXPECT_FALSE(out->error);
    const auto d = durations(out->writer);
    // Nine samples remain. Frame 4 lasts until frame 6, the next one encoded, so it takes 2 * 3000
    // ticks and the later frames keep their times.
    EXPECT_EQ(d,
              (std::vector<std::uint32_t>{3000, 3000, 3000, 3000, 6000, 3000, 3000, 3000, 3000}));
    EXPECT_EQ(std::accumulate(d.begin(), d.end(), 0u), 30000u) << "the same total as ten frames";
    EXPECT_NE(log.text().find("dropping frame 5: H.264 encoding failed"), std::string::npos)
        << log.text();

    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    const auto stream = write_and_probe(*out, dir.path() / "clip.mp4");
    EXPECT_EQ(stream.at("codec_name"), "h264");
    EXPECT_EQ(stream.at("nb_read_packets"), "9");
    EXPECT_EQ(stream.at("duration_ts"), "30000");
}

TEST(EncoderThread, AFailedWriteEndsTheThreadButKeepsTheEarlierSamples) {
    qy::test::LogCapture log;
    TempDir dir;
    auto writes = std::make_shared<int>(0);
    std::vector<Step> script;
    for (std::uint64_t i = 0; i < 20; ++i) script.push_back(at(i));
    script.push_back(end(20));
    auto out = encode(script, 30, dir.path() / "clip.mp4", refusing_write(4, writes));
    // The call still succeeds: the write failure is reported in out->error, beside a writer that
    // holds the samples stored so far.
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->error, "empty video sample");
    EXPECT_EQ(durations(out->writer), (std::vector<std::uint32_t>{3000, 3000, 3000}));
    // The script has 20 frames, so a thread that carried on would have pushed the count past 4.
    EXPECT_EQ(*writes, 4) << "nothing is written after the failure";
    EXPECT_NE(log.text().find("video writing stopped after 3 samples: empty video sample"),
              std::string::npos)
        << log.text();

    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    // The writer must still be able to finish a playable movie after refusing a sample.
    EXPECT_EQ(write_and_probe(*out, dir.path() / "clip.mp4").at("nb_read_packets"), "3");
}

TEST(EncoderThread, AFailedLastWriteStillReturnsTheWriter) {
    TempDir dir;
    // The third write belongs to the last frame, whose duration is known only once the end index
    // arrives. This failure therefore falls in the closing step, not between frames.
    auto out = encode({at(0), at(1), at(2), end(3)}, 30, dir.path() / "clip.mp4",
                      refusing_write(3, std::make_shared<int>(0)));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->error, "empty video sample");
    EXPECT_EQ(out->writer.samples().size(), 2u);
}

}  // namespace
}  // namespace qy::capture::video::recorder
