#include "capture/video/reader/video_reader.hpp"

#include "capture/video/h264.hpp"
#include "capture/video/mp4/writer.hpp"
#include "support/log_capture.hpp"
#include "movie_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>

namespace qy::capture::video::reader {
namespace {

namespace fs = std::filesystem;
using mp4::Bytes;
using namespace qy::capture::test;
using qy::test::have_tool;
using qy::test::LogCapture;
using qy::test::run_tool;
using qy::test::ToolRun;

constexpr std::uint32_t k_w = 64, k_h = 48;

// A frame that tells its index: the background brightens a little and a
// block moves, frame by frame, gently enough that the encoder sees no scene
// change (so key frames come only where it plans them).
RgbaImage coloured(std::size_t i) {
    RgbaImage img = QY_MUST(RgbaImage::create(k_w, k_h));
    const auto grey = static_cast<std::uint8_t>(50 + i % 150);
    img.fill(core::Rgba8{grey, grey, static_cast<std::uint8_t>(grey + 30), 255});
    const std::uint32_t bx = static_cast<std::uint32_t>(i * 5 % 52), by = static_cast<std::uint32_t>(i * 3 % 36);
    for (std::uint32_t y = by; y < by + 12; ++y)
        for (std::uint32_t x = bx; x < bx + 12; ++x) img.set_pixel(x, y, core::Rgba8{250, 250, 250, 255});
    return img;
}

struct Clip {
    std::vector<EncodedSample> samples;
    Bytes sps, pps;
};

// `frames` frames of our encoder at 30 fps (a key frame every 60), or each
// one a key frame.
Clip encode(std::size_t frames, bool all_key) {
    Clip clip;
    H264Encoder enc = QY_MUST(H264Encoder::create(k_w, k_h, 30));
    for (std::size_t i = 0; i < frames; ++i) {
        if (all_key) enc.force_intra_frame();
        auto s = QY_MUST(enc.encode(coloured(i), i * 1000 / 30));
        if (s) clip.samples.push_back(std::move(*s));
    }
    clip.sps = *enc.sps();
    clip.pps = *enc.pps();
    return clip;
}

struct Layout {
    std::uint32_t duration = 1000;  // in timescale 30000
    // Sample flags as stored; the encoder's own when empty.
    std::vector<bool> sync;
    std::optional<std::size_t> garbage;  // a sample replaced by junk
};

fs::path write_movie(const std::string& name, const Clip& clip, const Layout& layout = {}) {
    const fs::path out = fixture_dir() / name;
    mp4::Mp4Writer w = QY_MUST(mp4::Mp4Writer::create(out, k_w, k_h, 30000));
    w.set_parameter_sets(clip.sps, clip.pps);
    for (std::size_t i = 0; i < clip.samples.size(); ++i) {
        const bool sync = layout.sync.empty() ? clip.samples[i].key : bool(layout.sync[i]);
        // A slice NAL unit of junk: it parses as a sample but no decoder takes it.
        const Bytes junk = {0, 0, 0, 8, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const Bytes& bytes = layout.garbage == i ? junk : clip.samples[i].bytes;
        QY_MUST(w.write_video_sample(bytes, layout.duration, sync));
    }
    QY_MUST(w.write_file(out, mp4::Flavour::Mp4));
    return out;
}

// Every frame of a fresh reader read in display order.
std::vector<RgbaImage> read_in_order(const fs::path& path) {
    VideoReader r = QY_MUST(VideoReader::open(path));
    std::vector<RgbaImage> out;
    for (std::uint64_t i = 0; i < r.info().frame_count; ++i) out.push_back(QY_MUST(r.frame(i)));
    EXPECT_EQ(r.stats().restarts, 1u) << "playback made a new decoder";
    return out;
}

// Mean absolute difference of two frames' colour channels.
double difference(const RgbaImage& a, const RgbaImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.bytes().size(); ++i)
        sum += std::abs(int(a.bytes()[i]) - int(b.bytes()[i]));
    return sum / static_cast<double>(a.bytes().size());
}

// Which of the first `count` frames of coloured() an image shows.
std::size_t shows(const RgbaImage& image, std::size_t count = 100) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (difference(image, coloured(i)) < difference(image, coloured(best))) best = i;
    return best;
}

// [SECTION] Opening

TEST(VideoReader, OpensOurRecordingsWithTheirInfo) {
    const fs::path path = write_movie("ours.mp4", encode(90, false));
    VideoReader r = QY_MUST(VideoReader::open(path));
    const VideoInfo& info = r.info();
    EXPECT_EQ(info.frame_count, 90u);
    EXPECT_EQ(info.width, k_w);
    EXPECT_EQ(info.height, k_h);
    EXPECT_EQ(info.duration, std::chrono::seconds(3));
    EXPECT_FLOAT_EQ(info.fps, 30.0f);
    EXPECT_FALSE(info.has_audio);
    EXPECT_EQ(r.timescale(), 30000u);
    EXPECT_EQ(r.end_ticks(), 90u * 1000);
    ASSERT_EQ(r.times().size(), 90u);
    EXPECT_EQ(r.times()[89], 89u * 1000);
    EXPECT_EQ(r.stats().restarts, 1u);
    EXPECT_EQ(shows(QY_MUST(r.frame(0))), 0u);
}

TEST(VideoReader, RefusesWhatItCannotRead) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path aac = ffmpeg_movie("aac.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                  "-c:a", "aac"});
    const fs::path hevc = ffmpeg_movie("hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                    "-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                                                    "log-level=none"});
    const fs::path frag = ffmpeg_movie("frag.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                    "-c:v", "libx264", "-movflags", "frag_keyframe+empty_moov"});
    const fs::path missing = fixture_dir() / "missing.mp4";
    const fs::path junk = write_bytes("junk.mp4", Bytes(100, 0x41));
    ASSERT_FALSE(aac.empty() || hevc.empty() || frag.empty());
    const std::pair<fs::path, std::string> cases[] = {
        {aac, aac.string() + " has no video track"},
        {hevc, "unsupported video codec 'hvc1' (only H.264 is supported)"},
        {frag, "video track has no frames"},
        {missing, "opening " + missing.string() + ": No such file or directory"},
        {junk, "parsing " + junk.string() + ": not an MP4/MOV file (no moov box)"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path.string());
        const auto r = VideoReader::open(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), message);
    }
}

