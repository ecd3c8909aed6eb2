// Typing into a text box of 2,000 characters: one keystroke until the frame
// can be drawn (the key applied, the text laid out as the render lays it
// out, drawn into the edit's picture, written back into the object and the
// object's tile rendered again). The p95 of single keystrokes is reported
// beside HarfBuzz shaping the same text once.

#include "app/editor/editor_doc.hpp"
#include "app/editor/text_edit_overlay.hpp"
#include "app/editor/text_editor.hpp"
#include "core/render/render.hpp"
#include "core/render/text.hpp"

#include <benchmark/benchmark.h>
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace qy;
using namespace qy::app::editor;

// Steps through the word list by 7, which shares no factor with 12, so all twelve words appear
// before one repeats: indices 0, 7, 2, 9 and so on. Every 17th word ends in a newline, which gives
// the layout hard breaks as well as wrapped lines. The last word may overshoot, so the final
// resize cuts to exactly 2,000; the text is ASCII, so bytes and characters agree.
std::string two_thousand_characters() {
    const std::string words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "editor", "canvas",
                                 "quillotype", "capture", "wraps", "exactly", "here"};
    std::string out;
    for (std::size_t i = 0; out.size() < 2000; ++i) {
        out += words[(i * 7) % 12];
        out += i % 17 == 16 ? "\n" : " ";
    }
    out.resize(2000);
    return out;
}

void type_into_2000_chars(benchmark::State& state) {
    EditorDoc doc(core::Document::create(QY_MUST(core::RgbaImage::create(1920, 1080))));
    core::TextObj t;
    t.rect = {100, 100, 600, 200};
    t.text = two_thousand_characters();
    t.style.font.size = 16;
    t.auto_height = true;
    core::Object o;
    o.kind = t;
    const auto id = doc.document.add_object(std::move(o));
    doc.begin_text_edit(id);
    // Caret and anchor together mean an empty selection, so each letter is inserted mid-text and
    // replaces nothing.
    doc.text_edit->caret = doc.text_edit->anchor = 1000;
    const float zoom = 1.0f;
    std::vector<double> ms;
    const char letters[] = "abcdefghij";
    std::size_t n = 0;
    // The document is kept between iterations, so the text grows by one letter each time: the
    // hundredth keystroke works on 2,100 characters.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        app::frame::Event e;
        e.kind = app::frame::Event::Kind::Text;
        e.text = std::string(1, letters[n++ % 10]);
        const core::Object* obj = doc.document.find(id);
        const auto area = *text_edit_area(*obj);
        const LayoutFor layout_for = [&](const std::string& s) { return text_edit_layout(area, s); };
        apply_text_input(*doc.text_edit, {e}, layout_for);
        const auto layout = layout_for(doc.text_edit->buffer);
        // The casts drop the fraction, and the 2 extra pixels make up for it with a margin: a
        // width of 599.4 gives 601.
        auto pm = QY_MUST(core::Pixmap::create(static_cast<std::uint32_t>(area.text_box.w * zoom) + 2,
                                               static_cast<std::uint32_t>(layout->height * zoom) + 2));
        core::render::text::draw_layout(pm, *layout, core::render::Affine::scale(zoom, zoom),
                                        area.style.color, std::nullopt, 0, 0, 1);
        doc.apply_text_buffer();
        core::render::RenderOptions options;
        options.editing = id;
        // The bounds are read after the write-back, so the tile follows the object as this
        // keystroke left it.
        const core::IRect tile = core::IRect::from_rect(doc.document.find(id)->visual_bounds());
        auto rendered = core::render::render_upto(doc.document, tile, doc.document.objects.size(), options);
        benchmark::DoNotOptimize(rendered);
        // Each sample is kept because the percentiles below need single keystrokes, not the mean
        // over the loop.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        // Integer arithmetic on the sorted samples: 200 of them give index 190, a single one gives
        // index 0.
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}
BENCHMARK(type_into_2000_chars)->Name("text_edit_keystroke_2000_chars/ours")->Unit(benchmark::kMillisecond);

// HarfBuzz shaping the 2,000 characters once, with the embedded face.
void hb_shape_2000_chars(benchmark::State& state) {
    const std::string text = two_thousand_characters();
    hb_blob_t* blob = hb_blob_create_from_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    for (auto _ : state) {
        // Shaping replaces the buffer's characters with glyphs in place, so each pass needs a
        // freshly filled buffer; making and freeing it is part of the time measured.
        hb_buffer_t* buf = hb_buffer_create();
        hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, -1);
        // Sets direction, script and language from the text; shaping needs them, and nothing else
        // here sets them.
        hb_buffer_guess_segment_properties(buf);
        hb_shape(font, buf, nullptr, 0);
        benchmark::DoNotOptimize(hb_buffer_get_length(buf));
        hb_buffer_destroy(buf);
    }
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}
BENCHMARK(hb_shape_2000_chars)->Name("text_edit_keystroke_2000_chars/peer:harfbuzz_shape")->Unit(benchmark::kMillisecond);

}  // namespace
