// Animated GIF export: 120 frames at 800×450 and 10 fps, written by our
// GifWriter and by ffmpeg's two passes (palettegen, then paletteuse with the
// same Floyd–Steinberg dithering) from the same frames. Two clips: a screen
// recording (a still desktop with a window moving over it) and full motion
// (every pixel changes every frame). Each row reports its file size; ours
// also the size gifsicle -O3 makes of our file, as a reference.

#include "capture/gif.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>


#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qy::core::RgbaImage;

constexpr std::uint32_t k_width = 800, k_height = 450, k_frames = 120;

// The raw frames (about 350 MB) and outputs, removed at exit.
const fs::path& bench_dir() {
    static const qy::bench::ScratchDir dir("gif");
    return dir.path();
}

std::uint8_t u8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// A desktop of soft bands and icons, and a window with text-like rows
// moving across it, its title bar blinking a caret.
std::vector<RgbaImage> screen_clip() {
    RgbaImage desktop = QY_MUST(RgbaImage::create(k_width, k_height));
    for (std::uint32_t y = 0; y < k_height; ++y)
        for (std::uint32_t x = 0; x < k_width; ++x)
            desktop.set_pixel(x, y, {u8(30 + int(y) / 8), u8(60 + int(y) / 10), 110, 255});
    for (std::uint32_t i = 0; i < 8; ++i)
        for (std::uint32_t y = 20 + i * 52; y < 56 + i * 52; ++y)
            for (std::uint32_t x = 16; x < 52; ++x)
                desktop.set_pixel(x, y, {u8(200 - int(i) * 20), u8(90 + int(i) * 15), 60, 255});
    std::vector<RgbaImage> frames;
    for (std::uint32_t k = 0; k < k_frames; ++k) {
        RgbaImage f = desktop;
        const std::uint32_t wx = 100 + (k < 60 ? k * 4 : 240), wy = 60 + (k < 60 ? k : 60);
        for (std::uint32_t y = 0; y < 260; ++y)
            for (std::uint32_t x = 0; x < 380; ++x) {
                qy::core::Rgba8 c{245, 245, 245, 255};
                if (y < 24) c = {52, 56, 64, 255};
                else if ((y - 30) % 14 < 8 && ((x * 7 + y * 3) / 9) % 6 != 0 && x > 12 && x < 360)
                    c = {30, 30, 30, 255};
                if (y >= 40 && y < 52 && x >= 20 + (k % 30) * 4 && x < 22 + (k % 30) * 4)
                    c = {0, 0, 0, 255};  // caret
                f.set_pixel(wx + x, wy + y, c);
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

// A moving colour field with fine detail: nothing stays the same.
std::vector<RgbaImage> motion_clip() {
    std::vector<RgbaImage> frames;
    for (std::uint32_t k = 0; k < k_frames; ++k) {
        RgbaImage f = QY_MUST(RgbaImage::create(k_width, k_height));
        for (std::uint32_t y = 0; y < k_height; ++y)
            for (std::uint32_t x = 0; x < k_width; ++x) {
                const double t = k * 0.1;
                f.set_pixel(x, y, {u8(int(128 + 127 * std::sin(x * 0.02 + t))),
                                   u8(int(128 + 127 * std::sin(y * 0.03 - t * 1.3))),
                                   u8(int(128 + 127 * std::sin((x + y) * 0.015 + t * 0.7))), 255});
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

const std::vector<RgbaImage>& clip(bool screen) {
    static const std::vector<RgbaImage> s = screen_clip();
    static const std::vector<RgbaImage> m = motion_clip();
    return screen ? s : m;
}

// The frames as raw RGBA for ffmpeg, written once.
fs::path raw_file(bool screen) {
    const fs::path p = bench_dir() / (screen ? "screen.rgba" : "motion.rgba");
    if (!fs::exists(p)) {
        std::ofstream out(p, std::ios::binary);
        for (const RgbaImage& f : clip(screen))
            out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.bytes().size()));
    }
    return p;
}

bool run(std::vector<std::string> argv) { return qy::bench::run_peer(std::move(argv)) >= 0; }

double kib(const fs::path& p) { return double(fs::file_size(p)) / 1024.0; }

void gif_ours(benchmark::State& state, bool screen) {
    const auto& frames = clip(screen);
    const fs::path out = bench_dir() / (screen ? "screen-ours.gif" : "motion-ours.gif");
    for (auto _ : state) {
        auto w = QY_MUST(qy::capture::gif::GifWriter::create(out, k_width, k_height, true, true));
        for (const RgbaImage& f : frames) QY_MUST(w.add_frame(f, 10));
        QY_MUST(std::move(w).finish());
    }
    state.counters["size_kib"] = kib(out);
    const fs::path optimised = bench_dir() / "gifsicle.gif";
    if (run({"gifsicle", "-O3", out.string(), "-o", optimised.string()}))
        state.counters["gifsicle_O3_kib"] = kib(optimised);
}

void gif_ffmpeg(benchmark::State& state, bool screen) {
    const std::string raw = raw_file(screen).string();
    const std::string palette = (bench_dir() / "palette.png").string();
    const fs::path out = bench_dir() / (screen ? "screen-ffmpeg.gif" : "motion-ffmpeg.gif");
    const std::string out_name = out.string();
    const std::vector<std::string> input = {"-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                            fmt::format("{}x{}", k_width, k_height), "-r", "10",
                                            "-i", raw};
    for (auto _ : state) {
        std::vector<std::string> gen = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        gen.insert(gen.end(), input.begin(), input.end());
        for (const char* a : {"-vf", "palettegen", palette.c_str()}) gen.emplace_back(a);
        std::vector<std::string> use = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        use.insert(use.end(), input.begin(), input.end());
        for (const char* a : {"-i", palette.c_str(), "-lavfi", "paletteuse=dither=floyd_steinberg",
                              "-loop", "0", out_name.c_str()})
            use.emplace_back(a);
        if (!run(gen) || !run(use)) state.SkipWithError("ffmpeg failed (is it installed?)");
    }
    state.counters["size_kib"] = kib(out);
}

BENCHMARK_CAPTURE(gif_ours, screen, true)
    ->Name("gif_write_screen/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(gif_ffmpeg, screen, true)
    ->Name("gif_write_screen/peer:ffmpeg-palette")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(gif_ours, motion, false)
    ->Name("gif_write_motion/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(gif_ffmpeg, motion, false)
    ->Name("gif_write_motion/peer:ffmpeg-palette")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

}  // namespace
