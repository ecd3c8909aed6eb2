// The icon painter drawn with cairo: a sheet of every icon for a person to
// look at, and the rules for strokes, fixed colours and invalid values.

#include "app/shell/icons.hpp"
#include "app/frame/test_harness.hpp"
#include "core/basics/raster.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

namespace qy::app::shell {
namespace {

// Lets cairo draw straight into a pixmap's memory, so tests can read the pixels back without a
// copy. The pixmap has to outlive the surface. It does, because the destructor body releases the
// cairo objects before the members are destroyed.
struct Canvas {
    core::Pixmap pixmap;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Canvas(std::uint32_t w, std::uint32_t h) : pixmap(QY_MUST(core::Pixmap::create(w, h))) {
        surface = cairo_image_surface_create_for_data(pixmap.data(), CAIRO_FORMAT_ARGB32,
                                                      static_cast<int>(w), static_cast<int>(h),
                                                      static_cast<int>(pixmap.stride()));
        cr = cairo_create(surface);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    const core::Pixmap& done() {
        // Cairo may hold back drawing, so the surface must be flushed before the memory is read
        // directly. The two readers below call this method first for that reason.
        cairo_surface_flush(surface);
        return pixmap;
    }
    // Counts pixels with any alpha at all, faint antialiased edges included. It relies on a new
    // canvas being fully transparent.
    int covered() {
        done();
        int n = 0;
        for (std::uint32_t y = 0; y < pixmap.height(); ++y)
            for (std::uint32_t x = 0; x < pixmap.width(); ++x) n += pixmap.pixel(x, y).a > 0;
        return n;
    }
    // Needs an exact match including alpha, so blended edge pixels do not count: the colour must
    // fill at least one whole pixel.
    bool has(core::Rgba8 want) {
        done();
        for (std::uint32_t y = 0; y < pixmap.height(); ++y)
            for (std::uint32_t x = 0; x < pixmap.width(); ++x)
                if (pixmap.pixel(x, y) == want) return true;
        return false;
    }
};

constexpr Color32 k_ink = shell::rgb(29, 29, 31);

TEST(Icons, SheetOfEveryIconAtBothSizes) {
    // 62 icons in rows of 16, at 14 pt and at 28 pt, on a light card.
    const int cell = 40;
    // Eight rows of cells: 62 icons at 16 per row need four rows, once for each size.
    Canvas c(16 * cell, 8 * cell);
    cairo_set_source_rgb(c.cr, 0.96, 0.96, 0.97);
    cairo_paint(c.cr);
    CairoPainter painter(c.cr);
    for (int i = 0; i < k_icon_count; ++i) {
        // Icon 17 falls in column 1, row 1, so its cell starts at (40, 40).
        const float x = static_cast<float>((i % 16) * cell),
                    y = static_cast<float>((i / 16) * cell);
        // Offsets of 13 and 6 centre the icon in its cell: (40 - 14) / 2 and (40 - 28) / 2. The
        // large set starts four rows lower, so icon 17 is painted at (53, 53) and again at (46,
        // 206).
        paint(painter, x + 13, y + 13, 14, 14, static_cast<Icon>(i), k_ink);
        paint(painter, x + 6, y + 4 * cell + 6, 28, 28, static_cast<Icon>(i), k_ink);
    }
    const auto rgba = QY_MUST(core::raster::pixmap_to_rgba(c.done()));
    const auto path = std::filesystem::path(QY_BUILD_DIR) / "icon_sheet_cairo.png";
    // The test only requires that the sheet can be written; the shapes themselves are not compared
    // with anything.
    ASSERT_TRUE(frame::write_png(rgba, path).has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Values from k_icon_count upwards name no icon, and paint must leave the canvas untouched for
// them. A valid icon must cover more than 10 pixels, so a stray dot would not pass.
TEST(Icons, EveryValidIconDrawsAndOthersDrawNothing) {
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        Canvas c(32, 32);
        CairoPainter painter(c.cr);
        paint(painter, 2, 2, 28, 28, static_cast<Icon>(i), k_ink);
        if (i < k_icon_count)
            EXPECT_GT(c.covered(), 10);
        else
            EXPECT_EQ(c.covered(), 0);
    }
}

// The values fit size / 14 with a minimum of 1.2: 28 gives 2.0, while 14 and 7 would give 1.0 and
// 0.5 and are raised.
TEST(Icons, StrokeWidthHasAFloor) {
    EXPECT_FLOAT_EQ(stroke_width(14), 1.2f);
    EXPECT_FLOAT_EQ(stroke_width(28), 2.0f);
    EXPECT_FLOAT_EQ(stroke_width(7), 1.2f);
}

// With a fully transparent ink, only the parts that have their own colour leave pixels. An icon
// drawn wholly in the ink, such as Trash, must then leave none.
TEST(Icons, TransparentColourDrawsOnlyTheFixedColours) {
    struct Case {
        Icon icon;
        bool shows;
        core::Rgba8 colour;
    } cases[] = {
        {Icon::CaptureImage, true, {255, 59, 48, 255}},
        {Icon::Record, true, {255, 59, 48, 255}},
        {tool_icon(17), true, {255, 216, 43, 255}},  // highlighter bar
        {tool_icon(2), false, {}},
        {Icon::Trash, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.icon));
        Canvas c(64, 64);
        CairoPainter painter(c.cr);
        paint(painter, 0, 0, 64, 64, k.icon, Color32{});
        EXPECT_EQ(c.covered() > 0, k.shows);
        if (k.shows) {
            EXPECT_TRUE(c.has(k.colour));
        }
    }
    // CaptureImage's inner disc stays white.
    Canvas c(64, 64);
    CairoPainter painter(c.cr);
    paint(painter, 0, 0, 64, 64, Icon::CaptureImage, Color32{});
    EXPECT_EQ(c.done().pixel(32, 32), (core::Rgba8{255, 255, 255, 255}));
}

TEST(Icons, BlurDotsAlternateFullAndHalfStrength) {
    Canvas c(100, 100);
    CairoPainter painter(c.cr);
    paint(painter, 0, 0, 100, 100, tool_icon(11), shell::rgb(200, 0, 0));
    const auto& p = c.done();
    // The samples lie on a grid of three by three dots at 22, 47 and 72. Alpha is full where
    // column plus row index is even and half otherwise, and the tolerance of 1 absorbs rounding of
    // the half value.
    struct Case {
        int u, v;
        std::uint8_t alpha;
    } cases[] = {{22, 22, 255}, {47, 22, 128}, {72, 22, 255}, {22, 47, 128}, {47, 47, 255},
                 {72, 47, 128}, {22, 72, 255}, {47, 72, 128}, {72, 72, 255}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.u << "," << k.v);
        EXPECT_NEAR(p.pixel(static_cast<std::uint32_t>(k.u), static_cast<std::uint32_t>(k.v)).a,
                    k.alpha, 1);
    }
}

TEST(Icons, ArcPointsRunClockwiseOnScreen) {
    const auto pts = arc({0, 0}, 10, 0, 90, 16);
    // 16 segments have 17 points, as both ends are included. Point 8 is therefore the middle of
    // the arc, at 45 degrees. Since y grows downwards, a rising angle turns clockwise.
    ASSERT_EQ(pts.size(), 17u);
    EXPECT_NEAR(pts.front().x, 10, 1e-4);
    EXPECT_NEAR(pts.front().y, 0, 1e-4);
    EXPECT_NEAR(pts.back().x, 0, 1e-4);
    EXPECT_NEAR(pts.back().y, 10, 1e-4) << "90 degrees points down";
    EXPECT_NEAR(pts[8].x, 10 * std::cos(M_PI / 4), 1e-4);
}

}  // namespace
}  // namespace qy::app::shell
