/*
 * Exercises the MP4/MOV parser with movies from three sources: the project's own writer, ffmpeg,
 * and box trees built by hand. The writer cases read sample bytes back at the offsets the parser
 * reports, so a wrong offset shows up as wrong data. The hand-built cases start from a valid
 * track, replace, add or drop boxes, and pass the serialised file through the same
 * descriptor-based entry point. Errors that concern the whole file are compared by message. A
 * track that cannot be parsed is looked for in the captured log instead, because the movie itself
 * still parses.
 */
#include "capture/video/mp4/parser.hpp"

#include "capture/video/mp4/writer.hpp"
#include "support/log_capture.hpp"
#include "movie_fixtures.hpp"
#include "wav_fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

namespace qy::capture::video::mp4 {
namespace {

namespace fs = std::filesystem;
using namespace qy::capture::test;
using qy::test::have_tool;
using qy::test::LogCapture;

// A failed open becomes an error here, so parse_movie is not handed a negative descriptor.
Result<Movie> parse_path(const fs::path& path) {
    OpenFile file(path);
    if (file.fd() < 0) return fail("cannot open {}", path.string());
    return parse_movie(file.fd());
}

// Goes through a real file because the parser takes a descriptor, not a buffer.
Result<Movie> parse_bytes(const std::string& name, const Bytes& bytes) {
    return parse_path(write_bytes(name, bytes));
}

// A range that reaches past the end of the file is an error in read_at, so a wrong offset stops
// the caller instead of giving back fewer bytes to compare.
Bytes bytes_at(const fs::path& path, std::uint64_t offset, std::size_t length) {
    OpenFile file(path);
    Bytes out;
    QY_MUST(read_at(file.fd(), offset, length, out));
    return out;
}

// [SECTION] Round trips through our writer

// A sample whose bytes tell its number, of a size that varies with it.
Bytes sample_bytes(std::size_t i) { return Bytes(100 + (i * 37) % 250, static_cast<std::uint8_t>(i + 1)); }

// One way of producing the same movie. The flags pick the flavour, the finishing call and the
// width of the offsets; the expected parse result does not depend on them, apart from the sample
// positions.
struct RoundTrip {
    // Serves as the output file's stem and as the gtest case name, so it has to be unique and made
    // of letters, digits and underscores.
    const char* name;
    bool mov;
    bool in_place;
    // Lowers the writer's offset limits to zero, so that a file of a few kilobytes takes the
    // layout meant for very large ones.
    bool co64;
};

class WriterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Writes video and PCM with values that vary from sample to sample, then expects the parser to
// return exactly those values. Table errors that a uniform track would hide, such as a run applied
// one sample late, break the comparison.
TEST_P(WriterRoundTrip, GivesBackWhatWasWritten) {
    const RoundTrip c = GetParam();
    const fs::path out = fixture_dir() / (std::string(c.name) + (c.mov ? ".mov" : ".mp4"));
    Mp4Writer w = QY_MUST(Mp4Writer::create(out, 1922, 1080, 90000));
    // The limits have to be in place before the movie is finished, since that is when the index is
    // laid out.
    if (c.co64) w.set_offset_limits({0, 0});
    const Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0x2B}, pps = {0x68, 0xEE, 0x3C, 0xB0};
    w.set_parameter_sets(sps, pps);
    constexpr std::size_t k_frames = 50;
    std::vector<std::uint32_t> durations;
    for (std::size_t i = 0; i < k_frames; ++i) {
        // Frames 3, 10, 17 and so on up to 45 last 6000 units and the others 3000. The durations
        // therefore form several runs, and a dts cannot be had by multiplying the frame number.
        durations.push_back(i % 7 == 3 ? 6000 : 3000);
        // Key frames are 0, 20 and 40, a pattern the parser can return only by reading the sync
        // table, since without one it marks every sample as sync.
        QY_MUST(w.write_video_sample(sample_bytes(i), durations.back(), i % 20 == 0));
    }
    // Two seconds and a bit of stereo PCM: four full chunks and a short one.
    constexpr std::uint32_t k_rate = 8000;
    // At 8000 Hz half a second is 4000 frames, so 4 * 8000 / 2 = 16000 frames fill four chunks and
    // the remaining 123 make the fifth.
    constexpr std::size_t k_pcm_frames = 4 * k_rate / 2 + 123;
    Bytes pcm(k_pcm_frames * 4);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // The cursor lives in the lambda, so each call goes on where the last one stopped. Once it
    // reaches the end of the data the lambda returns 0, which ends the source.
    QY_MUST(w.add_pcm_audio(k_rate, 2, [&pcm, at = std::size_t{0}](std::span<std::uint8_t> into) mutable {
        const std::size_t n = std::min(into.size(), pcm.size() - at);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
        at += n;
        return Result<std::size_t>(n);
    }));
    // finish_in_place consumes the writer, hence the move, while write_file leaves it usable.
    // Everything checked below has to hold for both.
    if (c.in_place)
        QY_MUST(std::move(w).finish_in_place(out, c.mov ? Flavour::Mov : Flavour::Mp4));
    else
        QY_MUST(w.write_file(out, c.mov ? Flavour::Mov : Flavour::Mp4));

