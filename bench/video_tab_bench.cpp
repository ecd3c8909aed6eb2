// The video tab under Xvfb with llvmpipe, in a window paced as a 60 Hz
// display paces it: playback of a 1080p60 and a 4K30 file (frames shown per
// second and the GUI's frame times) against ffmpeg decoding the same file to
// nothing, and scrubbing (a short drag of the playhead to a new place, then
// the time until that frame is on screen) against ffmpeg seeking to the
// same time and decoding one frame. Both rows report milliseconds per frame
// (playback) or per new place (scrubbing). The files come from ffmpeg's test
// source, made once and kept in the build folder.

#include "frame_times.hpp"
#include "peer_process.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/panels.hpp"
#include "app/shell/settings.hpp"
#include "app/video/video_doc.hpp"
#include "app/video/video_ui.hpp"
#include "capture/video/hevc.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace frame = qy::app::frame;
namespace video = qy::app::video_tab;
using Clock = std::chrono::steady_clock;

constexpr double k_display_hz = 60;
constexpr int k_seconds = 10;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Kept beside the benchmark program, so later runs skip the encoding.
fs::path cache_dir() {
    std::error_code ec;
    const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path() / "video-cache";
    fs::create_directories(dir, ec);
    return dir;
}

// Ten seconds of ffmpeg's moving test picture, H.264 with a key frame every
// two seconds (as our recorder writes); empty when ffmpeg fails.
fs::path test_movie(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    const std::string name = fmt::format("testsrc2-{}x{}-{}fps.mp4", width, height, fps);
    const fs::path out = cache_dir() / name;
    if (fs::exists(out)) return out;
    const fs::path part = cache_dir() / ("part-" + name);
    if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             fmt::format("testsrc2=size={}x{}:rate={}", width, height, fps), "-t",
                             std::to_string(k_seconds), "-c:v", "libx264", "-preset", "veryfast",
                             "-pix_fmt", "yuv420p", "-g", std::to_string(2 * fps), "-threads", "3",
                             "-f", "mp4", part.string()}) < 0)
        return {};
    fs::rename(part, out);
    return out;
}

// One window drawing one video tab; `step` runs before each frame's tab.
struct VideoWindow : frame::App {
    video::VideoDoc doc;
    qy::app::shell::Settings settings = qy::app::shell::Settings::make_default();
    std::function<void(VideoWindow&)> step;
    explicit VideoWindow(video::VideoDoc d) : doc(std::move(d)) {}
    void ui(frame::Context& c) override {
        frame::PanelOptions po;
        po.padding = ImVec2(0, 0);
        frame::begin_central_panel("central", po);
        if (step) step(*this);
        const video::VideoViewEnv env{settings, {}, c.time()};
        std::vector<qy::app::vocabulary::Action> actions;
        (void)video::video_ui(c, ImGui::GetWindowPos(), ImGui::GetWindowSize(), doc, env, actions);
        frame::end_panel();
    }
};

struct Session {
    std::unique_ptr<frame::Frame> frame;
    frame::WindowId id = 0;
    VideoWindow* app = nullptr;
    Clock::time_point next_vsync = Clock::now();
    std::vector<double> frame_ms, cpu_ms;

    // One frame at the display's next refresh (at once when already late).
    void draw() {
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / k_display_hz));
        std::this_thread::sleep_until(next_vsync);
        next_vsync = std::max(next_vsync + period, Clock::now());
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        frame->draw_now(id);
        frame_ms.push_back(ms_since(t0));
        cpu_ms.push_back(thread_cpu_ms() - c0);
    }
    // The frame index the tab's picture holds, once it holds one.
    std::optional<std::uint64_t> shown() const {
        if (!app->doc.frame_texture) return std::nullopt;
        return app->doc.frame_texture_index;
    }
    void report(benchmark::State& state) {
        frame_time_counters(state, std::exchange(frame_ms, {}), "frame_");
        frame_time_counters(state, std::exchange(cpu_ms, {}), "gui_cpu_", false);
    }
};

