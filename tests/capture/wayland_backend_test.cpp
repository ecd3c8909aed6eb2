// The Wayland backend's pure parts: reading the compositor's pixel formats,
// an output's geometry and scale, and the portal's request path and URI.

#include "capture/platform/wayland/portal_screenshot.hpp"
#include "capture/platform/wayland/screencopy.hpp"
#include "capture/platform/wayland/wayland_backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace qy::capture::platform::wayland;

TEST(WaylandPixels, FormatsAndRowOrderBecomeOpaqueRgba) {
    // Two rows of one pixel plus two bytes of row padding; the pixel words
    // are R=0x11, G=0x22, B=0x33 in row 0 and R=0x44, G=0x55, B=0x66 in row 1.
    struct Case {
        std::uint32_t format;
        // The format names list the channels from the high byte of a 32-bit word down, so in
        // little-endian memory XRGB8888 lies as B, G, R, X and XBGR8888 as R, G, B, X. The fourth
        // byte varies on purpose (0x00, 0x10, 0x80, 0xff): whatever it holds, the result must be
        // opaque.
        std::array<std::uint8_t, 4> row0, row1;  // bytes in memory
    } cases[] = {
        {WL_SHM_FORMAT_XRGB8888, {0x33, 0x22, 0x11, 0x00}, {0x66, 0x55, 0x44, 0x00}},
        {WL_SHM_FORMAT_ARGB8888, {0x33, 0x22, 0x11, 0x80}, {0x66, 0x55, 0x44, 0x00}},
        {0x34324258 /* XBGR8888 */, {0x11, 0x22, 0x33, 0x00}, {0x44, 0x55, 0x66, 0x00}},
        {0x34324241 /* ABGR8888 */, {0x11, 0x22, 0x33, 0x10}, {0x44, 0x55, 0x66, 0xff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Two rows at a stride of 6 take 12 bytes. The 0xee filler survives at offsets 4, 5, 10
        // and 11, so a reader that steps by 4 bytes instead of the stride would pull padding into
        // the second row.
        std::vector<std::uint8_t> buf(12, 0xee);
        std::copy(c.row0.begin(), c.row0.end(), buf.begin());
        std::copy(c.row1.begin(), c.row1.end(), buf.begin() + 6);
        for (bool flip : {false, true}) {
            auto img = shm_to_rgba(buf.data(), c.format, 1, 2, 6, flip);
            ASSERT_TRUE(img);
            const std::array<std::uint8_t, 4> top{0x11, 0x22, 0x33, 255}, low{0x44, 0x55, 0x66, 255};
            // Flipping swaps whole rows and leaves the channel order alone, so the same two pixels
            // are expected in the other order.
            const auto& want0 = flip ? low : top;
            const auto& want1 = flip ? top : low;
            EXPECT_TRUE(std::equal(want0.begin(), want0.end(), img->row(0))) << "flip " << flip;
            EXPECT_TRUE(std::equal(want1.begin(), want1.end(), img->row(1))) << "flip " << flip;
        }
    }
    std::vector<std::uint8_t> buf(16);
    // Two rows of 8 bytes fill the 16 exactly and the stride fits two 4-byte pixels, which leaves
    // the format as the reason to refuse.
    EXPECT_FALSE(shm_to_rgba(buf.data(), 0x36314752 /* RGB565 */, 2, 2, 8, false));
    EXPECT_FALSE(shm_to_rgba(buf.data(), WL_SHM_FORMAT_XRGB8888, 4, 1, 8, false));  // stride < 4·w
}

TEST(WaylandOutputs, GeometryAndScaleFromXdgOutputElseWlOutput) {
    struct Case {
        const char* what;
        std::int32_t mode_w, mode_h, transform, integer_scale;
        bool logical;
        std::int32_t lx, ly, lw, lh;
        // With a logical size the expected scale is the picture's width over the logical width:
        // 3840 / 1920 = 2 and 2880 / 1920 = 1.5. A quarter turn swaps the mode's sides first,
        // giving 1080 / 1080 = 1 where the unswapped width would give about 1.78.
        OutputGeometry want;
    } cases[] = {
        {"scale 2", 3840, 2160, 0, 2, true, 1920, 0, 1920, 1080, {2.0f, {1920, 0, 1920, 1080}}},
        // Fractional: wl_output says 2, the logical size says 1.5.
        {"scale 1.5", 2880, 1620, 0, 2, true, 0, 0, 1920, 1080, {1.5f, {0, 0, 1920, 1080}}},
        // Turned a quarter: the picture is 1080 wide.
        {"turned", 1920, 1080, 1 /* 90 */, 1, true, -1080, 0, 1080, 1920, {1.0f, {-1080, 0, 1080, 1920}}},
        // No xdg-output: the integer scale divides the mode, truncating.
        {"no xdg-output", 2561, 1441, 0, 2, false, 0, 0, 0, 0, {2.0f, {100, 50, 1280, 720}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.mode_width = c.mode_w;
        o.mode_height = c.mode_h;
        o.transform = c.transform;
        o.integer_scale = c.integer_scale;
        // Each case gets the same wl_output position, but just the one without a logical rectangle
        // expects (100, 50) back. The others must take their origin from the logical position,
        // which may be negative.
        o.geometry_x = 100;
        o.geometry_y = 50;
        o.has_logical = c.logical;
        o.logical_x = c.lx;
        o.logical_y = c.ly;
        o.logical_width = c.lw;
        o.logical_height = c.lh;
        const OutputGeometry g = output_geometry(o);
        EXPECT_FLOAT_EQ(g.scale, c.want.scale);
        EXPECT_EQ(g.rect.x, c.want.rect.x);
        EXPECT_EQ(g.rect.y, c.want.rect.y);
        EXPECT_EQ(g.rect.w, c.want.rect.w);
        EXPECT_EQ(g.rect.h, c.want.rect.h);
    }
}

TEST(WaylandPortal, RequestPathAndFileUris) {
    // The bus name loses its leading colon and its dot becomes an underscore, so ":1.42" turns
    // into "1_42"; the token follows as the last element.
    EXPECT_EQ(portal_request_path(":1.42", "qy7_0"),
              "/org/freedesktop/portal/desktop/request/1_42/qy7_0");

    struct Case {
        const char* uri;
        // Accepted URIs have an empty host or localhost, and their escapes become raw bytes:
        // %C3%A9 gives two. A foreign host, another scheme, an escape that is cut short or not
        // hexadecimal, and %00, which would end a C string early, are refused.
        const char* path;  // nullptr: refused
    } cases[] = {
        {"file:///tmp/out.png", "/tmp/out.png"},
        {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
        {"file:///home/u/Bilder/%C3%A9t%C3%A9.png", "/home/u/Bilder/\xC3\xA9t\xC3\xA9.png"},
        {"file://otherhost/tmp/x.png", nullptr},
        {"http://example.org/x.png", nullptr},
        {"file:///tmp/x%2", nullptr},
        {"file:///tmp/x%zz.png", nullptr},
        {"file:///tmp/x%00.png", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto p = file_uri_path(c.uri);
        if (!c.path) {
            EXPECT_FALSE(p);
            continue;
        }
        ASSERT_TRUE(p) << p.error().to_string();
        EXPECT_EQ(p->string(), c.path);
    }
}

TEST(WaylandPortal, ShrinkAveragesWholeBlocks) {
    auto img = QY_MUST(qy::core::RgbaImage::create(4, 2));
    const std::uint8_t px[8][4] = {{0, 0, 0, 10},     {100, 2, 0, 20},   {10, 10, 10, 0},
                                   {10, 10, 10, 0},   {200, 4, 0, 30},   {100, 2, 1, 40},
                                   {10, 10, 10, 0},   {10, 10, 14, 0}};
    // Copying to data() + 4 * i relies on rows without padding: entries 0 to 3 are the top row, 4
    // to 7 the bottom one.
    for (int i = 0; i < 8; ++i) std::copy(px[i], px[i] + 4, img.data() + 4 * i);
    const auto out = shrink(img, 2);
    ASSERT_EQ(out.width(), 2u);
    ASSERT_EQ(out.height(), 1u);
    // Left block: red (0 + 100 + 200 + 100) / 4 = 100, green 8 / 4 = 2, blue 1 / 4 drops to 0.
    // Right block: blue (10 + 10 + 10 + 14) / 4 = 11. The source alphas play no part, and the
    // result is opaque.
    const std::uint8_t want[8] = {100, 2, 0, 255, 10, 10, 11, 255};
    EXPECT_TRUE(std::equal(want, want + 8, out.data()));
}

}  // namespace
