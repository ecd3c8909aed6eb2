// The canvas under Xvfb with llvmpipe: frame times while one shape is
// dragged across a 4K (and 8K) capture holding 200 mixed annotations, frame
// times of pan and zoom steps, and the bytes one edit sends to the GPU
// against the whole picture.

#include "frame_times.hpp"
#include "app/model/background.hpp"
#include "app/model/text_recognition.hpp"
#include "app/application/quillotype_app.hpp"
#include "app/editor/canvas.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/panels.hpp"
#include "core/library/store.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "ocr/engine.hpp"
#include "ocr/ocr_screen.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

namespace editor = qy::app::editor;
namespace frame = qy::app::frame;
namespace core = qy::core;

// GUI-thread CPU time of each timed frame: what the frame costs this thread
// whatever the machine's load (the GL driver's own threads not counted).
std::vector<double> g_cpu_ms;
using Clock = std::chrono::steady_clock;

core::Document busy_capture(std::uint32_t w, std::uint32_t h) {
    auto image = QY_MUST(core::RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            image.set_pixel(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                                   static_cast<std::uint8_t>((x ^ y) & 0xff), 255});
    core::Document d = core::Document::create(std::move(image));
    const float sx = static_cast<float>(w) / 3840.0f, sy = static_cast<float>(h) / 2160.0f;
    for (int i = 0; i < (w >= 1000 ? 200 : 0); ++i) {
        const float x = static_cast<float>((i * 173) % 3600) * sx, y = static_cast<float>((i * 97) % 2000) * sy;
        core::Object o;
        switch (i % 5) {
            case 0: {
                core::ShapeObj s;
                s.rect = {x, y, 180, 120};
                s.stroke = core::Stroke{core::Color{255, 59, 48, 255}, 6};
                o.kind = s;
                break;
            }
            case 1: {
                core::TextObj t;
                t.rect = {x, y, 320, 60};
                t.text = "Label " + std::to_string(i);
                t.style.font.size = 28;
                o.kind = t;
                break;
            }
            case 2: {
                core::ArrowObj a;
                a.start = {x, y};
                a.end = {x + 200, y + 90};
                o.kind = a;
                break;
            }
            case 3: {
                core::StepObj s;
                s.center = {x, y};
                s.size = 40;
                s.fill = core::Paint(core::SolidPaint{core::Color{10, 132, 255, 255}});
                o.kind = s;
                break;
            }
            default: {
                core::ShapeObj s;
                s.shape = core::ShapeKind::Ellipse;
                s.rect = {x, y, 140, 140};
                s.fill = core::Paint(core::SolidPaint{core::Color{52, 199, 89, 160}});
                o.kind = s;
                break;
            }
        }
        d.add_object(o);
    }
    return d;
}

// One window drawing the canvas; `step` runs before each frame's canvas.
struct CanvasWindow : frame::App {
    editor::EditorDoc doc;
    editor::CanvasShared shared;
    qy::app::shell::Settings settings;
    std::function<void(CanvasWindow&)> step;
    ImVec2 pos, size;
    explicit CanvasWindow(core::Document d) : doc(std::move(d)) {}
    void ui(frame::Context& c) override {
        frame::PanelOptions po;
        po.padding = ImVec2(0, 0);
        frame::begin_central_panel("central", po);
        pos = ImGui::GetWindowPos();
        size = ImGui::GetWindowSize();
        if (step) step(*this);
        std::vector<qy::app::vocabulary::Action> actions;
        editor::canvas_ui(c, pos, size, doc, settings, core::Tool::Arrow, shared, actions);
        frame::end_panel();
    }
};

struct Session {
    std::unique_ptr<frame::Frame> frame;
    frame::WindowId id = 0;
    CanvasWindow* app = nullptr;
};

