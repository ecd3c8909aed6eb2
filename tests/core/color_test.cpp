/*
 * Checks colours as hex text and the conversion of paints into what the rasterizer takes. Most
 * tests walk a table of cases, with SCOPED_TRACE naming the row that failed. The paint tests pass
 * a box and an opacity to to_raster_paint and then look at which shader the result holds, since a
 * gradient that cannot be drawn comes back as a solid colour. Expected colours go through
 * RasterColor::from, so they are compared in the form the shader stores.
 */
#include "core/model/color.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace {

using qy::core::Color;
using qy::core::GradientStop;
using qy::core::LinearShader;
using qy::core::Paint;
using qy::core::RadialShader;
using qy::core::RasterColor;
using qy::core::RasterPaint;
using qy::core::Rect;
using qy::core::SolidShader;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

TEST(Color, FromHex) {
    struct Case {
        const char* text;
        std::optional<Color> want;
    };
    const Color orange{255, 128, 0, 255};
    // White space at both ends and any leading '#' signs are dropped, then 3, 6 or 8 characters
    // must remain. Three digits are doubled, so the 8 in F80 becomes 0x88, or 136. Longer text is
    // read in pairs, and a pair may be a plus sign and one digit: "+F" is 15. A lone "+" is no
    // number, so "+F0" fails, and so does a minus sign. The 0x85 literal is split because a hex
    // escape would otherwise swallow the F characters after it.
    const Case cases[] = {
        {"#FF8000", orange},
        {"#ff8000", orange},
        {"FF8000", orange},
        {"##FF8000", orange},
        {"  #FF8000 ", orange},
        {"\t#FF8000\n", orange},
        {"\u00A0\u3000#FF8000\u2029", orange},  // Unicode white space
        {"#F80", Color{255, 136, 0, 255}},
        {"#FF800080", Color{255, 128, 0, 128}},
        {"#01020304", Color{1, 2, 3, 4}},
        {"+F+F+F", Color{15, 15, 15, 255}},
        {"#4", std::nullopt},
        {"#FF80", std::nullopt},
        {"#FF800", std::nullopt},
        {"#FF80000", std::nullopt},
        {"#FF8000000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"FF8000#", std::nullopt},
        {"#FF 800", std::nullopt},
        {"#GG0000", std::nullopt},
        {"-F0000", std::nullopt},
        {"+F0", std::nullopt},
        {"#\u00E9\u00E9\u00E9", std::nullopt},  // six bytes, not hex digits
        {"\xFF\xFF\xFF", std::nullopt},         // invalid UTF-8
        {"\x85"
         "FFF",
         std::nullopt},  // a lone continuation byte is not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = Color::from_hex(c.text);
        // Stops at a row where one side has a value and the other has none, so the dereference of
        // both below needs only one check.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

TEST(Color, ToHexRoundTrips) {
    // Alpha is written only when it is not 255, which gives six digits here and eight in the next
    // two lines.
    EXPECT_EQ((Color{255, 128, 0, 255}).to_hex(), "#FF8000");
    EXPECT_EQ((Color{255, 128, 0, 128}).to_hex(), "#FF800080");
    EXPECT_EQ((Color{1, 2, 3, 4}).to_hex(), "#01020304");
    // Steps of 15 hit both 0 and 255 exactly, so the loop covers full transparency as well as the
    // short form without alpha.
    for (int v = 0; v < 256; v += 15) {
        const Color c{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                      static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(v)};
        EXPECT_EQ(Color::from_hex(c.to_hex()), c) << c.to_hex();
    }
}

TEST(Paint, AlphaScaling) {
    struct Case {
        std::uint8_t alpha;
        float opacity;
        std::uint8_t want;
    };
    // The product is rounded with halves going up: 255 x 0.5 is 127.5 and gives 128, and 1 x 0.5
    // gives 1 rather than vanishing. Opacity is held to 0..1, so 2.0 leaves 200 as it is, while a
    // negative or NaN opacity gives 0.
    const Case cases[] = {
        {255, 0.5f, 128}, {1, 0.5f, 1},    {200, 0.5f, 100}, {200, 2.0f, 200},
        {200, -1.0f, 0},  {200, k_nan, 0}, {0, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.alpha) << " x " << c.opacity);
        const Paint p = Paint::Solid{Color{10, 20, 30, c.alpha}};
        const RasterPaint rp = p.to_raster_paint({0, 0, 1, 1}, c.opacity);
        const auto* s = std::get_if<SolidShader>(&rp.shader);
        ASSERT_TRUE(s);
        // Red, green and blue must come through unscaled; opacity touches alpha alone.
        EXPECT_EQ(s->color, RasterColor::from(Color{10, 20, 30, c.want}));
    }
}

TEST(Paint, LinearGeometry) {
    struct Case {
        float angle;
        Rect rect;
        float x0, y0, x1, y1;
    };
    // The line runs through the centre of the box, here (60, 45), with angle 0 towards larger x
    // and 90 towards larger y. Its length fits |w cos| + |h sin|: 100 at angle 0, 50 at 90, and
    // about 141.4 at 45 in the square, which reaches from corner to corner. -90 and 270 must
    // agree.
    const Case cases[] = {
        {0, {10, 20, 100, 50}, 10, 45, 110, 45},   {90, {10, 20, 100, 50}, 60, 20, 60, 70},
        {180, {10, 20, 100, 50}, 110, 45, 10, 45}, {-90, {10, 20, 100, 50}, 60, 70, 60, 20},
        {270, {10, 20, 100, 50}, 60, 70, 60, 20},  {45, {0, 0, 100, 100}, 0, 0, 100, 100},
    };
    const std::vector<GradientStop> stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const Paint p = Paint::Linear{stops, c.angle};
        const RasterPaint rp = p.to_raster_paint(c.rect, 1.0f);
        const auto* g = std::get_if<LinearShader>(&rp.shader);
        ASSERT_TRUE(g);
        // The ends come from a sine and a cosine, which are not exact at 90 or 180 degrees in
        // floating point, hence the tolerance.
        EXPECT_NEAR(g->start.x, c.x0, 1e-3);
        EXPECT_NEAR(g->start.y, c.y0, 1e-3);
        EXPECT_NEAR(g->end.x, c.x1, 1e-3);
        EXPECT_NEAR(g->end.y, c.y1, 1e-3);
        ASSERT_EQ(g->stops.size(), 2u);
        EXPECT_EQ(g->stops[1].color, RasterColor::from({0, 0, 255, 255}));
    }
}

TEST(Paint, RadialGeometry) {
    const std::vector<GradientStop> stops = {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
    struct Case {
        Rect rect;
        float cx, cy, radius;
    };
    // The radius is half the longer side but at least 1: 100 x 40 gives 50, while 1 x 1 would give
    // 0.5 and is raised to 1, as is the empty box.
    const Case cases[] = {
        {{0, 0, 100, 40}, 50, 20, 50},
        {{0, 0, 1, 1}, 0.5f, 0.5f, 1},
        {{0, 0, 0, 0}, 0, 0, 1},
        {{0, 0, k_nan, 40}, k_nan, 20, 20},  // the NaN side is ignored for the radius
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.w << " x " << c.rect.h);
        const RasterPaint rp = Paint{Paint::Radial{stops}}.to_raster_paint(c.rect, 1.0f);
        // NaN compares unequal even to itself, so the row has to be recognised with isnan and
        // cannot go through the equality checks below.
        if (std::isnan(c.cx)) {
            // The centre is not finite, so the gradient is refused.
            EXPECT_TRUE(std::holds_alternative<SolidShader>(rp.shader));
            continue;
        }
        const auto* g = std::get_if<RadialShader>(&rp.shader);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->start_center, (qy::core::Point{c.cx, c.cy}));
        // Both circles share a centre and the inner radius is 0, so the colours spread evenly
        // outwards from one point.
        EXPECT_EQ(g->end_center, g->start_center);
        EXPECT_EQ(g->start_radius, 0.0f);
        EXPECT_EQ(g->end_radius, c.radius);
    }
}

