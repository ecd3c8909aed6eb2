// Noise reduction: the high-pass filter measured with sines, the gate's
// floor, hold, look-ahead and smoothing, and the file rewrite that must
// leave the track as recorded when it fails.

#include "capture/video/denoise.hpp"
#include "capture/wav_fixtures.hpp"
#include "core/full_disk.hpp"
#include "core/basics/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace qy::capture::test {
namespace {

using namespace video::denoise;

// The values are not scaled, so 300 becomes 300.0f and filtered floats can be compared directly
// with 16-bit results.
std::vector<float> as_floats(const std::vector<std::int16_t>& s) { return {s.begin(), s.end()}; }

// The seed makes a run repeatable. Both ends of the range are included, so amplitude must not
// exceed 32767.
std::vector<std::int16_t> quiet_noise(std::size_t n, unsigned seed, int amplitude = 300) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<std::int16_t> out(n);
    for (auto& s : out) s = static_cast<std::int16_t>(d(rng));
    return out;
}

// The bounds are sample indexes, not blocks, and end is excluded. An empty range would divide zero
// by zero and give NaN, which fails the comparisons below.
template <typename T>
double rms(const std::vector<T>& s, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(end - begin));
}

// For amplitude ratios: 0.0631 gives -24 and 0.5 gives about -6.
double db(double ratio) { return 20 * std::log10(ratio); }

// With 100 samples against a block of 480 there is a single block, whose floor is its own level,
// so the gate stays closed and the gain is constant. That allows an exact check against
// 10^(-24/20) = 0.0630957.
TEST(Denoise, ATrackShorterThanABlockIsTheFilteredSignalAt24dBDown) {
    std::vector<std::int16_t> samples = quiet_noise(100, 1);
    // The arithmetic is unsigned and wraps for i below 30; the cast to 16 bits brings the negative
    // value back. The ramp runs from -9000 to 300 * 99 - 9000 = 20700.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(300 * i - 9000);
    std::vector<float> filtered = as_floats(samples);
    high_pass(filtered, 1, 48000);
    EXPECT_EQ(block_levels(filtered, 1, block_frames(48000)).size(), 1u);

    // This works in place, so the filtered reference has to be taken from the samples before this
    // call.
    reduce_noise(samples, 1, 48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], saturate_round<std::int16_t>(filtered[i] * 0.063095726f)) << i;
}

// A hundredth of a second at 50 Hz is half a frame; the result must still be 1, since a block of
// no frames could not step through a track.
TEST(Denoise, BlocksAreOneHundredthOfASecond) {
    EXPECT_EQ(block_frames(48000), 480u);
    EXPECT_EQ(block_frames(44100), 441u);
    EXPECT_EQ(block_frames(50), 1u);
    EXPECT_EQ(block_frames(1), 1u);
}

// The track is 1.5 s, or 150 blocks of 480 frames, with the tone starting at frame 24000 = 50 *
// 480. The stages are run one by one first, to see the gain of each block, and then together
// through reduce_noise.
TEST(Denoise, GateOpensOneBlockEarlyAndHoldsNineBlocks) {
    const std::uint32_t rate = 48000;
    std::vector<std::int16_t> samples = quiet_noise(rate * 3 / 2, 2);
    const auto tone = sine(1000, rate, rate * 3 / 10, 10000);
    std::copy(tone.begin(), tone.end(), samples.begin() + rate / 2);  // blocks 50 to 79

    std::vector<float> filtered = as_floats(samples);
    high_pass(filtered, 1, rate);
    const auto levels = block_levels(filtered, 1, 480);
    const auto floors = noise_floors(levels);
    const auto gains = gate_gains(levels, floors);
    std::vector<std::size_t> loud;
    // Loud means more than 9 above the block's own floor; a level exactly at the limit does not
    // count.
    for (std::size_t b = 0; b < levels.size(); ++b)
        if (levels[b] > floors[b] + 9) loud.push_back(b);
    ASSERT_FALSE(loud.empty());
    EXPECT_EQ(loud.front(), 50u);
    const std::size_t last = loud.back();
    EXPECT_GE(last, 79u);
    EXPECT_LE(last, 80u);  // the filter's ringing may reach one block on
    for (std::size_t b = 0; b < gains.size(); ++b) {
        SCOPED_TRACE(b);
        // One block of look-ahead gives 50 - 1 = 49, and the hold adds nine after the last loud
        // block. If that is 79, blocks 49 to 88 are open, which leaves closed blocks on both sides
        // to check.
        const bool open = b >= 49 && b <= last + 9;
        EXPECT_EQ(gains[b], open ? 1.0f : k_closed_gain);
    }

    // The whole: the tone comes through at nearly full level, the quiet
    // before and well after it 24 dB down.
    reduce_noise(samples, 1, rate);
    // Block 51 begins 960 frames, or 20 ms, after the gate opens. That is five attack time
    // constants, so less than 1% of the rise is left. Comparing with the filtered signal keeps the
    // filter's own loss out of the ratio.
    EXPECT_GT(rms(samples, 51 * 480, 79 * 480) / rms(filtered, 51 * 480, 79 * 480), 0.99);
    EXPECT_NEAR(rms(samples, 0, 40 * 480) / rms(filtered, 0, 40 * 480), k_closed_gain, 0.002);
}

