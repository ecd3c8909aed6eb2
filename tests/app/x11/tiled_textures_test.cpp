// Pictures larger than the GPU's texture limit: held as tiles, drawn as one.

#include "app/frame/window.hpp"
#include "core/basics/raster.hpp"
#include "test_apps.hpp"

#include <imgui.h>

namespace qy::app::test {
namespace {

const core::Rgba8 k_bands[] = {
    {220, 30, 30, 255}, {30, 200, 40, 255}, {40, 60, 230, 255}, {240, 220, 20, 255}};

// Horizontal bands of `band` rows cycling through four colours, and the
// columns right of `split` darker, so a tile placed at the wrong row or
// column shows.
core::Rgba8 expected(std::uint32_t y, std::uint32_t band, bool right) {
    // Integer division numbers the bands and the remainder picks the colour: row 16999 with bands
    // of 1000 is band 16, which is colour 0 again.
    const core::Rgba8 c = k_bands[(y / band) % 4];
    auto half = [](std::uint8_t v) { return static_cast<std::uint8_t>(v / 2); };
    return right ? core::Rgba8{half(c.r), half(c.g), half(c.b), 255} : c;
}

core::Pixmap banded(std::uint32_t w, std::uint32_t h, std::uint32_t band, std::uint32_t split) {
    auto pm = core::Pixmap::create(w, h);
    EXPECT_TRUE(pm.has_value());
    for (std::uint32_t y = 0; y < h; ++y) {
        // Colours are worked out just for the first row of a band, and the other rows copy the one
        // above. A 40000-row picture with bands of 1000 so computes 40 rows. Row 0 is tested first
        // because it has no row above and y - 1 would wrap around.
        if (y == 0 || (y / band) != ((y - 1) / band)) {
            for (std::uint32_t x = 0; x < w; ++x) pm->set_pixel(x, y, expected(y, band, x >= split));
        } else {
            std::copy_n(pm->row(y - 1), w, pm->row(y));
        }
    }
    return std::move(*pm);
}

// Allows for small rounding differences on the way through the GPU. Alpha is not compared.
void expect_near(core::Rgba8 got, core::Rgba8 want) {
    EXPECT_NEAR(got.r, want.r, 2);
    EXPECT_NEAR(got.g, want.g, 2);
    EXPECT_NEAR(got.b, want.b, 2);
}

TEST(TiledTextures, APictureTallerThanTheGpuLimitShowsWhole) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    frame::WindowOptions o = small_window("tall");
    o.width = 480;
    o.height = 1000;
    ScriptedApp* app = open_scripted(*h, o, &id);
    // 1920 × 40000: taller than any GPU limit this runs on (llvmpipe: 16384).
    const core::Pixmap tall = banded(1920, 40000, 1000, 960);
    std::optional<frame::TextureHandle> tex;
    int mode = 0;
    app->on_ui = [&](frame::Context& c) {
        // The texture is made on the first frame, where a context is at hand, and the handle is
        // kept for later frames.
        if (!tex) {
            auto made = c.textures().set("tall", tall);
            // An ASSERT inside the lambda leaves the lambda and not the test, which is why `tex`
            // is checked again after the screenshot.
            ASSERT_TRUE(made.has_value()) << made.error().to_string();
            tex = *made;
        }
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        // The black ground gives pixels outside the picture a known colour to check.
        bg->AddRectFilled(ImVec2(0, 0), ImVec2(480, 1000), IM_COL32(0, 0, 0, 255));
        if (mode == 0) {
            // The whole picture, 40 rows to a pixel.
            frame::draw_texture(bg, *tex, ImVec2(0, 0), ImVec2(48, 1000));
        } else {
            // Rows 16000..16999 at full size: the part around the first
            // tile boundary of a 16384 limit, left half of the columns.
            frame::draw_texture(bg, *tex, ImVec2(0, 0), ImVec2(480, 1000),
                                ImVec2(480.0f / 1920, 16000.0f / 40000),
                                ImVec2(960.0f / 1920, 17000.0f / 40000));
        }
    };
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
    ASSERT_TRUE(tex);
    EXPECT_GT(tex->tiles.size(), 1u);
    // The handle reports the size of the whole picture, not that of a tile.
    EXPECT_EQ(tex->width, 1920u);
    EXPECT_EQ(tex->height, 40000u);
    ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/tiled-texture-whole.png").has_value());
    // Every band, across every tile, in its place: band k spans 25 pixels.
    for (std::uint32_t k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        // The middle of the band, away from the edges where scaling may mix two colours. Band 3
        // covers window rows 75 to 99 and is read at 87.
        const std::uint32_t y = k * 25 + 12;
        // The picture is 1920 / 40 = 48 pixels wide and its split falls at 960 / 40 = 24, so x =
        // 12 lies in the bright half and x = 36 in the dark one.
        expect_near(shot->pixel(12, y), expected(k * 1000, 1000, false));
        expect_near(shot->pixel(36, y), expected(k * 1000, 1000, true));
    }
    EXPECT_EQ(shot->pixel(100, 500), (core::Rgba8{0, 0, 0, 255})) << "nothing drawn past the picture";

