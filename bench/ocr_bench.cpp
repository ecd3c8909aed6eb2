// Text recognition against tesseract, QR scanning against zbarimg and the
// model download against curl, on this machine's real models.

#include "ocr/engine.hpp"
#include "ocr/https_fixture.hpp"
#include "ocr/models.hpp"
#include "ocr/models_p.hpp"
#include "ocr/ocr_screen.hpp"
#include "ocr/qr.hpp"
#include "peer_process.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sstream>

namespace {

using qy::ocr::testing::Screen;

// Compares text recognition, QR scanning and the model download with command-line tools doing the
// same job. The drawn screens are made once on first use and shared, so each pair of rows reads
// the same picture: ours from memory, the peers from a PNG written before timing starts.
// Recognition also reports the share of drawn words that were read, so speed can be weighed
// against accuracy. The models come from a directory named in the environment; without it the rows
// that need the engine or the download server are skipped.
const Screen& screen_1080p() {
    static const Screen s = qy::ocr::testing::make_screen(1920, 1080, 11, true, 1.75);
    return s;
}

// The same words as light text on a dark page, as a dark theme shows them.
const Screen& screen_1080p_dark() {
    // Each colour channel is inverted and alpha is left alone, so a value of 250 becomes 5. Only
    // pixels change: the list of drawn words and their places still holds for measuring recall.
    static const Screen s = [] {
        Screen d = qy::ocr::testing::make_screen(1920, 1080, 11, false, 1.75);
        for (std::size_t i = 0; i < d.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) d.rgba[i + c] = static_cast<std::uint8_t>(255 - d.rgba[i + c]);
        return d;
    }();
    return s;
}

// An empty variable counts as unset. Callers take null to mean that there are no models.
const char* models_dir() {
    const char* d = std::getenv("QUILLOTYPE_OCR_MODELS");
    return d && d[0] ? d : nullptr;
}

// RGB24 keeps each pixel in a native 32-bit word with the top byte unused, so the colour is built
// by shifts and not by byte order: 12, 34, 56 in hex becomes 00123456. Alpha is dropped.
std::filesystem::path write_png(const Screen& s, const std::filesystem::path& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(s.width), static_cast<int>(s.height));
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::uint8_t* p = s.rgba.data() + (std::size_t{y} * s.width + x) * 4;
            const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            // Rows are placed by cairo's stride, which may be wider than four bytes a pixel.
            std::memcpy(data + y * stride + x * 4, &v, 4);
        }
    // cairo has to be told that its memory was written directly before it uses the surface again.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return path;
}

// The command runs in a shell and only its standard output comes back. The exit status is not
// returned and a failed start gives an empty string, so callers judge success by the text.
std::string run_capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[8192];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The engine is loaded on the first call and shared by all recognition rows, then kept until the
// process ends. A failure is remembered as well: later calls return null without trying again.
const qy::ocr::OcrEngine* engine_once() {
    static const qy::ocr::OcrEngine* engine = []() -> const qy::ocr::OcrEngine* {
        if (!models_dir()) return nullptr;
        auto e = qy::ocr::OcrEngine::from_dir(models_dir());
        return e ? new qy::ocr::OcrEngine(std::move(*e)) : nullptr;
    }();
    return engine;
}

// With QY_BENCH_OCR_MISSES set, every drawn word not read is printed to
// standard error with what was read over its place, so a lost recall can
// be traced to its lines.
void report_misses(const char* name, const Screen& s, const std::vector<qy::ocr::TextLine>& lines) {
    for (const auto& t : s.words) {
        // A word counts as found when some read word overlaps its box and has exactly the same
        // text. If "Save" is read as "Sav" and "e", it is reported as missed, with "Sav e" as what
        // was read.
        bool found = false;
        std::string over;
        for (const auto& l : lines)
            for (const auto& w : l.words)
                if (w.bbox.x < t.x + t.w && w.bbox.x + w.bbox.w > t.x && w.bbox.y < t.y + t.h &&
                    w.bbox.y + w.bbox.h > t.y) {
                    found = found || w.text == t.text;
                    over += (over.empty() ? "" : " ") + w.text;
                }
        if (!found)
            std::fprintf(stderr, "%s: missed \"%s\" at (%.0f, %.0f) %.0fx%.0f, read \"%s\"\n", name,
                         t.text.c_str(), t.x, t.y, t.w, t.h, over.c_str());
    }
}

