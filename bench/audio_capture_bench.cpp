// Recording audio: the CPU time of our recorder taking 48 kHz stereo from a
// PulseAudio pipe source into a WAV file for 60 s, against parecord writing
// the same source to WAV (the pipe source passes on its 70 s tone as fast
// as it is fed, so both get all of it); and the device list from its cache
// against one listing from the server. Needs the PulseAudio server of
// scripts/pulse.sh (PULSE_SERVER); without it the rows are skipped.

#include "capture/video/audio/recorder.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// Each capture row builds a PipeSource, which loads a server module and starts a child feeding it,
// lets a recorder run for k_length, and reports CPU seconds as the manual iteration time, so the
// time slept is not counted. Our recorder runs inside this process and is measured by the growth
// of the process's own usage; parecord is a child, measured by the usage wait4 hands back. The
// tone, the pipe and both recordings share work_dir. The device rows time one call per iteration
// on the ordinary clock.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qy::capture::video::audio;
using namespace std::chrono_literals;

constexpr auto k_length = 60s;

// An empty PULSE_SERVER counts as unset. This looks at the variable alone and does not try to
// connect.
bool have_server() {
    const char* s = std::getenv("PULSE_SERVER");
    return s && *s;
}

fs::path work_dir() {
    // The lambda runs on the first call, and later calls get the same path. The process id in the
    // name keeps two runs at once apart.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qy-bench-capture-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which is taken by value so they are writable and
    // stay alive until the spawn call returns.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, so any nonzero result becomes
    // -1. The child inherits this environment, PULSE_SERVER included.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// User and system time together: 1 s + 2 s and 300000 µs + 400000 µs give 3.7.
double user_sys_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A pipe source "qy_bench_mic" fed, by a child process, a tone somewhat
// longer than the recording.
struct PipeSource {
    std::string module;
    pid_t feeder = -1;

    PipeSource() {
        const fs::path raw = work_dir() / "tone.raw";
        if (!fs::exists(raw)) {
            std::ofstream out(raw, std::ios::binary);
            for (int i = 0; i < 48000 * 70; ++i) {
                // One period is 48 samples, so i = 12 gives the peak, 12000. The same value is
                // written twice, for left and right.
                const auto v = static_cast<std::int16_t>(
                    std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
                out.write(reinterpret_cast<const char*>(&v), 2);
                out.write(reinterpret_cast<const char*>(&v), 2);
            }
        }
        const fs::path fifo = work_dir() / "mic.fifo";
        if (FILE* p = popen(("pactl load-module module-pipe-source source_name=qy_bench_mic file=" +
                             fifo.string() +
                             " format=s16le rate=48000 channels=2 source_properties=device.description=QyBenchMic")
                                .c_str(),
                            "r")) {
            char buf[64] = {};
            // pactl prints the new module's index, kept for the unload in the destructor. With no
            // output the string stays empty and ok() is false.
            if (fgets(buf, sizeof buf, p)) module = buf;
            pclose(p);
        }
        while (!module.empty() && std::isspace(static_cast<unsigned char>(module.back())))
            module.pop_back();
        // The feeder starts after the module has loaded: with nothing yet at the pipe's path, the
        // shell's redirect would create a plain file there.
        if (!module.empty())
            feeder = spawn({"sh", "-c", "exec cat '" + raw.string() + "' > '" + fifo.string() + "'"});
    }
    ~PipeSource() {
        if (feeder > 0) {
            kill(feeder, SIGTERM);
            waitpid(feeder, nullptr, 0);
        }
        if (!module.empty()) (void)std::system(("pactl unload-module " + module).c_str());
    }
    bool ok() const { return !module.empty() && feeder > 0; }
};

void capture_ours(benchmark::State& state) {
    if (!have_server()) return state.SkipWithError("no PulseAudio server (PULSE_SERVER)");
    for (auto _ : state) {
        PipeSource source;
        if (!source.ok()) return state.SkipWithError("module-pipe-source did not load");
        auto paused = std::make_shared<std::atomic<bool>>(false);
        rusage before{}, after{};
        // Taken before the spawn and again after stop(), so starting up and finishing the file
        // both count. RUSAGE_SELF covers all threads of this process but not the running feeder
        // child.
        getrusage(RUSAGE_SELF, &before);
        // The microphone is picked by the description given to the module, while parecord below
        // uses the source name.
        auto pending = AudioRecorder::spawn(Microphone{"QyBenchMic"}, work_dir() / "ours.wav", paused);
        // A failed spawn is turned into the same Result type, so the one check below covers both
        // steps.
        auto rec = pending ? std::move(*pending).ready() : qy::Result<AudioRecorder>(pending.error());
        if (!rec) return state.SkipWithError(rec.error().to_string().c_str());
        std::this_thread::sleep_for(k_length);
        auto track = std::move(*rec).stop();
        getrusage(RUSAGE_SELF, &after);
        if (!track) return state.SkipWithError(track.error().to_string().c_str());
        state.SetIterationTime(user_sys_seconds(after) - user_sys_seconds(before));
        state.counters["seconds_recorded"] = static_cast<double>(track->frames) / 48000.0;
    }
}
BENCHMARK(capture_ours)->Name("audio_capture/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void capture_parecord(benchmark::State& state) {
    if (!have_server()) return state.SkipWithError("no PulseAudio server (PULSE_SERVER)");
    for (auto _ : state) {
        PipeSource source;
        if (!source.ok()) return state.SkipWithError("module-pipe-source did not load");
        const pid_t pid = spawn({"parecord", "--device=qy_bench_mic", "--file-format=wav",
                                 (work_dir() / "peer.wav").string()});
        if (pid < 0) return state.SkipWithError("parecord did not start");
        std::this_thread::sleep_for(k_length);
        kill(pid, SIGINT);  // parecord finishes its file on an interrupt
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.SetIterationTime(user_sys_seconds(usage));
    }
}
BENCHMARK(capture_parecord)->Name("audio_capture/peer:parecord")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void devices_cached(benchmark::State& state) {
    if (!have_server()) return state.SkipWithError("no PulseAudio server (PULSE_SERVER)");
    benchmark::DoNotOptimize(input_devices());  // fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(input_devices());
}
BENCHMARK(devices_cached)->Name("audio_input_devices/ours")->Unit(benchmark::kMicrosecond);

void devices_uncached(benchmark::State& state) {
    if (!have_server()) return state.SkipWithError("no PulseAudio server (PULSE_SERVER)");
    // The host is looked up in each iteration too, so its cost is part of this row.
    for (auto _ : state) benchmark::DoNotOptimize(list_input_devices(*default_host()));
}
BENCHMARK(devices_uncached)->Name("audio_input_devices/peer:uncached")->Unit(benchmark::kMicrosecond);

}  // namespace
