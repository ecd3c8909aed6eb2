// Premultiplying an 8K capture, the magic wand and the marquee fills of
// pixel selections on 8K masks, each beside a peer measured in the same run.

#include "core/basics/raster.hpp"
#include "core/model/selection.hpp"

#include <benchmark/benchmark.h>

#ifdef QY_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qy::core::Point;
using qy::core::RgbaImage;
using qy::core::Selection;

// Times a pixel conversion and three kinds of selection on 7680x4320 inputs, pairing rows by the
// name before the slash: "ours" for this library, "peer:" for the reference. Sources are built
// before each timing loop, so the figures leave out making pictures and outlines. The conversion
// is set against a plain memcpy, the selections against OpenCV calls that are registered only when
// QY_HAVE_OPENCV is defined. Both sides draw on the same image makers and the same star outline,
// so a change to one of those helpers moves both rows together.
constexpr std::uint32_t k_w = 7680, k_h = 4320;

RgbaImage uniform_8k() { return QY_MUST(RgbaImage::create(k_w, k_h)); }

// Mostly one colour with sparse speckles, so that the region is large but
// broken into many runs.
RgbaImage noisy_8k() {
    RgbaImage img = QY_MUST(RgbaImage::create(k_w, k_h));
    // The fixed seed gives the same speckles on each call, so both floods work on an identical
    // picture.
    std::mt19937 rng(5);
    std::uint8_t* p = img.data();
    for (std::size_t i = 0; i < img.bytes().size(); i += 4) {
        // Background greys lie in 0 to 7, so any two differ by less than the 10 passed to both
        // floods, while a speck at 200 is at least 193 away and breaks the region.
        const bool speck = rng() % 16 == 0;
        p[i] = p[i + 1] = p[i + 2] = speck ? 200 : static_cast<std::uint8_t>(rng() % 8);
        p[i + 3] = 255;
    }
    return img;
}

std::vector<Point> star_polygon(std::size_t n) {
    std::vector<Point> pts;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * double(i) / double(n);
        // Radii alternate between 1296 and 1944 pixels, so each edge swings 648 pixels in or out
        // and a scanline crosses many edges. The centre row is 2160, which keeps y within 216 to
        // 4104, inside the mask.
        const double r = (i % 2 ? 0.45 : 0.3) * k_h;
        pts.push_back({float(k_w / 2 + r * std::cos(a)), float(k_h / 2 + r * std::sin(a))});
    }
    return pts;
}

void rgba_to_pixmap_8k(benchmark::State& state) {
    RgbaImage img = uniform_8k();
    // Alpha bytes run 21, 49, 77 and so on, wrapping through 64 values of which none is 0 or 255,
    // so each pixel is partly transparent and needs real multiplication.
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = std::uint8_t(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(qy::core::raster::rgba_to_pixmap(img)));
}
BENCHMARK(rgba_to_pixmap_8k)->Name("rgba_to_pixmap_8k/ours")->Unit(benchmark::kMillisecond);

void memcpy_8k(benchmark::State& state) {
    std::vector<std::uint8_t> src(std::size_t{k_w} * k_h * 4, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(memcpy_8k)->Name("rgba_to_pixmap_8k/peer:memcpy")->Unit(benchmark::kMillisecond);

template <RgbaImage (*Make)()>
void wand(benchmark::State& state) {
    const RgbaImage img = Make();
    for (auto _ : state)
        benchmark::DoNotOptimize(Selection::magic_wand(img, k_w / 2, k_h / 2, 10, true));
}
BENCHMARK(wand<uniform_8k>)->Name("magic_wand_8k_uniform/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(wand<noisy_8k>)->Name("magic_wand_8k_noisy/ours")->Unit(benchmark::kMillisecond);

void ellipse_8k(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Selection::ellipse(k_w, k_h, {400, 300, 6800, 3700}));
}
BENCHMARK(ellipse_8k)->Name("selection_ellipse_8k/ours")->Unit(benchmark::kMillisecond);

void polygon_8k(benchmark::State& state) {
    const auto pts = star_polygon(10'000);
    for (auto _ : state) benchmark::DoNotOptimize(Selection::polygon(k_w, k_h, pts));
}
BENCHMARK(polygon_8k)->Name("selection_polygon_10k_8k/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV

// cv::floodFill has no 4-channel form; it works on the same pixels as BGR.
cv::Mat as_bgr(const RgbaImage& img) {
    // This Mat only borrows the image's pixels, so img must outlive it; cvtColor then writes to
    // storage that bgr owns, which is what makes the return valid.
    cv::Mat rgba(int(img.height()), int(img.width()), CV_8UC4,
                 const_cast<std::uint8_t*>(img.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
}

template <RgbaImage (*Make)()>
void cv_flood(benchmark::State& state) {
    cv::Mat img = as_bgr(Make());
    // floodFill requires a mask one pixel larger on each side than the image.
    cv::Mat mask(int(k_h) + 2, int(k_w) + 2, CV_8UC1);
    // Fixed range compares with the seed pixel rather than with neighbours, and mask-only leaves
    // img unchanged for the next iteration. The value written to the mask, 255, sits in bits 8 to
    // 15.
    const int flags = 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8);
    for (auto _ : state) {
        // Nonzero mask pixels stop the flood, so without this reset later iterations would find
        // the region already filled. The clearing is part of the measured time.
        mask.setTo(0);
        cv::floodFill(img, mask, {int(k_w / 2), int(k_h / 2)}, {}, nullptr, {10, 10, 10},
                      {10, 10, 10}, flags);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(cv_flood<uniform_8k>)
    ->Name("magic_wand_8k_uniform/peer:opencv_floodFill")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cv_flood<noisy_8k>)
    ->Name("magic_wand_8k_noisy/peer:opencv_floodFill")
    ->Unit(benchmark::kMillisecond);

void cv_ellipse(benchmark::State& state) {
    for (auto _ : state) {
        // Allocating and zeroing the mask is timed too, since this call draws into a mask it is
        // given.
        cv::Mat mask(int(k_h), int(k_w), CV_8UC1, cv::Scalar(0));
        // OpenCV takes a centre and half axes: the box at 400, 300 of size 6800 by 3700 becomes
        // centre 3800, 2150 with halves 3400 and 1850.
        cv::ellipse(mask, cv::Point(400 + 3400, 300 + 1850), cv::Size(3400, 1850), 0, 0, 360,
                    cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(cv_ellipse)
    ->Name("selection_ellipse_8k/peer:opencv_ellipse")
    ->Unit(benchmark::kMillisecond);

void cv_polygon(benchmark::State& state) {
    std::vector<cv::Point> pts;
    // The points are rounded to whole pixels outside the loop, so the conversion is not timed.
    for (Point p : star_polygon(10'000))
        pts.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    const std::vector<std::vector<cv::Point>> polys{pts};
    for (auto _ : state) {
        cv::Mat mask(int(k_h), int(k_w), CV_8UC1, cv::Scalar(0));
        cv::fillPoly(mask, polys, cv::Scalar(255), cv::LINE_AA);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(cv_polygon)
    ->Name("selection_polygon_10k_8k/peer:opencv_fillPoly")
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