TEST(VideoReader, NothingDecodableFailsToOpen) {
    Clip clip = encode(4, false);
    // Access unit delimiters alone: samples the decoder takes without a picture.
    for (auto& s : clip.samples) s.bytes = {0, 0, 0, 2, 0x09, 0xF0};
    const auto r = VideoReader::open(write_movie("empty_pictures.mp4", clip));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "frame 0 could not be decoded");
}

// What no movie is: each refused at once with its reason, a FIFO without
// waiting for a writer, and a table of junk samples after a few hundred of
// them rather than at its end.
TEST(VideoReader, HostileFilesAreRefusedEarly) {
    const fs::path fifo = fixture_dir() / "fifo.mp4";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = fixture_dir() / "folder.mp4";
    fs::create_directories(folder);
    const fs::path empty = write_bytes("empty.mp4", {});
    Clip junk = encode(1, false);
    junk.samples.assign(1000, EncodedSample{{0, 0, 0, 8, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true});
    const fs::path junk_movie = write_movie("junk_samples.mp4", junk);
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "opening " + fifo.string() + ": not a regular file"},
        {folder, "opening " + folder.string() + ": Is a directory"},
        {empty, "parsing " + empty.string() + ": not an MP4/MOV file (no moov box)"},
        {junk_movie, "frame 0 could not be decoded"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path.string());
        LogCapture log;
        const auto r = VideoReader::open(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), message);
        EXPECT_EQ(log.text().find("skipping undecodable sample 300:"), std::string::npos);
    }
}

