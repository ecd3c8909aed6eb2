// The panoramic session over the real screen grabber.

#include "capture/panoramic.hpp"
#include "x11_fixtures.hpp"

namespace qy::capture::test {
namespace {

using scrolling::PanoramicSession;

// Runs a whole session against the live display: the fixture window shows a position-dependent
// pattern, and one pixel of the stopped image must match it, which checks the region's origin as
// well as its size.
TEST(PanoramicX11, TheScreenGrabberFeedsTheSession) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto client = start_client({"--window", "100", "100", "300", "200", "--pattern"});
    ASSERT_TRUE(client);
    // The region spans x 150 to 350 and y 120 to 270, wholly inside the window.
    auto session = PanoramicSession::start(core::IRect{150, 120, 200, 150}, stitch::Direction::Vertical);
    ASSERT_TRUE(session) << session.error().to_string();
    // Nothing has scrolled, so the length is just the region's height.
    EXPECT_EQ((*session)->captured_length(), 150u);
    auto image = (*session)->stop();
    ASSERT_TRUE(image) << image.error().to_string();
    ASSERT_EQ(image->width(), 200u);
    ASSERT_EQ(image->height(), 150u);
    const auto px = image->pixel(10, 20);
    // Pattern coordinates count from the window's corner: 150 + 10 - 100 = 60 and 120 + 20 - 100 =
    // 40.
    const auto want = pattern_at(60, 40);
    EXPECT_EQ((std::array{px.r, px.g, px.b}), (std::array{want[0], want[1], want[2]}));
}

TEST(PanoramicX11, ARegionOnNoMonitorFailsToStart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto session = PanoramicSession::start(core::IRect{-50000, -50000, 100, 100}, stitch::Direction::Vertical);
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().to_string().find("is not on any monitor"), std::string::npos)
        << session.error().to_string();
}

}  // namespace
}  // namespace qy::capture::test
