// The session windows as the user meets them: the real helper process runs
// the countdown and the step capture, xdotool clicks, and the answer line
// and the saved pictures are checked.

#include "app/capture/helper/protocol.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace qy::app::capture::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::eventually;
using qy::capture::test::run;
using Clock = std::chrono::steady_clock;

// The geometry xdotool reports for the first visible window called `name`.
std::optional<std::array<int, 4>> window_geometry(const std::string& name) {
    auto child = Child::spawn({"sh", "-c",
                               "xdotool search --onlyvisible --name '" + name +
                                   "' getwindowgeometry --shell | head -6"});
    if (!child) return std::nullopt;
    std::array<int, 4> g{-1, -1, -1, -1};
    while (auto line = child->read_line(std::chrono::seconds(10))) {
        for (auto [key, i] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}})
            if (line->starts_with(key)) g[i] = std::stoi(line->substr(std::strlen(key)));
    }
    child->wait_exit();
    if (g[0] < 0) return std::nullopt;
    return g;
}

// A click held for 50 ms, as a hand clicks (the step session polls).
int click_at(int x, int y) {
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown",
                "1", "sleep", "0.05", "mouseup", "1"});
}

class SessionsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-sessions-x11-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    std::optional<Child> start_helper(const HelperRequest& request) {
        const fs::path path = m_dir / "request.json";
        std::ofstream(path) << encode_request(request);
        ::setenv("QUILLOTYPE_LOG", "off", 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        return Child::spawn({QY_PROGRAM, "--capture-helper", path.string()});
    }

    // Waits for the window and one more moment for its first frames.
    static std::optional<std::array<int, 4>> shown(const std::string& name) {
        std::optional<std::array<int, 4>> g;
        eventually([&] { return (g = window_geometry(name)).has_value(); }, std::chrono::seconds(60));
        if (g) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return g;
    }

    static HelperResponse answer_of(Child& child) {
        std::string last;
        while (auto line = child.read_line(std::chrono::seconds(60)))
            if (is_result_line(*line)) last = *line;
        EXPECT_EQ(child.wait_exit(), 0);
        auto decoded = decode_result_line(last.empty() ? "QYRESULT:" : last);
        EXPECT_TRUE(decoded) << last;
        return decoded ? *decoded : HelperResponse(response::Error{"no answer"});
    }

    fs::path m_dir;
};

TEST_F(SessionsX11, CountdownAnswersDoneWhenTheTimeIsUp) {
    for (std::uint32_t secs : {0u, 2u}) {
        SCOPED_TRACE(secs);
        const auto t0 = Clock::now();
        auto helper = start_helper(HelperRequest::Countdown{secs});
        ASSERT_TRUE(helper);
        const auto answer = answer_of(*helper);
        EXPECT_TRUE(std::holds_alternative<HelperResponse::Done>(answer)) << encode_response(answer);
        // Not before the time is up (the window itself takes a moment to open).
        EXPECT_GE(Clock::now() - t0, std::chrono::seconds(secs));
    }
}

TEST_F(SessionsX11, CountdownCancelInTheCornerOfTheScreen) {
    auto helper = start_helper(HelperRequest::Countdown{30});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Countdown");
    ASSERT_TRUE(g);
    // The one 1920 × 1080 monitor: 24 px from the right, 72 px from the bottom.
    EXPECT_EQ(*g, (std::array{1716, 944, 180, 64}));
    run({"sh", "-c",
         "import -window root -crop 200x84+1706+934 '" QY_BUILD_DIR "/countdown.png' 2>/dev/null || true"});
    ASSERT_EQ(click_at((*g)[0] + 106, (*g)[1] + 21), 0);
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
}

class StepsX11 : public SessionsX11 {
protected:
    // "■ Finish" sits at the left of the window's button row.
    static int finish_on(const std::array<int, 4>& g) { return click_at(g[0] + 40, g[1] + 70); }
};

TEST_F(StepsX11, ThreeClicksThenFinishGiveThreeSteps) {
    auto client = qy::capture::test::start_client(
        {"--window", "100", "100", "600", "400", "--pattern", "--net-name", "Workflow"});
    ASSERT_TRUE(client);
    auto helper = start_helper(HelperRequest::StepCapture{m_dir.string()});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Step Capture");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (std::array{1566, 48, 330, 92}));
    for (auto [x, y] : {std::pair{200, 150}, {400, 300}, {650, 450}}) {
        ASSERT_EQ(click_at(x, y), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    run({"sh", "-c",
         "import -window root -crop 340x100+1561+43 '" QY_BUILD_DIR "/steps-window.png' 2>/dev/null || true"});
    ASSERT_EQ(finish_on(*g), 0);
    const auto answer = answer_of(*helper);
    const auto* steps = std::get_if<HelperResponse::Steps>(&answer);
    ASSERT_TRUE(steps) << encode_response(answer);
    ASSERT_EQ(steps->items.size(), 3u);
    const std::regex name("step-[0-9a-f]{32}-([0-9])\\.png");
    const std::array<std::array<float, 2>, 3> clicks{{{200, 150}, {400, 300}, {650, 450}}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& item = steps->items[i];
        std::smatch m;
        const std::string file = fs::path(item.path).filename().string();
        ASSERT_TRUE(std::regex_match(file, m, name)) << file;
        EXPECT_EQ(m[1].str(), std::to_string(i));
        EXPECT_EQ(item.click, clicks[i]);
        EXPECT_EQ(item.title, "Workflow");
        auto saved = core::export_::open_image(item.path);
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(saved->width(), 1920u);
        // The monitor's picture: the fixture's pattern under the click.
        const auto x = static_cast<std::uint32_t>(clicks[i][0]), y = static_cast<std::uint32_t>(clicks[i][1]);
        const auto want = qy::capture::test::pattern_at(x - 100, y - 100);
        const auto got = saved->pixel(x, y);
        EXPECT_EQ((std::array{got.r, got.g, got.b}), (std::array{want[0], want[1], want[2]}));
    }
}

TEST_F(StepsX11, FinishWithoutClicksCancels) {
    auto helper = start_helper(HelperRequest::StepCapture{m_dir.string()});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Step Capture");
    ASSERT_TRUE(g);
    ASSERT_EQ(finish_on(*g), 0);
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
    for (const auto& e : fs::directory_iterator(m_dir)) EXPECT_NE(e.path().extension(), ".png");
}

}  // namespace
}  // namespace qy::app::capture::helper
