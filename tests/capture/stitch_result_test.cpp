/*
 * Checks the images a stitcher gives back: the whole result, the result limited in length and the
 * scaled preview. They are read before any frame, after one frame and after several scrolled ones,
 * since a stitcher builds up its state with each push. The frames have known pixels or known
 * offsets, so the expected sizes and colours can be worked out by hand. The rule that finds the
 * width of a volatile edge strip is tested by itself on vote tables, then through real pushes.
 */
#include "capture/stitch.hpp"

#include "capture/synthetic_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qy::capture::stitch {
namespace {

using test::SceneOptions;
using test::SyntheticPage;

// The colour depends only on the position, through a hash, so the picture is the same on each run
// and a row copied to the wrong place shows up as different pixels.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t n = test::mix32(x * 31u + y * 7919u);
            img.set_pixel(x, y, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n >> 16), 255});
        }
    return img;
}

TEST(StitchedImage, BeforeTheFirstFrameEverythingIsOneZeroPixel) {
    for (const Direction d : {Direction::Vertical, Direction::Horizontal}) {
        const Stitcher s(d);
        const RgbaImage zero = QY_MUST(RgbaImage::create(1, 1));
        EXPECT_EQ(QY_MUST(s.result()), zero);
        EXPECT_EQ(QY_MUST(s.result_limited(0)), zero);
        EXPECT_EQ(QY_MUST(s.result_limited(500)), zero);
        EXPECT_EQ(s.preview(480), zero);
        EXPECT_EQ(s.preview(0), zero);
        EXPECT_EQ(s.stitched_length(), 0u);
    }
}

TEST(StitchedImage, OneFrame) {
    const RgbaImage frame = pattern(800, 600);
    Stitcher s;
    ASSERT_EQ(s.push_detailed(frame, std::nullopt), PushOutcome::first());
    EXPECT_EQ(QY_MUST(s.result()), frame);
    // A limit of 0 means no limit here, unlike preview(0), which is treated as 1.
    EXPECT_EQ(QY_MUST(s.result_limited(0)), frame);
    EXPECT_EQ(QY_MUST(s.result_limited(600)), frame);
    // The limit keeps the start of the page: the first 500 rows, sampled at column 11.
    const RgbaImage top = QY_MUST(s.result_limited(500));
    ASSERT_EQ(top.width(), 800u);
    ASSERT_EQ(top.height(), 500u);
    for (std::uint32_t y = 0; y < 500; y += 37) EXPECT_EQ(top.pixel(11, y), frame.pixel(11, y));

    // The argument bounds the longer side: 480 / 800 = 0.6, and 600 × 0.6 = 360.
    const RgbaImage p = s.preview(480);
    EXPECT_EQ(p.width(), 480u);
    EXPECT_EQ(p.height(), 360u);
    // Never enlarged; 0 counts as 1.
    EXPECT_EQ(s.preview(4000), frame);
    const RgbaImage one = s.preview(0);
    EXPECT_EQ(one.width(), 1u);
    EXPECT_EQ(one.height(), 1u);
}

TEST(StitchedImage, PreviewAveragesTheSourcePixelsOfEachTarget) {
    // 2 × 2 blocks of known values scaled by one half: every target pixel is
    // the rounded mean of its block.
    RgbaImage frame = QY_MUST(RgbaImage::create(400, 300));
    // Red takes the values 0, 100, 51 and 151 within each block. Blue is x / 2, equal in both
    // columns of a block, so it names the target column: x = 398 and 399 both give 199.
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            frame.set_pixel(x, y, {static_cast<std::uint8_t>((x % 2) * 100 + (y % 2) * 51), 10,
                                   static_cast<std::uint8_t>(x / 2), 255});
    Stitcher s;
    ASSERT_EQ(s.push_detailed(frame, std::nullopt), PushOutcome::first());
    const RgbaImage p = s.preview(200);
    ASSERT_EQ(p.width(), 200u);
    ASSERT_EQ(p.height(), 150u);
    // (0 + 100 + 51 + 151) / 4 = 75.5, rounded to 76.
    EXPECT_EQ(p.pixel(0, 0), (core::Rgba8{76, 10, 0, 255}));
    EXPECT_EQ(p.pixel(199, 149), (core::Rgba8{76, 10, 199, 255}));
}

