/*
 * Checks how the capture overlay draws the mouse pointer and click marks into RGBA frames, from
 * the single sprite up to the timed click animation. The checks build on each other: `blend` is
 * held to a slow per-pixel reference, pointer placement is then compared with that same reference,
 * and `draw_click` is pinned to literal pixel values before the highlight tests use it to build
 * their expected frames. A fault in `draw_click` can therefore pass the highlight tests and show
 * up in the `DrawClick` ones alone. Time comes from a hand-moved clock, so no test waits.
 */
#include "capture/video/overlay.hpp"

#include "capture/video_test_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace qy::capture::video::overlay {
namespace {

using core::Rgba8;
using test::filled;
using std::chrono::milliseconds;

// [SECTION] Sprite

TEST(CursorSprite, SizeAndHotSpotPerScale) {
    // `hot` serves both axes, and `drawn_for` is the scale the sprite reports, which differs from
    // the requested one when the request is unusable.
    struct Case {
        float scale;
        std::uint32_t w, h;
        std::int32_t hot;
        float drawn_for;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Scales below 1, infinities and NaN all fall back to scale 1: a request for 0.25 still gives
    // 19 by 26 with the hot spot at 3. Scales above 1 are kept as given, so 1.5 reports 1.5.
    const Case cases[] = {{1.0f, 19, 26, 3, 1.0f},  {2.0f, 36, 50, 5, 2.0f}, {0.25f, 19, 26, 3, 1.0f},
                          {0.0f, 19, 26, 3, 1.0f},  {-1.0f, 19, 26, 3, 1.0f}, {inf, 19, 26, 3, 1.0f},
                          {-inf, 19, 26, 3, 1.0f}, {nan, 19, 26, 3, 1.0f},  {1.5f, 28, 38, 4, 1.5f}};
    const CursorSprite one = QY_MUST(CursorSprite::create(1.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const CursorSprite s = QY_MUST(CursorSprite::create(c.scale));
        EXPECT_EQ(s.image.width(), c.w);
        EXPECT_EQ(s.image.height(), c.h);
        EXPECT_EQ(s.hot_x, c.hot);
        EXPECT_EQ(s.hot_y, c.hot);
        EXPECT_EQ(s.scale, c.drawn_for);
        // A fallback has to match the scale 1 sprite in every pixel, since equal sizes alone would
        // not show that it was drawn at that scale.
        if (c.drawn_for == 1.0f) {
            EXPECT_EQ(s.image, one.image);
        }
    }
}

TEST(CursorSprite, FillOutlineAndShadowPixels) {
    const CursorSprite s = QY_MUST(CursorSprite::create(1.0f));
    // Sprite pixels are the tip's offset plus the hot spot (3, 3).
    EXPECT_EQ(s.image.pixel(6, 13), (Rgba8{255, 255, 255, 255})) << "inside, away from the edge";
    EXPECT_EQ(s.image.pixel(3, 11), (Rgba8{0, 0, 0, 255})) << "in the outline band along x = 0";
    EXPECT_EQ(s.image.pixel(12, 22), (Rgba8{0, 0, 0, 89})) << "shadow below the tail";
    EXPECT_EQ(s.image.pixel(0, 0), (Rgba8{})) << "left of and above the tip";
    EXPECT_EQ(s.image.pixel(2, 10), (Rgba8{})) << "left of the arrow: no shadow there";
    // Edge pixels keep pure grey and carry their coverage in alpha.
    for (std::uint32_t y = 0; y < s.image.height(); ++y)
        for (std::uint32_t x = 0; x < s.image.width(); ++x) {
            const Rgba8 p = s.image.pixel(x, y);
            // An ASSERT ends the test at the first bad pixel, where an EXPECT could print a line
            // for each pixel of the sprite.
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
        }
}

TEST(CursorSprite, HugeScaleFailsInsteadOfAllocating) {
    // 1e9 is finite and above 1, so the fallback to scale 1 does not apply and `create` has to
    // report failure.
    EXPECT_FALSE(CursorSprite::create(1e9f));
}

// Nothing is asserted about the pixels; the result is a picture to look at, with one column per
// scale and one row per background.
TEST(CursorSprite, ContactSheetOfScales) {
    const float scales[] = {1.0f, 1.5f, 2.0f, 3.0f};
    // Each 80-pixel tile is enlarged to a 240-pixel cell, so four scales by two backgrounds make a
    // sheet of 960 by 480.
    constexpr std::uint32_t tile_side = 80, zoom = 3, cell = tile_side * zoom;
    RgbaImage sheet = filled(cell * 4, cell * 2, {255, 255, 255, 255});
    for (int i = 0; i < 4; ++i) {
        const CursorSprite s = QY_MUST(CursorSprite::create(scales[i]));
        // Light and dark backgrounds, as over a document and a dark editor.
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t bg = row == 0 ? 225 : 40;
            RgbaImage tile = filled(tile_side, tile_side, {bg, bg, std::uint8_t(bg + 10), 255});
            blend(tile, s.image, 12, 2);
            test::paste_zoomed(sheet, tile, std::uint32_t(i) * cell, std::uint32_t(row) * cell, zoom);
        }
    }
    test::write_png(sheet, "video_cursor_sprites.png");
}

// [SECTION] Blend

// The plain per-pixel rule, clipped with 64-bit positions.
RgbaImage reference_blend(RgbaImage frame, const RgbaImage& sprite, std::int64_t x, std::int64_t y) {
    for (std::uint32_t r = 0; r < sprite.height(); ++r)
        for (std::uint32_t c = 0; c < sprite.width(); ++c) {
            // The sum is taken in 64 bits because a position at the 32-bit maximum plus a column
            // would overflow. The bounds are tested before the casts below, so a negative position
            // never turns into a huge unsigned one.
            const std::int64_t fx = x + c, fy = y + r;
            if (fx < 0 || fy < 0 || fx >= frame.width() || fy >= frame.height()) continue;
            const Rgba8 s = sprite.pixel(c, r);
            // Without this skip a fully transparent sprite pixel would keep the frame's colour but
            // still set its alpha to 255.
            if (s.a == 0) continue;
            Rgba8 f = frame.pixel(std::uint32_t(fx), std::uint32_t(fy));
            auto mix = [&](std::uint8_t sv, std::uint8_t fv) {
                // Adding 127 before the division rounds to nearest. At alpha 255 the sprite's
                // value comes through unchanged.
                return std::uint8_t((sv * s.a + fv * (255 - s.a) + 127) / 255);
            };
            f = {mix(s.r, f.r), mix(s.g, f.g), mix(s.b, f.b), 255};
            frame.set_pixel(std::uint32_t(fx), std::uint32_t(fy), f);
        }
    return frame;
}

TEST(OverlayBlend, ClippedAtEveryEdge) {
    const CursorSprite s = QY_MUST(CursorSprite::create(1.0f));
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    // The sprite is 19 by 26 and the frame 40 by 30. In order: fully inside, cut at the top left,
    // one column left, cut at the bottom right, two columns of one row left, just below the frame,
    // and ending exactly at the origin. The last three use the 32-bit limits, where a careless
    // clip would overflow.
    const std::pair<std::int32_t, std::int32_t> positions[] = {
        {5, 2}, {-7, -4}, {-18, 3}, {30, 20}, {38, 29}, {39, 30}, {-19, -26}, {lo, lo}, {hi, hi}, {lo, 3}};
    // Alpha 0 in the frame shows which pixels were touched.
    const RgbaImage frame = filled(40, 30, {30, 60, 90, 0});
    for (const auto& [x, y] : positions) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        RgbaImage ours = frame;
        blend(ours, s.image, x, y);
        EXPECT_EQ(ours, reference_blend(frame, s.image, x, y));
    }
}

TEST(OverlayBlend, IntegerMixSetsAlphaAndSkipsTransparent) {
    RgbaImage sprite = QY_MUST(RgbaImage::create(3, 1));
    sprite.set_pixel(0, 0, {255, 255, 255, 128});
    sprite.set_pixel(1, 0, {0, 0, 0, 0});
    sprite.set_pixel(2, 0, {10, 200, 0, 1});
    // The odd alpha of 7 tells a skipped pixel, which keeps it, from a blended one, which ends at
    // 255.
    RgbaImage frame = filled(3, 1, {100, 50, 255, 7});
    blend(frame, sprite, 0, 0);
    // (255·128 + 100·127 + 127) div 255 = 178; (0·1 + 255·254 + 127) div 255 = 254.
    EXPECT_EQ(frame.pixel(0, 0), (Rgba8{178, 153, 255, 255}));
    EXPECT_EQ(frame.pixel(1, 0), (Rgba8{100, 50, 255, 7}));
    EXPECT_EQ(frame.pixel(2, 0), (Rgba8{100, 51, 254, 255}));
}

TEST(PointerPlacement, TipLandsOnTheTopLeftCornerOfItsPixel) {
    const RgbaImage frame = filled(40, 40, {128, 128, 128, 0});
    PointerOverlay pointer;
    RgbaImage ours = frame;
    pointer.draw(ours, {10.7f, 5.2f}, 1.0f);
    // Read after `draw`, so this is the sprite that call used.
    const CursorSprite& s = *pointer.sprite();
    // The hot-spot pixel holds the tip; nothing lies left of or above it.
    EXPECT_EQ(ours.pixel(10, 5), reference_blend(frame, s.image, 10 - s.hot_x, 5 - s.hot_y).pixel(10, 5));
    EXPECT_EQ(ours.pixel(10, 5).a, 255);
    // The sprite's origin is (7, 2), so its transparent margin covers columns 7 to 9 and rows 2 to
    // 4. Column 9 and row 4 are the ones next to the tip and must stay untouched.
    for (std::uint32_t y = 0; y < 40; ++y) EXPECT_EQ(ours.pixel(9, y).a, 0) << y;
    for (std::uint32_t x = 0; x < 40; ++x) EXPECT_EQ(ours.pixel(x, 4).a, 0) << x;
    EXPECT_EQ(ours, reference_blend(frame, s.image, 10 - s.hot_x, 5 - s.hot_y));
}

TEST(PointerPlacement, OriginIsFlooredAndSaturating) {
    const CursorSprite s = QY_MUST(CursorSprite::create(1.0f));
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        core::Point at;
        std::int32_t x, y;
    };
    // The position is floored, then the hot spot of 3 is taken off: 10.7 gives 10 − 3 = 7, and
    // −0.5 gives −1 − 3 = −4, where truncation would give −3. NaN counts as 0. Values beyond 32
    // bits stop at the limit, and taking 3 off the lowest value stays there instead of wrapping.
    const Case cases[] = {{{10.7f, 5.2f}, 7, 2},     {{-0.5f, -1.0f}, -4, -4}, {{nan, nan}, -3, -3},
                          {{1e20f, -1e20f}, hi - 3, lo}, {{-1e20f, 3e9f}, lo, hi - 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        EXPECT_EQ(sprite_origin(s, c.at), std::pair(c.x, c.y));
    }
    // The rectangle's corner is subtracted before scaling: (110 − 100) · 1.5 = 15 and (70 − 50) ·
    // 1.5 = 30.
    EXPECT_EQ(frame_position({110, 70}, core::IRect{100, 50, 300, 200}, 1.5f).x, 15.0f);
    EXPECT_EQ(frame_position({110, 70}, core::IRect{100, 50, 300, 200}, 1.5f).y, 30.0f);
    // The differences are about ±4.29e9, which do not fit in 32 bits, so a subtraction in that
    // width would wrap.
    const core::Point far = frame_position({hi, lo}, core::IRect{lo, hi, 1, 1}, 1.0f);
    EXPECT_GT(far.x, 4e9f);
    EXPECT_LT(far.y, -4e9f);
}

TEST(PointerPlacement, SpriteRedrawnOnlyWhenTheScaleMovesMoreThanAHundredth) {
    RgbaImage frame = filled(60, 60, {0, 0, 0, 255});
    PointerOverlay pointer;
    pointer.draw(frame, {5, 5}, 1.5f);
    EXPECT_EQ(pointer.sprite()->scale, 1.5f);
    // 1.505 is only 0.005 away from the sprite's 1.5, so the sprite is kept; 1.52 below is 0.02
    // away and forces a new one. The sprite's own `scale` reveals which happened.
    pointer.draw(frame, {5, 5}, 1.505f);
    EXPECT_EQ(pointer.sprite()->scale, 1.5f);
    pointer.draw(frame, {5, 5}, 1.52f);
    EXPECT_EQ(pointer.sprite()->scale, 1.52f);
}

// [SECTION] Clicks

constexpr Rgb gold = k_left_click_color;

TEST(DrawClick, PressDotRingAndWeightsAtScaleOneAndAHalf) {
    // Radius 20 · 1.5 = 30, ring 0.12 · 30 = 3.6, so the ring starts at 26.4.
    // The centre row's pixel centres lie on cy, so d is the column distance.
    struct Probe {
        float cx;
        std::uint32_t x;
        Rgba8 expected;
    };
    const Rgba8 disc{97, 81, 0, 255};    // round(255 · 0.38), round(214 · 0.38)
    const Rgba8 ring{191, 161, 0, 255};  // round(255 · 0.75), round(214 · 0.75)
    // Column x has its centre at x + 0.5. With cx = 50, column 75 is 25.5 away and in the disc,
    // column 76 is 26.5 away and in the ring, and column 80 is 30.5 away and untouched. Moving cx
    // to 50.2 brings column 76 to 26.3, back inside the disc. Columns 20 to 24 check the same
    // limits on the left.
    const Probe probes[] = {
        {50.0f, 50, disc},  {50.0f, 75, disc},  {50.2f, 76, disc},       {50.0f, 76, ring},
        {50.0f, 79, ring},  {50.0f, 80, Rgba8{}}, {50.0f, 20, ring},     {50.0f, 21, ring},
        {50.0f, 23, ring},  {50.0f, 24, disc},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "cx " << p.cx << " column " << p.x);
        RgbaImage frame = filled(101, 101, {0, 0, 0, 0});
        draw_click(frame, gold, ClickMark::Held, p.cx, 50.5f, 30.0f, 1.0f);
        EXPECT_EQ(frame.pixel(p.x, 50), p.expected);
    }
    // Over grey: round(255 · 0.38 + 100 · 0.62) = 159.
    RgbaImage grey = filled(101, 101, {100, 100, 100, 255});
    draw_click(grey, gold, ClickMark::Held, 50.0f, 50.0f, 30.0f, 1.0f);
    EXPECT_EQ(grey.pixel(50, 50), (Rgba8{159, 143, 62, 255}));
    // The rim pixel is blended by its coverage: d = 29.9 gives 0.6 · 0.75.
    RgbaImage rim = filled(101, 101, {0, 0, 0, 0});
    draw_click(rim, gold, ClickMark::Held, 49.6f, 50.5f, 30.0f, 1.0f);
    // Coverage falls from 1 at d = 29.5 to 0 at 30.5, so d = 29.9 gives 0.6. The weight is 0.45,
    // and 255 · 0.45 = 114.75 rounds to 115.
    EXPECT_EQ(rim.pixel(79, 50), (Rgba8{115, 96, 0, 255}));
}

