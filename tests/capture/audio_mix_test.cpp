// Mixing recorded tracks: the limiter's figures, resampling to the highest
// rate, stereo from any stereo track, lengths, and the failures.

#include "capture/video/audio/mix.hpp"
#include "capture/wav_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qy::capture::test {
namespace {

using video::audio::AudioTrack;
using video::audio::mix_tracks;
using video::audio::mixed_sample;
using video::audio::Resampler;
using video::audio::soft_limit;

// Mixes small 16-bit WAV tracks with mix_tracks and compares the samples and the AudioTrack that
// come back with figures worked out by hand. The usual path is write_track into a TempDir,
// mix_tracks into mix.wav, then read_samples or WavReader on the result, so the written file is
// checked and not just the returned description. soft_limit, mixed_sample and Resampler are also
// called directly where a figure belongs to one step alone. The failure tests look for mix.wav as
// well, because the inputs must be opened before the output is created.
TEST(AudioMix, OneTrackWithinHalfScaleComesBackExact) {
    TempDir dir;
    std::vector<std::int16_t> samples;
    // Scaling by 32767/32768 takes at most half a unit off a value in this range, and rounding
    // restores it: 16384 becomes 16383.5 and is written as 16384.
    for (int s = -16384; s <= 16384; ++s) samples.push_back(static_cast<std::int16_t>(s));
    // Past half scale the loss exceeds half a unit: 20000 becomes 19999.39 and is written as
    // 19999. At 0.61 of full scale the limiter, which starts above 0.8, plays no part.
    samples.push_back(20000);
    samples.push_back(-20000);
    const AudioTrack track = write_track(dir / "a.wav", 48000, 1, samples);
    const AudioTrack out = QY_MUST(mix_tracks(std::span(&track, 1), dir / "mix.wav"));
    EXPECT_EQ(out, (AudioTrack{dir / "mix.wav", samples.size(), 48000, 1}));
    std::vector<std::int16_t> expected = samples;
    expected[expected.size() - 2] = 19999;  // scaled by 32767/32768
    expected.back() = -19999;
    EXPECT_EQ(read_samples(dir / "mix.wav"), expected);
}

TEST(AudioMix, LoudSumsBendInsteadOfClipping) {
    struct Case {
        std::int16_t a, b, mixed;
    };
    // Sums are divided by 32768, limited, then multiplied by 32767, so the lowest result is -32767
    // and not -32768. The last two sums stay below the limiter: 30000 - 5000 = 25000 is 0.763 of
    // full scale and becomes 24999.24, written as 24999.
    const Case cases[] = {
        {20000, 20000, 32575},    // 40000/32768 ≈ 1.2207 → about 0.99413
        {32767, 32767, 32767},    // full scale twice: at the top, not wrapped
        {-32768, -32768, -32767},
        {-32768, 32767, -1},
        {30000, -5000, 24999},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        // The cases share these paths, so from the second one on the mix also has to replace an
        // existing mix.wav.
        const AudioTrack tracks[] = {write_track(dir / "a.wav", 8000, 1, {c.a, c.a}),
                                     write_track(dir / "b.wav", 8000, 1, {c.b, c.b})};
        QY_MUST(mix_tracks(tracks, dir / "mix.wav"));
        EXPECT_EQ(read_samples(dir / "mix.wav"), (std::vector<std::int16_t>{c.mixed, c.mixed}));
    }
}

TEST(AudioMix, LimiterStartsAboveFourFifths) {
    // Exact equality on purpose: up to and including 0.8 the limiter must hand the value back
    // unchanged, or quiet mixes would lose their exact samples.
    EXPECT_EQ(soft_limit(0.8f), 0.8f);
    EXPECT_EQ(soft_limit(-0.8f), -0.8f);
    EXPECT_EQ(soft_limit(0.5f), 0.5f);
    // The next float above 0.8 is the first value to be bent; the curve must not jump upwards
    // there.
    const float above = std::nextafter(0.8f, 1.0f);
    EXPECT_LE(soft_limit(above), above);
    EXPECT_NEAR(soft_limit(1.2207031f), 0.99413f, 1e-5f);
    EXPECT_LT(soft_limit(100.0f), 1.0f + 1e-6f);
    EXPECT_EQ(soft_limit(-1.5f), -soft_limit(1.5f));
    // A sum of exactly 0.8 of full scale is written unbent: 0.8 × 32767.
    EXPECT_EQ(mixed_sample(0.8f * 32768.0f), 26214);
}

TEST(AudioMix, MonoAndStereoAtOtherRatesBecomeStereoAtTheHighest) {
    TempDir dir;
    // 48 kHz mono: a ramp. 44.1 kHz stereo: +40 and −40 per frame.
    std::vector<std::int16_t> mono;
    // 480 frames at 48 kHz and 441 at 44.1 kHz both last 10 ms. The highest sum is below 4790 +
    // 17600 = 22390, or 0.683 of full scale, so the limiter does not disturb the comparison.
    for (int i = 0; i < 480; ++i) mono.push_back(static_cast<std::int16_t>(10 * i));
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 441; ++i) {
        stereo.push_back(static_cast<std::int16_t>(40 * i));
        stereo.push_back(static_cast<std::int16_t>(-40 * i));
    }
    const AudioTrack tracks[] = {write_track(dir / "mic.wav", 48000, 1, mono),
                                 write_track(dir / "sys.wav", 44100, 2, stereo)};