    const Movie movie = QY_MUST(parse_path(out));
    // Both tracks are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(movie.video && movie.audio);
    const Track& v = *movie.video;
    EXPECT_EQ(v.handler, "vide");
    EXPECT_EQ(v.codec, "avc1");
    EXPECT_EQ(v.timescale, 90000u);
    EXPECT_EQ(v.width, 1922u);
    EXPECT_EQ(v.height, 1080u);
    ASSERT_TRUE(v.avc);
    EXPECT_EQ(v.avc->sps, std::vector<Bytes>{sps});
    EXPECT_EQ(v.avc->pps, std::vector<Bytes>{pps});
    EXPECT_EQ(v.avc->nal_length_size, 4);
    EXPECT_FALSE(v.pcm);
    ASSERT_EQ(v.samples.size(), k_frames);
    // Rebuilds the expected decode time as a running sum. Frame 4, for example, starts at 3 * 3000
    // + 6000 = 15000.
    std::uint64_t dts = 0;
    for (std::size_t i = 0; i < k_frames; ++i) {
        SCOPED_TRACE(i);
        const Sample& s = v.samples[i];
        EXPECT_EQ(s.size, sample_bytes(i).size());
        EXPECT_EQ(s.duration, durations[i]);
        EXPECT_EQ(s.dts, dts);
        EXPECT_EQ(s.cts_offset, 0);
        EXPECT_EQ(s.sync, i % 20 == 0);
        // Neighbouring samples have different fill bytes, so an offset that is off by a single
        // byte already brings in a byte that does not match.
        EXPECT_EQ(bytes_at(out, s.offset, s.size), sample_bytes(i));
        dts += durations[i];
    }