TEST(DrawClick, MinimumRingAtScaleOneHalf) {
    // Radius 10: 0.12 · 10 = 1.2 is below the 1.5 minimum, so the ring starts at 8.5.
    for (const auto& [cx, ring] : {std::pair{20.05f, false}, std::pair{19.95f, true}}) {
        SCOPED_TRACE(cx);
        RgbaImage frame = filled(41, 41, {0, 0, 0, 0});
        draw_click(frame, gold, ClickMark::Held, cx, 20.0f, 10.0f, 1.0f);
        EXPECT_EQ(frame.pixel(28, 20).r, ring ? 191 : 97);
    }
}

TEST(DrawClick, RippleIsTheRingAlone) {
    RgbaImage frame = filled(101, 101, {0, 0, 0, 0});
    draw_click(frame, gold, ClickMark::Ripple, 50.0f, 50.0f, 30.0f, 0.5f);
    EXPECT_EQ(frame.pixel(50, 50), (Rgba8{}));
    EXPECT_EQ(frame.pixel(75, 50), (Rgba8{}));
    // Column 77 is 27.5 from the centre, past the ring's start at 26.4; its weight is the ring's
    // 0.75 times the alpha of 0.5.
    EXPECT_EQ(frame.pixel(77, 50), (Rgba8{96, 80, 0, 255}));  // round(255 · 0.375)
}

