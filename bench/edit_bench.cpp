// Edited movies against ffmpeg's libx264 (ultrafast, one thread): a trimmed
// export of a minute of 1080p30 with three cuts, against ffmpeg re-encoding
// each kept range and joining them; a slide show of ten 4K images, against
// ffmpeg looping the same images as PNG files.

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/export_trimmed.hpp"
#include "capture/video/edit/images_to_video.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"
#include "peer_process.hpp"
#include "screen_clip.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qy::capture::video::edit;
using qy::core::RgbaImage;

// CPU seconds (user and system) of this process's threads, or of the
// children it has waited for: on a shared machine the fairer figure beside
// the wall clock.
double cpu_seconds(int who) {
    // Zeroed first because the result of getrusage isn't checked: if the call failed, the fields
    // would read as zero rather than as stack garbage.
    struct rusage u {};
    ::getrusage(who, &u);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // User and system time are summed over all threads that `who` covers, so the result can exceed
    // the wall time when several threads work at once.
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Counts the CPU `who` spends inside the benchmark loop as "cpu_s".
class CpuCounter {
public:
    // Construct it after the set-up and right before the loop: whatever ran earlier is already in
    // m_start and drops out of the difference.
    CpuCounter(benchmark::State& state, int who) : m_state(state), m_who(who), m_start(cpu_seconds(who)) {}
    // Writing the counter on scope exit means that the early returns after SkipWithError pass
    // through here too. The state is held by reference and must outlive this object.
    ~CpuCounter() { m_state.counters["cpu_s"] = cpu_seconds(m_who) - m_start; }

private:
    benchmark::State& m_state;
    int m_who;
    double m_start;
};

// [SECTION] Trimmed export

// A minute of 1080p30 as a screen recording is: the screen-like clip
// encoded by our own encoder, with AAC audio muxed in by ffmpeg. Made once.
const fs::path& minute_source() {
    // Declared before `path`, because the initialiser of `path` already writes into this folder.
    static const qy::bench::ScratchDir dir("trim-source");
    // Every failure below yields an empty path, and the static keeps it: the source isn't tried
    // again, and each caller has to test for empty().
    static const fs::path path = [] {
        constexpr std::uint32_t k_frames = 60 * 30;
        const qy::bench::ScreenClip clip(1920, 1080, k_frames);
        const fs::path video = dir.path() / "video.mp4";
        auto sink = EncodeSink::create(video, 1920, 1080, 30, 30000);
        if (!sink) return fs::path{};
        RgbaImage frame = QY_MUST(RgbaImage::create(1920, 1080));
        for (std::uint32_t i = 0; i < k_frames; ++i) {
            clip.frame(i, frame.data());
            // 1000 is a thirtieth of the 30000 given to create, in step with 30 frames a second:
            // 1800 frames × 1000 / 30000 = 60, the length of the sine track added below.
            if (!sink->push(frame, 1000, false)) return fs::path{};
        }
        auto writer = std::move(*sink).finish();
        if (!writer || !writer->write_file(video, qy::capture::video::mp4::Flavour::Mp4)) return fs::path{};
        const fs::path out = dir.path() / "minute.mp4";
        // The video stream is copied, so the pictures stay as our encoder wrote them and only the
        // audio is encoded here. A negative result from run_peer means failure.
        const double ok = qy::bench::run_peer(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video.string(), "-f", "lavfi", "-i",
             "sine=frequency=440:duration=60", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a",
             "aac", out.string()});
        return ok < 0 ? fs::path{} : out;
    }();
    return path;
}

// Three cuts: 10–15 s, 30–35 s and 45–50 s.
const std::vector<std::pair<double, double>> k_kept = {{0, 10}, {15, 30}, {35, 45}, {50, 60}};

void BM_trim_ours(benchmark::State& state) {
    const fs::path& source = minute_source();
    if (source.empty()) return state.SkipWithError("ffmpeg could not make the source");
    const qy::bench::ScratchDir dir("trim-ours");
    std::vector<TimeRange> kept;
    // The ranges are the parts to keep, not the cuts: 10 + 15 + 10 + 10 = 45 of the 60 seconds
    // remain.
    for (const auto& [a, b] : k_kept) kept.push_back({Duration::from_seconds(a), Duration::from_seconds(b)});
    // Starts after minute_source(), which encodes a whole minute on its first call and would
    // otherwise swamp the figure.
    const CpuCounter cpu(state, RUSAGE_SELF);
    for (auto _ : state) {
        if (auto done = export_trimmed(source, dir.path() / "cut.mp4", kept, {}); !done) {
            state.SkipWithError(done.error().to_string().c_str());
            return;
        }
    }
}

