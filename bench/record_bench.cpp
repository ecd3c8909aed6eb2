// A 30 s 1080p30 recording of a moving scene on the benchmark's Xvfb with
// the pointer, clicks and audio on (a pipe source for the microphone, the
// null sink's monitor for the system audio, when scripts/bench.sh's
// PulseAudio runs), against ffmpeg's x11grab with libx264 (ultrafast) on
// the same region for the same time, recording the same two audio sources
// mixed into AAC as ours ends up. Both run on 4 cores (or
// QY_BENCH_RECORD_CORES). The figure paired is CPU time per frame period
// of the movie (its duration times the rate: ffmpeg's MP4 output repeats
// frames to a constant rate, ours lengthens a sample instead), ours with
// the programs it waits for (ffmpeg's audio mux); the counters add the
// skipped frame periods, the peak memory and, for ours, the time from stop
// to the file. Our skipped periods are the periods the capture thread took
// no frame in (it composes one frame a period at most, asking for the
// pointer once each time); the file's samples are fewer still, as a frame
// the same as the one before (the scene painted late) makes no sample.

#include "capture/pulse_fixtures.hpp"
#include "capture/screen/pointer.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "peak_memory.hpp"
#include "peer_process.hpp"
#include "screen_clip.hpp"

#include <benchmark/benchmark.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace recorder = qy::capture::video::recorder;

constexpr std::uint32_t k_width = 1920, k_height = 1080, k_fps = 30;
constexpr auto k_length = 30s;
// QY_BENCH_RECORD_CORES=2 runs both on two cores, as a small laptop has.
const int k_cores = [] {
    const char* v = std::getenv("QY_BENCH_RECORD_CORES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 4;
}();

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The scene: a window over the region showing the screen clip (a document
// scrolling under a moving pointer) at 30 frames a second, drawn by this
// program started again (so its work is not counted as ours). The frames go
// to the server through shared memory, so the 8 MB of a frame cost the
// server one copy rather than a socket's worth of requests.
void paint_scene() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {1};  // override-redirect: exactly over the region
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, k_width, k_height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, win);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, nullptr);
    const std::uint32_t frames = 300;
    const qy::bench::ScreenClip clip(k_width, k_height, frames);
    const std::size_t bytes = std::size_t{k_width} * k_height * 4;
    std::vector<std::uint8_t> frame(bytes);
    std::uint8_t* shared = nullptr;
    xcb_shm_seg_t seg = 0;
    if (const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600); id >= 0) {
        void* addr = shmat(id, nullptr, 0);
        seg = xcb_generate_id(c);
        xcb_generic_error_t* err = addr == reinterpret_cast<void*>(-1)
                                       ? nullptr
                                       : xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0));
        shmctl(id, IPC_RMID, nullptr);
        if (addr != reinterpret_cast<void*>(-1) && !err) shared = static_cast<std::uint8_t*>(addr);
        std::free(err);
    }
    constexpr std::uint32_t k_strip = 32;
    const auto begun = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; !xcb_connection_has_error(c); ++i) {
        if (shared) {
            clip.frame(static_cast<std::uint32_t>(i % frames), shared);
            xcb_shm_put_image(c, win, gc, k_width, k_height, 0, 0, k_width, k_height, 0, 0, 24,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
        } else {
            clip.frame(static_cast<std::uint32_t>(i % frames), frame.data());
            for (std::uint32_t y = 0; y < k_height; y += k_strip)
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, k_width, k_strip, 0,
                              static_cast<std::int16_t>(y), 0, 24, k_width * k_strip * 4,
                              frame.data() + std::size_t{y} * k_width * 4);
        }
        // A round trip, so the server has drawn this frame before the next
        // is written.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // In nanoseconds: in whole seconds the division painted 30 frames
        // back to back and then nothing for the rest of each second.
        std::this_thread::sleep_until(begun + std::chrono::nanoseconds(1s) * (i + 1) / k_fps);
    }
}

// Started with QY_RECORD_SCENE set, the program paints and does nothing else.
const bool k_is_scene = [] {
    if (!std::getenv("QY_RECORD_SCENE")) return false;
    paint_scene();
    ::_exit(0);
}();