TEST(Paint, RefusedGradientsFallBackToSolid) {
    const Color red{255, 0, 0, 255};
    const Color blue{0, 0, 255, 200};
    struct Case {
        const char* name;
        Paint paint;
        float opacity;
        Color want;
    };
    // Without stops the colour is opaque black, and with one stop it is that stop's colour
    // whatever its position. Opacity still applies to the fallback: 255 x 0.5 gives alpha 128, and
    // 200 x 0.5 gives 100.
    const Case cases[] = {
        {"linear, no stops", Paint::Linear{{}, 0}, 0.5f, {0, 0, 0, 128}},
        {"radial, no stops", Paint::Radial{{}}, 1.0f, {0, 0, 0, 255}},
        {"linear, one stop", Paint::Linear{{{0.7f, blue}}, 30}, 1.0f, blue},
        {"radial, one stop", Paint::Radial{{{0.7f, blue}}}, 0.5f, {0, 0, 255, 100}},
        // First in list order, not the lowest position.
        {"NaN angle", Paint::Linear{{{0.9f, red}, {0.1f, blue}}, k_nan}, 1.0f, red},
        {"infinite angle", Paint::Linear{{{0.9f, red}, {0.1f, blue}}, k_inf}, 1.0f, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterPaint rp = c.paint.to_raster_paint({0, 0, 50, 50}, c.opacity);
        const auto* s = std::get_if<SolidShader>(&rp.shader);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->color, RasterColor::from(c.want));
        EXPECT_TRUE(rp.anti_alias);
    }
}

TEST(Paint, StopsAreClampedInListOrder) {
    const Color c{1, 2, 3, 255};
    // All stops have the same colour, so only their positions can tell whether the order was kept.
    const Paint p = Paint::Linear{{{-0.5f, c}, {1.5f, c}, {k_nan, c}, {k_inf, c}, {0.25f, c}}, 0};
    const RasterPaint rp = p.to_raster_paint({0, 0, 10, 10}, 1.0f);
    const auto* g = std::get_if<LinearShader>(&rp.shader);
    ASSERT_TRUE(g);
    // Finite positions are clamped to 0..1, but infinity becomes 0 like NaN, not 1. The stops are
    // not sorted afterwards: 0.25 stays last although it follows a 1.
    const float want[] = {0, 1, 0, 0, 0.25f};
    ASSERT_EQ(g->stops.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g->stops[i].pos, want[i]) << i;
}

}  // namespace
