// The application icon rendered from its embedded SVG.

#include "app/shell/app_icon.hpp"
#include "core/render/stamps.hpp"

#include <gtest/gtest.h>

namespace qy::app {
namespace {

TEST(AppIcon, SizeIsClampedTo16Through4096) {
    struct Case {
        std::uint32_t asked, side;
    } cases[] = {{0, 16}, {10, 16}, {16, 16}, {128, 128}, {4096, 4096}, {99999, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto img = shell::icon_data_sized(c.asked);
        EXPECT_EQ(img.width(), c.side);
        EXPECT_EQ(img.height(), c.side);
    }
}

TEST(AppIcon, DrawsTheRedSquareWhiteBracketsAndDot) {
    const auto img = shell::icon_data_sized(128);
    EXPECT_EQ(img.pixel(1, 1).a, 0) << "outside the rounded square";
    EXPECT_EQ(img.pixel(64, 65), (core::Rgba8{255, 255, 255, 255})) << "the dot";
    EXPECT_EQ(img.pixel(64, 20), (core::Rgba8{0xE2, 0x3B, 0x2E, 255})) << "the square";
    EXPECT_EQ(img.pixel(34, 43), (core::Rgba8{255, 255, 255, 255})) << "a bracket";
}

TEST(RenderSvg, RefusesBadInputAndExternalFiles) {
    using core::render::stamps::render_svg;
    EXPECT_FALSE(render_svg("not an svg", 16, 16));
    // A zero width gives a transparent pixmap one pixel wide; only widths no
    // pixmap can have are refused.
    const auto thin = render_svg(shell::k_icon_svg, 0, 16);
    ASSERT_TRUE(thin.has_value());
    EXPECT_EQ(thin->width(), 1u);
    EXPECT_EQ(thin->pixel(0, 8).a, 0);
    EXPECT_FALSE(render_svg(shell::k_icon_svg, 536870912, 16));
    // A reference to a file on disk is not followed: nothing is drawn.
    const std::string with_image =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='8' height='8'><image width='8' height='8' xlink:href='file://" + std::string(QY_TEST_DATA_DIR) +
        "/../../README.md'/><image width='8' height='8' xlink:href='/etc/hostname'/></svg>";
    const auto pm = render_svg(with_image, 8, 8);
    ASSERT_TRUE(pm.has_value());
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pm->pixel(x, y).a, 0);
}

}  // namespace
}  // namespace qy::app