TEST(Denoise, GainMovesWithFourAndEightyMillisecondTimeConstants) {
    const std::uint32_t rate = 48000;
    // A flat signal shows the gain itself: 10 closed blocks, 10 open, then closed.
    const std::vector<float> flat(40 * 480, 10000.0f);
    std::vector<float> gains(40, k_closed_gain);
    std::fill(gains.begin() + 10, gains.begin() + 20, 1.0f);
    std::vector<std::int16_t> out(flat.size());
    apply_gate(flat, out, 1, gains, 480, rate);

    // Rounding to 16 bits shifts the result by at most 0.5 / 10000 = 0.00005, which the tolerances
    // below allow for.
    const auto gain_at = [&](std::size_t frame) { return out[frame] / 10000.0; };
    EXPECT_NEAR(gain_at(4799), k_closed_gain, 1e-4);
    // 4 ms = 192 frames after opening: 1 − 1/e of the way to 1.
    const double opened = (gain_at(4800 + 191) - k_closed_gain) / (1 - k_closed_gain);
    // The fraction is about 0.632, so the gain itself has risen from 0.063 to about 0.655 by then.
    EXPECT_NEAR(opened, 1 - std::exp(-1.0), 0.002);
    // 80 ms = 3840 frames after closing: 1 − 1/e of the way back down.
    const double top = gain_at(9599);
    // Measured from the level actually reached at the end of the open blocks. With a top of 1 the
    // gain is about 0.408 here, and (1 - 0.408) / (1 - 0.063) is again 0.632.
    const double closed = (top - gain_at(9600 + 3839)) / (top - k_closed_gain);
    EXPECT_NEAR(closed, 1 - std::exp(-1.0), 0.002);
}

// The floor is taken from the track itself, so a tone that never changes is its own floor and
// never rises 9 above it. The first tenth of a second is left out of the measurement, while the
// filter settles.
TEST(Denoise, ASteadyToneComesOut24dBLower) {
    const std::uint32_t rate = 48000;
    std::vector<std::int16_t> samples = sine(1000, rate, 2 * rate, 8000);
    std::vector<float> filtered = as_floats(samples);
    high_pass(filtered, 1, rate);
    const auto levels = block_levels(filtered, 1, 480);
    const auto gains = gate_gains(levels, noise_floors(levels));
    EXPECT_TRUE(std::all_of(gains.begin(), gains.end(), [](float g) { return g == k_closed_gain; }));
    reduce_noise(samples, 1, rate);
    EXPECT_NEAR(db(rms(samples, rate / 10, 2 * rate) / rms(filtered, rate / 10, 2 * rate)), -24.0, 0.05);
}

// The floors as the rule says, with a full sort.
std::vector<float> reference_floors(const std::vector<float>& levels) {
    const std::size_t n = levels.size();
    std::vector<float> floors(n);
    // Each group of 75 blocks shares one floor, taken from the 150 blocks before the group's start
    // and the 150 from it on, cut at the ends of the track.
    for (std::size_t b = 0; b < n; b += 75) {
        // The test on b comes before the subtraction because b is unsigned: 75 - 150 would wrap to
        // a huge index.
        std::vector<float> w(levels.begin() + static_cast<std::ptrdiff_t>(b > 150 ? b - 150 : 0),
                             levels.begin() + static_cast<std::ptrdiff_t>(std::min(b + 150, n)));
        std::sort(w.begin(), w.end(), [](float x, float y) { return total_less(x, y); });
        // The index is rounded down: 300 blocks give 45 and 149 give 22 (from 22.35). A window of
        // one gives 0, so the index stays inside the window.
        const auto k = static_cast<std::size_t>(static_cast<float>(w.size()) * 0.15f);
        for (std::size_t i = b; i < std::min(b + 75, n); ++i) floors[i] = w[k];
    }
    return floors;
}

