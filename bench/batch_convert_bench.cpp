// Batch Convert of 100 1080p PNG captures to JPEG at quality 90, beside
// ImageMagick's mogrify converting copies of the same files the same way.
// The ours row also reports what one file's PNG decode and JPEG encode
// cost on one thread, to show where the time goes.

#include "app/model/batch_convert.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/render/render.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace qy;
namespace fs = std::filesystem;
namespace ex = core::export_;

constexpr int k_files = 100;

// A screenshot-like 1080p picture: a title bar, a side panel, a card and
// lines of "text", different per `seed`.
core::RgbaImage capture_1080p(unsigned seed) {
    auto img = QY_MUST(core::RgbaImage::create(1920, 1080));
    for (std::uint32_t y = 0; y < 1080; ++y) {
        std::uint8_t* row = img.row(y);
        // Lines repeat every 24 rows, with 6 blank and 18 inked: rows 240 to 245 are a gap and 246
        // to 263 hold text.
        const bool text_row = y > 220 && y < 680 && (y / 6) % 4 != 0;
        for (std::uint32_t x = 0; x < 1920; ++x, row += 4) {
            const bool bar = y < 60, side = x < 300, card = x > 500 && x < 1400 && y > 200 && y < 700;
            const bool ink = card && text_row && ((x * 7 + y * 3 + seed * 13) / 5) % 3 == 0 && x > 540 && x < 1360;
            // The first match wins: ink, title bar, card, side panel, then background. Red depends
            // on seed % 20 and green on seed % 7, a pair that repeats after 140 seeds, so each of
            // the 100 files has its own card colour. The largest card red is 40 + 19 * 9 = 211,
            // which fits a byte.
            row[0] = static_cast<std::uint8_t>(ink ? 20 : bar ? 50 : card ? 40 + seed % 20 * 9 : side ? 235 : 250);
            row[1] = static_cast<std::uint8_t>(ink ? 20 : bar ? 54 : card ? 120 + seed % 7 : side ? 238 : 250);
            row[2] = static_cast<std::uint8_t>(ink ? 30 : bar ? 60 : card ? 220 - seed % 20 * 5 : side ? 242 : 250);
            row[3] = 255;
        }
    }
    return img;
}

// The inputs, written once: "cap-NNN.png" in `folder`.
std::vector<std::string> write_inputs(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < k_files; ++i) {
        const fs::path path = folder / fmt::format("cap-{:03}.png", i);
        QY_MUST(ex::save_image(capture_1080p(static_cast<unsigned>(i)), path, {}));
        files.push_back(path.string());
    }
    return files;
}

// Matching on the extension matters for the mogrify row, where the JPEGs land beside the PNG
// inputs that the next iteration needs again.
void clear_jpegs(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".jpg") fs::remove(e.path());
}

void batch_ours(benchmark::State& state) {
    bench::ScratchDir dir("batch");
    const auto files = write_inputs(dir.path() / "in");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    app::model::BatchInput job;
    job.files = files;
    job.format = ex::ImageFormat::Jpeg;
    job.output_folder = out.string();
    job.quality = 90;
    for (auto _ : state) {
        // Old outputs are deleted off the clock, so each run writes into a folder without JPEGs
        // and the deletion does not count.
        state.PauseTiming();
        clear_jpegs(out);
        state.ResumeTiming();
        const std::string summary = app::model::convert_files(job);
        // The summary must match the full text, "Converted 100 file(s)", so a different count or
        // an added remark marks the row as failed.
        if (summary != fmt::format("Converted {} file(s)", k_files)) state.SkipWithError(summary.c_str());
    }
    // One file's parts, on this thread alone (the job runs them side by side).
    using Clock = std::chrono::steady_clock;
    double decode = 0, flatten = 0, encode = 0;
    // The first 8 files are sampled after the timed loop and the sums divided by 8. It must not
    // exceed k_files, since files is indexed without a bounds check.
    constexpr int k_sampled = 8;
    for (int i = 0; i < k_sampled; ++i) {
        const auto t0 = Clock::now();
        // This span holds both reading the file from disk and decoding it.
        auto doc = QY_MUST(ex::open_document(files[static_cast<std::size_t>(i)]));
        const auto t1 = Clock::now();
        ex::EncodeOptions options;
        // JPEG has no alpha channel, so a background colour goes with the quality, which matches
        // the batch job's 90.
        options.background = core::Color{255, 255, 255, 255};
        options.quality = 90;
        // Flattening has its own span, so its cost shows up in neither the decode nor the encode
        // figure.
        const auto flat = core::render::flatten(doc);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(QY_MUST(ex::encode(flat, ex::ImageFormat::Jpeg, options)));
        const auto t3 = Clock::now();
        decode += std::chrono::duration<double, std::milli>(t1 - t0).count();
        flatten += std::chrono::duration<double, std::milli>(t2 - t1).count();
        encode += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    state.counters["decode_ms_per_file"] = decode / k_sampled;
    state.counters["flatten_ms_per_file"] = flatten / k_sampled;
    state.counters["encode_ms_per_file"] = encode / k_sampled;
}
BENCHMARK(batch_ours)
    ->Name("batch_convert_100x1080p_png_to_jpeg_q90/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void batch_mogrify(benchmark::State& state) {
    bench::ScratchDir dir("batch-peer");
    const auto files = write_inputs(dir.path() / "in");
    // With -format, mogrify writes new .jpg files next to the inputs instead of overwriting them,
    // so the PNGs serve all iterations.
    std::vector<std::string> argv{"mogrify", "-format", "jpg", "-quality", "90"};
    // All 100 paths go to a single mogrify process, so its startup is paid once per iteration and
    // not once per file.
    argv.insert(argv.end(), files.begin(), files.end());
    for (auto _ : state) {
        state.PauseTiming();
        clear_jpegs(dir.path() / "in");
        state.ResumeTiming();
        // A negative result from run_peer means failure; other values are ignored here, as this
        // row reports time alone.
        if (bench::run_peer(argv) < 0) state.SkipWithError("mogrify failed");
    }
}
BENCHMARK(batch_mogrify)
    ->Name("batch_convert_100x1080p_png_to_jpeg_q90/peer:mogrify")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
