// Frames left in the server's B,G,R,X order: everything a recording does to
// them (the marks, pointer, click and webcam drawn on, the I420 conversion,
// the changed-rows conversion, the RGBA copy) must give what the RGBA path
// gives, at odd sizes too, whatever the fourth byte holds.

#include "capture/screen_frame.hpp"
#include "capture/video/h264.hpp"
#include "capture/video/h264_p.hpp"
#include "capture/video/marks.hpp"
#include "capture/video/overlay.hpp"
#include "capture/video/webcam/compose.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qy::capture::test {
namespace {

using core::RgbaImage;

// A pattern with every byte value in each channel, and runs of the extremes.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    auto img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool extreme = (x / 5 + y / 3) % 7 == 0;
            img.set_pixel(x, y,
                          extreme ? core::Rgba8{std::uint8_t(x % 2 ? 255 : 0), 255,
                                                std::uint8_t(y % 2 ? 0 : 255), 255}
                                  : core::Rgba8{std::uint8_t(x * 7 + y), std::uint8_t(y * 5 + 3 * x),
                                                std::uint8_t(x ^ y), 255});
        }
    return img;
}

// The same pixels as the server lays them out, the fourth byte junk.
std::vector<std::uint8_t> as_bgrx(const RgbaImage& img) {
    std::vector<std::uint8_t> out(img.bytes().size());
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = img.data()[i + 2];
        out[i + 1] = img.data()[i + 1];
        out[i + 2] = img.data()[i];
        out[i + 3] = std::uint8_t(0x5A + i);
    }
    return out;
}

// A frame lent over the bytes, as the grabber lends a segment.
ScreenFrame lent(std::vector<std::uint8_t>& bytes, std::uint32_t w, std::uint32_t h) {
    return ScreenFrame::lent(std::make_shared<int>(0), bytes.data(), w, h, PixelOrder::Bgrx);
}

struct Size {
    std::uint32_t w, h;
};

