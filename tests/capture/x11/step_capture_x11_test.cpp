// The step capture on a real X server: xdotool clicks become steps with the
// monitor's picture, the click point and the window under it; presses in the
// excluded area and a press already held at the start make none.

#include "capture/step_capture.hpp"
#include "x11_fixtures.hpp"

#include <thread>

namespace qy::capture::test {
namespace {

using step_capture::StepCaptureSession;

// A click held for 200 ms, as a hand clicks: the session polls the button
// every 10 ms, xdotool's own click releases within the same instant, and on
// a loaded machine the polling thread can miss a shorter press.
int click_at(int x, int y) {
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown",
                "1", "sleep", "0.2", "mouseup", "1"});
}

// The session's thread takes its first look at the button once it runs; a
// press it first sees held counts as held at the start and makes no step.
void let_the_session_start() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

class StepCaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_client = start_client({"--window", "300", "200", "400", "300", "--pattern", "--net-name",
                                 "Step target", "--class", "steps", "Steps"});
        ASSERT_TRUE(m_client);
    }
    void TearDown() override { run({"xdotool", "mouseup", "1"}); }

    std::optional<Client> m_client;
};

TEST_F(StepCaptureX11, ClicksBecomeStepsOutsideTheExcludedArea) {
    auto session = StepCaptureSession::start({core::IRect{1000, 0, 200, 200}});
    ASSERT_FALSE(session->start_error());
    let_the_session_start();
    // Inside the excluded rectangle: nothing; the three outside: one each.
    ASSERT_EQ(click_at(1100, 100), 0);
    ASSERT_EQ(click_at(350, 250), 0);
    ASSERT_TRUE(eventually([&] { return session->step_count() == 1; }));
    ASSERT_EQ(click_at(500, 300), 0);
    ASSERT_TRUE(eventually([&] { return session->step_count() == 2; }));
    ASSERT_EQ(click_at(20, 900), 0);
    ASSERT_TRUE(eventually([&] { return session->step_count() == 3; }));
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
    auto session = StepCaptureSession::start({});
    // Give the thread several polls with the button held, then release it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(session->step_count(), 0u);
    ASSERT_EQ(click_at(410, 310), 0);
    ASSERT_TRUE(eventually([&] { return session->step_count() == 1; }));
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
