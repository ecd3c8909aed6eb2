// A full capture of a 3840x2160 Wayland output through wlr-screencopy,
// against grim writing a PPM of the same output to /dev/null (one grim run
// is one screenshot, start-up included, as a user runs it). scripts/bench.sh
// starts the headless sway and names its socket in QY_BENCH_WAYLAND_DISPLAY.

#include "capture/platform/wayland/wayland_backend.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives the socket name, or nullptr after the run has been marked as skipped, so a caller must
// return at once on null. An unset variable and an empty one are treated alike.
const char* bench_socket(benchmark::State& state) {
    const char* d = std::getenv("QY_BENCH_WAYLAND_DISPLAY");
    if (!d || !*d)
        state.SkipWithError("QY_BENCH_WAYLAND_DISPLAY is not set (scripts/bench.sh starts sway)");
    return (d && *d) ? d : nullptr;
}

void BM_WaylandFullCapture_ours(benchmark::State& state) {
    const char* socket = bench_socket(state);
    if (!socket) return;
    qy::capture::platform::wayland::WaylandBackend backend;
    // The other rows run under X11: the compositor is named only while
    // connecting.
    const char* old = std::getenv("WAYLAND_DISPLAY");
    // Copied because a later setenv may invalidate the text getenv returned. From here on, old
    // only tells whether the variable existed.
    const std::string saved = old ? old : "";
    setenv("WAYLAND_DISPLAY", socket, 1);
    auto list = backend.list_monitors();
    // Put back before the result is checked, so the early return below also leaves the environment
    // as it was. A variable that did not exist is removed, not set to an empty string.
    if (old) setenv("WAYLAND_DISPLAY", saved.c_str(), 1); else unsetenv("WAYLAND_DISPLAY");
    if (!list || list->empty()) {
        state.SkipWithError(list ? "no outputs" : list.error().to_string().c_str());
        return;
    }
    const auto output = list->front();
    for (auto _ : state) {
        auto img = backend.capture_monitor(output);
        // Another width would make the size in the row's name wrong, so it ends the run just as a
        // failed capture does.
        if (!img || img->width() != 3840) {
            state.SkipWithError(img ? "the output is not 3840 wide" : img.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(img->data());
    }
    // A rate counter is divided by the elapsed time: 50 iterations in 2 seconds show as 25.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaylandFullCapture_ours)
    ->Name("wayland_capture_full_3840x2160/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_WaylandFullCapture_grim(benchmark::State& state) {
    const char* socket = bench_socket(state);
    if (!socket) return;
    const std::string wd = std::string("WAYLAND_DISPLAY=") + socket;
    std::vector<char*> env = {const_cast<char*>(wd.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                              nullptr};
    std::vector<std::string> argv = {"grim", "-t", "ppm", "-"};
    std::vector<char*> args;
    // These pointers borrow from argv, which must not change until the last spawn. The list needs
    // a closing null.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // Waiting inside the loop puts the whole life of the process into the measured time. A
        // child ended by a signal fails WIFEXITED and counts as a failure.
        if (posix_spawnp(&pid, "grim", &fa, nullptr, args.data(), env.data()) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("grim failed");
            // Leaves the loop without returning, so the file actions are still destroyed.
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaylandFullCapture_grim)
    ->Name("wayland_capture_full_3840x2160/peer:grim")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
