// The helper runner and the capture controller, driven with small helper
// scripts that stand in for the capture helper.

#include "app/capture/controller.hpp"
#include "app/shell/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qy::app::capture_ui {
namespace {

namespace fs = std::filesystem;

// Runs the capture helper's runner and controller against real child processes. A test writes a
// shell script with script(), hands it to run_helper() or a HelperCaptures, and then compares the
// answer with the requests the script logged. With a controller the order is attach, start or
// spawn, wait for the wake, then poll: EventWaiter supplies the hooks and does the last two steps.
// State shared between runs lives in files in one folder per test.
class HelperScripts : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate folders.
        // Clearing the folder first matters because the logs are appended to, so old lines would
        // upset the counts.
        m_dir = fs::temp_directory_path() /
                ("qy-runner-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A helper that runs `body` as sh; $2 is the request file. Every run
    // appends the request it got to requests.log.
    HelperProgram script(const std::string& body) {
        // The name is fixed, so a second call in one test replaces the body that an earlier
        // HelperProgram points to.
        const fs::path path = m_dir / "helper.sh";
        // The logging comes before the body, so a script that exits or kills itself is still
        // recorded. The extra echo ends the line after each request, which makes one entry in
        // lines() equal one run. The temporary stream closes at the end of this statement, before
        // the script is run; Linux refuses to execute a file still open for writing.
        std::ofstream(path) << "#!/bin/sh\ncat \"$2\" >> '" << log_path().string() << "'\necho >> '"
                            << log_path().string() << "'\n"
                            << "echo \"$2\" >> '" << (m_dir / "paths.log").string() << "'\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0755);
        return HelperProgram{path};
    }
    fs::path log_path() const { return m_dir / "requests.log"; }
    std::vector<std::string> lines(const fs::path& path) const {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path m_dir;
};

Result<HelperResponse> run_countdown(const HelperProgram& program) {
    return run_helper(helper::request::Countdown{1}, program);
}

TEST_F(HelperScripts, RunnerAnswers) {
    struct Case {
        const char* name;
        const char* body;
        const char* answer;  // the encoded answer, or empty for an error
        const char* error_start;
    };
    // Lines count when the tag stands at their very start in capitals, and the last such line
    // decides. A clean exit without one means Cancelled, whereas a signal or a nonzero status is
    // an error. A tagged line that cannot be decoded fails the run even when a good one follows
    // it.
    const Case cases[] = {
        {"last result line wins",
         "echo noise\necho 'QYRESULT:\"Cancelled\"'\necho 'QYRESULT:{\"Error\":\"second\"}'",
         R"({"Error":"second"})", ""},
        {"no line and status 0", "echo hello", R"("Cancelled")", ""},
        {"untagged lines only", "echo ' QYRESULT:\"Done\"'\necho 'qyresult:\"Done\"'",
         R"("Cancelled")", ""},
        {"last line without a line feed", "printf 'QYRESULT:\"Done\"'", R"("Done")", ""},
        {"killed by a signal", "kill -9 $$", "", "capture helper failed (signal: 9 (SIGKILL))"},
        {"failing status", "exit 3", "", "capture helper failed (exit status: 3)"},
        {"undecodable result line", "echo 'QYRESULT:{\"Nope\":1}'\necho 'QYRESULT:\"Done\"'", "",
         "unknown variant"},
        {"empty result line", "echo 'QYRESULT:'", "", "EOF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = script(c.body);
        auto answer = run_countdown(program);
        if (*c.answer) {
            ASSERT_TRUE(answer) << answer.error().to_string();
            EXPECT_EQ(helper::encode_response(*answer), c.answer);
        } else {
            ASSERT_FALSE(answer);
            // Compared by its start, so the wording that follows, such as the decoder's details,
            // may change freely.
            EXPECT_TRUE(answer.error().to_string().starts_with(c.error_start))
                << answer.error().to_string();
        }
    }
    // Every request file was removed after its run, even after a bad line.
    for (const auto& path : lines(m_dir / "paths.log")) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(lines(log_path()).front(), R"({"Countdown":{"secs":1}})");
}

TEST_F(HelperScripts, MissingExecutableNamesTheStep) {
    auto answer = run_countdown(HelperProgram{m_dir / "no-such-helper"});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().to_string().starts_with("starting the capture helper (" +
                                                       (m_dir / "no-such-helper").string() + ")"))
        << answer.error().to_string();
}

// Collects events as the GUI thread would, woken by the runner.
class EventWaiter {
public:
    // Both hooks keep a pointer to this object. The tests therefore declare the waiter before the
    // controller, so that the controller is destroyed first.
    CaptureHooks hooks() {
        return {[this] { ++hidden; },
                [this] {
                    std::lock_guard lock(m_mutex);
                    ++m_wakes;
                    m_cv.notify_all();
                }};
    }
    std::vector<CaptureEvent> wait(CaptureController& controller) {
        // Waiting on a counter means a wake that came before this call is not lost. Several wakes
        // collapse into one poll, and the lock is given up first so that no controller code runs
        // while it is held.
        std::unique_lock lock(m_mutex);
        // A generous bound only so a broken runner cannot hang the suite.
        m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_wakes > 0; });
        m_wakes = 0;
        lock.unlock();
        return controller.poll();
    }
    int hidden = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_wakes = 0;
};

