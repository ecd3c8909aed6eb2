/*
 * Checks image resizing and GIF palette building for results that don't depend on the thread count
 * and for exact colour handling. The threading tests make the same call under one and eight
 * threads and require equal output, so the way work is split must not show. The others compare
 * output with known source colours or with a brute-force search.
 */
#include "core/formats/gif_quantize.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qy::core;
using resample::Filter;

// The resize loops take their filters from this list, so a new filter is tested only once it is
// added here.
constexpr Filter k_filters[] = {Filter::Nearest, Filter::Bilinear, Filter::CatmullRom,
                                Filter::Lanczos3, Filter::Area};

TEST(Resample, SameBytesWithOneAndEightThreads) {
    const RgbaImage img = qy::test::noise_image(123, 77, true);
    for (Filter f : k_filters) {
        // From 123x77 these enlarge both sides, shrink both, and shrink the height alone with the
        // width unchanged.
        for (auto [w, h] : {std::pair{301u, 190u}, std::pair{40u, 25u}, std::pair{123u, 30u}}) {
            SCOPED_TRACE(::testing::Message() << int(f) << " " << w << "x" << h);
            RgbaImage one, eight;
            with_thread_count(1, [&] { one = QY_MUST(resample::resize(img, w, h, f)); });
            with_thread_count(8, [&] { eight = QY_MUST(resample::resize(img, w, h, f)); });
            EXPECT_EQ(one, eight);
            EXPECT_EQ(one.width(), w);
            EXPECT_EQ(one.height(), h);
        }
    }
}

TEST(Resample, FlatColourStaysFlatAndTransparencyDoesNotBleed) {
    // Left half opaque orange, right half transparent green: no filter may
    // tint the orange with the hidden green, nor change a flat area.
    RgbaImage img = QY_MUST(RgbaImage::create(64, 16));
    // The hidden green is deliberately strong: averaging colours without weighting by alpha would
    // give about (120 + 255) / 2 = 187 at the edge, well above the limit of 125.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            img.set_pixel(x, y, x < 32 ? Rgba8{250, 120, 10, 255} : Rgba8{0, 255, 0, 0});
    for (Filter f : k_filters) {
        for (auto [w, h] : {std::pair{200u, 50u}, std::pair{16u, 4u}, std::pair{37u, 9u}}) {
            SCOPED_TRACE(::testing::Message() << int(f) << " " << w << "x" << h);
            const RgbaImage out = QY_MUST(resample::resize(img, w, h, f));
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Rgba8 p = out.pixel(x, y);
                    // A fully transparent pixel shows no colour, so its channels are left
                    // unchecked.
                    if (p.a == 0) continue;
                    // Ringing may shift a channel slightly near the edge, never towards green.
                    ASSERT_LE(p.g, 125) << x << "," << y;
                    ASSERT_GE(p.r, 240) << x << "," << y;
                }
            // The corners lie far from the boundary at x = 32, so they must match exactly, without
            // the tolerance allowed near the edge.
            EXPECT_EQ(out.pixel(0, 0), (Rgba8{250, 120, 10, 255}));
            EXPECT_EQ(out.pixel(w - 1, 0).a, 0);
        }
    }
}

TEST(Resample, EmptySourceGivesTransparentTarget) {
    // A target height of 0 is raised to 1, and with nothing to sample the pixels stay transparent.
    const RgbaImage out = QY_MUST(resample::resize(RgbaImage{}, 3, 0, Filter::Lanczos3));
    EXPECT_EQ(out.width(), 3u);
    EXPECT_EQ(out.height(), 1u);
    EXPECT_EQ(out.pixel(0, 0), (Rgba8{0, 0, 0, 0}));
}

TEST(GifQuantize, FrameIsTheSameWithOneAndEightThreads) {
    const RgbaImage img = qy::test::noise_image(200, 150, true);
    gif_quantize::IndexedFrame one, eight;
    with_thread_count(1, [&] { one = gif_quantize::frame_from_rgba(img, 10); });
    with_thread_count(8, [&] { eight = gif_quantize::frame_from_rgba(img, 10); });
    EXPECT_EQ(one.palette, eight.palette);
    EXPECT_EQ(one.indices, eight.indices);
    ASSERT_TRUE(one.transparent.has_value());
    EXPECT_EQ(one.palette.size(), 256u);  // 255 learnt colours and the transparent entry
}

TEST(GifQuantize, IndexOfFindsTheNearestEntry) {
    std::vector<gif_quantize::Rgb> px;
    // The channels advance at different rates and wrap at 256: i = 7 gives {3, 77, 7}.
    for (int i = 0; i < 5000; ++i)
        px.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11),
                      static_cast<std::uint8_t>(i)});
    const gif_quantize::NeuQuant nq(px, 64, 1);
    ASSERT_EQ(nq.palette().size(), 64u);
    for (int i = 0; i < 4096; i += 7) {
        const gif_quantize::Rgb c{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 4),
                                  static_cast<std::uint8_t>(i * 3)};
        // Starts above the largest possible distance, 3 * 255 = 765.
        int best = 1 << 30;
        for (const auto& p : nq.palette())
            best = std::min(best,
                            std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]));
        const auto& got = nq.palette()[nq.index_of(c)];
        // Distances are compared, not indices, because two entries may be equally near and either
        // is a correct answer.
        EXPECT_EQ(std::abs(got[0] - c[0]) + std::abs(got[1] - c[1]) + std::abs(got[2] - c[2]), best)
            << i;
    }
}

}  // namespace