// A 1600 × 900 window showing the movie, its first frame and filmstrip
// drawn (the filmstrip's worker no longer competes for the processor).
std::unique_ptr<Session> open_session(benchmark::State& state, const fs::path& movie) {
    if (movie.empty()) {
        state.SkipWithError("could not make the movie with ffmpeg");
        return nullptr;
    }
    if (const char* d = std::getenv("QY_BENCH_DISPLAY")) ::setenv("DISPLAY", d, 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The program asks this on a worker at start-up; the tab's first frame
    // would otherwise wait for `ffmpeg -encoders`.
    (void)qy::capture::video::hevc::hevc_available();
    video::VideoDoc doc = video::VideoDoc::open(movie, std::nullopt);
    if (doc.open_error) {
        state.SkipWithError(doc.open_error->c_str());
        return nullptr;
    }
    auto made = frame::Frame::create();
    if (!made) {
        state.SkipWithError(made.error().to_string().c_str());
        return nullptr;
    }
    auto s = std::make_unique<Session>();
    s->frame = std::move(*made);
    frame::WindowOptions o;
    o.title = "video tab bench";
    o.width = 1600;
    o.height = 900;
    auto id = s->frame->open_window(o, [&](frame::Context&) {
        auto app = std::make_unique<VideoWindow>(std::move(doc));
        s->app = app.get();
        return app;
    });
    if (!id) {
        state.SkipWithError(id.error().to_string().c_str());
        return nullptr;
    }
    s->id = *id;
    const auto ready = [&] {
        const auto& strip = s->app->doc.filmstrip;
        return s->shown() && strip &&
               std::all_of(strip->textures.begin(), strip->textures.end(),
                           [](const auto& t) { return t.has_value(); });
    };
    for (const auto t0 = Clock::now(); !ready() && ms_since(t0) < 300'000;) s->draw();
    if (!ready()) {
        state.SkipWithError("the first frame and the filmstrip did not arrive within five minutes");
        return nullptr;
    }
    s->frame_ms.clear();
    s->cpu_ms.clear();
    return s;
}

// Plays the whole file from 0: the time per frame shown, the frames shown
// per second against the file's, and the GUI's frame times meanwhile.
void play_ours(benchmark::State& state, const fs::path& movie) {
    auto s = open_session(state, movie);
    if (!s) return;
    video::VideoDoc& doc = s->app->doc;
    const double file_fps = doc.info->fps;
    std::uint64_t shown = 0, frames = 0;
    double wall_ms = 0;
    for (auto _ : state) {
        doc.position = 0;
        s->draw();
        doc.toggle_playback();
        std::optional<std::uint64_t> last = s->shown();
        const auto t0 = Clock::now();
        std::uint64_t n = 0;
        while (doc.playing() && ms_since(t0) < 4'000.0 * k_seconds) {
            s->draw();
            if (s->shown() != last) ++n;
            last = s->shown();
        }
        const double ms = ms_since(t0);
        state.SetIterationTime(ms / 1000.0 / static_cast<double>(std::max<std::uint64_t>(n, 1)));
        shown += n;
        frames += doc.info->frame_count;
        wall_ms += ms;
    }
    const double fps = static_cast<double>(shown) / (wall_ms / 1000.0);
    state.counters["shown_fps"] = fps;
    state.counters["file_fps"] = file_fps;
    state.counters["shown_of_file_fps"] = fps / file_fps;
    state.counters["shown_of_frames"] = static_cast<double>(shown) / static_cast<double>(frames);
    s->report(state);
}

// ffmpeg decoding the whole file to nothing: the time per frame decoded.
void play_ffmpeg(benchmark::State& state, const fs::path& movie, double frames) {
    if (movie.empty()) return state.SkipWithError("could not make the movie with ffmpeg");
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-i", movie.string(), "-f",
                                 "null", "-"}) < 0)
            return state.SkipWithError("ffmpeg failed");
        const double ms = ms_since(t0);
        state.SetIterationTime(ms / 1000.0 / frames);
        state.counters["decode_fps"] = frames / (ms / 1000.0);
    }
}

