// Captures through helpers started ahead: the capture controller with the
// real helper program, a helper waiting on its request pipe before each
// capture, and what happens when that helper died, hangs, or is still
// warming up when the capture comes.

#include "app/capture/controller.hpp"
#include "app/capture/helper/recorder_layout.hpp"
#include "app/capture/helper/recorder_window.hpp"
#include "app/capture/warm_helper.hpp"
#include "capture/screen/monitors.hpp"
#include "app/shell/settings.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/basics/readiness.hpp"
#include "core/basics/temp_files.hpp"
#include "core/export/open.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>
#include <ctime>
#include <vector>

namespace qy::app::capture_ui {
namespace {

namespace fs = std::filesystem;
using helper::ImageResult;
using qy::capture::test::eventually;
using qy::capture::test::run;

constexpr const char* k_waiting = "capture helper waiting";
constexpr const char* k_handed = "capture request handed over";

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The top-left of the recorder toolbar on the screen, once it is shown.
std::optional<std::array<int, 2>> toolbar_place() {
    auto child = qy::capture::test::Child::spawn(
        {"sh", "-c",
         "for w in $(xdotool search --onlyvisible --name '^Quillotype Recorder$'); do "
         "xdotool getwindowgeometry --shell $w; done"});
    if (!child) return std::nullopt;
    std::array<int, 2> at{};
    int seen = 0;
    while (auto line = child->read_line(std::chrono::seconds(10))) {
        if (line->starts_with("X=")) at[0] = std::stoi(line->substr(2)), ++seen;
        if (line->starts_with("Y=")) at[1] = std::stoi(line->substr(2)), ++seen;
    }
    child->wait_exit();
    if (seen != 2) return std::nullopt;
    return at;
}

core::CapturePreset preset(core::SelectionKind selection) {
    return core::CapturePreset::make("Warm", core::CaptureMode::Image, std::move(selection));
}

class WarmHelperX11 : public ::testing::Test {
protected:
    static constexpr const char* k_overlay = "Quillotype Capture";

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        readiness::enable();
        ::setenv("QUILLOTYPE_LOG", "off", 1);
        m_settings.hide_while_capturing = false;
        m_settings.show_capture_help = false;
        m_controller = std::make_unique<HelperCaptures>(HelperProgram{QY_PROGRAM, true});
        m_controller->attach(CaptureHooks{[] {}, [] {}});
    }
    void TearDown() override {
        if (m_warm) end_warm_helper(*m_warm);
        m_controller.reset();
        for (const auto& path : m_pictures) fs::remove(path);
    }

    // The helper started ahead once it waits on its pipe, warmed up.
    std::optional<pid_t> waiting_helper() {
        std::optional<pid_t> pid;
        const bool waits = eventually(
            [&] {
                pid = m_controller->warm_helper_pid();
                if (!pid) return false;
                std::ifstream in(m_records.path());
                const std::string record = std::to_string(*pid) + " " + k_waiting;
                for (std::string line; std::getline(in, line);)
                    if (line == record) return true;
                return false;
            },
            std::chrono::seconds(90));
        return waits ? pid : std::nullopt;
    }

    // Whether the helper reported that it had warmed up and waits.
    bool reported_waiting(pid_t pid) { return reported(pid, k_waiting); }
    bool reported(pid_t pid, std::string_view what) {
        std::ifstream in(m_records.path());
        const std::string record = std::to_string(pid) + " " + std::string(what);
        for (std::string line; std::getline(in, line);)
            if (line == record) return true;
        return false;
    }

    // Starts a capture for `p` and waits for its one answer.
    std::optional<HelperResponse> capture(const core::CapturePreset& p) {
        m_controller->start(p, m_settings);
        std::vector<CaptureEvent> events;
        const bool answered = eventually(
            [&] {
                for (auto& e : m_controller->poll()) events.push_back(std::move(e));
                return !events.empty();
            },
            std::chrono::seconds(90));
        if (!answered || events.size() != 1) return std::nullopt;
        if (const auto* image = std::get_if<ImageResult>(&events.front().response))
            m_pictures.push_back(image->path);
        return std::move(events.front().response);
    }

    // A region capture whose overlay draws and is cancelled with Escape:
    // the helper answers that it was cancelled.
    void cancel_a_region_capture() {
        run({"xdotool", "mousemove", "300", "300"});
        const auto from = m_records.mark();
        m_controller->start(preset(core::SelectionKind::Region{}), m_settings);
        ASSERT_TRUE(m_records.wait_handled(k_overlay, from, std::chrono::seconds(60)))
            << "the overlay never drew";
        ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
        std::vector<CaptureEvent> events;
        ASSERT_TRUE(eventually([&] {
            for (auto& e : m_controller->poll()) events.push_back(std::move(e));
            return !events.empty();
        }, std::chrono::seconds(60)));
        EXPECT_TRUE(std::holds_alternative<helper::response::Cancelled>(events.front().response))
            << helper::encode_response(events.front().response);
    }

