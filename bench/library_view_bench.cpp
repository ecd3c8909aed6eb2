// The Library view over 10,000 captures: the main window (1280 × 820, Xvfb
// with llvmpipe) wheel-scrolled from the grid's top to its end with no
// thumbnail loaded before (frame times, the GUI thread's thumbnail work per
// frame, the memory it adds); Ctrl+1 from the editor to the first frame
// showing "10000 items" and tiles; what the view computes from the library
// every frame (listing, counts, grouped rows) against the store's query
// alone; and one thumbnail read and decoded by the view's loader against
// libpng reading the same file.

#include "frame_times.hpp"
#include "peak_memory.hpp"
#include "app/application/main_window.hpp"
#include "app/application/quillotype_app.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/window.hpp"
#include "app/library/filter_panel.hpp"
#include "app/library/library_ui.hpp"
#include "app/library/thumb_loader.hpp"
#include "app/model/services.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/project.hpp"
#include "core/library/store.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace lib = qy::core::library;
namespace frame = qy::app::frame;
namespace model = qy::app::model;
using qy::core::RgbaImage;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 320 × 180 thumbnail with screen-like content: flat bands, a gradient
// and text-like speckles, shifted by `seed`.
RgbaImage thumbnail(int seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(320, 180));
    for (std::uint32_t y = 0; y < 180; ++y)
        for (std::uint32_t x = 0; x < 320; ++x) {
            std::uint8_t v = ((x + static_cast<std::uint32_t>(seed) * 13) / 80 + y / 45) % 2 ? 236 : 40;
            if (y < 14) v = static_cast<std::uint8_t>(x * 255 / 320);
            if ((x * 7 + y * 13 + static_cast<std::uint32_t>(seed)) % 53 < 4 && y % 12 < 7)
                v = static_cast<std::uint8_t>(255 - v);
            img.set_pixel(x, y, {v, static_cast<std::uint8_t>(v / 2 + 30), static_cast<std::uint8_t>(255 - v / 3), 255});
        }
    return img;
}

fs::path library_dir() {
    return fs::temp_directory_path() / fmt::format("qy-bench-library-view-{}", ::getpid());
}

// A library of 10,000 captures with real files (a small project each, a
// 320 × 180 thumbnail each, sixteen pictures among them), written once per
// process.
const fs::path& library_10k() {
    static const fs::path root = [] {
        const fs::path dir = library_dir();
        fs::remove_all(dir);
        lib::Library library = QY_MUST(lib::Library::open(dir));
        const fs::path project = dir / "one.qyproj";
        (void)qy::core::project::save(qy::core::Document::create(QY_MUST(RgbaImage::create(64, 48))), project);
        std::ifstream in(project, std::ios::binary);
        const std::vector<std::uint8_t> project_bytes((std::istreambuf_iterator<char>(in)), {});
        fs::remove(project);
        std::vector<std::vector<std::uint8_t>> thumbs;
        for (int k = 0; k < 16; ++k) thumbs.push_back(QY_MUST(qy::core::export_::encode_png(thumbnail(k))));
        const char* apps[] = {"Firefox", "Terminal", "Code", "Files", "Slack"};
        const std::int64_t now = qy::core::LocalDateTime::now().unix_seconds;
        for (int i = 0; i < 10000; ++i) {
            lib::LibraryItem it;
            it.id = fmt::format("{:032x}", 0xbe000000 + i);
            it.created.unix_seconds = now - static_cast<std::int64_t>(i) * 3000;
            it.modified = it.created;
            const int month = i / 900;
            it.file = fmt::format("Captures/2026-{:02}/{}.qyproj", 12 - month, it.id);
            it.capture_type = static_cast<qy::core::CaptureType>(i % 15);
            it.app_name = apps[i % 5];
            it.window_title = fmt::format("Document {} — editing notes about release {}", i % 1000, i % 37);
            if (i % 3 == 0) it.url = fmt::format("https://www.example{}.org/page/{}", i % 11, i);
            it.tags = {fmt::format("tag{}", i % 13)};
            it.flagged = i % 17 == 0;
            it.width = 1920;
            it.height = 1080;
            fs::create_directories((dir / it.file).parent_path());
            write_bytes(dir / it.file, project_bytes);
            write_bytes(dir / lib::thumbnail_file(it.id), thumbs[static_cast<std::size_t>(i % 16)]);
            library.items.push_back(std::move(it));
        }
        (void)library.save();
        // 124 MB: gone with the process.
        std::atexit([] { std::error_code ec; fs::remove_all(library_dir(), ec); });
        return dir;
    }();
    return root;
}

