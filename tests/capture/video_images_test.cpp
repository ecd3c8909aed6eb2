// Slide-show movies from still images: timing, frame fitting, and the movies
// themselves as ffprobe and the box tree see them.

#include "capture/video/edit/images_to_video.hpp"

#include "capture/video/h264.hpp"
#include "capture/video/mp4/parser.hpp"
#include "movie_fixtures.hpp"
#include "support/run_tool.hpp"
#include "video_test_util.hpp"
#include "wav_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qy::capture::video::edit {
namespace {

namespace fs = std::filesystem;
using core::Rgba8;
using test::filled;
using test::TempDir;

Duration secs(double s) { return Duration::from_seconds(s); }

// Runs ffprobe with only error messages enabled, so the returned text is just the fields asked
// for. A bad exit status is recorded without stopping, because a gtest ASSERT cannot be used in a
// function that returns a value.
std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    const qy::test::ToolRun run = qy::test::run_tool(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

// What ffmpeg's own decoder says while reading the whole movie (nothing when
// it decodes cleanly).
std::string decode_errors(const fs::path& movie) {
    // The null output discards the decoded frames, which leaves only messages of error level in
    // the result.
    return qy::test::run_tool({"ffmpeg", "-v", "error", "-i", movie.string(), "-f", "null", "-"}).output;
}

// The video track as our parser reads it back.
mp4::Track video_track(const fs::path& movie) {
    const test::OpenFile file(movie);
    mp4::Movie parsed = QY_MUST(mp4::parse_movie(file.fd()));
    EXPECT_TRUE(parsed.video);
    EXPECT_FALSE(parsed.audio);
    // With no video track an empty Track is returned instead of dereferencing an empty optional.
    // The caller's checks on samples and size then fail in the ordinary way.
    return parsed.video ? *parsed.video : mp4::Track{};
}

std::vector<std::uint32_t> durations_of(const mp4::Track& track) {
    std::vector<std::uint32_t> out;
    for (const mp4::Sample& s : track.samples) out.push_back(s.duration);
    return out;
}

// 1-based numbers of the sync samples, as stss lists them.
std::vector<std::size_t> sync_numbers(const mp4::Track& track) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < track.samples.size(); ++i)
        if (track.samples[i].sync) out.push_back(i + 1);
    return out;
}

