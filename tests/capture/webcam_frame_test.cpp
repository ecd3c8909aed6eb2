/*
 * Checks that raw camera frames (YUYV, NV12, packed RGB and BGR, MJPEG) become opaque RGBA
 * pictures, and that a camera mode is picked correctly from a list. The small uncompressed cases
 * go through a helper that makes a new FrameDecoder per call, and their pixels are flattened for
 * comparison with literal values. The reuse and MJPEG tests hold on to one FrameDecoder instead,
 * because nothing left from an earlier frame, even a refused one, may change the next picture.
 * MJPEG is lossy, so its output is measured against a synthetic gradient by PSNR. The mode tests
 * need no decoder and run a table of lists through choose_mode.
 */
#include "capture/video/webcam/frame.hpp"

#include "core/formats/codecs.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cmath>
#include <vector>

namespace qy::capture::video::webcam {
namespace {

using core::Rgba8;
using core::RgbaImage;
using Bytes = std::vector<std::uint8_t>;

// A stride of 0 stands for lines without padding. The Result is handed back unopened, so the same
// helper serves tests that expect a refusal.
Result<RgbaImage> decode(PixelFormat format, std::uint32_t w, std::uint32_t h, const Bytes& bytes,
                         std::uint32_t stride = 0) {
    FrameDecoder decoder;
    return decoder.decode({format, w, h, stride, bytes});
}

// Row by row from the top, left to right, so the expected lists read in the same order as the luma
// bytes.
std::vector<Rgba8> pixels(const RgbaImage& image) {
    std::vector<Rgba8> out;
    for (std::uint32_t y = 0; y < image.height(); ++y)
        for (std::uint32_t x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y));
    return out;
}

// Expected values worked out by hand from BT.601 limited range:
// R = 1.164(Y−16) + 1.596(V−128), G = 1.164(Y−16) − 0.392(U−128) − 0.813(V−128),
// B = 1.164(Y−16) + 2.017(U−128), in 8-bit fixed point, truncated.
TEST(FrameDecoder, YuyvPixels) {
    const Bytes bytes = {16, 128, 235, 128,   // black, white
                         81, 90,  126, 240};  // red, and a lighter Y with the same chroma
    const RgbaImage img = QY_MUST(decode(PixelFormat::Yuyv, 4, 1, bytes));
    EXPECT_EQ(pixels(img), (std::vector<Rgba8>{
                               {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 52, 51, 255}}));
}

TEST(FrameDecoder, YuyvHonoursPaddedLines) {
    // The 9s must never reach a pixel. In the second line the pair shares U=150 and V=100, so with
    // Y=100 blue is 1.164*84 + 2.017*22 = 142 and red is 1.164*84 - 1.596*28 = 53. That line has
    // no padding after it, which is allowed for the last one.
    const Bytes bytes = {126, 128, 126, 128, 9, 9, 9, 9,  // grey pair, 4 bytes of padding
                         100, 150, 100, 100};
    const RgbaImage img = QY_MUST(decode(PixelFormat::Yuyv, 2, 2, bytes, 8));
    EXPECT_EQ(pixels(img), (std::vector<Rgba8>{
                               {128, 128, 128, 255}, {128, 128, 128, 255}, {53, 112, 142, 255}, {53, 112, 142, 255}}));
}

TEST(FrameDecoder, Nv12Pixels) {
    // Each U,V pair colours a 2x2 block: 128,128 the left one and 150,100 the right one. The last
    // pixel has Y=16, so only chroma is left: red falls below zero and clamps to 0, green is 14
    // and blue is 44.
    const Bytes bytes = {16,  235, 100, 100,   // luma row 0
                         126, 126, 100, 16,    // luma row 1
                         128, 128, 150, 100};  // one chroma row for both
    const RgbaImage img = QY_MUST(decode(PixelFormat::Nv12, 4, 2, bytes));
    EXPECT_EQ(pixels(img), (std::vector<Rgba8>{{0, 0, 0, 255},
                                               {255, 255, 255, 255},
                                               {53, 112, 142, 255},
                                               {53, 112, 142, 255},
                                               {128, 128, 128, 255},
                                               {128, 128, 128, 255},
                                               {53, 112, 142, 255},
                                               {0, 14, 44, 255}}));
}

TEST(FrameDecoder, PackedRgbAndBgrGetOpaqueAlpha) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(pixels(QY_MUST(decode(PixelFormat::Rgb24, 2, 1, bytes))),
              (std::vector<Rgba8>{{1, 2, 3, 255}, {4, 5, 6, 255}}));
    EXPECT_EQ(pixels(QY_MUST(decode(PixelFormat::Bgr24, 2, 1, bytes))),
              (std::vector<Rgba8>{{3, 2, 1, 255}, {6, 5, 4, 255}}));
}

