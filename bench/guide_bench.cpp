// A 20-step guide of 4K captures in each format, against libpng encoding
// the same 20 pictures one after the other (the work every format must do
// at least once). The memory a guide adds at its peak is a counter.

#include "core/export/guide.hpp"
#include "peak_memory.hpp"

#include <benchmark/benchmark.h>
#include <png.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace qy::core;
namespace fs = std::filesystem;

// Screen-like pictures, each step a little different (a moved panel and
// other "text"), so no two encode alike.
const std::vector<guide::GuideStep>& steps_20x4k() {
    static const std::vector<guide::GuideStep> steps = [] {
        std::vector<guide::GuideStep> out(20);
        for (std::uint32_t s = 0; s < out.size(); ++s) {
            RgbaImage im = QY_MUST(RgbaImage::create(3840, 2160));
            std::mt19937 rng(s + 1);
            const std::uint32_t panel = 300 + 20 * s;
            for (std::uint32_t y = 0; y < 2160; ++y) {
                std::uint8_t* row = im.row(y);
                for (std::uint32_t x = 0; x < 3840; ++x) {
                    Rgba8 p{245, 246, 248, 255};
                    if (y < 120) p = {static_cast<std::uint8_t>(x / 16), 90, static_cast<std::uint8_t>(200 - y), 255};
                    if (x < panel) p = {40, 44, 52, 255};
                    if (y % 32 < 14 && y > 150 && x > panel + 50 && x < 3600 && (rng() & 3) == 0)
                        p = {30, 30, 30, 255};
                    row[x * 4] = p.r;
                    row[x * 4 + 1] = p.g;
                    row[x * 4 + 2] = p.b;
                    row[x * 4 + 3] = p.a;
                }
            }
            out[s].image = std::move(im);
            out[s].caption = "Step caption " + std::to_string(s + 1);
        }
        return out;
    }();
    return steps;
}

fs::path bench_dir() {
    const fs::path dir = fs::temp_directory_path() / "qy-bench-guide";
    fs::create_directories(dir);
    return dir;
}

// The memory one export adds at its peak, in this process (a forked child
// would lose the worker pool's threads).
long peak_added_kib(const fs::path& path) {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long before = qy::bench::status_kib("VmRSS");
    (void)guide::export_guide("Guide", steps_20x4k(), path);
    return qy::bench::status_kib("VmHWM") - before;
}

void guide_row(benchmark::State& state, const char* extension) {
    const auto& steps = steps_20x4k();
    const fs::path path = bench_dir() / (std::string("guide.") + extension);
    for (auto _ : state) {
        auto written = guide::export_guide("Guide", steps, path);
        if (!written) state.SkipWithError(written.error().to_string().c_str());
    }
    state.counters["peak_added_mib"] = static_cast<double>(peak_added_kib(path)) / 1024.0;
    fs::remove_all(bench_dir());
}

// libpng's simplified writer at its defaults, picture after picture.
void libpng_row(benchmark::State& state) {
    const auto& steps = steps_20x4k();
    for (auto _ : state) {
        for (const auto& s : steps) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            image.width = s.image.width();
            image.height = s.image.height();
            image.format = PNG_FORMAT_RGBA;
            png_alloc_size_t size = 0;
            png_image_write_get_memory_size(image, size, 0, s.image.data(), 0, nullptr);
            std::vector<std::uint8_t> out(size);
            if (!png_image_write_to_memory(&image, out.data(), &size, 0, s.image.data(), 0, nullptr))
                state.SkipWithError("libpng failed");
            benchmark::DoNotOptimize(out);
        }
    }
}

#define QY_GUIDE_ROW(fmt)                                                                     \
    BENCHMARK_CAPTURE(guide_row, fmt, #fmt)                                                   \
        ->Name("Guide20x4K/" #fmt "/ours")                                                    \
        ->Unit(benchmark::kMillisecond)                                                       \
        ->UseRealTime()                                                                       \
        ->Iterations(2);                                                                      \
    BENCHMARK(libpng_row)->Name("Guide20x4K/" #fmt "/peer:libpng")->Unit(benchmark::kMillisecond) \
        ->UseRealTime()->Iterations(2)

QY_GUIDE_ROW(html);
QY_GUIDE_ROW(md);
QY_GUIDE_ROW(docx);
QY_GUIDE_ROW(pptx);

}  // namespace
