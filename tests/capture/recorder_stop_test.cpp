// Stopping a recording: the movie each combination of audio and ffmpeg
// gives, the files left behind, the errors, and the video surviving a full
// disk. Recordings come from the real encoder thread fed by the test and
// real audio recorders on a fake host; ffmpeg is a script that logs what it
// was asked (and a real ffmpeg where the result is probed).

#include "capture/audio_tone.hpp"
#include "capture/fake_audio_host.hpp"
#include "capture/ffmpeg_log.hpp"
#include "capture/movie_probe.hpp"
#include "capture/pulse_fixtures.hpp"
#include "capture/recorder_fixtures.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/recorder/finish.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "capture/video/wav.hpp"
#include "core/full_disk.hpp"
#include "support/log_capture.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

namespace qy::capture::video::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::test::FakeAudioHost;
using test::FakeTime;
using test::TempDir;
using capture::test::ffprobe;
using capture::test::Probed;

// [SECTION] Recordings made by the test

struct Sound {
    // Zero frames stands for a device that opens but delivers nothing. Sound{4800} sets this field
    // alone, which gives a tenth of a second of stereo 1 kHz at 48000 Hz.
    std::uint64_t frames = 0;
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    double hz = 1000;
};

// What record() turns into a finished but unstopped recording. The defaults give 15 frames at 30
// fps, so half a second of video, which is the length that the audio in most tests is measured
// against.
struct Plan {
    std::uint32_t fps = 30;
    std::uint64_t frames = 15;  // at indices 0, stride, 2·stride, …
    std::uint64_t stride = 1;   // the end index is frames · stride
    std::uint32_t width = 32, height = 24;
    bool noise = false;  // frames of random pixels (large samples)
    std::optional<Sound> microphone, system;
    bool reduce_noise = false;
    // Stands in for the writer's sample write (the default counts them).
    SampleWrite write;
    // What the capture thread stored as its last error.
    std::optional<std::string> capture_error;
    // Runs once every frame is written, before the audio arrives.
    std::function<void(std::uint64_t payload_bytes)> written;
};

// The seed is the frame's index, so a run can be repeated while consecutive frames still differ.
// Random pixels hardly compress, and that is what makes the samples large.
core::RgbaImage noise_frame(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, core::Rgba8{static_cast<std::uint8_t>(random()),
                                            static_cast<std::uint8_t>(random()),
                                            static_cast<std::uint8_t>(random()), 255});
    return img;
}

// The fake ffmpeg: logs its arguments one a line (then "--"), the folder it
// was run for and a copy of its audio input; with FAKE_MODE=ok it writes its
// video input to the output, otherwise a partial output and an error.
constexpr const char* k_fake_ffmpeg = R"(#!/bin/sh
for a; do printf '%s\n' "$a"; done >> "$FAKE_LOG"
echo -- >> "$FAKE_LOG"
ls -A "$FAKE_WATCH" > "$FAKE_LOG.files"
prev=; video=; audio=
for a; do
  if [ "$prev" = -i ]; then if [ -z "$video" ]; then video=$a; else audio=$a; fi; fi
  prev=$a; out=$a
done
cp "$audio" "$FAKE_LOG.wav"
if [ "$FAKE_MODE" = ok ]; then cp "$video" "$out"; exit 0; fi
echo partial > "$out"; echo "  no aac today" >&2; exit 1
)";

// Works and Fails run the same script and differ only in FAKE_MODE. Hidden leaves the script
// configured but sets the variable that makes the recorder behave as if there were no ffmpeg.
enum class Ffmpeg { Works, Fails, Hidden };

// The script and the recorder are steered through environment variables, which belong to the whole
// process. SetUp therefore sets them again for each test, and a test that records into a folder of
// its own must call watch() on it if it reads the listing.
class RecorderStop : public ::testing::Test {
protected:
    void SetUp() override {
        fake = tools.path() / "ffmpeg";
        { std::ofstream(fake) << k_fake_ffmpeg; }
        // The braces above close the stream first. Linux refuses to execute a file that is still
        // open for writing, and the script's text might not be flushed yet.
        fs::permissions(fake, fs::perms::owner_all);
        use_ffmpeg(Ffmpeg::Works);
        ::setenv("FAKE_LOG", (tools.path() / "argv").c_str(), 1);
        watch(dir.path());
    }

    // Clears the hiding variable before anything else, so that a loop can go from Hidden back to
    // Works without the earlier choice sticking.
    void use_ffmpeg(Ffmpeg how) {
        ::unsetenv("QY_CAPTURE_NO_FFMPEG");
        ::setenv("QY_CAPTURE_FFMPEG", fake.c_str(), 1);
        ::setenv("FAKE_MODE", how == Ffmpeg::Works ? "ok" : "fail", 1);
        if (how == Ffmpeg::Hidden) ::setenv("QY_CAPTURE_NO_FFMPEG", "1", 1);
    }
    // The script lists this folder with ls -A while it runs, so dot files such as the hidden WAV
    // and video inputs are seen too.
    void watch(const fs::path& folder) { ::setenv("FAKE_WATCH", folder.c_str(), 1); }