TEST(DrawClick, AlphaClampedAndBoxClippedToTheFrame) {
    RgbaImage twice = filled(30, 30, {0, 0, 0, 0});
    RgbaImage once = twice;
    draw_click(twice, gold, ClickMark::Held, 15, 15, 10, 2.0f);
    draw_click(once, gold, ClickMark::Held, 15, 15, 10, 1.0f);
    EXPECT_EQ(twice, once);

    // Centres off every side, far away and not a number: only pixels of the
    // frame are touched, and what lies in the circle's reach is drawn.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float cx, cy;
        bool touches;
    };
    // With radius 10, a centre at x = −5 reaches to x = 5, while one at −12 stops at −2, short of
    // the frame. The huge and NaN centres must be rejected without a bad conversion to a pixel
    // index.
    const Case cases[] = {{-5, 3, true},  {3, -5, true},   {25, 3, true},   {3, 13, true},
                          {-12, 3, false}, {1e9f, 3, false}, {-1e30f, -1e30f, false}, {nan, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy);
        RgbaImage frame = filled(20, 10, {0, 0, 0, 0});
        draw_click(frame, gold, ClickMark::Held, c.cx, c.cy, 10.0f, 1.0f);
        bool touched = false;
        for (std::uint32_t y = 0; y < 10; ++y)
            for (std::uint32_t x = 0; x < 20; ++x) touched |= frame.pixel(x, y).a == 255;
        EXPECT_EQ(touched, c.touches);
    }
    RgbaImage empty;
    // No expectation follows; the call only has to return.
    draw_click(empty, gold, ClickMark::Held, 0, 0, 10, 1);
}

