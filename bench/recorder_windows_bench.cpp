// The recorder's windows under Xvfb with llvmpipe: frame times of the
// toolbar and its four border strips while a recording runs (a stand-in
// pipeline: the windows' own cost), with the CPU share of the helper's loop
// at its own pace; and frame times of the drawing window over a full-HD and
// a 4K region with a backdrop and 200 fading marks.

#include "frame_times.hpp"
#include "app/capture/helper/recorder_window.hpp"
#include "app/capture/helper/screen_draw.hpp"
#include "app/fake_pipeline.hpp"
#include "app/frame/frame.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace helper = qy::app::capture_ui::helper;
namespace frame = qy::app::frame;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double> ms) {
    frame_time_counters(state, std::move(ms));
}

// One forced frame of every window per iteration, timed.
void time_frames(benchmark::State& state, frame::Frame& f) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.pump(frame::Frame::Redraw::All);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report(state, ms);
}

std::unique_ptr<frame::Frame> make_frame(benchmark::State& state) {
    if (const char* d = std::getenv("QY_BENCH_DISPLAY")) ::setenv("DISPLAY", d, 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto made = frame::Frame::create();
    if (!made) {
        state.SkipWithError(made.error().to_string().c_str());
        return nullptr;
    }
    return std::move(*made);
}

double process_cpu_secs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The toolbar recording a 1280 × 720 region: one frame is the toolbar and
// its strips drawn and swapped.
void toolbar_recording(benchmark::State& state) {
    auto f = make_frame(state);
    if (!f) return;
    auto rec = std::make_shared<helper::test::FakeRecording>();
    helper::RecordRequest request;
    request.region = {200, 150, 1280, 720};
    request.output = "/tmp/qy-bench.mp4";
    request.auto_start = true;
    request.video.fps = 30;
    helper::RecorderSetup setup;
    setup.starter = helper::test::fake_starter(rec);
    helper::RecorderApp* app = nullptr;
    auto result = std::make_shared<helper::ResultSlot>();
    auto id = f->open_window(helper::recorder_window(request.region, std::nullopt), [&](frame::Context&) {
        auto a = std::make_unique<helper::RecorderApp>(request, result, std::move(setup));
        app = a.get();
        return a;
    });
    if (!id) {
        state.SkipWithError(id.error().to_string().c_str());
        return;
    }
    for (int i = 0; i < 200 && !std::holds_alternative<helper::rec_state::Recording>(app->state()); ++i) {
        f->pump(frame::Frame::Redraw::All);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    time_frames(state, *f);
    // The loop at its own pace (a redraw every 100 ms) for two seconds.
    const double cpu0 = process_cpu_secs();
    const auto wall0 = Clock::now();
    while (Clock::now() - wall0 < std::chrono::seconds(2)) {
        f->pump(frame::Frame::Redraw::Due);
        const double wait = std::clamp(f->next_deadline() - f->now(), 0.0, 0.1);
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    state.counters["idle_loop_cpu_pct"] = 100.0 * (process_cpu_secs() - cpu0) / wall;
    rec->open_release();
}

// A parent window showing the drawing window over a w × h region.
struct DrawHost final : frame::App {
    helper::ScreenDraw draw;
    qy::core::IRect region;
    DrawHost(helper::ScreenDraw d, qy::core::IRect r) : draw(std::move(d)), region(r) {}
    void ui(frame::Context& ctx) override {
        // Every mark a fifth of the way into its fade, frame after frame.
        draw.set_fade(false, {});
        draw.set_fade(true, helper::ScreenDraw::Clock::now() - std::chrono::milliseconds(3120));
        (void)draw.overlay(ctx, region);
    }
};

void drawing_window(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    auto f = make_frame(state);
    if (!f) return;
    auto backdrop = QY_MUST(qy::core::RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            backdrop.set_pixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                      static_cast<std::uint8_t>(x ^ y), 255});
    helper::ScreenDraw draw(std::move(backdrop));
    // 200 marks of every tool, pen strokes of 40 points, all fading.
    const auto now = helper::ScreenDraw::Clock::now();
    for (int i = 0; i < 200; ++i) {
        draw.set_tool(static_cast<helper::MarkTool>(i % 5));
        const float x = static_cast<float>((i * 173) % (w - 300)), y = static_cast<float>((i * 97) % (h - 200));
        draw.drag_started({x, y});
        for (int k = 1; k <= 40; ++k)
            draw.dragged({x + 6.0f * static_cast<float>(k), y + 40.0f * std::sin(static_cast<float>(k) / 5)});
        draw.drag_stopped(now);
    }
    frame::WindowOptions o;
    o.title = "draw bench";
    o.width = 200;
    o.height = 100;
    o.x = 0;
    o.y = 0;
    auto id = f->open_window(o, [&](frame::Context&) {
        return std::make_unique<DrawHost>(std::move(draw), qy::core::IRect{0, 0, w, h});
    });
    if (!id) {
        state.SkipWithError(id.error().to_string().c_str());
        return;
    }
    f->pump(frame::Frame::Redraw::All);  // the backdrop's upload
    time_frames(state, *f);
}

}  // namespace

BENCHMARK(toolbar_recording)->Name("recorder/toolbar_and_strips_recording")->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(drawing_window)
    ->Name("recorder/screen_draw_window_200_marks")
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);
