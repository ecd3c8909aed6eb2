// Colour filters, colour adjustment, fades, the capture-information band
// and watermarks.

#include "core/render/effects.hpp"

#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/text.hpp"
#include "render_effects_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qy::core;
using namespace qy::core::effects_test;
namespace render = qy::core::render;

// Checks pixel effects on small pictures with known contents: a test builds a pixmap, runs one
// render call and compares the pixels it gets. Filters, colour adjustment and fades change a
// pixmap in place, while the capture band and the watermarks go through apply_effect, which
// returns a new pixmap together with the offset at which the old picture now lies. Channels are
// premultiplied by alpha throughout. Expected values are worked out by hand, except for the fade
// and the overlapping tiles, where the test computes them itself. k_meta only fills the metadata
// argument where its content plays no part.
const CaptureMetadata k_meta{};
constexpr Rgba8 k_clear{};

// A 1 × 1 picture is enough because the result is read from the one pixel that went in.
Rgba8 filtered(ColorFilter f, Rgba8 p) {
    Pixmap pm = solid_pixmap(1, 1, p);
    render::color_filter(pm, f);
    return pm.pixel(0, 0);
}

Rgba8 adjusted(Rgba8 p, float brightness, float contrast, float saturation, float hue) {
    Pixmap pm = solid_pixmap(1, 1, p);
    render::color_adjust(pm, brightness, contrast, saturation, hue);
    return pm.pixel(0, 0);
}

// Channels go through int so that a failed comparison prints four decimal numbers instead of
// characters or raw bytes.
std::string str(Rgba8 p) { return testing::PrintToString(std::vector<int>{p.r, p.g, p.b, p.a}); }

TEST(ColorFilter, WorksOnStraightColourAndKeepsAlpha) {
    using F = ColorFilter;
    struct Case {
        F filter;
        Rgba8 in, want;
    };
    // Input and wanted values are premultiplied. Black and white turns white only above a luma of
    // 140, so the pair 140 and 140.4 pins both the limit and the fact that luma is not rounded
    // first. For Invert the result equals alpha minus channel: 128 − 50 = 78, 128 − 100 = 28, 128
    // − 0 = 128.
    const Case cases[] = {
        {F::Grayscale, {255, 0, 0, 255}, {76, 76, 76, 255}},             // 0.299 · 255 = 76.2
        {F::BlackAndWhite, {140, 140, 140, 255}, {0, 0, 0, 255}},        // luma exactly 140
        {F::BlackAndWhite, {141, 140, 141, 255}, {255, 255, 255, 255}},  // 140.4
        // Straight (99.6, 199.2, 0) inverted to (155.4, 55.8, 255), then
        // premultiplied by 128 / 255 again.
        {F::Invert, {50, 100, 0, 128}, {78, 28, 128, 128}},
        {F::Sepia, {200, 200, 200, 255}, {255, 241, 187, 255}},  // red clamps at 255
        {F::Blueprint, {255, 255, 255, 255}, {20, 60, 140, 255}},
        {F::Vintage, {100, 100, 100, 255}, {114, 97, 68, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.filter) << " of " << str(c.in));
        EXPECT_EQ(str(filtered(c.filter, c.in)), str(c.want));
    }
}

TEST(ToneEffects, LeaveTransparentPixelsAlone) {
    // Also a pixel that is not validly premultiplied: alpha 0 means "leave it".
    for (const Rgba8 p : {Rgba8{}, Rgba8{9, 9, 9, 0}}) {
        // The loop runs over the numeric values up to Vintage, so a filter placed after Vintage in
        // the enum is not covered until this bound moves.
        for (int f = 0; f <= int(ColorFilter::Vintage); ++f)
            EXPECT_EQ(filtered(ColorFilter(f), p), p) << f;
        // Non-zero settings matter here: with zeros the pixel would stay the same even if alpha 0
        // were not treated specially.
        EXPECT_EQ(adjusted(p, 50, 50, 50, 50), p);
    }
}