std::unique_ptr<Session> open_session(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    if (const char* d = std::getenv("QY_BENCH_DISPLAY")) ::setenv("DISPLAY", d, 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto made = frame::Frame::create();
    if (!made) {
        state.SkipWithError(made.error().to_string().c_str());
        return nullptr;
    }
    auto s = std::make_unique<Session>();
    s->frame = std::move(*made);
    frame::WindowOptions o;
    o.title = "canvas bench";
    o.width = 1600;
    o.height = 900;
    core::Document doc = busy_capture(w, h);
    auto id = s->frame->open_window(o, [&](frame::Context&) {
        auto app = std::make_unique<CanvasWindow>(std::move(doc));
        s->app = app.get();
        return app;
    });
    if (!id) {
        state.SkipWithError(id.error().to_string().c_str());
        return nullptr;
    }
    s->id = *id;
    for (int i = 0; i < 3; ++i) s->frame->draw_now(s->id);  // first upload, fit
    // Until the whole picture is on the GPU (a new grid arrives over frames).
    for (int i = 0; i < 2000 && s->app->doc.doc_tiles.rendering(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s->frame->draw_now(s->id);
    }
    g_cpu_ms.clear();
    return s;
}

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    frame_time_counters(state, std::move(ms));
    frame_time_counters(state, std::exchange(g_cpu_ms, {}), "gui_cpu_", false);
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}


double timed_frame(Session& s) {
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    s.frame->draw_now(s.id);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    g_cpu_ms.push_back(thread_cpu_ms() - c0);
    return ms;
}

// The row's frames, each timed as its iteration: one after another, or one
// a period (a display's refresh) as a window that has something moving
// draws them; then `after_each` looks at the window as the frame left it.
std::vector<double> timed_frames(benchmark::State& state, Session& s, const std::function<void()>& after_each = {},
                                 std::optional<Clock::duration> period = std::nullopt) {
    std::vector<double> ms;
    auto next = Clock::now();
    for (auto _ : state) {
        if (period) {  // the rows time their frames by hand: the wait is outside
            std::this_thread::sleep_until(next);
            next = std::max(next + *period, Clock::now());
        }
        const double t = timed_frame(s);
        ms.push_back(t);
        state.SetIterationTime(t / 1000.0);
        if (after_each) after_each();
    }
    return ms;
}

// Dragging one shape: every frame moves it as a drag does, with the gesture
// in progress (effects hidden, tiles synced again after the move).
void drag_shape(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    auto s = open_session(state, w, h);
    if (!s) return;
    editor::EditorDoc& doc = s->app->doc;
    doc.zoom = 1.0f;  // one to one: the drag's tiles are on screen
    const std::uint64_t id = doc.document.objects[100].id;
    doc.selected = {id};
    doc.interaction = editor::Interaction{};
    int n = 0;
    s->app->step = [&](CanvasWindow& win) {
        const float dx = (n++ / 60) % 2 == 0 ? 6.0f : -6.0f;
        win.doc.document.modify_object(id, [&](core::Object& o) { o.kind.translate(dx, 3.0f); });
    };
    const std::uint64_t before = editor::gl_tile_bytes_uploaded();
    std::vector<double> ms = timed_frames(state, *s);
    const double edits = static_cast<double>(ms.size());
    state.counters["bytes_per_edit"] =
        static_cast<double>(editor::gl_tile_bytes_uploaded() - before) / std::max(edits, 1.0);
    state.counters["picture_bytes"] = static_cast<double>(std::uint64_t{w} * h * 4);
    report(state, std::move(ms));
}

// Pan and zoom steps over the same document, no edit.
void pan_zoom(benchmark::State& state) {
    auto s = open_session(state, 3840, 2160);
    if (!s) return;
    int n = 0;
    s->app->step = [&](CanvasWindow& win) {
        const ImVec2 centre(win.pos.x + win.size.x / 2, win.pos.y + win.size.y / 2);
        if (n % 2 == 0)
            win.doc.pan.x += (n / 40) % 2 == 0 ? 9.0f : -9.0f;
        else
            editor::zoom_about(win.doc, (n / 20) % 2 == 0 ? 1.06f : 1 / 1.06f,
                               ImVec2(centre.x + 200, centre.y - 100), centre, 1.0f);
        ++n;
    };
    const std::uint64_t before = editor::gl_tile_bytes_uploaded();
    std::vector<double> ms = timed_frames(state, *s);
    state.counters["bytes_uploaded"] = static_cast<double>(editor::gl_tile_bytes_uploaded() - before);
    report(state, std::move(ms));
}

}  // namespace

// Pan steps while the capture is written as its autosave writes it (project
// file, then the thumbnail), one save after another on a thread of its own:
// with the autosave's own background setting (argument 1), and as a plain
// thread on the shared pool (0, the peer).
void during_autosave(benchmark::State& state) {
    auto s = open_session(state, 3840, 2160);
    if (!s) return;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qy-autosave-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    const bool background = state.range(0) != 0;
    std::thread writer([&, copy = core::Document::from_state(s->app->doc.document.state())] {
        auto loop = [&] {
            while (!stop.load()) {
                (void)core::library::write_item_files(dir, "bench-capture",
                                                      "Captures/2026-01/bench-capture.qyproj", copy);
                ++saves;
            }
        };
        if (background)
            qy::app::model::run_in_background(1, loop);
        else
            loop();
    });
    int n = 0;
    s->app->step = [&](CanvasWindow& win) { win.doc.pan.x += (n++ / 40) % 2 == 0 ? 9.0f : -9.0f; };
    std::vector<double> ms = timed_frames(state, *s);
    stop = true;
    writer.join();
    std::filesystem::remove_all(dir);
    state.counters["saves"] = saves.load();
    report(state, std::move(ms));
}