    // A warm helper of the test's own, beside the controller's, ended with
    // the test; and a fresh folder for what it writes.
    WarmHelper* own_warm_helper() {
        auto warm = start_warm_helper(QY_PROGRAM);
        EXPECT_TRUE(warm) << warm.error().to_string();
        if (!warm) return nullptr;
        m_warm = *warm;
        return &*m_warm;
    }
    static fs::path fresh_dir(const std::string& name) {
        const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }

    // Hands `warm` a recording of `region` for `seconds` into `dir`, started
    // without a countdown, and waits until the toolbar shows on the window
    // opened ahead.
    void record_on_the_window_opened_ahead(WarmHelper& warm, core::IRect region, std::uint32_t seconds,
                                           const fs::path& dir) {
        helper::RecordRequest r;
        r.region = region;
        r.video.fps = 30;
        r.video.max_duration_secs = seconds;
        r.video.countdown = false;
        r.output = (dir / "recording.mp4").string();
        r.auto_start = true;
        const auto handed = hand_request(warm, helper::encode_request(helper::HelperRequest(r)));
        ASSERT_TRUE(handed) << handed.error().to_string();
        const pid_t pid = warm.pid;
        ASSERT_TRUE(eventually([&] { return reported(pid, "session window opened ahead shown"); },
                               std::chrono::seconds(60)))
            << "the toolbar did not use the window opened ahead";
    }

    // The recording's answer names a movie of `width` × `height` that exists.
    static void expect_movie(WarmHelper& warm, std::uint32_t width, std::uint32_t height) {
        auto answer = collect_warm_answer(warm);
        ASSERT_TRUE(answer) << answer.error().to_string();
        const auto* video = std::get_if<helper::response::Video>(&*answer);
        ASSERT_TRUE(video) << helper::encode_response(*answer);
        EXPECT_EQ(video->width, width);
        EXPECT_EQ(video->height, height);
        EXPECT_TRUE(fs::exists(video->path)) << video->path;
    }

    static core::RgbaImage picture(const HelperResponse& answer) {
        const auto* image = std::get_if<ImageResult>(&answer);
        EXPECT_TRUE(image) << helper::encode_response(answer);
        if (!image) return {};
        auto opened = core::export_::open_image(image->path);
        EXPECT_TRUE(opened) << opened.error().to_string();
        return opened ? std::move(*opened) : core::RgbaImage();
    }

