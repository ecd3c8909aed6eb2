// Our WAV reader and writer: round trips, the exact header bytes, ffprobe
// reading our files, and what a damaged file gives (reading ffmpeg's files
// is in slow/wav_ffmpeg_test.cpp).

#include "capture/video/denoise.hpp"
#include "capture/video/wav.hpp"
#include "capture/wav_fixtures.hpp"
#include "core/basics/numeric.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace qy::capture::test {
namespace {

using wav::SampleFormat;
using wav::WavReader;
using wav::WavSpec;
using wav::WavWriter;

// Seeded samples that are the same on every run: the cast keeps the low 16 bits of each draw. The
// two ends are then overwritten with the extremes of the 16-bit range, so a track always holds
// both limits. n must be at least 2 for that; with 0 the writes fall outside the vector.
std::vector<std::int16_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::int16_t> out(n);
    for (auto& s : out) s = static_cast<std::int16_t>(rng());
    out[0] = -32768;
    out[n - 1] = 32767;
    return out;
}

// The same path is reused for each combination, so a shorter mono file follows a longer stereo
// one, and the size check would catch a tail left from the previous turn. The stereo case has 2002
// samples, which gives 44 + 4004 = 4048 bytes.
TEST(Wav, RoundTripsMonoAndStereoAtCommonRates) {
    TempDir dir;
    for (const std::uint32_t rate : {8000u, 44100u, 48000u})
        for (const std::uint16_t channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            const auto path = dir / "t.wav";
            const auto samples = noise(1001 * channels, rate + channels);
            write_track(path, rate, channels, samples);
            EXPECT_EQ(std::filesystem::file_size(path), 44 + samples.size() * 2);
            auto reader = QY_MUST(WavReader::open(path));
            EXPECT_EQ(reader.spec(), pcm16(rate, channels));
            EXPECT_EQ(reader.frames(), 1001u);
            // The buffer is five samples longer than the track, so the read has to stop at the end
            // of the data and return the count it really filled, not fail.
            std::vector<std::int16_t> back(samples.size() + 5);
            back.resize(QY_MUST(reader.read_i16(back)));
            EXPECT_EQ(back, samples);
            EXPECT_EQ(reader.samples_left(), 0u);
        }
}

TEST(Wav, HeaderOfThreeSamplesIsByteExact) {
    TempDir dir;
    write_track(dir / "three.wav", 8000, 1, {1, -2, 3});
    // The RIFF size counts what follows its own field: 36 more header bytes plus 6 of samples is
    // 42. The byte rate 0x3E80 is 8000 * 2 = 16000, and -2 is stored low byte first as FE FF.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E',              //
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,                      // PCM, mono
        0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,                  // 8000 Hz
        'd', 'a', 't', 'a', 6, 0, 0, 0, 1, 0, 0xFE, 0xFF, 3, 0};
    EXPECT_EQ(file_bytes(dir / "three.wav"), expected);
}

