/*
 * Checks how a dash style and a stroke width become a list of dash and gap lengths, and which
 * values a text style has before anything is set.
 */
#include "core/model/style.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using qy::core::dash_intervals;
using qy::core::DashStyle;

TEST(Style, DashIntervals) {
    struct Case {
        DashStyle style;
        float width;
        std::vector<float> want;
    };
    // Lengths grow with the width: Dash is 3 and 2 times it, so 4 gives 12 and 8. Width 0.5 and
    // NaN both give the lengths of width 1. Solid has no intervals.
    const Case cases[] = {
        {DashStyle::Solid, 5, {}},
        {DashStyle::Dash, 0.5f, {3, 2}},
        {DashStyle::Dash, 4, {12, 8}},
        {DashStyle::Dash, std::numeric_limits<float>::quiet_NaN(), {3, 2}},
        {DashStyle::Dot, 4, {0.01f, 8}},
        {DashStyle::DashDot, 4, {12, 6, 0.01f, 6}},
        {DashStyle::LongDash, 2, {12, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.style) << " width " << c.width);
        EXPECT_EQ(dash_intervals(c.style, c.width), c.want);
    }
}

TEST(Style, TextStyleDefaults) {
    const qy::core::TextStyle s;
    EXPECT_EQ(s.font.family, "Inter");
    EXPECT_EQ(s.font.size, 24.0f);
    EXPECT_FALSE(s.font.bold || s.font.italic || s.font.underline || s.font.strikethrough);
    EXPECT_EQ(s.color, (qy::core::Color{0, 0, 0, 255}));
    EXPECT_EQ(s.align, qy::core::HAlign::Left);
    EXPECT_EQ(s.valign, qy::core::VAlign::Top);
    EXPECT_FALSE(s.outline);
    EXPECT_EQ(s.line_spacing, 1.0f);
}

}  // namespace
