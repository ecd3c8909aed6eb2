// One frame of the Capture window in Video mode with the microphone row
// (its device list comes from a cache), set against ImGui's own demo
// window in the same headless context. Goal: no slower than the demo, and
// under 1 ms.

#include "app/dialogs/capture_window.hpp"
#include "app/frame/items.hpp"
#include "app/shell/theme.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <functional>

namespace {

namespace app = qy::app;
namespace cw = qy::app::dialogs::capture_window;

// A headless context with the interface's fonts and look, 640 × 430.
struct Headless {
    ImGuiContext* ctx = ImGui::CreateContext();
    Headless() {
        ImGui::SetCurrentContext(ctx);
        app::shell::install_fonts();
        app::shell::apply(app::shell::UiTheme::Dark);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(640, 430);
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Headless() { ImGui::DestroyContext(ctx); }
    void frame(const std::function<void()>& draw) {
        app::frame::begin_item_frame(ctx);
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
        app::frame::end_item_frame(ctx);
    }
};

void capture_window_frame(benchmark::State& state) {
    Headless h;
    app::model::CaptureWindowState window;
    window.tab = qy::core::CaptureMode::Video;
    window.working.video.microphone = true;
    app::shell::Settings settings = app::shell::Settings::make_default();
    std::vector<app::vocabulary::Action> actions;
    cw::Host host{settings, actions, {}};
    window.selected_id = settings.presets.front().id;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 430));
        ImGui::Begin("Quillotype Capture", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("cw-presets", ImVec2(210, 0), true);
        cw::presets_list(window, host);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("cw-settings");
        cw::tabs(window, host);
        ImGui::EndChild();
        ImGui::End();
    };
    for (int i = 0; i < 5; ++i) h.frame(draw);  // the device cache and the layout settle
    for (auto _ : state) h.frame(draw);
    state.SetLabel("ours");
}
BENCHMARK(capture_window_frame)->Name("capture_window_frame/ours")->Unit(benchmark::kMicrosecond);

void demo_window_frame(benchmark::State& state) {
    Headless h;
    auto draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 430));
        ImGui::ShowDemoWindow();
    };
    for (int i = 0; i < 5; ++i) h.frame(draw);
    for (auto _ : state) h.frame(draw);
}
BENCHMARK(demo_window_frame)->Name("capture_window_frame/imgui_demo")->Unit(benchmark::kMicrosecond);

}  // namespace
