/*
 * Checks what the stitcher answers to single pushes and then what whole scrolls come out as. Small
 * cases give a fresh Stitcher frames cut from a textured synthetic page and read its outcomes and
 * counters back; others set up tied shifts, a blinking caret and a transposed run. The helpers
 * transpose, profiles and mismatch_fraction are held against values worked out by hand. The larger
 * scenes go through the shared scene helpers, which hint each push with the last shift and compare
 * the result with the page itself; the last test repeats such a scroll under several worker counts
 * and expects equal results.
 */
#include "capture/stitch.hpp"

#include "capture/stitch_scene.hpp"
#include "capture/synthetic_page.hpp"
#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qy::capture::stitch {
namespace {

using test::SceneOptions;
using test::SyntheticPage;

// One flat colour, for cases where just the size or a uniform difference matters: no row of it can
// tell one shift from another.
RgbaImage solid(std::uint32_t w, std::uint32_t h, core::Rgba8 c) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(c);
    return img;
}

// A frame of 320 × 600 with a fixed 50-row header and 30-row footer over a
// page of texture in every row: the header and footer are exactly what the
// static-row scan finds.
SceneOptions dense_scene() {
    SceneOptions o;
    o.width = 320;
    o.height = 600;
    o.header = 50;
    o.footer = 30;
    // Without scroll bar, caret or pointer the pixels depend on the offset alone, so the frame
    // index passed to frame() makes no difference in these scenes.
    o.scrollbar = 0;
    o.dense = true;
    return o;
}