const fs::path& movie_1080p60() {
    static const fs::path path = test_movie(1920, 1080, 60);
    return path;
}

const fs::path& movie_4k30() {
    static const fs::path path = test_movie(3840, 2160, 30);
    return path;
}

void BM_play_1080p60_ours(benchmark::State& state) { play_ours(state, movie_1080p60()); }
void BM_play_1080p60_ffmpeg(benchmark::State& state) {
    play_ffmpeg(state, movie_1080p60(), 60.0 * k_seconds);
}
void BM_play_4k30_ours(benchmark::State& state) { play_ours(state, movie_4k30()); }
void BM_play_4k30_ffmpeg(benchmark::State& state) { play_ffmpeg(state, movie_4k30(), 30.0 * k_seconds); }

// The places scrubbed to, seconds: inside groups of pictures, forward and
// back, never on a key frame.
const std::vector<double>& scrub_places() {
    static const std::vector<double> places = {6.7, 2.3, 8.9, 1.1, 5.4, 3.6, 9.5, 0.7, 7.3, 4.1};
    return places;
}

// Each new place: a drag over six display frames from where the playhead
// is, then frames until the tab shows the place's frame. The time counted
// runs from the frame the drag reached the place in to the frame that shows it.
void scrub_ours(benchmark::State& state) {
    auto s = open_session(state, movie_1080p60());
    if (!s) return;
    video::VideoDoc& doc = s->app->doc;
    constexpr int k_drag_frames = 6;
    std::size_t next = 0;
    std::vector<double> latency;
    for (auto _ : state) {
        const float from = doc.position;
        const auto to = static_cast<float>(scrub_places()[next++ % scrub_places().size()]);
        for (int i = 1; i < k_drag_frames; ++i) {
            doc.position = from + (to - from) * static_cast<float>(i) / k_drag_frames;
            s->draw();
        }
        doc.position = to;
        const std::uint64_t wanted = doc.playhead_frame();
        const auto t0 = Clock::now();
        while (s->shown() != wanted && ms_since(t0) < 60'000) s->draw();
        if (s->shown() != wanted) return state.SkipWithError("the scrubbed-to frame never showed");
        const double ms = ms_since(t0);
        latency.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    frame_time_counters(state, std::move(latency), "latency_");
    s->report(state);
}

void scrub_ffmpeg(benchmark::State& state) {
    const fs::path& movie = movie_1080p60();
    if (movie.empty()) return state.SkipWithError("could not make the movie with ffmpeg");
    std::size_t next = 0;
    std::vector<double> latency;
    for (auto _ : state) {
        const double t = scrub_places()[next++ % scrub_places().size()];
        const auto t0 = Clock::now();
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-ss", fmt::format("{:.3f}", t),
                                 "-i", movie.string(), "-frames:v", "1", "-f", "null", "-"}) < 0)
            return state.SkipWithError("ffmpeg failed");
        const double ms = ms_since(t0);
        latency.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    frame_time_counters(state, std::move(latency), "latency_");
}

}  // namespace

BENCHMARK(BM_play_1080p60_ours)->Name("video_play_1080p60/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_play_1080p60_ffmpeg)->Name("video_play_1080p60/peer:ffmpeg-decode")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_play_4k30_ours)->Name("video_play_4k30/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_play_4k30_ffmpeg)->Name("video_play_4k30/peer:ffmpeg-decode")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrub_ours)->Name("video_scrub_1080p60/ours")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrub_ffmpeg)->Name("video_scrub_1080p60/peer:ffmpeg-seek")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
