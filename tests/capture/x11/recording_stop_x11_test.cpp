// A whole recording of a real X server with real audio: started, pointer
// moved and a button held with xdotool, stopped into a movie whose streams,
// tones and frames are read back.

#include "capture/audio_tone.hpp"
#include "capture/movie_probe.hpp"
#include "capture/pulse_fixtures.hpp"
#include "capture/recorder_fixtures.hpp"
#include "capture/video/overlay.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "capture/video_test_util.hpp"
#include "capture/x11/x11_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qy::capture::video::recorder {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int distance(core::Rgba8 a, core::Rgba8 b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The fixture window fills the frame with one colour; this corner is far
// from every place the pointer goes.
core::Rgba8 background(const core::RgbaImage& f) { return f.pixel(630, 10); }

// Pixels just right of and below the pointer position that differ clearly
// from the background: the arrow's white body and black outline.
int sprite_pixels(const core::RgbaImage& f, int x, int y) {
    const core::Rgba8 bg = background(f);
    int n = 0;
    for (int dy = 1; dy < 18; ++dy)
        for (int dx = 1; dx < 10; ++dx)
            if (distance(f.pixel(x + dx, y + dy), bg) > 90) ++n;
    return n;
}

// Whether the left-button dot covers the point up and left of the pointer
// (inside the dot, outside the arrow): closer to gold over the background
// than to the background.
bool gold_dot(const core::RgbaImage& f, int x, int y) {
    const core::Rgba8 bg = background(f), seen = f.pixel(x - 10, y - 10);
    const auto& gold = overlay::k_left_click_color;
    auto mixed = [&](int k, std::uint8_t b) {
        return static_cast<std::uint8_t>(0.38 * gold[k] + 0.62 * b + 0.5);
    };
    const core::Rgba8 dotted{mixed(0, bg.r), mixed(1, bg.g), mixed(2, bg.b), 255};
    return distance(seen, dotted) < distance(seen, bg);
}

// Where the pointer goes, in the order it goes there.
struct Place {
    int x, y;
};
constexpr Place k_places[] = {{160, 120}, {420, 300}, {520, 380}};

// What one frame shows: the place whose arrow it has (-1: none or several)
// and whether the dot is there.
struct Seen {
    double t;
    int place = -1;
    bool dot = false;
};

Seen look(const core::RgbaImage& f, double t) {
    Seen s{t};
    for (int i = 0; i < 3; ++i) {
        if (sprite_pixels(f, k_places[i].x, k_places[i].y) < 20) continue;
        s.place = s.place < 0 ? i : -2;
    }
    if (s.place >= 0) s.dot = gold_dot(f, k_places[s.place].x, k_places[s.place].y);
    return s;
}