TEST(StitcherPush, OutcomeCases) {
    // The window shows 600 - 50 - 30 = 520 page rows and the largest offset below is 160, so row
    // 680 is the furthest needed and frame() never repeats the page's last row.
    const SyntheticPage page(dense_scene(), 1200);
    struct Case {
        const char* name;
        std::function<void(Stitcher&)> run;
    };
    const Case cases[] = {
        {"an empty first frame is refused and the stitcher stays empty",
         [&](Stitcher& s) {
             // There is no earlier frame to compare with, yet the answer is size_mismatch. The
             // refusal must leave nothing behind: the good frame pushed next still counts as the
             // first.
             EXPECT_EQ(s.push_detailed(QY_MUST(RgbaImage::create(0, 5)), std::nullopt),
                       PushOutcome::size_mismatch());
             EXPECT_FALSE(s.has_frame());
             EXPECT_EQ(s.frames(), 0u);
             EXPECT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
             EXPECT_EQ(s.frames(), 1u);
             EXPECT_EQ(s.rows(), 600u);
         }},
        {"a frame of another size is refused",
         [&](Stitcher& s) {
             ASSERT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
             // One row too few, then one column too many: each dimension is checked by itself, and
             // neither refusal may touch the 600 rows already held.
             EXPECT_EQ(s.push_detailed(solid(320, 599, {1, 2, 3, 255}), std::nullopt),
                       PushOutcome::size_mismatch());
             EXPECT_EQ(s.push_detailed(solid(321, 600, {1, 2, 3, 255}), std::nullopt),
                       PushOutcome::size_mismatch());
             EXPECT_EQ(s.rows(), 600u);
         }},
        {"frames 1 pixel wide never match",
         [&](Stitcher& s) {
             // The two colours differ so that the case is about finding a match and not about an
             // identical frame.
             ASSERT_EQ(s.push_detailed(solid(1, 100, {0, 0, 0, 255}), std::nullopt), PushOutcome::first());
             EXPECT_EQ(s.push_detailed(solid(1, 100, {255, 0, 0, 255}), std::nullopt),
                       PushOutcome::no_match());
         }},
        {"frames 7 rows high never match",
         [&](Stitcher& s) {
             ASSERT_EQ(s.push_detailed(solid(50, 7, {0, 0, 0, 255}), std::nullopt), PushOutcome::first());
             EXPECT_EQ(s.push_detailed(solid(50, 7, {255, 0, 0, 255}), std::nullopt),
                       PushOutcome::no_match());
         }},
        {"the same frame twice is unchanged and not counted",
         [&](Stitcher& s) {
             ASSERT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
             EXPECT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::unchanged());
             EXPECT_EQ(s.frames(), 1u);
             EXPECT_EQ(s.stitched_length(), 600u);
         }},
        {"a cursor blinking in one row is unchanged",
         [&](Stitcher& s) {
             RgbaImage a = page.frame(0, 0);
             ASSERT_EQ(s.push_detailed(a, std::nullopt), PushOutcome::first());
             // Two changed pixels in a row of 320 exceed max(1, 320 / 300):
             // the band is that one row.
             for (std::uint32_t x = 100; x < 110; ++x) a.set_pixel(x, 300, {0, 0, 0, 255});
             // The hint of 5 is offered although nothing moved; it must not turn a change within
             // one row into a shift.
             EXPECT_EQ(s.push_detailed(a, 5), PushOutcome::unchanged());
             EXPECT_EQ(s.frames(), 1u);
         }},
        {"the worked example: 100 rows under a 50-row header and 30-row footer",
         [&](Stitcher& s) {
             ASSERT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
             // Once the footer is known, rows() leaves it out: 600 - 30 = 570 rows of the first
             // frame and 100 new ones make 670. stitched_length() adds the 30 footer rows again,
             // which gives 700, and tail_start() is the 570 where the first frame's footer began.
             EXPECT_EQ(s.push_detailed(page.frame(100, 1), std::nullopt), PushOutcome::appended(100));
             EXPECT_EQ(s.rows(), 670u);
             EXPECT_EQ(s.tail_start(), 570u);
             EXPECT_EQ(s.stitched_length(), 700u);
             EXPECT_EQ(s.header_rows(), 50u);
             EXPECT_EQ(s.footer_rows(), 30u);
             EXPECT_EQ(s.last_shift(), 100);
             EXPECT_EQ(s.frames(), 2u);
         }},
        {"moving back is refused and the next frame is compared with the one before",
         [&](Stitcher& s) {
             ASSERT_EQ(s.push_detailed(page.frame(100, 0), std::nullopt), PushOutcome::first());
             EXPECT_EQ(s.push_detailed(page.frame(60, 1), std::nullopt), PushOutcome::backwards(40));
             EXPECT_EQ(s.frames(), 1u);
             EXPECT_EQ(s.rows(), 600u);
             // 160 is 60 past the frame at 100 but 100 past the refused one at 60, so a shift of
             // 60 proves that the refused frame did not become the reference.
             EXPECT_EQ(s.push_detailed(page.frame(160, 2), std::nullopt), PushOutcome::appended(60));
             EXPECT_EQ(s.last_shift(), 60);
         }},
    };
    // Each case gets its own stitcher, so no case depends on the frames of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stitcher s;
        c.run(s);
    }
}

// Rows repeating every 40 rows, moved by 20: every shift of 20 + 40k lines
// the frames up exactly, so only the tie rules choose.
TEST(StitcherPush, EqualMismatchesFollowTheHintElseTheSmallerShift) {
    const std::uint32_t w = 256, h = 400, period = 40;
    const auto frame_at = [&](std::uint32_t offset) {
        RgbaImage f = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The colour depends on the column and on (y + offset) % 40, so row y of the frame
                // at offset 20 equals row y + 20 of the first frame, and also rows y + 60, y - 20
                // and so on.
                const std::uint32_t n = test::mix32(x * 7919u + ((y + offset) % period) * 104729u);
                f.set_pixel(x, y, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n >> 16), 255});
            }
        return f;
    };
    struct Case {
        std::optional<std::int32_t> hint;
        PushOutcome expected;
    };
    // The exact shift nearest to the hint wins. For 101 the candidates 100 and 140 are 1 and 39
    // away; for -59 the candidate -60 is 1 away and -20 is 39. A negative hint can thus lead to a
    // refused backward move.
    const Case cases[] = {
        {60, PushOutcome::appended(60)},
        {100, PushOutcome::appended(100)},
        {101, PushOutcome::appended(100)},
        {-59, PushOutcome::backwards(60)},
        // Without a hint the smallest |shift| wins, and -20 is listed first.
        {std::nullopt, PushOutcome::backwards(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint ? std::to_string(*c.hint) : "no hint");
        Stitcher s;
        ASSERT_EQ(s.push_detailed(frame_at(0), std::nullopt), PushOutcome::first());
        EXPECT_EQ(to_string(s.push_detailed(frame_at(20), c.hint)), to_string(c.expected));
    }
}

