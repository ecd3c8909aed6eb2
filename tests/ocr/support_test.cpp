// The small steps recognition hands out: word conversion, the dark-text
// grey, the tiled detection loop, the merge order and the row orders.

#include "ocr/engine.hpp"
#include "ocr/layout.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

namespace qy::ocr {
namespace {

// Both ordering tests feed this in because comparisons with NaN come out false: a comparator using
// a plain less-than would find NaN equivalent to every number, which breaks the strict weak
// ordering std::stable_sort requires.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// Takes the four edges, left, top, right and bottom, whereas the boxes expected of convert_word
// are x, y, width and height.
RecognisedChar ch(char32_t c, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return RecognisedChar{c, l, t, r, b};
}

// In the first case the edges unite to 10, 5, 30, 15; doubled they are 20, 10, 60, 30, hence a box
// 40 wide and 20 high at (20, 10).
TEST(ConvertWord, Table) {
    struct Case {
        const char* name;
        std::vector<RecognisedChar> chars;
        float s;
        std::uint32_t w, h;
        // The image's size bounds the box after scaling: 'z' at 60 to 80 would fit a width of 100,
        // but at scale 2 it starts at 120 and is dropped. An empty optional stands for a dropped
        // word.
        std::optional<Word> want;
    };
    const Case cases[] = {
        {"the union of the characters, scaled by 2",
         {ch('a', 10, 7, 20, 15), ch('b', 18, 5, 30, 12)},
         2,
         1000,
         1000,
         Word{"ab", {20, 10, 40, 20}}},
        {"unscaled", {ch('x', 3, 4, 9, 16)}, 1, 100, 100, Word{"x", {3, 4, 6, 12}}},
        {"code points as UTF-8",
         {ch(U'\u00e9', 0, 0, 5, 8), ch(U'\u20ac', 5, 0, 12, 8)},
         1,
         100,
         100,
         Word{"\u00e9\u20ac", {0, 0, 12, 8}}},
        {"cut at the image's edges",
         {ch('q', -4, -2, 60, 30)},
         1,
         50,
         20,
         Word{"q", {0, 0, 50, 20}}},
        {"wholly right of the image after scaling: dropped",
         {ch('z', 60, 0, 80, 10)},
         2,
         100,
         100,
         std::nullopt},
        {"wholly below: dropped", {ch('z', 0, 60, 10, 80)}, 1, 100, 50, std::nullopt},
        {"squeezed to a line: dropped", {ch('z', 5, 5, 5, 9)}, 1, 100, 100, std::nullopt},
        {"above the image: dropped", {ch('z', 5, -20, 9, -3)}, 1, 100, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert_word(c.chars, c.s, c.w, c.h), c.want);
    }
}

TEST(DarkTextInput, GreyAndItsInverseWhereFlagged) {
    WorkingImage img{5, 1, {200, 200, 200, 200, 200, 200, 255, 255, 255, 0, 0, 5, 1, 0, 0}};
    const std::vector<std::uint8_t> flags{0, 1, 1, 0, 1};
    // Shared by both calls on purpose: the second must append to it, not overwrite it.
    std::vector<std::uint8_t> grey;
    dark_text_input(img, flags, 0, 5, grey);
    // 0.114 × 5 = 0.57 rounds up, 0.299 down.
    EXPECT_EQ(grey, (std::vector<std::uint8_t>{200, 55, 0, 1, 255}));
    // A range is appended after what the buffer held, in index order.
    dark_text_input(img, flags, 3, 5, grey);
    // The range is half-open, so 3 to 5 adds two pixels: the unflagged 1 as it is and the flagged
    // 0 as 255.
    EXPECT_EQ(grey, (std::vector<std::uint8_t>{200, 55, 0, 1, 255, 1, 255}));
}

TEST(DetectTiles, OneResultPerTileInTileOrderOnAnyThreadCount) {
    const std::vector<core::IRect> tiles{{0, 0, 10, 10}, {10, 0, 10, 10}, {20, 0, 10, 10}};
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        // Counts the tiles done, across threads, so the first can hold back until the other two
        // are through.
        std::atomic<int> finished{0};
        auto detect = [&](const core::IRect& t) -> TileResult {
            // The first tile finishes last when other threads take the rest.
            if (t.x == 0 && threads > 1) {
                // The deadline keeps the test from hanging if no other thread takes the remaining
                // tiles. With one thread the wait is skipped, as the tiles waited for could not
                // run meanwhile.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (finished.load() < 2 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            // Counted before the failure below, or the broken tile would leave the first waiting
            // out its two seconds.
            ++finished;
            if (t.x == 10) return fail("tile {} broke", t.x);
            return std::vector<WordRect>{WordRect::axis_aligned(static_cast<float>(t.x), 0, 5, 5)};
        };
        std::vector<TileResult> got;
        // The arena caps how many threads work inside it, and execute returns only when the call
        // has finished, so capturing got by reference is sound.
        tbb::task_arena(threads).execute([&] { got = detect_tiles(tiles, detect); });
        ASSERT_EQ(got.size(), 3u);
        ASSERT_TRUE(got[0]);
        EXPECT_EQ(*got[0], std::vector{WordRect::axis_aligned(0, 0, 5, 5)});
        // A failed tile keeps its own slot and its neighbours keep their results.
        ASSERT_FALSE(got[1]);
        EXPECT_EQ(got[1].error().to_string(), "tile 10 broke");
        ASSERT_TRUE(got[2]);
        EXPECT_EQ(*got[2], std::vector{WordRect::axis_aligned(20, 0, 5, 5)});
    }
    // Without tiles the callback must not run; its failure would show up as an element.
    EXPECT_TRUE(
        detect_tiles({}, [](const core::IRect&) -> TileResult { return fail("never"); }).empty());
}

TEST(MergeOrder, LargerFirstEqualAreasAndNaNKeepTheirOrder) {
    EXPECT_EQ(area_of({0, 0, 3, 4}), 12.0f);
    EXPECT_EQ(area_of({0, 0, k_nan, 4}), 0.0f);
    EXPECT_EQ(area_of({0, 0, 3, k_nan}), 0.0f);
    EXPECT_EQ(area_of({0, 0, -3, 4}), 0.0f);
    // (id, box): the ids say the incoming order.
    const std::vector<std::pair<int, core::Rect>> in{
        {0, {0, 0, 2, 2}}, {1, {0, 0, k_nan, 5}}, {2, {0, 0, 3, 3}},
        {3, {9, 9, 1, 4}}, {4, {0, 0, -1, 5}},    {5, {0, 0, 5, k_nan}},
    };
    auto sorted = in;
    // Equal areas keep their incoming order only if merges_before is false both ways round, so the
    // sort must be a stable one.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return merges_before(a.second, b.second);
    });
    std::vector<int> ids;
    for (const auto& [id, box] : sorted) ids.push_back(id);
    // 9, then the two of 4 as they came, then the three of 0 as they came.
    EXPECT_EQ(ids, (std::vector<int>{2, 0, 3, 1, 4, 5}));
}

