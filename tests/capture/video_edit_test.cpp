// The building blocks of edited movies: time ranges, output names, the two
// PCM sources and the encode sink (over a scripted encoder, since OpenH264
// never skips a picture with frame skipping off).

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/edit/frame_plan.hpp"
#include "capture/video/edit/pcm_range_reader.hpp"
#include "capture/video/edit/ranges.hpp"
#include "capture/video/wav_pcm_reader.hpp"
#include "wav_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <numeric>
#include <string>

namespace qy::capture::video::edit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Tests below write times in seconds. Conversion goes through Duration::from_seconds, so its
// rounding and its handling of negative and NaN input, pinned in
// SecondsSplitIntoWholeSecondsAndNanoseconds, apply to these values too.
Duration secs(double s) { return Duration::from_seconds(s); }
// No check that a comes before b: the normalizing test passes (6, 5) and (4, 4) on purpose to see
// them dropped.
TimeRange range(double a, double b) { return {secs(a), secs(b)}; }

// Used as the failure message, so a mismatch prints the ranges as half-open intervals in seconds.
std::string show(const std::vector<TimeRange>& ranges) {
    std::string out;
    for (const TimeRange& r : ranges) out += fmt::format("[{}, {}) ", r.start.seconds(), r.end.seconds());
    return out;
}

// [SECTION] Ranges and names

