// Reading movies: parsing the header of an hour of 60 fps samples and of two
// million against ffprobe reading the same files (with the parser's peak
// memory per sample), decoding a 10 s 1080p30 recording of ours in order
// against ffmpeg decoding it on one thread (and, apart, converting it to
// RGBA as ours does), and the worst seek of scrubbing
// (the frame before a sync point, 2 s groups at 60 fps) against ffmpeg's
// accurate seek to the same time.

#include "capture/video/h264.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/mp4/writer.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "peak_memory.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qy::capture::video;
using qy::core::RgbaImage;

fs::path scratch() {
    static qy::bench::ScratchDir dir("mp4read");
    return dir.path();
}

// [SECTION] Movies to read

// A desktop with a window whose text lines scroll by 4 rows a frame.
class Screen {
public:
    Screen(std::uint32_t w, std::uint32_t h, std::uint32_t frames) : m_w(w), m_h(h) {
        m_page = QY_MUST(RgbaImage::create(w / 2, h + 4 * frames));
        for (std::uint32_t y = 0; y < m_page.height(); ++y)
            for (std::uint32_t x = 0; x < m_page.width(); ++x) {
                const std::uint32_t line = y / 20, in = y % 20;
                const bool ink = in > 4 && in < 15 && ((x + line * 29) % 47) < 38 && ((x * 5 + y) % 7) != 0;
                const std::uint8_t v = ink ? 40 : 250;
                m_page.set_pixel(x, y, qy::core::Rgba8{v, v, v, 255});
            }
        m_frame = QY_MUST(RgbaImage::create(w, h));
        m_frame.fill(qy::core::Rgba8{40, 80, 130, 255});
    }
    const RgbaImage& frame(std::uint32_t i) {
        const std::uint32_t left = m_w / 4;
        for (std::uint32_t y = 0; y < m_h; ++y)
            std::copy_n(m_page.row(y + 4 * i), std::size_t{m_page.width()} * 4, m_frame.row(y) + std::size_t{left} * 4);
        return m_frame;
    }

private:
    std::uint32_t m_w, m_h;
    RgbaImage m_page;
    RgbaImage m_frame;
};

