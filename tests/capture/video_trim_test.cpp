// Trimmed export end to end: sources made by our own encoder and by ffmpeg,
// outputs read back by our parser and reader and checked with ffprobe and
// ffmpeg's decoder.

#include "capture/video/edit/export_trimmed.hpp"

#include "capture/video/reader/video_reader.hpp"
#include "core/full_disk.hpp"
#include "support/log_capture.hpp"
#include "trim_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <numeric>
#include <string>

namespace qy::capture::video::edit {
namespace {

namespace fs = std::filesystem;
using namespace trim_test;
using test::TempDir;

// [SECTION] Video

TEST(ExportTrimmed, KeptRangesPlayOneAfterAnother) {
    TempDir dir;
    const fs::path out = dir / "cut.mp4";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    // The ranges are given out of order on purpose. The output follows the source's time, so 0 to
    // 2 s plays before 5 to 7 s.
    ASSERT_TRUE(export_trimmed(ten_seconds(), out, {{range(5, 7), range(0, 2)}},
                               [&](std::uint64_t done, std::uint64_t planned) { told.emplace_back(done, planned); }));
    // One report for each frame written: 2 s and 2 s at 30 fps make 120.
    ASSERT_EQ(told.size(), 120u);
    EXPECT_EQ(told.back(), (std::pair<std::uint64_t, std::uint64_t>{120, 120}));

    const mp4::Movie movie = parse(out);
    ASSERT_TRUE(movie.video);
    EXPECT_FALSE(movie.audio);
    EXPECT_EQ(movie.video->timescale, 90000u);
    // At 90000 ticks a second a frame of a 30 fps source lasts 3000.
    EXPECT_EQ(durations_of(*movie.video), std::vector<std::uint32_t>(120, 3000));
    const auto keys = sync_indices(*movie.video);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), 60) != keys.end()) << "source frame 150 opens a range";

    reader::VideoReader reader = QY_MUST(reader::VideoReader::open(out));
    // Pairs of output frame and the source frame it must show. Output 59 is the last of the first
    // range and 60 the first of the second, which starts at 5 s, frame 150.
    const std::pair<std::uint64_t, std::int64_t> shown[] = {{0, 0}, {59, 59}, {60, 150}, {119, 209}};
    for (const auto& [k, source] : shown) EXPECT_EQ(number_of(QY_MUST(reader.frame(k))), source) << k;

    EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=duration,nb_frames", "-of",
                          "default=nw=1"}),
              "duration=4.000000\nnb_frames=120\n");
    expect_clean_decode(out);
}

TEST(ExportTrimmed, EveryRangeStartsOnAKeyFrame) {
    // 45 frames in: not where the encoder's own period would put one.
    TempDir dir;
    const fs::path out = dir / "cut.mp4";
    ASSERT_TRUE(export_to(ten_seconds(), out, {range(0, 1.5), range(5, 6), range(8.5, 9)}));
    // The ranges hold 45, 30 and 15 frames, so they open at output frames 0, 45 and 75.
    const auto keys = sync_indices(*parse(out).video);
    for (const std::size_t k : {0, 45, 75})
        EXPECT_TRUE(std::find(keys.begin(), keys.end(), k) != keys.end()) << k;
    // ffmpeg's decoder finds its key frames where the sync table says.
    const std::string flags =
        probe(out, {"-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of", "csv=p=0"});
    // The probe prints one digit and a newline for each frame, so frame i's flag is at byte 2i.
    // From "1\n0\n1\n" the list would be 0 and 2.
    std::vector<std::size_t> decoded_keys;
    for (std::size_t i = 0; 2 * i + 1 < flags.size(); ++i)
        if (flags[2 * i] == '1') decoded_keys.push_back(i);
    EXPECT_EQ(decoded_keys, keys) << flags;
    expect_clean_decode(out);
}