TEST(ImagesToVideo, TimingFollowsTheFrameRate) {
    // The rate is held to 1–60 fps. The timescale is 90000 where the rate divides it, so 30 fps
    // gives 90000 / 30 = 3000 ticks a frame. Neither 7 nor 11 divides it, so the timescale becomes
    // fps × 1000 and a frame is exactly 1000 ticks.
    const std::pair<std::uint32_t, SlideTiming> rates[] = {
        {30, {30, 90000, 3000}}, {7, {7, 7000, 1000}}, {0, {1, 90000, 90000}},
        {100, {60, 90000, 1500}}, {60, {60, 90000, 1500}}, {11, {11, 11000, 1000}},
    };
    for (const auto& [fps, want] : rates) {
        const SlideTiming got = slide_timing(fps);
        EXPECT_EQ(got, want) << fps << " fps gave " << got.fps << ", " << got.timescale << ", "
                             << got.frame_duration;
    }

    struct Case {
        const char* name;
        std::vector<double> shown;
        std::uint32_t fps;
        std::vector<std::uint64_t> frames;
    };
    // Rounding applies to the running end time, not to each image, and each image gets at least
    // one frame. Thirds at 10 fps end at 3.33, 6.67 and 10, rounded to 3, 7 and 10, hence 3, 4, 3.
    // An image shown 0 s still takes one frame, and the next one gives it up: 30 - 1 = 29.
    const Case cases[] = {
        {"two images of 0.05 s", {0.05, 0.05}, 30, {2, 1}},
        {"an image shown 0 s", {0, 1}, 30, {1, 29}},
        {"one 2 s image", {2}, 30, {60}},
        {"thirds do not drift", {1.0 / 3, 1.0 / 3, 1.0 / 3}, 10, {3, 4, 3}},
        {"0 fps is 1 fps", {2.4, 0.2}, 0, {2, 1}},
        {"above 60 fps is 60", {1}, 144, {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Duration> durations;
        for (const double s : c.shown) durations.push_back(secs(s));
        EXPECT_EQ(frames_per_image(durations, c.fps), c.frames);
    }
}

TEST(ImagesToVideo, FramesArePaddedWhenNearlyTheSizeElseFittedOnBlack) {
    // One pixel short each way: the last row and column are repeated.
    core::RgbaImage near = filled(1001, 1001, {10, 20, 30, 255});
    // Only the corner pixel differs, so the two checks below can tell a repeated corner from a
    // repeated plain edge.
    near.set_pixel(1000, 1000, {200, 100, 50, 255});
    const FittedFrame padded = QY_MUST(slide_frame(near, 1002, 1002));
    ASSERT_EQ(padded.image().width(), 1002u);
    EXPECT_EQ(padded.image().pixel(1001, 1001), (Rgba8{200, 100, 50, 255}));
    EXPECT_EQ(padded.image().pixel(1001, 0), (Rgba8{10, 20, 30, 255}));

    // The frame's own size is used as it is.
    const core::RgbaImage exact = filled(64, 48, {1, 2, 3, 255});
    // No padding or scaling is needed here, so the result must refer to the source pixels and not
    // to a copy of them.
    EXPECT_FALSE(QY_MUST(slide_frame(exact, 64, 48)).is_copy());

    // Two pixels short: centred on black, not stretched or padded.
    const FittedFrame centred = QY_MUST(slide_frame(filled(14, 16, {90, 90, 90, 255}), 16, 16));
    EXPECT_EQ(centred.image().pixel(0, 8), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(centred.image().pixel(1, 8), (Rgba8{90, 90, 90, 255}));
    EXPECT_EQ(centred.image().pixel(14, 8), (Rgba8{90, 90, 90, 255}));
    EXPECT_EQ(centred.image().pixel(15, 8), (Rgba8{0, 0, 0, 255}));

    // Wider than the frame: shrunk to 64 × 32 and letterboxed at rows 16–47.
    const FittedFrame wide = QY_MUST(slide_frame(filled(200, 100, {250, 250, 250, 255}), 64, 64));
    EXPECT_EQ(wide.image().pixel(32, 15), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(wide.image().pixel(32, 16).r, 250);
    EXPECT_EQ(wide.image().pixel(32, 47).r, 250);
    EXPECT_EQ(wide.image().pixel(32, 48), (Rgba8{0, 0, 0, 255}));

    // Translucent pixels are blended over the black, so the frame is opaque.
    const FittedFrame glass = QY_MUST(slide_frame(filled(10, 10, {200, 100, 0, 128}), 16, 16));
    // Alpha 128 keeps 128 / 255 of each channel: 200 becomes 100 and 100 becomes 50. The black
    // corner checked next also shows that a small image is not enlarged to fill the frame.
    EXPECT_EQ(glass.image().pixel(8, 8), (Rgba8{100, 50, 0, 255}));
    EXPECT_EQ(glass.image().pixel(0, 0), (Rgba8{0, 0, 0, 255}));
}

TEST(ImagesToVideo, OneImageForTwoSecondsIsSixtySamplesOf3000) {
    TempDir dir;
    const fs::path out = dir / "still.mp4";
    const ShownImage images[] = {{filled(1920, 1080, {40, 120, 200, 255}), secs(2)}};
    ASSERT_TRUE(images_to_video(images, 30, out));

    const mp4::Track track = video_track(out);
    EXPECT_EQ(track.timescale, 90000u);
    EXPECT_EQ(track.width, 1920u);
    // 1080 is not a multiple of the 16-pixel H.264 macroblock, so the coded picture is 1088 rows
    // high and the stream has to crop it for readers to see 1080.
    EXPECT_EQ(track.height, 1080u);
    // 60 samples of 3000 ticks make 180000, which is 2 s at 90000 ticks a second.
    EXPECT_EQ(durations_of(track), std::vector<std::uint32_t>(60, 3000));
    EXPECT_EQ(sync_numbers(track), (std::vector<std::size_t>{1}));

    // Counting frames makes ffprobe decode the stream instead of trusting the header. It prints
    // fields in its own order, so duration comes before nb_read_frames whatever the order of the
    // request.
    EXPECT_EQ(probe({"-select_streams", "v:0", "-count_frames", "-show_entries",
                     "stream=codec_name,width,height,time_base,nb_read_frames,duration", "-of",
                     "default=nw=1", out.string()}),
              "codec_name=h264\nwidth=1920\nheight=1080\ntime_base=1/90000\nduration=2.000000\n"
              "nb_read_frames=60\n");
    EXPECT_EQ(probe({"-show_entries", "format_tags=major_brand", "-of", "csv=p=0", out.string()}),
              "isom\n");
    EXPECT_EQ(decode_errors(out), "");
}

TEST(ImagesToVideo, EveryImageStartsOnAKeyFrame) {
    TempDir dir;
    // The extension picks the container brand, and the capitals check that its case does not
    // matter.
    const fs::path out = dir / "slides.MOV";
    // The first image sets the size (320 × 180); the others are fitted onto it.
    const ShownImage images[] = {
        {filled(320, 180, {200, 30, 30, 255}), secs(0.5)},
        {filled(100, 100, {30, 200, 30, 255}), secs(0.2)},
        {filled(800, 100, {30, 30, 200, 128}), secs(0)},
    };
    ASSERT_TRUE(images_to_video(images, 10, out));

    const mp4::Track track = video_track(out);
    EXPECT_EQ(track.timescale, 90000u);
    // At 10 fps the images end at frames 5, 7 and 7. That gives 5 and 2 frames, plus the minimum
    // of one for the image shown 0 s: 8 samples of 90000 / 10 = 9000 ticks, with images starting
    // at samples 1, 6 and 8.
    EXPECT_EQ(durations_of(track), std::vector<std::uint32_t>(8, 9000));
    EXPECT_EQ(sync_numbers(track), (std::vector<std::size_t>{1, 6, 8}));
    EXPECT_EQ(probe({"-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of", "csv=p=0",
                     out.string()}),
              "1\n0\n0\n0\n0\n1\n0\n1\n");
    EXPECT_EQ(probe({"-show_entries", "stream=width,height", "-of", "csv=p=0", out.string()}),
              "320,180\n");
    // A brand is always four characters, so "qt" is padded with two spaces.
    EXPECT_EQ(probe({"-show_entries", "format_tags=major_brand", "-of", "csv=p=0", out.string()}),
              "qt  \n");
    EXPECT_EQ(decode_errors(out), "");
}

// The frames ffmpeg decodes from `movie`, as RGB24 bytes each.
std::vector<std::string> decoded_frames(const fs::path& movie, std::size_t frame_bytes) {
    // The raw file is put beside the movie, so it goes into the same temporary folder as the
    // movie.
    const fs::path raw = movie.string() + ".rgb";
    const qy::test::ToolRun run = qy::test::run_tool({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-f",
                                              "rawvideo", "-pix_fmt", "rgb24", raw.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    std::ifstream in(raw, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    // Raw video has no headers, so frames are cut purely by size. frame_bytes must not be zero or
    // the loop would never advance, and an incomplete frame at the end is dropped.
    for (std::size_t at = 0; at + frame_bytes <= all.size(); at += frame_bytes)
        out.push_back(all.substr(at, frame_bytes));
    return out;
}

// Every frame the program's own decoder (the video tab's) reads from `movie`.
std::vector<core::RgbaImage> our_decoding(const fs::path& movie, const mp4::Track& track) {
    std::vector<core::RgbaImage> out;
    H264Decoder decoder = QY_MUST(H264Decoder::create());
    const test::OpenFile file(movie);
    // Here and below, a failure returns the frames read so far, and the caller's check on the
    // count reports it.
    if (!track.avc) return out;
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
        std::vector<std::uint8_t> unit;
        // MP4 keeps the parameter sets in the track's configuration, not in the samples. The
        // decoder needs them before the first picture, so they are put in front of sample 0, each
        // behind an Annex B start code.
        if (i == 0)
            for (const auto* sets : {&track.avc->sps, &track.avc->pps})
                for (const auto& set : *sets) {
                    unit.insert(unit.end(), {0, 0, 0, 1});
                    unit.insert(unit.end(), set.begin(), set.end());
                }
        mp4::Bytes sample;
        if (!mp4::read_at(file.fd(), track.samples[i].offset, track.samples[i].size, sample)) return out;
        // Samples carry length prefixes of 4 bytes, which are turned into start codes here. For
        // sample 0 the result must follow the parameter sets already in the unit.
        if (!avcc_to_annexb(sample, 4, unit)) return out;
        auto picture = decoder.decode(unit);
        if (!picture) return out;
        // There are two layers to test: the outer one says whether decoding worked, the inner one
        // whether this unit yielded a picture.
        if (*picture) out.push_back(std::move(**picture));
    }
    // Pictures the decoder still holds come out only on a flush; without it the list could end
    // short.
    if (auto rest = decoder.flush())
        for (auto& p : *rest) out.push_back(std::move(p));
    return out;
}

TEST(ImagesToVideo, AnImageIsEncodedOnceAndItsFramesCopyIt) {
    // A different gradient each: a frame copied from the wrong picture shows.
    auto gradient = [](std::uint32_t w, std::uint32_t h, std::uint8_t k) {
        // Red and blue depend on k, and red wraps at 256: with k = 3, x = 100 gives 300, stored as
        // 44. The images use k = 1 and k = 3, so their blues are 40 and 120.
        core::RgbaImage img = filled(w, h, {0, 0, 0, 255});
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                img.set_pixel(x, y, {static_cast<std::uint8_t>(x * k), static_cast<std::uint8_t>(y + x / 7),
                                     static_cast<std::uint8_t>(k * 40), 255});
        return img;
    };
    struct Case {
        const char* name;
        std::uint32_t w, h, fps;
        std::vector<double> shown;
        std::size_t frames;
        std::string probed;
    };
    // The long hold counts frame numbers and picture order past their wrap.
    const Case cases[] = {
        {"two images", 640, 360, 15, {1, 1}, 30, "duration=2.000000\nnb_read_frames=30\n"},
        {"a long hold", 64, 48, 30, {0.5, 20}, 615, "duration=20.500000\nnb_read_frames=615\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path out = dir / "held.mp4";
        std::vector<ShownImage> images;
        for (std::size_t i = 0; i < c.shown.size(); ++i)
            images.push_back({gradient(c.w, c.h, static_cast<std::uint8_t>(1 + 2 * i)), secs(c.shown[i])});
        ASSERT_TRUE(images_to_video(images, c.fps, out));
        // A 0-based frame index, 15 in both cases (15 × 1 and 30 × 0.5). The cast truncates, so a
        // new case needs a first image that lasts a whole number of frames. Sample numbers start
        // at 1, hence second + 1 below.
        const auto second = static_cast<std::size_t>(c.fps * c.shown[0]);  // image 2 starts here

        const mp4::Track track = video_track(out);
        // This must stop the test on a mismatch, since the indexing below relies on the count.
        ASSERT_EQ(track.samples.size(), c.frames);
        EXPECT_EQ(sync_numbers(track), (std::vector<std::size_t>{1, second + 1}));
        for (std::size_t i = 0; i < track.samples.size(); ++i) {
            if (!track.samples[i].sync) {
                // A frame that only repeats the one before needs a few bytes, because H.264 can
                // skip all its macroblocks in one run. The limit catches held frames that carry
                // picture data again.
                EXPECT_LT(track.samples[i].size, 32u) << "sample " << i + 1;
            }
        }
        EXPECT_EQ(probe({"-select_streams", "v:0", "-count_frames", "-show_entries",
                         "stream=nb_read_frames,duration", "-of", "default=nw=1", out.string()}),
                  c.probed);
        EXPECT_EQ(decode_errors(out), "");

        // Every frame of an image decodes to the very pixels of its first,
        // in ffmpeg and in the program's own decoder.
        const auto frames = decoded_frames(out, std::size_t{c.w} * c.h * 3);
        ASSERT_EQ(frames.size(), c.frames);
        // Without this, a movie that showed the first image throughout would pass the drift check.
        EXPECT_NE(frames[0], frames[second]);
        std::size_t drifted = 0;
        // Each frame is compared with the first frame of its own image, frame 0 or frame 15.
        // Mismatches are counted so that a failure prints one number and not whole frames of
        // bytes.
        for (std::size_t i = 1; i < c.frames; ++i) drifted += frames[i] != frames[i < second ? 0 : second];
        EXPECT_EQ(drifted, 0u);
        // These frames are compared only with each other, not with ffmpeg's, so the two decoders
        // may round colours differently.
        const auto ours = our_decoding(out, track);
        ASSERT_EQ(ours.size(), c.frames);
        drifted = 0;
        for (std::size_t i = 1; i < c.frames; ++i)
            drifted += ours[i].bytes() != ours[i < second ? 0 : second].bytes();
        EXPECT_EQ(drifted, 0u);
    }
}

TEST(ImagesToVideo, FailuresLeaveNoFiles) {
    TempDir dir;
    auto none = images_to_video({}, 30, dir / "none.mp4");
    // The error can be read only from a failed result, so an unexpected success has to end the
    // test here.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no images given");

    // A folder that is not there: the writer's error comes through.
    const ShownImage images[] = {{filled(16, 16, {1, 1, 1, 255}), secs(1)}};
    auto nowhere = images_to_video(images, 30, dir / "gone" / "out.mp4");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().to_string().find("gone"), std::string::npos) << nowhere.error().to_string();
    // Covers both failures at once. Files under any name count, including partly written ones,
    // while folders are accepted.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
}

}  // namespace
}  // namespace qy::capture::video::edit