TEST(RecordingStopX11, ThreeSecondsWithPointerClicksAndBothTones) {
    if (const std::string why = capture::test::pulse_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (!::qy::test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    ::unsetenv("QY_CAPTURE_FFMPEG");
    ::unsetenv("QY_CAPTURE_NO_FFMPEG");
    auto client = capture::test::start_client({"--window", "0", "0", "640", "480", "--animate"});
    ASSERT_TRUE(client) << "the fixture client did not start";
    test::TempDir dir, tools;
    capture::test::PipeMicrophone microphone(tools.path(), 1000, 48000, 1);
    ASSERT_TRUE(microphone.running()) << "module-pipe-source did not load";
    const fs::path played = tools.path() / "tone.wav";
    capture::test::write_tone_wav(played, 440, 48000, 2, 3.5);
    ASSERT_EQ(capture::test::run({"xdotool", "mousemove", "40", "40"}), 0);

    // Samples the encoder has written, so the gesture can wait for frames
    // of each of its steps however slowly this machine grabs.
    auto written = std::make_shared<std::atomic<int>>(0);
    PipelineEnv env = test::counting_encoder([written](std::uint32_t) { ++*written; });
    RecordOptions options;
    options.output = dir.path() / "clip.mp4";
    options.region = {0, 0, 640, 480};
    options.fps = 30;
    options.record_cursor = true;
    options.highlight_clicks = true;
    options.microphone_device = "QyTestMic";
    options.system_audio = true;
    auto rec = Recorder::start(options, std::move(env));
    ASSERT_TRUE(rec) << rec.error().to_string();
    std::thread player([&] {
        EXPECT_EQ(std::system(("paplay --device=qy_speakers " + played.string()).c_str()), 0);
    });

    auto now = [&] { return test::seconds(rec->elapsed()); };
    // A step of the gesture, then frames of it: with three frames queued and
    // one held back, the fifth sample after the step was grabbed after it.
    struct Step {
        double begun = 0, done = 0;  // recording time
    };
    auto step = [&](std::vector<std::string> args, std::chrono::milliseconds at_least) {
        Step s{now()};
        args.insert(args.begin(), "xdotool");
        EXPECT_EQ(capture::test::run(args), 0);
        s.done = now();
        const int before = written->load();
        const auto until = SteadyClock::now() + at_least;
        while (written->load() < before + 5 || SteadyClock::now() < until)
            std::this_thread::sleep_for(2ms);  // the poll's period: the recorder's threads
        return s;
    };
    step({"mousemove", "160", "120"}, 400ms);
    step({"mousemove", "420", "300"}, 200ms);
    const Step down = step({"mousedown", "1"}, 600ms);
    const Step up = step({"mouseup", "1"}, 400ms);  // the ripple is over after 0.35 s
    step({"mousemove", "520", "380"}, 200ms);
    while (now() < 3.0) std::this_thread::sleep_for(2ms);  // until 3 s on the recording's clock
    const double stopped_at = now();
    const auto info = rec->stop();
    player.join();
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->path, options.output);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"clip.mp4"});

    const auto probed = capture::test::ffprobe(info->path);
    EXPECT_EQ(probed.streams, (std::vector<std::string>{"video:h264", "audio:aac"}));
    // 3 s, or longer when a slow machine made the gesture wait for frames;
    // the capture sees the stop a little after it was asked for.
    EXPECT_GE(probed.duration, stopped_at - 0.2);
    EXPECT_LE(probed.duration, stopped_at + 0.5);
    RecordProperty("recorded_seconds", fmt::format("{:.2f}", stopped_at));
    ASSERT_EQ(probed.durations.size(), 2u);
    EXPECT_NEAR(probed.durations[1], probed.durations[0], 0.1) << "audio as long as the video";
    const double mic = capture::test::band_level_db(info->path, 1000);
    const double system = capture::test::band_level_db(info->path, 440);
    const double quiet = capture::test::band_level_db(info->path, 2500);
    EXPECT_GT(mic, quiet + 20) << mic << " dB at 1 kHz, " << quiet << " dB at 2.5 kHz";
    EXPECT_GT(system, quiet + 20) << system << " dB at 440 Hz, " << quiet << " dB at 2.5 kHz";

    auto reader = QY_MUST(reader::VideoReader::open(info->path));
    EXPECT_EQ(reader.info().width, 640u);
    EXPECT_EQ(reader.info().height, 480u);
    std::vector<Seen> seen;
    // For a person to look at: the first frame of each place, and of the
    // press, at half size.
    core::RgbaImage sheet = QY_MUST(core::RgbaImage::create(4 * 320, 240));
    int pasted = 0;
    for (std::uint64_t i = 0; i < reader.times().size(); ++i) {
        const core::RgbaImage frame = QY_MUST(reader.frame(i));
        seen.push_back(look(frame, double(reader.times()[i]) / reader.timescale()));
        const Seen& s = seen.back();
        const int slot = s.place < 0 ? -1 : s.place + (s.place >= 1) - (s.place == 1 && s.dot);
        if (slot < 0 || (pasted & (1 << slot))) continue;
        pasted |= 1 << slot;
        for (std::uint32_t y = 0; y < 240; ++y)
            for (std::uint32_t x = 0; x < 320; ++x)
                sheet.set_pixel(std::uint32_t(slot) * 320 + x, y, frame.pixel(2 * x, 2 * y));
    }
    capture::test::write_png(sheet, "recording_stop_x11.png");
    std::string shown;  // the frames as "time place dot" for the messages
    for (const Seen& s : seen) shown += fmt::format("{:.2f}:{}{} ", s.t, s.place, s.dot ? "*" : "");
    SCOPED_TRACE(shown);

    // The places come in order, each seen; the dot shows at the second
    // place only, while the button is held (a frame's time may lag the
    // recording time by a skipped period or two).
    int last = -1;
    bool at[3] = {};
    int held = 0, dotted = 0;
    for (const Seen& s : seen) {
        if (s.place < 0) continue;
        EXPECT_GE(s.place, last) << "at " << s.t;
        last = s.place;
        at[s.place] = true;
        if (s.dot) {
            EXPECT_EQ(s.place, 1) << "a dot at " << s.t;
            EXPECT_GT(s.t, down.begun - 0.1) << "a dot before the press";
            EXPECT_LT(s.t, up.done + 0.1) << "a dot after the release";
        }
        if (s.t > down.done + 0.1 && s.t < up.begun) {
            ++held;
            dotted += s.dot;
        }
    }
    EXPECT_TRUE(at[0] && at[1] && at[2]);
    EXPECT_GE(held, 1);
    EXPECT_GE(dotted, held * 9 / 10) << "the dot stays while the button is held";
}

}  // namespace
}  // namespace qy::capture::video::recorder