// [SECTION] Click highlight

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    // The returned function holds a pointer to this object, so the clock must stay in place and
    // outlive the highlight using it. The tests declare it first for that reason to hold.
    ClickHighlight::Clock clock() {
        return [this] { return now; };
    }
};

// Size, background and centre match the frames the tests pass to `step`, so a comparison shows
// which colour, mark, radius and alpha the highlight chose.
RgbaImage expected_click(Rgb color, ClickMark mark, float radius, float alpha) {
    RgbaImage frame = filled(120, 120, {20, 20, 20, 255});
    draw_click(frame, color, mark, 60.0f, 60.0f, radius, alpha);
    return frame;
}

TEST(ClickHighlight, ButtonsPickTheColour) {
    struct Case {
        screen::Buttons buttons;
        Rgb color;
    };
    // With both buttons down, the left one decides the colour.
    const Case cases[] = {{{true, false}, gold}, {{true, true}, gold}, {{false, true}, k_right_click_color}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons.left << c.buttons.right);
        ManualClock t;
        ClickHighlight h(t.clock());
        RgbaImage frame = filled(120, 120, {20, 20, 20, 255});
        h.step(frame, 60.0f, 60.0f, 30.0f, c.buttons);
        EXPECT_EQ(h.phase(), ClickHighlight::Phase::Held);
        EXPECT_EQ(h.color(), c.color);
        EXPECT_EQ(frame, expected_click(c.color, ClickMark::Held, 30.0f, 1.0f));
    }
}