TEST(Wav, FfprobeReadsOurFiles) {
    TempDir dir;
    // 2 * 44100 interleaved samples are 44100 stereo frames, exactly the one second expected
    // below.
    write_track(dir / "ours.wav", 44100, 2, noise(2 * 44100, 7));
    const ProgramRun run = run_program(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration",
         "-of", "default=noprint_wrappers=1", (dir / "ours.wav").string()},
        dir / "probe.log");
    ASSERT_EQ(run.status, 0) << run.output;
    // The newline in each pattern pins the end of the value, so that "channels=2" cannot match a
    // longer number.
    EXPECT_NE(run.output.find("codec_name=pcm_s16le\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("sample_rate=44100\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("channels=2\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("duration=1.000000\n"), std::string::npos) << run.output;
}

TEST(Wav, SkipsUnknownChunksWithTheirPadding) {
    // The three-byte body gets a pad byte that its declared size leaves out. A reader that
    // advanced by 3 instead of 4 would look for the next chunk id one byte too early.
    const auto bytes = riff({chunk("junk", {1, 2, 3}), chunk("fmt ", fmt_body(1, 1, 16, 2)),
                             chunk("fact", {4, 0, 0, 0}), chunk("data", {5, 0, 0xFB, 0xFF})});
    auto reader = QY_MUST(WavReader::from_bytes(bytes));
    EXPECT_EQ(reader.spec(), pcm16(22050, 1));
    std::int16_t s[3] = {};
    EXPECT_EQ(QY_MUST(reader.read_i16(s)), 2u);
    EXPECT_EQ(s[0], 5);
    EXPECT_EQ(s[1], -5);
}

TEST(Wav, RefusesMalformedHeaders) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // One valid silent sample, so that cases built with it are refused for their header and not
    // for lack of data.
    const auto data = chunk("data", {0, 0});
    std::vector<std::uint8_t> not_riff = riff({chunk("fmt ", fmt_body(1, 1, 16, 2)), data});
    not_riff[0] = 'X';
    std::vector<std::uint8_t> not_wave = riff({chunk("fmt ", fmt_body(1, 1, 16, 2)), data});
    not_wave[8] = 'X';
    std::vector<std::uint8_t> zero_hz = fmt_body(1, 1, 16, 2);
    // Bytes 4 to 11 of the format body hold two 32-bit fields; the rest of the body stays valid.
    std::fill(zero_hz.begin() + 4, zero_hz.begin() + 12, 0);  // rate and byte rate
    // Each case expects an exact message, which shows which check stopped the parse. For the block
    // alignment, 2 channels of 16 bits need 4 bytes a frame and the chunk says 2.
    const Case cases[] = {
        {"empty", {}, "failed to fill whole buffer"},
        {"cut inside the format chunk", riff({chunk("fmt ", fmt_body(1, 1, 16, 2))}),
         "failed to fill whole buffer"},
        {"a chunk running past the end",
         riff({chunk("fmt ", fmt_body(1, 1, 16, 2)), chunk("LIST", {1, 2}, 0xFFFFFFF0)}),
         "failed to fill whole buffer"},
        {"no RIFF", not_riff, "not a WAV file (no RIFF header)"},
        {"no WAVE", not_wave, "not a WAV file (no WAVE tag)"},
        {"data first", riff({data, chunk("fmt ", fmt_body(1, 1, 16, 2))}),
         "the WAV data chunk comes before its format chunk"},
        {"short format", riff({chunk("fmt ", {1, 0, 1, 0}), data}),
         "the WAV format chunk is too short (4 bytes)"},
        {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 4, 2)), data}), "unsupported WAV format tag 0x0002"},
        {"12-bit", riff({chunk("fmt ", fmt_body(1, 1, 12, 2)), data}),
         "unsupported WAV sample width: 12 bits"},
        {"16-bit float", riff({chunk("fmt ", fmt_body(3, 1, 16, 2)), data}),
         "unsupported WAV float width: 16 bits"},
        {"no channels", riff({chunk("fmt ", fmt_body(1, 0, 16, 0)), data}), "the WAV file has no channels"},
        {"0 Hz", riff({chunk("fmt ", zero_hz), data}), "the WAV file has a sample rate of 0 Hz"},
        {"block alignment", riff({chunk("fmt ", fmt_body(1, 2, 16, 2)), data}),
         "the WAV block alignment 2 does not fit 2 channels of 16 bits"},
        {"short extensible", riff({chunk("fmt ", fmt_body(0xFFFE, 1, 16, 2)), data}),
         "the WAV extensible format chunk is too short (16 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = WavReader::from_bytes(c.bytes);
        // Leaves the whole test at the first accepted case, since there would be no error to read
        // on the next line.
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().to_string(), c.message);
    }
}

TEST(Wav, OnlyRegularFilesAreOpened) {
    TempDir dir;
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const auto pipe = WavReader::open(dir / "pipe");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().to_string(), "not a regular file");
    const auto folder = WavReader::open(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "Is a directory");
}

TEST(Wav, DataCutShortFailsToFillTheBuffer) {
    TempDir dir;
    const auto path = dir / "cut.wav";
    write_track(path, 48000, 2, noise(1000, 3));
    // The header still claims 1000 samples (2000 bytes), but only 1000 bytes of data remain, which
    // is 500 samples. samples() gives the claim and samples_present() what the file can supply.
    std::filesystem::resize_file(path, 44 + 1000);
    auto reader = QY_MUST(WavReader::open(path));
    EXPECT_EQ(reader.samples(), 1000u);
    EXPECT_EQ(reader.samples_present(), 500u);
    std::vector<std::int16_t> all(1000);
    const auto read = reader.read_i16(all);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "failed to fill whole buffer");

    const auto denoised = video::denoise::reduce_noise_wav(path);
    ASSERT_FALSE(denoised);
    EXPECT_EQ(denoised.error().to_string(), "failed to fill whole buffer");
}

