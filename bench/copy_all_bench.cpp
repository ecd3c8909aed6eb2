// Copy All of an 8K capture with 200 annotations: what the command does
// (flatten the document, hand the picture to the system clipboard) until
// the clipboard owns the PNG, against flattening and encoding the same
// document alone. The clipboard answers no request before its PNG is made,
// so the end is when a TARGETS request (a few bytes) is answered; a second
// row goes on until another program has read the whole PNG.

#include "app/shell/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "core/document.hpp"
#include "core/render/render.hpp"
#include "core/tools.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

extern char** environ;

namespace {

namespace shell = qy::app::shell;
namespace core = qy::core;
using Clock = std::chrono::steady_clock;

// A private Xvfb unless a display is given (the bench script gives one).
struct PrivateDisplay {
    pid_t xvfb = 0;
    PrivateDisplay() {
        if (const char* d = std::getenv("QY_BENCH_DISPLAY"); d && *d) ::setenv("DISPLAY", d, 1);
        if (const char* d = std::getenv("DISPLAY"); d && *d) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~PrivateDisplay() {
        if (xvfb > 0) {
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
    }
};

// An 8K screen (panels, text-like marks, a noisy photo) with 200 arrows,
// boxes, texts and step markers spread over it.
const core::Document& capture() {
    static const core::Document doc = [] {
        const std::uint32_t w = 7680, h = 4320;
        auto img = core::RgbaImage::create(w, h).value();
        std::mt19937 rng(5);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = img.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t v = 245;
                if (x < 600) v = 40;
                if ((y % 28) >= 8 && (y % 28) < 22 && (x % 900) < 760 && (x * 7 + y * 3) % 11 < 3)
                    v = x < 600 ? 220 : 30;
                std::uint8_t r = v, g = v, b = v;
                if (x > 4800 && y > 2000) {
                    r = static_cast<std::uint8_t>((x / 9 + y / 13) % 200 + (rng() & 15));
                    g = static_cast<std::uint8_t>((x / 17) % 180 + (rng() & 15));
                    b = static_cast<std::uint8_t>((y / 11) % 160 + (rng() & 15));
                }
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = b;
                row[4 * x + 3] = 255;
            }
        }
        auto d = core::Document::create(std::move(img));
        const core::Tool kinds[] = {core::Tool::arrow, core::Tool::shape, core::Tool::text,
                                    core::Tool::step};
        for (int i = 0; i < 200; ++i) {
            auto o = core::tools::default_proto(kinds[i % 4]).value();
            const float x = 200.0f + static_cast<float>((i * 577) % 7000);
            const float y = 150.0f + static_cast<float>((i * 331) % 3900);
            if (auto* t = std::get_if<core::TextObj>(&o.kind)) t->text = "Note " + std::to_string(i);
            o.kind.set_rect({x, y, 260, 120});
            d.add_object(std::move(o));
        }
        return d;
    }();
    return doc;
}

std::size_t xclip_out_size(const char* target) {
    auto done = shell::child_process::run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    return done && done->success() ? done->out.size() : 0;
}

void copy_all(benchmark::State& state, const char* target) {
    static PrivateDisplay display;
    const auto& doc = capture();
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
    const auto& doc = capture();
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

}  // namespace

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
