// Smart Move's element search in its worst case: a noise photo, where the
// region grows until it passes a third of the picture, at 4K and 8K, beside
// OpenCV flood-filling the same picture. The peak memory the search adds is
// measured in a child process and reported per pixel.

#include "core/imageops/smart_move.hpp"
#include "core/basics/pixels.hpp"
#include "peak_memory.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef QY_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace qy::core;

RgbaImage noise(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(11);
    auto* p = reinterpret_cast<std::uint32_t*>(img.data());
    for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i) p[i] = rng() | 0xff000000u;
    return img;
}

const RgbaImage& photo(std::uint32_t w) {
    static const RgbaImage k4 = noise(3840, 2160);
    static const RgbaImage k8 = noise(7680, 4320);
    return w == 3840 ? k4 : k8;
}

using qy::bench::status_kib;

// The memory one search adds at its peak, in bytes per image pixel: the
// search runs once in a child that first hands the heap's free pages back
// (the timed runs left them resident, so reusing them would add nothing) and
// resets its resident high-water mark (a forked child inherits its parent's).
double peak_bytes_per_pixel(const RgbaImage& img) {
    const pid_t child = fork();
    if (child == 0) {
        malloc_trim(0);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long before = status_kib("VmRSS");
        const auto box = imageops::find_element(img, img.width() / 2, img.height() / 2);
        const double added = static_cast<double>(status_kib("VmHWM") - before) * 1024.0;
        const double per_pixel = added / (double(img.width()) * img.height());
        // The figure goes back through the exit code, in hundredths (capped).
        _exit(box ? 255 : static_cast<int>(std::min(per_pixel * 100.0, 254.0)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) / 100.0 : -1;
}

void smart_move_noise(benchmark::State& state) {
    const RgbaImage& img = photo(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto box = imageops::find_element(img, img.width() / 2, img.height() / 2);
        benchmark::DoNotOptimize(box);
    }
    state.counters["peak_bytes_per_px"] = peak_bytes_per_pixel(img);
}
BENCHMARK(smart_move_noise)->Name("smart_move_noise_4k/ours")->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(smart_move_noise)->Name("smart_move_noise_8k/ours")->Arg(7680)->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV
// OpenCV's flood fill of the same picture, 8-connected and with an open
// range, so it fills all of it: three times the pixels our search visits
// before it gives up, with one neighbourhood of 8 instead of 48.
void cv_flood(benchmark::State& state) {
    const RgbaImage& img = photo(static_cast<std::uint32_t>(state.range(0)));
    const cv::Mat src(static_cast<int>(img.height()), static_cast<int>(img.width()), CV_8UC4,
                      const_cast<std::uint8_t*>(img.data()));
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    for (auto _ : state) {
        cv::Mat mask = cv::Mat::zeros(rgb.rows + 2, rgb.cols + 2, CV_8U);
        cv::Rect box;
        cv::floodFill(rgb, mask, cv::Point(rgb.cols / 2, rgb.rows / 2), cv::Scalar(), &box,
                      cv::Scalar::all(255), cv::Scalar::all(255),
                      8 | cv::FLOODFILL_MASK_ONLY | cv::FLOODFILL_FIXED_RANGE | (1 << 8));
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(cv_flood)->Name("smart_move_noise_4k/peer:opencv")->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(cv_flood)->Name("smart_move_noise_8k/peer:opencv")->Arg(7680)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
