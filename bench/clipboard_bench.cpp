// Copying an 8K picture to the clipboard until another program (xclip) has
// every byte of its PNG, against xclip itself serving the same PNG file.
// Both rows time from the start of the copy to the end of `xclip -o`.

#include "app/shell/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "core/pixels.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace shell = qy::app::shell;
using Clock = std::chrono::steady_clock;

// A private Xvfb while the benchmarks run, unless a display is given.
struct Display {
    pid_t xvfb = 0;
    Display() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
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
    ~Display() {
        if (xvfb > 0) {
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
    }
};

Display& display() {
    static Display d;
    return d;
}

// An 8K screen as people copy it: flat panels, lines of small glyph-like
// marks, a gradient and a photo-like noisy region.
const qy::core::RgbaImage& picture() {
    static const qy::core::RgbaImage image = [] {
        const std::uint32_t w = 7680, h = 4320;
        auto img = qy::core::RgbaImage::create(w, h).value();
        std::mt19937 rng(11);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = img.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t r, g, b;
                if (x < 600) {  // sidebar
                    r = g = b = 40;
                } else if (y < 120) {  // toolbar gradient
                    r = static_cast<std::uint8_t>(30 + x * 40 / w);
                    g = 34;
                    b = static_cast<std::uint8_t>(60 + y / 3);
                } else if (x > 4800 && y > 2000) {  // a photo
                    r = static_cast<std::uint8_t>((x / 9 + y / 13) % 200 + (rng() & 15));
                    g = static_cast<std::uint8_t>((x / 17) % 180 + (rng() & 15));
                    b = static_cast<std::uint8_t>((y / 11) % 160 + (rng() & 15));
                } else {
                    r = g = b = 245;  // document background
                }
                // Text: rows of glyph-like marks on the panels.
                const bool text_line = (y % 28) >= 8 && (y % 28) < 22;
                if (text_line && !(x > 4800 && y > 2000) && (x % 900) < 760 && ((x * 7 + y * 3) % 11 < 3) &&
                    ((x / 9 + y / 28) % 5 != 0)) {
                    const std::uint8_t ink = x < 600 ? 220 : 30;
                    r = g = b = ink;
                }
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = b;
                row[4 * x + 3] = 255;
            }
        }
        return img;
    }();
    return image;
}

std::size_t xclip_out_size() {
    auto done = shell::child_process::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    return done && done->success() ? done->out.size() : 0;
}

xcb_window_t clipboard_owner(xcb_connection_t* c, xcb_atom_t clipboard) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const xcb_window_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

void ours(benchmark::State& state) {
    display();
    const auto& image = picture();
    shell::Clipboard clipboard;
    if (!clipboard.available()) {
        state.SkipWithError("no X server");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!clipboard.set_image(image)) {
            state.SkipWithError("set_image failed");
            return;
        }
        bytes = xclip_out_size();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (bytes == 0) {
            state.SkipWithError("xclip received nothing");
            return;
        }
    }
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}

void peer_xclip(benchmark::State& state) {
    display();
    // The very bytes our clipboard serves, so both rows move the same data.
    const auto png = shell::encode_clipboard_png(picture()).value();
    const fs::path file = fs::temp_directory_path() / "qy_clipboard_bench.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    const xcb_atom_t clipboard = atom ? atom->atom : 0;
    std::free(atom);
    const std::string path = file.string();
    for (auto _ : state) {
        const xcb_window_t before = clipboard_owner(c, clipboard);
        const auto start = Clock::now();
        const char* argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                              path.c_str(), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Once xclip owns the clipboard (one cheap round trip per check).
        bool owned = false;
        while (!owned && Clock::now() - start < std::chrono::seconds(20)) {
            const xcb_window_t owner = clipboard_owner(c, clipboard);
            owned = owner != 0 && owner != before;
        }
        const std::size_t bytes = xclip_out_size();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (bytes != png.size()) {
            state.SkipWithError("xclip did not serve the whole file");
            break;
        }
    }
    xcb_disconnect(c);
    fs::remove(file);
    state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
}

}  // namespace

BENCHMARK(ours)->Name("Clipboard8K/png/ours")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(peer_xclip)
    ->Name("Clipboard8K/png/peer:xclip")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

namespace {
// The part of the copy that is ours alone: the PNG the clipboard serves.
void encode_only(benchmark::State& state) {
    const auto& image = picture();
    for (auto _ : state) benchmark::DoNotOptimize(shell::encode_clipboard_png(image).value());
}
}  // namespace
BENCHMARK(encode_only)->Name("Clipboard8K/png_encode")->Iterations(5)->Unit(benchmark::kMillisecond);
