// The scrolling worker's loop over a scripted page: how it adapts its step,
// reverses, gives up on content that no longer matches, stops at the length
// limit and on Stop.

#include "app/capture/helper/scrolling_worker.hpp"
#include "capture/synthetic_page.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qy::app::capture_ui::helper {
namespace {

using qy::test::SceneOptions;
using qy::test::SyntheticPage;

// A window over the synthetic page that moves `per_step` rows per wheel step
// (negative: an inverted wheel), clamped to the page.
class FakePage final : public ScrollTarget {
public:
    FakePage(SceneOptions o, std::uint32_t rows, std::int32_t per_step, std::uint32_t offset = 0)
        : page(o, rows), m_per_step(per_step), m_offset(offset) {}

    Result<core::RgbaImage> grab() override {
        ++grabs;
        if (noise_after && grabs > *noise_after) {
            auto f = page.frame(m_offset, grabs);
            for (std::size_t i = 0; i < f.bytes().size(); i += 4)
                f.data()[i] = static_cast<std::uint8_t>(qy::test::mix32(static_cast<std::uint32_t>(i + grabs * 7919)));
            return f;
        }
        return page.frame(m_offset, 0);
    }
    Result<void> scroll(std::int32_t steps) override {
        scrolls.push_back(steps);
        if (stop_after_scrolls && scrolls.size() >= *stop_after_scrolls) shared->stop = true;
        const std::int64_t max = std::int64_t{page_rows()} - page.view_rows();
        m_offset = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(std::int64_t{m_offset} + std::int64_t{steps} * m_per_step, 0, std::max<std::int64_t>(max, 0)));
        return {};
    }
    void sleep(std::chrono::milliseconds) override {}
    HelperResponse save(const core::RgbaImage& image) override {
        saved = image;
        return ImageResult{};
    }
    std::uint32_t page_rows() const { return page.page().height(); }

    SyntheticPage page;
    std::vector<std::int32_t> scrolls;
    std::optional<core::RgbaImage> saved;
    std::optional<std::uint32_t> noise_after;
    std::optional<std::size_t> stop_after_scrolls;
    ScrollShared* shared = nullptr;
    std::uint32_t grabs = 0;

private:
    std::int32_t m_per_step;
    std::uint32_t m_offset;
};

SceneOptions small(std::uint32_t height = 680) {
    SceneOptions o;
    o.width = 160;
    o.height = height;
    o.header = 50;
    o.footer = 30;
    o.scrollbar = 0;
    return o;
}

TEST(ScrollingWorker, StepsAdaptToTheMeasuredShiftAndThePageEndsTheCapture) {
    // 40 rows a step: the first scroll of 3 moves 120, and with a band of
    // 600 rows the next scrolls are floor(600 × 0.5 / 40) = 7 steps.
    FakePage page(small(), 3000, 40);
    ScrollShared shared;
    const auto answer = scroll_and_stitch(page, false, shared);
    ASSERT_TRUE(std::holds_alternative<ImageResult>(answer));
    ASSERT_GE(page.scrolls.size(), 3u);
    EXPECT_EQ(page.scrolls[0], 3);
    EXPECT_EQ(page.scrolls[1], 7);
    ASSERT_TRUE(page.saved);
    EXPECT_EQ(page.saved->height(), 50 + 3000 + 30u);
    EXPECT_TRUE(shared.preview);
}

TEST(ScrollingWorker, AStillPageGivesTheFirstFrameAfterTwoCycles) {
    FakePage page(small(), 600, 40);  // exactly one view: nothing to scroll
    ScrollShared shared;
    const auto answer = scroll_and_stitch(page, false, shared);
    ASSERT_TRUE(std::holds_alternative<ImageResult>(answer));
    EXPECT_EQ(page.scrolls, (std::vector<std::int32_t>{3, 3}));
    ASSERT_TRUE(page.saved);
    EXPECT_EQ(page.saved->bytes(), page.page.frame(0, 0).bytes());
}

TEST(ScrollingWorker, AnInvertedWheelIsReversedOnce) {
    FakePage page(small(), 3000, -40, 1000);
    ScrollShared shared;
    const auto answer = scroll_and_stitch(page, false, shared);
    ASSERT_TRUE(std::holds_alternative<ImageResult>(answer));
    ASSERT_GE(page.scrolls.size(), 3u);
    EXPECT_EQ(page.scrolls[0], 3);
    EXPECT_EQ(page.scrolls[1], -3);  // takes the wrong scroll back
    for (std::size_t i = 2; i < page.scrolls.size(); ++i) EXPECT_LT(page.scrolls[i], 0) << i;
    ASSERT_TRUE(page.saved);
    EXPECT_EQ(page.saved->height(), 50 + (3000 - 1000) + 30u);
}

TEST(ScrollingWorker, ContentThatStopsMatchingEndsWithWhatWasStitched) {
    FakePage page(small(), 3000, 40);
    page.noise_after = 1;  // every frame after the first is unmatchable
    ScrollShared shared;
    const auto answer = scroll_and_stitch(page, false, shared);
    ASSERT_TRUE(std::holds_alternative<ImageResult>(answer));
    // A miss: back by 3, lines halved to 1; the second miss at 1 line stops.
    EXPECT_EQ(page.scrolls, (std::vector<std::int32_t>{3, -3, 1}));
    ASSERT_TRUE(page.saved);
    EXPECT_EQ(page.saved->height(), 680u);
}

TEST(ScrollingWorker, TheImageIsCutAtTheLengthLimit) {
    FakePage page(small(), 40000, 40);
    ScrollShared shared;
    const auto answer = scroll_and_stitch(page, false, shared);
    ASSERT_TRUE(std::holds_alternative<ImageResult>(answer));
    ASSERT_TRUE(page.saved);
    EXPECT_EQ(page.saved->height(), k_scroll_limit);
}

TEST(ScrollingWorker, StopAnswersCancelledAndSavesNothing) {
    FakePage page(small(), 3000, 40);
    ScrollShared shared;
    page.shared = &shared;
    page.stop_after_scrolls = 2;
    const auto answer = scroll_and_stitch(page, false, shared);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer));
    EXPECT_FALSE(page.saved);
    EXPECT_EQ(page.scrolls.size(), 2u);
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
