// Smart Move's element search on real pictures: the margin, the background
// it must find, the gap that still joins two parts, the size limit, and the
// same region as growing with a stack that marks pixels when they are taken.

#include "core/imageops/smart_move.hpp"
#include "core/basics/pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

namespace qy::core::imageops {
namespace {

constexpr Rgba8 k_white{255, 255, 255, 255};
constexpr Rgba8 k_dark{30, 30, 40, 255};

RgbaImage page(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(k_white);
    return img;
}

void block(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           Rgba8 c = k_dark) {
    for (std::uint32_t j = y; j < y + h; ++j)
        for (std::uint32_t i = x; i < x + w; ++i) img.set_pixel(i, j, c);
}

RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, Rgba8{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255});
    return img;
}

TEST(FindElement, ButtonGetsATwoPixelMargin) {
    RgbaImage img = page(400, 300);
    block(img, 100, 100, 40, 20);
    const auto box = find_element(img, 120, 110);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (Rect{98, 98, 44, 24}));
    // A press within 11 pixels of the button still finds it.
    EXPECT_EQ(find_element(img, 150, 110), box);
    EXPECT_FALSE(find_element(img, 152, 110));
}

TEST(FindElement, ReportsNothingWhereNoElementStandsOut) {
    RgbaImage plain = page(400, 300);
    block(plain, 100, 100, 40, 20);
    EXPECT_FALSE(find_element(plain, 190, 110)) << "plain background 50 px away";
    // In a 40 × 40 picture the sampled border lies outside wherever the press is.
    RgbaImage small = page(40, 40);
    block(small, 10, 10, 20, 20);
    for (const auto& [x, y] : {std::pair{20, 20}, {0, 0}, {39, 39}, {5, 30}})
        EXPECT_FALSE(find_element(small, x, y)) << x << "," << y;
    // A photo with no flat background grows past a third of the image.
    EXPECT_FALSE(find_element(noise(300, 200, 7), 150, 100));
}

TEST(FindElement, PartsJoinAcrossTwoBackgroundPixelsAtMost) {
    struct Case {
        std::uint32_t gap;
        float width;  // of the box around the clicked word
    };
    for (const Case c : {Case{1, 40 + 1 + 30 + 4}, Case{2, 40 + 2 + 30 + 4}, Case{3, 44}, Case{4, 44}}) {
        RgbaImage img = page(400, 200);
        block(img, 100, 90, 40, 12);               // the clicked word
        block(img, 140 + c.gap, 90, 30, 12);       // the next one
        const auto box = find_element(img, 110, 95);
        ASSERT_TRUE(box) << "gap " << c.gap;
        EXPECT_EQ(box->x, 98) << "gap " << c.gap;
        EXPECT_EQ(box->w, c.width) << "gap " << c.gap;
    }
}

TEST(FindElement, MarginAtTheImageEdgeMovesTheOriginOnly) {
    RgbaImage img = page(300, 200);
    block(img, 0, 1, 30, 10);
    const auto box = find_element(img, 5, 5);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (Rect{0, 0, 34, 14}));  // the size keeps its margins
}

TEST(FindElement, TheRegionMayHoldExactlyAThirdOfTheImage) {
    // 90 × 90 pixels: the limit is 2,700; the block has 54 × 50 = 2,700.
    RgbaImage img = page(90, 90);
    block(img, 18, 20, 54, 50);
    EXPECT_EQ(find_element(img, 45, 45), (Rect{16, 18, 58, 54}));
    img.set_pixel(72, 20, k_dark);  // one more pixel in reach
    EXPECT_FALSE(find_element(img, 45, 45));
}

