// Copy All of an 8K capture with 200 annotations: what the command does
// (flatten the document, hand the picture to the system clipboard) until
// the clipboard owns the PNG, against flattening and encoding the same
// document alone. The clipboard answers no request before its PNG is made,
// so the end is when a TARGETS request (a few bytes) is answered; a second
// row goes on until another program has read the whole PNG.

#include "app/shell/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "capture_8k.hpp"
#include "core/render/render.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

namespace shell = qy::app::shell;
namespace core = qy::core;
using Clock = std::chrono::steady_clock;

std::size_t xclip_out_size(const char* target) {
    auto done = shell::child_process::run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    return done && done->success() ? done->out.size() : 0;
}

void copy_all(benchmark::State& state, const char* target) {
    qy::bench::use_display();
    const auto& doc = qy::bench::capture_8k_200();
    shell::Clipboard clipboard;
    if (!clipboard.available()) {
        state.SkipWithError("no X server");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!clipboard.set_image(core::render::flatten(doc))) {
            state.SkipWithError("set_image failed");
            return;
        }
        bytes = xclip_out_size(target);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (bytes == 0) {
            state.SkipWithError("xclip received nothing");
            return;
        }
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void flatten_and_encode(benchmark::State& state) {
    const auto& doc = qy::bench::capture_8k_200();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto png = shell::encode_clipboard_png(core::render::flatten(doc)).value();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}

// How long the caller (the GUI thread in the program) waits in set_image
// for a flattened picture: taking the clipboard, not making the PNG.
void hand_over(benchmark::State& state) {
    qy::bench::use_display();
    const auto flat = core::render::flatten(qy::bench::capture_8k_200());
    shell::Clipboard clipboard;
    if (!clipboard.available()) {
        state.SkipWithError("no X server");
        return;
    }
    for (auto _ : state) {
        auto picture = flat;  // outside the timing: the program moves its own in
        const auto start = Clock::now();
        const bool taken = clipboard.set_image(std::move(picture));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!taken) {
            state.SkipWithError("set_image failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK(hand_over)
    ->Name("CopyAll8K200/set_image_wait")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_all, owned, "TARGETS")
    ->Name("CopyAll8K200/clipboard/ours")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_all, read, "image/png")
    ->Name("CopyAll8K200/read_by_xclip")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(flatten_and_encode)
    ->Name("CopyAll8K200/clipboard/peer:flatten_encode")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
