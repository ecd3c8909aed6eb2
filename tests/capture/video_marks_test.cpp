#include "capture/video/marks.hpp"

#include "capture/video/marks_p.hpp"
#include "capture/video_test_util.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qy::capture::video::marks {
namespace {

using core::Rgba8;
using test::filled;

ScreenMark mark(MarkTool tool, std::vector<core::Point> points, Rgba8 color, float width,
                float opacity = 1.0f) {
    return ScreenMark{std::move(points), color, width, opacity, tool};
}

MarkLayer must_render(const std::vector<ScreenMark>& marks, std::uint32_t w, std::uint32_t h,
                      float scale) {
    std::optional<MarkLayer> layer = MarkLayer::render(marks, w, h, scale);
    if (!layer) ADD_FAILURE() << "no layer";
    return layer ? std::move(*layer) : MarkLayer{};
}

// The same marks drawn straight onto one frame-sized cairo surface, as
// premultiplied (r, g, b, a).
std::vector<Rgba8> full_frame_reference(const std::vector<ScreenMark>& marks, std::uint32_t w,
                                        std::uint32_t h, float scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    for (const ScreenMark& m : marks)
        if (detail::is_visible(m)) {
            cairo_new_path(cr);
            detail::draw_mark(cr, m);
        }
    cairo_surface_flush(surface);
    std::vector<Rgba8> out(std::size_t{w} * h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            out[std::size_t{y} * w + x] = core::Pixmap::unpack(word);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

struct Bounds {
    std::uint32_t x0, y0, x1, y1;
    bool operator==(const Bounds&) const = default;
};
Bounds bounds(const MarkLayer& layer) { return {layer.x0(), layer.y0(), layer.x1(), layer.y1()}; }

const Rgba8 k_gold{255, 204, 0, 255};
const Rgba8 k_half_blue{0, 0, 255, 128};

// [SECTION] What is drawn

TEST(MarkLayer, HighlighterIsWideTranslucentAndSquareCapped) {
    const std::vector<ScreenMark> marks{mark(MarkTool::Highlighter, {{20, 20}, {60, 20}}, k_gold, 4)};
    const MarkLayer layer = must_render(marks, 100, 50, 1.0f);
    // Margin 2 + 12 / 2 around the points.
    EXPECT_EQ(bounds(layer), (Bounds{12, 12, 68, 28}));
    EXPECT_EQ(layer.pixel(40, 20), (Rgba8{115, 92, 0, 115}));
    // 12 units across, and the square caps reach 6 units past each end.
    for (std::uint32_t y = 10; y < 30; ++y)
        EXPECT_EQ(layer.pixel(40, y).a, y >= 14 && y < 26 ? 115 : 0) << "row " << y;
    for (std::uint32_t x = 8; x < 72; ++x)
        EXPECT_EQ(layer.pixel(x, 17).a, x >= 14 && x < 66 ? 115 : 0) << "column " << x;
}

TEST(MarkLayer, InvisibleMarksGiveNoLayer) {
    const ScreenMark faded = mark(MarkTool::Pen, {{10, 10}, {30, 30}}, k_gold, 4, 0.002f);
    const ScreenMark see_through = mark(MarkTool::Pen, {{10, 10}, {30, 30}}, {255, 0, 0, 0}, 4);
    const ScreenMark no_points = mark(MarkTool::Pen, {}, k_gold, 4);
    const ScreenMark nan_opacity =
        mark(MarkTool::Pen, {{10, 10}}, k_gold, 4, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(MarkLayer::render(std::vector{faded, see_through, no_points, nan_opacity}, 64, 64, 1));
    EXPECT_FALSE(MarkLayer::render({}, 64, 64, 1));
    // Only the visible mark reaches the layer and its bounds.
    const ScreenMark pen = mark(MarkTool::Pen, {{40, 40}, {50, 40}}, k_gold, 2);
    const MarkLayer layer = must_render({faded, pen}, 64, 64, 1);
    EXPECT_EQ(layer.x0(), 37u);
    EXPECT_EQ(layer.pixel(20, 20), (Rgba8{}));
}

TEST(MarkLayer, FrameAndScaleThatDrawNothing) {
    const std::vector<ScreenMark> marks{mark(MarkTool::Pen, {{10, 10}, {20, 20}}, k_gold, 2)};
    EXPECT_FALSE(MarkLayer::render(marks, 0, 64, 1));
    EXPECT_FALSE(MarkLayer::render(marks, 64, 0, 1));
    for (const float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(MarkLayer::render(marks, 64, 64, s));
    }
}

TEST(MarkLayer, SinglePointPenIsARoundDot) {
    const MarkLayer layer =
        must_render({mark(MarkTool::Pen, {{30, 20}}, {0, 0, 0, 255}, 6)}, 64, 40, 1.0f);
    int across = 0, down = 0;
    for (std::uint32_t x = 20; x < 40; ++x) across += layer.pixel(x, 19).a >= 128;
    for (std::uint32_t y = 10; y < 30; ++y) down += layer.pixel(29, y).a >= 128;
    EXPECT_EQ(across, 6);
    EXPECT_EQ(down, 6);
    EXPECT_EQ(layer.pixel(29, 19).a, 255);
    // The corners of the 6 × 6 square stay almost clear.
    EXPECT_LT(layer.pixel(27, 17).a, 64);
    EXPECT_LT(layer.pixel(32, 22).a, 64);
}

TEST(MarkLayer, CoincidentRectangleAndEllipseAreOneUnitOutlines) {
    // At scale 20 one unit is 20 pixels; the 1-unit line around a 1-unit
    // box covers 49.5..51.5 units, i.e. pixels 990..1029.
    for (const MarkTool tool : {MarkTool::Rectangle, MarkTool::Ellipse}) {
        SCOPED_TRACE(int(tool));
        const MarkLayer layer =
            must_render({mark(tool, {{50, 50}, {50, 50}}, {0, 0, 0, 255}, 0.5f)}, 1100, 1100, 20.0f);
        for (std::uint32_t x = 980; x < 1040; ++x) {
            const int a = layer.pixel(x, 1010).a;
            if (x >= 990 && x < 1030)
                EXPECT_GE(a, 240) << "column " << x;
            else
                EXPECT_EQ(a, 0) << "column " << x;
        }
        // The rectangle's round join keeps a corner the circle does not have.
        EXPECT_EQ(layer.pixel(992, 996).a, tool == MarkTool::Rectangle ? 255 : 0);
    }
}

TEST(MarkLayer, ArrowHeadAndShaft) {
    // Width 2, length 100: head 12 long from x = 98, half width 6.6, shaft
    // ending at 101.6 (+ its round cap of 1). The paint is half transparent,
    // so where shaft and head overlap the alpha adds up to about 192.
    const std::vector<ScreenMark> marks{
        mark(MarkTool::Arrow, {{10, 50.5f}, {30, 70}, {110, 50.5f}}, k_half_blue, 2)};
    const MarkLayer layer = must_render(marks, 130, 100, 1.0f);
    auto a = [&](std::uint32_t x, std::uint32_t y) { return int(layer.pixel(x, y).a); };
    EXPECT_EQ(a(60, 50), 128) << "shaft";
    EXPECT_EQ(a(97, 50), 128) << "shaft just before the head";
    EXPECT_NEAR(a(98, 50), 192, 1) << "the head starts 12 before the tip";
    EXPECT_NEAR(a(101, 50), 192, 1) << "the shaft runs into the head";
    EXPECT_EQ(a(103, 50), 128) << "the shaft ends 8.4 before the tip";
    EXPECT_GT(a(109, 50), 0);
    EXPECT_EQ(a(110, 50), 0);
    // Half width at the base column: 6.6 · 11.5 / 12 = 6.3 around x = 98.5.
    for (const std::uint32_t row : {44u, 56u}) {
        SCOPED_TRACE(row);
        EXPECT_GT(a(98, row), 90);
        EXPECT_LT(a(98, row), 120);
    }
    EXPECT_EQ(a(98, 55), 128);
    EXPECT_LE(a(98, 57), 8);
    EXPECT_EQ(a(97, 55), 0) << "nothing beside the shaft before the head";
}

TEST(MarkLayer, ShortArrowHeadStartsAtTheTail) {
    const MarkLayer layer =
        must_render({mark(MarkTool::Arrow, {{20, 50.5f}, {28, 50.5f}}, k_half_blue, 2)}, 60, 100, 1);
    // Head length 8 (the arrow's length), half width 4.4 at the tail.
    EXPECT_GT(layer.pixel(20, 54).a, 40);
    EXPECT_EQ(layer.pixel(19, 54).a, 0);
    EXPECT_GT(layer.pixel(19, 50).a, 0) << "the shaft's round cap behind the tail";
    EXPECT_EQ(layer.pixel(20, 55).a, 0);
}

TEST(MarkLayer, ArrowShorterThanOneUnitIsNotDrawnButBounded) {
    const std::vector<ScreenMark> marks{mark(MarkTool::Arrow, {{10, 10}, {10.5f, 10.5f}}, k_gold, 2)};
    const MarkLayer layer = must_render(marks, 64, 64, 1);
    // Margin 3.5 · 2 + 12 + 1 = 20 around the points, clamped to the frame.
    EXPECT_EQ(bounds(layer), (Bounds{0, 0, 31, 31}));
    for (std::uint32_t y = 0; y < 31; ++y)
        for (std::uint32_t x = 0; x < 31; ++x) ASSERT_EQ(layer.pixel(x, y), Rgba8{}) << x << "," << y;
}

TEST(MarkLayer, DiagonalArrowHeadIsSymmetric) {
    const MarkLayer layer =
        must_render({mark(MarkTool::Arrow, {{20, 20}, {80, 80}}, {200, 0, 0, 255}, 3)}, 100, 100, 1);
    // Mirrored across the shaft pixel for pixel, up to the rasteriser's
    // anti-aliasing of edge pixels (its sample grid differs in x and y: about
    // 7/255 along a diagonal edge).
    int worst = 0;
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < y; ++x)
            worst = std::max(worst, std::abs(int(layer.pixel(x, y).a) - int(layer.pixel(y, x).a)));
    EXPECT_LE(worst, 12);
    // Head 12 long (3.5 · 3 is below 12): a point 1.5 in front of the base
    // and 3.5 to either side of the shaft is inside the head.
    const float r = 1.0f / std::sqrt(2.0f);
    const float c = 80 - 12 * r;
    for (const float side : {-3.5f, 3.5f}) {
        const float px = c + 1.5f * r - side * r, py = c + 1.5f * r + side * r;
        EXPECT_EQ(layer.pixel(std::uint32_t(px), std::uint32_t(py)).a, 255) << side;
    }
}

TEST(MarkLayer, UnbuildablePathsAreSkippedButOthersDrawn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<ScreenMark> marks{
        mark(MarkTool::Pen, {{10, 10}, {nan, 20}, {30, 10}}, k_gold, 2),
        mark(MarkTool::Arrow, {{10, 30}, {inf, 30}}, k_gold, 2),
        mark(MarkTool::Pen, {{10, 40}, {30, 40}}, k_gold, inf),
        mark(MarkTool::Rectangle, {{40, 40}, {50, 50}}, {0, 0, 0, 255}, 2),
    };
    const MarkLayer layer = must_render(marks, 64, 64, 1);
    EXPECT_EQ(layer.pixel(20, 10), (Rgba8{}));
    EXPECT_EQ(layer.pixel(20, 30), (Rgba8{}));
    EXPECT_EQ(layer.pixel(20, 40), (Rgba8{}));
    EXPECT_EQ(layer.pixel(45, 40).a, 255);
}

TEST(MarkLayer, MarksOutsideTheFrame) {
    const Rgba8 black{0, 0, 0, 255};
    EXPECT_FALSE(MarkLayer::render(std::vector{mark(MarkTool::Pen, {{-50, -50}, {-40, -40}}, black, 2)},
                                   64, 64, 1));
    EXPECT_FALSE(MarkLayer::render(std::vector{mark(MarkTool::Pen, {{70, 10}, {90, 10}}, black, 2)}, 64,
                                   64, 1));
    // Margin 2 + 0.5: at -2.5 it ends on the frame's edge, at -2.4 it reaches in.
    EXPECT_FALSE(MarkLayer::render(std::vector{mark(MarkTool::Pen, {{-2.5f, 10}}, black, 1)}, 64, 64, 1));
    const MarkLayer edge = must_render({mark(MarkTool::Pen, {{-2.4f, 10}}, black, 1)}, 64, 64, 1);
    EXPECT_EQ(edge.x1(), 1u);
    // A mark partly outside is clipped at the edges.
    const MarkLayer part = must_render({mark(MarkTool::Pen, {{-20, 32}, {100, 32}}, black, 4)}, 64, 64, 1);
    EXPECT_EQ(bounds(part), (Bounds{0, 28, 64, 36}));
    EXPECT_EQ(part.pixel(0, 32).a, 255);
    EXPECT_EQ(part.pixel(63, 32).a, 255);
}

TEST(MarkLayer, EqualsDrawingOnAFrameSizedSurface) {
    const std::vector<ScreenMark> marks{
        mark(MarkTool::Pen, {{12.3f, 40}, {60, 170.7f}, {140, 33}, {190, 260}}, {30, 200, 90, 255}, 3),
        mark(MarkTool::Highlighter, {{5, 100}, {230.6f, 121}}, k_gold, 5),
        mark(MarkTool::Arrow, {{200, 20}, {33.3f, 250}}, {220, 20, 60, 255}, 2.5f, 0.7f),
        mark(MarkTool::Rectangle, {{90.2f, 60.1f}, {170, 215}}, {0, 90, 255, 200}, 4),
        mark(MarkTool::Ellipse, {{18, 180}, {120.5f, 290}}, {120, 0, 200, 255}, 1.5f),
        // Ends just above a band edge (256 pixels at scale 2) with a square
        // cap whose corner reaches past the mark's own margin into the next.
        mark(MarkTool::Highlighter, {{40, 60}, {150, 116.5f}}, {60, 220, 90, 255}, 6),
    };
    for (const float scale : {1.0f, 1.5f, 2.0f, 2.75f}) {
        SCOPED_TRACE(scale);
        const std::uint32_t w = std::uint32_t(250 * scale), h = std::uint32_t(300 * scale);
        const MarkLayer layer = must_render(marks, w, h, scale);
        const std::vector<Rgba8> ref = full_frame_reference(marks, w, h, scale);
        int differing = 0;
        for (std::uint32_t y = layer.y0(); y < layer.y1(); ++y)
            for (std::uint32_t x = layer.x0(); x < layer.x1(); ++x)
                differing += layer.pixel(x, y) != ref[std::size_t{y} * w + x];
        EXPECT_EQ(differing, 0);
    }
}

TEST(MarkLayer, WiderThanOneCairoSurface) {
    const MarkLayer layer = must_render(
        {mark(MarkTool::Pen, {{10, 4}, {39990, 4}}, {0, 0, 0, 255}, 2)}, 40000, 8, 1.0f);
    for (const std::uint32_t x : {32766u, 32767u, 32768u, 39000u}) EXPECT_EQ(layer.pixel(x, 3).a, 255) << x;
}

// [SECTION] Compositing

TEST(MarkLayer, BlendIsPremultipliedOverOnTheBoundsOnly) {
    const MarkLayer layer =
        must_render({mark(MarkTool::Highlighter, {{20, 20}, {60, 20}}, k_gold, 4)}, 100, 50, 1.0f);
    ASSERT_EQ(layer.pixel(40, 20), (Rgba8{115, 92, 0, 115}));
    struct Case {
        Rgba8 frame, expected;
    };
    const Case cases[] = {{{0, 0, 0, 255}, {115, 92, 0, 255}},
                          {{200, 200, 200, 255}, {225, 202, 110, 255}},
                          {{255, 255, 255, 0}, {255, 232, 140, 255}}};
    for (const Case& c : cases) {
        RgbaImage frame = filled(100, 50, c.frame);
        layer.blend_onto(frame);
        EXPECT_EQ(frame.pixel(40, 20), c.expected);
        EXPECT_EQ(frame.pixel(40, 5), c.frame) << "outside the bounds";
        EXPECT_EQ(frame.pixel(13, 20), c.frame) << "inside the bounds, nothing drawn";
    }
}

TEST(MarkLayer, VectorBlendEqualsThePlainRule) {
    // Every alpha over every frame value, with colour channels at, below and
    // (not premultiplied, so the min(255, …) matters) above the alpha; an odd
    // count leaves a tail for the plain loop.
    std::vector<std::uint32_t> src;
    std::vector<std::uint8_t> frame;
    for (int a = 0; a < 256; ++a)
        for (int f = 0; f < 256; ++f) {
            const int over = std::min(255, a + 40);
            src.push_back(core::Pixmap::pack(
                {std::uint8_t(a), std::uint8_t(a / 3), std::uint8_t(over), std::uint8_t(a)}));
            frame.insert(frame.end(), {std::uint8_t(f), std::uint8_t(255 - f), std::uint8_t(f / 2),
                                       std::uint8_t(f % 3 == 0 ? 7 : 255)});
        }
    const std::uint32_t n = std::uint32_t(src.size()) - 1;
    std::vector<std::uint8_t> expected = frame;
    for (std::uint32_t i = 0; i < n; ++i) detail::blend_pixel(src[i], &expected[i * 4]);
    detail::blend_row(src.data(), frame.data(), n);
    for (std::uint32_t i = 0; i < n * 4; ++i)
        ASSERT_EQ(frame[i], expected[i]) << "pixel " << i / 4 << " channel " << i % 4;
}

TEST(MarkLayer, FrameOfAnotherSizeIsUntouched) {
    const MarkLayer layer =
        must_render({mark(MarkTool::Pen, {{10, 10}, {30, 30}}, k_gold, 4)}, 64, 48, 1.0f);
    for (const auto& [w, h] : {std::pair{64u, 49u}, std::pair{63u, 48u}, std::pair{0u, 0u}}) {
        RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
        const RgbaImage before = frame;
        layer.blend_onto(frame);
        EXPECT_EQ(frame, before);
    }
}

TEST(MarkLayer, BlendEqualsThePlainRuleOverEveryPixelOfTheBounds) {
    // The blend visits only the runs of drawn pixels; the frame must be the
    // one a blend of the whole bounds gives: thin and wide strokes, gaps
    // shorter and longer than a run may bridge, faint edges, a translucent
    // outline, marks cut by the frame's edges, in both byte orders.
    const std::vector<ScreenMark> marks{
        mark(MarkTool::Pen, {{-5, 30}, {40, 10}, {70, 45}, {131, 20}}, {230, 30, 40, 255}, 1),
        mark(MarkTool::Pen, {{12, 60}}, {230, 30, 40, 255}, 6),
        mark(MarkTool::Highlighter, {{20, 75}, {110, 70}}, k_gold, 4),
        mark(MarkTool::Rectangle, {{5, 5}, {125, 92}}, {255, 120, 0, 255}, 1),
        mark(MarkTool::Rectangle, {{50, 40}, {58, 48}}, {255, 120, 0, 255}, 1),
        mark(MarkTool::Ellipse, {{60, 50}, {128, 99}}, {160, 40, 220, 255}, 3, 0.6f),
        mark(MarkTool::Arrow, {{100, 90}, {80, 55}}, {30, 120, 255, 255}, 2),
    };
    const std::uint32_t w = 130, h = 97;
    const MarkLayer layer = must_render(marks, w, h, 1.0f);
    for (const PixelOrder order : {PixelOrder::Rgba, PixelOrder::Bgrx}) {
        SCOPED_TRACE(order == PixelOrder::Rgba ? "rgba" : "bgrx");
        std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
        std::srand(7);
        for (auto& b : frame) b = std::uint8_t(std::rand());
        std::vector<std::uint8_t> expected = frame;
        for (std::uint32_t y = layer.y0(); y < layer.y1(); ++y)
            for (std::uint32_t x = layer.x0(); x < layer.x1(); ++x) {
                std::uint8_t* at = &expected[(std::size_t{y} * w + x) * 4];
                Rgba8 p = layer.pixel(x, y);
                if (order == PixelOrder::Bgrx) std::swap(p.r, p.b);
                detail::blend_pixel(core::Pixmap::pack(p), at);
            }
        layer.blend_onto(FramePixels{frame.data(), w, h, order});
        ASSERT_EQ(frame, expected);
    }
}

// [SECTION] Contact sheet

TEST(MarkLayer, ContactSheetOfTheFiveToolsAtScalesOneAndTwo) {
    const std::vector<ScreenMark> marks{
        mark(MarkTool::Pen, {{15, 80}, {30, 40}, {45, 70}, {60, 30}, {75, 60}, {100, 20}}, {230, 30, 40, 255}, 3),
        mark(MarkTool::Pen, {{20, 100}}, {230, 30, 40, 255}, 6),
        mark(MarkTool::Highlighter, {{130, 60}, {215, 60}}, k_gold, 4),
        mark(MarkTool::Highlighter, {{130, 90}, {215, 75}}, {60, 220, 90, 255}, 4),
        mark(MarkTool::Arrow, {{250, 100}, {330, 25}}, {30, 120, 255, 255}, 2),
        mark(MarkTool::Arrow, {{260, 40}, {268, 40}}, {30, 120, 255, 255}, 2),
        mark(MarkTool::Rectangle, {{370, 25}, {450, 95}}, {255, 120, 0, 255}, 3),
        mark(MarkTool::Rectangle, {{465, 60}, {465, 60}}, {255, 120, 0, 255}, 1),
        mark(MarkTool::Ellipse, {{490, 25}, {585, 95}}, {160, 40, 220, 255}, 3, 0.6f),
    };
    RgbaImage sheet = filled(1200, 360, {255, 255, 255, 255});
    std::uint32_t top = 0;
    for (const std::uint32_t scale : {1u, 2u}) {
        const std::uint32_t w = 600 * scale, h = 120 * scale;
        // A dark half and a light half, as over a terminal and a document.
        RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t v = y < h / 2 ? 40 : 235;
                frame.set_pixel(x, y, {v, v, std::uint8_t(v + 10), 255});
            }
        must_render(marks, w, h, float(scale)).blend_onto(frame);
        test::paste_zoomed(sheet, frame, 0, top, 1);
        top += h;
    }
    test::write_png(sheet, "video_marks_tools.png");
}

}  // namespace
}  // namespace qy::capture::video::marks