    // The callback holds `mode` by reference, so the frame drawn for the next screenshot uses the
    // other branch.
    mode = 1;
    shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    // Steps of 7 still land close to both sides of the boundary: window rows 378 and 385 show
    // picture rows 16378 and 16385. All of the rows belong to band 16, so a gap or rows taken from
    // elsewhere break the single colour. Window column 100 is picture column 580, left of the
    // split.
    for (std::uint32_t y = 0; y < 1000; y += 7) {
        SCOPED_TRACE(y);
        expect_near(shot->pixel(100, y), expected(16000 + y, 1000, false));
    }
}

TEST(TiledTextures, UpdatesAndFlippedDrawsCrossTileEdges) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("tiles"), &id);
    // 150 × 130 in tiles of 64: a 3 × 3 grid with short last ones.
    const core::Pixmap picture = banded(150, 130, 10, 75);
    std::optional<frame::TextureHandle> tex;
    bool flipped = false;
    app->on_ui = [&](frame::Context& c) {
        if (!tex) {
            // Has to come before set(), which cuts the picture into tiles.
            c.textures().set_max_tile_size(64);
            // Nearest filtering at 1:1 keeps colours unmixed, so pixels beside band and tile edges
            // can be compared too.
            auto made = c.textures().set("grid", picture, {.magnify = frame::TextureFilter::Nearest,
                                                           .minify = frame::TextureFilter::Nearest});
            ASSERT_TRUE(made.has_value()) << made.error().to_string();
            tex = *made;
            // A white square across the tile corner at (64, 64).
            auto white = *core::Pixmap::create(20, 20);
            white.fill({255, 255, 255, 255});
            // The square covers 54 to 73 both ways, so a single update has to write into four
            // tiles.
            EXPECT_TRUE(c.textures().update("grid", white, 54, 54).has_value());
            // Columns 140 to 159 would pass the width of 150, so the update is refused. The pixel
            // loops below also show that it left no white behind.
            EXPECT_FALSE(c.textures().update("grid", white, 140, 0).has_value());
        }
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        bg->AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32(0, 0, 0, 255));
        // 1:1 at (10, 10); flipped left to right when asked.
        frame::draw_texture(bg, *tex, ImVec2(10, 10), ImVec2(160, 140),
                            ImVec2(flipped ? 1.0f : 0.0f, 0), ImVec2(flipped ? 0.0f : 1.0f, 1));
    };
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    ASSERT_TRUE(tex);
    // 150 and 130 each need three tiles of 64; the last column is 22 wide and the last row 2 high.
    EXPECT_EQ(tex->tiles.size(), 9u);
    for (std::uint32_t y = 0; y < 130; y += 3)
        for (std::uint32_t x = 0; x < 150; x += 5) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool white = x >= 54 && x < 74 && y >= 54 && y < 74;
            const core::Rgba8 want = white ? core::Rgba8{255, 255, 255, 255} : expected(y, 10, x >= 75);
            expect_near(shot->pixel(10 + x, 10 + y), want);
        }
    flipped = true;
    shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    for (std::uint32_t y = 0; y < 130; y += 3)
        for (std::uint32_t x = 0; x < 150; x += 5) {
            SCOPED_TRACE(testing::Message() << "flipped " << x << "," << y);
            const bool white = x >= 54 && x < 74 && y >= 54 && y < 74;
            const core::Rgba8 want = white ? core::Rgba8{255, 255, 255, 255} : expected(y, 10, x >= 75);
            // Mirrored, picture column 0 lands on window column 159 and column 149 on column 10.
            // Both the tile order and the inside of each tile must turn round for this to hold.
            expect_near(shot->pixel(10 + 149 - x, 10 + y), want);
        }
}

