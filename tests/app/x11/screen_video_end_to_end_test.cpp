// A screen recording as a user makes one from the main window: Capture ▸
// Screen Video, the real helper's overlay dragged, Enter, Record on its
// toolbar, Stop once the toolbar's clock shows ten seconds, and the movie
// opened in its tab played back by ffprobe with a frame for every period.
// With a PulseAudio server (PULSE_SERVER) the system audio is recorded too.

#include "app_fixture.hpp"
#include "capture/movie_probe.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_overlay = "Quillotype Capture";
constexpr const char* k_toolbar = "Quillotype Recorder";
// Where the toolbar's first button stands in its window: the panel's
// padding (10, 8), then a row of 34-point buttons centred in 42 points.
constexpr int k_record_x = 60, k_stop_x = 27, k_button_y = 29;

// What ffprobe counts in the first video stream: frames decoded, the frame
// rate it plays at, its duration.
struct Counted {
    std::uint64_t frames = 0;
    double fps = 0, duration = 0;
};

Counted count_frames(const fs::path& movie) {
    const auto run = ::qy::test::run_tool(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames,avg_frame_rate,duration", "-of", "default=nw=1", movie.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    Counted out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("nb_read_frames=")) out.frames = std::stoull(line.substr(15));
        if (line.starts_with("duration=")) out.duration = std::atof(line.c_str() + 9);
        if (line.starts_with("avg_frame_rate=")) {
            int num = 0, den = 1;
            if (std::sscanf(line.c_str() + 15, "%d/%d", &num, &den) == 2 && den > 0)
                out.fps = double(num) / den;
        }
    }
    return out;
}

// The first video stream's samples: when each starts and how many frame
// periods of `fps` it lasts.
struct Sample {
    double at = 0;
    long periods = 0;
    double exact = 0;  // the length in periods before rounding
};

std::vector<Sample> samples(const fs::path& movie, double fps) {
    const auto run = ::qy::test::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                           "-show_entries", "packet=pts_time,duration_time", "-of",
                                           "csv=p=0", movie.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<Sample> out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        double at = 0, length = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &at, &length) != 2) continue;
        out.push_back({at, std::lround(length * fps), length * fps});
    }
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
    return out;
}

TEST(ScreenVideoEndToEnd, TenSecondsFromTheCaptureMenuPlayWithAFrameForEveryPeriod) {
    // Warnings only: a recording that loses its audio says why.
    ::setenv("QUILLOTYPE_LOG", "warn", 1);
    const qy::test::Records records;
    const bool audio = std::getenv("PULSE_SERVER") != nullptr;
    if (!audio) std::cout << "no PULSE_SERVER: recording without audio\n";
    // A moving scene under the region.
    auto client =
        qy::capture::test::start_client({"--window", "300", "250", "400", "300", "--animate"});
    ASSERT_TRUE(client);
    AppRun app;
    app.controller = std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(app.start({}, false, [&](shell::Settings& s) {
        s.hide_while_capturing = true;
        s.show_capture_help = false;
        for (auto& p : s.presets)
            if (p.name == "Screen Video") p.video.system_audio = audio;
    }));
    app.frame(2);

    ASSERT_TRUE(app.h->click_item(app.id, "menu:Capture"));
    ASSERT_TRUE(app.h->click_item(app.id, "Screen Video"));
    ASSERT_TRUE(pump_until(app, [&] { return records.handled_since(k_overlay); }))
        << "the overlay never drew";
    ASSERT_TRUE(qy::test::xdotool_drag(records, k_overlay, {160, 120}, {1120, 660}, 2, true));
    ASSERT_EQ(qy::test::run_command({"xdotool", "key", "Return"}), 0);

    const std::string toolbar_name = "^" + std::string(k_toolbar) + "$";
    // The toolbar waits for Record, then counts down and records.
    std::optional<std::array<int, 4>> bar;
    ASSERT_TRUE(pump_until(app, [&] {
        return records.count(qy::test::Records::frame_record(k_toolbar)) >= 2 &&
               (bar = qy::capture::test::window_geometry(toolbar_name)).has_value();
    })) << "no recorder toolbar";
    ASSERT_TRUE(qy::test::window_click(records, k_toolbar, (*bar)[0] + k_record_x,
                                       (*bar)[1] + k_button_y));
    // Ten seconds or more: a loaded machine may draw the toolbar too late
    // for one particular second.
    ASSERT_TRUE(pump_until(app, [&] { return records.recording_shown().seconds >= 10; }, 120))
        << "the toolbar's clock never showed ten seconds";
    bar = qy::capture::test::window_geometry(toolbar_name);
    ASSERT_TRUE(bar);
    ASSERT_TRUE(qy::test::window_click(records, k_toolbar, (*bar)[0] + k_stop_x,
                                       (*bar)[1] + k_button_y));

    const model::VideoDoc* tab = nullptr;
    ASSERT_TRUE(pump_until(app, [&] {
        for (const auto& item : app.app->model.tabs.items)
            if ((tab = std::get_if<model::VideoDoc>(&item))) return true;
        return false;
    }, 120)) << "no recording arrived";
    ASSERT_TRUE(fs::exists(tab->path)) << tab->path;

    const auto probed = qy::capture::test::ffprobe(tab->path);
    const std::vector<std::string> streams =
        audio ? std::vector<std::string>{"video:h264", "audio:aac"} : std::vector<std::string>{"video:h264"};
    EXPECT_EQ(probed.streams, streams);
    const Counted video = count_frames(tab->path);
    std::cout << "recorded " << video.frames << " frames in " << video.duration << " s at "
              << video.fps << " fps\n";
    // Stopped a moment after the clock showed ten seconds.
    EXPECT_GE(video.duration, 10.0);
    EXPECT_LT(video.duration, 12.0);
    // Every sample lasts whole frame periods and together they fill the
    // length: no frame is lost, a period the recorder skipped is filled by
    // the frame before it. The last one also stands for the part-period
    // between its grab and the Stop.
    const auto list = samples(tab->path, 30);
    ASSERT_EQ(list.size(), video.frames);
    long periods = 0, skipped = 0;
    std::ostringstream where;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_NEAR(list[i].exact, double(list[i].periods), 0.01) << "at " << list[i].at;
        EXPECT_GE(list[i].periods, 1) << "at " << list[i].at;
        EXPECT_NEAR(list[i].at * 30, double(periods), 0.01) << "a gap before " << list[i].at;
        periods += list[i].periods;
        // The last frame may hold one period more for the Stop's part-period;
        // beyond that, as elsewhere, the periods the recorder skipped.
        const long allowed = i + 1 < list.size() ? 1 : 2;
        if (list[i].periods > allowed) {
            skipped += list[i].periods - allowed;
            where << " " << list[i].at << " s (" << list[i].periods << " periods)";
        }
    }
    EXPECT_NEAR(double(periods), video.duration * 30, 0.5);
    // How many periods the recorder skipped depends on the machine's load:
    // told, not judged (the recording benchmark judges it).
    std::cout << "skipped " << skipped << " of " << periods << " periods" << where.str() << "\n";
    RecordProperty("skipped_periods", static_cast<int>(skipped));
    if (audio) {
        ASSERT_EQ(probed.durations.size(), 2u);
        EXPECT_NEAR(probed.durations[1], probed.durations[0], 0.1) << "audio and video lengths differ";
    }
}

}  // namespace
}  // namespace qy::app::test