// The region grown the plain way: a stack that marks pixels when popped.
std::optional<Rect> reference(const RgbaImage& img, std::int64_t sx, std::int64_t sy) {
    const std::int64_t W = img.width(), H = img.height();
    std::vector<Rgba8> sample;
    for (std::int64_t j = 0; j <= 80; ++j)
        for (const auto& [x, y] : {std::pair{sx - 40 + j, sy - 40}, {sx - 40 + j, sy + 40},
                                   {sx - 40, sy - 40 + j}, {sx + 40, sy - 40 + j}})
            if (x >= 0 && y >= 0 && x < W && y < H) sample.push_back(img.pixel(x, y));
    if (sample.empty()) return std::nullopt;
    std::stable_sort(sample.begin(), sample.end(), [](Rgba8 a, Rgba8 b) {
        return a.r + a.g + a.b < b.r + b.g + b.b;
    });
    const Rgba8 bg = sample[sample.size() / 2];
    const auto out = [&](std::int64_t x, std::int64_t y) {
        const Rgba8 p = img.pixel(x, y);
        return std::abs(p.r - bg.r) > 28 || std::abs(p.g - bg.g) > 28 ||
               std::abs(p.b - bg.b) > 28 || std::abs(p.a - bg.a) > 28;
    };
    std::optional<std::pair<std::int64_t, std::int64_t>> seed;
    for (std::int64_t r = 0; r <= 11 && !seed; ++r)
        for (std::int64_t y = sy - r; y <= sy + r && !seed; ++y)
            for (std::int64_t x = sx - r; x <= sx + r && !seed; ++x)
                if (x >= 0 && y >= 0 && x < W && y < H && out(x, y)) seed = {x, y};
    if (!seed) return std::nullopt;
    std::vector<bool> visited(W * H);
    std::vector<std::pair<std::int64_t, std::int64_t>> stack{*seed};
    std::int64_t count = 0, x0 = W, y0 = H, x1 = -1, y1 = -1;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (visited[y * W + x]) continue;
        visited[y * W + x] = true;
        if (++count > W * H / 3) return std::nullopt;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        for (std::int64_t dy = -3; dy <= 3; ++dy)
            for (std::int64_t dx = -3; dx <= 3; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < W && ny < H && !visited[ny * W + nx] && out(nx, ny))
                    stack.push_back({nx, ny});
            }
    }
    return Rect{float(std::max<std::int64_t>(x0 - 2, 0)), float(std::max<std::int64_t>(y0 - 2, 0)),
                float(x1 - x0 + 5), float(y1 - y0 + 5)};
}

TEST(FindElement, SameRegionAsMarkingOnPop) {
    // Sparse specks of several densities: clusters of every shape, some that
    // reach the edges, some that pass the limit.
    for (const int percent : {3, 6, 9, 14}) {
        RgbaImage img = page(130, 110);
        std::mt19937 rng(static_cast<unsigned>(percent));
        for (std::uint32_t y = 0; y < img.height(); ++y)
            for (std::uint32_t x = 0; x < img.width(); ++x)
                if (static_cast<int>(rng() % 100) < percent) img.set_pixel(x, y, k_dark);
        for (const auto& [x, y] : {std::pair{65, 55}, {2, 3}, {127, 108}, {40, 90}, {100, 20}})
            EXPECT_EQ(find_element(img, x, y), reference(img, x, y))
                << percent << "% at " << x << "," << y;
    }
}

// Pictures that stress a run-by-run growth: 1-px diagonal chains whose
// steps just reach (3) or just miss (4), chains along every border, combs
// whose teeth join only far away, and speckle near the density where
// clusters take every shape. Sizes that are no multiple of 8 put runs
// against the right edge of the word-wide scans.
TEST(FindElement, RunGrowthMatchesThePixelByPixelOne) {
    struct Size {
        std::uint32_t w, h;
    };
    for (const Size size : {Size{130, 110}, Size{97, 61}, Size{203, 45}, Size{45, 177}}) {
        const std::uint32_t W = size.w, H = size.h;
        for (const int percent : {0, 4, 8, 11, 16}) {
            RgbaImage img = page(W, H);
            std::mt19937 rng(static_cast<unsigned>(percent * 1000 + W));
            for (std::uint32_t y = 0; y < H; ++y)
                for (std::uint32_t x = 0; x < W; ++x)
                    if (static_cast<int>(rng() % 100) < percent) img.set_pixel(x, y, k_dark);
            const auto dot = [&](std::int64_t x, std::int64_t y) {
                if (x >= 0 && y >= 0 && x < W && y < H) img.set_pixel(x, y, k_dark);
            };
            for (std::int64_t k = 0; k < 40; ++k) {
                dot(5 + 3 * k, 5 + 3 * k);        // joined down-right
                dot(W - 6 - 3 * k, 8 + 3 * k);    // joined down-left
                dot(10 + 4 * k, H - 3 - 4 * k);   // parted: every dot alone
                dot(0, 3 * k);                    // the left border
                dot(W - 1, H - 1 - 3 * k);        // the right border
                dot(W - 1 - 3 * k, 0);            // the top border
                dot(3 * k, H - 1);                // the bottom border
            }
            // A comb: teeth hanging from a bar, reached from the tip of one.
            for (std::uint32_t x = 20; x < std::min<std::uint32_t>(W - 2, 80); ++x) dot(x, 30);
            for (std::uint32_t x = 20; x < std::min<std::uint32_t>(W - 2, 80); x += 6)
                for (std::uint32_t y = 31; y < std::min<std::uint32_t>(H - 1, 60); ++y) dot(x, y);
            const std::pair<std::int64_t, std::int64_t> presses[] = {
                {W / 2, H / 2}, {0, 0}, {W - 1, H - 1}, {W - 1, 0}, {0, H - 1},
                {8, 8}, {26, 55}, {10, H - 3}, {W / 3, 2 * H / 3}};
            for (const auto& [x, y] : presses)
                EXPECT_EQ(find_element(img, x, y), reference(img, x, y))
                    << W << "x" << H << " " << percent << "% at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace qy::core::imageops
