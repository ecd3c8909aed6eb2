// What a dialog costs a frame: each Preferences tab and the Keyboard
// Shortcuts dialog drawn by the program's own dialog code in a 1280 × 820
// window of the frame layer (Xvfb with llvmpipe), against ImGui's demo
// window in the same frame layer. The time is the dialog's part of the
// frame (the toolkit's widgets submitted, no rendering); the whole frame,
// drawn and swapped, is a counter beside it.

#include "frame_times.hpp"
#include "app/dialogs/dialog.hpp"
#include "app/frame/frame.hpp"
#include "app/model/app_model.hpp"
#include "app/model/services.hpp"
#include "app/shell/theme.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace frame = qy::app::frame;
namespace model = qy::app::model;
namespace dialog = qy::app::vocabulary::dialog;
using Clock = std::chrono::steady_clock;

// A window whose every frame runs `draw`, timed.
struct TimedApp final : frame::App {
    std::function<void(frame::Context&)> draw;
    double last_ms = 0;
    void ui(frame::Context& context) override {
        const auto t0 = Clock::now();
        draw(context);
        last_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
};

// The application model with a private settings file and library folder;
// captures, shortcuts and the clipboard do nothing.
struct Model {
    fs::path dir;
    std::unique_ptr<model::AppModel> app;
    Model() {
        dir = fs::temp_directory_path() / fmt::format("qy-bench-dialogs-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        qy::app::shell::Settings s = qy::app::shell::Settings::make_default();
        s.library_root = (dir / "library").string();
        (void)s.save_to(dir / "settings.json");
        model::Services services;
        services.settings_path = dir / "settings.json";
        services.capture = std::make_shared<model::QueuedCaptures>();
        services.warm_up_fonts = false;
        app = std::make_unique<model::AppModel>(model::StartRequest{}, std::move(services), 0.0);
    }
    ~Model() {
        app.reset();
        fs::remove_all(dir);
    }
};

// Opens a window drawing `draw` every frame (after the program's fonts and
// look are installed), then times one forced frame per iteration.
void time_window(benchmark::State& state, std::function<void(frame::Context&)> draw) {
    if (const char* d = std::getenv("QY_BENCH_DISPLAY")) ::setenv("DISPLAY", d, 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto made = frame::Frame::create();
    if (!made) {
        state.SkipWithError(made.error().to_string().c_str());
        return;
    }
    auto f = std::move(*made);
    TimedApp* timed = nullptr;
    frame::WindowOptions o;
    o.title = "dialog bench";
    o.width = 1280;
    o.height = 820;
    auto id = f->open_window(o, [&](frame::Context&) {
        qy::app::shell::install_fonts();
        qy::app::shell::apply(qy::app::shell::UiTheme::Dark);
        auto a = std::make_unique<TimedApp>();
        a->draw = draw;
        timed = a.get();
        return a;
    });
    if (!id) {
        state.SkipWithError(id.error().to_string().c_str());
        return;
    }
    for (int i = 0; i < 5; ++i) f->pump(frame::Frame::Redraw::All);  // fonts baked, windows placed
    std::vector<double> ui, whole;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f->pump(frame::Frame::Redraw::All);
        whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ui.push_back(timed->last_ms);
        state.SetIterationTime(timed->last_ms / 1000.0);
    }
    frame_time_counters(state, ui, "", false);
    frame_time_counters(state, whole, "frame_", false);
    f->close_window(*id);
}

constexpr const char* k_tabs[] = {"general", "capture", "editor", "output", "library", "shortcuts"};

void preferences_tab(benchmark::State& state, std::uint8_t tab) {
    Model m;
    std::vector<qy::app::vocabulary::Action> actions;
    time_window(state, [&](frame::Context& context) {
        // Reopened every frame it was closed: the tab is the one timed.
        if (!m.app->dialog || !std::holds_alternative<dialog::Preferences>(*m.app->dialog)) m.app->dialog = dialog::Preferences{tab};
        actions.clear();
        qy::app::dialogs::show_dialog(*m.app, context, actions);
    });
}

void keyboard_shortcuts(benchmark::State& state) {
    Model m;
    std::vector<qy::app::vocabulary::Action> actions;
    time_window(state, [&](frame::Context& context) {
        if (!m.app->dialog || !std::holds_alternative<dialog::KeyboardShortcuts>(*m.app->dialog))
            m.app->dialog = dialog::KeyboardShortcuts{};
        actions.clear();
        qy::app::dialogs::show_dialog(*m.app, context, actions);
    });
}

void demo_window(benchmark::State& state) {
    time_window(state, [](frame::Context&) { ImGui::ShowDemoWindow(); });
}

// Each pair "NAME/ours" and "NAME/peer:imgui_demo", so the summary sets
// every tab against the demo window of its own run.
const bool registered = [] {
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
    };
    add("dialog_frame_keyboard_shortcuts/ours", keyboard_shortcuts);
    add("dialog_frame_keyboard_shortcuts/peer:imgui_demo", demo_window);
    for (std::uint8_t tab = 0; tab < std::size(k_tabs); ++tab) {
        const std::string name = fmt::format("dialog_frame_preferences_{}", k_tabs[tab]);
        add(name + "/ours", [tab](benchmark::State& state) { preferences_tab(state, tab); });
        add(name + "/peer:imgui_demo", demo_window);
    }
    return true;
}();

}  // namespace