TEST(EditRanges, NormalizeClampsDropsSortsAndMerges) {
    struct Case {
        const char* name;
        std::vector<TimeRange> in;
        double limit;
        std::vector<TimeRange> want;
    };
    // In the first case (5, 8) and (7, 12) overlap and the limit of 10 cuts the second, giving (5,
    // 10), while (1, 3) and (3, 4) merely touch and still merge to (1, 4). Input order does not
    // matter, and a range that is empty, reversed or starts at the limit vanishes.
    const Case cases[] = {
        {"overlapping, touching and past the end",
         {range(5, 8), range(1, 3), range(3, 4), range(7, 12)}, 10, {range(1, 4), range(5, 10)}},
        {"beyond the end and empty", {range(10, 12), range(4, 4), range(6, 5)}, 10, {}},
        {"nothing given", {}, 10, {}},
        {"contained in another", {range(2, 9), range(3, 4)}, 10, {range(2, 9)}},
        {"kept apart by a gap", {range(0.5, 1), range(0, 0.25)}, 10, {range(0, 0.25), range(0.5, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = normalize_ranges(c.in, secs(c.limit));
        EXPECT_EQ(got, c.want) << show(got);
    }
}

TEST(EditRanges, SecondsSplitIntoWholeSecondsAndNanoseconds) {
    EXPECT_EQ(secs(2.5), (Duration{2, 500'000'000}));
    // This is 999,999,999.9 ns, which rounds up to a full second. The carry has to reach the
    // seconds field, or the nanoseconds would hold 1,000,000,000.
    EXPECT_EQ(secs(0.9999999999), (Duration{1, 0}));
    // Negative and NaN input both become zero, so a bad number cannot produce a time before the
    // start.
    EXPECT_EQ(secs(-1), Duration{});
    EXPECT_EQ(secs(std::nan("")), Duration{});
}

TEST(EditFiles, ContainerFollowsTheExtension) {
    using mp4::Flavour;
    // Letter case is ignored, and only the last extension of the last path component counts. A
    // bare ".mov" is a name without an extension, whereas "...mov" does have one. Anything that is
    // not exactly mov falls back to Mp4, including bytes that are not valid UTF-8.
    const std::pair<std::string, Flavour> cases[] = {
        {"a.MoV", Flavour::Mov},         {"dir.mp4/clip.mov", Flavour::Mov}, {"...mov", Flavour::Mov},
        {"a.mp4", Flavour::Mp4},         {"a", Flavour::Mp4},                {".mov", Flavour::Mp4},
        {"clip.mov.mp4", Flavour::Mp4},  {"a.movie", Flavour::Mp4},          {"mov", Flavour::Mp4},
        {"a.mo\xff", Flavour::Mp4},      {"a.\xff\xfe\xfd", Flavour::Mp4},    {"dir.mov/clip", Flavour::Mp4},
    };
    for (const auto& [name, flavour] : cases) EXPECT_EQ(container_for(name), flavour) << name;
}

TEST(EditFiles, SameFileResolvesLinksAndHardLinks) {
    TempDir dir;
    const fs::path real = dir / "clip.mp4";
    test::put_bytes(real, {1, 2, 3});
    fs::create_symlink(real, dir / "link.mp4");
    fs::create_hard_link(real, dir / "hard.mp4");
    // Same bytes as clip.mp4 but a separate file, so a comparison by content would wrongly report
    // a match.
    test::put_bytes(dir / "other.mp4", {1, 2, 3});
    // The directory has to exist for "sub/.." to resolve through the file system below.
    fs::create_directory(dir / "sub");

    EXPECT_TRUE(same_file(real, dir / "link.mp4"));
    EXPECT_TRUE(same_file(real, dir / "hard.mp4"));
    EXPECT_TRUE(same_file(real, dir / "sub" / ".." / "clip.mp4"));
    EXPECT_FALSE(same_file(real, dir / "other.mp4"));
    // A path that does not exist is not the same file even as itself, so a false result does not
    // prove that two paths differ.
    EXPECT_FALSE(same_file(dir / "missing.mp4", dir / "missing.mp4"));
    EXPECT_FALSE(same_file(real, dir / "missing.mp4"));
}

TEST(EditFiles, TrimSiblingReplacesTheExtensionAndFitsOneName) {
    EXPECT_EQ(trim_sibling("/v/clip.mp4"), fs::path("/v/clip.qytrim"));
    // Only the last extension is replaced; ".mov" stays as part of the stem.
    EXPECT_EQ(trim_sibling("/v/clip.mov.mp4"), fs::path("/v/clip.mov.qytrim"));
    EXPECT_EQ(trim_sibling("/v/clip"), fs::path("/v/clip.qytrim"));
    // The leading dot makes ".mov" the whole stem, so the suffix is added and nothing is removed.
    EXPECT_EQ(trim_sibling("/v/.mov"), fs::path("/v/.mov.qytrim"));

    // 250 bytes of "é" (two bytes each) and an extension: cut to 248 bytes,
    // never inside a character.
    std::string stem;
    // The stem reaches 250 bytes. With the 7 bytes of ".qytrim" it would be 257, over the 255
    // checked below, so 248 bytes remain, which is 124 whole characters.
    for (int i = 0; i < 125; ++i) stem += "\xc3\xa9";
    const std::string name = trim_sibling("/v/" + stem + ".mp4").filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name, stem.substr(0, 248) + ".qytrim");
}

// [SECTION] Frame plan

// Frame times of a constant-rate movie: `count` frames of `step` units.
std::vector<std::uint64_t> steady(std::size_t count, std::uint64_t step) {
    std::vector<std::uint64_t> t(count);
    // With a step of 1 this yields the plain indices 0 to count - 1, which a case below uses as
    // its expected frame list.
    for (std::size_t i = 0; i < count; ++i) t[i] = i * step;
    return t;
}

// Keeps only the source frame indices, so that a plan can be compared with a plain list.
std::vector<std::uint64_t> frames_of(const std::vector<PlannedFrame>& plan) {
    std::vector<std::uint64_t> out;
    for (const PlannedFrame& p : plan) out.push_back(p.frame);
    return out;
}

TEST(FramePlan, KeptRangesOfATenSecondMovie) {
    const auto times = steady(300, 1000);  // 30 fps in timescale 30000
    const TimeRange two[] = {range(0, 2), range(5, 7)};
    // The range [0, 2) spans ticks 0 to 60,000 and takes frames 0 to 59; [5, 7) spans 150,000 to
    // 210,000 and takes frames 150 to 209. That makes 120 planned frames.
    const auto plan = plan_frames(times, 30000, 300'000, 300, two);
    // An assertion that stops the test, since the lines below index the plan at 59 and 60.
    ASSERT_EQ(plan.size(), 120u);
    EXPECT_EQ(plan[59].frame, 59u) << "frame 60 only touches the first range's end";
    EXPECT_EQ(plan[60].frame, 150u);
    // Entry 60 is where the second range begins in the plan, although its source frame is 150.
    for (std::size_t k = 0; k < plan.size(); ++k)
        EXPECT_EQ(plan[k].first_of_range, k == 0 || k == 60) << k;
    const auto durations = planned_durations(plan);
    // Durations are in 90,000 units per second whatever the source timescale is: the 4 kept
    // seconds make 360,000.
    EXPECT_EQ(std::accumulate(durations.begin(), durations.end(), std::uint64_t{0}), 360'000u);
}

TEST(FramePlan, StraddlingFramesAndRoundedRunningTotals) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> times;
        std::uint32_t timescale;
        // The times list holds only frame starts, so this supplies the end of the last frame.
        std::uint64_t end_ticks;
        std::vector<TimeRange> ranges;
        std::vector<std::uint64_t> frames;
        // Expected lengths in 90,000 units per second, one for each entry of frames.
        std::vector<std::uint64_t> durations;
    };
    const std::vector<std::uint64_t> thirty(30, 3000);
    // A partly covered frame is kept with only its covered time: from 0.02 s, frame 0 has 1/30 -
    // 0.02 s left, or 1200 units. In sevenths the running totals 12857.14, 25714.29, 38571.43 and
    // 51428.57 round to 12857, 25714, 38571 and 51429, so the last frame gets the extra unit and
    // the error does not build up. In the uneven case the range 300 to 500 takes 100, 50 and 50 ms
    // of frames 1 to 3.
    const Case cases[] = {
        {"a range starting inside a frame", steady(300, 1000), 30000, 300'000, {range(0.02, 0.1)},
         {0, 1, 2}, {1200, 3000, 3000}},
        {"thirty frames sum to one second", steady(30, 1000), 30000, 30'000, {range(0, 1)},
         steady(30, 1), thirty},
        {"sevenths round the running total", steady(4, 1), 7, 4, {range(0, 1)}, {0, 1, 2, 3},
         {12857, 12857, 12857, 12858}},
        {"a range shorter than a microsecond", steady(300, 1000), 30000, 300'000,
         {{Duration{1, 0}, Duration{1, 500}}}, {}, {}},
        {"a range past every frame", steady(10, 1000), 30000, 10'000, {range(0.5, 2)}, {}, {}},
        {"uneven frame times", {0, 100, 400, 450}, 1000, 1000, {range(0.3, 0.5)}, {1, 2, 3},
         {9000, 4500, 4500}},
        {"one frame of no duration", {0}, 1000, 0, {range(0, 1)}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = plan_frames(c.times, c.timescale, c.end_ticks, c.times.size(), c.ranges);
        EXPECT_EQ(frames_of(plan), c.frames);
        // Taken from the same plan as the frame list, so an empty plan must also give an empty
        // list of durations.
        EXPECT_EQ(planned_durations(plan), c.durations);
    }
}

TEST(FramePlan, SegmentsStartAtRangeStartsAndEveryChunkIntoARange) {
    const auto times = steady(300, 1000);  // 30 fps in timescale 30000
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        std::size_t chunk;
        // Half-open pairs of positions in the plan, not source frame numbers.
        std::vector<std::pair<std::size_t, std::size_t>> segments;
    };
    // For ranges of 90 and 120 frames with a chunk of 60, cuts fall at 60, at 90 where the second
    // range starts, and at 150, which is 60 after that start. A cut that would leave a single
    // frame alone is not made: a first range of one frame joins the three frames of the next,
    // giving {0, 4}.
    const Case cases[] = {
        {"one range in chunks", {range(0, 5)}, 60, {{0, 60}, {60, 120}, {120, 150}}},
        {"chunks count from each range's start", {range(0, 3), range(5, 9)}, 60,
         {{0, 60}, {60, 90}, {90, 150}, {150, 210}}},
        {"ranges shorter than a chunk", {range(0, 1), range(2, 3), range(4, 4.1)}, 60,
         {{0, 30}, {30, 60}, {60, 63}}},
        {"a chunk of 0 counts as 1, and no segment is a single frame", {range(0, 0.17)}, 0,
         {{0, 2}, {2, 4}, {4, 6}}},
        {"a range of one frame goes on into the next", {range(0, 0.02), range(1, 1.1), range(2, 2.1)}, 60,
         {{0, 4}, {4, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = plan_frames(times, 30000, 300'000, 300, c.ranges);
        const auto durations = planned_durations(plan);
        // The durations must come from this same plan, since a segment's start time is summed from
        // the durations of the entries before it.
        const auto segments = split_plan(plan, durations, c.chunk);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const Segment& s : segments) got.emplace_back(s.begin, s.end);
        EXPECT_EQ(got, c.segments);
        // Each starts the encoder's clock where the frames before it left it.
        for (const Segment& s : segments) {
            std::uint64_t clock = 0;
            // Each frame is truncated before adding, and the order matters: 60 frames of 3000
            // units give 60 * 33 = 1980 ms, while truncating their sum would give 2000. A segment
            // computed the second way would not continue the clock of the one before it.
            for (std::size_t k = 0; k < s.begin; ++k) clock += ticks_to_millis(durations[k]);
            EXPECT_EQ(s.start_ms, clock) << s.begin;
        }
    }
    // An empty plan has no segments, rather than one empty segment.
    EXPECT_TRUE(split_plan({}, {}, 60).empty());
    // The clock steps the sink takes: whole milliseconds, rounded down.
    EXPECT_EQ(ticks_to_millis(3000), 33u);
    EXPECT_EQ(ticks_to_millis(90'000), 1000u);
    // One millisecond is 90 units, so 89 is just short of it and a very short frame does not
    // advance the clock.
    EXPECT_EQ(ticks_to_millis(89), 0u);
}

TEST(FramePlan, EncoderRateIsTheRoundedSourceRateWithinOneToSixty) {
    // Converting NaN or 1e30 to an unsigned integer is undefined in C++, so the limits have to be
    // applied before the conversion. Rounding turns 29.97 into 30, while 0.4 would round to 0 and
    // is raised to 1.
    const std::pair<double, std::uint32_t> cases[] = {
        {0, 1}, {144, 60}, {29.97, 30}, {0.4, 1}, {60.4, 60}, {std::nan(""), 1}, {-5, 1}, {1e30, 60}};
    for (const auto& [fps, want] : cases) EXPECT_EQ(trim_frame_rate(fps), want) << fps;
}

// [SECTION] PCM sources

// A fake movie file: bytes whose value tells their offset, so a span read
// from it shows where it came from.
struct PcmFile {
    explicit PcmFile(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        // Multiplying by 7 alone would repeat every 256 bytes; the slowly growing i / 251 makes
        // bytes that far apart differ, so a read that is off by 256 is noticed.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        test::put_bytes(path, bytes);
        content = bytes;
    }
    // Every call opens a new descriptor, owned by the returned Fd, so readers do not share a file
    // position.
    core::file::Fd open() const { return core::file::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
    // The span must lie within the file: offset + len beyond the content would form an invalid
    // iterator.
    std::vector<std::uint8_t> at(std::uint64_t offset, std::uint64_t len) const {
        return {content.begin() + static_cast<std::ptrdiff_t>(offset),
                content.begin() + static_cast<std::ptrdiff_t>(offset + len)};
    }
    // Declared before path, because members are initialized in this order and path is built from
    // dir. Both are ready when the constructor body writes the file.
    TempDir dir;
    fs::path path = dir / "movie.mov";
    std::vector<std::uint8_t> content;
};

// The step must be at least 2: a read into a 1-byte buffer returns 0, which this loop would take
// for the end.
std::vector<std::uint8_t> read_all(PcmRangeReader& r, std::size_t step) {
    std::vector<std::uint8_t> out, buf(step);
    for (;;) {
        const std::size_t n = QY_MUST(r.read(buf));
        if (n == 0) return out;
        // Samples are 16 bits wide, so an odd count would mean that a sample was split between two
        // reads.
        EXPECT_EQ(n % 2, 0u);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

TEST(PcmRangeReader, RangesBecomeSpansOfTheChunksTheyCover) {
    PcmFile file(20'000);
    // Mono at 1000 Hz: 1000 frames at 100, 500 frames at 5000, 800 at 9000.
    const mp4::PcmLayout layout{{{100, 1000}, {5000, 500}, {9000, 800}}, 1000, 1, false};
    // The ranges are out of order and overlap on purpose: the reader is expected to deliver them
    // as given, without sorting or merging. The end of 10 s lies past the 2300 frames of the
    // layout and is cut there.
    const TimeRange ranges[] = {range(0.5, 1.25), range(1.375, 10), range(0.125, 0.25),
                                range(0.1875, 0.3125)};
    auto reader = PcmRangeReader::create(file.open(), layout, ranges);
    using Span = PcmRangeReader::Span;
    // Frames are 2 bytes, so frame 500 sits at 100 + 500 * 2 = 1100, and the 500 frames left in
    // that chunk are 1000 bytes. Fractions of a frame round down: 187.5 and 312.5 become 187 and
    // 312, which gives offset 100 + 374 = 474 and 125 frames, or 250 bytes.
    const std::deque<Span> want = {
        {1100, 1000}, {5000, 500},  // [500, 1250): the end of chunk 1, the start of 2
        {5750, 250}, {9000, 1600},  // [1375, end): the end of 2 and all of 3
        {350, 250},                 // [125, 250)
        {474, 250},                 // [187, 312): overlapping, read again
    };
    EXPECT_EQ(reader.spans(), want);

    // Builds the expected stream from the spans in their listed order, so the overlapping part
    // appears twice.
    std::vector<std::uint8_t> expected;
    for (const Span& s : want) {
        const auto part = file.at(s.offset, s.remaining);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(read_all(reader, 333), expected);  // an odd buffer reads one byte less
}

TEST(PcmRangeReader, BigEndianSamplesComeOutLittleEndian) {
    PcmFile file(4000);
    const mp4::PcmLayout layout{{{40, 100}}, 100, 2, true};  // stereo: 400 bytes
    const TimeRange all[] = {range(0, 1)};
    auto swapped = PcmRangeReader::create(file.open(), layout, all);
    const auto got = read_all(swapped, 64);
    const auto raw = file.at(40, 400);
    // Stops on a size mismatch, as the loop indexes both buffers by the length of raw.
    ASSERT_EQ(got.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); i += 2) {
        // Bytes swap within a 16-bit sample only; the order of the left and right samples stays as
        // it is in the file.
        EXPECT_EQ(got[i], raw[i + 1]) << i;
        EXPECT_EQ(got[i + 1], raw[i]) << i;
    }
}

TEST(PcmRangeReader, TinyBuffersAndShortFiles) {
    PcmFile file(1000);
    const mp4::PcmLayout layout{{{900, 100}}, 100, 1, false};  // 200 bytes; the file has 100
    const TimeRange all[] = {range(0, 10)};
    auto reader = PcmRangeReader::create(file.open(), layout, all);
    std::uint8_t one[1];
    // A 1-byte buffer cannot hold a sample, so the result is 0 although data is left. Callers
    // cannot tell this from the end of the data.
    EXPECT_EQ(QY_MUST(reader.read(one)), 0u);
    EXPECT_EQ(reader.spans().size(), 1u) << "a 1-byte read consumes nothing";

    std::vector<std::uint8_t> buf(64);
    EXPECT_EQ(QY_MUST(reader.read(buf)), 64u);
    auto cut = reader.read(buf);  // 36 bytes are left of the 64 asked for
    // The layout promises 200 bytes, so running out of file is an error and not a short read or a
    // normal end.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), "failed to fill whole buffer");
}

TEST(WavPcmReader, DeliversSamplesUpToTheFrameBudget) {
    TempDir dir;
    std::vector<std::int16_t> samples;
    // The values run from -9000 to 10000, so negative samples are covered as well.
    for (int i = 0; i < 20; ++i) samples.push_back(static_cast<std::int16_t>(i * 1000 - 9000));
    test::write_track(dir / "stereo.wav", 48000, 2, samples);  // 10 frames

    // Expected bytes, low byte first. The cast to unsigned before the shift keeps the sign bit
    // from spreading.
    auto bytes_of = [](std::span<const std::int16_t> s) {
        std::vector<std::uint8_t> out;
        for (const std::int16_t v : s) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        }
        return out;
    };
    // The budget counts frames while the expectation counts samples, two per frame: 4 frames give
    // 8 samples. A budget of 1000 stops at the 10 frames that the file holds.
    const std::pair<std::uint64_t, std::size_t> cases[] = {{4, 8}, {0, 0}, {10, 20}, {1000, 20}};
    for (const auto& [frames, want_samples] : cases) {
        SCOPED_TRACE(fmt::format("{} frames", frames));
        auto reader = QY_MUST(WavPcmReader::open(dir / "stereo.wav", frames));
        std::vector<std::uint8_t> got, buf(7);  // odd: one byte stays unused
        while (const std::size_t n = QY_MUST(reader.read(buf))) got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(got, bytes_of(std::span(samples).first(want_samples)));
    }
}

TEST(WavPcmReader, BadFilesAreNamedInTheError) {
    TempDir dir;
    test::write_track(dir / "cut.wav", 8000, 1, std::vector<std::int16_t>(100, 7));
    // The header is left as it was and still announces 200 bytes of samples, while only 120 follow
    // it.
    fs::resize_file(dir / "cut.wav", 44 + 120);  // 60 of the 100 samples remain
    // Opening succeeds, so the missing samples come to light only when they are read.
    auto cut = QY_MUST(WavPcmReader::open(dir / "cut.wav", 100));
    // Larger than all of the announced data, so a single read runs into the cut.
    std::vector<std::uint8_t> buf(400);
    auto read = cut.read(buf);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "failed to fill whole buffer");

    test::put_bytes(dir / "text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
    // 32-bit float samples: a WAV file, but not one we record.
    test::put_bytes(dir / "float.wav", test::riff({test::chunk("fmt ", test::fmt_body(3, 1, 32, 4)),
                                                   test::chunk("data", std::vector<std::uint8_t>(16))}));
    // A missing file, a file that is not WAV and an unsupported sample format must all name the
    // path in the same way.
    for (const fs::path& p : {dir / "missing.wav", dir / "text.wav", dir / "float.wav"}) {
        auto opened = WavPcmReader::open(p, 10);
        ASSERT_FALSE(opened) << p;
        EXPECT_EQ(opened.error().contexts().front(), "opening " + p.string());
    }
}

// [SECTION] Encode sink

// An encoder that follows a script: for each frame, whether a picture comes
// out. Samples carry their frame's index; parameter sets appear with the
// first picture, as OpenH264's do.
class ScriptedEncoder final : public FrameEncoder {
public:
    // Kept outside the encoder, since the sink takes ownership of the encoder and tests still need
    // the record afterwards.
    struct Log {
        std::vector<std::uint64_t> timestamps;
        std::vector<bool> forced;  // per frame: force_intra_frame came first
    };
    ScriptedEncoder(std::vector<bool> script, Log& log) : m_script(std::move(script)), m_log(log) {}

    Result<std::optional<EncodedSample>> encode(const RgbaImage&, std::uint64_t ts) override {
        // The number of earlier calls is the index of this frame, so skipped frames advance the
        // script too.
        const std::size_t i = m_log.timestamps.size();
        m_log.timestamps.push_back(ts);
        // Reading the flag also clears it, so one request covers one frame, even if that frame is
        // then skipped.
        m_log.forced.push_back(std::exchange(m_force, false));
        // A frame beyond the script fails, after it has been logged. Tests use a short script to
        // provoke an encoder error.
        if (i >= m_script.size()) return fail("H.264 encoding failed: scripted failure");
        // A skipped picture is a success with an empty optional, which is distinct from the
        // failure above.
        if (!m_script[i]) return std::optional<EncodedSample>();
        m_sps = std::vector<std::uint8_t>{0x67, 1};
        m_pps = std::vector<std::uint8_t>{0x68, 2};
        // The sample is a key only if it was forced. Even the first frame is not one by itself,
        // which the expected key lists rely on.
        return std::optional<EncodedSample>(EncodedSample{{0, 0, 0, 1, static_cast<std::uint8_t>(i)}, m_log.forced.back()});
    }
    void force_intra_frame() override { m_force = true; }
    const std::optional<std::vector<std::uint8_t>>& sps() const override { return m_sps; }
    const std::optional<std::vector<std::uint8_t>>& pps() const override { return m_pps; }

private:
    std::vector<bool> m_script;
    // A reference, so the log must outlive the encoder.
    Log& m_log;
    bool m_force = false;
    std::optional<std::vector<std::uint8_t>> m_sps, m_pps;
};

struct SinkRun {
    std::vector<std::uint32_t> durations;  // of the samples in the finished writer
    std::vector<bool> keys;
    ScriptedEncoder::Log log;
    // Optional because the writer exists only once the sink has finished.
    std::optional<mp4::Mp4Writer> writer;
};

// Pushes one frame per entry of durations and collects what ends up in the writer. The script
// needs at least as many entries, or a push fails.
SinkRun run_sink(const fs::path& out, std::vector<bool> script, std::vector<std::uint64_t> durations,
                 std::vector<bool> force = {}) {
    SinkRun run;
    auto sink = QY_MUST(EncodeSink::create(std::make_unique<ScriptedEncoder>(script, run.log), out, 16,
                                           16, 90000));
    // One image serves for every push, as the scripted encoder ignores the pixels.
    const RgbaImage frame = QY_MUST(RgbaImage::create(16, 16));
    // A force list shorter than the durations counts as false for the remaining frames.
    for (std::size_t i = 0; i < durations.size(); ++i)
        QY_MUST(sink.push(frame, durations[i], i < force.size() && force[i]));
    // Finishing consumes the sink, hence the move; the samples are read from the writer it hands
    // back.
    run.writer = QY_MUST(std::move(sink).finish());
    for (const auto& s : run.writer->samples()) {
        run.durations.push_back(s.duration);
        run.keys.push_back(s.keyframe);
    }
    return run;
}

TEST(EncodeSink, SkippedPicturesLengthenThePreviousSampleOrTheLead) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<bool> script;
        std::vector<std::uint64_t> durations;
        std::vector<std::uint32_t> want;
    };
    // No time is lost when pictures are skipped: 10 + 20 + 30 gives the first sample 60, and skips
    // at the start add their 5 + 6 to the first picture's 7 for 18. Only the last two cases change
    // the total, raising 0 to 1 and capping 2^40 at the largest 32-bit value.
    const Case cases[] = {
        {"every frame a picture", {true, true, true}, {3000, 3000, 3000}, {3000, 3000, 3000}},
        {"skips after a picture", {true, false, false, true, true}, {10, 20, 30, 40, 50}, {60, 40, 50}},
        {"skips before the first picture", {false, false, true, true}, {5, 6, 7, 8}, {18, 8}},
        {"the last frames skipped", {true, true, false}, {100, 200, 300}, {100, 500}},
        {"a zero duration becomes 1", {true, true}, {0, 4}, {1, 4}},
        {"durations beyond 32 bits are clamped", {true}, {std::uint64_t{1} << 40}, {UINT32_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SinkRun run = run_sink(dir / "out.mp4", c.script, c.durations);
        EXPECT_EQ(run.durations, c.want);
    }
}

TEST(EncodeSink, TimestampsTruncatePerFrameAndForcedFramesAreKeys) {
    TempDir dir;
    const SinkRun run = run_sink(dir / "out.mp4", {true, true, true, true}, {3000, 3000, 3000, 3000},
                                 {false, false, true, false});
    // 3000 units are 33.33 ms and each step is truncated, so the fourth frame is at 99 and not
    // 100. This is the same clock that split_plan uses for a segment's start.
    EXPECT_EQ(run.log.timestamps, (std::vector<std::uint64_t>{0, 33, 66, 99}));
    EXPECT_EQ(run.log.forced, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(run.keys, (std::vector<bool>{false, false, true, false}));
}

TEST(EncodeSink, WritesAMovieOnlyWhenASampleWasProduced) {
    TempDir dir;
    SinkRun some = run_sink(dir / "some.mp4", {false, true}, {10, 20});
    EXPECT_TRUE(some.writer->write_file(dir / "some.mp4", mp4::Flavour::Mp4));
    EXPECT_TRUE(fs::exists(dir / "some.mp4"));

    SinkRun none = run_sink(dir / "none.mp4", {false, false}, {10, 20});
    // Finishing a sink without samples succeeds; the error appears only when the movie is written,
    // and no file is left behind.
    auto written = none.writer->write_file(dir / "none.mp4", mp4::Flavour::Mp4);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "no video frames were encoded");
    EXPECT_FALSE(fs::exists(dir / "none.mp4"));
}

TEST(EncodeSink, EncoderErrorsPassThrough) {
    TempDir dir;
    // Declared before the sink so that it is destroyed after it, since the encoder inside the sink
    // refers to it.
    ScriptedEncoder::Log log;
    // A script of one frame: the first push succeeds and the second gets the scripted error, whose
    // text must arrive unchanged.
    auto sink = QY_MUST(EncodeSink::create(std::make_unique<ScriptedEncoder>(std::vector<bool>{true}, log),
                                           dir / "out.mp4", 16, 16, 1000));
    const RgbaImage frame = QY_MUST(RgbaImage::create(16, 16));
    EXPECT_TRUE(sink.push(frame, 1, false));
    auto failed = sink.push(frame, 1, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "H.264 encoding failed: scripted failure");

    // The odd width of 17 is refused at creation, before any frame is pushed.
    auto bad = EncodeSink::create(dir / "odd.mp4", 17, 16, 30, 90000);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("even"), std::string::npos) << bad.error().to_string();
}

TEST(EncodeSink, EncodedSizeFitsTheEncoderKeepingOrientation) {
    // Large sizes shrink to fit 3840 by 2160, or 2160 by 3840 when upright: 5000 x 3000 scales by
    // 0.72 to 3600 x 2160. Odd sides go up to the next even number, and neither side falls below
    // 16, so 1 x 100000 becomes 16 x 3840 at the cost of its aspect ratio.
    const std::tuple<std::uint32_t, std::uint32_t, FrameSize> cases[] = {
        {5000, 3000, {3600, 2160}}, {5120, 2880, {3840, 2160}}, {2160, 3840, {2160, 3840}},
        {1001, 1001, {1002, 1002}}, {10, 10, {16, 16}},         {641, 479, {642, 480}},
        {1920, 1080, {1920, 1080}}, {0, 0, {16, 16}},           {1, 100000, {16, 3840}},
        {7680, 4320, {3840, 2160}}, {17, 17, {18, 18}},
    };
    for (const auto& [w, h, want] : cases) {
        const FrameSize got = encoded_size(w, h);
        EXPECT_EQ(got, want) << w << "x" << h << " gave " << got.width << "x" << got.height;
    }
}

}  // namespace
}  // namespace qy::capture::video::edit
