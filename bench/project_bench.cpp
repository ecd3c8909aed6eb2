// Saving and loading a 4K capture with 100 annotations, against libpng
// encoding and decoding the same base image alone (what the container adds),
// and the cost of one undo checkpoint of a document with 1000 objects.

#include "core/model/document.hpp"
#include "core/formats/project.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>

namespace {

using namespace qy::core;
namespace project = qy::core::project;

// Screen-like content: flat panels, a gradient bar and text-like speckles,
// so PNG compression behaves as it does on real captures.
RgbaImage screen_4k() {
    RgbaImage img = QY_MUST(RgbaImage::create(3840, 2160));
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x) {
            std::uint8_t* p = row + std::size_t{x} * 4;
            // Tiles of 640 by 360 form a 6 by 6 chequerboard: x = 700, y = 100 gives 1 + 0, which
            // is odd, so dark.
            const bool panel = (x / 640 + y / 360) % 2 == 0;
            std::uint8_t v = panel ? 240 : 32;
            // The top 60 rows replace the panels with a ramp from 0 to 254 across the width.
            if (y < 60) v = static_cast<std::uint8_t>(x * 255 / img.width());
            // Speckles fall only in the first 14 of every 24 rows, leaving gaps like those between
            // lines of text. This comes last because it inverts whatever value is there, so marks
            // show on light and dark alike.
            if ((x * 7 + y * 13) % 97 < 3 && y % 24 < 14) v = static_cast<std::uint8_t>(255 - v);
            p[0] = v;
            // Green stays within 40 to 167 and blue within 170 to 255, so neither cast wraps.
            p[1] = static_cast<std::uint8_t>(v / 2 + 40);
            p[2] = static_cast<std::uint8_t>(255 - v / 3);
            p[3] = 255;
        }
    }
    return img;
}

Object annotation(int i) {
    Object o;
    // Positions depend only on i, so each run builds the same document. For i = 100 they are 3700
    // % 3600 = 100 and 5300 % 2000 = 1300.
    const float x = static_cast<float>(i * 37 % 3600), y = static_cast<float>(i * 53 % 2000);
    // The four kinds take turns, so 100 objects hold 25 of each and 1000 hold 250 of each.
    switch (i % 4) {
        case 0: {
            ShapeObj s;
            s.rect = {x, y, 200, 120};
            s.stroke = Stroke{Color{255, 0, 0, 255}, 4};
            o.kind = s;
            break;
        }
        case 1: {
            ArrowObj a;
            a.start = {x, y};
            a.end = {x + 300, y + 80};
            a.end_head = ArrowHead::Arrow;
            o.kind = a;
            break;
        }
        case 2: {
            TextObj t;
            t.rect = {x, y, 400, 60};
            t.text = "Step " + std::to_string(i) + ": click the highlighted button to continue";
            o.kind = t;
            break;
        }
        default: {
            PenObj p;
            // A wavy stroke of 200 points, 398 pixels wide, gives the document objects with long
            // point lists beside the small fixed shapes.
            for (int k = 0; k < 200; ++k)
                p.points.push_back({x + k * 2.0f, y + 20.0f * std::sin(k * 0.1f)});
            o.kind = p;
            break;
        }
    }
    return o;
}

// Save and load both start from this document, whose base is the same picture the libpng rows use.
Document capture(int objects) {
    Document d = Document::create(screen_4k());
    for (int i = 0; i < objects; ++i) d.add_object(annotation(i));
    return d;
}

void project_save_4k(benchmark::State& state) {
    const Document d = capture(100);
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = QY_MUST(project::to_bytes(d));
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // Set beside png_bytes of the peer row, this shows how much the container and its annotations
    // add in size.
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(project_save_4k)->Name("project_save_4k/ours")->Unit(benchmark::kMillisecond);

void png_encode_4k(benchmark::State& state) {
    const RgbaImage img = screen_4k();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = QY_MUST(project::encode_png(img));
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(png_encode_4k)->Name("project_save_4k/peer:libpng")->Unit(benchmark::kMillisecond);

void project_load_4k(benchmark::State& state) {
    // Serialising happens once, before the loop, so only parsing is timed.
    const auto bytes = QY_MUST(project::to_bytes(capture(100)));
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(project::from_bytes(bytes)));
}
BENCHMARK(project_load_4k)->Name("project_load_4k/ours")->Unit(benchmark::kMillisecond);

void png_decode_4k(benchmark::State& state) {
    const auto png = QY_MUST(project::encode_png(screen_4k()));
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(project::decode_png(png)));
}
BENCHMARK(png_decode_4k)->Name("project_load_4k/peer:libpng")->Unit(benchmark::kMillisecond);

// One checkpoint of 1000 objects; bytes are the heap a kept snapshot holds.
void undo_checkpoint_1000(benchmark::State& state) {
    // A tiny base image keeps pixels from dominating a measurement meant for the 1000 objects.
    Document d = Document::create(QY_MUST(RgbaImage::create(64, 64)));
    for (int i = 0; i < 1000; ++i) d.add_object(annotation(i));
    for (auto _ : state) {
        // Each checkpoint is discarded at once so that history does not pile up over the
        // iterations; the reported time covers both calls.
        d.checkpoint("Move");
        d.discard_checkpoint();
    }
    // This checkpoint is kept, so the growth in allocated heap bytes between the two readings is
    // what it holds. Any other allocation placed between them would be counted as well.
    const std::size_t before = mallinfo2().uordblks;
    d.checkpoint("Move");
    const std::size_t after = mallinfo2().uordblks;
    state.counters["snapshot_bytes"] = static_cast<double>(after - before);
}
BENCHMARK(undo_checkpoint_1000)->Name("undo_checkpoint_1000/ours")->Unit(benchmark::kMicrosecond);

}  // namespace
