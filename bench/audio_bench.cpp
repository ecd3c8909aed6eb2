// Finishing a recording's audio: mixing two 10-minute tracks (48 kHz stereo
// and 44.1 kHz mono) against sox mixing the same files (the mono one
// resampled and made stereo on the way in, as sox cannot mix other rates),
// and noise reduction of 10 minutes of 48 kHz mono against ffmpeg's
// high-pass and gate. Each row also reports its peak memory.

#include "capture/video/audio/mix.hpp"
#include "capture/video/denoise.hpp"
#include "capture/video/wav.hpp"
#include "peak_memory.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace wav = qy::capture::video::wav;
using qy::bench::run_peer;
using qy::capture::video::audio::AudioTrack;

constexpr std::uint32_t k_seconds = 600;

// The tracks and outputs (about 300 MB), removed at exit.
const fs::path& bench_dir() {
    static const qy::bench::ScratchDir dir("audio");
    return dir.path();
}

// A tone that comes and goes over quiet noise, like speech over a room.
AudioTrack make_track(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                      double hz) {
    const fs::path path = bench_dir() / name;
    const std::uint64_t frames = std::uint64_t{k_seconds} * rate;
    if (!fs::exists(path)) {
        auto writer = QY_MUST(wav::WavWriter::create(path, {channels, rate, 16, wav::SampleFormat::Int}));
        std::uint32_t noise = 1;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const bool talking = (f / (rate / 2)) % 3 != 0;
            const double tone = talking ? 9000 * std::sin(2 * std::numbers::pi * hz * double(f) / rate) : 0;
            for (std::uint16_t c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double s = tone + static_cast<int>(noise >> 24) - 128;
                QY_MUST(writer.write_sample(static_cast<std::int16_t>(std::lround(s))));
            }
        }
        QY_MUST(writer.finalize());
    }
    return {path, frames, rate, channels};
}

const AudioTrack& screen_track() {
    static const AudioTrack t = make_track("system.wav", 48000, 2, 440);
    return t;
}
const AudioTrack& mic_track() {
    static const AudioTrack t = make_track("mic.wav", 44100, 1, 220);
    return t;
}
const AudioTrack& mic_48k_track() {
    static const AudioTrack t = make_track("mic48.wav", 48000, 1, 220);
    return t;
}

double added_peak_mib(const std::function<void()>& work) {
    const long kib = qy::bench::added_peak_kib(work);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

void mix_ours(benchmark::State& state) {
    const AudioTrack tracks[] = {screen_track(), mic_track()};
    const fs::path out = bench_dir() / "mix-ours.wav";
    for (auto _ : state) {
        auto mixed = qy::capture::video::audio::mix_tracks(tracks, out);
        if (!mixed) state.SkipWithError(mixed.error().to_string().c_str());
        benchmark::DoNotOptimize(mixed);
    }
    state.counters["peak_mib"] =
        added_peak_mib([&] { (void)qy::capture::video::audio::mix_tracks(tracks, out); });
}
BENCHMARK(mix_ours)->Name("audio_mix/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void mix_sox(benchmark::State& state) {
    const fs::path out = bench_dir() / "mix-sox.wav";
    const std::string resampled =
        fmt::format("|sox {} -p rate -q 48000 channels 2", mic_track().path.string());
    double peak = 0;
    for (auto _ : state) {
        peak = run_peer({"sox", "-m", screen_track().path.string(), resampled, out.string()});
        if (peak < 0) state.SkipWithError("sox failed (is it installed?)");
    }
    state.counters["peak_mib"] = peak;
}
BENCHMARK(mix_sox)->Name("audio_mix/peer:sox")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Each run starts from the same recorded track: the copy is not timed.
void denoise_ours(benchmark::State& state) {
    const fs::path work = bench_dir() / "denoise-ours.wav";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(mic_48k_track().path, work, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto done = qy::capture::video::denoise::reduce_noise_wav(work);
        if (!done) state.SkipWithError(done.error().to_string().c_str());
    }
    state.counters["peak_mib"] =
        added_peak_mib([&] { (void)qy::capture::video::denoise::reduce_noise_wav(work); });
}
BENCHMARK(denoise_ours)->Name("audio_denoise/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void denoise_ffmpeg(benchmark::State& state) {
    const fs::path out = bench_dir() / "denoise-ffmpeg.wav";
    double peak = 0;
    for (auto _ : state) {
        peak = run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mic_48k_track().path.string(),
                         "-af", "highpass=f=80,agate", out.string()});
        if (peak < 0) state.SkipWithError("ffmpeg failed (is it installed?)");
    }
    state.counters["peak_mib"] = peak;
}
BENCHMARK(denoise_ffmpeg)
    ->Name("audio_denoise/peer:ffmpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