    qy::test::Records m_records;
    shell::Settings m_settings;
    std::unique_ptr<HelperCaptures> m_controller;
    std::vector<std::string> m_pictures;
    std::optional<WarmHelper> m_warm;
};

// The helper that waited since before the window opened freezes the screen
// with the window on it, and answers as a helper started for the request.
TEST_F(WarmHelperX11, FreezesTheScreenOfTheCaptureAndAnswersAsAHelperStartedForIt) {
    const auto warm = waiting_helper();
    ASSERT_TRUE(warm) << "no helper started ahead";
    // The screen changes after the warm-up: a window of known pixels.
    auto client =
        qy::capture::test::start_client({"--window", "40", "30", "320", "200", "--pattern"});
    ASSERT_TRUE(client);
    const auto handed = readiness::count(k_handed);
    const auto answer = capture(preset(core::SelectionKind::Fullscreen{}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(readiness::count(k_handed), handed + 1) << "not served by the helper started ahead";
    EXPECT_TRUE(eventually([&] { return process_gone(*warm); })) << "the helper that served stays";
    const core::RgbaImage warm_shot = picture(*answer);
    ASSERT_FALSE(warm_shot.empty());
    for (const auto& [x, y] : {std::pair{10u, 10u}, {200u, 150u}, {319u, 199u}}) {
        const auto want = qy::capture::test::pattern_at(x, y);
        const auto px = warm_shot.pixel(40 + x, 30 + y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{px.r, px.g, px.b, px.a}), want) << x << "," << y;
    }

    // The same request to a helper started for it.
    const auto request = build_request(preset(core::SelectionKind::Fullscreen{}), m_settings,
                                       core::temp_dir(), static_cast<std::uint32_t>(::getpid()));
    auto cold = run_helper(request, HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(cold) << cold.error().to_string();
    if (const auto* image = std::get_if<ImageResult>(&*cold)) m_pictures.push_back(image->path);
    const auto& w = std::get<ImageResult>(*answer);
    const auto* c = std::get_if<ImageResult>(&*cold);
    ASSERT_TRUE(c) << helper::encode_response(*cold);
    EXPECT_EQ(w.region, c->region);
    EXPECT_EQ(w.scale, c->scale);
    EXPECT_EQ(w.capture_type, c->capture_type);
    EXPECT_EQ(w.app_name, c->app_name);
    EXPECT_EQ(w.window_title, c->window_title);
    const core::RgbaImage cold_shot = picture(*cold);
    EXPECT_TRUE(warm_shot.bytes().size() == cold_shot.bytes().size() &&
                std::equal(warm_shot.bytes().begin(), warm_shot.bytes().end(),
                           cold_shot.bytes().begin()))
        << "the two helpers froze different screens";
}

// Killed or stopped while it waits: the capture starts a helper of its own,
// and a new one waits for the next capture.
TEST_F(WarmHelperX11, ADeadOrHungHelperIsReplacedAndTheCaptureStillHappens) {
    for (const int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "hung");
        const auto warm = waiting_helper();
        ASSERT_TRUE(warm) << "no helper started ahead";
        ASSERT_EQ(::kill(*warm, sig), 0);
        const auto handed = readiness::count(k_handed);
        const auto answer = capture(preset(core::SelectionKind::Fullscreen{}));
        ASSERT_TRUE(answer);
        EXPECT_FALSE(picture(*answer).empty());
        EXPECT_EQ(readiness::count(k_handed), handed) << "handed to the helper that was gone";
        EXPECT_TRUE(eventually([&] { return process_gone(*warm); })) << "the hung helper stays";
        const auto next = waiting_helper();
        ASSERT_TRUE(next);
        EXPECT_NE(*next, *warm);
    }
}

// Two captures in a row, the second one handed to the next helper while it
// is still starting up.
TEST_F(WarmHelperX11, TwoCapturesInARowTheSecondDuringTheWarmUp) {
    const auto first_pid = waiting_helper();
    ASSERT_TRUE(first_pid);
    const auto first = capture(preset(core::SelectionKind::Fullscreen{}));
    ASSERT_TRUE(first);
    EXPECT_FALSE(picture(*first).empty());
    // The next helper is started a moment after the first took its request:
    // the second capture comes as soon as there is one, while it warms up.
    std::optional<pid_t> next;
    ASSERT_TRUE(eventually([&] {
        next = m_controller->warm_helper_pid();
        return next && next != first_pid;
    }, std::chrono::seconds(60)));
    const auto handed = readiness::count(k_handed);
    const auto second = capture(preset(core::SelectionKind::Fullscreen{}));
    ASSERT_TRUE(second);
    EXPECT_FALSE(picture(*second).empty());
    EXPECT_EQ(readiness::count(k_handed), handed + 1) << "the starting helper was not used";
    EXPECT_TRUE(eventually([&] { return process_gone(*next); }));
    EXPECT_FALSE(reported_waiting(*next)) << "the request came after the warm-up, not during it";
}

// A region capture handed to a helper while it warms up, once it has opened
// the toolbar's hidden window and before the overlay's (the request comes
// while that window is first drawn): the overlay comes up on the screen
// and answers. The toolbar's window once stayed open beside the overlay's
// then, and the helper died on the overlay's first frame.
TEST_F(WarmHelperX11, ARegionCaptureBetweenTheWarmUpsWindowsShowsTheOverlay) {
    std::optional<pid_t> pid;
    ASSERT_TRUE(eventually([&] {
        pid = m_controller->warm_helper_pid();
        return pid && reported(*pid, "toolbar window opened ahead");
    }, std::chrono::seconds(90)));
    const auto handed = readiness::count(k_handed);
    ASSERT_NO_FATAL_FAILURE(cancel_a_region_capture());
    EXPECT_EQ(readiness::count(k_handed), handed + 1) << "the warming helper was not used";
    EXPECT_FALSE(reported_waiting(*pid)) << "the request came after the warm-up, not during it";
}

// The request pipe of a waiting helper: the temporary folder's sweep keeps
// it however old while the helper lives, and removes it once the helper was
// killed with nobody left to remove it; the next capture still happens.
TEST_F(WarmHelperX11, TheSweepRemovesTheRequestPipeOnlyOnceItsHelperIsGone) {
    const auto warm = waiting_helper();
    ASSERT_TRUE(warm);
    std::ifstream cmdline("/proc/" + std::to_string(*warm) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    ASSERT_EQ(args.size(), 3u);
    const fs::path pipe = args[2];
    ASSERT_EQ(pipe.parent_path(), core::temp_dir());
    const auto age = [&] {
        struct timespec t[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
        return ::utimensat(AT_FDCWD, pipe.c_str(), t, 0) == 0;
    };
    ASSERT_TRUE(age());
    core::sweep_temp_dir(3600);
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipe))) << "removed under a waiting helper";
    EXPECT_FALSE(process_gone(*warm));

    ASSERT_EQ(::kill(*warm, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return process_gone(*warm); }));
    // Its threads may still be on their way out after the main one, the
    // pipe open in them: the lock goes with the last.
    EXPECT_TRUE(eventually([&] {
        if (!age()) return true;  // gone
        core::sweep_temp_dir(3600);
        return !fs::exists(fs::symlink_status(pipe));
    })) << "the dead helper's pipe stays";
    const auto answer = capture(preset(core::SelectionKind::Fullscreen{}));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(picture(*answer).empty());
}