TEST(Wav, HugeDataClaimInATinyFileAllocatesNothingLarge) {
    TempDir dir;
    const auto path = dir / "claims.wav";
    std::vector<std::uint8_t> bytes =
        riff({chunk("fmt ", fmt_body(1, 1, 16, 2)), chunk("data", {}, 0xFFFFFFF0)});
    // The chunks take 44 bytes, so this adds 56 bytes of data, 28 samples, against a claim of
    // almost 4 GiB.
    bytes.resize(100, 0x11);
    put_bytes(path, bytes);

    // The first call installs the hooks, so it has to come before the allocations to be measured.
    const bool watched = LargestAllocation::available();
    if (watched) {
        // The hooks see a known allocation, so a small figure below means something.
        LargestAllocation::reset();
        const auto probe = std::make_unique<std::uint8_t[]>(std::size_t{1} << 20);
        ASSERT_GE(LargestAllocation::get(), std::size_t{1} << 20);
    }
    // Forgets the 1 MiB probe, which would otherwise exceed the limit checked at the end.
    LargestAllocation::reset();
    const auto denoised = video::denoise::reduce_noise_wav(path);
    // Taken before the checks, whose own strings and file reads also allocate.
    const std::size_t largest = LargestAllocation::get();
    ASSERT_FALSE(denoised);
    EXPECT_EQ(denoised.error().to_string(), "failed to fill whole buffer");
    // A failed noise reduction must leave the input file as it was.
    EXPECT_EQ(file_bytes(path), bytes);
    // Skips only the size check: the error and the file contents have been tested by now in every
    // build.
    if (!watched) GTEST_SKIP() << "allocation sizes are only seen in AddressSanitizer builds";
    // The reader's buffer and a read chunk, nothing sized by the claim.
    EXPECT_LE(largest, std::size_t{256} << 10);
}

TEST(Wav, SamplesRoundHalvesAwayFromZeroAndSaturate) {
    // Values around the rounding and saturation edges, plus infinities and NaN. 0.49999997f is the
    // float just below a half: adding 0.5f to it in float arithmetic gives 1.0f, so a conversion
    // done by adding and truncating would return 1.
    const float cases[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.4999998f, 0.49999997f, -0.49999997f,
                           32766.5f, 32767.0f, 32767.49f, 32767.5f, 40000.0f, -32767.5f, -32768.0f,
                           -32768.49f, -32768.5f, -1e9f, 1e30f, INFINITY, -INFINITY, NAN, 12345.678f};
    for (const float v : cases) EXPECT_EQ(wav::to_i16(v), saturate_round<std::int16_t>(v)) << v;
    std::mt19937 rng(11);
    // Wider than the 16-bit range, so a good share of the draws also exercises saturation.
    std::uniform_real_distribution<float> d(-40000.0f, 40000.0f);
    for (int i = 0; i < 100000; ++i) {
        const float v = d(rng);
        // Stops at the first mismatch instead of reporting up to 100000 of them.
        ASSERT_EQ(wav::to_i16(v), saturate_round<std::int16_t>(v)) << v;
    }
}

TEST(Wav, WriterRefusesWhatItCannotWrite) {
    TempDir dir;
    const auto float_file = WavWriter::create(dir / "f.wav", {1, 48000, 32, SampleFormat::Float});
    ASSERT_FALSE(float_file);
    EXPECT_EQ(float_file.error().to_string(), "only 16-bit integer WAV files can be written");
    const auto missing = WavWriter::create(dir / "no" / "such.wav", pcm16(48000, 1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");
    const auto still = WavWriter::create(dir / "still.wav", pcm16(0, 1));
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error().to_string(), "a WAV file needs a sample rate above 0 Hz");
    // The rate must be refused before the file is created, so no empty file is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "still.wav"));
}

TEST(Wav, WriterDroppedUnfinalisedStillLeavesAReadableFile) {
    TempDir dir;
    const auto path = dir / "dropped.wav";
    {
        // The writer goes out of scope without finalize(), so its destructor has to leave a header
        // that covers the three samples. The read comes after the block for that reason.
        auto writer = QY_MUST(WavWriter::create(path, pcm16(8000, 1)));
        QY_MUST(writer.write_samples(std::vector<std::int16_t>{7, 8, 9}));
    }
    EXPECT_EQ(read_samples(path), (std::vector<std::int16_t>{7, 8, 9}));
}

}  // namespace
}  // namespace qy::capture::test