void recognize_ours(benchmark::State& state, const Screen& s, const char* name) {
    const qy::ocr::OcrEngine* engine = engine_once();
    if (!engine) return state.SkipWithError("no engine: is QUILLOTYPE_OCR_MODELS set to the models?");
    (void)engine->recognize(s.rgba, s.width, s.height);  // warm: every worker's networks made
    std::vector<std::string> words;
    std::vector<qy::ocr::TextLine> last;
    for (auto _ : state) {
        auto lines = engine->recognize(s.rgba, s.width, s.height);
        if (!lines) return state.SkipWithError(lines.error().to_string().c_str());
        // Cleared on each pass, so recall is worked out from the last pass alone and does not grow
        // with the number of iterations.
        words.clear();
        for (const auto& l : *lines)
            for (const auto& w : l.words) words.push_back(w.text);
        // The lines are moved only after their words have been copied out, and are kept for
        // report_misses.
        last = std::move(*lines);
    }
    if (std::getenv("QY_BENCH_OCR_MISSES")) report_misses(name, s, last);
    state.counters["words"] = static_cast<double>(s.words.size());
    state.counters["recall"] = qy::ocr::testing::word_recall(s.words, words);
}

// Each pass starts a new process, so its start-up and the loading of its language data are part of
// the time. The output is split at white space to get words that word_recall can compare, as in
// recognize_ours.
void recognize_tesseract(benchmark::State& state, const Screen& s) {
    qy::bench::ScratchDir dir("ocr-tesseract");
    const auto png = write_png(s, dir.path() / "screen.png");
    std::string out;
    for (auto _ : state) out = run_capture("tesseract '" + png.string() + "' stdout --psm 3 2>/dev/null");
    if (out.empty()) return state.SkipWithError("tesseract failed (is tesseract-ocr installed?)");
    std::vector<std::string> words;
    std::istringstream in(out);
    for (std::string w; in >> w;) words.push_back(w);
    state.counters["words"] = static_cast<double>(s.words.size());
    state.counters["recall"] = qy::ocr::testing::word_recall(s.words, words);
}

