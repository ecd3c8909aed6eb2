// Composition from 1080p captures beside the programs a user would reach
// for: a 16-picture grid template built and flattened (ImageMagick's
// montage tiling the same pictures), and a 20-image slide show at 15 fps
// (ffmpeg with libx264 at its fastest preset), with peak memory.

#include "app/model/composition.hpp"
#include "core/export/templates.hpp"
#include "core/render/render.hpp"
#include "peak_memory.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace qy;

// A screenshot-like 1080p picture: flat bands and a card, different per `seed`.
core::RgbaImage capture_1080p(unsigned seed) {
    auto img = QY_MUST(core::RgbaImage::create(1920, 1080));
    for (std::uint32_t y = 0; y < 1080; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < 1920; ++x, row += 4) {
            // The bands overlap at the left of the top bar, so the order of the tests below
            // decides: bar first, then card, then side, then background. The comparisons are
            // strict, so the card covers x 501 to 1399 and y 201 to 699.
            const bool bar = y < 60, side = x<300, card = x> 500 && x < 1400 && y > 200 && y < 700;
            // Only the card's red and blue depend on the seed. At seed 19, the highest used here,
            // red is 40 + 171 = 211 and blue 220 - 95 = 125; from seed 24 red would pass 255 and
            // wrap in the cast.
            row[0] = static_cast<std::uint8_t>(bar ? 50 : card ? 40 + seed * 9 : side ? 235 : 250);
            row[1] = static_cast<std::uint8_t>(bar ? 54 : card ? 120 : side ? 238 : 250);
            row[2] = static_cast<std::uint8_t>(bar ? 60 : card ? 220 - seed * 5 : side ? 242 : 250);
            row[3] = 255;
        }
    }
    return img;
}

// Picture i takes seed i, so our row and its peer work on identical pixels whenever they ask for
// the same count.
std::vector<core::RgbaImage> captures(unsigned n) {
    std::vector<core::RgbaImage> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(capture_1080p(i));
    return out;
}

// The KiB `work` adds to this process at its peak (the high-water mark
// reset first, the heap's free pages handed back).
template <class Work>
long peak_kib(Work&& work) {
    // Pages left resident by earlier work would otherwise be reused by `work` and go uncounted.
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        // On Linux, writing 5 sets the peak resident size back to the current one. The text is
        // buffered, so it reaches the kernel at the fclose, which must come before the reading
        // below.
        std::fputs("5", f);
        std::fclose(f);
    }
    // What is resident already, such as pictures the caller holds, is the baseline and is
    // subtracted from the peak.
    const long before = bench::status_kib("VmRSS");
    work();
    return bench::status_kib("VmHWM") - before;
}

// Binary PPM has three bytes a pixel and no alpha, so the fourth byte is dropped: a 1920-pixel row
// shrinks from 7680 to 5760 bytes.
void write_ppm(const core::RgbaImage& img, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img.width() << " " << img.height() << "\n255\n";
    std::vector<char> row(std::size_t{img.width()} * 3);
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        const std::uint8_t* in = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<char>(in[x * 4 + c]);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// [SECTION] Grid

void grid_ours(benchmark::State& state) {
    const auto pictures = captures(16);
    for (auto _ : state) {
        state.PauseTiming();
        // The build consumes its pictures, so each iteration needs a fresh set, copied while the
        // clock is stopped.
        auto copies = pictures;
        state.ResumeTiming();
        auto doc = QY_MUST(core::templates::build("grid", std::move(copies), "Grid"));
        benchmark::DoNotOptimize(core::render::flatten(*doc));
    }
}
BENCHMARK(grid_ours)->Name("grid_16x1080p_build_flatten/ours")->Unit(benchmark::kMillisecond);

// The input files are written before the loop, but the timed span still holds montage's start-up
// and its reading of them.
void grid_montage(benchmark::State& state) {
    bench::ScratchDir dir("grid");
    std::vector<std::string> argv{"montage"};
    const auto pictures = captures(16);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto path = dir.path() / fmt::format("in{:02}.ppm", i);
        write_ppm(pictures[i], path);
        argv.push_back(path.string());
    }
    // Sixteen pictures fill one 4x4 sheet. With the 16-pixel border on both sides a cell is
    // 452x332, which makes the sheet 1808x1328.
    for (const char* a : {"-tile", "4x4", "-geometry", "420x300+16+16", "-background", "#F5F7FA"})
        argv.emplace_back(a);
    // The rgba: prefix asks for raw pixels, which keeps image compression out of the peer's time.
    argv.push_back("rgba:" + (dir.path() / "out.rgba").string());
    for (auto _ : state)
        if (bench::run_peer(argv) < 0) state.SkipWithError("montage failed");
}
BENCHMARK(grid_montage)
    ->Name("grid_16x1080p_build_flatten/peer:montage")
    ->Unit(benchmark::kMillisecond);

// [SECTION] Slide show: 20 images, one second each, at 15 fps (300 frames)

void slides_ours(benchmark::State& state) {
    bench::ScratchDir dir("slides");
    const auto pictures = captures(20);
    const auto out = dir.path() / "out.mp4";
    // Shared by the timed loop and the memory measurement, so both cover the canvases as well as
    // the encoding.
    auto once = [&] {
        auto frames = QY_MUST(app::model::slide_canvases(pictures, 1.0f));
        QY_MUST(capture::video::edit::images_to_video(frames, 15, out));
    };
    for (auto _ : state) once();
    // One extra run after the timed ones, so trimming the heap and resetting the mark cost the
    // timing nothing.
    state.counters["peak_mib"] = static_cast<double>(peak_kib(once)) / 1024.0;
}
BENCHMARK(slides_ours)
    ->Name("slideshow_20x1080p_15fps/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void slides_ffmpeg(benchmark::State& state) {
    bench::ScratchDir dir("slides-peer");
    const auto pictures = captures(20);
    for (std::size_t i = 0; i < pictures.size(); ++i)
        write_ppm(pictures[i], dir.path() / fmt::format("in{:02}.ppm", i));
    // Option order matters to ffmpeg: -framerate before -i reads one picture a second, while -r
    // after it repeats each one 15 times in the output. -y lets the second iteration overwrite the
    // first one's file.
    const std::vector<std::string> argv{"ffmpeg",
                                        "-y",
                                        "-loglevel",
                                        "error",
                                        "-framerate",
                                        "1",
                                        "-i",
                                        (dir.path() / "in%02d.ppm").string(),
                                        "-r",
                                        "15",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-pix_fmt",
                                        "yuv420p",
                                        (dir.path() / "out.mp4").string()};
    double peak = 0;
    for (auto _ : state) {
        peak = bench::run_peer(argv);
        if (peak < 0) state.SkipWithError("ffmpeg failed");
    }
    // Each iteration overwrites the value, so this reports the last run.
    state.counters["peak_mib"] = peak;
}
BENCHMARK(slides_ffmpeg)
    ->Name("slideshow_20x1080p_15fps/peer:ffmpeg_x264_ultrafast")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
