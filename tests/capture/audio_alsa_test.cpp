// Recording over ALSA when no PulseAudio server answers: a pcm of type
// "file" reading a raw tone, listed through its hint and recorded.

#include "capture/video/audio/recorder.hpp"
#include "capture/audio_tone.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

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
        const auto samples = tone(1000, 48000, 2, 48000);
        std::ofstream raw(dir / "tone.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * 2));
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
    // On a loaded machine the reader may not have had a turn yet: stop once
    // the file has stopped growing (or after 10 s).
    std::uintmax_t last_size = 0;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the poll's period: till the file stops growing
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > 44 && size == last_size) break;
        if (!ec) last_size = size;
    }
    const AudioTrack track = QY_MUST(std::move(rec).stop());
    EXPECT_EQ(track.sample_rate, 48000u);
    EXPECT_EQ(track.channels, 2);

    // Past the leading silence, the tone.
    EXPECT_NEAR(measured_hz(path, nullptr, nullptr, 48000), 1000, 10);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qy::capture::test