// 15 s at 30 fps of a screen whose window moves a little every frame over
// a textured desktop, with the frame's number in a corner, so every
// picture has something new to code.
fs::path moving_recording() {
    // Built once in a process, on the first call; later callers get the same path and must not
    // change the file.
    static const fs::path path = [] {
        constexpr std::uint32_t w = 192, h = 128, frames = 450;
        const fs::path out = test::fixture_dir() / "trim-moving.mp4";
        // 30 fps on a timescale of 30000, so the 1000 ticks given to each push below are one
        // thirtieth of a second.
        EncodeSink sink = QY_MUST(EncodeSink::create(out, w, h, 30, 30000));
        RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The window goes right a pixel every frame and starts over after 100; it goes down
            // one every third frame and starts over after 60 steps. At its furthest it ends at x =
            // 183 and y = 117, inside the 192 × 128 picture.
            const std::uint32_t wx = 20 + i % 100, wy = 10 + (i / 3) % 60;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const bool window = x >= wx && x < wx + 64 && y >= wy && y < wy + 48;
                    const bool line = window && (y - wy) % 6 < 2 && (x - wx) % 9 < 7;
                    // At most 40 + 30 + 63 = 133, so this and the 20 added to it for green both
                    // fit in a byte.
                    const auto tex = static_cast<std::uint8_t>(40 + ((x / 4 + y / 4) % 2) * 30 + y / 2);
                    frame.set_pixel(x, y, window ? (line ? Rgba8{30, 30, 40, 255} : Rgba8{240, 240, 235, 255})
                                                 : Rgba8{tex, static_cast<std::uint8_t>(tex + 20), 150, 255});
                }
            // Drawn last, because the window reaches into this corner on some frames and would
            // otherwise cover the number.
            for (std::uint32_t y = h - 32; y < h; ++y)
                for (std::uint32_t x = w - 32; x < w; ++x) frame.set_pixel(x, y, code_of(i));
            QY_MUST(sink.push(frame, 1000, false));
        }
        mp4::Mp4Writer writer = QY_MUST(std::move(sink).finish());
        QY_MUST(writer.write_file(out, mp4::Flavour::Mp4));
        return out;
    }();
    return path;
}

// The number in the corner of a frame of moving_recording.
std::int64_t corner_number(const RgbaImage& frame) {
    // number_of takes a picture, so the one pixel that matters is put into a picture of its own.
    RgbaImage corner = QY_MUST(RgbaImage::create(1, 1));
    // 16 pixels in from both edges is the middle of the 32 × 32 patch, as far as possible from
    // borders that lossy coding blurs.
    corner.set_pixel(0, 0, frame.pixel(frame.width() - 16, frame.height() - 16));
    return number_of(corner);
}

// Mean absolute difference of two pictures' channels.
double mean_difference(const RgbaImage& a, const RgbaImage& b) {
    // Pictures of different sizes count as wholly different: 255 is the largest mean that 8-bit
    // channels can give. It also keeps the loop from reading past the smaller one.
    if (a.width() != b.width() || a.height() != b.height()) return 255;
    std::uint64_t sum = 0;
    // The bytes are widened to int before the subtraction, so a negative difference does not wrap.
    // The alpha bytes count in the mean too.
    for (std::size_t i = 0; i < a.bytes().size(); ++i) sum += static_cast<std::uint64_t>(std::abs(a.data()[i] - b.data()[i]));
    return static_cast<double>(sum) / static_cast<double>(a.bytes().size());
}

