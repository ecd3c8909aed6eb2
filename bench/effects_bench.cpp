// Every whole-image effect on a 4K capture, one row each; the perspective
// warp beside OpenCV's warpPerspective of the same size.

#include "core/render/effects.hpp"

#include <benchmark/benchmark.h>

#ifdef QY_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <random>

namespace {

using namespace qy::core;
namespace render = qy::core::render;

// The macro below puts "4k" into every row name, so these sizes and the names belong together.
constexpr std::uint32_t k_w = 3840, k_h = 2160;

// An opaque screenshot-like picture: flat panels with some noisy detail.
const Pixmap& capture_4k() {
    static const Pixmap pm = [] {
        Pixmap p = QY_MUST(Pixmap::create(k_w, k_h));
        // The fixed seed gives the same noise in every run, which keeps timings comparable.
        std::mt19937 rng(1);
        for (std::uint32_t y = 0; y < k_h; ++y)
            for (std::uint32_t x = 0; x < k_w; ++x) {
                // The picture is an 8 × 8 grid of 480 × 270 blocks, flat where column plus row
                // divides by three: block (1, 2) is a panel, block (1, 1) is noise from 40 to 239.
                const bool panel = (x / 480 + y / 270) % 3 == 0;
                const auto v = static_cast<std::uint8_t>(panel ? 240 : 40 + rng() % 200);
                p.set_pixel(x, y, Rgba8{v, static_cast<std::uint8_t>(v / 2), 200, 255});
            }
        return p;
    }();
    return pm;
}

void run(benchmark::State& state, const Effect& effect) {
    const CaptureMetadata meta = CaptureMetadata::make_default();
    for (auto _ : state) {
        // The effect consumes its input, so each round needs a fresh copy, made with the clock
        // stopped. The result is destroyed at the end of the round with the clock running, so
        // freeing it counts.
        state.PauseTiming();
        Pixmap input = capture_4k();
        state.ResumeTiming();
        auto out = render::apply_effect(std::move(input), effect, meta);
        benchmark::DoNotOptimize(out.pixmap.words());
    }
}

const ImageRef& logo() {
    static const ImageRef img = [] {
        RgbaImage i = QY_MUST(RgbaImage::create(160, 60));
        // Every fourth byte is alpha, fixed at 180, so the whole logo is translucent. The other
        // bytes wrap: k = 20 gives 260, stored as 4.
        for (std::size_t k = 0; k < i.bytes().size(); ++k)
            i.data()[k] = static_cast<std::uint8_t>(k % 4 == 3 ? 180 : k * 13);
        return ImageRef::make(std::move(i));
    }();
    return img;
}

// Variadic because the preprocessor splits arguments at commas inside braces; __VA_ARGS__ puts the
// initialiser together again. The effect is built when the row runs, so logo() isn't drawn at
// program start.
#define QY_EFFECT_BENCH(NAME, ...)                                                        \
    void effect_##NAME##_4k(benchmark::State& state) { run(state, Effect{__VA_ARGS__}); } \
    BENCHMARK(effect_##NAME##_4k)                                                         \
        ->Name("effect_" #NAME "_4k/ours")                                                \
        ->Unit(benchmark::kMillisecond)                                                   \
        ->UseRealTime()

QY_EFFECT_BENCH(border, Effect::Border{Color{255, 255, 255, 255}, 12});
QY_EFFECT_BENCH(shadow, Effect::Shadow{Color{0, 0, 0, 255}, 0.45f, 6, 8, 12});
QY_EFFECT_BENCH(edges, Effect::Edges{EdgeStyle::Torn, Sides{true, true, true, true}, 14, 3});
// peer_perspective repeats these two angles to size its canvas; change them in both places.
QY_EFFECT_BENCH(perspective, Effect::Perspective{25, 10});
QY_EFFECT_BENCH(reflection, Effect::Reflection{0.35f, 0.5f, 4});
QY_EFFECT_BENCH(filter, Effect::Filter{ColorFilter::Sepia});
QY_EFFECT_BENCH(color_adjust, Effect::ColorAdjust{10, 30, -40, 150});
QY_EFFECT_BENCH(fade, Effect::Fade{Sides{true, true, true, true}, 80});
QY_EFFECT_BENCH(capture_info,
                Effect::CaptureInfo{CaptureInfoFields{true, true, true, true, true, true, true},
                                    InfoPosition::Bottom, Color{30, 30, 30, 230},
                                    Color{255, 255, 255, 255}, 24});
QY_EFFECT_BENCH(watermark, Effect::Watermark{WatermarkSource{WatermarkText{
                                                 "CONFIDENTIAL", Color{200, 0, 0, 255}, 48}},
                                             Anchor::Center, 0.35f, false, true});
QY_EFFECT_BENCH(watermark_image, Effect::Watermark{WatermarkSource{WatermarkImage{logo(), 1}},
                                                   Anchor::Center, 0.5f, false, true});
// Differs from the row above only in 0.01f instead of 1, so the gap between the two rows is the
// cost of that value.
QY_EFFECT_BENCH(watermark_tiny_tiles,
                Effect::Watermark{WatermarkSource{WatermarkImage{logo(), 0.01f}}, Anchor::Center,
                                  0.5f, false, true});
QY_EFFECT_BENCH(page_curl, Effect::PageCurl{CurlCorner::BottomRight, 400});
QY_EFFECT_BENCH(round_corners, Effect::RoundCorners{16});

#ifdef QY_HAVE_OPENCV
// warpPerspective of the 4K picture into a canvas of the given size.
void opencv_warp(benchmark::State& state, int out_w, int out_h) {
    const Pixmap& pm = capture_4k();
    // The matrix wraps the pixmap's memory without copying it. The const_cast is there for the
    // constructor's signature; warpPerspective only reads its source. Channel order doesn't
    // matter, as all four channels are interpolated alike.
    cv::Mat src(int(k_h), int(k_w), CV_8UC4, const_cast<std::uint32_t*>(pm.words()));
    const cv::Point2f from[4] = {
        {0, 0}, {float(k_w), 0}, {float(k_w), float(k_h)}, {0, float(k_h)}};
    // Corners pair with `from` by index, clockwise from the top left. The uneven offsets keep the
    // sides from being parallel, so the transform is truly projective and not merely affine.
    const cv::Point2f to[4] = {{40, 120},
                               {float(out_w) - 30, 10},
                               {float(out_w) - 2, float(out_h) - 2},
                               {2, float(out_h) - 90}};
    const cv::Mat m = cv::getPerspectiveTransform(from, to);
    // Declared outside the loop: the first round allocates it, and later rounds reuse the buffer
    // because size and type stay the same.
    cv::Mat dst;
    for (auto _ : state) {
        cv::warpPerspective(src, dst, m, cv::Size(out_w, out_h), cv::INTER_LINEAR,
                            cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        benchmark::DoNotOptimize(dst.data);
    }
}

// The canvas our perspective row makes for the same angles.
void peer_perspective(benchmark::State& state) {
    Pixmap p = capture_4k();
    // Runs once, untimed, only to learn the output size, so that both rows fill the same number of
    // pixels.
    const auto out = render::perspective(std::move(p), 25, 10);
    opencv_warp(state, int(out.pixmap.width()), int(out.pixmap.height()));
}
// Measured by wall time like our own rows, because OpenCV may spread the warp over worker threads
// that the calling thread's CPU time would miss.
BENCHMARK(peer_perspective)
    ->Name("effect_perspective_4k/peer:opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page curl draws three corner triangles and has no like-for-like
// peer here (a whole-picture warp is not one): it is reported alone.
#endif

}  // namespace