// A caret blinking in a plain text field changes only a few columns of a
// few rows; every shift of those plain rows matches as well as the true
// one (none), and taking one would drop committed rows as a "footer".
TEST(StitcherPush, ABlinkingCaretInAPlainFieldNeverMovesTheImage) {
    SceneOptions o;
    o.width = 640;
    o.height = 480;
    o.scrollbar = 0;
    o.caret = true;
    const SyntheticPage page(o, 2000);
    Stitcher s;
    ASSERT_EQ(s.push_detailed(page.frame(0, 0), std::nullopt), PushOutcome::first());
    // The caret shows on odd frame indices. Index 2 is even like index 0, so the toolbar is the
    // same in both frames and the scroll is all that changed.
    ASSERT_EQ(s.push_detailed(page.frame(120, 2), std::nullopt), PushOutcome::appended(120));
    const std::uint64_t length = s.stitched_length();
    // Indices 3 to 6 show, hide, show and hide the caret while the page stays at row 120. The hint
    // is the earlier shift of 120, which must not be taken again.
    for (std::uint32_t i = 3; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.push_detailed(page.frame(120, i), s.last_shift()), PushOutcome::unchanged());
        EXPECT_EQ(s.stitched_length(), length);
    }
    // The real scroll after the blinking is measured from row 120: 200 - 120 = 80.
    EXPECT_EQ(s.push_detailed(page.frame(200, 8), s.last_shift()).kind, PushOutcome::Kind::Appended);
    EXPECT_EQ(s.last_shift(), 80);
}

TEST(StitcherPush, HorizontalIsTheTransposedVertical) {
    const SyntheticPage page(dense_scene(), 1200);
    Stitcher vertical(Direction::Vertical), horizontal(Direction::Horizontal);
    // After the first frame the offsets give a step of 100, a step back of 40, a step of 90 from
    // the frame at 100, a repeat and a step of 110, so both directions are compared on accepted,
    // refused and unchanged pushes.
    for (const std::uint32_t offset : {0u, 100u, 60u, 190u, 190u, 300u}) {
        SCOPED_TRACE(offset);
        const RgbaImage f = page.frame(offset, offset);
        EXPECT_EQ(horizontal.push_detailed(transpose(f), std::nullopt),
                  vertical.push_detailed(f, std::nullopt));
    }
    // rows() and tail_start() count along the scroll direction, so they agree as they are, while
    // the pictures have to be transposed before they can be compared.
    EXPECT_EQ(horizontal.rows(), vertical.rows());
    EXPECT_EQ(horizontal.tail_start(), vertical.tail_start());
    EXPECT_EQ(QY_MUST(horizontal.result()), transpose(QY_MUST(vertical.result())));
    EXPECT_EQ(horizontal.preview(200), transpose(vertical.preview(200)));
}

TEST(StitchOperations, TransposeSwapsAxes) {
    RgbaImage img = QY_MUST(RgbaImage::create(45, 70));  // not a multiple of the tile
    // Each pixel stores its own column in red and its row in green, so a pixel that lands in the
    // wrong place is recognised.
    for (std::uint32_t y = 0; y < 70; ++y)
        for (std::uint32_t x = 0; x < 45; ++x)
            img.set_pixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    const RgbaImage t = transpose(img);
    ASSERT_EQ(t.width(), 70u);
    ASSERT_EQ(t.height(), 45u);
    for (std::uint32_t y = 0; y < 45; ++y)
        for (std::uint32_t x = 0; x < 70; ++x) ASSERT_EQ(t.pixel(x, y), img.pixel(y, x));
    // Transposing twice must give the source back, which also covers the way from 70 × 45 to 45 ×
    // 70.
    EXPECT_EQ(transpose(t), img);
}