    const Track& a = *movie.audio;
    EXPECT_EQ(a.codec, "sowt");
    EXPECT_EQ(a.timescale, k_rate);
    // PCM is described by chunks with a frame count. Listing it sample by sample would take one
    // record for each of the 16123 frames.
    EXPECT_TRUE(a.samples.empty());
    ASSERT_TRUE(a.pcm);
    EXPECT_FALSE(a.pcm->big_endian);
    EXPECT_EQ(a.pcm->rate, k_rate);
    EXPECT_EQ(a.pcm->channels, 2);
    ASSERT_EQ(a.pcm->chunks.size(), 5u);
    // Joining the chunks in table order has to give the source back, which checks their offsets,
    // lengths and order in one comparison. A frame is 4 bytes: two channels of 16 bits.
    Bytes joined;
    for (const auto& chunk : a.pcm->chunks) {
        const Bytes part = bytes_at(out, chunk.offset, std::size_t{chunk.frames} * 4);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(a.pcm->chunks.back().frames, 123u);
    EXPECT_EQ(joined, pcm);
}

// The empty prefix leaves the suite name bare, and the lambda names each case after its struct.
// The lowered offset limits are tried once with write_file and once with finish_in_place, because
// the two place the payload differently.
INSTANTIATE_TEST_SUITE_P(, WriterRoundTrip,
                         ::testing::Values(RoundTrip{"mp4_moov_first", false, false, false},
                                           RoundTrip{"mov_moov_first", true, false, false},
                                           RoundTrip{"mp4_in_place", false, true, false},
                                           RoundTrip{"mov_in_place", true, true, false},
                                           RoundTrip{"mp4_co64", false, false, true},
                                           RoundTrip{"mov_in_place_co64", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer gets the audio sample entry as ready-made bytes and has to store it unchanged. Audio
// and video samples alternate in the payload, so the audio is not one contiguous block and its
// offsets must be tracked sample by sample.
TEST(Mp4Parser, PassthroughAudioKeepsItsEntryAndSamples) {
    const fs::path out = fixture_dir() / "passthrough.mp4";
    Mp4Writer w = QY_MUST(Mp4Writer::create(out, 64, 64, 600));
    w.set_parameter_sets(Bytes{0x67, 0x42}, Bytes{0x68});
    const Bytes entry = sound_entry("mp4a", 2, 16, 44100).bytes();
    w.set_passthrough_audio(44100, entry);
    for (std::size_t i = 0; i < 6; ++i) {
        QY_MUST(w.write_video_sample(sample_bytes(i), 20, true));
        // Five packets of 1024 units and a last one of 512, so sample 5 starts at 5 * 1024 = 5120
        // and is the one with a different duration. Sizes run from 30 to 35 bytes to tell the
        // packets apart.
        QY_MUST(w.write_passthrough_audio_sample(Bytes(30 + i, 0xA0), i == 5 ? 512 : 1024));
    }
    QY_MUST(w.write_file(out, Flavour::Mp4));
    const Movie movie = QY_MUST(parse_path(out));
    ASSERT_TRUE(movie.audio);
    const Track& a = *movie.audio;
    EXPECT_EQ(a.sample_entry, entry);
    EXPECT_EQ(a.codec, "mp4a");
    EXPECT_EQ(a.timescale, 44100u);
    EXPECT_FALSE(a.pcm);
    ASSERT_EQ(a.samples.size(), 6u);
    EXPECT_EQ(a.samples[5].dts, 5u * 1024);
    EXPECT_EQ(a.samples[5].duration, 512u);
    // The video samples in between are filled with the bytes 1 to 6, so a misplaced audio offset
    // would pick up something other than 0xA0.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bytes_at(out, a.samples[i].offset, a.samples[i].size), Bytes(30 + i, 0xA0));
}

// [SECTION] Files made by ffmpeg

class FfmpegFiles : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests below need no check of
    // their own.
    void SetUp() override {
        if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// With B-frames the decoding order differs from the presentation order, which our own writer does
// not produce here. This is the case that needs the composition offsets of a real encoder.
TEST_F(FfmpegFiles, BFramesGiveCompositionOffsetsAndKeyFrames) {
    const fs::path path = bframe_movie();
    ASSERT_FALSE(path.empty());
    const Movie movie = QY_MUST(parse_path(path));
    ASSERT_TRUE(movie.video);
    EXPECT_FALSE(movie.audio);
    const Track& v = *movie.video;
    EXPECT_EQ(v.codec, "avc1");
    EXPECT_EQ(v.width, 160u);
    EXPECT_EQ(v.height, 96u);
    ASSERT_TRUE(v.avc);
    EXPECT_EQ(v.avc->sps.size(), 1u);
    EXPECT_EQ(v.avc->pps.size(), 1u);
    ASSERT_EQ(v.samples.size(), 60u);
    std::vector<std::size_t> keys;
    bool reordered = false;
    for (std::size_t i = 0; i < v.samples.size(); ++i) {
        if (v.samples[i].sync) keys.push_back(i);
        // One offset shared by all samples would merely shift the track. Only a difference between
        // samples shows that frames are reordered.
        if (v.samples[i].cts_offset != v.samples[0].cts_offset) reordered = true;
    }
    EXPECT_EQ(keys, (std::vector<std::size_t>{0, 30}));
    EXPECT_TRUE(reordered);
    // The presentation times are the 60 frame slots, each once.
    std::vector<std::int64_t> pts;
    for (const Sample& s : v.samples) pts.push_back(static_cast<std::int64_t>(s.dts) + s.cts_offset);
    // After sorting, a slot used twice would show as a gap of 0 and a lost slot as a gap of two
    // durations, so equal gaps prove the sequence complete.
    std::sort(pts.begin(), pts.end());
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], v.samples[0].duration);
}

// Covers one compressed and one big-endian PCM track, neither of which our writer encodes itself.
TEST_F(FfmpegFiles, AudioTracksOfOtherPrograms) {
    const fs::path aac = ffmpeg_movie("aac.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                  "-c:a", "aac"});
    ASSERT_FALSE(aac.empty());
    const Movie m = QY_MUST(parse_path(aac));
    EXPECT_FALSE(m.video);
    ASSERT_TRUE(m.audio);
    EXPECT_EQ(m.audio->codec, "mp4a");
    EXPECT_EQ(m.audio->timescale, 44100u);
    EXPECT_FALSE(m.audio->pcm);
    // One second at 44100 Hz is 43.07 packets of 1024 samples. The encoder may add packets for its
    // start-up delay, hence a lower bound instead of an exact count.
    ASSERT_GE(m.audio->samples.size(), 43u);
    EXPECT_EQ(m.audio->samples[1].duration, 1024u);

    const fs::path twos = ffmpeg_movie("twos.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                    "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                    "-c:v", "libx264", "-c:a", "pcm_s16be"});
    ASSERT_FALSE(twos.empty());
    const Movie q = QY_MUST(parse_path(twos));
    ASSERT_TRUE(q.video && q.audio);
    EXPECT_EQ(q.audio->codec, "twos");
    ASSERT_TRUE(q.audio->pcm);
    EXPECT_TRUE(q.audio->pcm->big_endian);
    EXPECT_EQ(q.audio->pcm->rate, 44100u);
    EXPECT_EQ(q.audio->pcm->channels, 1);
    // How many frames go into a chunk is ffmpeg's choice, so only the sum is fixed: one second at
    // 44100 Hz.
    std::uint64_t frames = 0;
    for (const auto& c : q.audio->pcm->chunks) frames += c.frames;
    EXPECT_EQ(frames, 44100u);
}

// Tracks that offer less than a usual one are no error: a track without samples, a movie with
// neither video nor audio, and a video codec other than H.264.
TEST_F(FfmpegFiles, TracksWithoutFramesOrOfOtherKinds) {
    // With these flags the moov lists no samples and the frames sit in later fragments. The parser
    // still reports the track, with an empty sample list.
    const fs::path frag = ffmpeg_movie("frag.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                    "-c:v", "libx264", "-movflags", "frag_keyframe+empty_moov"});
    ASSERT_FALSE(frag.empty());
    const Movie f = QY_MUST(parse_path(frag));
    ASSERT_TRUE(f.video);
    EXPECT_TRUE(f.video->samples.empty());

    const fs::path srt = fixture_dir() / "text.srt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ffmpeg reads the file.
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    const fs::path text = ffmpeg_movie("text.mp4", {"-i", srt.string(), "-c:s", "mov_text"});
    ASSERT_FALSE(text.empty());
    const Movie t = QY_MUST(parse_path(text));
    EXPECT_FALSE(t.video);
    EXPECT_FALSE(t.audio);

    // An HEVC entry holds no avcC box, so the avc field stays empty while the codec name and the
    // sample tables are still read.
    const fs::path hevc = ffmpeg_movie("hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                                    "-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                                                    "log-level=none"});
    ASSERT_FALSE(hevc.empty());
    const Movie h = QY_MUST(parse_path(hevc));
    ASSERT_TRUE(h.video);
    EXPECT_EQ(h.video->codec, "hvc1");
    EXPECT_FALSE(h.video->avc);
    EXPECT_EQ(h.video->samples.size(), 10u);
}

// [SECTION] Movie headers built by hand

constexpr std::uint32_t k_samples = 60;
// Kept small so that a complete track fits in a file of a few kilobytes.
constexpr std::uint32_t k_size = 100;

// Sixty 100-byte samples of 20 units at 600 units a second, one per chunk,
// in an mdat that starts the file.
Node video_trak() {
    std::vector<std::uint32_t> offsets, sizes(k_samples, k_size);
    // The first 8 bytes are the mdat header. Sample i starts at 8 + 100 * i, so the last one
    // starts at 5908 and ends at 6008.
    for (std::uint32_t i = 0; i < k_samples; ++i) offsets.push_back(8 + i * k_size);
    // The number after a table's name is the entry count it declares, given apart from the entries
    // themselves; tests use this to declare more than they supply. The single stsc run gives one
    // sample to each chunk from the first on, and the size 0 in stsz says that the sizes are
    // listed one by one.
    return trak_box("vide", mdhd_box(600, k_samples * 20),
                    stsd_box(visual_entry("avc1", 160, 96, {avcc_box({0x67, 0x42, 0xC0, 0x0D}, {0x68, 0xCE})})),
                    {table32("stts", 1, {k_samples, 20}), table32("stsc", 1, {1, 1, 1}),
                     stsz_box(0, k_samples, sizes), table32("stco", k_samples, offsets)});
}

// One second of mono 8 kHz "sowt" PCM in four chunks of 2000 frames.
Node pcm_trak() {
    std::vector<std::uint32_t> offsets;
    // A chunk is 2000 frames of 2 bytes, so the four start at 8, 4008, 8008 and 12008 and the last
    // ends at 16008.
    for (std::uint32_t i = 0; i < 4; ++i) offsets.push_back(8 + i * 4000);
    return trak_box("soun", mdhd_box(8000, 8000), stsd_box(sound_entry("sowt", 1, 16, 8000)),
                    {table32("stts", 1, {8000, 1}), table32("stsc", 1, {1, 2000, 1}), stsz_box(2, 8000),
                     table32("stco", 4, offsets)});
}

// Returns a reference into the tree, so assigning to it swaps the box in place. A path that does
// not exist is a mistake in the test and stops at the assertion.
Node& at(Node& trak, std::initializer_list<std::string_view> path) {
    Node* n = trak.find(path);
    QY_ASSERT(n);
    return *n;
}
Node& stbl(Node& trak) { return at(trak, {"mdia", "minf", "stbl"}); }
// Finds the first direct child of stbl with this type. The box must already be there; tests that
// add one push it onto the kids first. The return after the assertion merely gives every path a
// value.
Node& stbl_box(Node& trak, std::string_view type) {
    for (Node& k : stbl(trak).kids)
        if (k.type == type) return k;
    QY_ASSERT(false);
    return trak;
}

// The default payload is 8 + 60 * 100 = 6008 bytes, enough for the samples of video_trak; tests
// with PCM tracks pass a larger one. An error for the whole file is not expected here, whereas a
// rejected track simply comes back missing.
Movie parse_traks(const std::vector<Node>& traks, std::size_t payload = 8 + k_samples * k_size) {
    return QY_MUST(parse_bytes("hand.mp4", movie_file(traks, payload)));
}

// Numbers start at 1, as in stss, so results can be compared directly with the entries a test put
// in.
std::vector<std::size_t> sync_numbers(const Track& t) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < t.samples.size(); ++i)
        if (t.samples[i].sync) out.push_back(i + 1);
    return out;
}

TEST(Mp4Parser, HandBuiltTables) {
    {
        SCOPED_TRACE("the plain track");
        const Movie m = parse_traks({video_trak()});
        ASSERT_TRUE(m.video);
        const Track& v = *m.video;
        ASSERT_EQ(v.samples.size(), k_samples);
        EXPECT_EQ(v.samples[59].offset, 8u + 59 * k_size);
        EXPECT_EQ(v.samples[59].dts, 59u * 20);
        EXPECT_EQ(sync_numbers(v).size(), k_samples);  // no stss: all sync
        EXPECT_EQ(v.avc->sps[0], (Bytes{0x67, 0x42, 0xC0, 0x0D}));
    }
    {
        SCOPED_TRACE("stss 1 and 31");
        Node t = video_trak();
        stbl(t).kids.push_back(table32("stss", 2, {1, 31}));
        EXPECT_EQ(sync_numbers(*parse_traks({t}).video), (std::vector<std::size_t>{1, 31}));
    }
    {
        SCOPED_TRACE("stss with 0, a number past the samples and a count past the box");
        Node t = video_trak();
        // Sample numbers start at 1, so 0 names nothing and 61 lies past the 60 samples. The
        // declared count of 9 with three entries present is tolerated as well, and only sample 7
        // is left.
        stbl(t).kids.push_back(table32("stss", 9, {0, 61, 7}));
        EXPECT_EQ(sync_numbers(*parse_traks({t}).video), (std::vector<std::size_t>{7}));
        // An stss that is present but empty means that no sample is sync, the opposite of having
        // no stss at all.
        stbl_box(t, "stss") = table32("stss", 0, {1, 2});
        EXPECT_TRUE(sync_numbers(*parse_traks({t}).video).empty());
    }
    {
        SCOPED_TRACE("ctts version 1 with a negative offset, then version 0 read unsigned");
        Node t = video_trak();
        // Entries are pairs of count and offset: one sample at 40, then 59 at -20. The top byte of
        // the last argument is the box version, and version 1 makes the offsets signed.
        stbl(t).kids.push_back(table32("ctts", 2, {1, 40, 59, static_cast<std::uint32_t>(-20)}, 0x01000000));
        const Track v = *parse_traks({t}).video;
        EXPECT_EQ(v.samples[0].cts_offset, 40);
        EXPECT_EQ(v.samples[1].cts_offset, -20);
        EXPECT_LT(static_cast<std::int64_t>(v.samples[1].dts) + v.samples[1].cts_offset,
                  static_cast<std::int64_t>(v.samples[1].dts));
        // The same 32 bits that meant -20 above now stand for 4294967276, because version 0 has no
        // negative offsets. The two entries cover samples 0 and 1, so sample 2 falls back to an
        // offset of 0.
        stbl_box(t, "ctts") = table32("ctts", 2, {1, 40, 1, 0xFFFFFFEC});
        const Track u = *parse_traks({t}).video;
        EXPECT_EQ(u.samples[1].cts_offset, 0xFFFFFFEC);
        EXPECT_EQ(u.samples[2].cts_offset, 0);  // past the entries
    }
    {
        SCOPED_TRACE("stts shorter than stsz");
        Node t = video_trak();
        // The runs cover 10 + 5 = 15 samples, and the last duration is carried on for the other
        // 45. Sample 59 therefore starts at 10 * 20 + 49 * 33 = 1817.
        stbl_box(t, "stts") = table32("stts", 2, {10, 20, 5, 33});
        const Track v = *parse_traks({t}).video;
        EXPECT_EQ(v.samples[9].duration, 20u);
        EXPECT_EQ(v.samples[10].duration, 33u);
        EXPECT_EQ(v.samples[59].duration, 33u);
        EXPECT_EQ(v.samples[59].dts, 10u * 20 + 49 * 33);
        stbl_box(t, "stts") = table32("stts", 0, {});
        EXPECT_EQ(parse_traks({t}).video->samples[59].dts, 59u);  // no runs: 1 each
    }
    {
        SCOPED_TRACE("an avc1 entry under 86 bytes");
        Node t = video_trak();
        // With its 8-byte header this entry is 48 bytes long. The picture size and avcC are then
        // reported as absent, but the track is kept because its sample tables do not depend on
        // them.
        at(t, {"mdia", "minf", "stbl", "stsd", "avc1"}) = box("avc1", Bytes(40, 0));
        const Track v = *parse_traks({t}).video;
        EXPECT_EQ(v.width, 0u);
        EXPECT_EQ(v.height, 0u);
        EXPECT_FALSE(v.avc);
        EXPECT_EQ(v.samples.size(), k_samples);
    }
    {
        SCOPED_TRACE("mdhd timescale 0, sowt rate 0");
        Node t = video_trak();
        // A timescale of 0 is replaced by 1. The PCM rate comes from the sample entry instead, and
        // is reported as found, even when it is 0.
        at(t, {"mdia", "mdhd"}) = mdhd_box(0, 0);
        Node a = pcm_trak();
        at(a, {"mdia", "mdhd"}) = mdhd_box(0, 0);
        at(a, {"mdia", "minf", "stbl", "stsd", "sowt"}) = sound_entry("sowt", 1, 16, 0);
        const Movie m = parse_traks({t, a});
        EXPECT_EQ(m.video->timescale, 1u);
        EXPECT_EQ(m.audio->timescale, 1u);
        EXPECT_EQ(m.audio->pcm->rate, 0u);
    }
    {
        SCOPED_TRACE("stsc runs and a first chunk of 0");
        Node t = video_trak();
        // Chunks of 2, 2, 3, 3, … samples placed back to back.
        std::vector<std::uint32_t> offsets;
        std::uint32_t sample = 0;
        // The first two chunks reach sample 4 and the others advance by three: 4, 7, up to 58.
        // That makes 21 chunks, and the last has room for three samples although only two are
        // left, so the parser must also stop at the sample count.
        for (std::uint32_t c = 0; sample < k_samples; ++c) {
            offsets.push_back(8 + sample * k_size);
            sample += c < 2 ? 2 : 3;
        }
        // Chunk numbers start at 1, so a first run that claims to start at 0 has to be taken as
        // starting with the first chunk. The second run takes over at chunk 3.
        stbl_box(t, "stsc") = table32("stsc", 2, {0, 2, 1, 3, 3, 1});
        stbl_box(t, "stco") = table32("stco", static_cast<std::uint32_t>(offsets.size()), offsets);
        const Track v = *parse_traks({t}).video;
        ASSERT_EQ(v.samples.size(), k_samples);
        for (std::uint32_t i = 0; i < k_samples; ++i) EXPECT_EQ(v.samples[i].offset, 8u + i * k_size) << i;
    }
    {
        SCOPED_TRACE("PCM chunks");
        const Movie m = parse_traks({pcm_trak()}, 16000);
        EXPECT_FALSE(m.video);
        ASSERT_TRUE(m.audio && m.audio->pcm);
        ASSERT_EQ(m.audio->pcm->chunks.size(), 4u);
        EXPECT_EQ(m.audio->pcm->chunks[3].offset, 8u + 3 * 4000);
        EXPECT_EQ(m.audio->pcm->chunks[3].frames, 2000u);
        EXPECT_EQ(m.audio->pcm->channels, 1);
    }
}

// The first usable track of each kind wins. The text track is of another kind and the next has no
// hdlr, so the third, with timescale 600, is taken and the later one with 1234 is ignored.
TEST(Mp4Parser, TracksAreChosenInOrder) {
    Node second = video_trak();
    at(second, {"mdia", "mdhd"}) = mdhd_box(1234, 0);
    Node broken = video_trak();
    at(broken, {"mdia"}).remove("hdlr");
    Node text = video_trak();
    at(text, {"mdia", "hdlr"}) = hdlr_box("text");
    const Movie m = parse_traks({text, broken, video_trak(), second, pcm_trak(), pcm_trak()});
    ASSERT_TRUE(m.video);
    EXPECT_EQ(m.video->timescale, 600u);
    ASSERT_TRUE(m.audio);
    EXPECT_EQ(m.audio->codec, "sowt");

    // Only tracks of other kinds: a movie with neither, and no error.
    const Movie none = parse_traks({text});
    EXPECT_FALSE(none.video);
    EXPECT_FALSE(none.audio);
}

// How many records of `size` bytes laid back to back from offset 8 a file of
// `file_size` bytes holds.
std::size_t records_within(std::size_t file_size, std::size_t size, std::size_t listed) {
    // The 8 bytes before the first record are taken off, and the division drops a record that is
    // cut in two. A file of 2000 bytes holds (2000 - 8) / 100 = 19 records. The file must be at
    // least 8 bytes long, or the subtraction wraps.
    return std::min(listed, (file_size - 8) / size);
}

TEST(Mp4Parser, RecordsStopAtTheEndOfTheFile) {
    {
        SCOPED_TRACE("a table of samples past the end");
        // The mdat holds 10 of the 60 samples; the moov after it a few more.
        const Bytes file = movie_file({video_trak()}, 10 * k_size);
        const Movie m = QY_MUST(parse_bytes("short.mp4", file));
        // The limit is the end of the file, not of the mdat, so the expected number depends on how
        // long the moov turned out. The fixed bound below keeps this test from relying on the
        // helper alone.
        EXPECT_EQ(m.video->samples.size(), records_within(file.size(), k_size, k_samples));
        EXPECT_LT(m.video->samples.size(), 20u);
    }
    {
        SCOPED_TRACE("a constant size and one chunk claiming 50,000,000 samples");
        Node t = video_trak();
        // A constant size and single runs take no bytes per sample, so a tiny moov can claim
        // 50,000,000 * 1000 bytes, or 50 GB.
        stbl_box(t, "stsz") = stsz_box(1000, 50'000'000);
        stbl_box(t, "stsc") = table32("stsc", 1, {1, 50'000'000, 1});
        stbl_box(t, "stco") = table32("stco", 1, {8});
        stbl_box(t, "stts") = table32("stts", 1, {50'000'000, 1});
        // Refused before anything is allocated: the file holds 6 such samples.
        LogCapture log;
        EXPECT_FALSE(parse_traks({t}).video);
        EXPECT_NE(log.text().find("skipping unparseable track: truncated MP4 box"), std::string::npos);
        // The stsc and stts boxes still claim 50,000,000 samples here. The stsz count decides how
        // many there are, and six of 1000 bytes fit in the file.
        stbl_box(t, "stsz") = stsz_box(1000, 6);
        EXPECT_EQ(parse_traks({t}).video->samples.size(), 6u);
    }
    {
        SCOPED_TRACE("PCM chunks past the end");
        const Bytes file = movie_file({pcm_trak()}, 2 * 4000);
        const Movie m = QY_MUST(parse_bytes("short_pcm.mov", file));
        ASSERT_TRUE(m.audio && m.audio->pcm);
        EXPECT_EQ(m.audio->pcm->chunks.size(), records_within(file.size(), 4000, 4));
        EXPECT_LT(m.audio->pcm->chunks.size(), 4u);
    }
    {
        SCOPED_TRACE("co64 offsets near 2^64");
        Node t = video_trak();
        Bytes f;
        put32(f, 2);
        put64(f, 8);
        // This offset is 2^64 - 51. Adding the sample size of 100 in 64 bits would wrap round to
        // 49, which looks like a place inside the file, so the bounds check must not depend on
        // that sum.
        put64(f, ~std::uint64_t{0} - 50);
        stbl_box(t, "stco") = full("co64", 0, f);
        EXPECT_EQ(parse_traks({t}).video->samples.size(), 1u);
    }
}

// A movie whose mdat claims `payload` bytes of which only the first `data`
// are written, the moov after it: the rest is a hole, as truncate(1) or a
// copy of a damaged download leaves. Empty when the file system keeps no
// holes.
fs::path sparse_movie(const std::string& name, const Node& trak, std::uint64_t payload, std::size_t data) {
    Bytes head;
    // The size goes into a 32-bit field, so the payload has to stay below 4 GiB.
    put32(head, static_cast<std::uint32_t>(8 + payload));
    put_text(head, "mdat");
    // The low bit is set in each byte, so the written part holds no zero byte and differs from the
    // hole, which reads as zeros.
    for (std::size_t i = 0; i < data; ++i) head.push_back(static_cast<std::uint8_t>(i * 7 | 1));
    const Bytes moov = box("moov", {}, {trak}).bytes();
    const fs::path path = fixture_dir() / name;
    fs::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QY_ASSERT(fd >= 0);
    QY_ASSERT(::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()));
    // Writing the moov at its final position without touching the bytes before it is what leaves
    // the hole.
    QY_ASSERT(::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(8 + payload)) ==
              static_cast<ssize_t>(moov.size()));
    struct stat st {};
    QY_ASSERT(::fstat(fd, &st) == 0);
    ::close(fd);
    // st_blocks counts units of 512 bytes. If more than half of the payload is allocated, the file
    // system has filled the hole and the caller must skip: for 50,000,000 bytes the line is at
    // 25,000,000.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > payload / 2) return {};
    return path;
}

