// The check that follows a model download: loading the downloaded
// recogniser (10.9 MB) once, as the download does before it renames the
// file into place. The transfer row (download_loopback) leaves it out, the
// whole download (download_loopback_whole) holds it; this row shows how
// much of the whole it is.

#include "ocr/dnn_model.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

void validate_ours(benchmark::State& state) {
    const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
    if (!dir || !dir[0]) return state.SkipWithError("QUILLOTYPE_OCR_MODELS is not set");
    const std::filesystem::path model = std::filesystem::path(dir) / "text-recognition.onnx";
    for (auto _ : state) {
        auto loaded = qy::ocr::load_model(model);
        if (!loaded) return state.SkipWithError(loaded.error().to_string().c_str());
        benchmark::DoNotOptimize(loaded->bytes);
    }
}
BENCHMARK(validate_ours)->Name("download_loopback_validation/ours")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
