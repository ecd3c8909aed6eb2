// The recording's encoder thread fed 300 screen-like 1080p frames over the
// bounded frame channel, as the capture thread feeds it, against ffmpeg's
// libx264 (ultrafast, one thread) writing an MP4 of the same frames. Ours
// runs with one worker in the pool: the goal is 30 frames a second on one
// core.

#include "capture/video/recorder/encoder.hpp"
#include "capture/video/recorder/options.hpp"
#include "peer_process.hpp"
#include "screen_clip.hpp"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <chrono>
#include <string>

namespace {

using namespace qy::capture::video::recorder;
using qy::bench::ScreenClip;
using qy::core::RgbaImage;

constexpr std::uint32_t k_frames = 300;

void set_fps(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    const double seconds = std::chrono::duration<double>(spent).count();
    state.counters["fps"] = double(k_frames) * double(state.iterations()) / seconds;
    state.counters["ms_per_frame"] =
        seconds * 1000 / (double(k_frames) * double(state.iterations()));
}

void BM_encoder_thread_ours(benchmark::State& state) {
    const ScreenClip clip(1920, 1080, k_frames);
    const qy::bench::ScratchDir dir("encoder-thread");
    tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto [tx, rx] = make_frame_channel();
        auto thread = spawn_encoder(
            EncoderJob{std::move(rx), dir.path() / "clip.mp4", 30, movie_timescale(30)});
        if (!thread) {
            state.SkipWithError(thread.error().to_string().c_str());
            return;
        }
        for (std::uint32_t i = 0; i < k_frames; ++i) {
            RgbaImage frame = QY_MUST(RgbaImage::create(clip.width(), clip.height()));
            clip.frame(i, frame.data());
            if (!tx.send(Msg{Msg::Frame{qy::capture::ScreenFrame(std::move(frame)), i}})) break;
        }
        tx.send(Msg{Msg::End{k_frames}});
        { auto gone = std::move(tx); }
        auto out = thread->join();
        spent += std::chrono::steady_clock::now() - start;
        if (!out || !*out) {
            state.SkipWithError(out ? (*out).error().to_string().c_str() : "encoder thread threw");
            return;
        }
        if ((*out)->writer.samples().size() != k_frames) {
            state.SkipWithError("frames were lost");
            return;
        }
    }
    set_fps(state, spent);
}

void BM_encoder_thread_x264(benchmark::State& state) {
    const ScreenClip clip(1920, 1080, k_frames);
    const qy::bench::ScratchDir dir("encoder-thread-x264");
    const std::string output = (dir.path() / "clip.mp4").string();
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (const std::string failed = qy::bench::run_x264(clip, k_frames, "1", output);
            !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    set_fps(state, spent);
}

BENCHMARK(BM_encoder_thread_ours)
    ->Name("encoder_thread_1080p/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encoder_thread_x264)
    ->Name("encoder_thread_1080p/peer:x264-ultrafast")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
