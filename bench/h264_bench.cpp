// The H.264 wrapper's hot spots: RGBA to I420 against libswscale, and
// conversion + encoding of a screen-like clip against ffmpeg's libx264
// (ultrafast) fed the same frames.

#include "capture/video/h264.hpp"
#include "capture/video/h264_p.hpp"
#include "core/basics/parallel.hpp"
#include "screen_clip.hpp"

#include <benchmark/benchmark.h>

#if QY_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace qy::capture::video;
using qy::bench::ScreenClip;
using qy::core::RgbaImage;

// [SECTION] RGBA to I420

void convert_ours(benchmark::State& state, std::uint32_t w, std::uint32_t h, bool pool) {
    // One generated frame is enough, since the loop converts the same pixels again and again. The
    // clip and both buffers are made before the loop, so only the conversion is timed.
    const ScreenClip clip(w, h, 1);
    RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
    clip.frame(0, frame.data());
    // I420 holds a full-size luma plane and two chroma planes of a quarter size, hence w * h * 3 /
    // 2: 3,110,400 bytes at 1920x1080. The sizes registered below are even, so the division is
    // exact.
    std::vector<std::uint8_t> i420(std::size_t{w} * h * 3 / 2);
    for (auto _ : state) {
        // The last argument of the registration picks the branch: true leaves the thread count as
        // it is, false wraps the same call in a limit of one thread.
        if (pool)
            detail::rgba_to_i420(frame.data(), w, h, i420.data());
        else
            qy::core::with_thread_count(1, [&] { detail::rgba_to_i420(frame.data(), w, h, i420.data()); });
        benchmark::DoNotOptimize(i420.data());
    }
}

// Wall time is the measure here, because the CPU time of the calling thread would miss work done
// on other threads.
BENCHMARK_CAPTURE(convert_ours, 1080p, 1920, 1080, true)
    ->Name("rgba_to_i420_1080p/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_ours, 4k, 3840, 2160, true)
    ->Name("rgba_to_i420_4k/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
// The vector code alone, on one thread.
BENCHMARK_CAPTURE(convert_ours, 1080p_one_thread, 1920, 1080, false)
    ->Name("rgba_to_i420_1080p_one_thread/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_ours, 4k_one_thread, 3840, 2160, false)
    ->Name("rgba_to_i420_4k_one_thread/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

#if QY_HAVE_SWSCALE
void convert_swscale(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const ScreenClip clip(w, h, 1);
    RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
    clip.frame(0, frame.data());
    std::vector<std::uint8_t> i420(std::size_t{w} * h * 3 / 2);
    // libswscale takes its sizes and strides as int, so the casts are made once here.
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    // Its fastest filter: the peer at its best.
    SwsContext* sws = sws_getContext(iw, ih, AV_PIX_FMT_RGBA, iw, ih, AV_PIX_FMT_YUV420P,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    // This return comes before the loop and before there is a context to free.
    if (!sws) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    // Packed RGBA is a single plane of 4 bytes a pixel, so a 1920 pixel row has a stride of 7680
    // bytes. The rows must follow each other without padding.
    const std::uint8_t* src[1] = {frame.data()};
    const int src_stride[1] = {iw * 4};
    // Y, U and V lie back to back in one buffer. At 1080p U starts at 2,073,600 and V at
    // 2,592,000, and V's quarter plane ends exactly at the buffer's 3,110,400 bytes.
    std::uint8_t* dst[3] = {i420.data(), i420.data() + std::size_t{w} * h,
                            i420.data() + std::size_t{w} * h * 5 / 4};
    const int dst_stride[3] = {iw, iw / 2, iw / 2};
    for (auto _ : state) {
        // The slice starts at row 0 and is ih rows high, so one call converts the whole picture.
        sws_scale(sws, src, src_stride, 0, ih, dst, dst_stride);
        benchmark::DoNotOptimize(i420.data());
    }
    sws_freeContext(sws);
}

BENCHMARK_CAPTURE(convert_swscale, 1080p, 1920, 1080)
    ->Name("rgba_to_i420_1080p/peer:swscale")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_swscale, 4k, 3840, 2160)
    ->Name("rgba_to_i420_4k/peer:swscale")->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// [SECTION] Conversion and encoding

void encode_ours(benchmark::State& state, std::uint32_t w, std::uint32_t h, std::uint32_t frames) {
    const ScreenClip clip(w, h, frames);
    RgbaImage frame = QY_MUST(RgbaImage::create(w, h));
    // Both totals run on across iterations, which is why the counters at the end divide by
    // state.iterations() as well.
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        // A fresh encoder for each pass, so no state carries over from the end of the clip to its
        // start. Its creation counts in the benchmark's own time but not in `spent`.
        H264Encoder enc = QY_MUST(H264Encoder::create(w, h, 30));
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Drawing the frame is the clip's work, not the encoder's, so the clock stops for it.
            state.PauseTiming();
            clip.frame(i, frame.data());
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            // Timestamps are in milliseconds at 30 fps, multiplied in 64 bits before dividing so
            // that rounding does not add up: frames 1, 2 and 3 get 33, 66 and 100.
            auto sample = enc.encode(frame, std::uint64_t{i} * 1000 / 30);
            spent += std::chrono::steady_clock::now() - start;
            // Two levels to check: a failed result ends the benchmark, while a successful one may
            // still hold no sample, and then adds no bytes.
            if (!sample) {
                state.SkipWithError(sample.error().to_string().c_str());
                return;
            }
            if (*sample) bytes += (*sample)->bytes.size();
        }
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    // For example, 1.5 s spent on one pass of 300 frames gives 5 ms per frame.
    state.counters["ms_per_frame"] = seconds * 1000 / (double(frames) * double(state.iterations()));
    // The rate is over the clip's playing time, not the encoding time: 300 frames last 10 s, so
    // 5,000,000 bytes come to 4000 kbit/s.
    state.counters["kbit_per_s"] =
        double(bytes) * 8 / 1000 / (double(frames) / 30) / double(state.iterations());
}

// ffmpeg's libx264 over the same frames; the figure is ffmpeg's whole run.
void encode_x264(benchmark::State& state, std::uint32_t w, std::uint32_t h, std::uint32_t frames,
                 const char* threads) {
    const ScreenClip clip(w, h, frames);
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // An empty string means success. Otherwise it holds the message, and its scope keeps the
        // text alive for the SkipWithError call.
        if (const std::string failed = qy::bench::run_x264(clip, frames, threads); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    state.counters["ms_per_frame"] = seconds * 1000 / (double(frames) * double(state.iterations()));
}

// The clip lengths are 10 s at 1080p and 4 s at 4K, at 30 fps. Keep the frame counts of ours and
// the peer equal, or the rows measure different work.
void BM_encode_1080p_ours(benchmark::State& state) { encode_ours(state, 1920, 1080, 300); }
void BM_encode_1080p_x264(benchmark::State& state) { encode_x264(state, 1920, 1080, 300, "1"); }
void BM_encode_4k_ours(benchmark::State& state) { encode_ours(state, 3840, 2160, 120); }
void BM_encode_4k_x264(benchmark::State& state) { encode_x264(state, 3840, 2160, 120, nullptr); }

// One iteration is a whole clip, so the averaging happens over its frames, in ms_per_frame.
BENCHMARK(BM_encode_1080p_ours)->Name("h264_encode_1080p/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_1080p_x264)->Name("h264_encode_1080p/peer:x264-ultrafast")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_4k_ours)->Name("h264_encode_4k/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_4k_x264)->Name("h264_encode_4k/peer:x264-ultrafast")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
