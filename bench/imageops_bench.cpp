// Image operations on 4K captures beside OpenCV doing the same work:
// resampling to 1080p, turning by an odd angle, and filling a hole.

#include "core/model/document.hpp"
#include "core/imageops/geometry.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/basics/resample.hpp"
#include "core/model/selection.hpp"

#include <benchmark/benchmark.h>

#include <random>

#ifdef QY_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif
#ifdef QY_HAVE_OPENCV_PHOTO
#include <opencv2/photo.hpp>
#endif

namespace {

using namespace qy::core;

constexpr std::uint32_t k_w = 3840, k_h = 2160;

// A screenshot-like picture: flat panels with noisy detail.
const RgbaImage& capture_4k() {
    // Built on first use and then shared by the benchmarks below, which must not write to it. The
    // fixed seed gives the same pixels in each run.
    static const RgbaImage img = [] {
        RgbaImage out = QY_MUST(RgbaImage::create(k_w, k_h));
        std::mt19937 rng(7);
        for (std::uint32_t y = 0; y < k_h; ++y)
            for (std::uint32_t x = 0; x < k_w; ++x) {
                // Cells of 200x120 pixels, flat along every third diagonal: x = 600, y = 0 gives 3
                // % 3 = 0, a panel, while x = 200, y = 120 gives 2, noise.
                const bool panel = ((x / 200) + (y / 120)) % 3 == 0;
                // Drawn for panel pixels too, so the noise elsewhere does not depend on the panel
                // layout. The casts keep the low 8 bits, so x = 300 gives a green of 44.
                const auto n = static_cast<std::uint8_t>(rng());
                out.set_pixel(x, y,
                              panel ? Rgba8{240, 240, 245, 255}
                                    : Rgba8{n, static_cast<std::uint8_t>(x),
                                            static_cast<std::uint8_t>(y), 255});
            }
        return out;
    }();
    return img;
}

void resize_with(benchmark::State& state, resample::Filter f) {
    const RgbaImage& img = capture_4k();
    // The result is a new image in each iteration, so its allocation is part of the time.
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(resample::resize(img, 1920, 1080, f)));
}
void resize_lanczos(benchmark::State& s) { resize_with(s, resample::Filter::Lanczos3); }
void resize_bicubic(benchmark::State& s) { resize_with(s, resample::Filter::CatmullRom); }
BENCHMARK(resize_lanczos)->Name("resize_4k_to_1080p_lanczos3/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(resize_bicubic)->Name("resize_4k_to_1080p_bicubic/ours")->Unit(benchmark::kMillisecond);

void rotate_17(benchmark::State& state) {
    const Document doc = Document::create(capture_4k());
    for (auto _ : state) {
        state.PauseTiming();
        // Each turn starts from its own clone of the unturned capture, so nothing a turn leaves in
        // d reaches the next one. The cloning is not timed.
        Document d = doc.clone();
        (void)d.base.pixmap();  // built once per image in the program, not per turn
        state.ResumeTiming();
        benchmark::DoNotOptimize(imageops::rotate_arbitrary(d, Color{0, 0, 0, 0}, 17.0f));
    }
}
BENCHMARK(rotate_17)->Name("rotate_4k_17deg/ours")->Unit(benchmark::kMillisecond);

void inpaint_hole(benchmark::State& state) {
    // The same rectangle as the mask in cv_inpaint, 40,000 pixels. Change both together.
    const Selection hole = Selection::rect(k_w, k_h, Rect{1800, 1000, 200, 200});
    for (auto _ : state) {
        state.PauseTiming();
        // The fill happens in place, so without a new copy the second iteration would work on an
        // already filled hole.
        RgbaImage img = capture_4k();
        state.ResumeTiming();
        imageops::inpaint(img, hole);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(inpaint_hole)->Name("inpaint_4k_200px_hole/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV
cv::Mat capture_mat() {
    const RgbaImage& img = capture_4k();
    // The Mat constructor only wraps the pixels, rows before columns. clone() then makes an own
    // copy, so the shared capture is never written through the const_cast.
    return cv::Mat(int(k_h), int(k_w), CV_8UC4, const_cast<std::uint8_t*>(img.data())).clone();
}

void cv_resize_with(benchmark::State& state, int interp) {
    const cv::Mat src = capture_mat();
    for (auto _ : state) {
        cv::Mat dst;  // a new image each time, as ours makes
        // With an explicit target size, the zero scale factors are derived from it.
        cv::resize(src, dst, cv::Size(1920, 1080), 0, 0, interp);
        benchmark::DoNotOptimize(dst.data);
    }
}
void cv_lanczos(benchmark::State& s) { cv_resize_with(s, cv::INTER_LANCZOS4); }
void cv_cubic(benchmark::State& s) { cv_resize_with(s, cv::INTER_CUBIC); }
BENCHMARK(cv_lanczos)
    ->Name("resize_4k_to_1080p_lanczos3/peer:opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cv_cubic)->Name("resize_4k_to_1080p_bicubic/peer:opencv")->Unit(benchmark::kMillisecond);

void cv_rotate(benchmark::State& state) {
    const cv::Mat src = capture_mat();
    const cv::Point2f c(k_w / 2.0f, k_h / 2.0f);
    // OpenCV's positive angle here turns counter-clockwise, so -17 turns clockwise and agrees with
    // the RotatedRect below.
    cv::Mat m = cv::getRotationMatrix2D(c, -17.0, 1.0);
    const cv::Rect2f box = cv::RotatedRect(c, cv::Size2f(k_w, k_h), 17.0f).boundingRect2f();
    // Moves the picture's centre to the centre of the larger box, or its corners would be cut off.
    // The box is about 4303.7 x 3188.3, so the shifts are about 231.9 and 514.2.
    m.at<double>(0, 2) += box.width / 2.0 - c.x;
    m.at<double>(1, 2) += box.height / 2.0 - c.y;
    for (auto _ : state) {
        cv::Mat dst;
        // Rounding up gives 4304 x 3189, so no edge is lost. The uncovered corners become
        // transparent black, the same fill colour that rotate_17 passes.
        cv::warpAffine(src, dst, m, cv::Size(int(std::ceil(box.width)), int(std::ceil(box.height))),
                       cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(cv_rotate)->Name("rotate_4k_17deg/peer:opencv")->Unit(benchmark::kMillisecond);
#endif

#ifdef QY_HAVE_OPENCV_PHOTO
void cv_inpaint(benchmark::State& state) {
    // cv::inpaint takes 1 or 3 channels.
    cv::Mat rgb;
    cv::cvtColor(capture_mat(), rgb, cv::COLOR_RGBA2RGB);
    // Non-zero mask pixels are the ones to fill. The source stays unchanged because the result
    // goes to dst, so no copy per iteration is needed.
    cv::Mat mask = cv::Mat::zeros(int(k_h), int(k_w), CV_8UC1);
    mask(cv::Rect(1800, 1000, 200, 200)).setTo(255);
    for (auto _ : state) {
        cv::Mat dst;
        cv::inpaint(rgb, mask, dst, 3, cv::INPAINT_TELEA);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(cv_inpaint)->Name("inpaint_4k_200px_hole/peer:opencv")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