TEST(ColorAdjust, BrightnessContrastSaturationHue) {
    struct Case {
        const char* name;
        Rgba8 in;
        float br, co, sa, hu;
        Rgba8 want;
    };
    // The row with brightness 10 keeps contrast at −100 to pin the order of the steps: contrast
    // first flattens to 127.5, then brightness adds 25.5, giving 153. The other way round would
    // end at 128. In the NaN row, contrast falls to −100, which gives the grey; a hue turn cannot
    // show on grey.
    const Case cases[] = {
        {"identity opaque", {12, 200, 99, 255}, 0, 0, 0, 0, {12, 200, 99, 255}},
        {"identity translucent", {12, 100, 99, 128}, 0, 0, 0, 0, {12, 100, 99, 128}},
        {"contrast -100 is mid grey", {12, 200, 99, 255}, 0, -100, 0, 0, {128, 128, 128, 255}},
        {"plus brightness 10", {12, 200, 99, 255}, 10, -100, 0, 0, {153, 153, 153, 255}},
        {"brightness 100 is white", {12, 200, 99, 255}, 100, 0, 0, 0, {255, 255, 255, 255}},
        {"brightness -100 is black", {12, 100, 99, 128}, -100, 0, 0, 0, {0, 0, 0, 128}},
        {"values beyond 100 clamp", {12, 200, 99, 255}, 1000, 0, 0, 0, {255, 255, 255, 255}},
        // Grey at the HSL lightness (255 + 0) / 2, not the luma (76).
        {"saturation -100", {255, 0, 0, 255}, 0, 0, -100, 0, {128, 128, 128, 255}},
        {"hue 120 turns red green", {255, 0, 0, 255}, 0, 0, 0, 120, {0, 255, 0, 255}},
        {"hue -120 turns red blue", {255, 0, 0, 255}, 0, 0, 0, -120, {0, 0, 255, 255}},
        {"NaN counts as the low end", {30, 200, 90, 255}, 0, NAN, 0, NAN, {128, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(adjusted(c.in, c.br, c.co, c.sa, c.hu)), str(c.want));
    }
    // A full turn of hue goes through HSL and back: equal up to rounding.
    const Rgba8 in{30, 200, 90, 255}, turned = adjusted(in, 0, 0, 0, 360);
    EXPECT_NEAR(turned.r, in.r, 1);
    EXPECT_NEAR(turned.g, in.g, 1);
    EXPECT_NEAR(turned.b, in.b, 1);
}

// Goes one way, from HSL to RGB, with hue, saturation and lightness as fractions and a full turn
// of hue as 1. For (0, 0.5, 0.75) the spread is (1 − |2 · 0.75 − 1|) · 0.5 = 0.25 around the
// lightness, so the channels run from 0.625 to 0.875. With saturation 0 the hue has no effect.
TEST(ColorAdjust, HslRoundTripsTheTestColours) {
    struct Case {
        float h, s, l, r, g, b;
    };
    const Case cases[] = {{0, 1, 0.5f, 1, 0, 0},
                          {1.0f / 3, 1, 0.5f, 0, 1, 0},
                          {2.0f / 3, 1, 0.5f, 0, 0, 1},
                          {0.5f, 0, 0.3f, 0.3f, 0.3f, 0.3f},
                          {1.0f / 6, 1, 0.25f, 0.5f, 0.5f, 0},
                          {0, 0.5f, 0.75f, 0.875f, 0.625f, 0.625f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.s << " " << c.l);
        const render::Rgbf o = render::hsl_to_rgb(c.h, c.s, c.l);
        EXPECT_NEAR(o.r, c.r, 1e-5);
        EXPECT_NEAR(o.g, c.g, 1e-5);
        EXPECT_NEAR(o.b, c.b, 1e-5);
    }
}

// The curve the fade is expected to follow, flat at both ends. It does not clamp, so f must lie
// within 0 to 1; the callers pass the distance of a pixel's centre from the edge divided by the
// fade size.
float smoothstep(float f) { return f * f * (3 - 2 * f); }

TEST(Fade, SmoothRampOverTheChosenSides) {
    const Rgba8 white{255, 255, 255, 255};
    Pixmap pm = solid_pixmap(200, 50, white);
    // The fourth flag is the left side. Distances count from pixel centres, so column 0 lies 0.5
    // px in and column 29 lies 29.5 px in, the last one inside the ramp of 30.
    render::fade(pm, Sides{false, false, false, true}, 30);
    auto scaled = [](float s) { return std::uint8_t(std::lround(255 * s)); };
    for (std::uint32_t y : {0u, 25u, 49u}) {
        EXPECT_EQ(pm.pixel(0, y).a, scaled(smoothstep(0.5f / 30)));
        // White premultiplied by the new alpha has red equal to alpha, so this fails if only the
        // alpha channel is scaled.
        EXPECT_EQ(pm.pixel(0, y).r, pm.pixel(0, y).a);
        EXPECT_EQ(pm.pixel(29, y).a, scaled(smoothstep(29.5f / 30)));
        for (std::uint32_t x = 30; x < 200; ++x) ASSERT_EQ(pm.pixel(x, y), white) << x;
    }

    // Two sides: the smaller factor wins; size 0 behaves as 1.
    Pixmap corner = solid_pixmap(200, 50, white);
    // These flags are the top and right sides. Pixel (195, 2) is 4.5 px from the right and 2.5
    // from the top, and (197, 8) is 2.5 from the right and 8.5 from the top, so each side wins
    // once. Multiplying the two factors would give less.
    render::fade(corner, Sides{true, true, false, false}, 10);
    EXPECT_EQ(corner.pixel(195, 2).a, scaled(smoothstep(2.5f / 10)));
    EXPECT_EQ(corner.pixel(197, 8).a, scaled(smoothstep(2.5f / 10)));
    // Row 10 is centred 10.5 px below the top and column 189 is 10.5 px from the right edge, both
    // just past the ramp.
    EXPECT_EQ(corner.pixel(100, 10), white);
    EXPECT_EQ(corner.pixel(189, 40), white);
    // Negative and NaN sizes also count as 1. Only column 0, centred 0.5 px in, is then touched,
    // and 127.5 rounds to 128.
    for (const float size : {0.0f, -5.0f, NAN}) {
        Pixmap thin = solid_pixmap(8, 3, white);
        render::fade(thin, Sides{false, false, false, true}, size);
        EXPECT_EQ(thin.pixel(0, 1).a, 128) << size;  // smoothstep(0.5) = 0.5
        EXPECT_EQ(thin.pixel(1, 1), white) << size;
    }
}

CaptureMetadata sample_meta() {
    CaptureMetadata m;
    // The fields are seconds since 1970 in UTC and, last, the offset from UTC in seconds.
    m.created = LocalDateTime{1700000000, 0, 3600};  // 2023-11-14 22:13:20 UTC
    m.app_name = "Firefox";
    m.window_title = "Inbox";
    m.url = std::nullopt;
    m.os = "Linux (x86_64)";
    m.user = "";
    return m;
}

TEST(CaptureInfoLines, ChosenPresentItemsInOrder) {
    const CaptureMetadata m = sample_meta();
    const std::string date = "2023-11-14 23:13:20";  // in the stored +01:00
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        CaptureInfoFields f;
        V want;
    };
    // The date is a fallback: it appears unasked when the chosen items would yield no line at all,
    // but not beside the size alone. An absent url is skipped without leaving an empty line.
    const Case cases[] = {
        {"nothing chosen", {}, V{date}},
        {"only an absent url", {false, false, false, true, false, false, false}, V{date}},
        {"everything",
         {true, true, true, true, true, true, true},
         V{date, "Firefox", "Inbox", "Linux (x86_64)", "108 \u00D7 58 px", ""}},
        {"size only", {false, false, false, false, false, true, false}, V{"108 \u00D7 58 px"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::capture_info_lines(c.f, m, 108, 58), c.want);
    }
    CaptureMetadata before_1970 = m;
    // −1 − 3600 = −3601 seconds, one hour and one second before midnight. The day has to be
    // rounded down, since rounding toward zero would land on 1970-01-01.
    before_1970.created = LocalDateTime{-1, 0, -3600};
    EXPECT_EQ(render::capture_info_lines({}, before_1970, 1, 1), V{"1969-12-31 22:59:59"});
}

TEST(CaptureInfo, BandOnTopMovesThePictureDownByWholePixels) {
    const Pixmap in = noise_pixmap(300, 40, 8);
    const Color bg{20, 30, 40, 255};
    Effect::CaptureInfo e{{}, InfoPosition::Top, bg, Color{255, 255, 255, 255}, 4};
    const auto out = render::apply_effect(in, e, sample_meta());
    // Font 4 counts as 6: pad 3.6 and one line 7.5 high.
    TextStyle style;
    style.font.size = 6;
    // The band is the text height plus a pad above and below: 7.5 + 2 · 3.6 = 14.7. The text may
    // be 300 − 2 · 3.6 = 292.8 wide.
    const float band = 7.2f + render::text::layout("2023-11-14 23:13:20", style, 292.8f)->height;
    EXPECT_FLOAT_EQ(out.offset_y, band);
    EXPECT_EQ(out.offset_x, 0.0f);
    ASSERT_EQ(out.pixmap.height(), std::uint32_t(std::ceil(40 + band)));
    // The offset keeps its fraction, 14.7, but the pixels move by floor(14.7) = 14, so row 5 of
    // the picture is found in row 19. The height rounds up instead, from 54.7 to 55.
    const auto dy = std::uint32_t(std::floor(band));
    for (std::uint32_t x = 0; x < 300; x += 7)
        ASSERT_EQ(out.pixmap.pixel(x, dy + 5), in.pixel(x, 5));
    EXPECT_EQ(out.pixmap.pixel(0, 1), (Rgba8{20, 30, 40, 255}));
    EXPECT_EQ(out.pixmap.pixel(299, 1), (Rgba8{20, 30, 40, 255}));

    // The same effect is reused with the band below, where the picture must stay at the origin
    // unchanged.
    e.position = InfoPosition::Bottom;
    e.font_size = 12;
    const auto below = render::apply_effect(in, e, sample_meta());
    EXPECT_EQ(below.offset_y, 0.0f);
    EXPECT_TRUE(same_pixels(QY_MUST(raster::crop_pixmap(below.pixmap, 0, 0, 300, 40)), in));
    EXPECT_EQ(below.pixmap.pixel(2, 42), (Rgba8{20, 30, 40, 255}));
    // Some text was drawn in the band.
    bool light = false;
    // The background's red is 20, so a red above 200 can only come from the white text.
    for (std::uint32_t y = 40; y < below.pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < 300; ++x) light |= below.pixmap.pixel(x, y).r > 200;
    EXPECT_TRUE(light);
}

TEST(CaptureInfo, HugeFontLeavesThePictureAsItWas) {
    const Pixmap in = noise_pixmap(30, 20, 8);
    // A finite size far beyond the picture and an infinite one must both give the input back with
    // no offset, rather than a giant band.
    for (const float size : {1e9f, INFINITY}) {
        const auto out = render::apply_effect(
            in, Effect::CaptureInfo{{}, InfoPosition::Top, Color{}, Color{}, size}, k_meta);
        EXPECT_TRUE(same_pixels(out.pixmap, in)) << size;
        EXPECT_EQ(out.offset_y, 0.0f);
    }
}

// The underlay flag comes last here so that it can be left out, but Watermark itself takes it
// before tiled. Take care not to swap the two when changing either list.
Effect::Watermark image_mark(const ImageRef& img, float scale, Anchor anchor, float opacity,
                             bool tiled, bool underlay = false) {
    return Effect::Watermark{WatermarkSource{WatermarkImage{img, scale}}, anchor, opacity, underlay,
                             tiled};
}

ImageRef solid_image(std::uint32_t w, std::uint32_t h, Rgba8 p) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    img.fill(p);
    return ImageRef::make(std::move(img));
}