TEST(StitchOperations, ProfilesAndMismatch) {
    // Bins of a 10-pixel row in 3 bins: columns 0..3, 3..6, 6..10.
    RgbaImage row = QY_MUST(RgbaImage::create(10, 1));
    // The largest red value is 9 × 20 = 180, so nothing wraps in the byte.
    for (std::uint32_t x = 0; x < 10; ++x) row.set_pixel(x, 0, {static_cast<std::uint8_t>(x * 20), 0, 0, 255});
    // luma = 2R >> 3 = 5x; bin sums 0+5+10, 15+20+25, 30+35+40+45.
    EXPECT_EQ(profiles(row, 0, 1, 3), (std::vector<std::int32_t>{16 * 15 / 3, 16 * 60 / 3, 16 * 150 / 4}));

    // Frames of 256 columns (16 strips): one fully different strip is left
    // out, a second one counts.
    const RgbaImage a = solid(256, 20, {100, 100, 100, 255});
    RgbaImage b = a;
    EXPECT_EQ(mismatch_fraction(a, b, 0, 20, 0), 0.0f);
    // Blackens columns 0 to 15, the whole first strip. It is the one strip that may be left out,
    // so the fraction stays 0.
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) b.set_pixel(x, y, {0, 0, 0, 255});
    EXPECT_EQ(mismatch_fraction(a, b, 0, 20, 0), 0.0f);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 240; x < 256; ++x) b.set_pixel(x, y, {0, 0, 0, 255});
    // Of the 16 strips one is left out, and one of the remaining 15 differs throughout.
    EXPECT_FLOAT_EQ(mismatch_fraction(a, b, 0, 20, 0), 1.0f / 15.0f);
    // A difference of 30 is not a difference; alpha never counts.
    EXPECT_EQ(mismatch_fraction(a, solid(256, 20, {110, 110, 110, 0}), 0, 20, 0), 0.0f);
    // The channel differences are summed: 10 + 10 + 10 = 30 above still passes as equal, 11 + 10 +
    // 10 = 31 does not. All strips differ here, so leaving one out does not help.
    EXPECT_EQ(mismatch_fraction(a, solid(256, 20, {111, 110, 110, 255}), 0, 20, 0), 1.0f);
    // An empty range of rows gives the worst value, so a shift without any overlap cannot pass for
    // a perfect match.
    EXPECT_EQ(mismatch_fraction(a, b, 5, 5, 0), 1.0f);
}

using scene::SceneCase;
using scene::SceneRun;

class StitchScene : public testing::TestWithParam<SceneCase> {};

// The steps add up to 2400 rows at scale 1, and check_scene makes the page just long enough for
// the last window.
TEST_P(StitchScene, RecoversTheTrueShiftsAndTheWholePage) { scene::check_scene(GetParam()); }

// The lambda names each test after its case. GoogleTest wants these names unique and made of
// letters, digits or underscores, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Scenes, StitchScene,
    testing::Values(SceneCase{"plain1080", 1920, 1080, 50, 30, 1, false, false},
                    SceneCase{"caretPointer1080", 1920, 1080, 50, 30, 1, true, true},
                    SceneCase{"caretPointerSmall", 1280, 720, 40, 24, 1, true, true}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST(StitchScene, SameBytesWithOneTwoAndEightWorkers) {
    SceneOptions o;
    o.width = 1280;
    o.height = 720;
    o.header = 40;
    o.footer = 24;
    o.caret = true;
    o.pointer = true;
    const auto steps = scene::scene_steps(1);
    std::uint32_t total = 0;
    for (const auto s : steps) total += s;
    // The last window ends at 2400 + 656 = 3056 of the 3120 page rows, so frame() never runs out
    // of page.
    const SyntheticPage page(o, total + 720);
    std::vector<SceneRun> runs;
    for (const int threads : {1, 2, 8})
        core::with_thread_count(threads, [&] { runs.push_back(scene::stitch_scene(page, steps)); });
    // Run 0, with one worker, is the reference for the runs with two and eight.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].outcomes, runs[0].outcomes);
        EXPECT_EQ(runs[i].shifts, runs[0].shifts);
        EXPECT_TRUE(runs[i].result == runs[0].result);
    }
}

}  // namespace
}  // namespace qy::capture::stitch