TEST(Mp4Parser, RecordsAreBoundedByTheBytesThatHoldData) {
    // 50 MB long, a few kilobytes on disk. A table of one chunk and a
    // constant size claims any number of samples in a hundred bytes of moov.
    constexpr std::uint64_t k_payload = 50'000'000;
    struct Case {
        const char* name;
        std::uint32_t size;
        std::uint32_t count;
        std::size_t kept;  // records made; 0: the track is refused
    };
    // The products matter here. 49,999,999 * 1 fits the claimed payload, and 1,000 * 4 = 4000 fits
    // even the written 4096 bytes, so both are refused for their sample size. 10,000,000 * 5 fills
    // the claimed 50 MB but lies mostly in the hole, while 800 * 5 = 4000 stays inside the data.
    const Case cases[] = {
        // Too small to hold a NAL length prefix and a unit header.
        {"49,999,999 one-byte samples", 1, 49'999'999, 0},
        {"4-byte samples", 4, 1'000, 0},
        // Possible samples, but the hole holds none of them.
        {"ten million 5-byte samples", 5, 10'000'000, 0},
        {"5-byte samples within the data", 5, 800, 800},
    };
    // Where allocations cannot be observed the memory bound is left out, and the parse results are
    // still checked.
    const bool watched = LargestAllocation::available();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node t = video_trak();
        stbl_box(t, "stsz") = stsz_box(c.size, c.count);
        stbl_box(t, "stsc") = table32("stsc", 1, {1, c.count, 1});
        stbl_box(t, "stco") = table32("stco", 1, {8});
        stbl_box(t, "stts") = table32("stts", 1, {c.count, 1});
        const fs::path path = sparse_movie("sparse.mp4", t, k_payload, 4096);
        if (path.empty()) {
            GTEST_SKIP() << "the fixture folder keeps no holes";
        }
        LogCapture log;
        // Reset right before parsing, so the buffers used to build the fixture do not count.
        LargestAllocation::reset();
        const Movie m = QY_MUST(parse_path(path));
        if (watched) {
            // One MiB is less than ten million records would need even at one byte each, so
            // passing means that the claim was refused before its table was allocated.
            EXPECT_LT(LargestAllocation::get(), std::size_t{1} << 20);
        }
        if (c.kept == 0) {
            EXPECT_FALSE(m.video);
            EXPECT_NE(log.text().find("skipping unparseable track: truncated MP4 box"), std::string::npos)
                << log.text();
        } else {
            ASSERT_TRUE(m.video);
            EXPECT_EQ(m.video->samples.size(), c.kept);
        }
    }
}

