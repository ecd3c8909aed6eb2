/*
 * Checks the conversion from straight RGBA images to premultiplied pixmaps and back. Forward
 * results must equal the rounded product of colour and alpha for every byte pair, and again on
 * runs of mixed alpha. Other tests cover the way back, including what low alpha loses, along with
 * empty images, equality between one and eight threads, and sizes that creation must refuse.
 */
#include "core/basics/raster.hpp"
#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using qy::core::Pixmap;
using qy::core::Rgba8;
using qy::core::RgbaImage;
namespace raster = qy::core::raster;

// Colours are drawn independently of alpha and may exceed it, which is valid for straight RGBA but
// not for premultiplied pixels.
RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

TEST(Raster, PremultiplyAndBackExactValues) {
    // back may differ from straight because premultiplying rounds. At alpha 128, 200 becomes (200
    // * 128 + 127) / 255 = 100, which returns as 100 * 255 / 128, about 199. At alpha 0 the colour
    // is lost entirely.
    struct Case {
        Rgba8 straight, premultiplied, back;
    };
    const Case cases[] = {
        {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {{200, 100, 50, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{200, 255, 1, 128}, {100, 128, 1, 128}, {199, 255, 2, 128}},
        {{255, 255, 255, 1}, {1, 1, 1, 1}, {255, 255, 255, 1}},
    };
    for (const auto& c : cases) {
        RgbaImage img = QY_MUST(RgbaImage::create(1, 1));
        img.set_pixel(0, 0, c.straight);
        Pixmap pm = QY_MUST(raster::rgba_to_pixmap(img));
        EXPECT_EQ(pm.pixel(0, 0), c.premultiplied);
        RgbaImage back = QY_MUST(raster::pixmap_to_rgba(pm));
        EXPECT_EQ(back.pixel(0, 0), c.back);
    }
}

// Every channel value under every alpha, at each offset a row can start at
// (the converter works in blocks of pixels and finishes rows one by one).
TEST(Raster, PremultiplyIsExactForEveryValueAndAlpha) {
    // Width 256 pairs each byte with each alpha once, as x is the value and y the alpha. Width 259
    // adds three columns, so a row no longer divides evenly into blocks.
    for (std::uint32_t w : {256u, 259u}) {
        SCOPED_TRACE(w);
        RgbaImage img = QY_MUST(RgbaImage::create(w, 256));
        for (std::uint32_t y = 0; y < 256; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                img.set_pixel(
                    x, y,
                    {std::uint8_t(x), std::uint8_t(255 - x), std::uint8_t(x * 7), std::uint8_t(y)});
        const Pixmap pm = QY_MUST(raster::rgba_to_pixmap(img));
        for (std::uint32_t y = 0; y < 256; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba8 s = img.pixel(x, y);
                // Adding 127 rounds to nearest. The divisor 255 is odd, so a product never falls
                // exactly halfway and no tie rule is needed.
                auto mul = [&](std::uint8_t c) { return std::uint8_t((c * s.a + 127) / 255); };
                ASSERT_EQ(pm.pixel(x, y), (Rgba8{mul(s.r), mul(s.g), mul(s.b), s.a}))
                    << x << "," << y;
            }
    }
}

// Random colours under alphas drawn from 0, 255 and anything, in runs of
// varied length, so blocks of pixels are wholly opaque, wholly clear or
// mixed, at row widths that leave every remainder.
TEST(Raster, PremultiplyMatchesFormulaOnMixedAlphaRuns) {
    std::mt19937 rng(17);
    for (std::uint32_t w : {1u, 7u, 8u, 9u, 31u, 64u, 333u}) {
        SCOPED_TRACE(w);
        RgbaImage img = QY_MUST(RgbaImage::create(w, 40));
        std::uint8_t alpha = 255;
        std::uint32_t left = 0;
        for (std::size_t i = 0; i < img.bytes().size(); i += 4) {
            // The first pixel always starts a run. The decrement wraps left there, but the next
            // line replaces it at once. A draw of n gives n + 1 pixels, so runs are 1 to 24 long.
            if (left-- == 0) {
                left = rng() % 24;
                const unsigned kind = rng() % 3;
                alpha = kind == 0 ? 0 : kind == 1 ? 255 : std::uint8_t(rng());
            }
            for (int c = 0; c < 3; ++c) img.data()[i + c] = std::uint8_t(rng());
            // About one pixel in eight breaks its run with a random alpha, so a block that is
            // nearly all opaque or clear also occurs.
            img.data()[i + 3] = rng() % 8 == 0 ? std::uint8_t(rng()) : alpha;
        }
        const Pixmap pm = QY_MUST(raster::rgba_to_pixmap(img));
        for (std::uint32_t y = 0; y < img.height(); ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba8 s = img.pixel(x, y);
                auto mul = [&](std::uint8_t c) { return std::uint8_t((c * s.a + 127) / 255); };
                ASSERT_EQ(pm.pixel(x, y), (Rgba8{mul(s.r), mul(s.g), mul(s.b), s.a}))
                    << x << "," << y;
            }
    }
}

TEST(Raster, EmptyImageGivesTransparentPixmap) {
    // Only the zero side is raised to 1; the height of 7 is kept.
    RgbaImage img = QY_MUST(RgbaImage::create(0, 7));
    Pixmap pm = QY_MUST(raster::rgba_to_pixmap(img));
    EXPECT_EQ(pm.width(), 1u);
    EXPECT_EQ(pm.height(), 7u);
    EXPECT_EQ(pm.pixel(0, 6), Rgba8{});
}

TEST(Raster, OpaqueRoundTripIsLosslessOnOddSize) {
    RgbaImage img = noise_image(47, 33, 1);
    // With alpha 255 the product rounds back to the colour itself, so this is the case where the
    // round trip can be required to be exact.
    for (std::size_t i = 3; i < img.bytes().size(); i += 4) img.data()[i] = 255;
    RgbaImage back = QY_MUST(raster::pixmap_to_rgba(QY_MUST(raster::rgba_to_pixmap(img))));
    EXPECT_EQ(back, img);
}

TEST(Raster, ParallelEqualsSerial) {
    RgbaImage img = noise_image(613, 411, 2);
    Pixmap one, eight;
    RgbaImage back_one, back_eight;
    qy::core::with_thread_count(1, [&] {
        one = QY_MUST(raster::rgba_to_pixmap(img));
        back_one = QY_MUST(raster::pixmap_to_rgba(one));
    });
    qy::core::with_thread_count(8, [&] {
        // The eight-thread run converts back from its own pixmap, so both directions are exercised
        // under each thread count.
        eight = QY_MUST(raster::rgba_to_pixmap(img));
        back_eight = QY_MUST(raster::pixmap_to_rgba(eight));
    });
    EXPECT_EQ(one, eight);
    EXPECT_EQ(back_one, back_eight);
}

TEST(Pixels, SizesBeyondTheBudgetFail) {
    // The pixel count, 4.9 billion, does not fit in 32 bits, so the size check must not wrap.
    EXPECT_FALSE(RgbaImage::create(70000, 70000));
    EXPECT_FALSE(Pixmap::create(600'000'000, 1));
    // A long side alone is no reason to fail: this is only 2.56 million pixels.
    EXPECT_TRUE(Pixmap::create(40000, 64));
    // A 2 by 2 image needs 16 bytes, so 15 is one short.
    EXPECT_FALSE(RgbaImage::from_bytes(2, 2, std::vector<std::uint8_t>(15)));
}

}  // namespace
