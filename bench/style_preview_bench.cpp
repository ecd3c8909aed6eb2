// The style previews of one frame that shows every quick style of a tool
// (the arrow's, as the default settings make them): cold, when each preview
// is rendered and converted for upload, and warm, when every tile is a cache
// hit (its key is the object's JSON through SipHash). The warm frame is
// set against drawing the same previews again without the cache; the goal
// for warm is well under 2 ms.

#include "app/panels/style_editing.hpp"
#include "core/basics/pixels.hpp"
#include "core/basics/raster.hpp"
#include "core/render/previews.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace panels = qy::app::panels;
using qy::core::Tool;

// Does what an upload does on the CPU side: the premultiplied copy.
class PixmapTextures final : public panels::PreviewTextures {
public:
    std::optional<qy::app::frame::TextureHandle> load(std::string_view,
                                                      const qy::core::RgbaImage& pixels) override {
        auto pixmap = qy::core::raster::rgba_to_pixmap(pixels);
        benchmark::DoNotOptimize(pixmap);
        qy::app::frame::TextureHandle t;
        t.width = pixels.width();
        t.height = pixels.height();
        return t;
    }
    void free(std::string_view) override {}
};

const std::vector<qy::core::QuickStyle>& arrow_styles() {
    static const auto styles = qy::core::tools::default_quick_styles().at(Tool::Arrow);
    return styles;
}

void style_previews_cold(benchmark::State& state) {
    PixmapTextures textures;
    for (auto _ : state) {
        panels::PreviewCache cache;
        for (const auto& s : arrow_styles())
            benchmark::DoNotOptimize(panels::preview_tex(textures, cache, s.proto, 56));
    }
    state.counters["tiles"] = static_cast<double>(arrow_styles().size());
}
BENCHMARK(style_previews_cold)->Name("style_previews_cold/ours")->Unit(benchmark::kMillisecond);

void style_previews_warm(benchmark::State& state) {
    PixmapTextures textures;
    panels::PreviewCache cache;
    for (const auto& s : arrow_styles()) (void)panels::preview_tex(textures, cache, s.proto, 56);
    for (auto _ : state)
        for (const auto& s : arrow_styles())
            benchmark::DoNotOptimize(panels::preview_tex(textures, cache, s.proto, 56));
    state.counters["tiles"] = static_cast<double>(arrow_styles().size());
}
BENCHMARK(style_previews_warm)->Name("style_previews_warm/ours")->Unit(benchmark::kMillisecond);

void style_previews_uncached(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& s : arrow_styles())
            benchmark::DoNotOptimize(qy::core::render::render_preview(
                panels::preview_sample(s.proto), 56, panels::k_preview_height));
}
BENCHMARK(style_previews_uncached)
    ->Name("style_previews_warm/peer:uncached")
    ->Unit(benchmark::kMillisecond);

}  // namespace