TEST(Watermark, SinglePlacementByAnchorAndMargin) {
    const ImageRef red = solid_image(100, 50, {255, 0, 0, 255});
    const Pixmap in = solid_pixmap(400, 300, k_clear);
    struct Case {
        Anchor anchor;
        std::uint32_t x, y;  // mg = 9 on 400 × 300
    };
    // Centre is (400 − 100) / 2 = 150 and (300 − 50) / 2 = 125; bottom right is 400 − 9 − 100 =
    // 291 and 300 − 9 − 50 = 241.
    for (const Case c : {Case{Anchor::Center, 150, 125}, Case{Anchor::TopLeft, 9, 9},
                         Case{Anchor::BottomRight, 291, 241}, Case{Anchor::Left, 9, 125}}) {
        SCOPED_TRACE(int(c.anchor));
        const auto out = render::apply_effect(in, image_mark(red, 1, c.anchor, 1, false), k_meta);
        EXPECT_EQ(out.pixmap.pixel(c.x, c.y), (Rgba8{255, 0, 0, 255}));
        EXPECT_EQ(out.pixmap.pixel(c.x + 99, c.y + 49), (Rgba8{255, 0, 0, 255}));
        // The neighbours just left and right of the stamp are clear, so together with the two
        // covered corners they pin its position and width to the pixel.
        EXPECT_EQ(out.pixmap.pixel(c.x - 1, c.y), k_clear);
        EXPECT_EQ(out.pixmap.pixel(c.x + 100, c.y + 49), k_clear);
    }
    // Underlay on an opaque picture shows nothing of the watermark.
    const Pixmap opaque = noise_pixmap(400, 300, 1);
    Pixmap solid = opaque;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x) {
            Rgba8 p = solid.pixel(x, y);
            // Alpha is raised to 255 so that nothing can shine through from beneath. The colours
            // may stay, because premultiplied channels remain valid under a higher alpha.
            p.a = 255;
            solid.set_pixel(x, y, p);
        }
    const auto under =
        render::apply_effect(solid, image_mark(red, 1, Anchor::Center, 1, false, true), k_meta);
    EXPECT_TRUE(same_pixels(under.pixmap, solid));
}

