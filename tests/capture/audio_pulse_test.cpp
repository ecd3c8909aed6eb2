// Recording from a real PulseAudio server (the one scripts/test.sh starts,
// named by PULSE_SERVER): a pipe source fed a tone stands for a microphone,
// the null sink "qy_speakers" for the speakers. Without the server these
// tests report themselves skipped.

#include "capture/video/audio/recorder.hpp"
#include "capture/audio_tone.hpp"
#include "capture/pulse_fixtures.hpp"
#include "capture/video/wav.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <thread>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;
namespace wav = qy::capture::video::wav;
using namespace qy::capture::video::audio;
using namespace std::chrono_literals;

class PulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = pulse_unavailable(); !why.empty()) GTEST_SKIP() << why;
        m_host = QY_MUST(pulse_host());
        m_dir = fs::temp_directory_path() / ("qy-pulse-test-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        m_microphone.reset();
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // A pipe source "qy_mic_{pid}" described as "QyTestMic", fed a tone of
    // `hz` for as long as the test runs.
    void add_microphone(double hz, std::uint32_t rate, std::uint16_t channels) {
        m_microphone = std::make_unique<PipeMicrophone>(m_dir, hz, rate, channels);
        ASSERT_TRUE(m_microphone->running()) << "module-pipe-source did not load";
    }

    AudioTrack record(AudioSource source, const fs::path& path, auto during) {
        auto paused = std::make_shared<std::atomic<bool>>(false);
        auto rec = QY_MUST(QY_MUST(AudioRecorder::spawn(std::move(source), path, paused)).ready());
        during();
        return QY_MUST(std::move(rec).stop());
    }

    std::shared_ptr<Host> m_host;
    fs::path m_dir;
    std::unique_ptr<PipeMicrophone> m_microphone;
};

TEST_F(PulseAudio, MicrophoneRecordsThePipeSourcesTone) {
    add_microphone(1000, 22050, 1);
    const fs::path path = m_dir / "mic.wav";
    const AudioTrack track =
        record(Microphone{"qytestmic"}, path, [] { std::this_thread::sleep_for(1200ms); });  // 1.2 s of the tone
    EXPECT_EQ(track.sample_rate, 22050u);
    EXPECT_EQ(track.channels, 1);
    EXPECT_GT(track.frames, 22050u / 2);
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    const double hz = measured_hz(path, &channels, &rate);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050u);
    EXPECT_NEAR(hz, 1000, 10);
}

TEST_F(PulseAudio, SystemAudioRecordsWhatIsPlayed) {
    const fs::path played = m_dir / "tone.wav";
    write_tone_wav(played, 440, 48000, 2, 1);
    const fs::path path = m_dir / "system.wav";
    const AudioTrack track = record(SystemAudio{}, path, [&] {
        EXPECT_EQ(std::system(("paplay --device=qy_speakers " + played.string()).c_str()), 0);
        std::this_thread::sleep_for(200ms);  // the tail of what paplay played
    });
    EXPECT_EQ(track.channels, 2);
    EXPECT_NEAR(measured_hz(path), 440, 4.4);
}

TEST_F(PulseAudio, DevicesAndTheFirstChunk) {
    add_microphone(1000, 48000, 2);
    const auto names = list_input_devices(*m_host);
    EXPECT_NE(std::find(names.begin(), names.end(), "QyTestMic"), names.end());
    const auto devices = QY_MUST(m_host->devices());
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                            [](const DeviceInfo& d) { return d.name == "qy_speakers.monitor"; }));
    // The cached list: filled by the first call, or refreshed on a worker
    // once older than 2 s, so the new source shows up within a few seconds.
    bool cached = false;
    for (const auto begun = AudioClock::now(); !cached && AudioClock::now() - begun < 6s;) {
        const auto list = input_devices();
        cached = std::find(list.begin(), list.end(), "QyTestMic") != list.end();
        if (!cached) std::this_thread::sleep_for(50ms);  // the poll's period: the server lists it later
    }
    EXPECT_TRUE(cached);

    // Small fragments: the first audio comes at once, not seconds later.
    // (The null sink's monitor is no measure: while idle that sink renders
    // two seconds ahead, and nothing reaches its monitor before then.)
    const std::string want = fmt::format("qy_mic_{}", getpid());
    const auto mic = std::find_if(devices.begin(), devices.end(),
                                  [&](const DeviceInfo& d) { return d.name == want; });
    ASSERT_NE(mic, devices.end());
    const StreamConfig config = QY_MUST(m_host->default_input_config(*mic));
    std::atomic<std::int64_t> first_ns{0};
    auto stream = QY_MUST(m_host->build_input_stream(
        *mic, config,
        [&](std::span<const std::byte>) {
            std::int64_t none = 0;
            first_ns.compare_exchange_strong(
                none, AudioClock::now().time_since_epoch().count());
        },
        [](const std::string&) {}));
    const auto started = AudioClock::now();
    QY_MUST(stream->start());
    while (first_ns.load() == 0 && AudioClock::now() - started < 3s) std::this_thread::sleep_for(1ms);  // the poll's period: the stream's thread
    ASSERT_NE(first_ns.load(), 0);
    const auto delay = std::chrono::nanoseconds(first_ns.load() - started.time_since_epoch().count());
    EXPECT_LT(delay, 100ms);
}

}  // namespace
}  // namespace qy::capture::test
