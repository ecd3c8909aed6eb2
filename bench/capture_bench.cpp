// Screen grabbing against ffmpeg's x11grab on the same X server: a full
// 3840x2160 screen and an 800x600 region, as the frames a recording takes
// (the shared-memory segment the server wrote, in its byte order, as
// x11grab hands out), and the full screen as an RGBA image, as a screenshot
// takes it; and a recording's frames (grab, then pointer, held click and
// screen marks painted in) of a 1920x1080 and a 3840x2160 region against
// x11grab drawing its pointer. scripts/bench.sh starts the Xvfb and names it
// in QY_BENCH_DISPLAY.

#include "capture/platform/x11/x11_grabber.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/video/recorder/capture_thread.hpp"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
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

enum class As { Frame, Rgba };

void grab_region(benchmark::State& state, qy::core::IRect r, As as = As::Frame) {
    if (!use_bench_display(state)) return;
    auto g = qy::capture::screen::RegionGrabber::create(r);
    if (!g) {
        state.SkipWithError(g.error().to_string().c_str());
        return;
    }
    // The first grabs make the shared-memory segments and the pooled frame
    // (their page faults), which x11grab's figure leaves out as well: it is
    // the difference of a long and a short run. Two frames are held at a
    // time, as a recording holds several.
    std::optional<qy::capture::ScreenFrame> held[2];
    for (auto& h : held)
        if (auto f = g->grab_frame()) h = std::move(*f);
    if (auto first = g->grab()) g->pool()->give_back(std::move(*first));
    std::size_t n = 0;
    for (auto _ : state) {
        if (as == As::Rgba) {
            auto img = g->grab();
            if (!img) {
                state.SkipWithError(img.error().to_string().c_str());
                return;
            }
            benchmark::DoNotOptimize(img->data());
            // As a recording did: the frame's buffer serves a later grab.
            g->pool()->give_back(std::move(*img));
            continue;
        }
        held[n % 2].reset();  // the oldest frame let go, its segment free
        auto frame = g->grab_frame();
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame->data());
        held[n++ % 2] = std::move(*frame);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_FullScreenGrab_ours(benchmark::State& state) { grab_region(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_FullScreenGrab_ours)->Name("capture_full_3840x2160/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

// The same screen as an RGBA image: the grab and one vectorised shuffle.
void BM_FullScreenGrabRgba(benchmark::State& state) { grab_region(state, {0, 0, 3840, 2160}, As::Rgba); }
BENCHMARK(BM_FullScreenGrabRgba)->Name("capture_full_3840x2160_rgba")->UseRealTime()->Unit(benchmark::kMillisecond);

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

// Seconds ffmpeg takes to grab `frames` frames of the region to the null
// muxer. x11grab waits for each frame's time at its frame rate; at a
// million frames a second it never waits, and grabs back to back as our
// rows do (at 1000 it would wait for the next millisecond after a faster
// grab, except while it catches up on its start).
double ffmpeg_seconds(const std::string& display, qy::core::IRect r, int frames) {
    const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
    const std::string input = display + "+" + std::to_string(r.x) + "," + std::to_string(r.y);
    const std::string n = std::to_string(frames);
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                                     "-framerate", "1000000", "-video_size", size, "-i", input,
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
// short run, divided by the extra frames (enough of them that the start-up's
// own swing, tens of milliseconds on a loaded machine, stays small beside).
void ffmpeg_peer(benchmark::State& state, qy::core::IRect r) {
    if (!use_bench_display(state)) return;
    const std::string display = std::getenv("QY_BENCH_DISPLAY");
    constexpr int k_short = 10, k_extra = 400;
    for (auto _ : state) {
        const double shorter = ffmpeg_seconds(display, r, k_short);
        const double longer = ffmpeg_seconds(display, r, k_short + k_extra);
        if (shorter < 0 || longer < 0) {
            state.SkipWithError("ffmpeg x11grab failed");
            return;
        }
        state.SetIterationTime(std::max(1e-6, (longer - shorter) / k_extra));
    }
}

// The pointer to (x, y) of the bench display, so the recording draws it.
void warp_pointer(std::int16_t x, std::int16_t y) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, x, y);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

// One recorded frame per iteration, as the capture thread makes it: the
// grab, then a kept layer of screen marks, a held left click and the
// pointer, with the pointer asked of the X server once, as a recording
// asks it for the position and the buttons together.
void record_grab(benchmark::State& state, qy::core::IRect r) {
    namespace rec = qy::capture::video::recorder;
    using qy::capture::video::marks::MarkTool;
    using qy::capture::video::marks::ScreenMark;
    if (!use_bench_display(state)) return;
    warp_pointer(static_cast<std::int16_t>(r.x + r.w / 2), static_cast<std::int16_t>(r.y + r.h / 2));
    auto g = qy::capture::screen::RegionGrabber::create(r);
    if (!g) {
        state.SkipWithError(g.error().to_string().c_str());
        return;
    }
    rec::RecordOptions options;
    options.record_cursor = true;
    options.highlight_clicks = true;
    rec::CaptureEnv env;
    // A held left button; the position comes from the X server. (Without a
    // stand-in both come from one query, as in a recording.)
    env.mouse_buttons = [] { return qy::capture::screen::Buttons{true, false}; };
    rec::FrameComposer composer(options, g->rect(), env, [] { return std::chrono::steady_clock::now(); });
    const float w = float(r.w), h = float(r.h);
    const std::vector<ScreenMark> drawing = {
        {{{0.1f * w, 0.2f * h}, {0.3f * w, 0.25f * h}, {0.5f * w, 0.4f * h}}, {230, 40, 40, 255}, 5, 1, MarkTool::Pen},
        {{{0.2f * w, 0.6f * h}, {0.7f * w, 0.65f * h}}, {250, 220, 0, 255}, 12, 1, MarkTool::Highlighter},
        {{{0.6f * w, 0.1f * h}, {0.9f * w, 0.35f * h}}, {40, 90, 230, 255}, 4, 1, MarkTool::Rectangle},
        {{{0.8f * w, 0.8f * h}, {0.55f * w, 0.55f * h}}, {40, 180, 60, 255}, 4, 1, MarkTool::Arrow},
    };
    auto shared = rec::Shared::create();
    shared->set_marks(drawing);
    const rec::MarksSnapshot marks = shared->marks_snapshot();
    // The first frame renders the marks layer and the sprite, which later
    // frames keep; the rows time those later frames.
    if (auto first = g->grab_frame()) composer.compose(first->pixels(), marks, nullptr);
    for (auto _ : state) {
        auto frame = g->grab_frame();
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            return;
        }
        composer.compose(frame->pixels(), marks, nullptr);
        benchmark::DoNotOptimize(frame->data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_RecordGrab1080_ours(benchmark::State& state) { record_grab(state, {0, 0, 1920, 1080}); }
BENCHMARK(BM_RecordGrab1080_ours)->Name("record_grab_1080p/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecordGrab2160_ours(benchmark::State& state) { record_grab(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_RecordGrab2160_ours)->Name("record_grab_2160p/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FullScreenGrab_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_FullScreenGrab_ffmpeg)->Name("capture_full_3840x2160/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RegionGrab_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {500, 300, 800, 600}); }
BENCHMARK(BM_RegionGrab_ffmpeg)->Name("capture_region_800x600/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// x11grab draws the pointer by default, as our frames do.
void BM_RecordGrab1080_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {0, 0, 1920, 1080}); }
BENCHMARK(BM_RecordGrab1080_ffmpeg)->Name("record_grab_1080p/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RecordGrab2160_ffmpeg(benchmark::State& state) { ffmpeg_peer(state, {0, 0, 3840, 2160}); }
BENCHMARK(BM_RecordGrab2160_ffmpeg)->Name("record_grab_2160p/peer:ffmpeg-x11grab")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
