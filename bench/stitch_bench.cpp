// Stitching scrolled frames beside OpenCV's phase correlation estimating the
// same shifts: one push at 1080p and 4K, twenty 1080p frames end to end (with
// the number of shifts each gets wrong), and the live preview of long images.

#include "capture/stitch.hpp"
#include "capture/synthetic_page.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifdef QY_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using qy::capture::stitch::Stitcher;
using qy::core::RgbaImage;
using qy::test::SceneOptions;
using qy::test::SyntheticPage;

// Frames with known scroll steps go to our stitcher and to phase correlation, so a shift can be
// checked as well as timed. These steps include two of 0 (an unchanged view) and one of a single
// row; scene() turns them into twenty frames, cached per width and shared by both sides. The
// preview rows share a second cache, long_stitcher(), and reduce its image with our preview or
// OpenCV's resize. Both caches are filled before the timed loops, which keeps drawing out of the
// figures.
const std::vector<std::uint32_t> k_steps = {100, 37, 250, 0, 180, 64, 300, 1, 120, 90,
                                            200, 45, 270, 0, 8, 310, 75, 220, 130};

// There is one frame more than there are shifts, so frames[i] belongs with shifts[i - 1].
struct Scene {
    std::vector<RgbaImage> frames;
    std::vector<std::int32_t> shifts;  // true shift of frame i + 1 against frame i
};

// The cache is searched by width alone, so a width must always come with the same height: 1920
// with 1080, 3840 with 2160. The reference points into the vector, and a call with a new width may
// move its elements, so it must not be kept across such a call.
const Scene& scene(std::uint32_t width, std::uint32_t height) {
    static std::vector<std::pair<std::uint32_t, Scene>> cache;
    for (const auto& [w, s] : cache)
        if (w == width) return s;
    // At 3840 the scale is 2, so a step of 100 rows becomes 200 and the view moves by the same
    // share of its height. The division is whole, so a width below 1920 would give 0 and no
    // movement.
    const std::uint32_t scale = width / 1920;
    SceneOptions o;
    o.width = width;
    o.height = height;
    o.header = 50 * scale;
    o.footer = 30 * scale;
    o.caret = true;
    o.pointer = true;
    std::uint32_t total = 0;
    for (const auto s : k_steps) total += s * scale;
    // Room for all steps plus one full view, so the last frame still has content to its end: at
    // 1080p the steps add up to 2400, and 2400 + 1080 = 3480.
    const SyntheticPage page(o, total + height);
    Scene s;
    std::uint32_t offset = 0;
    s.frames.push_back(page.frame(0, 0));
    for (std::size_t i = 0; i < k_steps.size(); ++i) {
        // The offset accumulates while shifts keeps the single steps: frame 2 starts at 100 + 37 =
        // 137, and its shift is 37.
        offset += k_steps[i] * scale;
        s.frames.push_back(page.frame(offset, static_cast<std::uint32_t>(i + 1)));
        s.shifts.push_back(static_cast<std::int32_t>(k_steps[i] * scale));
    }
    cache.emplace_back(width, std::move(s));
    return cache.back().second;
}

// The CSV report wants the same counters in every row, so the number of
// shifts each way got wrong goes to the console instead, once.
void report_wrong(const char* who, int wrong) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count, so the names already printed are kept across calls.
    static std::vector<std::string> seen;
    if (std::find(seen.begin(), seen.end(), who) != seen.end()) return;
    seen.emplace_back(who);
    std::printf("stitch_20_frames_1080p wrong shifts of 19: %s %d\n", who, wrong);
}

