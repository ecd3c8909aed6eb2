/*
 * Checks how a camera picture is sized, shaped and drawn into a corner of a video frame. The
 * placement test pins the box, corner radius and ring width for given frame and picture sizes, and
 * the drawing tests probe single pixels at coordinates that follow from the same arithmetic.
 * Frames and pictures are mostly flat colours, so a probe tells at once whether it hit frame, ring
 * or picture. The last test asserts nothing about pixels and writes an image to look at instead.
 */
#include "capture/video/webcam/compose.hpp"

#include "capture/video_test_util.hpp"

#include <gtest/gtest.h>

namespace qy::capture::video {
namespace {

using core::Rgba8;
using core::RgbaImage;
using test::filled;

TEST(WebcamPlacement, SizesRadiiAndPositions) {
    struct Case {
        const char* name;
        std::uint32_t fw, fh, pw, ph;
        WebcamSettings s;
        // Worked for the rounded rectangle: width 1920 * 0.22 = 422, height 422 * 480 / 640 =
        // 316.5, rounded to 317, radius 0.12 * 317 = 38.04, ring 0.025 * 317 = 7.925. A circle
        // takes a square box and half its side as radius. The margin is about 3 % of the frame's
        // height, 32 for 1080, so the bottom left box starts at y = 1080 - 317 - 32 = 731. Radius
        // and ring do not go below 2, and the ring width is worked out even with the border off.
        WebcamPlacement want;
    };
    using C = WebcamCorner;
    const Case cases[] = {
        {"circle bottom right", 1920, 1080, 1280, 720, {0, 0.22f, C::BottomRight, true, true},
         {1466, 626, 422, 422, 211.0f, 10.55f}},
        {"rounded rectangle top left", 1920, 1080, 640, 480, {0, 0.22f, C::TopLeft, false, true},
         {32, 32, 422, 317, 38.04f, 7.925f}},
        {"top right", 1920, 1080, 640, 480, {0, 0.22f, C::TopRight, false, true},
         {1466, 32, 422, 317, 38.04f, 7.925f}},
        {"bottom left", 1920, 1080, 640, 480, {0, 0.22f, C::BottomLeft, false, true},
         {32, 731, 422, 317, 38.04f, 7.925f}},
        {"size 0.9 is 0.5", 1000, 1000, 100, 100, {0, 0.9f, C::TopLeft, true, true},
         {30, 30, 500, 500, 250.0f, 12.5f}},
        {"size 0.01 is 0.05", 1000, 1000, 100, 100, {0, 0.01f, C::TopLeft, true, true},
         {30, 30, 50, 50, 25.0f, 2.0f}},
        {"minimum width 8", 100, 100, 100, 100, {0, 0.05f, C::TopLeft, false, true},
         {3, 3, 8, 8, 2.0f, 2.0f}},
        {"wide picture keeps height 8 minimum", 100, 100, 1000, 10, {0, 0.05f, C::TopLeft, false, true},
         {3, 3, 8, 8, 2.0f, 2.0f}},
        {"frame clips a tall picture", 400, 20, 100, 1000, {0, 0.5f, C::TopLeft, false, false},
         {1, 1, 200, 20, 2.4f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebcamPlacement p = webcam_placement(c.fw, c.fh, c.pw, c.ph, c.s);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.w, c.want.w);
        EXPECT_EQ(p.h, c.want.h);
        EXPECT_NEAR(p.radius, c.want.radius, 1e-3);
        EXPECT_NEAR(p.ring, c.want.ring, 1e-3);
    }
}

TEST(ComposeWebcam, TooSmallFramesAndEmptyPicturesDrawNothing) {
    const RgbaImage picture = filled(64, 64, {255, 0, 0, 255});
    // One side under the limit is enough to draw nothing, so each side is tried while the other is
    // ample.
    for (auto [w, h] : {std::pair{15u, 100u}, {100u, 15u}}) {
        RgbaImage frame = filled(w, h, {0, 0, 255, 255});
        const RgbaImage before = frame;
        compose_webcam(frame, picture, {});
        EXPECT_EQ(frame, before) << w << "x" << h;
    }
    RgbaImage frame = filled(100, 100, {0, 0, 255, 255});
    const RgbaImage before = frame;
    // The frame is big enough here, so the empty picture alone must stop the drawing.
    compose_webcam(frame, RgbaImage{}, {});
    EXPECT_EQ(frame, before);
}

TEST(ComposeWebcam, CircleProbesCentreCornerAndRing) {
    RgbaImage frame = filled(1920, 1080, {0, 0, 255, 255});
    const RgbaImage picture = filled(1280, 720, {200, 40, 40, 255});
    compose_webcam(frame, picture, {0, 0.22f, WebcamCorner::BottomRight, true, true});
    // The circle's box is (1466, 626) .. (1888, 1048).
    EXPECT_EQ(frame.pixel(1466 + 211, 626 + 211), (Rgba8{200, 40, 40, 255})) << "centre";
    // Two pixels in from both sides is some 295 pixels from the centre, well outside the radius of
    // 211.
    EXPECT_EQ(frame.pixel(1466 + 2, 626 + 2), (Rgba8{0, 0, 255, 255})) << "box corner shows the frame";
    // The ring is 10.55 pixels wide and lies inside the circle's edge, so 4 pixels in is white and
    // 14 pixels in, below, is picture again.
    EXPECT_EQ(frame.pixel(1466 + 211, 626 + 4), (Rgba8{255, 255, 255, 255})) << "ring at the top";
    EXPECT_EQ(frame.pixel(1466 + 4, 626 + 211), (Rgba8{255, 255, 255, 255})) << "ring at the left";
    EXPECT_EQ(frame.pixel(1466 + 211, 626 + 14), (Rgba8{200, 40, 40, 255})) << "just inside the ring";
    EXPECT_EQ(frame.pixel(1465, 626 + 211), (Rgba8{0, 0, 255, 255})) << "left of the box";
}

TEST(ComposeWebcam, CircleIsCutFromTheCentreOfThePicture) {
    // Left and right thirds red, centre green: a centred square of a 3:1
    // picture is all green.
    RgbaImage picture = filled(300, 100, {255, 0, 0, 255});
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 100; x < 200; ++x) picture.set_pixel(x, y, {0, 255, 0, 255});
    RgbaImage frame = filled(400, 400, {0, 0, 0, 255});
    // The border is off because its ring, 5 pixels wide here, would cover the probes 3 pixels in
    // from the edge.
    compose_webcam(frame, picture, {0, 0.5f, WebcamCorner::TopLeft, true, false});
    // Circle of 200 at (12, 12): its leftmost and rightmost inside pixels.
    EXPECT_EQ(frame.pixel(12 + 3, 112), (Rgba8{0, 255, 0, 255}));
    // The centred square spans columns 100 to 199 of the picture. Had the whole width been
    // squeezed into the circle, both probes would land in the red thirds.
    EXPECT_EQ(frame.pixel(12 + 196, 112), (Rgba8{0, 255, 0, 255}));
}

TEST(ComposeWebcam, BorderOffChangesOnlyAlpha) {
    const Rgba8 colour{30, 120, 220, 255};
    const WebcamSettings settings{0, 0.4f, WebcamCorner::TopLeft, false, false};
    const RgbaImage picture = filled(160, 120, colour);
    // The box comes out at 160 x 120, the picture's own size, with a corner radius of 0.12 * 120 =
    // 14.4.
    const WebcamPlacement p = webcam_placement(400, 300, 160, 120, settings);
    const auto made = webcam_overlay(picture, p, settings);
    ASSERT_TRUE(made);
    const RgbaImage& shaped = *made;
    std::uint32_t partial = 0, clear = 0;
    for (std::uint32_t y = 0; y < shaped.height(); ++y)
        for (std::uint32_t x = 0; x < shaped.width(); ++x) {
            const Rgba8 px = shaped.pixel(x, y);
            // Alpha is set to 255 for the comparison so that colour alone is judged. It must hold
            // even where alpha is 0, which means the colours are not premultiplied.
            ASSERT_EQ((Rgba8{px.r, px.g, px.b, 255}), colour) << x << "," << y;
            partial += px.a > 0 && px.a < 255;
            clear += px.a == 0;
        }
    EXPECT_GT(partial, 0u) << "the rounded corners are anti-aliased by alpha";
    EXPECT_GT(clear, 0u) << "the corners outside the shape are transparent";
    EXPECT_EQ(shaped.pixel(0, 0).a, 0);
    EXPECT_EQ(shaped.pixel(shaped.width() / 2, 0).a, 255) << "a straight edge is fully inside";
}

TEST(ComposeWebcam, ContactSheet) {
    // A gradient camera picture in each corner and shape, for a person to look at.
    RgbaImage picture = QY_MUST(RgbaImage::create(640, 480));
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x)
            picture.set_pixel(x, y, {std::uint8_t(x * 255 / 639), std::uint8_t(y * 255 / 479), 128, 255});
    const WebcamSettings tiles[] = {{0, 0.22f, WebcamCorner::BottomRight, true, true},
                                    {0, 0.22f, WebcamCorner::TopLeft, false, true},
                                    {0, 0.3f, WebcamCorner::TopRight, true, false},
                                    {0, 0.15f, WebcamCorner::BottomLeft, false, false}};
    // Two tiles of 480 x 270 each way with 10 pixels of white around and between them: 990 x 570.
    // Tile 3 goes to (500, 290) and ends at (980, 560), leaving the same margin.
    RgbaImage sheet = filled(2 * 480 + 30, 2 * 270 + 30, {255, 255, 255, 255});
    for (int i = 0; i < 4; ++i) {
        RgbaImage frame = filled(480, 270, {40, 40, 60, 255});
        compose_webcam(frame, picture, tiles[i]);
        test::paste_zoomed(sheet, frame, 10 + (i % 2) * 490, 10 + (i / 2) * 280, 1);
    }
    test::write_png(sheet, "webcam_compose.png");
}

}  // namespace
}  // namespace qy::capture::video