class Scene {
public:
    Scene() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back("QY_RECORD_SCENE=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (posix_spawn(&m_pid, self, nullptr, nullptr, argv, envp.data()) != 0) m_pid = -1;
        // Give it time to show its first frames.
        std::this_thread::sleep_for(1s);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

// Runs the rest of the calling thread (and the threads and programs it
// starts) on the first `n` cores it may use.
class FewCores {
public:
    explicit FewCores(int n) {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &few);
                ++taken;
            }
        sched_setaffinity(0, sizeof few, &few);
    }
    ~FewCores() { sched_setaffinity(0, sizeof m_saved, &m_saved); }

private:
    cpu_set_t m_saved;
};

long rss_kib() { return qy::bench::status_kib("VmRSS"); }

// The frame periods a recording skipped, and when the first of them was.
struct Skips {
    long periods = 0;
    double first_at_s = -1;
};

// The capture thread's frames, counted where it asks for the pointer: one
// query for the position and the buttons, as without the stand-ins.
struct ComposedFrames {
    std::vector<std::chrono::steady_clock::time_point> at;
    qy::capture::screen::PointerState last;

    void hook(qy::capture::video::recorder::CaptureEnv& env) {
        at.reserve(std::size_t{k_fps} * (k_length.count() + 10));
        env.cursor_position = [this] {
            at.push_back(std::chrono::steady_clock::now());
            last = qy::capture::screen::pointer_state();
            return last.position;
        };
        env.mouse_buttons = [this] { return last.buttons; };
    }
    // Read once the capture thread has ended: the periods without a frame,
    // and the first gap of more than two periods (frames of neighbouring
    // periods lie less than two apart).
    Skips skips(double periods) const {
        Skips s;
        s.periods = std::max(0L, std::lround(periods) - static_cast<long>(at.size()));
        for (std::size_t i = 1; i < at.size(); ++i)
            if (std::chrono::duration<double>(at[i] - at[i - 1]).count() * k_fps > 2.0) {
                s.first_at_s = std::chrono::duration<double>(at[i - 1] - at[0]).count();
                break;
            }
        return s;
    }
};

// Every video sample but the last that lasts more than one period (the last
// one reaches to the stop, which falls anywhere in a period).
std::optional<Skips> long_samples(const std::filesystem::path& file) {
    const auto probe = qy::core::child_process::run(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
    if (!probe || !probe->success()) return std::nullopt;
    std::vector<std::pair<double, double>> packets;  // start, length (s)
    std::istringstream lines(probe->out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + comma + 1));
    }
    if (packets.empty()) return std::nullopt;
    Skips s;
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
        const long n = std::lround(packets[i].second * k_fps);
        if (n <= 1) continue;
        if (s.periods == 0) s.first_at_s = packets[i].first;
        s.periods += n - 1;
    }
    return s;
}

bool use_bench_display(benchmark::State& state) {
    const char* d = std::getenv("QY_BENCH_DISPLAY");
    if (!d || !*d) {
        state.SkipWithError("QY_BENCH_DISPLAY is not set (scripts/bench.sh starts the Xvfb)");
        return false;
    }
    ::setenv("DISPLAY", d, 1);
    return true;
}