void push_one(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const Scene& s = scene(w, h);
    Stitcher base;
    base.push_detailed(s.frames[0], std::nullopt);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a stitcher that has seen only the first frame; pushing into the
        // same one again would meet a frame it already holds. The copy is made with the clock
        // stopped.
        Stitcher st = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(st.push_detailed(s.frames[1], std::nullopt));
    }
}
void push_1080p(benchmark::State& s) { push_one(s, 1920, 1080); }
void push_4k(benchmark::State& s) { push_one(s, 3840, 2160); }
BENCHMARK(push_1080p)->Name("stitch_push_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(push_4k)->Name("stitch_push_4k/ours")->Unit(benchmark::kMillisecond);

void stitch_20(benchmark::State& state) {
    const Scene& s = scene(1920, 1080);
    int wrong = 0;
    for (auto _ : state) {
        Stitcher st;
        st.push_detailed(s.frames[0], std::nullopt);
        // Reset in each iteration, so the figure reported is for one run of 19 shifts, not a sum
        // over the iterations.
        wrong = 0;
        for (std::size_t i = 1; i < s.frames.size(); ++i) {
            // The previous shift passed in is the one the stitcher found itself, not the true one.
            const auto outcome = st.push_detailed(s.frames[i], st.last_shift());
            const bool moved = s.shifts[i - 1] != 0;
            // A frame that moved is right only if the shift is exact and its rows were appended.
            // For a step of 0, as at i = 4, only the Unchanged outcome counts, and last_shift() is
            // not looked at.
            const bool right = moved ? st.last_shift() == s.shifts[i - 1] &&
                                           outcome.kind == qy::capture::stitch::PushOutcome::Kind::Appended
                                     : outcome.kind == qy::capture::stitch::PushOutcome::Kind::Unchanged;
            wrong += !right;
        }
        // Building the final image is part of the timed work.
        benchmark::DoNotOptimize(QY_MUST(st.result()));
    }
    report_wrong("ours", wrong);
}
BENCHMARK(stitch_20)->Name("stitch_20_frames_1080p/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV
cv::Mat grey(const RgbaImage& f) {
    // Wraps the frame's pixels without copying, with rows taken as packed at 4 bytes a pixel. The
    // cast is needed because the constructor takes a mutable pointer; the conversion below only
    // reads.
    const cv::Mat rgba(static_cast<int>(f.height()), static_cast<int>(f.width()), CV_8UC4,
                       const_cast<std::uint8_t*>(f.data()));
    cv::Mat g, out;
    cv::cvtColor(rgba, g, cv::COLOR_RGBA2GRAY);
    // phaseCorrelate takes single-channel floating-point input.
    g.convertTo(out, CV_32F);
    return out;
}

// Phase correlation's shift of frame b against frame a, as a stitcher shift
// (content moved up is positive).
int phase_shift(const cv::Mat& a, const cv::Mat& b, const cv::Mat& window) {
    const cv::Point2d d = cv::phaseCorrelate(a, b, window);
    // Content that moved up by 100 rows gives a y near -100, hence the sign change. The result is
    // rounded to whole rows, and the sideways part is ignored.
    return static_cast<int>(std::lround(-d.y));
}

void phase_one(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const Scene& s = scene(w, h);
    cv::Mat window;
    // The window fades the frame's edges, which the Fourier transform would otherwise treat as
    // joined to the opposite side. It must have the size of the frames.
    cv::createHanningWindow(window, cv::Size(static_cast<int>(w), static_cast<int>(h)), CV_32F);
    const cv::Mat a = grey(s.frames[0]);
    // Converting the second frame is timed, since a push also starts from the raw RGBA frame; the
    // first is prepared beforehand, as in push_one.
    for (auto _ : state) benchmark::DoNotOptimize(phase_shift(a, grey(s.frames[1]), window));
}
void phase_1080p(benchmark::State& s) { phase_one(s, 1920, 1080); }
void phase_4k(benchmark::State& s) { phase_one(s, 3840, 2160); }
BENCHMARK(phase_1080p)->Name("stitch_push_1080p/peer:opencv_phaseCorrelate")->Unit(benchmark::kMillisecond);
BENCHMARK(phase_4k)->Name("stitch_push_4k/peer:opencv_phaseCorrelate")->Unit(benchmark::kMillisecond);

// The same twenty frames' shifts: each frame converted once, as a stitcher
// would, and compared with the one before.
void phase_20(benchmark::State& state) {
    const Scene& s = scene(1920, 1080);
    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(1920, 1080), CV_32F);
    int wrong = 0;
    for (auto _ : state) {
        wrong = 0;
        cv::Mat prev = grey(s.frames[0]);
        for (std::size_t i = 1; i < s.frames.size(); ++i) {
            cv::Mat cur = grey(s.frames[i]);
            wrong += phase_shift(prev, cur, window) != s.shifts[i - 1];
            prev = std::move(cur);
        }
    }
    report_wrong("opencv_phaseCorrelate", wrong);
}
BENCHMARK(phase_20)->Name("stitch_20_frames_1080p/peer:opencv_phaseCorrelate")->Unit(benchmark::kMillisecond);
#endif

// A stitcher holding `rows` rows of 1920-pixel texture, grown by pushes of
// frames drawn on the fly (a stored page that long would double the memory).
const Stitcher& long_stitcher(std::uint32_t rows) {
    static std::vector<std::pair<std::uint32_t, Stitcher>> cache;
    for (const auto& [r, s] : cache)
        if (r == rows) return s;
    // A step of 900 in a view of 1080 leaves 180 rows shared by neighbouring frames, which the
    // stitcher needs to find the shift.
    constexpr std::uint32_t w = 1920, h = 1080, step = 900;
    const auto frame_at = [&](std::uint32_t offset) {
        RgbaImage f = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* p = f.row(y);
            for (std::uint32_t x = 0; x < w; ++x, p += 4) {
                // The value depends only on x and the page row y + offset, so a row looks the same
                // in every frame that shows it. Unsigned overflow wraps, which is fine for a hash.
                const std::uint32_t n = qy::test::mix32(x * 2246822519u + (y + offset) * 3266489917u);
                p[0] = static_cast<std::uint8_t>(n);
                p[1] = static_cast<std::uint8_t>(n >> 8);
                p[2] = static_cast<std::uint8_t>(n >> 16);
                p[3] = 255;
            }
        }
        return f;
    };
    Stitcher s;
    std::uint32_t offset = 0;
    s.push_detailed(frame_at(0), std::nullopt);
    // The length can pass the target by less than one step: with 900 rows added per push, 1080
    // grows to 30780 for a target of 30000.
    while (s.stitched_length() < rows) {
        offset += step;
        s.push_detailed(frame_at(offset), s.last_shift());
    }
    cache.emplace_back(rows, std::move(s));
    return cache.back().second;
}