TEST(Watermark, TilesInShiftedRows) {
    // A 100 × 40 stamp: rows at y = −40, 60, 160, 260; row 0 starts at
    // x = −100, row 1 at −20, the step is 160.
    const ImageRef blue = solid_image(100, 40, {0, 0, 255, 255});
    const auto out = render::apply_effect(solid_pixmap(500, 300, k_clear),
                                          image_mark(blue, 1, Anchor::Center, 1, true), k_meta);
    const Pixmap& p = out.pixmap;
    struct Probe {
        std::uint32_t x, y;
        bool covered;
    };
    // The probes sit on both sides of the stamp edges. Row 1 covers x from −20 to 79, then from
    // 140 and from 460; row 2 covers from 60 and from 380. Pixel (0, 0) is clear because row 0
    // ends just above the picture.
    const Probe probes[] = {{0, 60, true},    {79, 99, true},    {80, 60, false},  {139, 60, false},
                            {140, 60, true},  {460, 99, true},   {0, 59, false},   {60, 160, true},
                            {59, 160, false}, {379, 199, false}, {380, 199, true}, {0, 0, false},
                            {220, 260, true}};
    for (const Probe& q : probes)
        EXPECT_EQ(p.pixel(q.x, q.y).a, q.covered ? 255 : 0) << q.x << "," << q.y;
}