    // Each ffmpeg run's arguments.
    std::vector<std::vector<std::string>> ffmpeg_runs() const {
        return capture::test::logged_runs(tools.path() / "argv");
    }
    // The listing of the latest run: the script overwrites this file each time, whereas it appends
    // to the argument log.
    std::string folder_during_ffmpeg() const {
        std::ifstream in(tools.path() / "argv.files");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The script's own copy of the audio input. The WAV beside the movie is deleted by the time
    // stop() returns, so its contents can only be examined here.
    fs::path audio_given_to_ffmpeg() const { return tools.path() / "argv.wav"; }

    // An audio recorder of `source` on a fake host of its own that delivers
    // `sound`'s format, started and stamped like a pipeline's.
    audio::AudioRecorder audio_recorder(audio::AudioSource source, const Sound& sound,
                                        const fs::path& wav, const Pipeline& p,
                                        std::shared_ptr<FakeAudioHost>& host) {
        // Handed back through the reference, because the caller delivers the sound later, through
        // this same host.
        host = std::make_shared<FakeAudioHost>();
        host->input = capture::test::dev("mic", "Mic");
        host->output = capture::test::dev("speakers");
        // The monitor carries the output device's name plus ".monitor", so the list holds one
        // entry for a microphone and one for system audio.
        host->list = {*host->input, capture::test::dev("speakers.monitor")};
        host->config = {sound.channels, sound.rate, audio::SampleFormat::I16};
        audio::AudioEnv env;
        env.host = host;
        env.now = time.source();  // the first audio comes at time 0: no silence before it
        return QY_MUST(
            QY_MUST(audio::AudioRecorder::spawn(std::move(source), wav, p.shared->paused, env))
                .ready());
    }

    // Delivers the sound in tenths of a second, as a device would, with a shorter last block if
    // needed: 1000 frames at 22050 Hz fit in one block, 48000 at 44100 Hz take eleven. The rate
    // must be at least 10, or the step would be zero. A sound of no frames delivers nothing.
    static void feed(FakeAudioHost& host, const Sound& sound) {
        const std::uint64_t chunk = sound.rate / 10;
        for (std::uint64_t at = 0; at < sound.frames; at += chunk) {
            const auto n = static_cast<std::size_t>(std::min(chunk, sound.frames - at));
            // The position is passed on so that the tone continues across blocks instead of
            // restarting. Tests rely on this when they compare the result with a tone generated in
            // one piece.
            ASSERT_TRUE(host.feed(capture::test::tone(sound.hz, sound.rate, sound.channels, n, at)));
        }
    }

    // A recording of `plan` into `output`, every frame and sound delivered,
    // ready to be stopped.
    Recorder record(const fs::path& output, const Plan& plan) {
        // Shared pointers, because the write function that updates these counters is kept by the
        // encoder thread and may outlive this call.
        auto written = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto payload = std::make_shared<std::atomic<std::uint64_t>>(0);
        SampleWrite write = plan.write;
        // A plan with its own write function replaces the counting one altogether, so neither
        // counter moves then.
        if (!write)
            write = [=](mp4::Mp4Writer& w, std::span<const std::uint8_t> bytes,
                        std::uint32_t duration, bool key) -> Result<void> {
                QY_TRY(w.write_video_sample(bytes, duration, key));
                // Stored before the count goes up. Whoever sees the count reach the number of
                // frames then also reads the payload length after the last of them.
                payload->store(w.payload_len());
                written->fetch_add(1);
                return ok();
            };
        auto fed = test::fed_pipeline(output, plan.fps, time.source(), std::move(write));
        Pipeline& p = fed.pipeline;
        std::shared_ptr<FakeAudioHost> mic_host, sys_host;
        // The WAV names must be the ones that the recorder derives from the output. For clip.mp4
        // the tests expect .clip.{pid}.wav here and .clip.{pid}.system.wav for the other source.
        if (plan.microphone)
            p.microphone = audio_recorder(audio::Microphone{"default"}, *plan.microphone,
                                          temp_sibling(output, "wav"), p, mic_host);
        if (plan.system)
            p.system = audio_recorder(audio::SystemAudio{}, *plan.system,
                                      temp_sibling(output, "system.wav"), p, sys_host);
        p.begin();
        // Stands in for a capture thread that failed. A later stop() is expected to put this text
        // in front of its own error.
        if (plan.capture_error) p.shared->store_error(*plan.capture_error);
        for (std::uint64_t i = 0; i < plan.frames; ++i) {
            // With 300 frames and a stride of 2 the indices run 0, 2, 4 up to 598, so each frame
            // lasts two periods.
            const std::uint64_t idx = i * plan.stride;
            auto image = plan.noise ? noise_frame(plan.width, plan.height, idx)
                                    : test::frame(plan.width, plan.height, idx);
            // An encoder made to fail stops taking frames.
            const bool sent = fed.frames.send(Msg{Msg::Frame{ScreenFrame(std::move(image)), idx}});
            EXPECT_TRUE(sent || plan.write);
        }
        // The end index lies one stride past the last frame, which gives that frame its full
        // length: 300 frames with a stride of 2 end at 600. Without frames the recording ends at
        // index 0.
        const bool sent = fed.frames.send(Msg{Msg::End{plan.frames * plan.stride}});
        EXPECT_TRUE(sent || plan.write);
        // Needs the default write function, since the wait ends only when the counter has reached
        // every frame. The hook runs on the test's thread, inside record(), so it may capture the
        // caller's locals by reference.
        if (plan.written) {
            while (written->load() < plan.frames) std::this_thread::sleep_for(1ms);  // the poll's period: the writer thread
            plan.written(payload->load());
        }
        // The sound comes after the hook on purpose: when the hook fills the disk, the WAV files
        // still have to be written into the room it leaves.
        if (mic_host) feed(*mic_host, *plan.microphone);
        if (sys_host) feed(*sys_host, *plan.system);
        RecordOptions options;
        options.output = output;
        options.fps = plan.fps;
        options.microphone_device = plan.microphone ? std::optional<std::string>("default")
                                                    : std::nullopt;
        options.system_audio = plan.system.has_value();
        options.reduce_noise = plan.reduce_noise;
        // Built directly from a pipeline, without Recorder::start, so no screen is captured. The
        // frame sender is destroyed on return, which is fine because the end message has already
        // been sent.
        return Recorder(std::move(options), std::move(fed.pipeline));
    }

    // The tools live apart from the recordings, so the script and its logs never show up when a
    // test lists what a recording left behind.
    TempDir dir, tools;
    FakeTime time;
    fs::path fake;
    ::qy::test::LogCapture log;
};

// [SECTION] Reading the result

mp4::Movie read_movie(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto movie = mp4::parse_movie(fd);
    ::close(fd);
    EXPECT_TRUE(movie) << path << ": " << movie.error().to_string();
    // A movie that cannot be read is recorded as a failure and comes back empty, so callers check
    // that a track is there before they use it.
    return movie ? std::move(*movie) : mp4::Movie{};
}

// An MP4 or MOV file opens with a box of four size bytes, the type "ftyp" and then the four-byte
// major brand, hence offset 8. QuickTime files say "qt" followed by two spaces. A file that is too
// short gives zero bytes, which match no brand.
std::string major_brand(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    return std::string(head + 8, 4);
}

// Adds up the frames of every chunk. The track must hold PCM, which the caller asserts first.
std::uint64_t pcm_frames(const mp4::Track& track) {
    std::uint64_t n = 0;
    for (const auto& c : track.pcm->chunks) n += c.frames;
    return n;
}

std::vector<std::int16_t> wav_samples(const fs::path& path) {
    auto reader = QY_MUST(wav::WavReader::open(path));
    std::vector<std::int16_t> s(reader.samples());
    // The buffer is sized from the header and then cut to the count actually read, so a short read
    // leaves no zeros at the end to spoil a comparison.
    s.resize(QY_MUST(reader.read_i16(s)));
    return s;
}

// Tells whether two names lead to the same file. A rename keeps the inode, while a copy made
// beside its source has another one. Zero means that the file could not be examined.
ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// [SECTION] Branches

TEST_F(RecorderStop, EveryBranchLeavesOnlyTheMovie) {
    // One second of sound against half a second of video. The system audio below differs in both
    // rate and channel count, so mixing the two has to convert between formats.
    const Sound mic{48000, 48000, 2, 1000};
    const Sound sys{48000, 44100, 1, 440};
    const Sound silent{0, 48000, 2, 1000};
    struct Case {
        const char* name;
        const char* output;
        Ffmpeg ffmpeg;
        std::optional<Sound> microphone, system;
        const char* movie;
        // What the recorder reports, not what the file holds: the script copies just the video
        // input, so a case muxed by it has this true while the movie contains no audio track.
        bool has_audio;
        bool mov;                 // the container written
        const char* audio_codec;  // of the stored track; "" for none or ffmpeg's copy
        const char* muxed;        // the WAV ffmpeg was given; "" for no run
        std::vector<std::string> warnings;
    };
    const std::string pid = std::to_string(::getpid());
    // The output always names what was asked for and the movie what came out. They differ where
    // sound is stored as PCM, which turns clip.mp4 into clip.mov. The braces in the WAV names are
    // filled with the process id further down.
    const std::vector<Case> cases = {
        {"no audio", "clip.mp4", Ffmpeg::Works, {}, {}, "clip.mp4", false, false, "", "", {}},
        {"no audio, a mov name", "clip.MOV", Ffmpeg::Works, {}, {}, "clip.MOV", false, true, "",
         "", {}},
        {"microphone muxed", "clip.mp4", Ffmpeg::Works, mic, {}, "clip.mp4", true, false, "",
         ".clip.{}.wav", {}},
        {"the mux fails", "clip.mp4", Ffmpeg::Fails, mic, {}, "clip.mov", true, true, "sowt",
         ".clip.{}.wav",
         {"ffmpeg audio mux failed, storing PCM audio instead: ffmpeg exited with exit status 1: "
          "no aac today"}},
        {"no ffmpeg", "clip.mp4", Ffmpeg::Hidden, mic, {}, "clip.mov", true, true, "sowt", "", {}},
        {"both sources mixed", "clip.mp4", Ffmpeg::Works, mic, sys, "clip.mp4", true, false, "",
         ".clip.{}.mix.wav", {}},
        {"both sources mixed, no ffmpeg", "clip.mp4", Ffmpeg::Hidden, mic, sys, "clip.mov", true,
         true, "sowt", "", {}},
        {"an empty microphone", "clip.mp4", Ffmpeg::Works, silent, {}, "clip.mp4", false, false,
         "", "", {"microphone delivered no audio"}},
        {"an empty microphone beside system audio", "clip.mp4", Ffmpeg::Works, silent, sys,
         "clip.mp4", true, false, "", ".clip.{}.system.wav", {"microphone delivered no audio"}},
        {"an empty system audio, no ffmpeg", "clip.mp4", Ffmpeg::Hidden, mic,
         Sound{0, 44100, 1, 440}, "clip.mov", true, true, "sowt", "",
         {"system audio delivered no audio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        watch(folder.path());
        // The script appends to this log, so without the removal the runs of earlier cases would
        // be counted again.
        fs::remove(tools.path() / "argv");
        use_ffmpeg(c.ffmpeg);
        ::qy::test::LogCapture warnings;
        Plan plan;
        plan.microphone = c.microphone;
        plan.system = c.system;
        Recorder rec = record(folder.path() / c.output, plan);

        const RecordingInfo info = QY_MUST(rec.stop());
        EXPECT_EQ(info.path, folder.path() / c.movie);
        EXPECT_EQ(info.has_audio, c.has_audio);
        // The payload, the WAV files and any mix or intermediate video must all be gone, whichever
        // branch was taken.
        EXPECT_EQ(folder.names(), std::vector<std::string>{c.movie});
        // Checks both directions at once: a .mov must carry the QuickTime brand and an .mp4 must
        // not.
        EXPECT_EQ(major_brand(info.path) == "qt  ", c.mov) << major_brand(info.path);
        const mp4::Movie movie = read_movie(info.path);
        ASSERT_TRUE(movie.video);
        EXPECT_EQ(movie.video->samples.size(), 15u);
        EXPECT_EQ(movie.audio ? movie.audio->codec : "", c.audio_codec);

        const auto runs = ffmpeg_runs();
        const std::string muxed = fmt::format(fmt::runtime(c.muxed), pid);
        // One run at most. A failed mux is not tried again, the recorder turns to PCM instead.
        ASSERT_EQ(runs.size(), muxed.empty() ? 0u : 1u);
        if (!muxed.empty()) {
            // Argument 12 is the file after the second -i, as the full list in
            // TheMuxIsAskedForExactly shows. The last argument is the requested output, even in
            // the case where the mux fails and the movie ends up under another name.
            EXPECT_EQ(runs[0][12], (folder.path() / muxed).string());
            EXPECT_EQ(runs[0].back(), (folder.path() / c.output).string());
        }
        const std::string text = warnings.text();
        for (const auto& w : c.warnings) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        // A case that expects no warnings must be entirely quiet, so a new warning on an ordinary
        // path fails the test.
        if (c.warnings.empty()) {
            EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
        }
    }
}

TEST_F(RecorderStop, TheMuxIsAskedForExactly) {
    Plan plan;
    // A tenth of a second of sound for half a second of video, so the audio is the shorter of the
    // two and the padding in the command matters.
    plan.microphone = Sound{4800};
    const fs::path output = dir.path() / "clip.mp4";
    Recorder rec = record(output, plan);
    QY_MUST(rec.stop());

    const std::string pid = std::to_string(::getpid());
    const std::string video = (dir.path() / (".clip." + pid + ".video.mp4")).string();
    const std::string wav = (dir.path() / (".clip." + pid + ".wav")).string();
    // The video is copied without encoding it again, and both inputs may be local files only. apad
    // extends the sound with silence without end, so -shortest and -t are what stop it: 15 frames
    // at 30 fps give 0.500000 seconds.
    const std::vector<std::string> want = {
        "-y", "-hide_banner", "-nostdin", "-loglevel", "error",
        "-protocol_whitelist", "file", "-i", video,
        "-protocol_whitelist", "file", "-i", wav,
        "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k",
        "-af", "apad", "-shortest", "-t", "0.500000", "-movflags", "+faststart", output.string()};
    ASSERT_EQ(ffmpeg_runs().size(), 1u);
    EXPECT_EQ(ffmpeg_runs()[0], want);
    // Both inputs were there while ffmpeg ran, and are gone now.
    const std::string during = folder_during_ffmpeg();
    EXPECT_NE(during.find(fs::path(video).filename().string()), std::string::npos) << during;
    EXPECT_NE(during.find(fs::path(wav).filename().string()), std::string::npos) << during;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(RecorderStop, TheMixReplacesItsSourcesBeforeTheMux) {
    Plan plan;
    // Half a second of mono at 48000 Hz beside one second of stereo at 44100 Hz. Each source
    // supplies one property of the mix: the microphone its rate, the system audio its channels and
    // its length.
    plan.microphone = Sound{24000, 48000, 1, 1000};
    plan.system = Sound{44100, 44100, 2, 440};
    Recorder rec = record(dir.path() / "clip.mp4", plan);
    QY_MUST(rec.stop());

    const std::string during = folder_during_ffmpeg();
    const std::string pid = std::to_string(::getpid());
    // This search does not hit the mix by accident, because there ".mix" stands between the
    // process id and ".wav".
    EXPECT_EQ(during.find(".clip." + pid + ".wav"), std::string::npos) << during;
    EXPECT_EQ(during.find(".system.wav"), std::string::npos) << during;
    EXPECT_NE(during.find(".clip." + pid + ".mix.wav"), std::string::npos) << during;
    // The mix: the higher rate, stereo, as long as the longer track.
    auto mixed = QY_MUST(wav::WavReader::open(audio_given_to_ffmpeg()));
    EXPECT_EQ(mixed.spec().sample_rate, 48000u);
    EXPECT_EQ(mixed.spec().channels, 2);
    // One second at 48000 Hz. The 44100 Hz track has to be resampled, and two frames of tolerance
    // absorb the rounding at its end.
    EXPECT_NEAR(static_cast<double>(mixed.frames()), 48000, 2);
}

TEST_F(RecorderStop, NoiseReductionIsForTheMicrophoneOnly) {
    struct Case {
        const char* name;
        bool microphone;
        bool changed;
    };
    for (const Case c : {Case{"system audio only", false, false}, Case{"microphone", true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        watch(folder.path());
        const Sound sound{48000, 48000, 1, 1000};
        Plan plan;
        // Asked for in both cases, so the source alone decides whether the samples change.
        plan.reduce_noise = true;
        (c.microphone ? plan.microphone : plan.system) = sound;
        Recorder rec = record(folder.path() / "clip.mp4", plan);
        QY_MUST(rec.stop());
        const auto given = wav_samples(audio_given_to_ffmpeg());
        // The untouched sound, made in one piece although it was fed in ten blocks. For system
        // audio the two must agree sample for sample.
        const auto recorded = capture::test::tone(sound.hz, sound.rate, 1, sound.frames);
        EXPECT_EQ(given != recorded, c.changed);
    }
}

TEST_F(RecorderStop, PcmIsCutToTheVideosLength) {
    // Without ffmpeg the samples go into the movie as they are, so they can be counted and
    // compared exactly.
    use_ffmpeg(Ffmpeg::Hidden);
    struct Case {
        const char* name;
        std::uint32_t fps;
        std::uint64_t frames;
        Sound sound;
        // Frames expected in the movie: the video's length times the audio rate, or the whole
        // sound if that is shorter. 15 frames at 30 fps are 0.5 s, and 0.5 × 48000 = 24000. In the
        // last case one second would allow 22050, but there are only 1000.
        std::uint64_t stored;
    };
    const Case cases[] = {
        {"half a second of a second", 30, 15, {48000, 48000, 2}, 24000},
        {"rounded, not cut down: 8000 / 7 = 1142.86", 7, 1, {8000, 8000, 1}, 1143},
        {"audio shorter than the video stays whole", 30, 30, {1000, 22050, 1}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        Plan plan;
        plan.fps = c.fps;
        plan.frames = c.frames;
        plan.microphone = c.sound;
        Recorder rec = record(folder.path() / "clip.mp4", plan);
        const RecordingInfo info = QY_MUST(rec.stop());
        EXPECT_EQ(info.path.filename(), "clip.mov");
        const mp4::Movie movie = read_movie(info.path);
        ASSERT_TRUE(movie.audio && movie.audio->pcm);
        EXPECT_EQ(movie.audio->pcm->rate, c.sound.rate);
        EXPECT_EQ(movie.audio->pcm->channels, c.sound.channels);
        EXPECT_EQ(pcm_frames(*movie.audio), c.stored);
        // The samples are the recorded ones.
        const int fd = ::open(info.path.c_str(), O_RDONLY);
        mp4::Bytes first;
        // Eight frames of 16-bit samples: 32 bytes in stereo, 16 in mono. The stored codec is
        // little-endian, so the bytes can be compared directly with samples in memory on a
        // little-endian machine.
        QY_MUST(mp4::read_at(fd, movie.audio->pcm->chunks[0].offset, 2 * c.sound.channels * 8, first));
        ::close(fd);
        const auto want = capture::test::tone(c.sound.hz, c.sound.rate, c.sound.channels, 8);
        EXPECT_EQ(std::memcmp(first.data(), want.data(), first.size()), 0);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"clip.mov"});
    }
}

TEST_F(RecorderStop, ALargeVideoIsCompletedInPlace) {
    struct Case {
        const char* name;
        // Passed to stop(). A payload larger than this is finished where it lies and becomes the
        // movie itself, while a smaller one is copied into a new file.
        std::uint64_t in_place_above;
        bool in_place;
    };
    for (const Case c : {Case{"above the threshold", 1000, true},
                         Case{"at most the threshold", k_in_place_payload, false}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ino_t payload = 0;
        Plan plan;
        // Notes the payload's inode while it still has its temporary name, since that name is gone
        // once stop() returns. The size check makes sure that the first case really exceeds its
        // threshold of 1000 bytes.
        plan.written = [&](std::uint64_t bytes) {
            EXPECT_GT(bytes, 1000u);
            for (const auto& name : folder.names())
                if (name.ends_with(".qypart")) payload = inode(folder.path() / name);
        };
        Recorder rec = record(folder.path() / "clip.mp4", plan);
        const RecordingInfo info = QY_MUST(rec.stop(c.in_place_above));
        ASSERT_NE(payload, 0u);
        // The same inode means that the movie is the payload file under a new name, a different
        // one that its contents were copied.
        EXPECT_EQ(inode(info.path) == payload, c.in_place);
        EXPECT_EQ(read_movie(info.path).video->samples.size(), 15u);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"clip.mp4"});
    }
}

// [SECTION] Measures and errors

TEST_F(RecorderStop, MeasuresTheVideoTrack) {
    Plan plan;
    plan.fps = 60;
    plan.frames = 300;
    plan.stride = 2;  // 300 samples over 600 periods of a 60 fps recording
    Recorder rec = record(dir.path() / "clip.mp4", plan);
    const RecordingInfo info = QY_MUST(rec.stop());
    EXPECT_EQ(info.frames, 300u);
    EXPECT_EQ(info.duration, std::chrono::seconds(10));
    // The rate is measured, not the 60 that was asked for: 600 periods at 60 per second last 10 s,
    // and 300 samples over 10 s make 30.
    EXPECT_FLOAT_EQ(info.fps, 30.0f);
    EXPECT_EQ(info.width, 32u);
    EXPECT_EQ(info.height, 24u);
    EXPECT_FALSE(info.has_audio);
}

TEST_F(RecorderStop, ARecordingWithoutFramesFailsAndLeavesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> capture_error;
        std::string want;
    };
    const Case cases[] = {
        {"the capture's error goes outermost", "screen capture failed: no monitors",
         "screen capture failed: no monitors: no frames were captured"},
        {"without one", std::nullopt, "no frames were captured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        Plan plan;
        plan.frames = 0;
        // Both sources deliver sound although there is no video, so the test can see that their
        // WAV files are deleted when the recording fails.
        plan.microphone = Sound{4800};
        plan.system = Sound{4800};
        plan.capture_error = c.capture_error;
        Recorder rec = record(folder.path() / "clip.mp4", plan);
        const auto stopped = rec.stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().to_string(), c.want);
        EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "the audio tracks went too";
        EXPECT_EQ(ffmpeg_runs().size(), 0u);

        // A stop that failed has still used up the recording. The second call gets an error of its
        // own, not the first one repeated.
        const auto again = rec.stop();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().to_string(), "recording is not running");
    }
}

TEST_F(RecorderStop, AFailedVideoWriteKeepsTheSamplesBeforeIt) {
    struct Case {
        const char* name;
        // Counted from zero, so it is also the number of samples written before the failure: 5
        // lets writes 0 to 4 through.
        int fail_at;  // the write that fails
        std::string error;  // of stop; empty: a movie of fail_at samples
    };
    const Case cases[] = {
        {"after five samples", 5, ""},
        {"at the first sample: nothing to keep", 0,
         "the recording was lost: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ::qy::test::LogCapture warnings;
        // Held by pointer, so that every copy of the write function counts on the same number.
        auto calls = std::make_shared<int>(0);
        Plan plan;
        plan.microphone = Sound{48000};
        plan.write = [calls, fail_at = c.fail_at](mp4::Mp4Writer& w,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::uint32_t duration, bool key) -> Result<void> {
            if ((*calls)++ == fail_at) return fail("No space left on device");
            return w.write_video_sample(bytes, duration, key);
        };
        Recorder rec = record(folder.path() / "clip.mp4", plan);
        // With at least one sample written, a failed write does not fail stop(): the movie ends at
        // that point, and the reason goes to the log.
        const auto info = rec.stop();
        if (!c.error.empty()) {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().to_string(), c.error);
            EXPECT_EQ(folder.names(), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_EQ(info->frames, 5u);
        EXPECT_TRUE(info->has_audio);
        EXPECT_EQ(read_movie(info->path).video->samples.size(), 5u);
        EXPECT_NE(warnings.text().find("the recording ends where writing failed: No space left on "
                                       "device"),
                  std::string::npos)
            << warnings.text();
        EXPECT_EQ(folder.names(), std::vector<std::string>{"clip.mp4"});
    }
}

// [SECTION] A full disk

std::uint64_t pages(std::uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// Fills `disk` so that only about `room` bytes stay free.
void leave_room(::qy::test::FullDisk& disk, std::uint64_t room) {
    // Filling first and then shrinking the filler gives an exact amount of free space without
    // knowing how much the file system itself uses.
    disk.fill();
    const fs::path filler = disk.path() / "filler";
    const std::uint64_t size = fs::file_size(filler);
    // The sizes are unsigned, so a room larger than the filler would wrap round to a huge size in
    // the subtraction below.
    ASSERT_GT(size, room);
    fs::resize_file(filler, size - room);
}

// 384000 bytes of samples and a 44-byte header make 384044, which pages() rounds up to 94 blocks
// of 4096, or 385024 bytes.
constexpr std::uint64_t k_wav_bytes = 2 * 48000 * 2 * 2 + 44;  // two seconds, stereo

// Each room is worked out from what must still be written after the disk fills: the buffered
// payload, then the WAV files, then a margin. A payload of 330000 bytes plus 48 takes 81 blocks,
// 331776 bytes.
struct DiskCase {
    const char* name;
    Ffmpeg ffmpeg;
    bool microphone, system;
    // Free bytes left once the video is encoded, given its payload's size.
    std::function<std::uint64_t(std::uint64_t payload)> room;
    const char* warning;
};

// A recording of 320 × 240 noise (large samples) whose disk fills once its
// video is encoded, as `c` says.
class RecorderStopFullDisk : public RecorderStop {
protected:
    Recorder record_on(::qy::test::FullDisk& disk, const DiskCase& c) {
        use_ffmpeg(c.ffmpeg);
        watch(disk.path());
        Plan plan;
        plan.width = 320;
        plan.height = 240;
        plan.noise = true;
        plan.frames = 10;  // about 330 KB
        // Two seconds each, far longer than the third of a second of video, so every WAV file has
        // the size k_wav_bytes counts on.
        if (c.microphone) plan.microphone = Sound{2 * 48000};
        if (c.system) plan.system = Sound{2 * 48000, 48000, 2, 440};
        // Capturing the disk and the case by reference works because record() calls this before it
        // returns.
        plan.written = [&](std::uint64_t payload) {
            // The copy of the payload must be what does not fit.
            EXPECT_GT(payload, 128u * 1024);
            leave_room(disk, c.room(payload));
        };
        return record(disk.path() / "clip.mp4", plan);
    }
};

TEST_F(RecorderStopFullDisk, WhatDoesNotFitCostsTheAudioNotTheVideo) {
    // The margins are smaller than the thing that must fail. A second copy of the payload is over
    // 128 KB and so cannot fit in 32 or 64 KB, and neither can a mix as long as its two tracks.
    // The small leftover is enough for the movie's index.
    const DiskCase cases[] = {
        {"room for the index, not for a copy", Ffmpeg::Hidden, false, false,
         [](std::uint64_t payload) { return pages(payload + 48) + 32 * 1024; },
         "completing the recording in place"},
        {"a copy of the video for the mux does not fit", Ffmpeg::Works, true, false,
         [](std::uint64_t payload) { return pages(payload + 48) + pages(k_wav_bytes) + 32 * 1024; },
         "could not add audio, saving video only"},
        {"the PCM movie does not fit", Ffmpeg::Hidden, true, false,
         [](std::uint64_t payload) { return pages(payload + 48) + pages(k_wav_bytes) + 64 * 1024; },
         "could not add audio, saving video only"},
        {"the mix does not fit", Ffmpeg::Works, true, true,
         // Room for the tracks only: the video fits once they are deleted.
         [](std::uint64_t) { return 2 * pages(k_wav_bytes) + 64 * 1024; },
         "could not mix audio tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::qy::test::FullDisk disk(8 << 20);
        QY_REQUIRE_FULL_DISK(disk);
        ::qy::test::LogCapture warnings;
        Recorder rec = record_on(disk, c);
        const auto info = rec.stop();
        ASSERT_TRUE(info) << info.error().to_string();
        // The requested name is kept even where a PCM movie was attempted, since what is saved in
        // the end is a plain MP4 without sound.
        EXPECT_EQ(info->path, disk.path() / "clip.mp4");
        EXPECT_FALSE(info->has_audio);
        EXPECT_EQ(ffprobe(info->path).streams, std::vector<std::string>{"video:h264"});
        EXPECT_EQ(disk.names(), std::vector<std::string>{"clip.mp4"});
        EXPECT_NE(warnings.text().find(c.warning), std::string::npos) << warnings.text();
    }
}

TEST_F(RecorderStopFullDisk, WithoutAnyRoomTheRecordingIsLostAndLeavesNothing) {
    ::qy::test::FullDisk disk(8 << 20);
    QY_REQUIRE_FULL_DISK(disk);
    // Every sample is still in the payload's buffer when the disk fills.
    const DiskCase c{"none", Ffmpeg::Hidden, false, false, [](std::uint64_t) { return 0; }, ""};
    Recorder rec = record_on(disk, c);
    // The payload file already exists under its hidden name, so the empty folder at the end proves
    // a deletion and not that nothing was ever created.
    ASSERT_EQ(disk.names().size(), 1u);
    const auto info = rec.stop();
    ASSERT_FALSE(info);
    // The first context is the outermost, the one that the error's text begins with.
    EXPECT_EQ(info.error().contexts().at(0), "the recording was lost");
    EXPECT_NE(info.error().to_string().find("No space left on device"), std::string::npos)
        << info.error().to_string();
    EXPECT_EQ(disk.names(), std::vector<std::string>{}) << "no hidden payload stays";
}

// [SECTION] Real audio

// Stops a recording of real audio from the PulseAudio test server: the
// microphone a pipe source playing 1 kHz, the system audio what is played
// into the null sink (440 Hz), the video frames sent at 30 per second.
TEST(RecorderStopPulse, BothTonesReachTheMovie) {
    if (const std::string why = capture::test::pulse_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (!::qy::test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const fs::path tone = dir.path() / "tone.wav";
    capture::test::write_tone_wav(tone, 440, 48000, 2, 3);
    // Created once, outside the loop, so the same source keeps playing through both cases. Its
    // fifo lies in this folder and not in the recording's, whose contents are checked.
    capture::test::PipeMicrophone microphone(dir.path(), 1000, 48000, 1);
    ASSERT_TRUE(microphone.running()) << "module-pipe-source did not load";

    struct Case {
        const char* name;
        bool ffmpeg;
        const char* movie;
        const char* audio;
    };
    for (const Case c : {Case{"muxed by ffmpeg", true, "clip.mp4", "audio:aac"},
                         Case{"stored as PCM", false, "clip.mov", "audio:pcm_s16le"}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ::unsetenv("QY_CAPTURE_FFMPEG");
        // The environment is shared by the whole process, and the tests above point it at their
        // script. Both variables have to be put right here for the real ffmpeg to be used or
        // hidden.
        if (c.ffmpeg)
            ::unsetenv("QY_CAPTURE_NO_FFMPEG");
        else
            ::setenv("QY_CAPTURE_NO_FFMPEG", "1", 1);
        const fs::path output = folder.path() / "clip.mp4";
        // The real clock, unlike in the tests above, because the sound arrives from the server in
        // real time.
        auto fed = test::fed_pipeline(output, 30, steady_time());
        Pipeline& p = fed.pipeline;
        // Picks the pipe source by its description, the QyTestMic that PipeMicrophone gave it, not
        // by its source name with the process id.
        p.microphone = QY_MUST(QY_MUST(audio::AudioRecorder::spawn(audio::Microphone{"QyTestMic"},
                                                                   temp_sibling(output, "wav"),
                                                                   p.shared->paused))
                                   .ready());
        p.system = QY_MUST(QY_MUST(audio::AudioRecorder::spawn(audio::SystemAudio{},
                                                               temp_sibling(output, "system.wav"),
                                                               p.shared->paused))
                               .ready());
        // paplay returns only when the three-second tone has been played, so it needs a thread of
        // its own beside the loop that sends the frames.
        std::thread player([&] {
            EXPECT_EQ(std::system(("paplay --device=qy_speakers " + tone.string()).c_str()), 0);
        });
        p.begin();
        const auto begun = SteadyClock::now();
        constexpr std::uint64_t k_periods = 90;  // 3 s
        for (std::uint64_t idx = 0; idx < k_periods; ++idx) {
            // Each deadline is counted from the start and not from the previous frame, so a late
            // wake-up does not add to the next ones: frame 45 is due at 1.5 s however late frame
            // 44 was.
            std::this_thread::sleep_until(begun + idx * 1s / 30);  // the test double's pacing: 30 frames a second
            ASSERT_TRUE(fed.frames.send(test::frame_msg(64, 48, idx)));
        }
        // The last frame goes out at about 2.97 s. Waiting out its period lets the sound reach the
        // three seconds that the end index claims for the video.
        std::this_thread::sleep_until(begun + 3s);  // the end comes at 3 s
        ASSERT_TRUE(fed.frames.send(Msg{Msg::End{k_periods}}));
        Recorder rec({output, "QyTestMic", {}, {}, {}, 30, false, false, true, false},
                     std::move(fed.pipeline));
        const RecordingInfo info = QY_MUST(rec.stop());
        player.join();

        EXPECT_EQ(info.path, folder.path() / c.movie);
        EXPECT_TRUE(info.has_audio);
        EXPECT_EQ(folder.names(), std::vector<std::string>{c.movie});
        const Probed probed = ffprobe(info.path);
        EXPECT_EQ(probed.streams, (std::vector<std::string>{"video:h264", c.audio}));
        EXPECT_NEAR(probed.duration, 3.0, 0.1);
        ASSERT_EQ(probed.durations.size(), 2u);
        // Holds for both containers: the sound may neither outlast the video nor stop noticeably
        // before it.
        EXPECT_NEAR(probed.durations[1], probed.durations[0], 0.1) << "audio as long as the video";
        const double mic = capture::test::band_level_db(info.path, 1000);
        const double played = capture::test::band_level_db(info.path, 440);
        // The yardstick for silence: 2500 Hz is no whole multiple of 440 or 1000, so harmonics of
        // the two tones do not fall on it. A lead of 20 dB means a hundred times the power.
        const double quiet = capture::test::band_level_db(info.path, 2500);
        EXPECT_GT(mic, quiet + 20) << mic << " dB at 1 kHz, " << quiet << " dB at 2.5 kHz";
        EXPECT_GT(played, quiet + 20) << played << " dB at 440 Hz, " << quiet << " dB at 2.5 kHz";
    }
}

}  // namespace
}  // namespace qy::capture::video::recorder