void BM_trim_x264(benchmark::State& state) {
    const fs::path& source = minute_source();
    if (source.empty()) return state.SkipWithError("ffmpeg could not make the source");
    const qy::bench::ScratchDir dir("trim-x264");
    // The work happens in ffmpeg processes, so the children's time is read. RUSAGE_SELF would show
    // next to nothing.
    const CpuCounter cpu(state, RUSAGE_CHILDREN);
    for (auto _ : state) {
        std::ofstream list(dir.path() / "parts.txt");
        for (std::size_t i = 0; i < k_kept.size(); ++i) {
            const fs::path part = dir.path() / fmt::format("part{}.mp4", i);
            // With -ss and -to placed before -i, they select the range of the input: the second
            // part reads from 15 to 30. Video is encoded again, audio is copied.
            if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                     fmt::format("{}", k_kept[i].first), "-to",
                                     fmt::format("{}", k_kept[i].second), "-i", source.string(), "-c:v",
                                     "libx264", "-preset", "ultrafast", "-threads", "1", "-c:a", "copy",
                                     part.string()}) < 0)
                return state.SkipWithError("ffmpeg failed");
            list << "file '" << part.string() << "'\n";
        }
        // Closing flushes the list to disk; the next ffmpeg run would otherwise find it empty or
        // cut short.
        list.close();
        // The parts already share one encoding, so they are joined by stream copy. "-safe 0" lets
        // the concat demuxer accept the absolute paths in the list.
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                 (dir.path() / "parts.txt").string(), "-c", "copy",
                                 (dir.path() / "cut.mp4").string()}) < 0)
            return state.SkipWithError("ffmpeg failed");
    }
}

// Wall time is the measure for both rows, since the peer's work is done outside this process and
// its CPU time would not show here.
BENCHMARK(BM_trim_ours)->Name("trim_export/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trim_x264)->Name("trim_export/peer:ffmpeg-x264")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// [SECTION] Images to video

constexpr int k_slides = 10;
// The ffmpeg row spells the same length out as the text "3" in its arguments, so change both
// together.
constexpr double k_slide_seconds = 3;

// A screenshot-like 4K picture: a tinted desktop, a window with lines of
// "text" and a coloured panel that differs from slide to slide.
RgbaImage slide(int n) {
    RgbaImage img = QY_MUST(RgbaImage::create(3840, 2160));
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < img.width(); ++x, p += 4) {
            const bool window = x > 400 && x < 3400 && y > 200 && y < 1900;
            // Text fills every other band of 40 rows, in blocks of 23 pixels with each fifth block
            // left blank. Rows 240 to 279 give 240 / 40 = 6, which is even, so they carry text;
            // rows 280 to 319 don't. The terms in y and n shift the pattern from line to line and
            // from slide to slide.
            const bool text = window && (y / 40) % 2 == 0 && ((x + 37 * (y / 40) + 101 * n) / 23) % 5 != 0;
            const bool panel = x > 2600 && x < 3300 && y > 400 && y < 1000;
            // The order of the tests is the stacking order: text over panel, panel over window,
            // window over desktop. 40 * n wraps in the byte from slide 7 on (280 becomes 24), yet
            // the ten slides still get ten different reds.
            p[0] = text ? 30 : panel ? static_cast<std::uint8_t>(40 * n) : window ? 245 : static_cast<std::uint8_t>(20 + y / 30);
            p[1] = text ? 30 : panel ? 120 : window ? 245 : static_cast<std::uint8_t>(60 + n * 9);
            p[2] = text ? 40 : panel ? static_cast<std::uint8_t>(250 - 20 * n) : window ? 245 : 140;
            p[3] = 255;
        }
    }
    return img;
}

const std::vector<ShownImage>& slides() {
    // Kept for both rows, so they work from identical pictures. Ten images of 3840 × 2160 × 4
    // bytes hold about 332 MB.
    static const std::vector<ShownImage> all = [] {
        std::vector<ShownImage> out;
        for (int i = 0; i < k_slides; ++i) out.push_back({slide(i), Duration::from_seconds(k_slide_seconds)});
        return out;
    }();
    return all;
}

void BM_images_ours(benchmark::State& state) {
    const qy::bench::ScratchDir dir("images-ours");
    // Fetched before the CPU counter starts, so that drawing the slides isn't charged to the
    // encoder.
    const auto& images = slides();
    const CpuCounter cpu(state, RUSAGE_SELF);
    for (auto _ : state) {
        if (auto made = images_to_video(images, 30, dir.path() / "slides.mp4"); !made) {
            state.SkipWithError(made.error().to_string().c_str());
            return;
        }
    }
}

void BM_images_x264(benchmark::State& state) {
    const qy::bench::ScratchDir dir("images-x264");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (int i = 0; i < k_slides; ++i) {
        const fs::path png = dir.path() / fmt::format("slide{}.png", i);
        // The PNG files are written ahead of the loop: their encoding is not measured, but
        // ffmpeg's decoding of them is.
        const auto bytes = QY_MUST(qy::core::export_::encode_png(slides()[static_cast<std::size_t>(i)].image));
        QY_MUST(qy::core::file::replace(png, bytes));
        // Each still is looped for 3 seconds at 30 frames a second, which makes 90 frames per
        // slide and 900 in all.
        args.insert(args.end(), {"-loop", "1", "-framerate", "30", "-t", "3", "-i", png.string()});
    }
    std::string graph;
    for (int i = 0; i < k_slides; ++i) graph += fmt::format("[{}:v]", i);
    // The graph reads "[0:v][1:v]…[9:v]concat=n=10:v=1:a=0,format=yuv420p[v]". The labels follow
    // the order of the -i arguments, and n must equal their number.
    graph += fmt::format("concat=n={}:v=1:a=0,format=yuv420p[v]", k_slides);
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset",
                             "ultrafast", "-threads", "1", (dir.path() / "slides.mp4").string()});
    const CpuCounter cpu(state, RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (qy::bench::run_peer(args) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

BENCHMARK(BM_images_ours)->Name("images_to_video/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_images_x264)->Name("images_to_video/peer:ffmpeg-x264")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
