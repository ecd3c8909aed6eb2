/*
 * Checks the MP4/MOV writer by what it leaves on disk: the positions and sizes of boxes, the names
 * in the folder after success and failure, and what the parser, ffprobe and ffmpeg make of the
 * result. Samples gather in a payload file next to the output. From there write_file copies them
 * into a new movie and leaves the writer usable, while finish_in_place consumes the writer and
 * turns the payload itself into the movie. Tests work in a fresh folder, so a listing shows a
 * forgotten temporary at once. The encoded frames are shared between tests and must stay
 * unchanged.
 */
#include "capture/video/mp4/writer.hpp"

#include "capture/video/mp4/parser.hpp"

#include "capture/video/h264.hpp"
#include "core/full_disk.hpp"
#include "mp4_test_util.hpp"
#include "support/run_tool.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qy::capture::video::mp4 {
namespace {

namespace fs = std::filesystem;
using test::be32;
using test::be64;
using test::find_box;
using qy::test::have_tool;
using test::hex;
using qy::test::run_tool;

// A file that cannot be opened gives empty bytes, not an error, so a caller has to compare the
// contents or the size.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// when this returns.
void write_all(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class Mp4WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qy-mp4-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, which is why the template is a
        // mutable string and is copied to dir only afterwards.
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights on the folder again, so that removing it works even if a
        // test took them away. Errors are swallowed because a failed cleanup should not change the
        // test's result.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Sorted because a directory is listed in no particular order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

// Thirty frames of our own encoder at 30 fps, made once.
struct Encoded {
    std::vector<EncodedSample> samples;
    Bytes sps, pps;
};

// A local static, so the encoder runs on first use and later calls share the result. The reference
// stays valid until the program ends.
const Encoded& encoded() {
    static const Encoded e = [] {
        Encoded out;
        auto enc = QY_MUST(H264Encoder::create(160, 96, 30));
        for (int i = 0; i < 30; ++i) {
            auto frame = QY_MUST(core::RgbaImage::create(160, 96));
            // Red climbs from 0 to 232 while blue falls from 250 to 18, so the picture changes
            // with each frame and both values stay within a byte.
            frame.fill(core::Rgba8{static_cast<std::uint8_t>(i * 8), 90, static_cast<std::uint8_t>(250 - i * 8), 255});
            // The time is in whole milliseconds: 0, 33, 66, 100. The encoder may return no sample
            // for a frame, and such a frame is left out.
            if (auto s = QY_MUST(enc.encode(frame, static_cast<std::uint64_t>(i) * 1000 / 30)))
                out.samples.push_back(std::move(*s));
        }
        // Read after the last frame, because the parameter sets are dereferenced without a check
        // and must exist by then.
        out.sps = *enc.sps();
        out.pps = *enc.pps();
        return out;
    }();
    return e;
}

// A writer holding the encoded frames at 1000 units each in timescale 30000.
Mp4Writer video_writer(const fs::path& output) {
    // Thirty frames of 1000 units at 30000 units a second last exactly one second, the duration
    // ffprobe is asked to confirm later.
    Mp4Writer w = QY_MUST(Mp4Writer::create(output, 160, 96, 30000));
    const Encoded& e = encoded();
    w.set_parameter_sets(e.sps, e.pps);
    for (const auto& s : e.samples) QY_MUST(w.write_video_sample(s.bytes, 1000, s.key));
    return w;
}

// Raw PCM bytes in memory as a source.
PcmSource bytes_source(Bytes bytes, std::size_t step = 7000) {
    // The closure owns the bytes and the cursor, so the source does not depend on the caller's
    // buffer. At most `step` bytes are given per call, which makes the writer collect a chunk from
    // several short reads: 96,000 bytes take at least 14 reads of 7000.
    return [bytes = std::move(bytes), at = std::size_t{0}, step](std::span<std::uint8_t> out) mutable
               -> Result<std::size_t> {
        const std::size_t n = std::min({out.size(), bytes.size() - at, step});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
        at += n;
        return n;
    };
}

Bytes tone(std::size_t frames, std::uint16_t channels) {
    Bytes out(frames * channels * 2);
    for (std::size_t i = 0; i < out.size(); i += 2) {
        // All channels of a frame get the same value, a ramp that climbs by 200 from -10000 to
        // 9800 and starts again after 100 frames.
        const auto v = static_cast<std::int16_t>((i / 2 / channels) % 100 * 200 - 10000);
        out[i] = static_cast<std::uint8_t>(v);
        // Converting to unsigned before the shift keeps the sign bit from spreading. The value
        // -10000 is 0xD8F0 and is stored low byte first, as F0 D8.
        out[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
    return out;
}

// [SECTION] Writer behaviour

TEST_F(Mp4WriterTest, PayloadIsAHiddenExclusiveFileRemovedOnDrop) {
    const fs::path out = dir / "clip.mp4";
    fs::path payload;
    {
        // The inner block ends the writer's life while the test goes on, so the removal of its
        // payload can be observed. A timescale of 0 is accepted at creation.
        Mp4Writer w = QY_MUST(Mp4Writer::create(out, 16, 16, 0));
        payload = w.payload_path();
        EXPECT_EQ(payload.parent_path(), dir);
        EXPECT_TRUE(qy::test::regex_match(payload.filename().string(),
                                          R"(^\.clip\.mp4\.[0-9a-f]+\.qypart$)"));
        // A new payload starts with 48 zero bytes, room for the headers that an in-place finish
        // fills in later without moving the samples.
        EXPECT_EQ(read_all(payload), Bytes(48, 0));
        struct stat st {};
        ASSERT_EQ(::stat(payload.c_str(), &st), 0);
        // The mask can be read only by setting it, so it is set to 0 and put back at once. The
        // payload must get ordinary file rights, since it may become the finished movie.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        // MP4 times count seconds from 1904, and the constant is the distance to the Unix epoch of
        // 1970. Five seconds of tolerance cover the time since the writer was created.
        const std::uint64_t now_1904 = static_cast<std::uint64_t>(::time(nullptr)) + 2082844800;
        EXPECT_NEAR(static_cast<double>(w.creation_time()), static_cast<double>(now_1904), 5);

        // A duration of 0 is raised to 1, so that no sample takes up zero time.
        QY_MUST(w.write_video_sample(Bytes{0, 0, 0, 1, 0x65}, 0, true));
        EXPECT_EQ(w.samples().at(0).duration, 1u);
        // A refused sample must leave no trace in the list, hence the count below is still one.
        const auto empty = w.write_video_sample({}, 5, true);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message(), "empty video sample");
        EXPECT_EQ(w.samples().size(), 1u);
        const auto pass = w.write_passthrough_audio_sample(Bytes{1, 2}, 5);
        ASSERT_FALSE(pass);
        EXPECT_EQ(pass.error().message(), "no passthrough audio track configured");
    }
    EXPECT_FALSE(fs::exists(payload));
    EXPECT_TRUE(names().empty());

    // A name too long for one more prefix and suffix is cut to fit.
    const std::string long_name(250, 'n');
    // The name is 250 + 4 = 254 characters, which fits the usual limit of 255, but the leading dot
    // and the suffix of the payload would go over it.
    Mp4Writer w = QY_MUST(Mp4Writer::create(dir / (long_name + ".mp4"), 16, 16, 1));
    EXPECT_LE(w.payload_path().filename().string().size(), 255u);
    EXPECT_TRUE(fs::exists(w.payload_path()));
}

// The checks come in a fixed order, frames first and then parameter sets, and a refused write_file
// leaves the writer usable for the next attempt.
TEST_F(Mp4WriterTest, FinishingNeedsFramesAndParameterSets) {
    const fs::path out = dir / "clip.mp4";
    Mp4Writer w = QY_MUST(Mp4Writer::create(out, 16, 16, 30));
    EXPECT_EQ(w.write_file(out, Flavour::Mp4).error().message(), "no video frames were encoded");
    QY_MUST(w.write_video_sample(Bytes{0, 0, 0, 1, 0x65}, 1, true));
    EXPECT_EQ(w.write_file(out, Flavour::Mp4).error().message(), "missing H.264 parameter sets");
    // Setting one of the two parameter sets is not enough; an empty PPS counts as missing.
    w.set_parameter_sets(Bytes{0x67}, {});
    EXPECT_EQ(w.write_file(out, Flavour::Mov).error().message(), "missing H.264 parameter sets");
    // The temporary takes over the writer, and finishing consumes it even when refused. Its
    // payload is gone by the time the folder is listed at the end.
    EXPECT_EQ(Mp4Writer(std::move(w)).finish_in_place(out, Flavour::Mp4).error().message(),
              "missing H.264 parameter sets");

    Mp4Writer done = video_writer(out);
    QY_MUST(std::move(done).finish_in_place(out, Flavour::Mp4));
    // The moved-from writer is finished: nothing more can be written.
    for (const auto& r : {done.write_video_sample(Bytes{1}, 1, true),
                          done.add_pcm_audio(8000, 1, bytes_source(tone(10, 1)))})
        EXPECT_EQ(r.error().message(), "writer already finished");
    // This setter returns nothing to check, so the write that follows shows that it did not bring
    // the finished writer back to life.
    done.set_passthrough_audio(48000, Bytes{1});
    EXPECT_EQ(done.write_passthrough_audio_sample(Bytes{1}, 1).error().message(),
              "writer already finished");
    EXPECT_EQ(names(), std::vector<std::string>{"clip.mp4"});
}

// At 48000 Hz half a second is 24,000 frames, or 96,000 bytes of stereo. The 25,000 frames
// therefore split into one full chunk and one of 1,000.
TEST_F(Mp4WriterTest, PcmComesInHalfSecondChunks) {
    Mp4Writer w = QY_MUST(Mp4Writer::create(dir / "clip.mp4", 16, 16, 30));
    Bytes source = tone(25000, 2);
    source.push_back(0x7F);  // 100,001 bytes: the odd byte is dropped
    ASSERT_EQ(source.size(), 100'001u);
    QY_MUST(w.add_pcm_audio(48000, 2, bytes_source(source)));
    const auto& pcm = std::get<PcmTrack>(*w.audio());
    ASSERT_EQ(pcm.chunks.size(), 2u);
    EXPECT_EQ(pcm.chunks[0].frames, 24'000u);
    // Offsets count from the start of the payload data, not of the file; the reserved 48 bytes are
    // in neither the offset nor the length.
    EXPECT_EQ(pcm.chunks[0].offset, 0u);
    EXPECT_EQ(pcm.chunks[1].frames, 1'000u);
    EXPECT_EQ(pcm.chunks[1].offset, 96'000u);
    EXPECT_EQ(w.payload_len(), 100'000u);

    // Less than one frame, or a failing source, leaves the track as it was.
    QY_MUST(w.add_pcm_audio(8000, 2, bytes_source(Bytes{1, 2, 3})));
    // A stereo frame takes 4 bytes, so a source of 3 holds none. The call succeeds, yet the
    // earlier track with its rate of 48000 stays.
    EXPECT_EQ(std::get<PcmTrack>(*w.audio()).sample_rate, 48000u);
    const auto failed = w.add_pcm_audio(8000, 1, [](std::span<std::uint8_t>) -> Result<std::size_t> {
        return fail("device gone");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "reading PCM audio: device gone");
    EXPECT_EQ(std::get<PcmTrack>(*w.audio()).sample_rate, 48000u);

    // Zero channels count as one.
    QY_MUST(w.add_pcm_audio(1, 0, bytes_source(tone(3, 1))));
    // The track is fetched again because the call above replaced it. Half a second at 1 Hz is less
    // than a frame, so a chunk holds at least one, and three frames make three chunks.
    const auto& mono = std::get<PcmTrack>(*w.audio());
    EXPECT_EQ(mono.channels, 1u);
    ASSERT_EQ(mono.chunks.size(), 3u);  // a chunk of one frame at 1 Hz
    w.clear_audio();
    EXPECT_FALSE(w.audio());
}

// The samples lie where they were first written, so the header in front has to come to exactly 48
// bytes. For MP4 that is an ftyp of 32 plus an mdat header of 16; for MOV the ftyp is 20 and a
// free box of 12 fills the gap.
TEST_F(Mp4WriterTest, InPlaceLayoutsKeepThePayloadAt48) {
    for (const bool mov : {false, true}) {
        const fs::path out = dir / (mov ? "clip.mov" : "clip.mp4");
        Mp4Writer w = video_writer(out);
        // Taken before the writer is moved from, as the length is needed afterwards to find the
        // end of the payload.
        const std::uint64_t len = w.payload_len();
        const Bytes first = encoded().samples[0].bytes;
        QY_MUST(std::move(w).finish_in_place(out, mov ? Flavour::Mov : Flavour::Mp4));
        const Bytes file = read_all(out);
        ASSERT_GT(file.size(), 48 + len);
        if (mov) {
            EXPECT_EQ(be32(file, 0), 20u);
            EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 32), hex("0000000C 'free' 00000000"));
        } else {
            EXPECT_EQ(be32(file, 0), 32u);
            EXPECT_TRUE(find_box(file, {"free"}).empty());
        }
        // A 32-bit size of 1 sends the reader to the 64-bit size after the type. That size
        // includes the 16 bytes of the header itself.
        EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 40), hex("00000001 'mdat'"));
        EXPECT_EQ(be64(file, 40), len + 16);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin() + 48));
        // The moov follows the last payload byte directly. Its first four bytes are the size, so
        // the type is read four bytes further on.
        EXPECT_EQ(std::string(file.begin() + 48 + len + 4, file.begin() + 48 + len + 8), "moov");
        // The first chunk offset is 16 bytes into stco, after the 8-byte box header, the version
        // word and the entry count.
        EXPECT_EQ(be32(find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stco"}), 16), 48u);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"clip.mov", "clip.mp4"}));
}

// An existing movie is replaced as a whole, and a file that merely looks like a temporary of the
// writer is neither reused nor deleted.
TEST_F(Mp4WriterTest, WriteFileReplacesInOneStepAndLeavesStaleTemporariesAlone) {
    const fs::path out = dir / "clip.mp4";
    write_all(out, Bytes(100, 'o'));
    write_all(dir / "clip.qywrite", Bytes(10, 's'));
    Mp4Writer w = video_writer(out);
    QY_MUST(w.write_file(out, Flavour::Mp4));
    const Bytes file = read_all(out);
    EXPECT_EQ(be32(file, 0), 32u);
    const auto moov = find_box(file, {"moov"});
    ASSERT_FALSE(moov.empty());
    const auto mdat = find_box(file, {"mdat"});
    // Here the mdat has the short header of 8 bytes. The moov stands before it, so the first
    // sample is at 32 + the moov's size + 8, which is what stco has to say.
    EXPECT_EQ(mdat.size(), w.payload_len() + 8);
    EXPECT_EQ(be32(find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stco"}), 16),
              32 + moov.size() + 8);
    EXPECT_EQ(read_all(dir / "clip.qywrite"), Bytes(10, 's'));
    // Only the output, the stale file and the writer's own payload.
    EXPECT_EQ(names().size(), 3u);
}

// The rename is the last step, so when it fails the payload already holds a complete movie.
// Deleting it, as dropping a writer normally does, would lose the recording; instead it stays and
// the error says where.
TEST_F(Mp4WriterTest, FailedInPlaceFinishKeepsAndNamesThePayload) {
    // A folder in the output's place makes the rename fail, for root too.
    const fs::path out = dir / "clip.mp4";
    fs::create_directory(out);
    write_all(out / "inside", Bytes{1});
    Mp4Writer w = video_writer(out);
    const fs::path payload = w.payload_path();
    const auto r = std::move(w).finish_in_place(out, Flavour::Mp4);
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    // The first context is the outermost one, the part of the message that is read first.
    EXPECT_EQ(r.error().contexts().at(0), "the recording is kept at " + payload.string());
    EXPECT_NE(text.find("renaming to " + out.string()), std::string::npos) << text;
    ASSERT_TRUE(fs::exists(payload));
    // What is kept is the finished movie.
    const Bytes kept = read_all(payload);
    EXPECT_EQ(be32(kept, 0), 32u);
    EXPECT_FALSE(find_box(kept, {"moov"}).empty());
}

// Replacing a movie must not cost the old one when the new one does not fit.
TEST_F(Mp4WriterTest, FullDiskLeavesTheOldMovieAndNoTemporary) {
    ::qy::test::FullDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path out = disk.path() / "clip.mp4";
    const Bytes old(5000, 'o');
    write_all(out, old);
    // The payload lives in the ordinary test folder, so only the copy to the output meets the full
    // disk. The old movie is written before the disk is filled.
    Mp4Writer w = video_writer(dir / "clip.mp4");
    disk.fill();
    const auto r = w.write_file(out, Flavour::Mp4);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(out.string()), std::string::npos) << r.error().to_string();
    EXPECT_EQ(read_all(out), old);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"clip.mp4"});
}

// With the disk full there is no room for the index either, so an in-place finish has to give up
// some samples to make space for it. The movie ends earlier but can be played; if no sample
// reached the disk, nothing can be kept.
TEST_F(Mp4WriterTest, FullDiskDuringAnInPlaceFinishEndsTheMovieWhereTheDiskDid) {
    struct Case {
        const char* name;
        // 24 samples are 1.5 MiB of a 4 MiB disk, enough that many of them leave the writer's
        // buffer before the disk is filled.
        int before_full;  // 64 KiB samples written before the disk fills
        bool kept;        // a shorter movie, or the recording lost
    };
    const Case cases[] = {
        {"some samples reached the disk", 24, true},
        {"every sample still in the buffer", 0, false},
    };
    const Bytes big(64 * 1024, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::qy::test::FullDisk disk(4 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        const fs::path out = disk.path() / "clip.mp4";
        Mp4Writer w = video_writer(out);
        for (int i = 0; i < c.before_full; ++i) QY_MUST(w.write_video_sample(big, 1000, false));
        disk.fill();
        // Samples that stay in the buffer: the disk never gets them.
        for (int i = 0; i < 4; ++i) QY_MUST(w.write_video_sample(big, 1000, false));
        // In the case with 24 samples this is 30 + 24 + 4 = 58.
        const std::size_t written = w.samples().size();
        const auto r = std::move(w).finish_in_place(out, Flavour::Mp4);
        // Whichever way the finish goes, the hidden payload must not stay behind and take up the
        // full disk.
        EXPECT_EQ(disk.names(), c.kept ? std::vector<std::string>{"clip.mp4"} : std::vector<std::string>{})
            << "no payload stays";
        if (!c.kept) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().contexts().at(0), "the recording was lost");
            EXPECT_NE(r.error().to_string().find("No space left on device"), std::string::npos)
                << r.error().to_string();
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto parsed = parse_movie(fd);
        ::close(fd);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        const Movie& movie = *parsed;
        ASSERT_TRUE(movie.video);
        const std::size_t kept = movie.video->samples.size();
        // With 58 samples written, between 31 and 53 must remain: more than the 30 encoded frames,
        // and fewer than the 54 that were written before the disk filled.
        EXPECT_GT(kept, encoded().samples.size()) << "the samples that reached the disk stay";
        EXPECT_LT(kept, written - 4) << "the last ones made room for the index";
        // What stays is what was written, byte for byte.
        const Bytes file = read_all(out);
        const auto& last = movie.video->samples.back();
        ASSERT_LE(last.offset + last.size, file.size());
        // As more than 30 samples remain, the last one is one of the large ones and can be
        // compared with their fill.
        EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(last.offset),
                        file.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size)),
                  big);
    }
}

// The writer has to keep hold of the folder itself, not of its name. If it looked the payload up
// by path after the swap, it would search in the wrong folder and leave the real file behind.
TEST_F(Mp4WriterTest, ThePayloadGoesThroughTheFolderItWasMadeIn) {
    // The folder is moved away and a link to another put in its place: the
    // movie goes where the name points now, the payload never strays.
    const fs::path folder = dir / "videos", moved = dir / "moved", other = dir / "other";
    fs::create_directory(folder);
    fs::create_directory(other);
    {
        Mp4Writer w = video_writer(folder / "clip.mp4");
        fs::rename(folder, moved);
        fs::create_directory_symlink(other, folder);
        // The payload still counts as linked after the move, since it kept its place in the
        // renamed folder.
        EXPECT_TRUE(w.payload_linked());
        QY_MUST(w.write_file(folder / "clip.mp4", Flavour::Mp4));
    }
    EXPECT_TRUE(fs::exists(other / "clip.mp4"));
    EXPECT_TRUE(fs::is_empty(moved)) << "the payload was removed from where it lay";

    // Completed in place, the payload is renamed out of its own folder.
    fs::remove(folder);
    // Removing the path above took away the link and not the folder it pointed to, so `other` and
    // the first movie survive while a real folder takes the old name again.
    fs::create_directory(folder);
    fs::remove_all(moved);
    Mp4Writer w = video_writer(folder / "in-place.mp4");
    fs::rename(folder, moved);
    fs::create_directory_symlink(other, folder);
    // Here the payload itself is the movie, so it has to travel from the moved folder to the one
    // the name now leads to.
    QY_MUST(std::move(w).finish_in_place(folder / "in-place.mp4", Flavour::Mp4));
    EXPECT_TRUE(fs::exists(other / "in-place.mp4"));
    EXPECT_TRUE(fs::is_empty(moved));
}

// [SECTION] Outside oracle

struct Probe {
    // Kept as the text ffprobe prints, so that a duration can be compared to the last digit. A
    // field it does not report stays empty.
    std::string codec_name, codec_tag, width, height, nb_frames, duration;
};

// With nk=0 each field is printed as key=value, which frees the parsing from ffprobe's field
// order. There is one line per stream, so the position in the result is the stream number.
std::vector<Probe> probe(const fs::path& file) {
    const auto run = run_tool({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_name,codec_tag_string,width,height,nb_frames,duration",
                               "-of", "csv=p=0:nk=0", file.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<Probe> out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        Probe p;
        std::istringstream fields(line);
        for (std::string kv; std::getline(fields, kv, ',');) {
            // A field without an equals sign makes key and value both the whole text, and matches
            // none of the names below.
            const auto eq = kv.find('=');
            const std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
            if (key == "codec_name") p.codec_name = value;
            if (key == "codec_tag_string") p.codec_tag = value;
            if (key == "width") p.width = value;
            if (key == "height") p.height = value;
            if (key == "nb_frames") p.nb_frames = value;
            if (key == "duration") p.duration = value;
        }
        out.push_back(p);
    }
    return out;
}

// At this log level ffmpeg prints nothing but errors, so output counts as a failure even when the
// exit status is 0.
void expect_decodes_silently(const fs::path& file) {
    const auto run = run_tool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(run.status, 0) << file;
    EXPECT_EQ(run.output, "") << file;
}

// The AAC samples and sample entry of an ffmpeg-made file, read with the
// fixture walker (one track, so no parser is needed).
struct Aac {
    // The complete entry box with its header, in the form that set_passthrough_audio is given.
    Bytes entry;
    std::vector<Bytes> samples;
    std::uint32_t timescale = 0;
    // Taken from the first stts run alone. A shorter last packet is ignored, so this value fits
    // the packets before it.
    std::uint32_t delta = 0;
};

Aac aac_from(const fs::path& file) {
    Aac a;
    const Bytes bytes = read_all(file);
    const auto mdia = find_box(bytes, {"moov", "trak", "mdia"});
    // In a version 0 mdhd the timescale follows the 8-byte header, the version word and two 4-byte
    // times, which makes offset 20.
    a.timescale = be32(find_box(mdia, {"mdia", "mdhd"}), 20);
    const auto stbl = find_box(mdia, {"mdia", "minf", "stbl"});
    const auto stsd = find_box(stbl, {"stbl", "stsd"});
    // Skips the header, the version word and the entry count of stsd: 8 + 4 + 4 bytes.
    a.entry.assign(stsd.begin() + 16, stsd.end());
    a.delta = be32(find_box(stbl, {"stbl", "stts"}), 20);
    const auto stsz = find_box(stbl, {"stbl", "stsz"});
    const auto stsc = find_box(stbl, {"stbl", "stsc"});
    const auto stco = find_box(stbl, {"stbl", "stco"});
    // stsz has its constant size before the count, so the count is at 16 and the size list starts
    // at 20. In stco and stsc the count is at 12 and the entries begin at 16. This reader expects
    // sizes listed one by one and 32-bit offsets.
    const std::uint32_t n = be32(stsz, 16), chunks = be32(stco, 12), entries = be32(stsc, 12);
    std::uint32_t sample = 0;
    for (std::uint32_t c = 0; c < chunks && sample < n; ++c) {
        std::uint32_t per = 0;
        // The last run that starts at or before this chunk applies. Chunks are numbered from 1 in
        // the table, hence c + 1: with runs at 1 and 5, index 3 still uses the first and index 4
        // the second.
        for (std::uint32_t e = 0; e < entries; ++e)
            if (be32(stsc, 16 + 12 * e) <= c + 1) per = be32(stsc, 20 + 12 * e);
        // The table gives the start of the chunk; inside it the samples lie back to back, so the
        // position advances by each size.
        std::uint64_t at = be32(stco, 16 + 4 * c);
        for (std::uint32_t k = 0; k < per && sample < n; ++k, ++sample) {
            const std::uint32_t size = be32(stsz, 20 + 4 * sample);
            a.samples.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
    }
    return a;
}

// Tries 2 * 2 * 2 * 3 = 24 movies, so that a fault in one combination cannot hide behind the
// others. Two independent programs judge the result, which our own parser could not do if it
// shared a mistake with the writer.
TEST_F(Mp4WriterTest, FfprobeReadsEveryFlavourArrangementAndAudio) {
    if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path aac_file = dir / "tone.m4a";
    const auto made = run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac",
                                aac_file.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    const Aac aac = aac_from(aac_file);
    // Two packets go with each of the 30 frames, so 60 are needed. Two seconds at 48000 Hz supply
    // about 94.
    ASSERT_GE(aac.samples.size(), 60u);
    const std::size_t frames = encoded().samples.size();
    ASSERT_EQ(frames, 30u);

    enum class Audio { None, Pcm, Aac };
    for (const bool lowered : {false, true})
        for (const bool mov : {false, true})
            for (const bool in_place : {false, true})
                for (const Audio audio : {Audio::None, Audio::Pcm, Audio::Aac}) {
                    const std::string name = fmt::format("m{}{}{}{}.{}", lowered, in_place, mov,
                                                         static_cast<int>(audio), mov ? "mov" : "mp4");
                    SCOPED_TRACE(name);
                    const fs::path out = dir / name;
                    Mp4Writer w = QY_MUST(Mp4Writer::create(out, 160, 96, 30000));
                    if (lowered) w.set_offset_limits({0, 0});
                    w.set_parameter_sets(encoded().sps, encoded().pps);
                    // Has to come before the first audio sample, which is refused while no
                    // passthrough track is configured.
                    if (audio == Audio::Aac) w.set_passthrough_audio(aac.timescale, aac.entry);
                    // Audio and video interleave in the payload.
                    std::size_t next_aac = 0;
                    for (const auto& s : encoded().samples) {
                        QY_MUST(w.write_video_sample(s.bytes, 1000, s.key));
                        for (int k = 0; audio == Audio::Aac && k < 2 && next_aac < aac.samples.size(); ++k)
                            QY_MUST(w.write_passthrough_audio_sample(aac.samples[next_aac++], aac.delta));
                    }
                    // PCM is read from its source in one go, so it follows the video in the
                    // payload instead of being interleaved.
                    if (audio == Audio::Pcm) QY_MUST(w.add_pcm_audio(44100, 2, bytes_source(tone(44100, 2))));
                    if (in_place)
                        QY_MUST(std::move(w).finish_in_place(out, mov ? Flavour::Mov : Flavour::Mp4));
                    else
                        QY_MUST(w.write_file(out, mov ? Flavour::Mov : Flavour::Mp4));

                    const auto streams = probe(out);
                    ASSERT_EQ(streams.size(), audio == Audio::None ? 1u : 2u);
                    EXPECT_EQ(streams[0].codec_name, "h264");
                    EXPECT_EQ(streams[0].codec_tag, "avc1");
                    EXPECT_EQ(streams[0].width, "160");
                    EXPECT_EQ(streams[0].height, "96");
                    EXPECT_EQ(streams[0].nb_frames, "30");
                    EXPECT_EQ(streams[0].duration, "1.000000");
                    if (audio == Audio::Pcm) {
                        EXPECT_EQ(streams[1].codec_name, "pcm_s16le");
                        EXPECT_EQ(streams[1].codec_tag, "sowt");
                        EXPECT_EQ(streams[1].duration, "1.000000");
                    }
                    if (audio == Audio::Aac) {
                        EXPECT_EQ(streams[1].codec_name, "aac");
                        EXPECT_EQ(streams[1].nb_frames, std::to_string(60));
                        // With 1024 units per packet at 48000 units a second this is 60 * 1024 /
                        // 48000 = 1.280000.
                        EXPECT_EQ(streams[1].duration,
                                  fmt::format("{:.6f}", 60.0 * aac.delta / aac.timescale));
                    }
                    expect_decodes_silently(out);
                    if (lowered) {
                        const Bytes file = read_all(out);
                        // Confirms that the lowered limits took effect; otherwise these cases
                        // would quietly repeat the 32-bit ones.
                        EXPECT_FALSE(find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "co64"}).empty());
                        EXPECT_EQ(be32(find_box(file, {"mdat"}), 0), 1u);
                    }
                }
}

// A payload of several copy steps, of samples of odd sizes (large ones
// written past the buffer, small ones through it), comes out whole: every
// sample where the index says, and the file ends with the payload.
TEST_F(Mp4WriterTest, WriteFileCopiesALargePayloadByteForByte) {
    Mp4Writer w = QY_MUST(Mp4Writer::create(dir / "big.mp4", 160, 96, 30000));
    const Encoded& e = encoded();
    w.set_parameter_sets(e.sps, e.pps);
    std::vector<Bytes> written;
    std::uint64_t total = 0;
    // Runs until 100 MiB are reached, which takes 50 samples: 34 of a little over 3 MiB and 16 of
    // about 4 KiB.
    for (std::size_t i = 0; total < (100u << 20); ++i) {
        const std::size_t size = i % 3 == 2 ? 4099 + i : (3u << 20) + 17 * i;
        Bytes sample(size);
        // The term j * 7 repeats after 256 bytes, so a displaced block could go unnoticed. Adding
        // j >> 12 changes the pattern every 4 KiB, and i sets the samples apart.
        for (std::size_t j = 0; j < size; ++j) sample[j] = static_cast<std::uint8_t>(i * 31 + j * 7 + (j >> 12));
        QY_MUST(w.write_video_sample(sample, 1000, i % 30 == 0));
        total += size;
        written.push_back(std::move(sample));
    }
    const fs::path out = dir / "big.mp4";
    QY_MUST(w.write_file(out, Flavour::Mp4));

    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Movie movie = QY_MUST(parse_movie(fd));
    ASSERT_TRUE(movie.video);
    const auto& samples = movie.video->samples;
    ASSERT_EQ(samples.size(), written.size());
    Bytes got;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The buffer is reused from sample to sample and takes on the length of each read.
        QY_MUST(read_at(fd, samples[i].offset, samples[i].size, got));
        ASSERT_EQ(got, written[i]) << "sample " << i;
    }
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), samples.back().offset + samples.back().size);
    // The span from the first to the last sample equals the sum of the sizes, so there are neither
    // gaps nor overlaps.
    EXPECT_EQ(samples.back().offset + samples.back().size - samples.front().offset, total);
    ::close(fd);
}