// The window's frames (a small picture, as while Grab Text's answer is
// awaited), drawn at 60 Hz as a window with something moving draws them,
// while a 4K screenshot is read again and again on a thread of its own
// through Grab Text's own worker step (the recogniser spreads over the
// worker pool, at the frames' priority). The 16 px row below is the same
// window's floor without the reading; read_ms is one reading's wall time
// meanwhile.
void during_recognition(benchmark::State& state) {
    const char* models = std::getenv("QUILLOTYPE_OCR_MODELS");
    if (!models || !models[0]) return state.SkipWithError("no engine: is QUILLOTYPE_OCR_MODELS set to the models?");
    if (auto engine = qy::ocr::shared_engine(); !engine) return state.SkipWithError(engine.error().to_string().c_str());
    auto screen = qy::ocr::testing::make_screen(3840, 2160, 5);
    auto picture = core::RgbaImage::from_bytes(screen.width, screen.height, std::move(screen.rgba));
    if (!picture) return state.SkipWithError(picture.error().to_string().c_str());
    auto s = open_session(state, 16, 16);
    if (!s) return;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<double> read_ms{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto start = Clock::now();
            (void)qy::app::model::recognise_for_grab_text(*picture);
            if (stop.load()) break;  // cut short by the end of the row
            read_ms = read_ms + std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ++reads;
        }
    });
    std::vector<double> ms = timed_frames(state, *s, {}, std::chrono::microseconds(16'667));
    stop = true;
    reader.join();
    state.counters["reads"] = reads.load();
    if (reads > 0) state.counters["read_ms"] = read_ms / reads;
    report(state, std::move(ms));
}

BENCHMARK(drag_shape)->Name("CanvasDrag/4K")->Args({3840, 2160})->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(drag_shape)->Name("CanvasDrag/8K")->Args({7680, 4320})->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);
BENCHMARK(pan_zoom)->Name("CanvasPanZoom/4K")->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(during_autosave)->Name("CanvasDuringAutosave/4K")->Arg(1)->Arg(0)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(during_recognition)->Name("CanvasDuringRecognition/4K_screenshot")->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

namespace {

// The same window showing a 16 × 16 picture: what a frame costs here
// without the canvas's work (the floor under the rows above).
// Argument 1: at 60 Hz, the floor of the row beside text recognition.
void small_picture(benchmark::State& state) {
    auto s = open_session(state, 16, 16);
    if (!s) return;
    std::optional<Clock::duration> period;
    if (state.range(0) == 1) period = std::chrono::microseconds(16'667);
    std::vector<double> ms = timed_frames(state, *s, {}, period);
    report(state, std::move(ms));
}

}  // namespace

namespace {

// The picture shown anew every 20th frame (as a new tab, a crop or a size
// change does): the frames while its tiles arrive, and the time until the
// whole picture is on the GPU.
void first_show(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    auto s = open_session(state, w, h);
    if (!s) return;
    int n = 0;
    std::optional<Clock::time_point> shown;
    std::vector<double> fill_ms;
    s->app->step = [&](CanvasWindow& win) {
        if (n++ % 20 == 0) {
            win.doc.doc_tiles = qy::app::editor::TiledTexture(win.doc.doc_tiles.name);
            shown = Clock::now();
        }
    };
    // The worker's tiles wake the window; here frames follow each other.
    std::vector<double> ms = timed_frames(state, *s, [&] {
        if (shown && !s->app->doc.doc_tiles.rendering()) {
            fill_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *shown).count());
            shown.reset();
        }
    });
    if (!fill_ms.empty()) {
        std::sort(fill_ms.begin(), fill_ms.end());
        state.counters["whole_picture_ms"] = fill_ms[fill_ms.size() / 2];
    }
    report(state, std::move(ms));
}

}  // namespace

BENCHMARK(first_show)->Name("CanvasFirstShow/4K")->Args({3840, 2160})->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(first_show)->Name("CanvasFirstShow/8K")->Args({7680, 4320})->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(small_picture)->Name("CanvasFrame/16px")->Arg(0)->Arg(1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