TEST(RowOrders, CentresThenLeftToRight) {
    struct Case {
        const char* name;
        core::Rect a, b;
        // The comparator is asked in both directions; false twice means the boxes are equivalent.
        bool a_first, b_first;
    };
    const Case cases[] = {
        {"higher centre first", {50, 0, 10, 10}, {0, 2, 10, 10}, true, false},
        // Same centre (5), different heights: left to right.
        {"same centre: left first", {30, 0, 10, 10}, {10, 3, 10, 4}, false, true},
        {"same box: neither", {1, 1, 1, 1}, {1, 1, 1, 1}, false, false},
        {"a NaN centre goes after every number", {0, k_nan, 1, 1}, {0, 1e30f, 1, 1}, false, true},
        {"-0 before +0 on equal centres", {-0.0f, 0, 1, 2}, {0.0f, 0, 1, 2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout::centre_then_x_less(c.a, c.b), c.a_first);
        EXPECT_EQ(layout::centre_then_x_less(c.b, c.a), c.b_first);
    }
    // Only x counts here: the first box lies 50 lower and still goes first.
    EXPECT_TRUE(layout::x_less({1, 50, 1, 1}, {2, 0, 1, 1}));
    EXPECT_FALSE(layout::x_less({k_nan, 0, 1, 1}, {2, 0, 1, 1}));

    // Through rows(): two boxes on one centre form one row, left to right,
    // and rows come top to bottom.
    const std::vector<core::Rect> boxes{{60, 20, 10, 10}, {30, 0, 10, 10}, {10, 3, 10, 4}};
    // Rows hold indices into boxes: 2 and 1 share the centre 5 and go by x, 10 before 30, while
    // box 0 has its centre at 25.
    EXPECT_EQ(layout::rows(boxes), (std::vector<layout::Row>{{2, 1}, {0}}));
}

}  // namespace
}  // namespace qy::ocr