TEST_F(Mp4WriterTest, APayloadCutShortFailsAndLeavesNoOutput) {
    const fs::path out = dir / "clip.mp4";
    Mp4Writer w = video_writer(out);
    QY_MUST(w.write_file(out, Flavour::Mp4));  // flushes the payload to its file
    const std::uint64_t half = w.payload_len() / 2;
    // The cut is made behind the reserved header bytes, so exactly half of the payload data
    // remains, and the error has to count it that way.
    ASSERT_EQ(::truncate(w.payload_path().c_str(), static_cast<off_t>(k_reserved_bytes + half)), 0);
    // Removes the movie from the first call, so that a file found at this path later can come only
    // from the failed one.
    fs::remove(out);
    const auto r = w.write_file(out, Flavour::Mp4);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(fmt::format("payload truncated ({} of {} bytes)", half, w.payload_len())),
              std::string::npos)
        << r.error().to_string();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(names().size(), 1u);  // the payload only
}

// Writing a movie does not end the recording. The first file is taken before the audio exists and
// must not change when the same writer goes on and produces a second one, in another flavour and
// under another name.
TEST_F(Mp4WriterTest, WriteFileTwiceGivesTwoCompleteMovies) {
    if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    Mp4Writer w = video_writer(dir / "clip.mp4");
    QY_MUST(w.write_file(dir / "video.mp4", Flavour::Mp4));
    QY_MUST(w.add_pcm_audio(48000, 1, bytes_source(tone(48000, 1))));
    QY_MUST(w.write_file(dir / "clip.mov", Flavour::Mov));
    EXPECT_EQ(probe(dir / "video.mp4").size(), 1u);
    const auto both = probe(dir / "clip.mov");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].codec_name, "pcm_s16le");
    expect_decodes_silently(dir / "video.mp4");
    expect_decodes_silently(dir / "clip.mov");
}

}  // namespace
}  // namespace qy::capture::video::mp4