    const Resampler slow = QY_MUST(Resampler::open(tracks[1].path, 48000));
    // The step is the number of source frames per output frame: 44100 / 48000.
    EXPECT_DOUBLE_EQ(slow.step, 0.91875);
    EXPECT_EQ(slow.channels, 2u);

    const AudioTrack out = QY_MUST(mix_tracks(tracks, dir / "mix.wav"));
    EXPECT_EQ(out.sample_rate, 48000u);
    EXPECT_EQ(out.channels, 2);
    const auto mixed = read_samples(dir / "mix.wav");
    ASSERT_EQ(mixed.size(), out.frames * 2);
    // The stereo track cancels between the channels, leaving the mono track
    // heard on both; each side is a linear interpolation at k × 0.91875.
    for (std::size_t k = 0; k < 480; ++k) {
        SCOPED_TRACE(k);
        const double x = k * 0.91875;
        // The last source frame is number 440. Output frame 479 falls at 440.08, past it, and
        // holds that last sample.
        const double sys = 40 * std::min(x, 440.0);
        // For k = 100, x is 91.875 and sys is 3675, so the left side is near 4675 and the right
        // near -2675.
        EXPECT_NEAR(mixed[2 * k], (10.0 * k + sys) * 32767 / 32768, 1.0);
        EXPECT_NEAR(mixed[2 * k + 1], (10.0 * k - sys) * 32767 / 32768, 1.0);
        EXPECT_NEAR(mixed[2 * k] + mixed[2 * k + 1], 2 * mixed_sample(10.0f * k), 2);
    }
}

TEST(AudioMix, OutputIsAsLongAsTheLongestTrack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::size_t>> tracks;  // rate, frames
        std::uint64_t frames;
    };
    // A track's length counts in output frames: 100 frames at 8 kHz become 200 at 16 kHz and
    // outlast the other track's 10. Empty tracks alone still give a valid file, with no frames.
    const Case cases[] = {
        {"one frame", {{48000, 1}}, 1},
        {"two frames", {{48000, 2}}, 2},
        {"N at the output rate", {{48000, 1000}}, 1000},
        {"the longer of two", {{48000, 1000}, {48000, 37}}, 1000},
        {"a slower track stretched", {{8000, 100}, {16000, 10}}, 200},
        {"an empty track beside a full one", {{44100, 0}, {44100, 5}}, 5},
        {"all empty", {{48000, 0}, {44100, 0}}, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AudioTrack> tracks;
        for (const auto& [rate, frames] : c.tracks)
            tracks.push_back(write_track(dir / fmt::format("t{}.wav", tracks.size()), rate, 1,
                                         std::vector<std::int16_t>(frames, 1000)));
        const AudioTrack out = QY_MUST(mix_tracks(tracks, dir / "mix.wav"));
        EXPECT_EQ(out.frames, c.frames);
        // Reads the length from the file itself, which has to agree with the returned track.
        EXPECT_EQ(QY_MUST(wav::WavReader::open(dir / "mix.wav")).frames(), c.frames);
    }
}

