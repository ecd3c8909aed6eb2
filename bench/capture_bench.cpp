// Screen grabbing against ffmpeg's x11grab on the same X server: a full
// 3840x2160 screen and an 800x600 region. scripts/bench.sh starts the Xvfb
// and names it in QY_BENCH_DISPLAY.

#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/screen/region_grabber.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool use_bench_display(benchmark::State& state) {
    const char* d = std::getenv("QY_BENCH_DISPLAY");
    if (!d || !*d) {
        state.SkipWithError("QY_BENCH_DISPLAY is not set (scripts/bench.sh starts the Xvfb)");
        return false;
    }
    setenv("DISPLAY", d, 1);
    return true;
}

void grab_region(benchmark::State& state, qy::capture::Rect r) {
    if (!use_bench_display(state)) return;
    auto g = qy::capture::screen::RegionGrabber::create(r);
    if (!g) {
        state.SkipWithError(g.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto img = g->grab();
        if (!img) {
            state.SkipWithError(img.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(img->data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_FullScreenGrab_ours(benchmark::State& state) { grab_region(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_FullScreenGrab_ours)->Name("capture_full_3840x2160/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RegionGrab_ours(benchmark::State& state) { grab_region(state, {500, 300, 800, 600}); }
BENCHMARK(BM_RegionGrab_ours)->Name("capture_region_800x600/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

// The socket path alone, to show what shared memory buys.
void BM_FullScreenGrabSocket(benchmark::State& state) {
    if (!use_bench_display(state)) return;
    auto g = qy::capture::platform::x11::X11Grabber::create(qy::capture::platform::x11::SharedMemory::Off);
    if (!g) {
        state.SkipWithError("no X11 grabber");
        return;
    }
    for (auto _ : state) {
        auto img = g->grab({0, 0, 3840, 2160});
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_FullScreenGrabSocket)->Name("capture_full_3840x2160_getimage")->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds ffmpeg takes to grab `frames` frames of the region to the null muxer.
double ffmpeg_seconds(const std::string& display, qy::capture::Rect r, int frames) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const std::string input = display + "+" + std::to_string(r.x) + "," + std::to_string(r.y);
    const std::string n = std::to_string(frames);
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                                     "-framerate", "1000", "-video_size", size, "-i", input,
                                     "-frames:v", n, "-f", "null", "-"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Per-frame time without ffmpeg's start-up: the difference of a long and a
// short run, divided by the extra frames.
void ffmpeg_peer(benchmark::State& state, qy::capture::Rect r) {
    if (!use_bench_display(state)) return;
    const std::string display = std::getenv("QY_BENCH_DISPLAY");
    for (auto _ : state) {
        const double shorter = ffmpeg_seconds(display, r, 10);
        const double longer = ffmpeg_seconds(display, r, 110);
        if (shorter < 0 || longer < 0) {
            state.SkipWithError("ffmpeg x11grab failed");
            return;
        }
        state.SetIterationTime(std::max(1e-6, (longer - shorter) / 100.0));
    }
}

void BM_FullScreenGrab_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_FullScreenGrab_ffmpeg)->Name("capture_full_3840x2160/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RegionGrab_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {500, 300, 800, 600}); }
BENCHMARK(BM_RegionGrab_ffmpeg)->Name("capture_region_800x600/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