// The captured arguments are evaluated when the row runs, not when it is registered, so a screen
// is drawn only if a selected row needs it, and before that row's timed loop.
BENCHMARK_CAPTURE(recognize_ours, light, screen_1080p(), "recognize_1080p")
    ->Name("recognize_1080p/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(recognize_tesseract, light, screen_1080p())
    ->Name("recognize_1080p/peer:tesseract")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(recognize_ours, dark, screen_1080p_dark(), "recognize_1080p_dark")
    ->Name("recognize_1080p_dark/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(recognize_tesseract, dark, screen_1080p_dark())
    ->Name("recognize_1080p_dark/peer:tesseract")->Unit(benchmark::kMillisecond)->Iterations(3);

// Shared by the 4K recognition rows and both QR rows.
const Screen& screen_4k() {
    static const Screen s = qy::ocr::testing::make_screen(3840, 2160, 5);
    return s;
}

// A 4K screenshot, read whole: the goal is under 4 s on this machine.
BENCHMARK_CAPTURE(recognize_ours, 4k, screen_4k(), "recognize_4k")
    ->Name("recognize_4k/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(recognize_tesseract, 4k, screen_4k())
    ->Name("recognize_4k/peer:tesseract")->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer's row expects no code in this same picture, so the codes counter shows whether our scan
// agrees.
void qr_scan_ours(benchmark::State& state) {
    const Screen& s = screen_4k();
    std::size_t found = 0;
    for (auto _ : state) found = qy::ocr::qr::scan(s.rgba, s.width, s.height).size();
    state.counters["codes"] = static_cast<double>(found);
}
BENCHMARK(qr_scan_ours)->Name("qr_scan_4k/ours")->Unit(benchmark::kMillisecond);

void qr_scan_zbarimg(benchmark::State& state) {
    qy::bench::ScratchDir dir("ocr-zbar");
    const auto png = write_png(screen_4k(), dir.path() / "screen.png");
    // All symbologies are switched off before QR is switched on, so zbarimg looks for nothing
    // else. The shell prints the exit status after the output; a program that is not installed
    // gives 127, which has no 4 in it, and the row is skipped.
    std::string out = "x";
    // zbarimg ends with status 4 when it finds no code: that is the case timed.
    for (auto _ : state) out = run_capture("zbarimg -q --raw -Sdisable -Sqrcode.enable '" + png.string() + "'; echo $?");
    if (out.find('4') == std::string::npos) return state.SkipWithError("zbarimg failed (is zbar-tools installed?)");
}
BENCHMARK(qr_scan_zbarimg)->Name("qr_scan_4k/peer:zbarimg")->Unit(benchmark::kMillisecond);

// Serves the recognition model over HTTPS from a scratch directory, for our download and for curl.
// The server stays null when there are no models or the test CA cannot be made, so users check it
// first. The directory is declared before the server and therefore outlives it.
struct DownloadServer {
    qy::bench::ScratchDir dir{"ocr-download"};
    std::unique_ptr<qy::ocr::testing::HttpsServer> server;
    std::string ca;
    DownloadServer() {
        if (!models_dir() || !qy::ocr::testing::make_test_ca(dir.path(), "bench")) return;
        std::filesystem::create_directories(dir.path() / "served");
        std::filesystem::copy_file(std::filesystem::path(models_dir()) / "text-recognition.onnx",
                                   dir.path() / "served" / "text-recognition.onnx");
        server = std::make_unique<qy::ocr::testing::HttpsServer>(dir.path(), "bench", dir.path() / "served");
        ca = qy::ocr::testing::read_file(dir.path() / "bench-ca.pem");
    }
};

// Started on the first call, which both download benchmarks make before their timed loops.
DownloadServer& download_server() {
    static DownloadServer s;
    return s;
}

// On Linux this is the process's peak in KiB, and it never falls. A difference of two readings
// therefore shows only growth beyond the earlier peak: it is 0 if a previous row already used more
// memory.
long max_rss_kib() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The recogniser (10.9 MB) over loopback, trusting only the test CA as curl
// does below. The pair times the transfer as curl's peer: the size probe,
// the body streamed into the part file and hashed as it arrives, the size
// and SHA-256 checks, the fsync and the rename; the trial load that follows
// in a real download is its own row (download_loopback_validation), and the
// whole download as the program runs it is download_loopback_whole.
void download_ours(benchmark::State& state, bool whole) {
    auto& s = download_server();
    if (!s.server || !s.server->running()) return state.SkipWithError("no HTTPS test server");
    qy::ocr::models::Agent agent;
    agent.options.roots = qy::ocr::models::TlsRoots::WebPki;
    agent.options.webpki_pem = s.ca;
    // The table's addresses point at the local server. The first entry is dropped because the
    // served directory holds the recognition model alone.
    auto entries = qy::ocr::models::model_table(s.server->origin());
    entries.erase(entries.begin());
    const auto target = s.dir.path() / "models";
    const long before = max_rss_kib();
    for (auto _ : state) {
        // Each pass starts with an empty directory, so no file from the pass before can spare it
        // any work.
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        // Both calls take the same entries. The second also passes a check that accepts each model
        // at once, which leaves the trial load out of the time.
        auto r = whole ? qy::ocr::models::download_all(agent, target, entries, nullptr, nullptr)
                       : qy::ocr::models::detail::download_all(agent, target, entries, nullptr, nullptr,
                                                               [](const auto&) { return qy::ok(); });
        if (!r) return state.SkipWithError(r.error().to_string().c_str());
    }
    state.counters["rss_growth_mib"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
}
BENCHMARK_CAPTURE(download_ours, transfer, false)
    ->Name("download_loopback/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(download_ours, whole, true)
    ->Name("download_loopback_whole/ours")->Unit(benchmark::kMillisecond)->Iterations(5);

// curl trusts the same CA file whose text download_ours gives its agent. Each pass is a new
// process with a new connection, and the body goes to /dev/null, so nothing is stored or hashed.
void download_curl(benchmark::State& state) {
    auto& s = download_server();
    if (!s.server || !s.server->running()) return state.SkipWithError("no HTTPS test server");
    const auto ca = s.dir.path() / "bench-ca.pem";
    for (auto _ : state)
        if (qy::bench::run_peer({"curl", "-sS", "--cacert", ca.string(), "-o", "/dev/null",
                                 s.server->origin() + "/text-recognition.onnx"}) < 0)
            return state.SkipWithError("curl failed");
}
BENCHMARK(download_curl)->Name("download_loopback/peer:curl")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