TEST(ClickHighlight, ReleaseRipplesThenFades) {
    ManualClock t;
    ClickHighlight h(t.clock());
    const RgbaImage blank = filled(120, 120, {20, 20, 20, 255});
    RgbaImage frame = blank;
    h.step(frame, 60, 60, 30, {});
    EXPECT_EQ(h.phase(), ClickHighlight::Phase::Idle);
    EXPECT_EQ(frame, blank);

    for (int i = 0; i < 3; ++i) {
        // `step` draws over what is already there, so the frame is reset before each call;
        // otherwise marks would pile up and never match.
        frame = blank;
        h.step(frame, 60, 60, 30, {true, false});
        EXPECT_EQ(frame, expected_click(gold, ClickMark::Held, 30, 1)) << "held frame " << i;
        t.now += milliseconds(40);
    }
    // The first frame that sees the buttons up starts the ripple.
    frame = blank;
    // The ripple's time counts from this call, not from the last held frame 40 ms earlier, so it
    // opens at full alpha and the unchanged radius.
    h.step(frame, 60, 60, 30, {});
    EXPECT_EQ(h.phase(), ClickHighlight::Phase::Ripple);
    EXPECT_EQ(frame, expected_click(gold, ClickMark::Ripple, 30, 1));

    // Half of the 350 ms has passed: the radius has grown from 30 to 39 and the alpha has dropped
    // to 0.5.
    t.now += milliseconds(175);  // τ = 0.5
    frame = blank;
    h.step(frame, 60, 60, 30, {});
    EXPECT_EQ(frame, expected_click(gold, ClickMark::Ripple, 30 * 1.3f, 0.5f));

    t.now += milliseconds(174);
    frame = blank;
    h.step(frame, 60, 60, 30, {});
    EXPECT_EQ(h.phase(), ClickHighlight::Phase::Ripple);
    // At 349 ms the mark is barely there. If the alpha is 1 − τ, the ring's weight is 0.75 / 350,
    // which lifts red from 20 to about 20.504, rounded to 21. A different background or colour
    // could make this frame equal to the blank one.
    EXPECT_NE(frame, blank);

    t.now += milliseconds(1);  // 0.35 s after the start
    frame = blank;
    h.step(frame, 60, 60, 30, {});
    // The end is exclusive: at exactly 350 ms the phase is already idle and nothing is drawn.
    EXPECT_EQ(h.phase(), ClickHighlight::Phase::Idle);
    EXPECT_EQ(frame, blank);
}

TEST(ClickHighlight, PressDuringTheRippleShowsTheDot) {
    ManualClock t;
    ClickHighlight h(t.clock());
    RgbaImage frame = filled(120, 120, {20, 20, 20, 255});
    h.step(frame, 60, 60, 30, {true, false});
    // The clock has not moved since the press, so even a click of zero length starts a ripple.
    h.step(frame, 60, 60, 30, {});
    t.now += milliseconds(100);
    frame = filled(120, 120, {20, 20, 20, 255});
    // Only 100 of the 350 ms have passed, so the ripple is still running. The new press must
    // replace it, and its colour, rather than draw the dot on top of the ring.
    h.step(frame, 60, 60, 30, {false, true});
    EXPECT_EQ(h.phase(), ClickHighlight::Phase::Held);
    EXPECT_EQ(frame, expected_click(k_right_click_color, ClickMark::Held, 30, 1));
}

}  // namespace
}  // namespace qy::capture::video::overlay