TEST(Watermark, TilingBlendsLikeOneDrawAfterAnother) {
    // Stamps at fractional steps (1.6 and 2.5 stamp sizes): the bicubic
    // footprints of neighbouring tiles overlap, so the order of blending
    // shows. Small stamps over larger pictures are drawn from one copy per
    // fraction of their position; these must blend the same.
    struct Case {
        std::uint32_t sw, sh, w, h;
        float opacity;
    };
    // A stamp 1 px wide steps by 1.6, so its position runs through the fractions 0, 0.6, 0.2, 0.8
    // and 0.4 before repeating. Opacities below 1 make overlaps visible.
    for (const Case c : {Case{3, 2, 61, 37, 0.6f}, Case{1, 1, 333, 121, 0.5f}, Case{2, 3, 257, 199, 1.0f},
                         Case{5, 4, 301, 113, 0.8f}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " on " << c.w << "x" << c.h);
        const ImageRef img = ImageRef::make(noise_image(c.sw, c.sh, 21));
        const Pixmap in = noise_pixmap(c.w, c.h, 22);
        const auto out =
            render::apply_effect(in, image_mark(img, 1, Anchor::Center, c.opacity, true), k_meta);

        // The reference: stamps are blended one by one, row by row, onto an empty layer. Opacity
        // applies to each stamp and not to the finished layer, which matters where stamps overlap.
        Pixmap layer = QY_MUST(Pixmap::create(c.w, c.h));
        const float sw = float(c.sw), sh = float(c.sh);
        for (std::uint32_t k = 0;; ++k) {
            // Positions are multiplied out from k and j rather than summed up, so rounding errors
            // do not build up over many tiles. The grid runs one stamp size past the picture's
            // edges.
            const float y = -sh + float(k) * 2.5f * sh;
            if (!(y < float(c.h) + sh)) break;
            for (std::uint32_t j = 0;; ++j) {
                const float x = -sw + (k % 2 ? 0.8f * sw : 0.0f) + float(j) * 1.6f * sw;
                if (!(x < float(c.w) + sw)) break;
                render::draw_pixmap(layer, img.pixmap(), render::Affine::translate(x, y), c.opacity,
                                    render::Filter::Bicubic);
            }
        }
        Pixmap want = in;
        // The layer goes over the picture unmoved and with nearest sampling, so its pixels are
        // blended without being resampled.
        render::draw_pixmap(want, layer, render::Affine{}, 1, render::Filter::Nearest);
        EXPECT_TRUE(same_pixels(out.pixmap, want));
    }
}

