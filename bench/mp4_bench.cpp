// The movie writer: `write_file` of a 1 GiB payload against `cp` of a 1 GiB
// file in the same folder, `finish_in_place` of it against `write_file`, and
// the memory of an hour of 60 fps records.

#include "capture/video/mp4/writer.hpp"
#include "peak_memory.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qy::capture::video::mp4::Flavour;
using qy::capture::video::mp4::Mp4Writer;

constexpr std::size_t k_sample = 256 * 1024;
constexpr int k_gib_samples = 4096;  // 1 GiB of payload

// Removed at exit; never destroyed, so the exit handler can still read it.
const fs::path& bench_dir() {
    static const fs::path* dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "qy-mp4bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(bench_dir(), ec);
        });
        return new fs::path(tmpl);
    }();
    return *dir;
}

Mp4Writer gib_writer(const fs::path& output) {
    Mp4Writer w = QY_MUST(Mp4Writer::create(output, 1920, 1080, 60));
    w.set_parameter_sets(std::vector<std::uint8_t>{0x67, 0x64, 0, 40}, std::vector<std::uint8_t>{0x68});
    const std::vector<std::uint8_t> sample(k_sample, 0x5A);
    for (int i = 0; i < k_gib_samples; ++i) QY_MUST(w.write_video_sample(sample, 1, i % 60 == 0));
    return w;
}

void BM_write_file_ours(benchmark::State& state) {
    Mp4Writer w = gib_writer(bench_dir() / "ours.mp4");
    for (auto _ : state) QY_MUST(w.write_file(bench_dir() / "ours.mp4", Flavour::Mp4));
    fs::remove(bench_dir() / "ours.mp4");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k_sample * k_gib_samples);
}

void run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void BM_write_file_cp(benchmark::State& state) {
    const fs::path from = bench_dir() / "source.bin", to = bench_dir() / "copy.bin";
    run({"dd", "if=/dev/zero", "of=" + from.string(), "bs=1M", "count=1024", "status=none"});
    for (auto _ : state) run({"cp", from.string(), to.string()});
    fs::remove(from);
    fs::remove(to);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k_sample * k_gib_samples);
}

// cp leaves the copy in the page cache; the writer syncs its output.
void BM_write_file_cp_sync(benchmark::State& state) {
    const fs::path from = bench_dir() / "source.bin", to = bench_dir() / "copy.bin";
    run({"dd", "if=/dev/zero", "of=" + from.string(), "bs=1M", "count=1024", "status=none"});
    for (auto _ : state) {
        run({"cp", from.string(), to.string()});
        run({"sync", to.string()});
    }
    fs::remove(from);
    fs::remove(to);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k_sample * k_gib_samples);
}

void BM_finish_in_place_ours(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Mp4Writer w = gib_writer(bench_dir() / "inplace.mp4");
        // A recording's payload has long reached the disk when it stops.
        run({"sync", w.payload_path().string()});
        state.ResumeTiming();
        QY_MUST(std::move(w).finish_in_place(bench_dir() / "inplace.mp4", Flavour::Mp4));
    }
    fs::remove(bench_dir() / "inplace.mp4");
}

// One hour at 60 fps of small samples; the counter is what each record adds
// to the peak, the 1 MiB payload buffer taken off.
void BM_writer_memory(benchmark::State& state) {
    constexpr int k_samples = 216'000;
    long kib = 0;
    const fs::path hour = bench_dir() / "hour.mp4";  // made here, not in the child
    for (auto _ : state) {
        kib = qy::bench::added_peak_kib([&] {
            Mp4Writer w = QY_MUST(Mp4Writer::create(hour, 1920, 1080, 60));
            w.set_parameter_sets(std::vector<std::uint8_t>{0x67, 0x64, 0, 40},
                                 std::vector<std::uint8_t>{0x68});
            const std::vector<std::uint8_t> sample(16, 0x5A);
            for (int i = 0; i < k_samples; ++i) QY_MUST(w.write_video_sample(sample, 1, i % 120 == 0));
            QY_MUST(w.write_file(hour, Flavour::Mp4));
        });
    }
    fs::remove(hour);
    state.counters["bytes_per_sample"] = (static_cast<double>(kib) * 1024 - (1 << 20)) / k_samples;
}

}  // namespace

BENCHMARK(BM_write_file_ours)->Name("mp4_write_file/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_file_cp)->Name("mp4_write_file/peer:cp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_file_cp_sync)->Name("mp4_write_file/peer:cp+sync")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_finish_in_place_ours)->Name("mp4_finish_in_place/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_file_ours)->Name("mp4_finish_in_place/peer:write_file")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_writer_memory)->Name("mp4_writer_memory")->Unit(benchmark::kMillisecond)->Iterations(1);