TEST(FrameOrder, ServerOrderCopiesToTheSameRgba) {
    for (const Size s : {Size{641, 481}, Size{1, 37}, Size{37, 1}, Size{3, 3}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const RgbaImage want = pattern(s.w, s.h);
        auto bytes = as_bgrx(want);
        ScreenFrame frame = lent(bytes, s.w, s.h);
        EXPECT_TRUE(frame.is_lent());
        EXPECT_EQ(QY_MUST(frame.to_rgba()), want);
        EXPECT_EQ(QY_MUST(frame.take_rgba()), want);
        EXPECT_TRUE(frame.empty());
    }
}

// Everything the recorder draws, onto either order; the results must agree
// byte for byte once the server-order one is copied to RGBA.
void draw_everything(const FramePixels& f, const video::marks::MarkLayer* layer,
                     const RgbaImage& webcam) {
    using namespace video::overlay;
    if (layer) layer->blend_onto(f);
    draw_click(f, {250, 40, 10}, ClickMark::Held, f.width * 0.4f, f.height * 0.3f, 20.0f, 1.0f);
    draw_click(f, {10, 200, 250}, ClickMark::Ripple, 2.0f, 1.0f, 15.0f, 0.6f);
    PointerOverlay pointer;
    pointer.draw(f, {f.width * 0.5f, f.height * 0.5f}, 1.5f);
    pointer.draw(f, {-3.0f, float(f.height) - 4.0f}, 1.5f);
    video::WebcamSettings cam;
    video::compose_webcam(f, webcam, cam);
}

TEST(FrameOrder, DrawingOnServerOrderEqualsDrawingOnRgba) {
    using video::marks::MarkTool;
    using video::marks::ScreenMark;
    // A webcam picture with soft edges, so its blend is exercised too.
    const RgbaImage webcam = pattern(160, 120);
    for (const Size s : {Size{641, 481}, Size{1, 300}, Size{300, 1}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const float w = float(s.w), h = float(s.h);
        const std::vector<ScreenMark> marks = {
            {{{0.1f * w, 0.2f * h}, {0.5f * w, 0.45f * h}}, {230, 40, 40, 255}, 5, 1, MarkTool::Pen},
            {{{0.2f * w, 0.6f * h}, {0.7f * w, 0.65f * h}}, {250, 220, 0, 255}, 12, 1, MarkTool::Highlighter},
            {{{0.6f * w, 0.1f * h}, {0.9f * w, 0.9f * h}}, {40, 90, 230, 200}, 4, 1, MarkTool::Arrow},
        };
        const auto layer = video::marks::MarkLayer::render(marks, s.w, s.h, 1.0f);

        RgbaImage rgba = pattern(s.w, s.h);
        auto bytes = as_bgrx(rgba);
        ScreenFrame frame = lent(bytes, s.w, s.h);
        draw_everything(FramePixels::of(rgba), layer ? &*layer : nullptr, webcam);
        draw_everything(frame.pixels(), layer ? &*layer : nullptr, webcam);
        const RgbaImage got = QY_MUST(frame.to_rgba());
        ASSERT_EQ(got.width(), rgba.width());
        for (std::uint32_t y = 0; y < s.h; ++y)
            for (std::uint32_t x = 0; x < s.w; ++x)
                ASSERT_EQ(got.pixel(x, y), rgba.pixel(x, y)) << "pixel " << x << "," << y;
        // The drawing reached the frame at all.
        EXPECT_NE(rgba, pattern(s.w, s.h));
    }
}

TEST(FrameOrder, ServerOrderConvertsToTheSameI420) {
    for (const Size s : {Size{640, 480}, Size{642, 482}, Size{2, 40}, Size{46, 2}, Size{18, 6}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const RgbaImage rgba = pattern(s.w, s.h);
        const auto bgrx = as_bgrx(rgba);
        const std::size_t n = std::size_t{s.w} * s.h * 3 / 2;
        std::vector<std::uint8_t> want(n), got(n, 0xEE);
        video::detail::rgba_to_i420_scalar(rgba.data(), s.w, s.h, want.data());
        video::detail::to_i420(bgrx.data(), PixelOrder::Bgrx, s.w, s.h, got.data());
        EXPECT_EQ(got, want);
    }
}

TEST(FrameOrder, ChangedRowsOfServerOrderFramesAreSeenToTheSinglePixel) {
    const std::uint32_t w = 642, h = 482;
    const RgbaImage first = pattern(w, h);
    const auto before = as_bgrx(first);
    const std::size_t n = std::size_t{w} * h * 3 / 2;
    std::vector<std::uint8_t> planes(n);
    video::detail::to_i420(before.data(), PixelOrder::Bgrx, w, h, planes.data());

    struct Case {
        const char* name;
        std::uint32_t x, y;
        int channel;  // byte of the server's pixel changed; -1: none
        std::uint32_t pairs;
    };
    for (const Case c : {Case{"nothing", 0, 0, -1, 0}, Case{"one blue byte", 641, 481, 0, 1},
                         Case{"one red byte", 0, 0, 2, 1}, Case{"one green byte", 300, 201, 1, 1}}) {
        SCOPED_TRACE(c.name);
        auto after = before;
        if (c.channel >= 0) after[(std::size_t{c.y} * w + c.x) * 4 + c.channel] ^= 0x01;
        auto kept = planes;
        const std::uint32_t changed = video::detail::to_i420_changed(
            after.data(), before.data(), PixelOrder::Bgrx, w, h, kept.data());
        EXPECT_EQ(changed, c.pairs);
        std::vector<std::uint8_t> full(n);
        video::detail::to_i420(after.data(), PixelOrder::Bgrx, w, h, full.data());
        EXPECT_EQ(kept, full);
    }
}

TEST(FrameOrder, TheEncoderKeepsALentFrameUntilTheNextAndMatchesTheRgbaStream) {
    // Two encoders fed the same pictures, one as RGBA images and one as
    // lent server-order frames, write the same stream.
    const std::uint32_t w = 320, h = 240;
    auto rgba_encoder = QY_MUST(video::H264Encoder::create(w, h, 30));
    auto bgrx_encoder = QY_MUST(video::H264Encoder::create(w, h, 30));
    std::weak_ptr<std::vector<std::uint8_t>> first_holder;
    for (std::uint64_t i = 0; i < 4; ++i) {
        RgbaImage picture = pattern(w, h);
        if (i == 2) picture.set_pixel(10, 10, {1, 2, 3, 255});
        // The holder owns the bytes, as a segment lease owns its mapping.
        auto holder = std::make_shared<std::vector<std::uint8_t>>(as_bgrx(picture));
        if (i == 0) first_holder = holder;
        ScreenFrame frame = ScreenFrame::lent(holder, holder->data(), w, h, PixelOrder::Bgrx);
        holder.reset();
        auto a = QY_MUST(rgba_encoder.encode_keeping(picture, i * 33));
        auto b = QY_MUST(bgrx_encoder.encode_keeping(frame, i * 33));
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) EXPECT_EQ(a->bytes, b->bytes) << "frame " << i;
        EXPECT_EQ(bgrx_encoder.last_changed_pairs(), rgba_encoder.last_changed_pairs());
        // The first frame is held by the encoder until the second comes,
        // and let go with the frame the caller gets back then.
        frame = ScreenFrame{};
        EXPECT_EQ(first_holder.expired(), i >= 1) << "frame " << i;
    }
}

}  // namespace
}  // namespace qy::capture::test
