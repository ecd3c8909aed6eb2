// Reading what ffmpeg writes: a LIST chunk, WAVE_FORMAT_EXTENSIBLE, every
// integer width and both float widths, checked sample by sample against
// ffmpeg's own reading of the same file. Slow: two ffmpeg runs per format.

#include "capture/video/wav.hpp"
#include "capture/wav_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qy::capture::test {
namespace {

using wav::SampleFormat;
using wav::WavReader;
using wav::WavSpec;

bool has_chunk(const std::vector<std::uint8_t>& bytes, const char* id) {
    // The search starts after the 12 bytes of RIFF, size and WAVE, and tries every byte offset
    // instead of walking from chunk to chunk. Writing the bound as i + 4 keeps it from wrapping
    // below zero on a short file, which simply gives false.
    for (std::size_t i = 12; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], id, 4) == 0) return true;
    return false;
}

// Every sample as a fraction of full scale.
std::vector<double> normalised(WavReader& reader) {
    const WavSpec& spec = reader.spec();
    // Sized for the samples of all channels together, then cut to the number really read.
    std::vector<double> out(reader.samples_present());
    if (spec.sample_format == SampleFormat::Float) {
        out.resize(QY_MUST(reader.read_float(out)));
        return out;
    }
    std::vector<std::int32_t> ints(out.size());
    ints.resize(QY_MUST(reader.read_int(ints)));
    out.resize(ints.size());
    // Full scale is 2^(bits - 1): 32768 for 16 bits, so -32768 becomes -1.0 and 16384 becomes 0.5.
    // Float samples skip this step, being fractions already.
    const double scale = std::ldexp(1.0, spec.bits_per_sample - 1);
    for (std::size_t i = 0; i < ints.size(); ++i) out[i] = ints[i] / scale;
    return out;
}

TEST(WavFfmpeg, ReadsWhatFfmpegWrites) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint16_t channels, bits;
        SampleFormat format;
        bool extensible;
        double tolerance;  // of one sample against ffmpeg's own 16-bit decode
    };
    // The 16-bit rows must match to within half a 16-bit step, since ffmpeg's decode does not
    // change their values. Wider formats lose bits in that decode and may be off by one whole
    // step, 1/32768.
    const Case cases[] = {
        {"16-bit with a LIST chunk", {"-c:a", "pcm_s16le", "-metadata", "title=Quillotype"}, 1, 16,
         SampleFormat::Int, false, 0.5 / 32768},
        {"8-bit", {"-c:a", "pcm_u8"}, 1, 8, SampleFormat::Int, false, 0.5 / 128 + 1e-9},
        {"24-bit", {"-c:a", "pcm_s24le", "-ac", "2"}, 2, 24, SampleFormat::Int, true, 1.0 / 32768},
        {"32-bit", {"-c:a", "pcm_s32le"}, 1, 32, SampleFormat::Int, true, 1.0 / 32768},
        {"32-bit float", {"-c:a", "pcm_f32le"}, 1, 32, SampleFormat::Float, true, 1.0 / 32768},
        {"64-bit float", {"-c:a", "pcm_f64le"}, 1, 64, SampleFormat::Float, true, 1.0 / 32768},
        {"six channels", {"-c:a", "pcm_s16le", "-ac", "6"}, 6, 16, SampleFormat::Int, true, 0.5 / 32768},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "theirs.wav";
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=441:sample_rate=22050:duration=0.5"};
        // The options stand between the input and the output path, where ffmpeg applies them to
        // the output.
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(path.string());
        const ProgramRun made = run_program(argv, dir / "ffmpeg.log");
        ASSERT_EQ(made.status, 0) << made.output;
        const auto bytes = file_bytes(path);
        EXPECT_TRUE(has_chunk(bytes, "LIST")) << "ffmpeg tags its files";
        // The format tag follows the 12-byte header and the 8 bytes of the fmt chunk's id and
        // size, so it starts at byte 20. It is stored low byte first: FE FF is 0xFFFE,
        // WAVE_FORMAT_EXTENSIBLE.
        EXPECT_EQ(bytes[20] == 0xFE && bytes[21] == 0xFF, c.extensible);

        auto reader = QY_MUST(WavReader::open(path));
        EXPECT_EQ(reader.spec(), (WavSpec{c.channels, 22050, c.bits, c.format}));
        // Half a second at 22050 Hz is 11025 frames whatever the channel count; with six channels
        // that is 66150 samples.
        EXPECT_EQ(reader.frames(), 11025u);
        const std::vector<double> ours = normalised(reader);

        // ffmpeg's own reading of the file, as 16-bit samples.
        const ProgramRun raw = run_program({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-f",
                                            "s16le", "-c:a", "pcm_s16le", (dir / "raw").string()},
                                           dir / "raw.log");
        ASSERT_EQ(raw.status, 0) << raw.output;
        const auto theirs = file_bytes(dir / "raw");
        // The raw file has no header, just two bytes per sample. This check also keeps the
        // indexing below within bounds.
        ASSERT_EQ(ours.size() * 2, theirs.size());
        double worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Low byte first; the cast brings back the sign, so FF FF is 65535 and becomes -1.
            const auto s = static_cast<std::int16_t>(theirs[2 * i] | (theirs[2 * i + 1] << 8));
            worst = std::max(worst, std::fabs(ours[i] - s / 32768.0));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

}  // namespace
}  // namespace qy::capture::test
