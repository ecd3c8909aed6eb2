/*
 * Encodes generated pictures with the parallel PNG encoder and checks that decode_png gives the
 * same pixels back, that one thread and eight produce the same bytes, and that an empty image is
 * refused. The pictures come from a seeded generator, so a failure repeats on the next run.
 */
#include "core/formats/codecs.hpp"
#include "core/formats/png_parallel.hpp"
#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using qy::core::RgbaImage;
namespace ex = qy::core::export_;

RgbaImage picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage image = RgbaImage::create(w, h).value();
    std::mt19937 rng(seed);
    // Flat runs, gradients and noise, so every filter choice is taken.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto n = static_cast<std::uint8_t>(rng());
            // Blocks 7 wide and 5 high are noise where x / 7 + y / 5 is a multiple of 3, and
            // otherwise a gradient that wraps at 256. At x = 7, y = 10 the sum is 1 + 2 = 3, so
            // that block is noise.
            const std::uint8_t v = (x / 7 + y / 5) % 3 == 0 ? n : static_cast<std::uint8_t>(x + 2 * y);
            image.set_pixel(x, y, {v, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                                   static_cast<std::uint8_t>(x % 2 ? 255 : n)});
        }
    return image;
}

TEST(PngParallel, RoundTripsThroughTheReferenceDecoder) {
    // One band, many bands with a short last one, a single row and column,
    // and a picture wider than one band.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {47, 33}, {1, 1}, {1, 700}, {700, 1}, {1021, 1037}, {300000, 2}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const RgbaImage image = picture(w, h, w * 31 + h);
        for (int level : {1, 6}) {
            auto png = ex::encode_png_parallel(image, level);
            ASSERT_TRUE(png) << png.error().to_string();
            auto back = ex::decode_png(*png);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, image);
        }
    }
}

TEST(PngParallel, OutputDoesNotDependOnTheWorkerCount) {
    const RgbaImage image = picture(640, 2000, 5);
    std::vector<std::uint8_t> one, many;
    qy::core::with_thread_count(1, [&] { one = ex::encode_png_parallel(image).value(); });
    qy::core::with_thread_count(8, [&] { many = ex::encode_png_parallel(image).value(); });
    // This compares encoded bytes, not pixels, so a layout that varied with the threads would fail
    // even if it decoded to the same picture.
    EXPECT_EQ(one, many);
}

TEST(PngParallel, RefusesAnEmptyImage) {
    EXPECT_FALSE(ex::encode_png_parallel(RgbaImage()));
}

}  // namespace
