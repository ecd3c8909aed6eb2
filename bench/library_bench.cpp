// The capture library: opening and searching an index of 10,000 items
// (against nlohmann-json parsing the same text), and adding a 4K capture
// (project file, thumbnail and index) against libpng writing the same PNG
// to a file alone.

#include "core/model/document.hpp"
#include "core/library/index.hpp"
#include "core/library/store.hpp"
#include "core/formats/project.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#if QY_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using namespace qy::core;
namespace json = qy::json;
namespace fs = std::filesystem;
using library::Library;
using library::LibraryItem;

// Times the store on folders it builds itself under the system's temporary directory, with a peer
// row for opening and for adding. The process id in each folder's name keeps parallel runs apart,
// and a folder left under the same name is wiped first, so asking twice for one name empties it.
// The open and query rows share one library that is built on first use and only read afterwards,
// while the two 4K rows start from a fresh folder at each call and delete it at the end.
// Preparation stays outside the timed loops.
fs::path bench_dir(std::string_view name) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("qy-bench-{}-{}", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A library folder of `count` items spread over 24 months, each with its
// (empty) file, written once per process.
const fs::path& library_10k() {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count; the static runs this build only on the first call.
    static const fs::path root = [] {
        const fs::path dir = bench_dir("library-10k");
        // The fixed seed gives the same sequence in each run, so results from different runs
        // compare the same content.
        std::mt19937 rng(7);
        const char* apps[] = {"Firefox", "Terminal", "Code", "Files", "Slack"};
        std::vector<LibraryItem> items;
        for (int i = 0; i < 10000; ++i) {
            LibraryItem it;
            it.id = fmt::format("{:032x}", i + 1);
            it.created = json::DateTime::local(1'700'000'000 + static_cast<std::int64_t>(i) * 6000, 0);
            // The folder comes from the index and not from `created`: item 5039 gives month 11 and
            // Captures/2024-12, item 5040 gives month 12 and Captures/2025-01, and item 9999 ends
            // in 2025-12.
            const int month = i / 420;
            it.file = fmt::format("Captures/20{:02}-{:02}/{}.qyproj", 24 + month / 12, month % 12 + 1, it.id);
            it.modified = it.created;
            it.capture_type = static_cast<CaptureType>(rng() % 15);
            it.app_name = apps[rng() % 5];
            it.window_title = fmt::format("Document {} — editing notes about release {}", rng() % 1000, i % 37);
            if (i % 3 == 0) it.url = fmt::format("https://www.example{}.org/page/{}", i % 11, i);
            it.tags = {fmt::format("tag{}", i % 13)};
            it.width = 1920;
            it.height = 1080;
            fs::create_directories((dir / it.file).parent_path());
            // The temporary stream closes at the end of the statement, so 10,000 open files never
            // pile up.
            std::ofstream(dir / it.file).put('x');
            items.push_back(std::move(it));
        }
        std::ofstream(dir / "library.json") << library::index_to_json(items);
        return dir;
    }();
    return root;
}

// Each pass also destroys the Library it opened, so the time covers freeing the items as well.
void library_open_10k(benchmark::State& state) {
    const fs::path& root = library_10k();
    for (auto _ : state) {
        Library lib = QY_MUST(Library::open(root));
        if (lib.items.size() != 10000) state.SkipWithError("items lost");
        benchmark::DoNotOptimize(lib.items.data());
    }
}
BENCHMARK(library_open_10k)->Name("library_open_10k/ours")->Unit(benchmark::kMillisecond);

#if QY_HAVE_NLOHMANN
void nlohmann_parse_10k(benchmark::State& state) {
    std::ifstream in(library_10k() / "library.json");
    // Read ahead of the loop, so this row times parsing and freeing the result but no file access.
    const std::string text(std::istreambuf_iterator<char>(in), {});
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(nlohmann_parse_10k)->Name("library_open_10k/peer:nlohmann")->Unit(benchmark::kMillisecond);
#endif

void library_query_10k(benchmark::State& state) {
    const Library lib = QY_MUST(Library::open(library_10k()));
    library::Query q;
    // Titles hold "notes about release", both words but never as this phrase, so the `found`
    // counter tells whether the words were matched separately.
    q.text = "release notes";
    const auto now = json::DateTime::now();
    std::size_t found = 0;
    for (auto _ : state) {
        auto hits = lib.query(q, library::SortOrder::NewestFirst, now);
        found = hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(library_query_10k)->Name("library_query_10k/ours")->Unit(benchmark::kMillisecond);

void library_query_name_sort_10k(benchmark::State& state) {
    const Library lib = QY_MUST(Library::open(library_10k()));
    const auto now = json::DateTime::now();
    // The returned list lives until the end of the full statement, so the pointer is still valid
    // when it is used.
    for (auto _ : state) benchmark::DoNotOptimize(lib.query({}, library::SortOrder::Name, now).data());
}
BENCHMARK(library_query_name_sort_10k)->Name("library_query_name_sort_10k/ours")->Unit(benchmark::kMillisecond);

// Screen-like content: flat panels, a gradient bar and text-like speckles.
RgbaImage screen_4k() {
    RgbaImage img = QY_MUST(RgbaImage::create(3840, 2160));
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x) {
            std::uint8_t* p = row + std::size_t{x} * 4;
            // A checkerboard of 6 by 6 panels: pixel (700, 100) gives 1 + 0, odd, so 32; pixel
            // (700, 400) gives 1 + 1, even, so 240.
            std::uint8_t v = (x / 640 + y / 360) % 2 == 0 ? 240 : 32;
            if (y < 60) v = static_cast<std::uint8_t>(x * 255 / img.width());
            // Runs last so that speckles invert the gradient as well as the panels. They fill 14
            // of every 24 rows, leaving gaps like line spacing, and hit 3 of any 97 neighbouring
            // pixels in such a row.
            if ((x * 7 + y * 13) % 97 < 3 && y % 24 < 14) v = static_cast<std::uint8_t>(255 - v);
            p[0] = v;
            // Neither derived channel can wrap: this one peaks at 167 and the next never drops
            // below 170.
            p[1] = static_cast<std::uint8_t>(v / 2 + 40);
            p[2] = static_cast<std::uint8_t>(255 - v / 3);
            p[3] = 255;
        }
    }
    return img;
}

void library_add_document_4k(benchmark::State& state) {
    const fs::path root = bench_dir("library-add");
    Library lib = QY_MUST(Library::open(root));
    Document doc = Document::create(screen_4k());
    doc.meta = CaptureMetadata::make_default();
    // One Library serves all passes, so each add meets what the earlier ones left.
    for (auto _ : state) benchmark::DoNotOptimize(QY_MUST(lib.add_document(doc)));
    fs::remove_all(root);
}
BENCHMARK(library_add_document_4k)->Name("library_add_document_4k/ours")->Unit(benchmark::kMillisecond);

void png_write_4k(benchmark::State& state) {
    const fs::path root = bench_dir("library-png");
    const RgbaImage img = screen_4k();
    int n = 0;
    for (auto _ : state) {
        const auto png = QY_MUST(project::encode_png(img));
        // A new name per pass means no file is overwritten; the stream closes inside the loop, so
        // its flush is timed along with the encoding.
        std::ofstream out(root / fmt::format("{}.png", n++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    fs::remove_all(root);
}
BENCHMARK(png_write_4k)->Name("library_add_document_4k/peer:libpng")->Unit(benchmark::kMillisecond);

}  // namespace
