#include "ocr/style.hpp"

#include "core/render/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qy::ocr::style {
namespace {

using core::Rgba8;

constexpr Rgba8 k_white{255, 255, 255, 255};
constexpr Rgba8 k_black{0, 0, 0, 255};

core::RgbaImage page(std::uint32_t w, std::uint32_t h, Rgba8 fill = k_white) {
    auto img = core::RgbaImage::create(w, h).value();
    img.fill(fill);
    return img;
}

void paint(core::RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           Rgba8 c) {
    for (std::uint32_t j = y; j < y + h; ++j)
        for (std::uint32_t i = x; i < x + w; ++i) img.set_pixel(i, j, c);
}

TEST(StyleEstimate, BoxesWithoutPixelsGiveBlackOnWhite) {
    const auto img = page(50, 40, Rgba8{10, 20, 30, 255});
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        core::Rect box;
        float size;
    } cases[] = {
        {{60, 5, 10, 20}, 15},     // right of the image
        {{-30, -30, 10, 8}, 6},    // above and left
        {{10, 10, 0, 30}, 22.5f},  // no width
        {{10, 10, 20, 0.5f}, 1},   // half a row
        {{nan, 5, 10, 10}, 7.5f},
        {{5, 5, inf, 10}, 7.5f},
        {{5, 5, 10, nan}, 1},
        {{5, 5, 10, -inf}, 1},
    };
    for (const auto& c : cases) {
        const EstimatedStyle s = estimate(img, c.box);
        if (c.box.h == 0.5f) {
            // Half a row still holds a pixel: it is measured, not blank.
            EXPECT_EQ(s.background_color, (Rgba8{10, 20, 30, 255}));
            continue;
        }
        EXPECT_EQ(s.text_color, k_black) << c.box.x << "," << c.box.w << "," << c.box.h;
        EXPECT_EQ(s.background_color, k_white) << c.box.x << "," << c.box.w << "," << c.box.h;
        EXPECT_FLOAT_EQ(s.size, c.size) << c.box.x << "," << c.box.w << "," << c.box.h;
        EXPECT_FALSE(s.bold);
    }
}

TEST(StyleEstimate, UniformBoxTakesItsColourAndTheContrastingText) {
    struct Case {
        Rgba8 fill, text;
    } cases[] = {
        {{10, 120, 200, 255}, k_white},  // luminance 96
        {{240, 230, 200, 180}, k_black},
    };
    for (const auto& c : cases) {
        const auto img = page(40, 30, c.fill);
        const EstimatedStyle s = estimate(img, {2, 2, 30, 20});
        EXPECT_EQ(s.background_color, c.fill);
        EXPECT_EQ(s.text_color, c.text);
        EXPECT_FLOAT_EQ(s.size, 15);
        EXPECT_FALSE(s.bold);
    }
}

// Grey 40 on white: d_max is √3·215 ≈ 372, so the text threshold is ≈ 223,
// which grey 125 (√3·130 ≈ 225) reaches and grey 128 (≈ 220) does not. A
// crowd of the lighter grey therefore wins the text colour only when it is
// inside the threshold.
TEST(StyleEstimate, TextIsWhatLiesBeyondSixTenthsOfTheFarthestPixel) {
    for (const std::uint8_t lighter : {125, 128}) {
        auto img = page(100, 30);
        paint(img, 10, 8, 4, 14, Rgba8{40, 40, 40, 255});
        paint(img, 20, 8, 60, 14, Rgba8{lighter, lighter, lighter, 255});
        const EstimatedStyle s = estimate(img, {0, 0, 100, 30});
        EXPECT_EQ(s.background_color, k_white);
        const std::uint8_t want = lighter == 125 ? 125 : 40;
        EXPECT_EQ(s.text_color, (Rgba8{want, want, want, 255})) << int(lighter);
    }
}

