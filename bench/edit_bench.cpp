// Edited movies: a slide show of ten 4K images against ffmpeg's libx264
// (ultrafast, one thread) looping the same images as PNG files.

#include "capture/video/edit/images_to_video.hpp"
#include "core/export/codecs.hpp"
#include "core/file.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qy::capture::video::edit;
using qy::core::RgbaImage;

constexpr int k_slides = 10;
constexpr double k_slide_seconds = 3;

// A screenshot-like 4K picture: a tinted desktop, a window with lines of
// "text" and a coloured panel that differs from slide to slide.
RgbaImage slide(int n) {
    RgbaImage img = QY_MUST(RgbaImage::create(3840, 2160));
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x, p += 4) {
            const bool window = x > 400 && x < 3400 && y > 200 && y < 1900;
            const bool text = window && (y / 40) % 2 == 0 && ((x + 37 * (y / 40) + 101 * n) / 23) % 5 != 0;
            const bool panel = x > 2600 && x < 3300 && y > 400 && y < 1000;
            p[0] = text ? 30 : panel ? static_cast<std::uint8_t>(40 * n) : window ? 245 : static_cast<std::uint8_t>(20 + y / 30);
            p[1] = text ? 30 : panel ? 120 : window ? 245 : static_cast<std::uint8_t>(60 + n * 9);
            p[2] = text ? 40 : panel ? static_cast<std::uint8_t>(250 - 20 * n) : window ? 245 : 140;
            p[3] = 255;
        }
    }
    return img;
}

const std::vector<ShownImage>& slides() {
    static const std::vector<ShownImage> all = [] {
        std::vector<ShownImage> out;
        for (int i = 0; i < k_slides; ++i) out.push_back({slide(i), Duration::from_seconds(k_slide_seconds)});
        return out;
    }();
    return all;
}

void BM_images_ours(benchmark::State& state) {
    const qy::bench::ScratchDir dir("images-ours");
    const auto& images = slides();
    for (auto _ : state) {
        if (auto made = images_to_video(images, 30, dir.path() / "slides.mp4"); !made) {
            state.SkipWithError(made.error().to_string().c_str());
            return;
        }
    }
}

void BM_images_x264(benchmark::State& state) {
    const qy::bench::ScratchDir dir("images-x264");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (int i = 0; i < k_slides; ++i) {
        const fs::path png = dir.path() / fmt::format("slide{}.png", i);
        const auto bytes = QY_MUST(qy::core::export_::encode_png(slides()[static_cast<std::size_t>(i)].image));
        QY_MUST(qy::core::file::replace(png, bytes));
        args.insert(args.end(), {"-loop", "1", "-framerate", "30", "-t", "3", "-i", png.string()});
    }
    std::string graph;
    for (int i = 0; i < k_slides; ++i) graph += fmt::format("[{}:v]", i);
    graph += fmt::format("concat=n={}:v=1:a=0,format=yuv420p[v]", k_slides);
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset",
                             "ultrafast", "-threads", "1", (dir.path() / "slides.mp4").string()});
    for (auto _ : state) {
        if (qy::bench::run_peer(args) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

BENCHMARK(BM_images_ours)->Name("images_to_video/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_images_x264)->Name("images_to_video/peer:ffmpeg-x264")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
