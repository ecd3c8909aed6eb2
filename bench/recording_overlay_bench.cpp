// What a recording paints into its frames at 4K: rendering the screen marks
// layer after a drawing change, and the per-frame compose (kept marks layer,
// click highlight, pointer).

#include "capture/video/marks.hpp"
#include "capture/video/marks_p.hpp"
#include "capture/video/overlay.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

namespace marks = qy::capture::video::marks;
namespace overlay = qy::capture::video::overlay;
using marks::MarkTool;
using marks::ScreenMark;

constexpr std::uint32_t k_width = 3840, k_height = 2160;
constexpr float k_scale = 2.0f;  // a 1920 × 1080 screen at scale 2

// Four marks of each tool spread over the screen; pens are wavy strokes of
// 120 points, as drawn by hand.
std::vector<ScreenMark> twenty_marks() {
    std::vector<ScreenMark> out;
    for (int i = 0; i < 4; ++i) {
        const float x = 80.0f + 440.0f * float(i), y = 90.0f + 230.0f * float(i);
        ScreenMark pen{{}, {230, 30, 40, 255}, 3, 1, MarkTool::Pen};
        for (int k = 0; k < 120; ++k)
            pen.points.push_back({x + 3.0f * float(k), y + 40.0f * std::sin(float(k) * 0.15f)});
        out.push_back(pen);
        out.push_back({{{x, y + 120}, {x + 360, y + 150}}, {255, 204, 0, 255}, 6, 1, MarkTool::Highlighter});
        out.push_back({{{x + 20, y + 300}, {x + 330, y + 190}}, {30, 120, 255, 255}, 3, 1, MarkTool::Arrow});
        out.push_back({{{x + 40, y + 330}, {x + 300, y + 480}}, {255, 120, 0, 255}, 4, 1, MarkTool::Rectangle});
        out.push_back({{{x + 60, y + 500}, {x + 380, y + 640}}, {160, 40, 220, 255}, 3, 0.8f, MarkTool::Ellipse});
    }
    return out;
}

void marks_render_ours(benchmark::State& state) {
    const std::vector<ScreenMark> marks = twenty_marks();
    for (auto _ : state) benchmark::DoNotOptimize(marks::MarkLayer::render(marks, k_width, k_height, k_scale));
}
BENCHMARK(marks_render_ours)->Name("marks_render/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same paths drawn straight onto one frame-sized cairo surface.
void marks_render_cairo(benchmark::State& state) {
    const std::vector<ScreenMark> marks = twenty_marks();
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_width, k_height);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, k_scale, k_scale);
        for (const ScreenMark& m : marks) {
            cairo_new_path(cr);
            marks::detail::draw_mark(cr, m);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}
BENCHMARK(marks_render_cairo)->Name("marks_render/peer:cairo")->Unit(benchmark::kMillisecond)->UseRealTime();

// A kept layer whose bounds are a quarter of the frame, nearly all of it
// painted by a broad translucent highlighter, so almost every pixel of the
// quarter is blended.
marks::MarkLayer quarter_layer() {
    const std::vector<ScreenMark> marks{
        // Line 450 units wide, margin 227: bounds (0, 0) to (960, 540) units.
        {{{227, 227}, {733, 313}}, {255, 204, 0, 255}, 150, 1, MarkTool::Highlighter},
        {{{200, 100}, {760, 440}}, {30, 120, 255, 255}, 4, 1, MarkTool::Rectangle},
    };
    return *marks::MarkLayer::render(marks, k_width, k_height, k_scale);
}

qy::core::RgbaImage grey_frame() {
    auto frame = QY_MUST(qy::core::RgbaImage::create(k_width, k_height));
    frame.fill({90, 120, 150, 255});
    return frame;
}

void compose_4k_ours(benchmark::State& state) {
    const marks::MarkLayer layer = quarter_layer();
    qy::core::RgbaImage frame = grey_frame();
    overlay::ClickHighlight click;
    overlay::PointerOverlay pointer;
    for (auto _ : state) {
        layer.blend_onto(frame);
        click.step(frame, 1000.5f, 700.25f, 20.0f * k_scale, {true, false});
        pointer.draw(frame, {1000.5f, 700.25f}, k_scale);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["quarter_px"] = double(layer.x1() - layer.x0()) * double(layer.y1() - layer.y0()) /
                                   (double(k_width) * k_height / 4.0);
}
BENCHMARK(compose_4k_ours)->Name("compose_4k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory floor: copying the frame once.
void compose_4k_memcpy(benchmark::State& state) {
    const qy::core::RgbaImage src = grey_frame();
    qy::core::RgbaImage dst = grey_frame();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.bytes().size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(compose_4k_memcpy)->Name("compose_4k/peer:memcpy")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