TEST(ExportTrimmed, EncodersWorkingAtOnceMakeTheMovieOneEncoderMakes) {
    // The source has key frames every 60 frames: 6 s (frame 180) and 10 s
    // (frame 300, a range of one frame) are ones, 0.5 s and 11.5 s are not.
    const fs::path source = moving_recording();
    // At 30 fps these hold 120, 105, 1 and 81 frames, 307 in all, and so open at output frames 0,
    // 120, 225 and 226. The third is shorter than a frame and still yields the one it touches.
    const std::vector<TimeRange> kept = {range(0.5, 4.5), range(6, 9.5), range(10, 10.02), range(11.5, 14.2)};
    TempDir dir;
    const fs::path one = dir / "one.mp4", many = dir / "many.mp4";
    // The reference: one worker, and no progress callback.
    ASSERT_TRUE(export_trimmed(source, one, kept, {}, ExportOptions{.workers = 1}));
    // Filled without a lock, which is sound only because the callback runs on the calling thread.
    std::vector<std::uint64_t> told;
    ASSERT_TRUE(export_trimmed(source, many, kept,
                               [&](std::uint64_t done, std::uint64_t planned) {
                                   told.push_back(done);
                                   EXPECT_EQ(planned, 307u);
                               },
                               ExportOptions{.workers = 3, .segment_periods = 1}));
    // The expected reports, 1 to 307. A worker finishing early must not let a later frame be
    // reported first.
    std::vector<std::uint64_t> each(307);
    std::iota(each.begin(), each.end(), std::uint64_t{1});
    EXPECT_EQ(told, each) << "once a frame, in order, on the calling thread";

    const mp4::Movie a = parse(one), b = parse(many);
    ASSERT_TRUE(a.video && b.video);
    ASSERT_EQ(a.video->samples.size(), 307u);
    EXPECT_EQ(b.video->samples.size(), a.video->samples.size());
    EXPECT_EQ(durations_of(*b.video), durations_of(*a.video));
    // Cutting the work into segments must not show in the result: the key frames are where a
    // single encoder puts them, with none added or moved at the joins.
    EXPECT_EQ(sync_indices(*b.video), sync_indices(*a.video)) << testing::PrintToString(sync_indices(*a.video));
    for (const std::size_t k : {0, 120, 225, 226}) {
        const auto keys = sync_indices(*b.video);
        EXPECT_TRUE(std::find(keys.begin(), keys.end(), k) != keys.end()) << "range start " << k;
    }
    // Compares the display times as ffprobe reads them, so the agreement does not rest on our
    // parser alone.
    EXPECT_EQ(probe(many, {"-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "csv=p=0"}),
              probe(one, {"-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "csv=p=0"}));

    reader::VideoReader ra = QY_MUST(reader::VideoReader::open(one));
    reader::VideoReader rb = QY_MUST(reader::VideoReader::open(many));
    // Frames are compared one by one. The number must match exactly, which catches segments joined
    // in the wrong order or a frame lost; the pictures may differ a little, since separate
    // encoders need not make the same lossy choices.
    for (std::uint64_t k = 0; k < 307; ++k) {
        const RgbaImage fa = QY_MUST(ra.frame(k));
        const RgbaImage fb = QY_MUST(rb.frame(k));
        EXPECT_EQ(corner_number(fb), corner_number(fa)) << k;
        EXPECT_LT(mean_difference(fa, fb), 3.0) << k;
    }
    expect_clean_decode(many);
}

TEST(ExportTrimmed, AStraddledFrameKeepsOnlyItsPartInsideTheRange) {
    TempDir dir;
    const fs::path out = dir / "short.mp4";
    ASSERT_TRUE(export_to(ten_seconds(), out, {range(0.02, 0.1)}));
    // Frame 0 is shown until 0.0333 s, and 0.0133 s of that lies after the start at 0.02: 1200
    // ticks of 90000. Frames 1 and 2 are whole, and the end at 0.1 is exactly where frame 3 would
    // begin. Together that is 7200 ticks, the 0.08 s asked for.
    EXPECT_EQ(durations_of(*parse(out).video), (std::vector<std::uint32_t>{1200, 3000, 3000}));
    expect_clean_decode(out);
}

TEST(ExportTrimmed, NothingToExportLeavesNoOutput) {
    TempDir dir;
    struct Case {
        const char* name;
        fs::path source;
        std::vector<TimeRange> kept;
        std::string message;
    };
    // Ranges past the end of a 10 s source are as empty as no ranges at all. The last row is 900
    // ns long: it is not empty, so it gets as far as looking for frames and fails with another
    // message.
    const Case cases[] = {
        {"ranges beyond the end", ten_seconds(), {range(10, 12), range(20, 30)},
         "nothing to export: the kept ranges are empty"},
        {"no ranges", ten_seconds(), {}, "nothing to export: the kept ranges are empty"},
        {"a range shorter than a microsecond", ten_seconds(), {{Duration{1, 0}, Duration{1, 900}}},
         "no frames in the kept ranges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = export_to(c.source, dir / "out.mp4", c.kept);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().to_string(), c.message);
        // A refused export leaves neither the output nor a temporary file. The folder is shared by
        // the rows, so a leftover from one would show in the next as well.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
    auto missing = export_to(dir / "missing.mp4", dir / "out.mp4", {range(0, 1)});
    ASSERT_FALSE(missing);
    // The error must name the file that could not be opened; the rest of its wording is left free.
    EXPECT_NE(missing.error().to_string().find("missing.mp4"), std::string::npos);
}

// [SECTION] Saving onto the source

TEST(ExportTrimmed, OntoItsSourceReplacesItWhenDone) {
    TempDir dir;
    const fs::path clip = dir / "clip.mp4";
    // A copy, because the export overwrites it and the fixture is used by other tests.
    fs::copy_file(ten_seconds(), clip);
    fs::create_symlink(clip, dir / "link.mp4");

    ASSERT_TRUE(export_to(clip, clip, {range(1, 2)}));
    // One second at 30 fps. The source is still being read while the new movie is made, so this
    // also shows that it was not overwritten midway.
    EXPECT_EQ(parse(clip).video->samples.size(), 30u);
    expect_clean_decode(clip);

    // Through a link the file behind it is replaced and the link kept.
    ASSERT_TRUE(export_to(dir / "link.mp4", dir / "link.mp4", {range(0, 0.5)}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    // Half a second of the movie already cut above, hence 15 frames. It is read through the real
    // name, which shows that the link's target was replaced.
    EXPECT_EQ(parse(clip).video->samples.size(), 15u);
    // Just the clip and its link are left, so both saves cleared away whatever they wrote beside
    // it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"clip.mp4", "link.mp4"}));
}

TEST(ExportTrimmed, AFailedWriteLeavesTheSourceAsItWas) {
    qy::test::FullDisk disk(4 << 20);
    QY_REQUIRE_FULL_DISK(disk);
    const fs::path clip = disk.path() / "clip.mp4";
    fs::copy_file(ten_seconds(), clip);
    // The whole content is kept, since the check after the failure is byte for byte.
    const auto before = test::file_bytes(clip);
    // Room for about half a new movie.
    struct statvfs fsinfo {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &fsinfo), 0);
    // The block count is widened to 64 bits before it is multiplied, so the product cannot wrap in
    // a narrower type.
    const std::uint64_t free_bytes = std::uint64_t{fsinfo.f_bavail} * fsinfo.f_frsize;
    // The filler's size is an unsigned subtraction. On a disk too full for this test it could wrap
    // to a huge number, so the test stops here first.
    ASSERT_GT(free_bytes, before.size());
    // Leaves half the movie's size and 8 KiB free. With 3,000,000 bytes free and a movie of
    // 200,000, the filler is 2,891,808 and 108,192 stay free.
    std::vector<std::uint8_t> filler(free_bytes - before.size() / 2 - 8192, 'f');
    test::put_bytes(disk.path() / "filler", filler);

    // The whole movie is kept, so the output is about as big as the source and runs out of room
    // partway.
    auto done = export_to(clip, clip, {range(0, 10)});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().to_string().find("No space left"), std::string::npos) << done.error().to_string();
    EXPECT_EQ(test::file_bytes(clip), before);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"clip.mp4"});
}

// [SECTION] Audio

// The source's compressed audio samples whose decode time lies in the
// ranges, in order, as bytes.
std::vector<std::vector<std::uint8_t>> audio_in(const fs::path& movie, std::vector<TimeRange> ranges) {
    // The movie must have an audio track, as it is used below without a check. A sample belongs to
    // a range if it starts at or after the range's start and before its end; one that began
    // earlier and runs into the range is left out. Samples come out in the order of the ranges
    // given.
    const mp4::Movie m = parse(movie);
    const test::OpenFile file(movie);
    std::vector<std::vector<std::uint8_t>> out;
    for (const TimeRange& r : ranges)
        for (const mp4::Sample& s : m.audio->samples)
            if (s.dts >= r.start.seconds() * m.audio->timescale && s.dts < r.end.seconds() * m.audio->timescale) {
                out.emplace_back();
                QY_MUST(mp4::read_at(file.fd(), s.offset, s.size, out.back()));
            }
    return out;
}

TEST(ExportTrimmed, CompressedAudioIsCopiedSampleBySample) {
    const fs::path aac = test::ffmpeg_movie(
        "trim-aac.mp4", {"-i", ten_seconds().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=10",
                    "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(aac.empty());
    TempDir dir;
    const fs::path out = dir / "cut.mp4";
    const std::vector<TimeRange> kept = {range(2, 4), range(6, 7)};
    ASSERT_TRUE(export_to(aac, out, kept));
    const mp4::Movie movie = parse(out);
    ASSERT_TRUE(movie.audio);
    EXPECT_EQ(movie.audio->codec, "mp4a");
    // The sample entry holds what a decoder needs to be set up, so copied samples are playable
    // only if it is copied unchanged too.
    EXPECT_EQ(movie.audio->sample_entry, parse(aac).audio->sample_entry);
    const auto want = audio_in(aac, kept);
    // Guards the comparison below against two empty lists. Three seconds of AAC at 44100 Hz, 1024
    // to a sample, are about 129 samples.
    EXPECT_GT(want.size(), 100u);
    // A range longer than the output takes in all its samples, so extra ones at the end would fail
    // the comparison too.
    EXPECT_EQ(audio_in(out, {range(0, 100)}), want);
    expect_clean_decode(out);

    // A range with video but no audio sample starting in it.
    ASSERT_TRUE(export_to(aac, dir / "silent.mp4", {range(0.001, 0.01)}));
    // AAC samples start at 0 and then at about 0.023 s, so none starts between 0.001 and 0.01. The
    // track is left out altogether, not written empty.
    EXPECT_FALSE(parse(dir / "silent.mp4").audio);
    EXPECT_EQ(probe(dir / "silent.mp4", {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}), "video\n");
}

// The PCM of a movie as little-endian bytes, through our parser.
std::vector<std::uint8_t> pcm_of(const fs::path& movie) {
    const mp4::Movie m = parse(movie);
    EXPECT_TRUE(m.audio && m.audio->pcm);
    // The expectation above records a failure but does not stop, so this return keeps the code
    // below from using a track that is not there.
    if (!m.audio || !m.audio->pcm) return {};
    const test::OpenFile file(movie);
    std::vector<std::uint8_t> out, chunk;
    // Bytes in one audio frame: two for each channel, as the samples are 16 bits.
    const std::size_t frame = 2u * m.audio->pcm->channels;
    for (const auto& c : m.audio->pcm->chunks) {
        QY_MUST(mp4::read_at(file.fd(), c.offset, c.frames * frame, chunk));
        // Swapping each pair of bytes brings both byte orders to one form, so one expected list
        // serves every source.
        if (m.audio->pcm->big_endian)
            for (std::size_t i = 0; i < chunk.size(); i += 2) std::swap(chunk[i], chunk[i + 1]);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(ExportTrimmed, PcmAudioIsCopiedRangeByRangeIntoQuickTime) {
    const fs::path sowt = recording("trim-sowt.mov", 300, 30, 64, 48, 10);
    const fs::path twos = test::ffmpeg_movie("trim-twos.mov", {"-i", sowt.string(), "-c:v", "copy", "-c:a", "pcm_s16be"});
    ASSERT_FALSE(twos.empty());
    const std::vector<TimeRange> kept = {range(1, 2), range(4.5, 5)};
    const auto all = counting_pcm(10 * k_pcm_rate);
    std::vector<std::uint8_t> want;
    // Audio frame numbers at 8000 a second: 1 to 2 s is 8000 to 16000, and 4.5 to 5 s is 36000 to
    // 40000. They are doubled because the list holds bytes and a mono frame has two.
    for (const auto& [from, to] : {std::pair{8000, 16000}, std::pair{36000, 40000}})
        want.insert(want.end(), all.begin() + 2 * from, all.begin() + 2 * to);

    TempDir dir;
    // The same sound in both byte orders, little-endian first and then big-endian.
    for (const fs::path& source : {sowt, twos}) {
        SCOPED_TRACE(source.filename().string());
        qy::test::LogCapture log;
        const fs::path mp4_name = dir / ("from-" + source.stem().string() + ".mp4");
        ASSERT_TRUE(export_to(source, mp4_name, kept));
        EXPECT_NE(log.text().find("PCM audio requires QuickTime; writing a QuickTime file at " + mp4_name.string()),
                  std::string::npos)
            << log.text();
        // The brand is four characters, padded with two spaces: the file is QuickTime inside
        // although its name ends in .mp4.
        EXPECT_EQ(probe(mp4_name, {"-show_entries", "format_tags=major_brand", "-of", "csv=p=0"}), "qt  \n");
        EXPECT_EQ(pcm_of(mp4_name), want);
        expect_clean_decode(mp4_name);

        // A second capture, so that the message from the .mp4 export above is not in the text
        // searched here.
        qy::test::LogCapture quiet;
        const fs::path mov_name = dir / ("from-" + source.stem().string() + ".mov");
        ASSERT_TRUE(export_to(source, mov_name, kept));
        EXPECT_EQ(quiet.text().find("QuickTime"), std::string::npos) << quiet.text();
        EXPECT_EQ(pcm_of(mov_name), want);
        // Little-endian comes out for both sources, so the big-endian one is converted on the way
        // and not copied as it is.
        EXPECT_EQ(probe(mov_name, {"-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                  "pcm_s16le\n");
        expect_clean_decode(mov_name);
    }
}

}  // namespace
}  // namespace qy::capture::video::edit