TEST(StitchedImage, PreviewScalesTheCommittedRowsAndTheTailApart) {
    SceneOptions o;
    o.width = 320;
    o.height = 600;
    // Without a scroll bar no edge is cut, and the full width of 320 goes into the scaling.
    o.scrollbar = 0;
    o.dense = true;
    const SyntheticPage page(o, 1200);
    Stitcher s;
    ASSERT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
    // The second frame shows the page 100 rows further down, so 600 + 100 = 700 rows are stitched.
    ASSERT_EQ(s.push_detailed(page.frame(100, 1), std::nullopt), PushOutcome::appended(100));
    // Length 700: scale 70 / 700; 670 committed rows give 67, the 30-row
    // tail 3, the width 32.
    const RgbaImage p = s.preview(70);
    EXPECT_EQ(p.width(), 32u);
    EXPECT_EQ(p.height(), 70u);
    const RgbaImage r = QY_MUST(s.result());
    EXPECT_EQ(r.height(), 700u);
    // Row 650 lies inside the 670 committed rows, before the tail begins.
    EXPECT_EQ(QY_MUST(s.result_limited(650)).height(), 650u);
}

TEST(StitchedImage, EdgeCutWidth) {
    // Builds 32 columns with 10 votes in each given range, both ends included, and 0 elsewhere.
    const auto votes_with = [](std::vector<std::pair<int, int>> runs) {
        std::vector<std::uint32_t> v(32, 0);
        for (const auto& [from, to] : runs)
            for (int i = from; i <= to; ++i) v[static_cast<std::size_t>(i)] = 10;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> votes;
        std::uint32_t frames;
        std::uint32_t cut;
    };
    // The cut reaches from the edge through the last column of the run, so columns 2 to 9 give 10,
    // calm columns 0 and 1 included. A column is volatile from two thirds of the frames on: 10
    // votes of 15 count, 10 of 16 do not. A run that starts too far in, is too short or reaches
    // too deep gives 0, not a smaller cut.
    const Case cases[] = {
        {"run in columns 2 to 9", votes_with({{2, 9}}), 10, 10},
        {"run in columns 0 to 3", votes_with({{0, 3}}), 10, 4},
        {"run starting at column 5", votes_with({{5, 12}}), 10, 0},
        {"a run of 3 columns", votes_with({{1, 3}}), 10, 0},
        {"a gap of 3 calm columns is bridged", votes_with({{0, 2}, {6, 8}}), 10, 9},
        {"a gap of 4 calm columns ends the run", votes_with({{0, 3}, {8, 10}}), 10, 4},
        {"a run ending past column 24", votes_with({{1, 24}}), 10, 0},
        {"a run ending at column 24", votes_with({{1, 23}}), 10, 24},
        {"two thirds of the frames is volatile", votes_with({{0, 5}}), 15, 6},
        {"less than two thirds is calm", votes_with({{0, 5}}), 16, 0},
        {"no voting frames", votes_with({{0, 5}}), 0, 0},
        {"no votes", {}, 10, 0},
        {"a short vector", {9, 9, 9, 9}, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edge_cut_width(c.votes, c.frames), c.cut);
    }
}

// A scroll bar full of noise down the trailing edge is cut off every image;
// for horizontal stitching the edge is the bottom one and the limit applies
// to the width.
TEST(StitchedImage, TheScrollBarIsCutAlongTheTrailingEdge) {
    SceneOptions o;
    o.width = 640;
    o.height = 480;
    o.scrollbar = 12;
    const SyntheticPage page(o, 3000);
    Stitcher vertical(Direction::Vertical), horizontal(Direction::Horizontal);
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < 6; ++i, offset += 90) {
        const RgbaImage f = page.frame(offset, i);
        // Each stitcher is handed its own last shift, as the two keep separate state. Transposing
        // the frame turns the downward scroll into a sideways one of the same length.
        vertical.push_detailed(f, vertical.last_shift());
        horizontal.push_detailed(transpose(f), horizontal.last_shift());
    }
    EXPECT_EQ(vertical.edge_cut(), 12u);
    const RgbaImage v = QY_MUST(vertical.result());
    EXPECT_EQ(v.width(), 628u);
    EXPECT_EQ(v.height(), vertical.stitched_length());
    // The preview rounds the full width and the cut separately and then subtracts. At a scale of
    // 0.54 that gives 346 - 6 = 340, where 628 × 0.54 would round to 339.
    const float scale = 480.0f / static_cast<float>(v.height());
    EXPECT_EQ(vertical.preview(480).width(),
              std::lround(640.0f * scale) - std::lround(12.0f * scale));

    const RgbaImage h = QY_MUST(horizontal.result());
    EXPECT_EQ(h, transpose(v));
    EXPECT_EQ(h.height(), 628u);
    const RgbaImage left = QY_MUST(horizontal.result_limited(500));
    EXPECT_EQ(left.width(), 500u);
    EXPECT_EQ(left.height(), 628u);
    // Column 499 is the last one kept; its match shows that the limit drops columns from the far
    // end.
    EXPECT_EQ(left.pixel(499, 300), h.pixel(499, 300));
}

}  // namespace
}  // namespace qy::capture::stitch