// The overlay on the windows opened ahead: shown, drawn, and Escape cancels.
TEST_F(WarmHelperX11, OverlayOnTheWindowsOpenedAheadAnswers) {
    ASSERT_TRUE(waiting_helper());
    ASSERT_NO_FATAL_FAILURE(cancel_a_region_capture());
}

// A Record request to a helper that waited: the toolbar is the window it
// opened ahead, shown beside the region where a toolbar opened for the
// request would be, and the recording it starts ends in a movie.
TEST_F(WarmHelperX11, TheRecorderToolbarOpenedAheadStandsBesideTheRegionAndRecords) {
    const fs::path dir = fresh_dir("qy-warm-record");
    WarmHelper* warm = own_warm_helper();
    ASSERT_TRUE(warm);
    ASSERT_TRUE(eventually([&] { return reported_waiting(warm->pid); }, std::chrono::seconds(90)));

    const core::IRect region{100, 100, 640, 480};
    ASSERT_NO_FATAL_FAILURE(record_on_the_window_opened_ahead(*warm, region, 2, dir));
    // Where the toolbar of a helper started for the request would stand.
    std::vector<qy::capture::MonitorInfo> monitors;
    if (auto m = qy::capture::screen::monitors()) monitors = std::move(*m);
    const auto want = helper::recorder_window(region, helper::monitor_for(region, monitors));
    std::optional<std::array<int, 2>> place;
    ASSERT_TRUE(eventually([&] { return (place = toolbar_place()).has_value(); }, std::chrono::seconds(30)))
        << "no toolbar on the screen";
    EXPECT_EQ(*place, (std::array<int, 2>{*want.x, *want.y}));

    ASSERT_NO_FATAL_FAILURE(expect_movie(*warm, 640, 480));
    fs::remove_all(dir);
}

// A Record request that comes while the helper warms up, once the toolbar's
// window is open and the overlay's windows open or prime: the helper stops
// there rather than finish them, and the toolbar opened ahead shows and
// records.
TEST_F(WarmHelperX11, ARecordRequestDuringTheOverlaysWarmUpShowsTheToolbarOpenedAhead) {
    const fs::path dir = fresh_dir("qy-warm-record-early");
    WarmHelper* warm = own_warm_helper();
    ASSERT_TRUE(warm);
    const pid_t pid = warm->pid;
    ASSERT_TRUE(eventually([&] { return reported(pid, "toolbar window opened ahead"); }, std::chrono::seconds(90)));

    ASSERT_NO_FATAL_FAILURE(record_on_the_window_opened_ahead(*warm, core::IRect{100, 100, 320, 240}, 1, dir));
    ASSERT_NO_FATAL_FAILURE(expect_movie(*warm, 320, 240));
    EXPECT_FALSE(reported_waiting(pid)) << "the request came after the warm-up, not during it";
    fs::remove_all(dir);
}

// A request the helper cannot read gets the helper's own error, as from a
// request file.
TEST_F(WarmHelperX11, AMalformedRequestGetsTheBadRequestAnswer) {
    auto warm = start_warm_helper(QY_PROGRAM);
    ASSERT_TRUE(warm) << warm.error().to_string();
    ASSERT_TRUE(hand_request(*warm, "{\"Select\":{\"mode\":"));
    auto answer = collect_warm_answer(*warm);
    ASSERT_TRUE(answer) << answer.error().to_string();
    const auto* e = std::get_if<helper::response::Error>(&*answer);
    ASSERT_TRUE(e) << helper::encode_response(*answer);
    EXPECT_TRUE(e->message.starts_with("bad helper request: ")) << e->message;
}

}  // namespace
}  // namespace qy::app::capture_ui
