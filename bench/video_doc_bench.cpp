// The video document's background work: filling the 24 filmstrip
// thumbnails of a 10-minute 1080p30 recording against 24 runs of ffmpeg
// seeking to the same times and scaling to 128×72, and the whole GIF worker
// (10 s of 1080p to 800 px at 12 fps) against ffmpeg's two-pass
// palettegen/paletteuse, with its default scaler and with Lanczos. The recordings are made by our encoder once and
// kept in the build folder.

#include "app/video/filmstrip.hpp"
#include "app/video/save_video.hpp"
#include "capture/video/edit/encode_sink.hpp"
#include "peer_process.hpp"
#include "screen_clip.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using qy::core::RgbaImage;

// Kept beside the benchmark program, so later runs skip the encoding.
fs::path cache_dir() {
    std::error_code ec;
    const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path() / "video-cache";
    fs::create_directories(dir, ec);
    return dir;
}

// `seconds` of the screen clip at 1080p30 from our encoder.
fs::path encoded(const std::string& name, std::uint32_t seconds) {
    const fs::path out = cache_dir() / name;
    if (fs::exists(out)) return out;
    const std::uint32_t frames = seconds * 30;
    const qy::bench::ScreenClip clip(1920, 1080, frames);
    const fs::path part = cache_dir() / ("part-" + name);
    auto sink = qy::capture::video::edit::EncodeSink::create(part, 1920, 1080, 30, 30000);
    if (!sink) return {};
    RgbaImage frame = QY_MUST(RgbaImage::create(1920, 1080));
    for (std::uint32_t i = 0; i < frames; ++i) {
        clip.frame(i, frame.data());
        if (!sink->push(frame, 1000, false)) return {};
    }
    auto writer = std::move(*sink).finish();
    if (!writer || !writer->write_file(part, qy::capture::video::mp4::Flavour::Mp4)) return {};
    fs::rename(part, out);
    return out;
}

// Ten minutes: a minute of ours played ten times over, the samples copied
// by ffmpeg (the groups of pictures stay ours).
fs::path ten_minutes() {
    static const fs::path path = [] {
        const fs::path out = cache_dir() / "ten-minutes-1080p30.mp4";
        if (fs::exists(out)) return out;
        const fs::path minute = encoded("minute-1080p30.mp4", 60);
        if (minute.empty()) return fs::path{};
        const fs::path part = cache_dir() / "part-ten-minutes.mp4";
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "9", "-i",
                                 minute.string(), "-c", "copy", part.string()}) < 0)
            return fs::path{};
        fs::rename(part, out);
        return out;
    }();
    return path;
}

constexpr std::uint64_t k_ten_minute_frames = 10 * 60 * 30;

void BM_filmstrip_ours(benchmark::State& state) {
    const fs::path movie = ten_minutes();
    if (movie.empty()) return state.SkipWithError("could not make the recording");
    for (auto _ : state) {
        qy::app::video_tab::FilmstripSlots slots;
        qy::app::video_tab::fill_filmstrip(movie, k_ten_minute_frames, slots, {});
        if (!slots.images[23]) return state.SkipWithError("a thumbnail is missing");
    }
}

void BM_filmstrip_ffmpeg(benchmark::State& state) {
    const fs::path movie = ten_minutes();
    if (movie.empty()) return state.SkipWithError("could not make the recording");
    for (auto _ : state)
        for (std::size_t i = 0; i < qy::app::video_tab::k_filmstrip_slots; ++i) {
            const double t = static_cast<double>(qy::app::video_tab::filmstrip_frame(i, k_ten_minute_frames)) / 30.0;
            if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-ss", fmt::format("{:.6f}", t), "-i",
                                     movie.string(), "-frames:v", "1", "-vf", "scale=128:72", "-f", "null",
                                     "-"}) < 0)
                return state.SkipWithError("ffmpeg failed");
        }
}

fs::path gif_source() {
    static const fs::path path = encoded("ten-seconds-1080p30.mp4", 10);
    return path;
}

const fs::path& gif_dir() {
    static const qy::bench::ScratchDir dir("video-gif");
    return dir.path();
}

void BM_gif_worker_ours(benchmark::State& state) {
    const fs::path source = gif_source();
    if (source.empty()) return state.SkipWithError("could not make the recording");
    qy::app::video_tab::GifSettings settings;  // 800 px, 12 fps, looping, dithered
    for (auto _ : state)
        if (auto made = qy::app::video_tab::export_gif(source, gif_dir() / "ours.gif", settings); !made)
            return state.SkipWithError(made.error().to_string().c_str());
    state.counters["bytes"] = static_cast<double>(fs::file_size(gif_dir() / "ours.gif"));
}

// `scale` names ffmpeg's scaler: its default (bicubic, softer than ours,
// so its GIF compresses better) or the three-lobe Lanczos the worker uses.
void BM_gif_worker_ffmpeg(benchmark::State& state, const char* scale) {
    const fs::path source = gif_source();
    if (source.empty()) return state.SkipWithError("could not make the recording");
    const fs::path out = gif_dir() / "ffmpeg.gif";
    const std::string filter = fmt::format("fps=12,{},split[a][b];[a]palettegen[p];[b][p]paletteuse", scale);
    for (auto _ : state)
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-vf", filter,
                                 out.string()}) < 0)
            return state.SkipWithError("ffmpeg failed");
    state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

}  // namespace

BENCHMARK(BM_filmstrip_ours)->Name("filmstrip/ours")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_filmstrip_ffmpeg)->Name("filmstrip/peer:ffmpeg")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gif_worker_ours)->Name("video_gif_worker/ours")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_gif_worker_ffmpeg, bicubic, "scale=800:-1")->Name("video_gif_worker/peer:ffmpeg")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_gif_worker_ffmpeg, lanczos, "scale=800:-1:flags=lanczos")->Name("video_gif_worker/peer:ffmpeg-lanczos")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