TEST(FrameDecoder, ShortFramesAreRefused) {
    struct Case {
        PixelFormat format;
        std::uint32_t w, h, stride;
        std::size_t enough;  // bytes a whole frame needs
    };
    // A padded frame needs the full stride for every line but the last, which may stop after its
    // pixels: 1400 * 479 + 640 * 2 bytes. The huge size would need about 2^65 bytes, so a size
    // computed in 64 bits without an overflow check would wrap. Its enough of 0 means that no
    // buffer will do.
    const Case cases[] = {
        {PixelFormat::Yuyv, 640, 480, 0, 640 * 480 * 2},
        {PixelFormat::Yuyv, 640, 480, 1400, 1400 * 479 + 1280},
        {PixelFormat::Nv12, 640, 480, 0, 640 * 480 * 3 / 2},
        {PixelFormat::Rgb24, 640, 480, 0, 640 * 480 * 3},
        {PixelFormat::Bgr24, 641, 3, 0, 641 * 3 * 3},
        {PixelFormat::Yuyv, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},  // a size no bytes can hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.w << "x" << c.h);
        // The limit is tested from both sides, with exactly enough bytes and with one less. A case
        // with enough at 0 must stay out of this branch, as enough - 1 would wrap to a huge vector
        // size.
        if (c.enough > 0) {
            const Bytes whole(c.enough, 128);
            EXPECT_TRUE(decode(c.format, c.w, c.h, whole, c.stride));
            const Bytes shorter(c.enough - 1, 128);
            EXPECT_FALSE(decode(c.format, c.w, c.h, shorter, c.stride));
        } else {
            EXPECT_FALSE(decode(c.format, c.w, c.h, Bytes(64, 0), c.stride));
        }
    }
    // Four YUYV pixels take 8 bytes. The 16 bytes given would be plenty, so only the stride of 4
    // can be the reason for the refusal.
    EXPECT_FALSE(decode(PixelFormat::Yuyv, 4, 1, Bytes(16, 0), 4)) << "stride shorter than a line";
    EXPECT_FALSE(decode(PixelFormat::Rgb24, 0, 4, Bytes(16, 0))) << "no pixels";
}

TEST(FrameDecoder, DecodingIntoAnOldPictureOverwritesAllOfIt) {
    // The camera reader decodes into the picture it showed before.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Twelve bytes serve two layouts: three YUYV pairs, of which a width of 5 uses only the first
    // pixel of the last, and a 4x2 NV12 frame with 8 luma and 4 chroma bytes.
    const Bytes yuv = {16, 128, 235, 128, 81, 90, 126, 240, 100, 150, 100, 100};
    struct Case {
        PixelFormat format;
        std::uint32_t w, h;
        const Bytes& bytes;
    };
    const Case cases[] = {{PixelFormat::Rgb24, 5, 1, rgb},
                          {PixelFormat::Bgr24, 5, 1, rgb},
                          {PixelFormat::Yuyv, 5, 1, yuv},
                          {PixelFormat::Nv12, 4, 2, yuv}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const RgbaImage fresh = QY_MUST(decode(c.format, c.w, c.h, c.bytes));
        FrameDecoder decoder;
        RgbaImage old = QY_MUST(RgbaImage::create(c.w, c.h));
        // The odd alpha of 7 matters as much as the colour: a decoder that wrote colours but left
        // alpha alone would otherwise go unnoticed.
        old.fill({99, 99, 99, 7});
        const std::uint8_t* pixels_before = old.data();
        ASSERT_TRUE(decoder.decode({c.format, c.w, c.h, 0, c.bytes}, old));
        EXPECT_EQ(old, fresh);
        EXPECT_EQ(old.data(), pixels_before) << "same size: the pixels are reused";
        // No case is 2x2, so here the decoder has to replace the picture's size as well as its
        // pixels.
        RgbaImage other_size = QY_MUST(RgbaImage::create(2, 2));
        ASSERT_TRUE(decoder.decode({c.format, c.w, c.h, 0, c.bytes}, other_size));
        EXPECT_EQ(other_size, fresh);
    }
}

// A smooth picture that JPEG keeps well.
Bytes gradient_rgb(std::uint32_t w, std::uint32_t h) {
    Bytes rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            // The ramps run from 0 to 255 inclusive, which is why they divide by w - 1 and h - 1;
            // both sides must therefore be at least 2. Blue stays between 68 and 188.
            p[0] = std::uint8_t(x * 255 / (w - 1));
            p[1] = std::uint8_t(y * 255 / (h - 1));
            p[2] = std::uint8_t(128 + 60 * std::sin(x / 20.0) * std::cos(y / 25.0));
        }
    return rgb;
}

