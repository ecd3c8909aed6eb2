#pragma once
// Stitching the synthetic scene end to end: the frames of a scroll by given
// steps pushed as the panoramic capture pushes them, and the checks that the
// true shifts and the whole page came back.

#include "capture/stitch.hpp"
#include "capture/synthetic_page.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace qy::capture::stitch::scene {

using test::SceneOptions;
using test::SyntheticPage;

// Rows y0..y1 of an image, as bytes.
inline std::vector<std::uint8_t> rows_of(const RgbaImage& img, std::uint32_t y0, std::uint32_t y1,
                                  std::uint32_t cols) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = y0; y < y1; ++y)
        out.insert(out.end(), img.row(y), img.row(y) + std::size_t{cols} * 4);
    return out;
}

struct SceneRun {
    std::vector<PushOutcome> outcomes;
    std::vector<std::optional<std::int32_t>> shifts;
    RgbaImage result;
};

// Pushes frames at the offsets given by `steps` (the first frame at 0),
// hinting each push with the stitcher's own last shift as the panoramic
// capture does.
inline SceneRun stitch_scene(const SyntheticPage& page, const std::vector<std::uint32_t>& steps) {
    SceneRun run;
    Stitcher s;
    std::uint32_t offset = 0;
    run.outcomes.push_back(s.push_detailed(page.frame(0, 0), std::nullopt));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        offset += steps[i];
        run.outcomes.push_back(s.push_detailed(page.frame(offset, static_cast<std::uint32_t>(i + 1)), s.last_shift()));
        run.shifts.push_back(s.last_shift());
    }
    run.result = QY_MUST(s.result());
    return run;
}

inline std::vector<std::uint32_t> scene_steps(std::uint32_t scale) {
    std::vector<std::uint32_t> steps = {100, 37, 250, 0, 180, 64, 300, 1, 120, 90,
                                        200, 45, 270, 0, 8, 310, 75, 220, 130};
    for (auto& s : steps) s *= scale;
    return steps;
}

// What the stitched page must be: the first frame down to its footer, the
// page rows revealed since, then the status bar (compared left of the
// scroll bar).
inline void expect_whole_page(const SyntheticPage& page, const std::vector<std::uint32_t>& steps,
                       const RgbaImage& result) {
    const SceneOptions& o = page.options();
    std::uint32_t last = 0;
    for (const std::uint32_t s : steps) last += s;
    const std::uint32_t cols = page.content_width();
    const RgbaImage first = page.frame(0, 0), final_frame = page.frame(last, 0);
    std::vector<std::uint8_t> expected = rows_of(first, 0, o.height - o.footer, cols);
    const auto more = rows_of(page.page(), page.view_rows(), page.view_rows() + last, cols);
    expected.insert(expected.end(), more.begin(), more.end());
    const auto footer = rows_of(final_frame, o.height - o.footer, o.height, cols);
    expected.insert(expected.end(), footer.begin(), footer.end());

    // The scroll bar is cut off; with the caret blinking in the toolbar the
    // toolbar's lower rows join every compared band, so every trailing
    // column looks volatile and nothing is cut.
    ASSERT_EQ(result.width(), o.caret ? o.width : cols);
    ASSERT_EQ(std::size_t{result.height()} * cols * 4, expected.size());
    std::uint32_t wrong = 0, first_wrong = 0;
    for (std::uint32_t y = 0; y < result.height(); ++y)
        if (std::memcmp(result.row(y), expected.data() + std::size_t{y} * cols * 4, std::size_t{cols} * 4) != 0)
            if (wrong++ == 0) first_wrong = y;
    EXPECT_EQ(wrong, 0u) << "first wrong row " << first_wrong;
}

inline void expect_true_shifts(const SceneRun& run, const std::vector<std::uint32_t>& steps) {
    ASSERT_EQ(run.outcomes.front(), PushOutcome::first());
    std::optional<std::int32_t> expected;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i + 1 << " step " << steps[i]);
        if (steps[i] == 0) {
            EXPECT_EQ(run.outcomes[i + 1], PushOutcome::unchanged());
        } else {
            EXPECT_EQ(run.outcomes[i + 1].kind, PushOutcome::Kind::Appended);
            expected = static_cast<std::int32_t>(steps[i]);
        }
        EXPECT_EQ(run.shifts[i], expected);
    }
}

struct SceneCase {
    const char* name;
    std::uint32_t width, height, header, footer, scale;
    bool caret, pointer;
};


// Runs one scene of the given size and checks it.
inline void check_scene(const SceneCase& c) {
    SceneOptions o;
    o.width = c.width;
    o.height = c.height;
    o.header = c.header;
    o.footer = c.footer;
    o.caret = c.caret;
    o.pointer = c.pointer;
    const auto steps = scene_steps(c.scale);
    std::uint32_t total = 0;
    for (const auto s : steps) total += s;
    const SyntheticPage page(o, total + (c.height - c.header - c.footer));
    const SceneRun run = stitch_scene(page, steps);
    expect_true_shifts(run, steps);
    expect_whole_page(page, steps, run.result);
}

}  // namespace qy::capture::stitch::scene
