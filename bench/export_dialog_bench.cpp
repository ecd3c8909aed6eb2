// Export… of a 4K capture to PNG through the application model, from the
// save dialog's answer to the toast that names the written file, with the
// time of each model step (the GUI thread's logic of a frame) while the
// worker encodes. Peer: ImageMagick's convert writing the same pixels as a
// PNG from a PPM (whole process), in the same run.

#include "app/model/app_model.hpp"
#include "app/model/output_dialogs.hpp"
#include "frame_times.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace qy;
using namespace qy::app;
namespace fs = std::filesystem;

const core::RgbaImage& capture_4k() {
    static const core::RgbaImage img = [] {
        core::RgbaImage im = QY_MUST(core::RgbaImage::create(3840, 2160));
        std::mt19937 rng(5);
        for (std::uint32_t y = 0; y < 2160; ++y)
            for (std::uint32_t x = 0; x < 3840; ++x) {
                core::Rgba8 p{245, 246, 248, 255};
                if (y < 120) p = {static_cast<std::uint8_t>(x / 16), 90, static_cast<std::uint8_t>(200 - y), 255};
                if (x < 400) p = {40, 44, 52, 255};
                if (y % 32 < 14 && y > 150 && x > 450 && x < 3600 && (rng() & 3) == 0) p = {30, 30, 30, 255};
                im.set_pixel(x, y, p);
            }
        return im;
    }();
    return img;
}

// Answers every save dialog with one path at once.
class Answering final : public model::FileDialogs {
public:
    explicit Answering(std::string path) : m_path(std::move(path)) {}
    void open(const OpenRequest&) override {}
    void save(const SaveRequest&) override { m_pending = true; }
    void choose_folder(const FolderRequest&) override {}
    std::optional<std::vector<std::string>> poll() override {
        if (!m_pending) return std::nullopt;
        m_pending = false;
        return std::vector<std::string>{m_path};
    }

private:
    std::string m_path;
    bool m_pending = false;
};

void export_png_ours(benchmark::State& state) {
    bench::ScratchDir dir("export-dialog");
    const fs::path settings = dir.path() / "settings.json";
    shell::Settings s = shell::Settings::make_default();
    s.library_root = (dir.path() / "library").string();
    (void)s.save_to(settings);
    const fs::path target = dir.path() / "out.png";
    model::Services services;
    services.settings_path = settings;
    services.file_dialogs = std::make_shared<Answering>(target.string());
    services.clock = std::make_shared<model::ManualClock>();
    services.warm_up_fonts = false;
    model::AppModel app({}, std::move(services), 0.0);
    app.tabs.open_item(editor::EditorDoc(core::Document::create(capture_4k())));
    app.tabs.active = 0;
    std::vector<double> steps;
    for (auto _ : state) {
        fs::remove(target);
        app.toasts.clear();
        model::output_dialogs::ask_export(app, vocabulary::dialog::Export{core::ImageFormat::Png});
        // Frames as the window would draw them, about 60 a second.
        while (app.toasts.empty()) {
            const auto t0 = std::chrono::steady_clock::now();
            app.step(0.0);
            steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // A frame's pace while the export runs on its worker.
            if (app.toasts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        if (app.toasts.front().text != "Exported " + target.string())
            state.SkipWithError(app.toasts.front().text.c_str());
    }
    frame_time_counters(state, steps, "step_");
}
BENCHMARK(export_png_ours)->Name("ExportDialog4K/png/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void export_png_convert(benchmark::State& state) {
    bench::ScratchDir dir("export-dialog-peer");
    const fs::path ppm = dir.path() / "in.ppm", out = dir.path() / "out.png";
    {
        const core::RgbaImage& img = capture_4k();
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << img.width() << " " << img.height() << "\n255\n";
        std::vector<char> row(img.width() * 3);
        for (std::uint32_t y = 0; y < img.height(); ++y) {
            const std::uint8_t* p = img.row(y);
            for (std::uint32_t x = 0; x < img.width(); ++x)
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<char>(p[x * 4 + c]);
            f.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    for (auto _ : state)
        if (bench::run_peer({"/usr/bin/convert", ppm.string(), out.string()}) < 0) state.SkipWithError("convert failed");
}
BENCHMARK(export_png_convert)->Name("ExportDialog4K/png/peer:convert")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