shell::Settings visible_settings() {
    shell::Settings s;
    s.hide_while_capturing = false;
    s.show_crosshairs = false;
    s.last_region = core::IRect{1, 2, 30, 40};
    return s;
}

// The 5 seconds are set even when the delay is off, so a test without a delay also shows that the
// number alone has no effect.
core::CapturePreset region_preset(bool delayed) {
    auto preset = core::CapturePreset::make("Region", core::CaptureMode::Image,
                                            core::SelectionKind::Region{});
    preset.delay.enabled = delayed;
    preset.delay.seconds = 5;
    return preset;
}

// Answers a countdown with the COUNTDOWN environment variable, which the child inherits, so it
// must be set before the start. Other requests get an error with a known text, which proves the
// capture step was reached without needing a picture.
constexpr const char* k_answer_by_request =
    "if grep -q Countdown \"$2\"; then echo \"QYRESULT:$COUNTDOWN\"; "
    "else echo 'QYRESULT:{\"Error\":\"captured\"}'; fi";

TEST_F(HelperScripts, DelayRunsACountdownFirst) {
    ::setenv("COUNTDOWN", "\"Done\"", 1);
    EventWaiter waiter;
    HelperCaptures controller(script(k_answer_by_request));
    controller.attach(waiter.hooks());
    controller.start(region_preset(true), visible_settings());
    // Busy covers the countdown and the capture as one job. It holds from start() until poll()
    // hands out the single event; the countdown's own Done is not reported.
    EXPECT_TRUE(controller.busy());
    auto events = waiter.wait(controller);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(helper::encode_response(events[0].response), R"({"Error":"captured"})");
    ASSERT_TRUE(events[0].preset);
    EXPECT_EQ(events[0].preset->name, "Region");
    const auto requests = lines(log_path());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], R"({"Countdown":{"secs":5}})");
    // The countdown has already waited the 5 seconds, so the capture request must carry 0 or the
    // user would wait twice.
    EXPECT_NE(requests[1].find(R"("delay_secs":0,)"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find(R"("previous_region":{"x":1,"y":2,"w":30,"h":40})"),
              std::string::npos);
    EXPECT_NE(requests[1].find(R"("show_crosshairs":false)"), std::string::npos);
    EXPECT_NE(requests[1].find(fmt::format(R"("exclude_pid":{})", ::getpid())), std::string::npos);
    EXPECT_EQ(waiter.hidden, 0);
}

TEST_F(HelperScripts, CancelledCountdownNeverStartsTheCapture) {
    ::setenv("COUNTDOWN", "\"Cancelled\"", 1);
    EventWaiter waiter;
    HelperCaptures controller(script(k_answer_by_request));
    controller.attach(waiter.hooks());
    controller.start(region_preset(true), visible_settings());
    auto events = waiter.wait(controller);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<helper::response::Cancelled>(events[0].response));
    // A single logged request shows that the helper was not run again after the cancel.
    EXPECT_EQ(lines(log_path()).size(), 1u);
}

