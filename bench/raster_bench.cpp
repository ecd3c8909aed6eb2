// Premultiplying a 4K capture, the first step of every draw of an image.

#include "core/basics/raster.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

void rgba_to_pixmap_4k(benchmark::State& state) {
    auto img = QY_MUST(qy::core::RgbaImage::create(3840, 2160));
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(qy::core::raster::rgba_to_pixmap(img)));
}
BENCHMARK(rgba_to_pixmap_4k)->Name("rgba_to_pixmap_4k/ours")->Unit(benchmark::kMillisecond);

// The floor: copying the same bytes once.
void memcpy_4k(benchmark::State& state) {
    std::vector<std::uint8_t> src(3840u * 2160u * 4u, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(memcpy_4k)->Name("rgba_to_pixmap_4k/peer:memcpy")->Unit(benchmark::kMillisecond);

// The same conversion against a copy into a buffer as new as the
// conversion's own output: what is left over memcpy above is the kernel
// handing out and clearing fresh pages, which no conversion can avoid.
BENCHMARK(rgba_to_pixmap_4k)
    ->Name("rgba_to_pixmap_4k_new_buffer/ours")
    ->Unit(benchmark::kMillisecond);

void memcpy_new_4k(benchmark::State& state) {
    std::vector<std::uint8_t> src(3840u * 2160u * 4u, 7);
    for (auto _ : state) {
        auto* dst = static_cast<std::uint8_t*>(std::calloc(src.size(), 1));
        std::memcpy(dst, src.data(), src.size());
        benchmark::DoNotOptimize(dst);
        std::free(dst);
    }
}
BENCHMARK(memcpy_new_4k)
    ->Name("rgba_to_pixmap_4k_new_buffer/peer:memcpy")
    ->Unit(benchmark::kMillisecond);

}  // namespace
