// Recording over ALSA when no PulseAudio server answers: a pcm of type
// "file" reading a raw tone, listed through its hint and recorded.

#include "capture/video/audio/recorder.hpp"
#include "capture/video/wav.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;
namespace wav = qy::capture::video::wav;
using namespace qy::capture::video::audio;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(AlsaAudio, FilePcmIsListedAndRecorded) {
    const fs::path dir = fs::temp_directory_path() / ("qy-alsa-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream raw(dir / "tone.raw", std::ios::binary);
        for (int i = 0; i < 48000; ++i) {
            const auto v = static_cast<std::int16_t>(
                std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
            for (int c = 0; c < 2; ++c) raw.write(reinterpret_cast<const char*>(&v), 2);
        }
        std::ofstream conf(dir / "asound.conf");
        conf << "pcm.null { type null }\n"
                "pcm.qytone {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                "  infile \"" << (dir / "tone.raw").string() << "\"\n  format \"raw\"\n"
                "  hint { show on description \"Quillotype Test Tone\" }\n}\n";
    }
    ScopedEnv alsa("ALSA_CONFIG_PATH", (dir / "asound.conf").string());
    ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir / "no-server").string());

    const auto names = list_input_devices(*default_host());
    EXPECT_NE(std::find(names.begin(), names.end(), "Quillotype Test Tone"), names.end());

    // The null pcm has no clock: the file comes in as fast as it is read,
    // so stopping at once already gives the whole tone.
    const fs::path path = dir / "mic.wav";
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto rec = QY_MUST(QY_MUST(AudioRecorder::spawn(Microphone{"test tone"}, path, paused)).ready());
    const AudioTrack track = QY_MUST(std::move(rec).stop());
    EXPECT_EQ(track.sample_rate, 48000u);
    EXPECT_EQ(track.channels, 2);

    auto reader = QY_MUST(wav::WavReader::open(path));
    std::vector<std::int16_t> s(std::min<std::uint64_t>(reader.samples(), 48000 * 2));
    s.resize(QY_MUST(reader.read_i16(s)));
    // Past the leading silence, the tone: 1 kHz from its rising crossings.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
        if (s[i - 2] < 0 && s[i] >= 0) {
            if (!count) first = i / 2;
            last = i / 2;
            ++count;
        }
    }
    ASSERT_GT(count, 50u);
    EXPECT_NEAR((count - 1) * 48000.0 / static_cast<double>(last - first), 1000, 10);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qy::capture::test