TEST_F(HelperScripts, StartWhileBusyChangesNothing) {
    EventWaiter waiter;
    HelperCaptures controller(script("exit 0"));
    controller.attach(waiter.hooks());
    shell::Settings settings = visible_settings();
    settings.hide_while_capturing = true;
    controller.start(region_preset(false), settings);
    // Read straight after start() without waiting, so the hide hook has to run inside that call.
    EXPECT_EQ(waiter.hidden, 1);
    EXPECT_TRUE(controller.main_hidden());
    auto other = core::CapturePreset::make("Window", core::CaptureMode::Image,
                                           core::SelectionKind::Window{});
    // No poll() has run since the first start, so this one must be ignored even if the script has
    // already exited. The hide count, the remembered preset and the single event below would each
    // give away a second run.
    controller.start(other, settings);
    EXPECT_EQ(waiter.hidden, 1);
    ASSERT_TRUE(controller.last_started());
    EXPECT_EQ(controller.last_started()->name, "Region");
    auto events = waiter.wait(controller);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<helper::response::Cancelled>(events[0].response));
}

TEST_F(HelperScripts, FollowUpRunsAtOnceAndNothingRunsBeforeAttach) {
    // Without hooks there is nobody to wake, so both calls must leave no trace: not busy, and no
    // preset remembered for a repeat.
    HelperCaptures idle(script("exit 0"));
    idle.start(region_preset(false), visible_settings());
    idle.spawn(helper::request::Countdown{1}, region_preset(false));
    EXPECT_FALSE(idle.busy());
    EXPECT_FALSE(idle.last_started());

    EventWaiter waiter;
    HelperCaptures controller(script(k_answer_by_request));
    controller.attach(waiter.hooks());
    controller.spawn(helper::request::Panoramic{{-1, 2, 3, 4}, "/o.png"}, region_preset(false));
    EXPECT_TRUE(controller.busy());
    auto events = waiter.wait(controller);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(controller.busy());
    ASSERT_TRUE(events[0].preset);
    EXPECT_EQ(events[0].preset->name, "Region");
    EXPECT_FALSE(controller.last_started()) << "only start() is repeated";
    EXPECT_FALSE(controller.main_hidden());
    // Comparing the whole log proves that one request was sent and no countdown came before it.
    // The region's x of -1 must keep its sign, as monitors can lie left of the origin.
    EXPECT_EQ(lines(log_path()),
              (std::vector<std::string>{
                  R"({"Panoramic":{"region":{"x":-1,"y":2,"w":3,"h":4},"output":"/o.png"}})"}));
}

TEST(CaptureRequest, BuiltFromPresetAndSettings) {
    shell::Settings settings = visible_settings();
    auto steps = core::CapturePreset::make("Steps", core::CaptureMode::Image,
                                           core::SelectionKind::StepCapture{});
    // The delay is switched on here, yet the step capture request carries nothing but its folder.
    steps.delay.enabled = true;
    EXPECT_EQ(helper::encode_request(build_request(steps, settings, "/t", 7)),
              R"({"StepCapture":{"output_dir":"/t"}})");

    auto video =
        core::CapturePreset::make("Video", core::CaptureMode::Video, core::SelectionKind::Region{});
    // The two cursor flags are set to opposite values to show which one counts: a video preset
    // takes record_cursor and ignores capture_cursor.
    video.capture_cursor = false;
    video.video.record_cursor = true;
    const auto request = build_request(video, settings, "/t", 7);
    const auto& select = std::get<helper::SelectRequest>(request);
    EXPECT_TRUE(select.capture_cursor);
    EXPECT_EQ(select.delay_secs, 0u);
    EXPECT_EQ(select.exclude_pid, 7u);
}

}  // namespace
}  // namespace qy::app::capture_ui