// Three rows high: the band is one pixel wide. Its rows are split among
// five colours with white the commonest, while the middle row is red; a
// two-pixel band would take the whole box, where red is commonest.
TEST(StyleEstimate, ThinBoxUsesAOnePixelBand) {
    auto img = page(20, 3, k_white);
    const Rgba8 others[] = {{0, 200, 0, 255}, {0, 0, 200, 255}, {200, 200, 0, 255}, {0, 200, 200, 255}};
    for (std::uint32_t row : {0u, 2u}) {
        std::uint32_t x = 5;  // columns 0..4 stay white
        for (const Rgba8& o : others) {
            const std::uint32_t n = (o == others[0] || o == others[1]) ? 4 : 3;
            paint(img, x, row, n, 1, o);
            x += n;
        }
        paint(img, x, row, 20 - x, 1, k_white);
    }
    paint(img, 0, 1, 20, 1, Rgba8{220, 0, 0, 255});
    // Band: white 2 × (5 + 1) = 12, green and blue 8 each, the others 6,
    // red 2; the whole box has 20 red.
    const EstimatedStyle s = estimate(img, {0, 0, 20, 3});
    EXPECT_EQ(s.background_color, k_white);
    EXPECT_EQ(s.text_color, (Rgba8{220, 0, 0, 255}));
}

// A box 30 high on a 100-wide page: letters from row `top` down to row 24;
// each letter row holds a 2-px and a 4-px black run.
core::RgbaImage letters(std::uint32_t top) {
    auto img = page(100, 30);
    paint(img, 20, top, 2, 25 - top, k_black);
    paint(img, 40, top, 4, 25 - top, k_black);
    return img;
}

TEST(StyleEstimate, SizeFromTheLetterHeightAndBoldFromTheUpperMedianStroke) {
    const EstimatedStyle s = estimate(letters(5), {0, 0, 100, 30});
    // hc = 20 rows: 20 / 0.74, inside 0.6 × 22.5 .. 1.3 × 30.
    EXPECT_NEAR(s.size, 27.03f, 0.01f);
    EXPECT_EQ(s.text_color, k_black);
    // The runs are 2 and 4 wide in every row: the upper middle, 4, over 20
    // rows is bold (≥ 0.156); the lower, 2, would not be.
    EXPECT_TRUE(s.bold);
}

TEST(StyleEstimate, ARowExactlyAtTheInkedThresholdCounts) {
    // A 100-wide box needs an ink sum of 1 per row: one black pixel in row 3
    // makes it the top, so the letters are 22 rows high instead of 15.
    auto img = letters(10);
    const float without = estimate(img, {0, 0, 100, 30}).size;
    EXPECT_NEAR(without, 15 / 0.74f, 0.01f);
    img.set_pixel(70, 3, k_black);
    EXPECT_NEAR(estimate(img, {0, 0, 100, 30}).size, 22 / 0.74f, 0.01f);
}

// Text as the editor draws it: Inter at 24 px in black on white, with a
// margin of page around it; the box is the page around the text.
core::RgbaImage inter_line(bool bold, core::Rect& box) {
    core::TextStyle style;
    style.font = core::FontSpec{"Inter", 24, bold, false, false, false};
    const auto label = core::render::text::render_label("Handgloves Minimum", style);
    EXPECT_TRUE(label.has_value());
    if (!label) return page(1, 1);
    constexpr std::uint32_t margin = 6;
    auto img = page(label->width() + 2 * margin, label->height() + 2 * margin);
    // Black text: the premultiplied alpha is the ink over white.
    for (std::uint32_t y = 0; y < label->height(); ++y)
        for (std::uint32_t x = 0; x < label->width(); ++x) {
            const auto v = static_cast<std::uint8_t>(255 - label->pixel(x, y).a);
            img.set_pixel(x + margin, y + margin, {v, v, v, 255});
        }
    box = {margin - 2.0f, margin - 2.0f, label->width() + 4.0f, label->height() + 4.0f};
    return img;
}

TEST(StyleEstimate, OurInterRegularIsNotBoldAndInterBoldIs) {
    for (const bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "Inter Bold" : "Inter Regular");
        core::Rect box;
        const auto img = inter_line(bold, box);
        const EstimatedStyle s = estimate(img, box);
        EXPECT_EQ(s.bold, bold);
        EXPECT_EQ(s.background_color, k_white);
        EXPECT_LE(s.text_color.r, 16);
        // The letters' height reads back as about the size drawn.
        EXPECT_NEAR(s.size, 24.0f, 24.0f * 0.15f);
    }
}

}  // namespace
}  // namespace qy::ocr::style