void BM_record_ours(benchmark::State& state) {
    if (!use_bench_display(state)) return;
    const qy::bench::ScratchDir dir("record");
    const bool audio = qy::capture::test::pulse_unavailable().empty();
    std::optional<qy::capture::test::PipeMicrophone> microphone;
    if (audio) microphone.emplace(dir.path(), 1000, 48000, 1);
    const Scene scene;
    for (auto _ : state) {
        const FewCores cores(k_cores);
        recorder::RecordOptions options;
        options.output = dir.path() / "clip.mp4";
        options.region = {0, 0, k_width, k_height};
        options.fps = k_fps;
        options.record_cursor = true;
        options.highlight_clicks = true;
        if (audio) {
            options.microphone_device = "QyTestMic";
            options.system_audio = true;
        }
        // Resident memory sampled while recording, above what was there.
        const long base = rss_kib();
        std::atomic<long> peak{base};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done.load()) {
                peak.store(std::max(peak.load(), rss_kib()));
                std::this_thread::sleep_for(20ms);
            }
        });
        rusage before{}, after{};
        rusage children_before{}, children_after{};
        getrusage(RUSAGE_SELF, &before);
        getrusage(RUSAGE_CHILDREN, &children_before);
        ComposedFrames composed;
        recorder::PipelineEnv env;
        composed.hook(env.capture);
        auto rec = recorder::Recorder::start(options, std::move(env));
        if (!rec) {
            done.store(true);
            sampler.join();
            state.SkipWithError(rec.error().to_string().c_str());
            return;
        }
        std::this_thread::sleep_for(k_length);
        const auto stopping = std::chrono::steady_clock::now();
        auto info = rec->stop();
        const auto stopped = std::chrono::steady_clock::now();
        getrusage(RUSAGE_SELF, &after);
        getrusage(RUSAGE_CHILDREN, &children_after);
        done.store(true);
        sampler.join();
        if (!info || info->frames == 0) {
            state.SkipWithError(info ? "no frames" : info.error().to_string().c_str());
            return;
        }
        const double cpu = seconds_of(after.ru_utime) - seconds_of(before.ru_utime) +
                           seconds_of(after.ru_stime) - seconds_of(before.ru_stime) +
                           seconds_of(children_after.ru_utime) -
                           seconds_of(children_before.ru_utime) +
                           seconds_of(children_after.ru_stime) -
                           seconds_of(children_before.ru_stime);
        const double periods =
            std::chrono::duration<double>(info->duration).count() * k_fps;
        const auto longer = long_samples(info->path);
        if (!longer) {
            state.SkipWithError("ffprobe could not read the recording");
            return;
        }
        const Skips skips = composed.skips(periods);
        state.SetIterationTime(cpu / periods);
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / periods;
        state.counters["frames"] = double(info->frames);
        state.counters["composed"] = double(composed.at.size());
        state.counters["periods"] = periods;
        state.counters["long_sample_periods"] = double(longer->periods);
        state.counters["skipped_pct"] = 100.0 * double(skips.periods) / periods;
        state.counters["skipped_periods"] = double(skips.periods);
        state.counters["first_skip_s"] = skips.first_at_s;
        state.counters["peak_mib"] = double(peak.load() - base) / 1024.0;
        state.counters["stop_to_file_ms"] =
            std::chrono::duration<double, std::milli>(stopped - stopping).count();
        state.counters["audio"] = info->has_audio ? 1 : 0;
    }
}

// The peer run: its CPU time, peak memory, and the frames it wrote.
void BM_record_ffmpeg(benchmark::State& state) {
    if (!use_bench_display(state)) return;
    const qy::bench::ScratchDir dir("record-ffmpeg");
    const std::string output = (dir.path() / "clip.mp4").string();
    const std::string display = std::string(std::getenv("QY_BENCH_DISPLAY")) + "+0,0";
    const bool audio = qy::capture::test::pulse_unavailable().empty();
    std::optional<qy::capture::test::PipeMicrophone> microphone;
    if (audio) microphone.emplace(dir.path(), 1000, 48000, 1);
    const Scene scene;
    for (auto _ : state) {
        const FewCores cores(k_cores);
        const std::string length = std::to_string(k_length.count());
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate",
            std::to_string(k_fps), "-video_size", fmt::format("{}x{}", k_width, k_height), "-t",
            length, "-i", display};
        if (audio)
            args.insert(args.end(),
                        {"-f", "pulse", "-t", length, "-i", fmt::format("qy_mic_{}", ::getpid()),
                         "-f", "pulse", "-t", length, "-i", "@DEFAULT_MONITOR@",
                         "-filter_complex", "[1:a][2:a]amix=inputs=2[a]", "-map", "0:v",
                         "-map", "[a]", "-c:a", "aac", "-b:a", "160k"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", output});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("ffmpeg not found");
            return;
        }
        int status = 0;
        rusage used{};
        while (wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg x11grab failed");
            return;
        }
        const auto count = qy::core::child_process::run(
            {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
             "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", output});
        const double frames = count && count->success() ? std::atof(count->out.c_str()) : 0;
        if (frames <= 0) {
            state.SkipWithError("ffprobe could not count the frames");
            return;
        }
        // A constant rate: one packet a period.
        const double cpu = seconds_of(used.ru_utime) + seconds_of(used.ru_stime);
        state.SetIterationTime(cpu / frames);
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
        state.counters["frames"] = frames;
        state.counters["audio"] = audio ? 1 : 0;
        state.counters["skipped_pct"] =
            100.0 * (1.0 - frames / double(k_fps * k_length.count()));
        state.counters["peak_mib"] = double(used.ru_maxrss) / 1024.0;
    }
}

BENCHMARK(BM_record_ours)
    ->Name("record_1080p30/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_ffmpeg)
    ->Name("record_1080p30/peer:ffmpeg-x11grab-x264")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