// A recording as ours are made: our encoder at `fps`, timescale fps·1000.
fs::path recording(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                   std::uint32_t frames) {
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const fs::path out = scratch() / name;
    H264Encoder enc = QY_MUST(H264Encoder::create(w, h, fps));
    mp4::Mp4Writer writer = QY_MUST(mp4::Mp4Writer::create(out, w, h, fps * 1000));
    Screen screen(w, h, frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        if (auto s = QY_MUST(enc.encode(screen.frame(i), std::uint64_t{i} * 1000 / fps))) {
            if (i == 0) writer.set_parameter_sets(*enc.sps(), *enc.pps());
            QY_MUST(writer.write_video_sample(s->bytes, 1000, s->key));
        }
    QY_MUST(writer.write_file(out, mp4::Flavour::Mp4));
    made[name] = out;
    return out;
}

// `samples` tiny decodable samples at 60 fps, a key frame every 120.
fs::path long_movie(std::uint32_t samples) {
    const fs::path out = scratch() / ("samples_" + std::to_string(samples) + ".mp4");
    if (fs::exists(out)) return out;
    H264Encoder enc = QY_MUST(H264Encoder::create(16, 16, 60));
    auto frame = QY_MUST(RgbaImage::create(16, 16));
    frame.fill(qy::core::Rgba8{10, 20, 30, 255});
    const EncodedSample key = *QY_MUST(enc.encode(frame, 0));
    frame.fill(qy::core::Rgba8{12, 20, 30, 255});
    const EncodedSample delta = *QY_MUST(enc.encode(frame, 16));
    mp4::Mp4Writer writer = QY_MUST(mp4::Mp4Writer::create(out, 16, 16, 60000));
    writer.set_parameter_sets(*enc.sps(), *enc.pps());
    for (std::uint32_t i = 0; i < samples; ++i) {
        const bool is_key = i % 120 == 0;
        QY_MUST(writer.write_video_sample(is_key ? key.bytes : delta.bytes, 1000, is_key));
    }
    QY_MUST(writer.write_file(out, mp4::Flavour::Mp4));
    return out;
}

// [SECTION] Parsing

mp4::Movie parse(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    mp4::Movie movie = QY_MUST(mp4::parse_movie(fd));
    ::close(fd);
    return movie;
}

void BM_parse_ours(benchmark::State& state) {
    const auto samples = static_cast<std::uint32_t>(state.range(0));
    const fs::path path = long_movie(samples);
    for (auto _ : state) benchmark::DoNotOptimize(parse(path));
    const long kib = qy::bench::added_peak_kib([&] { benchmark::DoNotOptimize(parse(path)); });
    state.counters["bytes_per_sample"] = static_cast<double>(kib) * 1024 / samples;
}

void BM_parse_ffprobe(benchmark::State& state) {
    const fs::path path = long_movie(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state)
        if (qy::bench::run_peer({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-o", "/dev/null",
                                 path.string()}) < 0) {
            state.SkipWithError("ffprobe failed");
            return;
        }
}

// [SECTION] Decoding

void BM_decode_ours(benchmark::State& state) {
    const fs::path path = recording("1080p30.mp4", 1920, 1080, 30, 300);
    for (auto _ : state) {
        reader::VideoReader r = QY_MUST(reader::VideoReader::open(path));
        for (std::uint64_t i = 0; i < r.info().frame_count; ++i) benchmark::DoNotOptimize(QY_MUST(r.frame_view(i)));
    }
}

void BM_decode_ffmpeg(benchmark::State& state) {
    const fs::path path = recording("1080p30.mp4", 1920, 1080, 30, 300);
    for (auto _ : state)
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path.string(), "-f",
                                 "null", "-"}) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

// The same with ffmpeg converting every picture to RGBA as our reader hands
// them out (the pair's peer keeps its pictures as decoded, in YUV): a lone
// figure of what the like work costs it on one thread.
void BM_decode_ffmpeg_rgba(benchmark::State& state) {
    const fs::path path = recording("1080p30.mp4", 1920, 1080, 30, 300);
    for (auto _ : state)
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-filter_threads", "1", "-i",
                                 path.string(), "-pix_fmt", "rgba", "-f", "null", "-"}) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

// The frame before the second sync point: the whole first group decodes.
constexpr std::uint64_t k_seek_frame = 119;

void BM_seek_ours(benchmark::State& state) {
    const fs::path path = recording("1080p60.mp4", 1920, 1080, 60, 150);
    for (auto _ : state) {
        reader::VideoReader r = QY_MUST(reader::VideoReader::open(path));
        benchmark::DoNotOptimize(QY_MUST(r.frame(k_seek_frame)));
    }
}

void BM_seek_ffmpeg(benchmark::State& state) {
    const fs::path path = recording("1080p60.mp4", 1920, 1080, 60, 150);
    const std::string at = fmt::format("{:.6f}", static_cast<double>(k_seek_frame) / 60.0);
    for (auto _ : state)
        if (qy::bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-ss", at, "-i",
                                 path.string(), "-frames:v", "1", "-f", "null", "-"}) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

}  // namespace

BENCHMARK(BM_parse_ours)->Name("mp4_parse/ours")->Arg(216'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_parse_ffprobe)->Name("mp4_parse/peer:ffprobe")->Arg(216'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_ours)->Name("video_decode_1080p30/ours")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_ffmpeg)->Name("video_decode_1080p30/peer:ffmpeg")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_ffmpeg_rgba)->Name("video_decode_1080p30_rgba/peer:ffmpeg")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_seek_ours)->Name("video_seek_worst/ours")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_seek_ffmpeg)->Name("video_seek_worst/peer:ffmpeg")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
