// The webcam picture of a recording: composing a 1280 × 720 camera picture
// into a 1080p frame (circle with ring) and decoding 1080p camera frames,
// against OpenCV's resize plus a plain blend, bare TurboJPEG and libswscale.

#include "capture/video/webcam/compose.hpp"
#include "capture/video/webcam/frame.hpp"
#include "core/formats/codecs.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <vector>

#ifdef QY_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif
#ifdef QY_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

namespace video = qy::capture::video;
namespace webcam = qy::capture::video::webcam;
using qy::core::RgbaImage;

// Each channel follows its own gradient and wraps at 256: at x = 40 red is 280 - 256 = 24. Alpha
// is 255 throughout, so the picture is opaque.
RgbaImage camera_picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {std::uint8_t(x * 7), std::uint8_t(y * 3), std::uint8_t((x + y) / 8), 255});
    return img;
}

RgbaImage opaque_frame() {
    RgbaImage frame = QY_MUST(RgbaImage::create(1920, 1080));
    frame.fill({40, 40, 60, 255});
    return frame;
}

const video::WebcamSettings k_circle{0, 0.22f, video::WebcamCorner::BottomRight, true, true};

// Both images are built before the loop, so only composing is timed. The frame is not reset: each
// iteration draws over the result of the one before.
void webcam_compose_ours(benchmark::State& state) {
    const RgbaImage picture = camera_picture(1280, 720);
    RgbaImage frame = opaque_frame();
    for (auto _ : state) {
        video::compose_webcam(frame, picture, k_circle);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(webcam_compose_ours)->Name("webcam_compose/ours")->Unit(benchmark::kMicrosecond);

#ifdef QY_HAVE_OPENCV
// The same crop resized with INTER_LINEAR, then a circle mask blended in a
// straight-alpha loop (no ring, no anti-aliasing: the peer does less).
void webcam_compose_opencv(benchmark::State& state) {
    RgbaImage picture = camera_picture(1280, 720);
    RgbaImage frame = opaque_frame();
    // Wraps the picture's pixels without copying them, so picture must outlive src and crop. The
    // channels stay in RGBA order on both sides, so no swap is needed.
    const cv::Mat src(720, 1280, CV_8UC4, picture.data());
    // The centred square of the picture: (1280 - 720) / 2 = 280 columns are left out on each side.
    const cv::Mat crop = src(cv::Rect(280, 0, 720, 720));
    cv::Mat small;
    // 0.22 of the frame's width is 1920 * 0.22 = 422.4, cut to 422. The square ends at 1466 + 422
    // = 1888 and 626 + 422 = 1048, which leaves 32 pixels to the right and below. These numbers
    // must follow k_circle if it changes.
    const int n = 422, x0 = 1466, y0 = 626;
    for (auto _ : state) {
        cv::resize(crop, small, cv::Size(n, n), 0, 0, cv::INTER_LINEAR);
        for (int y = 0; y < n; ++y) {
            const std::uint8_t* s = small.ptr<std::uint8_t>(y);
            std::uint8_t* d = frame.row(std::uint32_t(y0 + y)) + std::size_t(x0) * 4;
            // Measured from pixel centres, so the circle is symmetric: the first row gives -210.5
            // and the last 210.5.
            const double dy = y + 0.5 - n / 2.0;
            for (int x = 0; x < n; ++x, s += 4, d += 4) {
                const double dx = x + 0.5 - n / 2.0;
                // Compares squared distances, which avoids a square root. The limit is 211 * 211 =
                // 44521; the corner pixel has 2 * 210.5 * 210.5 = 88620.5 and gets alpha 0, which
                // keeps the frame's colour.
                const unsigned a = dx * dx + dy * dy <= n * n / 4.0 ? s[3] : 0;
                // Adding 127 before the division rounds to the nearest value. The frame's own
                // alpha byte is left alone.
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
            }
        }
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(webcam_compose_opencv)->Name("webcam_compose/peer:opencv")->Unit(benchmark::kMicrosecond);
#endif

// Supplies the same JPEG bytes to both decoders, so their rows differ only in the decoding. Alpha
// is dropped first because the encoder is handed three bytes per pixel.
std::vector<std::uint8_t> jpeg_1080p() {
    const RgbaImage img = camera_picture(1920, 1080);
    std::vector<std::uint8_t> rgb(std::size_t{1920} * 1080 * 3);
    for (std::size_t i = 0; i < std::size_t{1920} * 1080; ++i) std::memcpy(&rgb[i * 3], img.data() + i * 4, 3);
    return QY_MUST(qy::core::export_::encode_jpeg(rgb.data(), 1920, 1080, 85));
}

void camera_mjpeg_ours(benchmark::State& state) {
    const auto jpeg = jpeg_1080p();
    webcam::FrameDecoder decoder;
    RgbaImage out;  // reused, as the camera reader does
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode({webcam::PixelFormat::Mjpeg, 1920, 1080, 0, jpeg}, out));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(camera_mjpeg_ours)->Name("camera_mjpeg_1080p/ours")->Unit(benchmark::kMillisecond);

void camera_mjpeg_turbojpeg(benchmark::State& state) {
    const auto jpeg = jpeg_1080p();
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> out(std::size_t{1920} * 1080 * 4);
    for (auto _ : state) {
        // A pitch of 0 means rows without padding, here 1920 * 4 = 7680 bytes, which is how out is
        // sized.
        tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), 1920, 0, 1080, TJPF_RGBA, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
}
BENCHMARK(camera_mjpeg_turbojpeg)->Name("camera_mjpeg_1080p/peer:tjDecompress2")->Unit(benchmark::kMillisecond);

// Two bytes per pixel, as YUYV stores them. The remainder is at most 219, so the bytes run from 16
// to 235.
std::vector<std::uint8_t> yuyv_1080p() {
    std::vector<std::uint8_t> b(std::size_t{1920} * 1080 * 2);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(16 + (i * 37) % 220);
    return b;
}

void camera_yuyv_ours(benchmark::State& state) {
    const auto yuyv = yuyv_1080p();
    webcam::FrameDecoder decoder;
    RgbaImage out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode({webcam::PixelFormat::Yuyv, 1920, 1080, 0, yuyv}, out));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(camera_yuyv_ours)->Name("camera_yuyv_1080p/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_SWSCALE
void camera_yuyv_swscale(benchmark::State& state) {
    const auto yuyv = yuyv_1080p();
    // Source and target have the same size, so the work is the conversion from YUYV to RGBA,
    // without scaling.
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_YUYV422, 1920, 1080, AV_PIX_FMT_RGBA, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(std::size_t{1920} * 1080 * 4);
    // Both formats are packed into a single plane, hence one pointer and one stride each.
    const std::uint8_t* src[1] = {yuyv.data()};
    const int src_stride[1] = {1920 * 2};
    std::uint8_t* dst[1] = {out.data()};
    const int dst_stride[1] = {1920 * 4};
    for (auto _ : state) {
        // Passes the whole picture as one slice: it starts at row 0 and is 1080 rows high.
        sws_scale(sws, src, src_stride, 0, 1080, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(camera_yuyv_swscale)->Name("camera_yuyv_1080p/peer:swscale")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
