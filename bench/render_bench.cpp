// The render core against what it is built from or measured by: the blur
// kernel against OpenCV's Gaussian blur, a base-only render against copying
// its pixels, and text boxes against HarfBuzz and cairo used directly.

#include "core/model/document.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/raster.hpp"
#include "core/render/embedded_fonts.hpp"
#include "core/render/render.hpp"
#include "core/render/text.hpp"

#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#ifdef QY_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qy::core;

Pixmap noise_4k() {
    Pixmap pm = QY_MUST(Pixmap::create(3840, 2160));
    std::mt19937 rng(1);
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const auto a = static_cast<std::uint8_t>(rng());
            auto c = [&] { return static_cast<std::uint8_t>(rng() % (a + 1u)); };
            pm.set_pixel(x, y, {c(), c(), c(), a});
        }
    return pm;
}

// [SECTION] Blur: σ 7 is a typical shadow, 25 the strongest region blur.

void blur_ours(benchmark::State& state, float sigma, int threads) {
    const Pixmap src = noise_4k();
    Pixmap pm = src;
    for (auto _ : state) {
        state.PauseTiming();
        pm = src;
        state.ResumeTiming();
        if (threads > 0)
            with_thread_count(threads, [&] { raster::blur_rgba_premul(pm, sigma); });
        else
            raster::blur_rgba_premul(pm, sigma);
        benchmark::DoNotOptimize(pm.data());
    }
}
BENCHMARK_CAPTURE(blur_ours, s7, 7.0f, 0)->Name("blur_4k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blur_ours, s25, 25.0f, 0)
    ->Name("blur_4k_sigma25/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blur_ours, s7_1t, 7.0f, 1)
    ->Name("blur_4k_1thread/ours")
    ->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_OPENCV
void blur_opencv(benchmark::State& state, float sigma, int threads) {
    Pixmap src = noise_4k();
    const cv::Mat in(int(src.height()), int(src.width()), CV_8UC4, src.data());
    const int before = cv::getNumThreads();
    if (threads > 0) cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(before);
}
BENCHMARK_CAPTURE(blur_opencv, s7, 7.0f, 0)
    ->Name("blur_4k/peer:opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blur_opencv, s25, 25.0f, 0)
    ->Name("blur_4k_sigma25/peer:opencv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blur_opencv, s7_1t, 7.0f, 1)
    ->Name("blur_4k_1thread/peer:opencv")
    ->Unit(benchmark::kMillisecond);
#endif

// [SECTION] A base-only render: the floor is one copy of the pixels.

void render_base_ours(benchmark::State& state) {
    RgbaImage img = QY_MUST(RgbaImage::create(3840, 2160));
    std::memset(img.data(), 0x7f, img.bytes().size());
    const Document doc = Document::create(std::move(img));
    (void)doc.base.pixmap();  // built once per image, not per render
    for (auto _ : state) {
        Pixmap out = render::render_upto(doc, {0, 0, 3840, 2160}, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(render_base_ours)->Name("render_upto_4k_base/ours")->Unit(benchmark::kMillisecond);

void render_base_memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> src(3840u * 2160u * 4u, 0x7f);
    for (auto _ : state) {
        std::vector<std::uint8_t> dst(src.size());  // the render's output is new too
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(render_base_memcpy)
    ->Name("render_upto_4k_base/peer:memcpy")
    ->Unit(benchmark::kMillisecond);

// [SECTION] 200 text boxes of 20 words, wrapped at 380 px, 18 px Inter.

constexpr int k_boxes = 200;
constexpr float k_size = 18.0f;
constexpr float k_wrap = 380.0f;

// The texts of one round; `round` makes every text new (a cold cache).
std::vector<std::string> box_texts(int round) {
    static const char* const words[] = {"annotate", "the",     "screen",  "capture", "with",
                                        "arrows",   "boxes",   "and",     "notes",   "quickly",
                                        "before",   "sharing", "it",      "AVATAR",  "office",
                                        "flight",   "Tokyo",   "reviews", "window",  "layout"};
    std::vector<std::string> out;
    for (int b = 0; b < k_boxes; ++b) {
        std::string t = "r" + std::to_string(round);
        for (int w = 1; w < 20; ++w) t += std::string(" ") + words[(b * 7 + w * 3) % 20];
        out.push_back(std::move(t));
    }
    return out;
}

float box_x(int b) { return float(b % 10) * 400.0f; }
float box_y(int b) { return float(b / 10) * 100.0f; }

void text_boxes_ours(benchmark::State& state, bool cold) {
    Pixmap target = QY_MUST(Pixmap::create(4000, 2000));
    TextStyle style;
    style.font.size = k_size;
    int round = 0;
    std::vector<std::string> texts = box_texts(round);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            texts = box_texts(++round);
            state.ResumeTiming();
        }
        for (int b = 0; b < k_boxes; ++b) {
            const auto l = render::text::layout(texts[b], style, k_wrap);
            render::text::draw_layout(target, *l, render::Affine{}, style.color, std::nullopt,
                                      box_x(b), box_y(b), 1);
        }
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK_CAPTURE(text_boxes_ours, cold, true)
    ->Name("text_200_boxes_cold/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(text_boxes_ours, warm, false)
    ->Name("text_200_boxes_warm/ours")
    ->Unit(benchmark::kMillisecond);

// The same glyphs through HarfBuzz and cairo directly: shape the box's text
// as one run, break lines greedily at spaces, show the glyphs.
// One FreeType face shared by HarfBuzz and cairo for the life of the run
// (cairo's font cache may touch it after the last user is gone).
struct PeerFont {
    FT_Face face = nullptr;
    hb_font_t* hb = nullptr;
    cairo_font_face_t* cairo = nullptr;

    PeerFont() {
        FT_Library lib = nullptr;
        FT_Init_FreeType(&lib);
        const auto data = render::inter_regular();
        FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face);
        FT_Set_Char_Size(face, 0, FT_F26Dot6(k_size * 64), 72, 72);
        hb = hb_ft_font_create_referenced(face);
        cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
    }
};

void text_boxes_peer(benchmark::State& state, bool cold) {
    static const PeerFont font;
    hb_font_t* hb = font.hb;
    Pixmap target = QY_MUST(Pixmap::create(4000, 2000));
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(target.data(), CAIRO_FORMAT_ARGB32, int(target.width()),
                                            int(target.height()), int(target.width() * 4));
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, font.cairo);
    cairo_set_font_size(cr, k_size);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);

    hb_buffer_t* buf = hb_buffer_create();
    std::vector<cairo_glyph_t> glyphs;
    int round = 0;
    std::vector<std::string> texts = box_texts(round);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            texts = box_texts(++round);
            state.ResumeTiming();
        }
        for (int b = 0; b < k_boxes; ++b) {
            hb_buffer_reset(buf);
            hb_buffer_add_utf8(buf, texts[b].data(), int(texts[b].size()), 0, -1);
            hb_buffer_guess_segment_properties(buf);
            hb_shape(hb, buf, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
            const float line_h = 1.25f * k_size;
            float x = 0, line_y = k_size, word_x = 0;
            std::size_t word_start = 0;
            glyphs.clear();
            for (unsigned i = 0; i < n; ++i) {
                const bool space = texts[b][info[i].cluster] == ' ';
                if (space)
                    word_start = glyphs.size() + 1, word_x = x + float(pos[i].x_advance) / 64;
                glyphs.push_back(
                    {info[i].codepoint, double(box_x(b) + x), double(box_y(b) + line_y)});
                x += float(pos[i].x_advance) / 64;
                if (x > k_wrap && word_start > 0) {  // move the current word down a line
                    line_y += line_h;
                    for (std::size_t k = word_start; k < glyphs.size(); ++k) {
                        glyphs[k].x -= word_x;
                        glyphs[k].y = box_y(b) + line_y;
                    }
                    x -= word_x, word_x = 0, word_start = 0;
                }
            }
            cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(target.data());
    }
    hb_buffer_destroy(buf);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK_CAPTURE(text_boxes_peer, cold, true)
    ->Name("text_200_boxes_cold/peer:harfbuzz_cairo")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(text_boxes_peer, warm, false)
    ->Name("text_200_boxes_warm/peer:harfbuzz_cairo")
    ->Unit(benchmark::kMillisecond);

}  // namespace