TEST(Watermark, ImageScaleIsClampedAndTextRenders) {
    // A 250 × 250 image at scale 0 (counts as 0.01) is a 2 × 2 stamp.
    const ImageRef blue = solid_image(250, 250, {0, 0, 255, 255});
    const Pixmap in = solid_pixmap(100, 100, k_clear);
    // 250 · 0.01 = 2.5 gives a stamp of 2 pixels. With a margin of 4 on this picture it covers
    // columns and rows 4 and 5, and the probes at 3 and 6 stay clear.
    for (const float scale : {0.0f, -1.0f, NAN, 0.01f}) {
        SCOPED_TRACE(scale);
        const Pixmap p =
            render::apply_effect(in, image_mark(blue, scale, Anchor::TopLeft, 1, false), k_meta)
                .pixmap;
        EXPECT_EQ(p.pixel(4, 4).a, 255);
        EXPECT_EQ(p.pixel(5, 5).a, 255);
        EXPECT_EQ(p.pixel(6, 6).a, 0);
        EXPECT_EQ(p.pixel(3, 4).a, 0);
    }
    const Pixmap white = solid_pixmap(200, 80, {255, 255, 255, 255});
    const Effect::Watermark text{WatermarkSource{WatermarkText{"DRAFT", Color{255, 0, 0, 255}, 32}},
                                 Anchor::Center, 1, false, false};
    const Pixmap t = render::apply_effect(white, text, k_meta).pixmap;
    // White has green 255 and the red text has green 0, so a green below 100 marks pixels mostly
    // covered by ink. The loose bound of 100 pixels does not depend on exact glyph shapes.
    int reddish = 0;
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) reddish += t.pixel(x, y).g < 100;
    EXPECT_GT(reddish, 100);
    // Zero opacity draws nothing.
    EXPECT_TRUE(same_pixels(
        render::apply_effect(white, Effect::Watermark{text.source, Anchor::Center, 0, false, true},
                             k_meta)
            .pixmap,
        white));
}

}  // namespace