TEST(Denoise, NoiseFloorIsTheFifteenthPercentileAroundEachGroup) {
    std::mt19937 rng(5);
    // The sizes cover a single block, a track one short of a group, two groups seeing the same
    // short window, a full window, a last group of one block (301) and many groups.
    for (const std::size_t n : {1u, 74u, 149u, 300u, 301u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<float> levels(n);
        // With the distinct values 0 to n - 1, the value at sorted index k is k itself, so the
        // expected floors can be worked out by hand.
        for (std::size_t i = 0; i < n; ++i) levels[i] = static_cast<float>(i);
        std::shuffle(levels.begin(), levels.end(), rng);
        const auto floors = noise_floors(levels);
        EXPECT_EQ(floors, reference_floors(levels));
        if (n == 300) {
            // Only the group starting at 150 sees all 300 blocks; the group at 75, for instance,
            // sees blocks 0 to 224.
            for (std::size_t b = 150; b < 225; ++b) EXPECT_EQ(floors[b], 45.0f) << b;  // the 46th smallest
        }
        if (n == 149) {
            EXPECT_EQ(floors[148], 22.0f);  // one window over all blocks
        }
    }
}

TEST(Denoise, HighPassIsThreeDecibelsDownAtEightyHertz) {
    const std::uint32_t rate = 48000;
    // A steady tone keeps the gate closed, so every level carries the same 24 dB loss, and
    // dividing by the 1000 Hz level cancels it. The first second is skipped to let the filter
    // settle.
    const auto level_of = [&](double hz) {
        std::vector<std::int16_t> s = sine(hz, rate, 3 * rate, 20000);
        reduce_noise(s, 1, rate);
        return rms(s, rate, 3 * rate);
    };
    const double pass = level_of(1000);
    // The three expected values follow 1 / sqrt(1 + (80 / f)^4): at 40 Hz that is 1 / sqrt(17), or
    // -12.3 dB.
    EXPECT_NEAR(db(level_of(80) / pass), -3.01, 0.15);
    EXPECT_NEAR(db(level_of(40) / pass), -12.3, 0.5);
    EXPECT_NEAR(db(level_of(20) / pass), -24.1, 1.0);  // 12 dB an octave

    // A constant offset is a signal of 0 Hz, so a high-pass filter must let it die away; the last
    // half second is checked.
    std::vector<std::int16_t> offset(2 * rate, 5000);
    reduce_noise(offset, 1, rate);
    EXPECT_LE(*std::max_element(offset.end() - rate / 2, offset.end()), 1);
}

// The left tone is steady and could not open the gate by itself, so any opening seen on the left
// must come from the burst on the right.
TEST(Denoise, StereoIsFilteredPerChannelAndGatedByOneGain) {
    const std::uint32_t rate = 48000;
    const std::size_t frames = 2 * rate;
    const auto left = sine(1000, rate, frames, 2000);
    std::vector<std::int16_t> right = quiet_noise(frames, 3);
    const auto burst = sine(500, rate, 3 * rate / 10, 20000);
    std::copy(burst.begin(), burst.end(), right.begin() + rate);  // blocks 100 to 129
    std::vector<std::int16_t> samples;
    for (std::size_t f = 0; f < frames; ++f) {
        samples.push_back(left[f]);
        samples.push_back(right[f]);
    }

    // Each channel filtered on its own, as if it were a mono track.
    std::vector<float> filtered_left = as_floats(left);
    high_pass(filtered_left, 1, rate);
    std::vector<float> interleaved = as_floats(samples);
    high_pass(interleaved, 2, rate);
    // Exact equality holds only if each channel has its own filter state; a state shared by both
    // would mix the right channel into the left.
    for (std::size_t f = 0; f < frames; ++f) ASSERT_EQ(interleaved[2 * f], filtered_left[f]) << f;

    reduce_noise(samples, 2, rate);
    std::vector<std::int16_t> out_left;
    for (std::size_t f = 0; f < frames; ++f) out_left.push_back(samples[2 * f]);
    // The burst on the right opens the gate for the left channel too.
    EXPECT_GT(rms(out_left, 102 * 480, 128 * 480) / rms(filtered_left, 102 * 480, 128 * 480), 0.99);
    // These blocks end before the gate opens for the burst at block 100, so the left tone is still
    // held down.
    EXPECT_NEAR(rms(out_left, 20 * 480, 90 * 480) / rms(filtered_left, 20 * 480, 90 * 480), k_closed_gain,
                0.002);
}

TEST(Denoise, SamplesWithoutARateOrAWholeFrameAreLeftAlone) {
    std::vector<std::int16_t> s = {100, -200, 300};
    const auto before = s;
    reduce_noise(s, 1, 0);
    EXPECT_EQ(s, before);
    // One sample is half a stereo frame, so there is nothing to process.
    reduce_noise(std::span(s).first(1), 2, 48000);
    EXPECT_EQ(s, before);
    reduce_noise({}, 1, 48000);
    // A stereo track with an odd sample: the last one stays as it was.
    reduce_noise(s, 2, 48000);
    // Three samples make one stereo frame and one left over. The first two may change, so only the
    // third is compared.
    EXPECT_EQ(s[2], 300);
}

TEST(Denoise, WavFilesAreRewrittenOnlyWhenTheyAre16BitWithARate) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: a 16-bit track of `channels`
        bool changed;
        std::uint16_t channels = 1;
        const char* error = nullptr;  // why the track is refused, if it is
    };
    // 600 bytes are whole frames in both formats below: 200 of 3 bytes and 75 of 8 bytes.
    const std::vector<std::uint8_t> data(600, 0x35);
    const Case cases[] = {
        {"16-bit", {}, true},
        {"16-bit stereo with a lone last sample", {}, true, 2},
        {"24-bit", riff({chunk("fmt ", fmt_body(1, 1, 24, 3)), chunk("data", data)}), false},
        {"float", riff({chunk("fmt ", fmt_body(3, 2, 32, 8)), chunk("data", data)}), false},
        {"rate 0", wav::pcm16_header(pcm16(0, 1), 600), false, 1, "the WAV file has a sample rate of 0 Hz"},
        {"empty", wav::pcm16_header(pcm16(48000, 1), 0), false},
    };
    TempDir dir;
    const auto path = dir / "mic.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> samples;
        if (c.bytes.empty()) {
            // Gives 4801 samples for mono and 4801 * 2 - 1 = 9601 for stereo, one short of a whole
            // last frame.
            samples = sine(1000, 48000, 4801 * c.channels - (c.channels - 1), 5000);
            write_track(path, 48000, c.channels, samples);
        } else {
            std::vector<std::uint8_t> bytes = c.bytes;
            // A case of 44 bytes is a bare header, so the data it announces is added here. Bytes
            // 40 and 41 are the low half of the little-endian data size: 0x58 and 0x02 make 600,
            // and a size of 0 adds nothing.
            if (c.bytes.size() == 44) bytes.resize(44 + (bytes[40] | bytes[41] << 8), 0x35);
            put_bytes(path, bytes);
        }
        const auto before = file_bytes(path);
        const auto reduced = reduce_noise_wav(path);
        if (c.error) {
            ASSERT_FALSE(reduced);
            EXPECT_EQ(reduced.error().to_string(), "opening " + path.string() + ": " + c.error);
        } else {
            ASSERT_TRUE(reduced) << reduced.error().to_string();
        }
        // This also covers the refused track: an error must leave the file byte for byte as it
        // was. The cases built from bytes stop here, since they have no samples for the steps
        // below.
        if (!c.changed) {
            EXPECT_EQ(file_bytes(path), before);
            continue;
        }
        const std::int16_t last = samples.back();
        // The in-memory result on the same samples is the expected content of the file.
        reduce_noise(samples, c.channels, 48000);
        if (c.channels == 2) {
            EXPECT_EQ(samples.back(), last);
        }
        EXPECT_EQ(read_samples(path), samples);
        EXPECT_EQ(QY_MUST(wav::WavReader::open(path)).spec(), pcm16(48000, c.channels));
        // Every case writes to the same path, so a second entry would be a temporary file left
        // behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    const auto missing = reduce_noise_wav(dir / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              fmt::format("opening {}: No such file or directory", (dir / "none.wav").string()));
}

TEST(Denoise, AFullDiskDuringTheRewriteLeavesTheTrackAsRecorded) {
    qy::test::FullDisk disk(std::size_t{1} << 20);
    QY_REQUIRE_FULL_DISK(disk);
    const auto path = disk.path() / "mic.wav";
    // Three seconds of 16-bit mono are 288000 bytes, which fit in the 1 MiB disk. The disk is
    // filled only afterwards, so it is the rewrite that runs out of space.
    write_track(path, 48000, 1, sine(440, 48000, 3 * 48000, 8000));
    const auto before = file_bytes(path);
    disk.fill();

    const auto result = reduce_noise_wav(path);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("No space left on device"), std::string::npos)
        << result.error().to_string();
    EXPECT_EQ(file_bytes(path), before);
    // The failed rewrite must not leave a partial file next to the track.
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"mic.wav"}));
}

}  // namespace
}  // namespace qy::capture::test
