// Copying an 8K picture to the clipboard until another program (xclip) has
// every byte of its PNG, against xclip itself serving the same PNG file.
// Both rows time from the start of the copy to the end of `xclip -o`.

#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"
#include "capture_8k.hpp"
#include "clipboard_rounds.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace shell = qy::app::shell;
using Clock = std::chrono::steady_clock;
using qy::bench::screen_8k;

xcb_window_t clipboard_owner(xcb_connection_t* c, xcb_atom_t clipboard) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const xcb_window_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

// Offers the picture on the clipboard once a round and times until xclip has
// read the whole PNG.
template <class Picture>
void offer_rounds(benchmark::State& state, const Picture& picture) {
    shell::Clipboard clipboard;
    if (!clipboard.available()) {
        state.SkipWithError("no X server");
        return;
    }
    const std::size_t bytes = qy::bench::time_rounds(state, "xclip received nothing", [&] {
        if (!clipboard.set_image(picture)) return std::size_t{0};
        return qy::bench::xclip_out_size("image/png");
    });
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}

void ours(benchmark::State& state) {
    qy::bench::use_display();
    // The program hands the clipboard the picture it has just rendered,
    // moved in, never a copy: shared here, so every round encodes the same
    // pixels without copying 132 MB into fresh pages inside the timed span
    // (the row's own cost, not the clipboard's).
    const auto picture = qy::core::ImageRef::make(screen_8k());
    offer_rounds(state, picture);
}

// The same from a caller that copies the picture in (the row's former
// measure): the copy's fresh pages cost more than the rest of the call.
void ours_copied_pixels(benchmark::State& state) {
    qy::bench::use_display();
    const auto& image = screen_8k();
    offer_rounds(state, image);
}

// A fresh capture: the picture keeps the PNG it was read from, which the
// clipboard offers as it is.
void ours_fresh_capture(benchmark::State& state) {
    qy::bench::use_display();
    const auto& image = screen_8k();
    const auto picture =
        qy::core::ImageRef::with_png(image, shell::encode_clipboard_png(image).value());
    offer_rounds(state, picture);
}

void peer_xclip(benchmark::State& state) {
    qy::bench::use_display();
    // The very bytes our clipboard serves, so both rows move the same data.
    const auto png = shell::encode_clipboard_png(screen_8k()).value();
    const fs::path file = fs::temp_directory_path() / "qy_clipboard_bench.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_atom_t clipboard =
        qy::capture::platform::x11::make_atom(c, "CLIPBOARD").value_or(XCB_ATOM_NONE);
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
        const std::size_t bytes = qy::bench::xclip_out_size("image/png");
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
BENCHMARK(ours_copied_pixels)
    ->Name("Clipboard8K/png/ours:copied-pixels")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ours_fresh_capture)
    ->Name("Clipboard8K/png/ours:fresh-capture")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(peer_xclip)
    ->Name("Clipboard8K/png/peer:xclip")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

namespace {
// The part of the copy that is ours alone: the PNG the clipboard serves.
void encode_only(benchmark::State& state) {
    const auto& image = screen_8k();
    for (auto _ : state) benchmark::DoNotOptimize(shell::encode_clipboard_png(image).value());
}
}  // namespace
BENCHMARK(encode_only)->Name("Clipboard8K/png_encode")->Iterations(5)->Unit(benchmark::kMillisecond);
