// core::IRect planning, merging and tiled detection over a scripted text engine.

#include "core/basics/parallel.hpp"
#include "ocr/engine.hpp"
#include "ocr/scripted_engine.hpp"

#include <gtest/gtest.h>

namespace qy::ocr {
namespace {

TEST(Tiling, Starts) {
    // The last tile ends flush with the image, so it starts at 1000 - 800 = 200 and not a full
    // step of 680 along.
    EXPECT_EQ(tile_starts(1000, 800, 680), (std::vector<std::uint32_t>{0, 200}));
    // The 2000 - 600 = 1400 left to cover takes three steps of at most 504, evened out: thirds of
    // 1400 rounded down give 466, 933 and 1400.
    EXPECT_EQ(tile_starts(2000, 600, 504), (std::vector<std::uint32_t>{0, 466, 933, 1400}));
    // A side shorter than the tile, or exactly as long, gives a single tile at 0.
    EXPECT_EQ(tile_starts(500, 600, 100), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(tile_starts(600, 600, 100), (std::vector<std::uint32_t>{0}));
}

TEST(Tiling, Plans) {
    const OcrOptions o;
    const DetectionInput input{800, 600};
    // Estimate 20 on 1000 x 1000: z = 4/3, tiles 800 x 1066, overlap 120.
    const TilePlan two = plan_tiles(1000, 1000, input, 20.0f, o);
    // The tile's 1066 rows are clipped to the image's 1000. Across, 800 - 120 leaves a step of
    // 680, so the starts are 0 and 200.
    EXPECT_EQ(two.tiles, (std::vector<core::IRect>{{0, 0, 800, 1000}, {200, 0, 800, 1000}}));

    // 8K without an estimate: 96 tiles at z 1, so z grows once to 1.25.
    const TilePlan k8 = plan_tiles(7680, 4320, input, std::nullopt, o);
    // At 1.25 a tile is 750 x 1000. The last column starts at 7680 - 750 = 6930, after 11 steps of
    // 630, and the last row at 4320 - 1000 = 3320, after 4 steps of 830: 12 x 5 = 60 tiles.
    EXPECT_FLOAT_EQ(k8.zoom, 1.25f);
    ASSERT_EQ(k8.tiles.size(), 60u);
    std::vector<std::uint32_t> xs, ys;
    for (const core::IRect& t : k8.tiles) {
        if (t.y == 0) xs.push_back(t.x);
        if (t.x == 0) ys.push_back(t.y);
        EXPECT_LE(t.x + t.w, 7680u);
        EXPECT_LE(t.y + t.h, 4320u);
    }
    EXPECT_EQ(xs.size(), 12u);
    EXPECT_EQ(xs[1], 630u);
    EXPECT_EQ(xs.back(), 6930u);
    EXPECT_EQ(ys, (std::vector<std::uint32_t>{0, 830, 1660, 2490, 3320}));

    // The overlap: 96 without an estimate, 6 x the estimate, at least 64.
    struct Case {
        std::optional<float> estimate;
        std::uint32_t overlap;
    };
    // 6 x 12 = 72 stands, while 6 x 8 = 48 falls under the floor and becomes 64.
    for (const Case& c : {Case{std::nullopt, 96}, Case{12.0f, 72}, Case{8.0f, 64}}) {
        const TilePlan p = plan_tiles(2000, 800, input, c.estimate, o);
        EXPECT_EQ(p.tiles[1].x, tile_starts(2000, 600, 600 - c.overlap)[1]);
    }
}

WordRect rect(float x, float y, float w, float h) { return WordRect::axis_aligned(x, y, w, h); }

TEST(Tiling, Merge) {
    // Equal boxes of two tiles: one cluster, not grown, the first kept as is.
    WordRect tilted{50, 10, 0.01f, -0.9999f, 100, 20};
    // The number paired with each box is the tile it came from.
    std::vector<std::pair<std::size_t, WordRect>> same{{0, tilted}, {1, rect(0, 0, 100, 20)}};
    auto merged = merge_tiled_rects(same);
    ASSERT_EQ(merged.size(), 1u);
    // Only the slight tilt tells the two boxes apart, so a box rebuilt from their common bounds
    // would not compare equal here.
    EXPECT_EQ(merged[0], tilted);

    // A word cut by a tile edge: tall enough a shared part joins them.
    std::vector<std::pair<std::size_t, WordRect>> cut{{0, rect(0, 0, 100, 20)}, {1, rect(90, 0, 100, 20)}};
    merged = merge_tiled_rects(cut);
    ASSERT_EQ(merged.size(), 1u);
    // The bounds are left, top, right, bottom. The boxes share the columns 90 to 100, and the
    // joined one runs from 0 to 190 at the same height.
    const auto b = merged[0].bounds();
    EXPECT_FLOAT_EQ(b[0], 0);
    EXPECT_FLOAT_EQ(b[2], 190);
    EXPECT_FLOAT_EQ(b[3] - b[1], 20);

    // Touching boxes, and overlapping boxes of one tile, never merge.
    std::vector<std::pair<std::size_t, WordRect>> touching{{0, rect(0, 0, 100, 20)}, {1, rect(100, 0, 100, 20)}};
    EXPECT_EQ(merge_tiled_rects(touching).size(), 2u);
    // These share 90 of their 100 columns, but both come from tile 0.
    std::vector<std::pair<std::size_t, WordRect>> one_tile{{0, rect(0, 0, 100, 20)}, {0, rect(10, 0, 100, 20)}};
    EXPECT_EQ(merge_tiled_rects(one_tile).size(), 2u);
}

TEST(Tiling, SmallTextHeight) {
    EXPECT_EQ(small_text_height(std::vector<WordRect>{rect(0, 0, 5, 10), rect(0, 0, 5, 10)}), std::nullopt);
    std::vector<WordRect> four{rect(0, 0, 5, 12), rect(0, 0, 5, 30), rect(0, 0, 5, 8), rect(0, 0, 5, 40)};
    // The second smallest of 8, 12, 30 and 40 is expected, so the two tall boxes do not raise the
    // estimate.
    EXPECT_EQ(small_text_height(four), 12.0f);
    EXPECT_EQ(small_text_height(std::vector<WordRect>{rect(0, 0, 5, 0), rect(0, 0, 5, 0), rect(0, 0, 5, 0)}),
              std::nullopt);
}

WorkingImage page(std::uint32_t w, std::uint32_t h) {
    WorkingImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 255)};
    return img;
}

// Nothing clips the block, so it has to lie inside the image.
void block(WorkingImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t v = 0) {
    for (std::uint32_t yy = y; yy < y + h; ++yy)
        std::fill_n(img.rgb.data() + (std::size_t{yy} * img.width + x) * 3, std::size_t{w} * 3, v);
}

Result<std::vector<WordRect>> detect(const OcrEngine& engine, const WorkingImage& img) {
    auto source = QY_TRY(image_source(img.rgb, img.width, img.height));
    auto prepared = QY_TRY(engine.text_engine().prepare(source));
    return engine.detect_word_rects(prepared, img);
}

TEST(Tiling, WholeImageFirstThenTilesForSmallText) {
    struct Case {
        std::uint32_t text_height;
        int detections;
    };
    // 1000 x 1000: s = 0.6. Text 30 px high reads whole (30 x 0.6 >= 15);
    // 20 px text needs the two-tile plan after the whole-image try.
    for (const Case& c : {Case{30, 1}, Case{20, 3}}) {
        auto text = std::make_shared<testing::ScriptedEngine>();
        OcrEngine engine(text, OcrOptions{}, {800, 600});
        WorkingImage img = page(1000, 1000);
        for (std::uint32_t k = 0; k < 4; ++k) block(img, 100, 100 + k * 200, 150, c.text_height);
        auto rects = detect(engine, img);
        ASSERT_TRUE(rects);
        // The blocks span x 100 to 250, and the second tile starts at 200, so it sees only a part
        // of each. The count stays at four because that part merges with the word from the first
        // tile.
        EXPECT_EQ(rects->size(), 4u) << c.text_height;
        // 20 x 0.6 = 12 is under 15, so the whole-image try is followed by two tiles: 3
        // detections.
        EXPECT_EQ(text->detections, c.detections) << c.text_height;
    }
}

TEST(Tiling, UniformTilesSkipTheEngine) {
    auto text = std::make_shared<testing::ScriptedEngine>();
    OcrEngine engine(text, OcrOptions{}, {800, 600});
    for (auto [value, calls] : {std::pair{std::uint8_t{244}, 0}, {std::uint8_t{243}, 1}}) {
        // Both rounds share one engine, so its count starts again for each.
        text->detections = 0;
        WorkingImage img = page(300, 300);
        block(img, 10, 10, 50, 50, value);  // grey range 11, then 12
        ASSERT_TRUE(engine.detect_region(img, {0, 0, 300, 300}));
        EXPECT_EQ(text->detections, calls) << int(value);
    }
}

TEST(Tiling, SameRectanglesOnAnyThreadCount) {
    WorkingImage img = page(3000, 2000);
    // This makes 53 rows of 30 blocks, 1590 in all; the first block of a row shifts between 30, 37
    // and 44, so the columns do not line up.
    for (std::uint32_t y = 40; y + 14 < 2000; y += 37)
        for (std::uint32_t x = 30 + (y % 3) * 7; x + 60 < 3000; x += 97) block(img, x, y, 60, 12);
    std::vector<std::vector<WordRect>> runs;
    for (int threads : {1, 2, 8}) {
        auto text = std::make_shared<testing::ScriptedEngine>();
        OcrEngine engine(text, OcrOptions{}, {800, 600});
        core::with_thread_count(threads, [&] {
            auto rects = detect(engine, img);
            ASSERT_TRUE(rects);
            runs.push_back(std::move(*rects));
        });
    }
    // A failed ASSERT inside the lambda leaves only the lambda, so a failed run shows here as a
    // missing entry, before the entries are indexed.
    ASSERT_EQ(runs.size(), 3u);
    // Without this, three empty results would pass as equal.
    EXPECT_GT(runs[0].size(), 1000u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

}  // namespace
}  // namespace qy::ocr
