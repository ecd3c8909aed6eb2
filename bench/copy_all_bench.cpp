// Copy All of an 8K capture with 200 annotations: what the command does
// (flatten the document, hand the picture to the system clipboard) until
// the clipboard owns the PNG, against flattening and encoding the same
// document alone. The clipboard answers no request before its PNG is made,
// so the end is when a TARGETS request from a connection of this process
// is answered with image/png; a second row goes on until another program
// (xclip) has read the whole PNG.

#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "capture_8k.hpp"
#include "clipboard_rounds.hpp"
#include "core/render/render.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

namespace shell = qy::app::shell;
namespace core = qy::core;
using Clock = std::chrono::steady_clock;

void copy_all(benchmark::State& state, bool read_by_xclip) {
    qy::bench::use_display();
    const auto& doc = qy::bench::capture_8k_200();
    shell::Clipboard clipboard;
    if (!clipboard.available()) {
        state.SkipWithError("no X server");
        return;
    }
    qy::bench::ClipboardProbe probe;
    const std::size_t bytes = qy::bench::time_rounds(state, "the clipboard did not serve the PNG", [&] {
        if (!clipboard.set_image(core::render::flatten(doc))) return std::size_t{0};
        return read_by_xclip ? qy::bench::xclip_out_size("image/png") : probe.png_offered();
    });
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void flatten_and_encode(benchmark::State& state) {
    const auto& doc = qy::bench::capture_8k_200();
    const std::size_t bytes = qy::bench::time_rounds(state, "encoding failed", [&] {
        auto png = shell::encode_clipboard_png(core::render::flatten(doc));
        return png ? std::move(*png) : std::vector<std::uint8_t>();
    });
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
BENCHMARK_CAPTURE(copy_all, owned, false)
    ->Name("CopyAll8K200/clipboard/ours")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_all, read, true)
    ->Name("CopyAll8K200/read_by_xclip")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(flatten_and_encode)
    ->Name("CopyAll8K200/clipboard/peer:flatten_encode")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