// Movies of one real key frame followed by pictureless samples, for the
// figures of the info.
TEST(VideoReader, DurationAndRateFromTheTable) {
    Clip clip = encode(1, false);
    {
        SCOPED_TRACE("300 samples over 10 s");
        Clip many = clip;
        many.samples.resize(300, EncodedSample{{0, 0, 0, 2, 0x09, 0xF0}, false});
        VideoReader r = QY_MUST(VideoReader::open(write_movie("ten_seconds.mp4", many)));
        EXPECT_EQ(r.info().duration, std::chrono::seconds(10));
        EXPECT_FLOAT_EQ(r.info().fps, 30.0f);
        EXPECT_EQ(r.info().frame_count, 300u);
        // Frames past what the file delivers are the last one handed out.
        EXPECT_EQ(QY_MUST(r.frame(299)), QY_MUST(r.frame(0)));
    }
    {
        SCOPED_TRACE("one sample of duration 0");
        // Our writer never stores a duration of 0: built by hand.
        const Bytes& sample = clip.samples[0].bytes;
        Node trak = trak_box("vide", mdhd_box(30000, 0),
                             stsd_box(visual_entry("avc1", k_w, k_h, {avcc_box(clip.sps, clip.pps)})),
                             {table32("stts", 1, {1, 0}), table32("stsc", 1, {1, 1, 1}),
                              stsz_box(0, 1, {static_cast<std::uint32_t>(sample.size())}), table32("stco", 1, {8})});
        Bytes file = movie_file({trak}, sample.size());
        std::copy(sample.begin(), sample.end(), file.begin() + 8);
        VideoReader r = QY_MUST(VideoReader::open(write_bytes("zero.mp4", file)));
        EXPECT_EQ(r.info().duration, std::chrono::nanoseconds(0));
        EXPECT_EQ(r.info().fps, 0.0f);
        EXPECT_EQ(r.info().frame_count, 1u);
    }
}

// [SECTION] Getting frames

TEST(VideoReader, DecodesForwardAndRestartsOnlyToGoBack) {
    // One sync sample, at 0.
    const fs::path path = write_movie("one_gop.mp4", encode(40, false));
    VideoReader r = QY_MUST(VideoReader::open(path));
    ASSERT_EQ(r.stats().samples_fed, 1u);
    struct Step {
        std::uint64_t index;
        std::size_t shows;  // the frame it answers with
        std::uint64_t restarts, samples_fed;  // totals after the request
    };
    const Step steps[] = {
        {39, 39, 1, 40},    // forward from frame 0, no restart
        {39, 39, 1, 40},    // asking again costs no decoding
        {1000, 39, 1, 40},  // past the end: the last frame
        {5, 5, 2, 46},      // back: from sample 0 again
        {5, 5, 2, 46},
        {6, 6, 2, 47},      // the next frame in playback: one sample more
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.index);
        EXPECT_EQ(shows(QY_MUST(r.frame(step.index))), step.shows);
        EXPECT_EQ(r.stats().restarts, step.restarts);
        EXPECT_EQ(r.stats().samples_fed, step.samples_fed);
    }
    EXPECT_EQ(QY_MUST(r.frame(1000)), QY_MUST(r.frame(39)));

    // The view hands over the reader's own frame: the same pictures, the
    // same decoding, no copy; asking again gives the very same image.
    VideoReader viewer = QY_MUST(VideoReader::open(path));
    for (std::uint64_t i = 0; i < 40; ++i) {
        const RgbaImage* view = QY_MUST(viewer.frame_view(i));
        ASSERT_EQ(shows(*view), i);
        ASSERT_EQ(QY_MUST(viewer.frame_view(i)), view);
    }
    EXPECT_EQ(viewer.stats().restarts, 1u);
    EXPECT_EQ(viewer.stats().samples_fed, 40u);
}

