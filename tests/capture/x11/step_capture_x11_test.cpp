// The step capture on a real X server: xdotool clicks become steps with the
// monitor's picture, the click point and the window under it; presses in the
// excluded area and a press already held at the start make none.

#include "capture/step_capture.hpp"
#include "core/basics/readiness.hpp"
#include "support/wait.hpp"
#include "x11_fixtures.hpp"

namespace qy::capture::test {
namespace {

using step_capture::StepCaptureSession;
using namespace std::chrono_literals;

constexpr std::string_view k_session = "step-capture";

// A click held until the session's thread has seen the press and then the
// release, however late a loaded machine runs it.
bool click_at(int x, int y) { return qy::test::held_click(x, y, k_session); }

// Starts a session once its thread has taken its first look at the button:
// a press it first sees held counts as held at the start and makes no step.
std::unique_ptr<StepCaptureSession> start_looking(std::vector<core::IRect> exclude = {}) {
    const auto looked = readiness::count("looked step-capture");
    auto session = StepCaptureSession::start(std::move(exclude));
    if (!session->start_error()) {
        EXPECT_TRUE(readiness::wait_for("looked step-capture", looked + 1, qy::test::k_wait_bound))
            << "the session's thread never looked at the button";
    }
    return session;
}

class StepCaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        readiness::enable();
        m_client = start_client({"--window", "300", "200", "400", "300", "--pattern", "--net-name",
                                 "Step target", "--class", "steps", "Steps"});
        ASSERT_TRUE(m_client);
    }
    void TearDown() override { run({"xdotool", "mouseup", "1"}); }

    std::optional<Client> m_client;
};

TEST_F(StepCaptureX11, ClicksBecomeStepsOutsideTheExcludedArea) {
    auto session = start_looking({core::IRect{1000, 0, 200, 200}});
    ASSERT_FALSE(session->start_error());
    // Inside the excluded rectangle: nothing; the three outside: one each.
    // The session has seen each release, so each step is taken by then.
    ASSERT_TRUE(click_at(1100, 100));
    EXPECT_EQ(session->step_count(), 0u);
    ASSERT_TRUE(click_at(350, 250));
    EXPECT_EQ(session->step_count(), 1u);
    ASSERT_TRUE(click_at(500, 300));
    EXPECT_EQ(session->step_count(), 2u);
    ASSERT_TRUE(click_at(20, 900));
    const auto steps = session->stop();
    ASSERT_EQ(steps.size(), 3u);

    const std::pair<int, int> expected[] = {{350, 250}, {500, 300}, {20, 900}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].pointer, expected[i]);
        // One monitor at the origin, scale 1: image pixels are screen pixels.
        EXPECT_EQ(steps[i].click, expected[i]);
        EXPECT_GT(steps[i].image.width(), 0u);
        if (i > 0) {
            EXPECT_LE(steps[i - 1].time, steps[i].time);
        }
    }
    // The picture is the monitor's, so the fixture's pattern is at its place.
    const auto& img = steps[0].image;
    const auto px = img.pixel(350, 250);
    const auto want = pattern_at(50, 50);
    EXPECT_EQ((std::array{px.r, px.g, px.b}), (std::array{want[0], want[1], want[2]}));
    EXPECT_EQ(steps[0].title, "Step target");
    EXPECT_EQ(steps[0].app, "Steps");
    EXPECT_EQ(steps[1].title, "Step target");
    // No window under (20, 900): the front-most foreign window is named.
    EXPECT_EQ(steps[2].title, "Step target");
}

TEST_F(StepCaptureX11, APressHeldAtTheStartIsNoStep) {
    ASSERT_EQ(run({"xdotool", "mousemove", "401", "300", "mousemove", "--sync", "400", "300", "mousedown", "1"}), 0);
    // The thread's first look sees the button held; its release is no step.
    const auto releases = readiness::count("release step-capture");
    auto session = start_looking();
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(readiness::wait_for("release step-capture", releases + 1, qy::test::k_wait_bound));
    EXPECT_EQ(session->step_count(), 0u);
    ASSERT_TRUE(click_at(410, 310));
    const auto steps = session->stop();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].pointer, std::make_pair(410, 310));
}

TEST_F(StepCaptureX11, StopRightAfterStartHasNoSteps) {
    auto session = StepCaptureSession::start({});
    EXPECT_TRUE(session->stop().empty());
}

}  // namespace
}  // namespace qy::capture::test
