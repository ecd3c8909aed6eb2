// Opens the main window and N more through the frame layer, each drawing a
// panel of text in the program's fonts, and prints the wall clock (epoch
// microseconds) once every window has shown its first frame, then quits.
// bench/frame_startup.sh times it from process start.
// Usage: qy_frame_windows [EXTRA_WINDOWS]

#include "app/frame/frame.hpp"
#include "app/shell/theme.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace qy::app;

struct Shared {
    int windows = 0;
    int shown = 0;
};

class Panel final : public frame::App {
public:
    explicit Panel(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {
        shell::install_fonts();
        shell::apply(shell::UiTheme::Dark);
    }
    void ui(frame::Context& ctx) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(ctx.width(), ctx.height()));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        shell::push_font(shell::FontId{});
        ImGui::TextUnformatted("Quillotype");
        ImGui::PopFont();
        ImGui::End();
        // The first frame is on the screen once the second one starts.
        if (++m_frames == 2 && ++m_shared->shown == m_shared->windows) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            std::printf("%lld\n", static_cast<long long>(us));
            std::fflush(stdout);
            ctx.frame().quit();
        }
        ctx.request_redraw();
    }

private:
    std::shared_ptr<Shared> m_shared;
    int m_frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;
    auto shared = std::make_shared<Shared>();
    shared->windows = 1 + extra;
    auto frame = frame::Frame::create();
    if (!frame) {
        std::fprintf(stderr, "qy_frame_windows: %s\n", frame.error().to_string().c_str());
        return 1;
    }
    for (int i = 0; i < shared->windows; ++i) {
        frame::WindowOptions w;
        w.title = i == 0 ? "Quillotype" : "Quillotype " + std::to_string(i);
        w.width = i == 0 ? 1280 : 640;
        w.height = i == 0 ? 800 : 480;
        w.x = 40 * i;
        w.y = 40 * i;
        auto opened = (*frame)->open_window(
            w, [shared](frame::Context&) { return std::make_unique<Panel>(shared); });
        if (!opened) {
            std::fprintf(stderr, "qy_frame_windows: %s\n", opened.error().to_string().c_str());
            return 1;
        }
    }
    if (auto ran = (*frame)->run(); !ran) {
        std::fprintf(stderr, "qy_frame_windows: %s\n", ran.error().to_string().c_str());
        return 1;
    }
    return 0;
}