TEST(FrameDecoder, MjpegDecodesCloseToTheSource) {
    const std::uint32_t w = 320, h = 240;
    const Bytes rgb = gradient_rgb(w, h);
    const Bytes jpeg = QY_MUST(core::export_::encode_jpeg(rgb.data(), w, h, 95));
    FrameDecoder decoder;
    const RgbaImage img = QY_MUST(decoder.decode({PixelFormat::Mjpeg, w, h, 0, jpeg}));
    ASSERT_EQ(img.width(), w);
    ASSERT_EQ(img.height(), h);
    double squared = 0;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The picture has four bytes per pixel and the source three, hence the two different
            // steps. Alpha is left out of the error and checked separately below.
            const double d = double(img.data()[i * 4 + c]) - rgb[i * 3 + c];
            squared += d * d;
        }
        ASSERT_EQ(img.data()[i * 4 + 3], 255);
    }
    // 40 dB allows a mean squared error of 255 * 255 / 10^4, about 6.5, or roughly 2.5 levels per
    // channel. A perfect match divides by zero and gives infinity, which passes too.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (w * h * 3.0)));
    EXPECT_GE(psnr, 40.0);
    // The decoder keeps its JPEG handle: a second frame decodes the same,
    // also into a picture that held another.
    EXPECT_EQ(QY_MUST(decoder.decode({PixelFormat::Mjpeg, w, h, 0, jpeg})), img);
    RgbaImage reused = QY_MUST(RgbaImage::create(w, h));
    reused.fill({1, 2, 3, 4});
    ASSERT_TRUE(decoder.decode({PixelFormat::Mjpeg, w, h, 0, jpeg}, reused));
    EXPECT_EQ(reused, img);
}

TEST(FrameDecoder, DamagedMjpegIsRefused) {
    const Bytes rgb = gradient_rgb(320, 240);
    const Bytes jpeg = QY_MUST(core::export_::encode_jpeg(rgb.data(), 320, 240, 90));
    // One decoder takes all the damaged frames in turn, so the last check shows that no failure
    // leaves it unusable.
    FrameDecoder decoder;
    const Bytes half(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 320, 240, 0, half})) << "truncated";
    // A JPEG stream ends with a two-byte end-of-image marker, so this cuts off the marker and
    // leaves the picture data whole.
    const Bytes no_end(jpeg.begin(), jpeg.end() - 2);
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 320, 240, 0, no_end})) << "end marker missing";
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 640, 480, 0, jpeg})) << "fewer pixels than claimed";
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 160, 120, 0, jpeg})) << "more pixels than claimed";
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 320, 240, 0, Bytes(1000, 0xAB)})) << "not a JPEG";
    EXPECT_FALSE(decoder.decode({PixelFormat::Mjpeg, 320, 240, 0, {}})) << "empty";
    EXPECT_TRUE(decoder.decode({PixelFormat::Mjpeg, 320, 240, 0, jpeg})) << "still usable afterwards";
}

TEST(ChooseMode, HighestRateThenWidthThenHeight) {
    const std::uint32_t mjpg = V4L2_PIX_FMT_MJPEG, yuyv = V4L2_PIX_FMT_YUYV, nv12 = V4L2_PIX_FMT_NV12,
                        rgb = V4L2_PIX_FMT_RGB24, bgr = V4L2_PIX_FMT_BGR24, grey = V4L2_PIX_FMT_GREY,
                        h264 = V4L2_PIX_FMT_H264;
    struct Case {
        const char* name;
        std::vector<CameraMode> modes;
        std::optional<CameraMode> want;
    };
    const CameraMode yuyv_hd30{yuyv, 1280, 720, 30, 1}, mjpg_fhd30{mjpg, 1920, 1080, 30, 1},
        mjpg_hd60{mjpg, 1280, 720, 60, 1}, nv12_fhd60{nv12, 1920, 1080, 60, 1};
    // The wanted mode is not always first in its list, so taking the first or the last entry would
    // fail. 30000/1001 is about 29.97 and loses to 30/1 despite the larger picture; comparing
    // numerators alone would choose it. Equal rate and size keep list order, whatever the pixel
    // format.
    const Case cases[] = {
        {"rate beats size", {mjpg_fhd30, mjpg_hd60, yuyv_hd30}, mjpg_hd60},
        {"width breaks a rate tie", {mjpg_hd60, nv12_fhd60}, nv12_fhd60},
        {"height breaks a width tie",
         {{rgb, 640, 360, 30, 1}, {bgr, 640, 480, 30, 1}, {rgb, 640, 400, 30, 1}},
         CameraMode{bgr, 640, 480, 30, 1}},
        {"rates compare as fractions", {{yuyv, 640, 480, 30000, 1001}, {yuyv, 320, 240, 30, 1}},
         CameraMode{yuyv, 320, 240, 30, 1}},
        {"first of equals wins", {yuyv_hd30, {mjpg, 1280, 720, 30, 1}}, yuyv_hd30},
        {"grey and H.264 are ignored",
         {{grey, 1920, 1080, 120, 1}, {h264, 3840, 2160, 60, 1}, yuyv_hd30}, yuyv_hd30},
        {"nothing decodable", {{grey, 640, 480, 30, 1}, {h264, 640, 480, 30, 1}}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = choose_mode(c.modes);
        // Has to be an ASSERT: if only one side had a value, the comparisons below would read an
        // empty optional.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->fourcc, c.want->fourcc);
        EXPECT_EQ(got->width, c.want->width);
        EXPECT_EQ(got->height, c.want->height);
    }
}

}  // namespace
}  // namespace qy::capture::video::webcam