TEST(VideoReader, SeeksFromTheNearestSyncSample) {
    // Key frames at 0 and 60 of 90.
    const fs::path path = write_movie("two_gops.mp4", encode(90, false));
    const std::vector<RgbaImage> in_order = read_in_order(path);
    VideoReader r = QY_MUST(VideoReader::open(path));
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < 90; ++i)
        if (r.movie().video->samples[i].sync) keys.push_back(i);
    ASSERT_EQ(keys, (std::vector<std::size_t>{0, 60}));
    EXPECT_EQ(QY_MUST(r.frame(75)), in_order[75]);
    EXPECT_EQ(r.stats().samples_fed, 1u + 16);  // 60 to 75 only
    EXPECT_EQ(QY_MUST(r.frame(59)), in_order[59]);
    EXPECT_EQ(r.stats().samples_fed, 17u + 60);
}

TEST(VideoReader, RandomAccessEqualsPlaybackWithBFrames) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path path = bframe_movie();
    ASSERT_FALSE(path.empty());
    const std::vector<RgbaImage> in_order = read_in_order(path);
    ASSERT_EQ(in_order.size(), 60u);

    VideoReader r = QY_MUST(VideoReader::open(path));
    // The first presentation is not at 0 in the file, but times start there.
    const auto& samples = r.movie().video->samples;
    const std::int64_t first_pts = static_cast<std::int64_t>(samples[0].dts) + samples[0].cts_offset;
    EXPECT_NE(first_pts, 0);
    EXPECT_EQ(r.times()[0], 0u);
    for (std::size_t k = 1; k < 60; ++k) EXPECT_EQ(r.times()[k] - r.times()[k - 1], samples[0].duration);
    EXPECT_NE(r.order(), [] {
        std::vector<std::uint32_t> identity(60);
        std::iota(identity.begin(), identity.end(), 0u);
        return identity;
    }());
    for (std::size_t k = 0; k < 60; ++k) EXPECT_EQ(r.rank()[r.order()[k]], k);

    std::vector<std::uint64_t> shuffled(60);
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(46));
    for (std::uint64_t i : shuffled) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QY_MUST(r.frame(i)), in_order[i]);
    }

    // What ffmpeg decodes is what we decode, up to colour conversion.
    const fs::path raw = fixture_dir() / "bframes.rgba";
    const ToolRun run = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path.string(), "-f", "rawvideo",
                                  "-pix_fmt", "rgba", raw.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(raw, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(all.size(), 60u * 160 * 96 * 4);
    for (std::size_t k = 0; k < 60; k += 7) {
        RgbaImage theirs = QY_MUST(RgbaImage::create(160, 96));
        std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(k * 160 * 96 * 4), 160 * 96 * 4, theirs.data());
        EXPECT_LT(difference(in_order[k], theirs), 3.0) << k;
    }
}

TEST(VideoReader, FirstSampleWithoutSyncFlagStillOpens) {
    const Clip clip = encode(30, true);
    std::vector<bool> sync(30, false);
    sync[20] = true;
    VideoReader r = QY_MUST(VideoReader::open(write_movie("late_sync.mp4", clip, {1000, sync, {}})));
    EXPECT_EQ(shows(QY_MUST(r.frame(0))), 0u);
    EXPECT_EQ(shows(QY_MUST(r.frame(25))), 25u);
    EXPECT_EQ(r.stats().samples_fed, 1u + 6);  // from the sync sample at 20
    EXPECT_EQ(shows(QY_MUST(r.frame(10))), 10u);
    EXPECT_EQ(r.stats().samples_fed, 7u + 11);  // from sample 0, which is no sync sample
}

