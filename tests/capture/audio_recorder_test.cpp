// The audio recorder over a fake host: device choice, sample conversion,
// and the track's timing (leading silence, pause, stop, start time-out).

#include "capture/fake_audio_host.hpp"
#include "capture/video/audio/recorder.hpp"
#include "capture/video/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <unistd.h>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qy::capture::video::audio;

// Tests device choice and sample conversion as plain calls, then runs the recorder's thread
// against a FakeAudioHost. Rig shares the host, the pause flag and a settable clock with that
// thread. A recording goes from spawn through ready, which reports set-up errors, to audio fed by
// the host and finally stop, cancel or destruction. Lengths follow from the fake clock and the
// frames fed, so real time matters only where a test waits for the thread. The host's use count
// serves as the sign that the thread has ended: at 1, only the Rig still holds it.
std::span<const std::byte> bytes_of(const auto& v) {
    return {reinterpret_cast<const std::byte*>(v.data()), v.size() * sizeof(v[0])};
}

Result<DeviceInfo> pick(FakeAudioHost& host, AudioSource source) {
    return choose_device(host, source);
}

// An empty text or "default" in any case takes the host's default input, even when a listed name
// contains the word. Other texts are compared without regard to case, beyond ASCII too: a full
// match wins over an earlier partial one, so "USB Mic" takes "m" and not "USB Mic (front)";
// otherwise the first name containing the text is taken.
TEST(AudioDeviceChoice, Microphone) {
    struct Case {
        std::vector<DeviceInfo> list;
        std::string text;
        std::string want;  // device name, or the error
    };
    const DeviceInfo def = dev("alsa_input.default", "Built-in Mic");
    const std::vector<Case> cases = {
        {{dev("a", "Default Mic")}, "DEFAULT", "alsa_input.default"},
        {{dev("a", "Default Mic")}, "", "alsa_input.default"},
        {{dev("x", "Other"), dev("a", "Default Mic")}, "Default Mic", "a"},
        {{dev("u", "USB Audio Mic"), dev("w", "Webcam USB Microphone")}, "usb", "u"},
        {{dev("f", "USB Mic (front)"), dev("m", "USB Mic")}, "USB Mic", "m"},
        {{dev("u", "USB Audio Mic")}, "usb2", "audio input device 'usb2' not found"},
        {{dev("g", "Mikrofon über USB (vorne)")}, "MIKROFON ÜBER USB", "g"},
        // Outputs and devices without a name are passed over.
        {{dev("o", "USB Audio Out", false), dev("n", std::nullopt), dev("u", "USB In")}, "usb", "u"},
    };
    for (const auto& c : cases) {
        FakeAudioHost host;
        host.list = c.list;
        host.list.back().display_name = host.list.back().display_name;  // keep nullopt cases
        // Device "n" must have no display name at all, so that the case shows such a device being
        // passed over.
        for (auto& d : host.list)
            if (d.name == "n") d.display_name.reset();
        host.input = def;
        auto got = pick(host, Microphone{c.text});
        EXPECT_EQ(got ? got->name : got.error().to_string(), c.want) << "text '" << c.text << "'";
    }
}

TEST(AudioDeviceChoice, SystemAudioAndErrors) {
    // One host is changed step by step, so each check depends on the settings left by the lines
    // before it.
    FakeAudioHost host;
    host.output = dev("speakers");
    host.list = {dev("mic"), dev("hdmi.monitor"), dev("speakers.monitor")};
    // The default output's own monitor wins although "hdmi.monitor" is listed first. Once the
    // output is "elsewhere", which has no monitor in the list, the first monitor is taken.
    EXPECT_EQ(pick(host, SystemAudio{})->name, "speakers.monitor");
    host.output = dev("elsewhere");
    EXPECT_EQ(pick(host, SystemAudio{})->name, "hdmi.monitor");
    host.list = {dev("mic")};
    EXPECT_EQ(pick(host, SystemAudio{}).error().to_string(),
              "system audio needs PulseAudio or PipeWire (no monitor source found)");
    host.output.reset();
    // The list has no monitor either, but the missing output is reported first.
    EXPECT_EQ(pick(host, SystemAudio{}).error().to_string(), "no audio output device");
    EXPECT_EQ(pick(host, Microphone{"default"}).error().to_string(),
              "no default audio input device");
    host.list_error = "server gone";
    EXPECT_EQ(pick(host, Microphone{"usb"}).error().to_string(),
              "listing audio input devices: server gone");
    // Unlike choosing a device, listing the names turns the host's error into an empty list.
    EXPECT_TRUE(list_input_devices(host).empty());
    host.list_error.reset();
    host.list = {dev("a", "A"), dev("b", std::nullopt), dev("c", "C", false), dev("d", "D")};
    host.list[1].display_name.reset();
    EXPECT_EQ(list_input_devices(host), (std::vector<std::string>{"A", "D"}));
}