// [SECTION] The main window

// The program's main window over the 10,000 captures, with a private
// settings file; captures, shortcuts and the clipboard do nothing.
struct MainWindow {
    std::unique_ptr<frame::Frame> f;
    frame::WindowId id = 0;
    qy::app::application::QuillotypeApp* app = nullptr;
    fs::path dir;

    ~MainWindow() {
        if (f && id) f->close_window(id);
        f.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    bool open(benchmark::State& state) {
        if (const char* d = std::getenv("QY_BENCH_DISPLAY")) ::setenv("DISPLAY", d, 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        dir = fs::temp_directory_path() / fmt::format("qy-bench-main-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        qy::app::shell::Settings s = qy::app::shell::Settings::make_default();
        s.library_root = library_10k().string();
        if (!s.save_to(dir / "settings.json")) {
            state.SkipWithError("settings not written");
            return false;
        }
        auto made = frame::Frame::create();
        if (!made) {
            state.SkipWithError(made.error().to_string().c_str());
            return false;
        }
        f = std::move(*made);
        model::Services services;
        services.settings_path = dir / "settings.json";
        services.capture = std::make_shared<model::QueuedCaptures>();
        services.warm_up_fonts = false;
        auto opened = f->open_window(qy::app::application::main_window_options(), [&](frame::Context& c) {
            auto a = qy::app::application::make_main_app(c, {}, services);
            app = static_cast<qy::app::application::QuillotypeApp*>(a.get());
            return a;
        });
        if (!opened) {
            state.SkipWithError(opened.error().to_string().c_str());
            return false;
        }
        id = *opened;
        // The newest captures open as tabs at start, read on a worker.
        for (int i = 0; i < 4000 && waiting(); ++i) {
            f->pump(frame::Frame::Redraw::All);
            // The poll's period: the tabs are read on a worker.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool waiting() const {
        return std::any_of(app->model.tabs.items.begin(), app->model.tabs.items.end(),
                           [](const model::Item& i) { return std::holds_alternative<model::PendingDoc>(i); });
    }
    void push(frame::Event e) { f->window(id)->push_event(std::move(e)); }
    bool recorded(std::string_view label) const {
        return frame::find_item(f->window(id)->imgui(), label).has_value();
    }
    bool tiles_recorded() const {
        for (const auto& r : frame::recorded_items(f->window(id)->imgui()))
            if (r.label.rfind("tile:", 0) == 0) return true;
        return false;
    }
    // The grid's scroll position and its end.
    std::pair<float, float> grid_scroll() const {
        for (ImGuiWindow* w : f->window(id)->imgui()->Windows)
            if (w->WasActive && std::string_view(w->Name).find("lib-grid") != std::string_view::npos)
                return {w->Scroll.y, w->ScrollMax.y};
        return {0, -1};
    }
};

// From the grid's top to its end, three wheel steps a frame with the
// pointer over the grid; every thumbnail comes into view uncached.
void library_scroll_10k(benchmark::State& state) {
    MainWindow w;
    if (!w.open(state)) return;
    w.app->model.show_library = true;
    for (int i = 0; i < 3; ++i) w.f->pump(frame::Frame::Redraw::All);
    std::vector<double> frames, thumbs;
    long rss_growth_kib = 0;
    for (auto _ : state) {
        const long rss0 = qy::bench::status_kib("VmRSS");
        frame::Event move;
        move.kind = frame::Event::Kind::PointerMoved;
        move.x = 820, move.y = 450;
        w.push(move);
        w.f->pump(frame::Frame::Redraw::All);
        for (int i = 0; i < 40000; ++i) {
            const auto [y, end] = w.grid_scroll();
            if (end > 0 && y >= end) break;
            frame::Event wheel;
            wheel.kind = frame::Event::Kind::Scroll;
            wheel.dy = -3;
            w.push(wheel);
            const auto t0 = Clock::now();
            w.f->pump(frame::Frame::Redraw::All);
            frames.push_back(ms_since(t0));
            thumbs.push_back(w.app->library_ui.work_ms_this_frame);
        }
        rss_growth_kib = qy::bench::status_kib("VmRSS") - rss0;
    }
    // The same view at rest, thumbnails loaded: what a frame costs without
    // scrolling (on llvmpipe mostly the drawing itself).
    std::vector<double> rest;
    for (int i = 0; i < 200; ++i) w.f->pump(frame::Frame::Redraw::All);
    for (int i = 0; i < 60; ++i) {
        const auto t0 = Clock::now();
        w.f->pump(frame::Frame::Redraw::All);
        rest.push_back(ms_since(t0));
    }
    frame_time_counters(state, rest, "rest_", false);
    frame_time_counters(state, frames);
    frame_time_counters(state, thumbs, "thumb_", true);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["rss_growth_mb"] = static_cast<double>(rss_growth_kib) / 1024.0;
    const auto [y, end] = w.grid_scroll();
    if (end <= 0 || y < end) state.SkipWithError("the grid's end was not reached");
}
BENCHMARK(library_scroll_10k)->Name("library_scroll_10k/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

// Ctrl+1 with a capture shown in the editor: the time until a frame shows
// the Library's count and its tiles (placeholders or thumbnails), and until
// every visible tile has its thumbnail.
void library_ctrl1_first_frame(benchmark::State& state) {
    MainWindow w;
    if (!w.open(state)) return;
    std::vector<double> first, loaded;
    for (auto _ : state) {
        w.app->model.show_library = false;
        w.app->library_ui.clear(w.f->window(w.id)->context().textures());
        for (int i = 0; i < 3; ++i) w.f->pump(frame::Frame::Redraw::All);
        frame::Event key;
        key.kind = frame::Event::Kind::Key;
        key.key = frame::Key::Num1;
        key.code = 49;  // GLFW_KEY_1
        key.modifiers.ctrl = true;
        key.pressed = true;
        w.push(key);
        key.pressed = false;
        w.push(key);
        const auto t0 = Clock::now();
        bool shown = false;
        for (int i = 0; i < 200 && !shown; ++i) {
            w.f->pump(frame::Frame::Redraw::All);
            shown = w.app->model.show_library && w.recorded("lib-count") && w.tiles_recorded();
        }
        const double t_first = ms_since(t0);
        if (!shown) {
            state.SkipWithError("the Library never showed");
            return;
        }
        // Until nothing is loading and nothing drawn lacks a texture.
        auto& ui = w.app->library_ui;
        for (int i = 0; i < 2000; ++i) {
            w.f->pump(frame::Frame::Redraw::All);
            const bool busy = ui.thumbs.size() < 8 || std::any_of(ui.thumbs.begin(), ui.thumbs.end(), [](const auto& e) {
                                  return e.second.loading;
                              });
            if (!busy) break;
            // The poll's period: thumbnails decode on workers.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(t_first / 1000.0);
        first.push_back(t_first);
        loaded.push_back(ms_since(t0));
    }
    frame_time_counters(state, first, "first_");
    frame_time_counters(state, loaded, "thumbnails_");
}
BENCHMARK(library_ctrl1_first_frame)
    ->Name("library_ctrl1_first_frame/ours")
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// [SECTION] What the view computes every frame

const lib::Library& opened_10k() {
    static const lib::Library library = QY_MUST(lib::Library::open(library_10k()));
    return library;
}

lib::Query query_for(int variant) {
    lib::Query q;
    if (variant == 1) q.text = "release notes";
    return q;
}
lib::SortOrder order_for(int variant) {
    return variant == 2 ? lib::SortOrder::Name : lib::SortOrder::NewestFirst;
}
const char* variant_label(int variant) {
    return variant == 0 ? "default" : variant == 1 ? "two-word search" : "Name sort";
}

// The listing, the fixed rows' counts and the grouped rows of the sections
// open by default (applications, tags), as one frame of the view computes
// them; with every section open (`all_open`) also months, websites and
// capture types.
void view_listing(benchmark::State& state, bool all_open) {
    const lib::Library& library = opened_10k();
    const int variant = static_cast<int>(state.range(0));
    const lib::Query q = query_for(variant);
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto listing = library.query(q, order_for(variant));
        listed = listing.size();
        benchmark::DoNotOptimize(listing.data());
        benchmark::DoNotOptimize(qy::app::library_ui::fixed_counts(library));
        benchmark::DoNotOptimize(library.apps());
        benchmark::DoNotOptimize(library.tags());
        if (all_open) {
            benchmark::DoNotOptimize(library.months());
            benchmark::DoNotOptimize(library.websites());
            benchmark::DoNotOptimize(qy::app::library_ui::capture_type_rows(library));
        }
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.SetLabel(variant_label(variant));
}
void library_view_listing(benchmark::State& state) { view_listing(state, false); }
void library_view_listing_all_open(benchmark::State& state) { view_listing(state, true); }
void library_query_alone(benchmark::State& state) {
    const lib::Library& library = opened_10k();
    const int variant = static_cast<int>(state.range(0));
    const lib::Query q = query_for(variant);
    for (auto _ : state) benchmark::DoNotOptimize(library.query(q, order_for(variant)).data());
    state.SetLabel(variant_label(variant));
}
BENCHMARK(library_view_listing)->Name("library_view_listing_10k_default/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(library_query_alone)->Name("library_view_listing_10k_default/peer:query")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(library_view_listing)->Name("library_view_listing_10k_search/ours")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(library_query_alone)->Name("library_view_listing_10k_search/peer:query")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(library_view_listing)->Name("library_view_listing_10k_name/ours")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(library_query_alone)->Name("library_view_listing_10k_name/peer:query")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(library_view_listing_all_open)->Name("library_view_listing_10k_all_open/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(library_query_alone)->Name("library_view_listing_10k_all_open/peer:query")->Arg(0)->Unit(benchmark::kMillisecond);

// [SECTION] One thumbnail

const std::string& one_thumbnail_id() {
    static const std::string id = fmt::format("{:032x}", 0xbe000000 + 5);
    return id;
}

void library_thumbnail_decode(benchmark::State& state) {
    const fs::path& root = library_10k();
    for (auto _ : state) {
        auto image = qy::app::library_ui::read_thumbnail(root, one_thumbnail_id());
        if (!image) {
            state.SkipWithError(image.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->row(0));
    }
}
BENCHMARK(library_thumbnail_decode)->Name("library_thumbnail_decode/ours")->Unit(benchmark::kMicrosecond);

// libpng's simplified reader: the file read and decoded to 8-bit RGBA.
void libpng_thumbnail_decode(benchmark::State& state) {
    const std::string path = (library_10k() / lib::thumbnail_file(one_thumbnail_id())).string();
    std::vector<std::uint8_t> pixels;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) {
            state.SkipWithError("libpng cannot read the thumbnail");
            return;
        }
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError("libpng cannot decode the thumbnail");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(libpng_thumbnail_decode)->Name("library_thumbnail_decode/peer:libpng")->Unit(benchmark::kMicrosecond);

}  // namespace