TEST(VideoReader, AnUndecodableSampleIsSkippedAndLaterFramesMoveUp) {
    // Every frame a key frame, marked as sync only at 0, sample 3 junk.
    const Clip clip = encode(10, true);
    std::vector<bool> sync(10, false);
    sync[0] = true;
    const fs::path path = write_movie("junk_sample.mp4", clip, {1000, sync, 3});
    LogCapture log;
    VideoReader r = QY_MUST(VideoReader::open(path));
    std::vector<RgbaImage> frames;
    for (std::uint64_t i = 0; i < 10; ++i) frames.push_back(QY_MUST(r.frame(i)));
    EXPECT_NE(log.text().find("DEBUG qy_capture::video::reader] skipping undecodable sample 3: H.264 decoding failed: "),
              std::string::npos)
        << log.text();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shows(frames[i]), i) << i;
    for (std::size_t i = 3; i < 9; ++i) EXPECT_EQ(shows(frames[i]), i + 1) << i;
    EXPECT_EQ(frames[9], frames[8]);

    // With a sync sample at 5, a jump there puts the numbers right again.
    sync[5] = true;
    VideoReader again = QY_MUST(VideoReader::open(write_movie("junk_then_sync.mp4", clip, {1000, sync, 3})));
    for (std::uint64_t i = 1; i < 4; ++i) QY_MUST(again.frame(i));
    EXPECT_EQ(shows(QY_MUST(again.frame(3))), 4u);
    EXPECT_EQ(shows(QY_MUST(again.frame(5))), 5u);
    EXPECT_EQ(again.stats().restarts, 2u);
    EXPECT_EQ(shows(QY_MUST(again.frame(6))), 6u);
}

// An export takes each frame instead of copying it; it sees what frame()
// shows, the stand-ins of a skipped sample and a frame taken twice too.
TEST(VideoReader, TakenFramesAreTheFramesShown) {
    const Clip clip = encode(10, true);
    std::vector<bool> sync(10, false);
    sync[0] = true;
    const fs::path path = write_movie("junk_taken.mp4", clip, {1000, sync, 3});
    VideoReader shown = QY_MUST(VideoReader::open(path));
    VideoReader taken = QY_MUST(VideoReader::open(path));
    const std::uint64_t order[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9, 1000, 2};
    for (const std::uint64_t i : order) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QY_MUST(taken.take_frame(i)), QY_MUST(shown.frame(i)));
    }
}

// A damaged recording shows what it can: one flipped bit in its only key
// frame, which ffmpeg gets through, costs neither the frame nor those after.
TEST(VideoReader, AFlippedBitInTheOnlyKeyFrameLosesNoFrame) {
    const Clip clean = encode(60, false);
    ASSERT_TRUE(clean.samples[0].key);
    for (std::size_t i = 1; i < clean.samples.size(); ++i) ASSERT_FALSE(clean.samples[i].key) << i;
    const std::size_t size = clean.samples[0].bytes.size();
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t bit;
    };
    const Case cases[] = {
        {"early in the slice", size / 4, 0x10},
        {"in the middle", size / 2, 0x01},
        {"near the end", size - 3, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = clean;
        clip.samples[0].bytes[c.at] ^= c.bit;
        const fs::path path = write_movie("flipped_key.mp4", clip);
        if (have_tool("ffprobe")) {
            const auto probe = qy::test::run_tool({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v",
                                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                   path.string()});
            EXPECT_EQ(probe.output, "60\n");
        }
        auto r = VideoReader::open(path);
        ASSERT_TRUE(r) << r.error().to_string();
        // Every frame comes out. The damage heals as the pictures after it
        // refresh what it spoilt: by the second half each frame is far
        // nearer its own picture than the first one, not a frozen copy.
        std::vector<RgbaImage> frames;
        for (std::uint64_t i = 0; i < 60; ++i) frames.push_back(QY_MUST(r->frame(i)));
        for (std::size_t i = 30; i < 60; ++i)
            EXPECT_LT(difference(frames[i], coloured(i)), difference(frames[i], coloured(0)) / 2) << i;
    }
}

}  // namespace
}  // namespace qy::capture::video::reader
