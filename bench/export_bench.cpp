// Encoding a 4K capture in every export format; PNG against OpenCV's
// encoder at the same compression level, the GIF against ImageMagick
// converting the same image (whole process, PNG decode included).

#include "core/formats/codecs.hpp"
#include "core/export/formats.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#if QY_HAVE_OPENCV_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

extern char** environ;

namespace {

using namespace qy::core;
using namespace qy::core::export_;

// Screen-like: flat panels, a gradient header and lines of "text" noise.
const RgbaImage& capture_4k() {
    static const RgbaImage img = [] {
        RgbaImage im = QY_MUST(RgbaImage::create(3840, 2160));
        std::mt19937 rng(3);
        for (std::uint32_t y = 0; y < 2160; ++y) {
            for (std::uint32_t x = 0; x < 3840; ++x) {
                Rgba8 p{245, 246, 248, 255};
                if (y < 120)
                    p = {static_cast<std::uint8_t>(x / 16), 90, static_cast<std::uint8_t>(200 - y),
                         255};
                if (x < 400) p = {40, 44, 52, 255};
                if (y % 32 < 14 && y > 150 && x > 450 && x < 3600 && (rng() & 3) == 0)
                    p = {30, 30, 30, 255};
                im.set_pixel(x, y, p);
            }
        }
        return im;
    }();
    return img;
}

void encode_row(benchmark::State& state, ImageFormat format) {
    const RgbaImage& img = capture_4k();
    for (auto _ : state) {
        auto bytes = encode(img, format, {});
        if (!bytes) state.SkipWithError(bytes.error().to_string().c_str());
        benchmark::DoNotOptimize(bytes);
    }
}

// The row's name (paired with the peers' rows) and the format it encodes.
#define QY_ENCODE_ROW(name, format)                          \
    BENCHMARK_CAPTURE(encode_row, name, ImageFormat::format) \
        ->Name("Export4K/" #name "/ours")                    \
        ->Unit(benchmark::kMillisecond)

QY_ENCODE_ROW(png, Png);
QY_ENCODE_ROW(jpeg, Jpeg);
QY_ENCODE_ROW(gif, Gif);
QY_ENCODE_ROW(bmp, Bmp);
QY_ENCODE_ROW(tiff, Tiff);
QY_ENCODE_ROW(webp, Webp);
QY_ENCODE_ROW(ico, Ico);
QY_ENCODE_ROW(pdf, Pdf);

#if QY_HAVE_OPENCV_IMGCODECS
void png_opencv(benchmark::State& state) {
    const RgbaImage& img = capture_4k();
    cv::Mat rgba(static_cast<int>(img.height()), static_cast<int>(img.width()), CV_8UC4,
                 const_cast<std::uint8_t*>(img.data()));
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    // libpng's default level, which our encoder uses.
    const std::vector<int> params = {cv::IMWRITE_PNG_COMPRESSION, 6};
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        cv::imencode(".png", bgra, out, params);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(png_opencv)->Name("Export4K/png/peer:opencv")->Unit(benchmark::kMillisecond);
#endif

// The whole `encode` GIF call against a whole ImageMagick run on the PNG.
void gif_imagemagick(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "qy-bench-gif";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.png").string(), out = (dir / "out.gif").string();
    {
        const auto png = QY_MUST(encode(capture_4k(), ImageFormat::Png, {}));
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
    std::string prog = "/usr/bin/convert";
    for (auto _ : state) {
        std::vector<char*> argv = {prog.data(), const_cast<char*>(in.c_str()),
                                   const_cast<char*>(out.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("convert not found");
            break;
        }
        // Polled rather than blocked on, so that this thread's CPU time (which
        // picks the iteration count) follows the wall time of the child and
        // the row keeps its plain name.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) sched_yield();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("convert failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(gif_imagemagick)->Name("Export4K/gif/peer:imagemagick")->Unit(benchmark::kMillisecond);

}  // namespace
