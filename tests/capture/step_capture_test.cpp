/*
 * Checks how a click on a monitor is turned into a pixel of that monitor's picture, and that a
 * session whose thread cannot be started still exists, reports the error and stops with no steps.
 */
#include "capture/step_capture.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace qy::capture::step_capture {
namespace {

TEST(StepCapture, ClickPointsAreScaledToTheMonitorImage) {
    struct Case {
        MonitorInfo m;
        std::uint32_t image_width;
        std::int32_t x, y;
        std::pair<std::int32_t, std::int32_t> click;
    };
    // Each expected point is the click minus the monitor's origin, times image_width / width, and
    // y uses the width ratio too. In the second row (2020 - 1920) × 3840 / 1920 = 200 and 7 × 2 =
    // 14; in the third 1 × 3 / 2 = 1.5 becomes 2.
    const Case cases[] = {
        {{.id = 1, .x = 0, .y = 0, .width = 1920, .height = 1080}, 1920, 350, 250, {350, 250}},
        // A monitor listed 1920 wide whose picture is 3840 wide.
        {{.id = 2, .x = 1920, .y = 0, .width = 1920, .height = 1080}, 3840, 2020, 7, {200, 14}},
        // Halves round away from zero.
        {{.id = 3, .x = 0, .y = 0, .width = 2, .height = 2}, 3, 1, 1, {2, 2}},
        // A monitor of width 0 counts as 1 wide.
        {{.id = 4, .x = 0, .y = 0, .width = 0, .height = 0}, 2, 3, 0, {6, 0}},
        // Far-off points saturate.
        {{.id = 5, .x = -2147483647, .y = 0, .width = 1, .height = 1}, 4, 2147483647, 0,
         {2147483647, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.id);
        EXPECT_EQ(click_in_image(c.m, c.image_width, c.x, c.y), c.click);
    }
}

TEST(StepCapture, AThreadThatCannotStartIsReportedNotSilent) {
    auto session = StepCaptureSession::start({}, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // An ASSERT, because the next line dereferences the error.
    ASSERT_TRUE(session->start_error());
    EXPECT_TRUE(session->start_error()->starts_with("cannot start step capture: "));
    EXPECT_EQ(session->step_count(), 0u);
    EXPECT_TRUE(session->stop().empty());
}

}  // namespace
}  // namespace qy::capture::step_capture