// Floats are multiplied by 32768, cut toward zero and clamped: 0.5 gives 16384, and 1.0 gives
// 32768, clamped to 32767. Unsigned values are first centred, so the byte 255 becomes (255 - 128)
// × 256 = 32512. Wide integers keep their upper 16 bits, which is why the 32-bit -1 stays -1 where
// a division would give 0.
TEST(AudioConversion, SamplesTo16Bits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sample_to_i16(1.0f), 32767);
    EXPECT_EQ(sample_to_i16(-1.0f), -32768);
    EXPECT_EQ(sample_to_i16(0.5f), 16384);
    EXPECT_EQ(sample_to_i16(nan), 0);
    EXPECT_EQ(sample_to_i16(2.0f), 32767);
    EXPECT_EQ(sample_to_i16(-0.00001f), 0);  // toward zero
    EXPECT_EQ(sample_to_i16(1.0), 32767);
    EXPECT_EQ(sample_to_i16(0.5), 16384);
    EXPECT_EQ(sample_to_i16(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(sample_to_i16(std::uint8_t{128}), 0);
    EXPECT_EQ(sample_to_i16(std::uint8_t{0}), -32768);
    EXPECT_EQ(sample_to_i16(std::uint8_t{255}), 32512);
    EXPECT_EQ(sample_to_i16(std::int8_t{-128}), -32768);
    EXPECT_EQ(sample_to_i16(std::uint16_t{0}), -32768);
    EXPECT_EQ(sample_to_i16(std::uint32_t{2147483648u}), 0);
    EXPECT_EQ(sample_to_i16(std::int32_t{-1}), -1);
    EXPECT_EQ(sample_to_i16(std::int32_t{0x7FFF0000}), 32767);
}

TEST(AudioConversion, ChannelLayout) {
    // Six channels: the first two of each frame, never mixed down.
    const std::vector<float> six = {0.5f, -0.5f, 1, 1, 1, 1, 0.25f, -0.25f, 1, 1, 1, 1};
    EXPECT_EQ(convert_slice<float>(bytes_of(six), 6, output_channels(6)),
              (Chunk{16384, -16384, 8192, -8192}));
    const std::vector<std::int16_t> mono = {1, 2, 3};
    EXPECT_EQ(convert_slice<std::int16_t>(bytes_of(mono), 1, output_channels(1)), (Chunk{1, 2, 3}));
    // A short last frame repeats its first sample.
    const std::vector<std::int16_t> cut = {1, 2, 3, 4, 5};
    // The last frame has only 4 and 5, but those are the two channels kept, so nothing needs
    // repeating. In the next case the frame has just the 7, which fills both.
    EXPECT_EQ(convert_slice<std::int16_t>(bytes_of(cut), 3, 2), (Chunk{1, 2, 4, 5}));
    const std::vector<std::int16_t> lone = {1, 2, 3, 7};
    EXPECT_EQ(convert_slice<std::int16_t>(bytes_of(lone), 3, 2), (Chunk{1, 2, 7, 7}));
}

// A temporary folder per test, removed at the end.
struct TempDir {
    // The process id keeps test processes running side by side apart, the counter the folders
    // within one process.
    TempDir() {
        path = fs::temp_directory_path() /
               ("qy-audio-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path path;
};

// A recorder on a fake host with a clock the test sets.
struct Rig {
    // Shared with the recorder's thread, which may still be running when ready has given up on it.
    // The use count then shows when the thread has let go.
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    // Nanoseconds on the fake clock. Atomic, since the test sets it while the recorder's thread
    // reads it.
    std::shared_ptr<std::atomic<std::int64_t>> now_ns = std::make_shared<std::atomic<std::int64_t>>(0);
    // Spawning reads the clock once, the first chunk once more.
    std::shared_ptr<std::atomic<int>> clock_reads = std::make_shared<std::atomic<int>>(0);
    // Must stay above wav, whose initialiser uses dir.path; members are initialised in the order
    // of declaration.
    TempDir dir;
    fs::path wav = dir.path / "mic.wav";

    Rig() {
        host->input = dev("mic", "Mic");
        host->list = {*host->input};
    }
    AudioEnv env() const {
        AudioEnv e;
        e.host = host;
        // Captures copies of the shared pointers and not the Rig, so the clock stays valid for as
        // long as a thread holds it.
        e.now = [t = now_ns, reads = clock_reads] {
            reads->fetch_add(1);
            return AudioClock::time_point(std::chrono::nanoseconds(t->load()));
        };
        return e;
    }
    // Returns before the device is known to work; the answer comes from ready on the result.
    Result<PendingAudio> spawn() { return AudioRecorder::spawn(Microphone{}, wav, paused, env()); }
    AudioRecorder start() {
        auto rec = QY_MUST(QY_MUST(spawn()).ready());
        std::unique_lock<std::mutex> clock;  // the recording clock's lock in the pipeline
        // The recording is taken to begin at time 0 of the fake clock. The lock passed along is
        // empty and holds no mutex.
        set_start_time(rec.start_time(), AudioClock::time_point{}, clock);
        return rec;
    }
    void at(std::chrono::nanoseconds t) { now_ns->store(t.count()); }
    // One frame is a sample for each channel, so 480 stereo frames are 960 values.
    void feed_frames(std::size_t frames, std::int16_t value = 1000) {
        const std::size_t n = host->config.channels;
        ASSERT_TRUE(host->feed(std::vector<std::int16_t>(frames * n, value)));
    }
};

// Asks the file's header, independently of the count in the returned track.
std::uint64_t frames_on_disk(const fs::path& path) {
    auto reader = QY_MUST(video::wav::WavReader::open(path));
    return reader.frames();
}

// The silence is the time from the start to the beginning of the first chunk. 480 frames at 48 kHz
// last 10 ms, so a chunk arriving at 310 ms began at 300 ms: 300 × 48 = 14400 frames. A chunk
// arriving at 5 ms would have begun before the start and gets none. Neither does one as late as
// 2500 ms, nor one taken while paused.
TEST(AudioTiming, LeadingSilence) {
    struct Case {
        std::chrono::milliseconds arrival;
        bool paused;  // still set when the first chunk is taken
        std::uint64_t silence;
    };
    for (const Case c : {Case{310ms, false, 14'400}, Case{2500ms, false, 0}, Case{310ms, true, 0},
                         Case{5ms, false, 0}}) {
        Rig rig;  // time 0 is the moment of spawning
        // The first chunk is queued while the device starts; the thread
        // takes it once set up.
        rig.host->on_start = [&](const DataCallback& data) {
            const std::vector<std::int16_t> chunk(480 * 2, 1000);
            // Delivered before the pause flag is set, because a slice that arrives during a pause
            // is thrown away. The clock is set last but still before the thread takes the chunk.
            data(bytes_of(chunk));
            rig.paused->store(c.paused);
            rig.at(c.arrival);
        };
        auto rec = QY_MUST(QY_MUST(rig.spawn()).ready());
        // A stop that comes first would only drain the queue, without silence.
        while (rig.clock_reads->load() < 2) std::this_thread::sleep_for(1ms);  // the poll's period: the recorder's thread
        auto track = QY_MUST(std::move(rec).stop());
        // The chunk's own 480 frames are kept in all four cases; only the silence in front
        // differs.
        EXPECT_EQ(track.frames, c.silence + 480) << c.arrival.count() << " ms";
        EXPECT_EQ(track.sample_rate, 48000u);
        EXPECT_EQ(track.channels, 2);
        EXPECT_EQ(frames_on_disk(rig.wav), track.frames);
    }
}

TEST(AudioTiming, SliceWhilePausedIsThrownAway) {
    Rig rig;
    auto rec = rig.start();
    rig.paused->store(true);
    rig.feed_frames(480);
    // The pause is lifted before stop, and the slice is still missing from the track: the decision
    // falls when the slice is delivered, not when it is written.
    rig.paused->store(false);
    EXPECT_EQ(QY_MUST(std::move(rec).stop()).frames, 0u);
}

TEST(AudioTiming, PausedAudioNeverReachesTheFile) {
    Rig rig;
    // Mono at 8000 Hz makes one second exactly 8000 samples. The values 1, 2 and 3 mark the
    // stretch each sample came from, so a single 2 in the file would betray paused audio.
    rig.host->config = {1, 8000, SampleFormat::I16};
    auto rec = rig.start();
    rig.feed_frames(8000 * 2, 1);   // 2 s recorded
    rig.paused->store(true);
    rig.feed_frames(8000 * 5, 2);   // 5 s paused
    rig.paused->store(false);
    rig.feed_frames(8000 * 3, 3);   // 3 s more
    auto track = QY_MUST(std::move(rec).stop());
    EXPECT_EQ(track.frames, 8000u * 5);  // 10 s of wall clock, 5 s of track
    auto reader = QY_MUST(video::wav::WavReader::open(rig.wav));
    std::vector<std::int16_t> s(track.frames);
    ASSERT_EQ(QY_MUST(reader.read_i16(s)), s.size());
    EXPECT_EQ(std::count(s.begin(), s.end(), 2), 0);
}

TEST(AudioTiming, StopBeforeAnyAudioGivesAnEmptyTrack) {
    Rig rig;
    // Without a first chunk the 300 ms on the clock must not turn into silence. The file is still
    // written, as a valid WAV without frames.
    rig.at(300ms);
    auto track = QY_MUST(rig.start().stop());
    EXPECT_EQ(track.frames, 0u);
    EXPECT_EQ(frames_on_disk(rig.wav), 0u);
    EXPECT_EQ(track.path, rig.wav);
}

TEST(AudioTiming, DeviceThatNeverStarts) {
    Rig rig;
    // The host holds the start back until release, so ready can only end by its time-out.
    rig.host->hold_start = true;
    static_assert(k_ready_timeout == 10s);
    // Real time, not the Rig's clock: that one stays at 0 throughout, and ready must give up all
    // the same.
    const auto begun = std::chrono::steady_clock::now();
    auto rec = QY_MUST(rig.spawn()).ready(300ms);
    const auto waited = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().to_string(), "audio device did not start in time");
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    // Once the device starts after all, the abandoned thread finds `stop`
    // set, ends, and takes its empty file with it.
    rig.host->release();
    // Waits up to 5 s for the thread to drop its hold on the host; checking for the file earlier
    // would race with its removal.
    for (int i = 0; i < 500 && rig.host.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);  // the poll's period: the abandoned thread
    EXPECT_EQ(rig.host.use_count(), 1);
    std::this_thread::sleep_for(20ms);  // nothing more happens: the file stays gone
    EXPECT_FALSE(fs::exists(rig.wav));
}

TEST(AudioTiming, SetupErrorsComeBackFromReady) {
    struct Case {
        std::function<void(FakeAudioHost&)> set;
        std::string want;
    };
    const std::vector<Case> cases = {
        {[](FakeAudioHost& h) { h.config_error = "busy"; }, "audio input config: busy"},
        {[](FakeAudioHost& h) { h.config.format = SampleFormat::I24; },
         "unsupported audio sample format i24"},
        {[](FakeAudioHost& h) { h.open_error = "no"; }, "cannot open audio input: no"},
        {[](FakeAudioHost& h) { h.start_error = "no"; }, "cannot start audio input: no"},
    };
    // Spawning succeeds in every case; the failure is found on the way to a running stream and
    // handed over by ready. No file may be left behind.
    for (const auto& c : cases) {
        Rig rig;
        c.set(*rig.host);
        auto rec = QY_MUST(rig.spawn()).ready();
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().to_string(), c.want);
        EXPECT_FALSE(fs::exists(rig.wav));
    }
    Rig rig;
    // The missing folder "none" makes creating the file fail, and this too comes from ready and
    // not from spawn.
    auto rec = AudioRecorder::spawn(Microphone{}, rig.dir.path / "none" / "x.wav", rig.paused,
                                    rig.env());
    auto err = QY_MUST(std::move(rec)).ready();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().contexts().front(), "creating " + (rig.dir.path / "none" / "x.wav").string());
}

TEST(AudioTiming, CancelAndDrop) {
    {
        Rig rig;
        auto rec = rig.start();
        rig.feed_frames(480);
        // Cancel discards the recording although 480 frames were already fed.
        std::move(rec).cancel();
        EXPECT_FALSE(fs::exists(rig.wav));
    }
    {
        Rig rig;
        {
            auto rec = rig.start();
            rig.feed_frames(480);
        }  // dropping joins the thread, which finalises the file
        // Checked without polling: the destructor has joined the thread, so its hold on the host
        // is already gone. The recording itself is kept, unlike after cancel.
        EXPECT_EQ(rig.host.use_count(), 1);
        EXPECT_EQ(frames_on_disk(rig.wav), 480u);
    }
    {
        // Dropping a pending recorder also ends its thread at once, but removes the file, since
        // nobody took the recording over.
        Rig rig;
        { auto pending = QY_MUST(rig.spawn()); }  // never asked whether it runs
        EXPECT_EQ(rig.host.use_count(), 1);
        EXPECT_FALSE(fs::exists(rig.wav));
    }
    {
        Rig rig;
        auto rec = rig.start();
        AudioRecorder moved = std::move(rec);
        // Used after the move on purpose: the emptied recorder answers with an error, while the
        // one moved to can still stop normally.
        EXPECT_EQ(std::move(rec).stop().error().to_string(), "audio already stopped");
        EXPECT_TRUE(std::move(moved).stop());
    }
}

}  // namespace
}  // namespace qy::capture::test