// [SECTION] Failures

TEST(Mp4Parser, WholeFileFailures) {
    // A 32-bit size of 1 announces a 64-bit size after the type. With another value the second
    // argument is ignored and no such field is written.
    auto moov_header = [](std::uint32_t size32, std::uint64_t size64) {
        Bytes b;
        put32(b, size32);
        put_text(b, "moov");
        if (size32 == 1) put64(b, size64);
        return b;
    };
    Bytes free_then_short;
    // The box takes 12 bytes and 7 more follow. These cannot hold a box header, so the walk ends
    // there and the outcome is a missing moov, not a read error.
    put32(free_then_short, 12);
    put_text(free_then_short, "free");
    free_then_short.resize(12 + 7, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The bad sizes sit just under a minimum: 4 is less than the 8-byte header and 15 less than
    // the 16-byte one. Cutting a header to 12 bytes leaves half of its 64-bit size. The moov over
    // the limit stands in a file of 64 bytes, so its message also shows that the limit is tested
    // before the file length.
    const Case cases[] = {
        {"empty", {}, "not an MP4/MOV file (no moov box)"},
        {"seven bytes", Bytes(7, 0), "not an MP4/MOV file (no moov box)"},
        {"walk ends with fewer than 8 bytes left", free_then_short, "not an MP4/MOV file (no moov box)"},
        {"a moov past the end", moov_header(1000, 0), "failed to fill whole buffer"},
        {"size 4", [] { Bytes b; put32(b, 4); put_text(b, "free"); b.resize(32); return b; }(),
         "invalid MP4 box size"},
        {"64-bit size 15", [&] { Bytes b = moov_header(1, 15); b.resize(32); return b; }(), "invalid MP4 box size"},
        {"64-bit size without its field", [&] { Bytes b = moov_header(1, 0); b.resize(12); return b; }(),
         "failed to fill whole buffer"},
        {"moov over 512 MiB", [&] { Bytes b = moov_header(1, k_max_moov + 1); b.resize(64); return b; }(),
         "moov box too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse_bytes("broken.mp4", c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
    }

    // A moov of size 0 runs to the end of the file.
    Bytes zero = moov_header(0, 0);
    const Bytes trak = video_trak().bytes();
    Bytes file;
    // The declared size of 16 + 6000 bytes equals the length the file is padded to, so the moov
    // header begins exactly where the walk looks for the next box.
    put32(file, 8 + 8 + k_samples * k_size);
    put_text(file, "mdat");
    file.resize(16 + k_samples * k_size, 0);
    file.insert(file.end(), zero.begin(), zero.end());
    file.insert(file.end(), trak.begin(), trak.end());
    const Movie m = QY_MUST(parse_bytes("moov0.mp4", file));
    ASSERT_TRUE(m.video);
    EXPECT_EQ(m.video->samples.size(), k_samples);
}

// Each case damages one track and puts an intact one of the same kind behind it. The parser has to
// log the reason, drop the first and go on to the second, so one bad track does not cost the whole
// movie.
TEST(Mp4Parser, BrokenTracksAreSkippedWithTheirReason) {
    using Edit = std::function<void(Node&)>;
    auto drop = [](std::initializer_list<std::string_view> parent, std::string type) -> Edit {
        // The path is copied into a vector because the array behind an initializer_list may be
        // gone by the time the returned edit runs.
        std::vector<std::string_view> path(parent);
        return [path, type](Node& t) {
            Node* n = &t;
            // Goes down one level at a time, since the path is known only at run time. The path
            // must exist in the track; a missing step is not checked for.
            for (std::string_view p : path) n = n->find({p});
            n->remove(type);
        };
    };
    // Replaces the whole node, its type included, so the replacement must be a complete box of the
    // kind found there.
    auto set = [](std::initializer_list<std::string_view> path, Node replacement) -> Edit {
        std::vector<std::string_view> p(path);
        return [p, replacement](Node& t) {
            Node* n = &t;
            for (std::string_view s : p) n = n->find({s});
            *n = replacement;
        };
    };
    const std::initializer_list<std::string_view> stbl_path = {"mdia", "minf", "stbl"};
    struct Case {
        const char* message;
        Edit edit;
        // Starts from the PCM track instead of the video one and expects the kept track among the
        // audio.
        bool pcm = false;
    };
    Bytes bad_avcc = avcc_box({0x67, 0x42}, {0x68}).body;
    bad_avcc.pop_back();  // the PPS runs past the box
    // The truncated tables declare more entries than they hold, for example 61 sizes with 60
    // present. The sample limit is tested one past 50,000,000, once through stsz and once through
    // two stts runs that add up to 50,000,001. A missing minf and a missing stbl give the same
    // message, as the table cannot be reached either way.
    const Case cases[] = {
        {"no mdia", drop({}, "mdia")},
        {"no hdlr", drop({"mdia"}, "hdlr")},
        {"bad hdlr", set({"mdia", "hdlr"}, full("hdlr", 0, Bytes(7, 0)))},
        {"no mdhd", drop({"mdia"}, "mdhd")},
        {"truncated MP4 box", set({"mdia", "mdhd"}, full("mdhd", 0x01000000, Bytes(19, 0)))},
        {"no stbl", drop({"mdia"}, "minf")},
        {"no stbl", drop({"mdia", "minf"}, "stbl")},
        {"no stsd", drop(stbl_path, "stsd")},
        {"bad stsd", set({"mdia", "minf", "stbl", "stsd"}, full("stsd", 0, Bytes(7, 0)))},
        {"bad sample entry", set({"mdia", "minf", "stbl", "stsd"}, [] {
             Bytes f;
             put32(f, 1);
             put32(f, 400);  // the entry claims more than the box
             put_text(f, "avc1");
             return full("stsd", 0, f);
         }())},
        {"truncated MP4 box", set({"mdia", "minf", "stbl", "stsd", "avc1", "avcC"}, box("avcC", bad_avcc))},
        {"no stts", drop(stbl_path, "stts")},
        {"truncated MP4 box", set({"mdia", "minf", "stbl", "stts"}, table32("stts", 2, {60, 20}))},
        {"no stsz", drop(stbl_path, "stsz")},
        {"truncated MP4 box", set({"mdia", "minf", "stbl", "stsz"}, stsz_box(0, 61, std::vector<std::uint32_t>(60, 100)))},
        {"no chunk offsets", drop(stbl_path, "stco")},
        {"truncated MP4 box", set({"mdia", "minf", "stbl", "stco"}, table32("stco", 61, std::vector<std::uint32_t>(60, 8)))},
        {"no stsc", drop(stbl_path, "stsc")},
        {"truncated MP4 box", set({"mdia", "minf", "stbl", "stsc"}, table32("stsc", 2, {1, 1, 1}))},
        {"truncated MP4 box", [](Node& t) { stbl(t).kids.push_back(table32("ctts", 3, {1, 2})); }},
        {"too many samples", set({"mdia", "minf", "stbl", "stsz"}, stsz_box(1, 50'000'001))},
        {"too many samples", set({"mdia", "minf", "stbl", "stts"}, table32("stts", 2, {50'000'000, 1, 1, 1}))},
        {"unsupported PCM layout (8 bits, 1 channels)",
         set({"mdia", "minf", "stbl", "stsd", "sowt"}, sound_entry("sowt", 1, 8, 8000)), true},
        {"unsupported PCM layout (16 bits, 0 channels)",
         set({"mdia", "minf", "stbl", "stsd", "sowt"}, sound_entry("sowt", 0, 16, 8000)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Node t = c.pcm ? pcm_trak() : video_trak();
        c.edit(t);
        LogCapture log;
        // 16000 bytes of payload hold the data of either kind of track, so the kept one is not
        // shortened by the end of the file.
        const Movie m = parse_traks({t, c.pcm ? pcm_trak() : video_trak()}, 16000);
        // The broken track is skipped, the next of its kind taken.
        const Track& kept = c.pcm ? *m.audio : *m.video;
        EXPECT_EQ(c.pcm ? kept.pcm->chunks.size() : kept.samples.size(), c.pcm ? 4u : k_samples);
        // The line break after the message makes the match end there, so a longer message with the
        // same beginning would not pass.
        EXPECT_NE(log.text().find(std::string("DEBUG qy_capture::video::mp4] skipping unparseable track: ") +
                                  c.message + "\n"),
                  std::string::npos)
            << log.text();
    }
}

TEST(Mp4Parser, ReadAtChecksTheFileLength) {
    const fs::path path = write_bytes("ten.bin", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    OpenFile file(path);
    Bytes buffer(3, 0xEE);
    QY_MUST(read_at(file.fd(), 7, 3, buffer));
    EXPECT_EQ(buffer, (Bytes{7, 8, 9}));
    // Reading nothing exactly at the end is allowed and empties the buffer, while the same read
    // one byte further, at 11, fails below.
    QY_MUST(read_at(file.fd(), 10, 0, buffer));
    EXPECT_TRUE(buffer.empty());
    // A 4 GiB length or an offset past the end never grows the buffer.
    for (auto [offset, length] : {std::pair<std::uint64_t, std::size_t>{8, 3}, {11, 0}, {0, 0xFFFFFFFFu},
                                  {~std::uint64_t{0}, 2}}) {
        // The four ranges end one byte past the file, start past it, ask for nearly 4 GiB, and
        // start at 2^64 - 1, where adding the length of 2 would wrap to 1. An unchanged capacity
        // shows that the length is checked before the buffer is resized.
        Bytes small(2, 0xEE);
        const auto r = read_at(file.fd(), offset, length, small);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "reading sample data: failed to fill whole buffer");
        EXPECT_EQ(small.capacity(), 2u);
    }
}

}  // namespace
}  // namespace qy::capture::video::mp4