void preview_rows(benchmark::State& state, std::uint32_t rows) {
    const Stitcher& s = long_stitcher(rows);
    for (auto _ : state) benchmark::DoNotOptimize(s.preview(480));
}
void preview_30k(benchmark::State& s) { preview_rows(s, 30000); }
void preview_100k(benchmark::State& s) { preview_rows(s, 100000); }
BENCHMARK(preview_30k)->Name("stitch_preview_30000_rows/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(preview_100k)->Name("stitch_preview_100000_rows/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV
void preview_rows_cv(benchmark::State& state, std::uint32_t rows) {
    const Stitcher& s = long_stitcher(rows);
    // The whole image is assembled before the clock starts, so the loop times the resize alone.
    const RgbaImage image = QY_MUST(s.result());
    const cv::Mat m(static_cast<int>(image.height()), static_cast<int>(image.width()), CV_8UC4,
                    const_cast<std::uint8_t*>(image.data()));
    const double scale = 480.0 / image.height();
    for (auto _ : state) {
        cv::Mat out;
        // The height becomes 480 and the width follows in proportion: 1920 × 480 / 30780 is about
        // 30. The minimum of 1 keeps a very long image from rounding to an empty width.
        cv::resize(m, out, cv::Size(std::max(1, static_cast<int>(std::lround(image.width() * scale))), 480), 0,
                   0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
}
void preview_30k_cv(benchmark::State& s) { preview_rows_cv(s, 30000); }
void preview_100k_cv(benchmark::State& s) { preview_rows_cv(s, 100000); }
BENCHMARK(preview_30k_cv)->Name("stitch_preview_30000_rows/peer:opencv_resize_area")->Unit(benchmark::kMillisecond);
BENCHMARK(preview_100k_cv)->Name("stitch_preview_100000_rows/peer:opencv_resize_area")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