TEST(AudioMix, ChannelsPastTheSecondAreDropped) {
    TempDir dir;
    const AudioTrack track =
        write_track(dir / "three.wav", 8000, 3, {100, 200, 300, 400, 500, 600});
    const AudioTrack out = QY_MUST(mix_tracks(std::span(&track, 1), dir / "mix.wav"));
    EXPECT_EQ(out.channels, 2);
    // The frames are (100, 200, 300) and (400, 500, 600); 300 and 600 vanish without being added
    // to the other channels.
    EXPECT_EQ(read_samples(dir / "mix.wav"), (std::vector<std::int16_t>{100, 200, 400, 500}));
}

TEST(AudioMix, FailuresNameTheirStepAndWriteNothingEarly) {
    TempDir dir;
    const AudioTrack good = write_track(dir / "good.wav", 48000, 1, {1, 2, 3});
    const auto none = mix_tracks({}, dir / "mix.wav");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no tracks to mix");

    // The good track comes first, so the failure arises with one input already open, and still no
    // mix.wav may exist.
    const AudioTrack tracks[] = {good, {dir / "missing.wav", 10, 48000, 1}};
    const auto missing = mix_tracks(tracks, dir / "mix.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              fmt::format("opening {}: No such file or directory", (dir / "missing.wav").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav"));

    // The folder "no" does not exist, and mixing must report that instead of creating it.
    const auto uncreatable = mix_tracks(std::span(&good, 1), dir / "no" / "mix.wav");
    ASSERT_FALSE(uncreatable);
    EXPECT_EQ(uncreatable.error().to_string(),
              fmt::format("creating {}: No such file or directory", (dir / "no" / "mix.wav").string()));
}

// A header of 0 Hz would hold the resampler still and the mix would grow
// until the WAV size limit; such a track is refused as it is opened.
TEST(AudioMix, ATrackWithoutRateOrChannelsIsRefusedBeforeTheMixIsCreated) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::uint32_t rate;
        const char* message;
    };
    const Case cases[] = {
        {"0 Hz", 1, 0, "the WAV file has a sample rate of 0 Hz"},
        {"no channels", 0, 48000, "the WAV file has no channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the exists check below cannot see a file from the
        // case before.
        TempDir dir;
        std::vector<std::uint8_t> format = fmt_body(1, c.channels, 16, static_cast<std::uint16_t>(2 * c.channels));
        // Bytes 4 to 7 of a fmt chunk hold the sample rate, lowest byte first: 48000 is 0xBB80,
        // stored as 80 BB 00 00.
        for (int i = 0; i < 4; ++i) format[4 + i] = static_cast<std::uint8_t>(c.rate >> (8 * i));
        put_bytes(dir / "bad.wav", riff({chunk("fmt ", format), chunk("data", std::vector<std::uint8_t>(400, 7))}));
        // The second track claims 48000 Hz and one channel, so the refusal can only come from the
        // header in the file.
        const AudioTrack tracks[] = {write_track(dir / "good.wav", 48000, 1, {1, 2, 3}),
                                     {dir / "bad.wav", 200, 48000, 1}};
        const auto mixed = mix_tracks(tracks, dir / "mix.wav");
        ASSERT_FALSE(mixed);
        EXPECT_EQ(mixed.error().to_string(),
                  fmt::format("opening {}: {}", (dir / "bad.wav").string(), c.message));
        EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav"));
    }
}

TEST(AudioMix, ATrackCutShortEndsWhereItsDataEnds) {
    TempDir dir;
    const AudioTrack cut = write_track(dir / "cut.wav", 8000, 1, std::vector<std::int16_t>(100, 50));
    // Keeps the 44-byte header and 40 two-byte samples, 124 bytes in all. The track still promises
    // 100 frames, so the mix must go by the data it can read.
    std::filesystem::resize_file(cut.path, 44 + 2 * 40);
    const AudioTrack out = QY_MUST(mix_tracks(std::span(&cut, 1), dir / "mix.wav"));
    EXPECT_EQ(out.frames, 40u);
}

}  // namespace
}  // namespace qy::capture::test