// Straight-alpha pictures: an opaque one goes up without a premultiplied
// copy, in tiles too, and must show exactly as its premultiplied twin; one
// with see-through pixels still blends as straight alpha.
TEST(TiledTextures, StraightAlphaPicturesShowAsTheirPremultipliedTwins) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    frame::WindowOptions o = small_window("rgba");
    o.width = 340;
    o.height = 300;
    ScriptedApp* app = open_scripted(*h, o, &id);
    const core::Pixmap picture = banded(150, 130, 10, 75);
    auto rgba = core::raster::pixmap_to_rgba(picture);
    ASSERT_TRUE(rgba.has_value());
    // The same bands with the right half at alpha 128 over the black below.
    core::RgbaImage half = *rgba;
    // Byte 3 of each pixel is its alpha. The colour bytes stay as they are, which is what makes
    // this straight alpha and not premultiplied.
    for (std::uint32_t y = 0; y < half.height(); ++y)
        for (std::uint32_t x = 75; x < half.width(); ++x) half.row(y)[x * 4 + 3] = 128;
    std::optional<frame::TextureHandle> twin, opaque, see_through;
    app->on_ui = [&](frame::Context& c) {
        if (!twin) {
            c.textures().set_max_tile_size(64);
            const frame::TextureOptions nearest{.magnify = frame::TextureFilter::Nearest,
                                                .minify = frame::TextureFilter::Nearest};
            twin = c.textures().set("twin", picture, nearest).value();
            opaque = c.textures().set_rgba("opaque", *rgba, nearest).value();
            see_through = c.textures().set_rgba("see-through", half, nearest).value();
        }
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        bg->AddRectFilled(ImVec2(0, 0), ImVec2(340, 300), IM_COL32(0, 0, 0, 255));
        // The three pictures are drawn at 1:1 without overlap in one frame, so a single screenshot
        // can compare them pixel by pixel.
        frame::draw_texture(bg, *twin, ImVec2(0, 0), ImVec2(150, 130));
        frame::draw_texture(bg, *opaque, ImVec2(170, 0), ImVec2(320, 130));
        frame::draw_texture(bg, *see_through, ImVec2(0, 150), ImVec2(150, 280));
    };
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->tiles.size(), 9u);
    for (std::uint32_t y = 0; y < 130; ++y)
        for (std::uint32_t x = 0; x < 150; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const core::Rgba8 want = shot->pixel(x, y);
            // Exact equality, with no tolerance: both uploads must give the same texels. ASSERT
            // stops at the first mismatch instead of reporting up to 19500 pixels.
            ASSERT_EQ(shot->pixel(170 + x, y), want);
            // Columns below 75 kept their full alpha; one of them is checked after the loop.
            if (x < 75) continue;
            const core::Rgba8 blended = shot->pixel(x, 150 + y);
            // Over black, a straight-alpha colour is scaled by its alpha: 110 becomes 110 * 128 /
            // 255 = 55. Taken for premultiplied, it would stay 110.
            auto halved = [](std::uint8_t v) { return v * 128 / 255; };
            ASSERT_NEAR(blended.r, halved(want.r), 2);
            ASSERT_NEAR(blended.g, halved(want.g), 2);
            ASSERT_NEAR(blended.b, halved(want.b), 2);
        }
    // Window row 160 is row 10 of the see-through picture, the first row of its second band.
    expect_near(shot->pixel(10, 160), expected(10, 10, false));
}

}  // namespace
}  // namespace qy::app::test
