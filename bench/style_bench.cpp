// The text style estimate over the 500 line boxes of a dense 4K screenshot
// (five columns of a hundred lines of dark text on light panels, a few
// coloured), as Auto Simplify calls it once per line on the GUI thread,
// against one pass summing the same boxes' pixels: the floor of any
// estimate that reads each pixel at least once.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "ocr/style.hpp"

namespace {

using qy::core::Rect;
using qy::core::RgbaImage;

// Cairo draws the page once and a box is recorded for each line from the measured width of its
// text; the pixels are then copied into an RgbaImage. Both benchmarks walk these same boxes over
// the same image, one calling the estimate and the other adding up bytes. Whichever runs first
// builds the page, before its timed loop. Both count boxes as items, so their rates compare line
// for line.
struct Page {
    RgbaImage image;
    std::vector<Rect> boxes;
};

const Page& page() {
    static const Page p = [] {
        constexpr int w = 3840, h = 2160, columns = 5, rows = 100;
        // The columns divide evenly, 3840 / 5 = 768. The cast keeps the row height at 21.6, where
        // whole division would give 21 and leave 60 rows empty at the bottom.
        constexpr double column_w = w / columns, row_h = static_cast<double>(h) / rows;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
        cairo_paint(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        Page out;
        const char* texts[] = {"Invoice 48213 was sent to the accounts team on Monday morning",
                               "Please review the payment details below and contact support",
                               "Order #44812 shipped via UPS, tracking 1Z999AA10123456784",
                               "Meeting notes: budget, hiring plan and the launch checklist"};
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                const double x = c * column_w + 16, y = r * row_h;
                // Picks rows 4, 13 and so on up to 94: 11 in each column, 55 of the 500 lines.
                if (r % 9 == 4) {  // a coloured panel with light text now and then
                    cairo_set_source_rgb(cr, 0.12, 0.30, 0.62);
                    // The panel ends 758 pixels into its 768-pixel column, so it does not reach
                    // the next one.
                    cairo_rectangle(cr, x - 6, y + 1, column_w - 20, row_h - 2);
                    cairo_fill(cr);
                    cairo_set_source_rgb(cr, 1, 1, 1);
                } else {
                    // The context keeps its colour between lines, so the dark one is set again
                    // after a panel's white.
                    cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);
                }
                cairo_move_to(cr, x, y + row_h - 6);
                cairo_show_text(cr, texts[(c + r) % 4]);
                cairo_text_extents_t e;
                cairo_text_extents(cr, texts[(c + r) % 4], &e);
                // The box leaves 2 pixels on either side of the text's advance width and 1 at the
                // top and bottom of its row, so boxes of neighbouring rows do not touch.
                out.boxes.push_back(Rect{static_cast<float>(x - 2), static_cast<float>(y + 1),
                                         static_cast<float>(e.x_advance + 4),
                                         static_cast<float>(row_h - 2)});
            }
        // Drawing still pending must reach the surface's memory before its bytes are read
        // directly.
        cairo_surface_flush(s);
        out.image = *RgbaImage::create(w, h);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // Cairo chooses the row length in bytes, so rows are stepped by its stride and not by w *
        // 4.
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* px = data + y * stride + x * 4;
                // ARGB32 is a native 32-bit word, stored as blue, green, red, alpha on a
                // little-endian machine, so red and blue are swapped here. The opaque background
                // makes the premultiplied colours equal to the plain ones.
                out.image.set_pixel(x, y, {px[2], px[1], px[0], 255});
            }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return out;
    }();
    return p;
}

void style_estimate_ours(benchmark::State& state) {
    const Page& p = page();
    for (auto _ : state) {
        float sizes = 0;
        // The sizes are added up so that every estimate's result is used and none can be optimized
        // away.
        for (const Rect& b : p.boxes) sizes += qy::ocr::style::estimate(p.image, b).size;
        benchmark::DoNotOptimize(sizes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.boxes.size()));
}
BENCHMARK(style_estimate_ours)->Name("style_estimate/ours")->Unit(benchmark::kMillisecond);

// The memory floor: every pixel of every box read once and summed.
void style_estimate_sum(benchmark::State& state) {
    const Page& p = page();
    for (auto _ : state) {
        // 64 bits wide because a full 4K image of 255s would add up to about 8.5 billion.
        std::uint64_t sum = 0;
        for (const Rect& b : p.boxes) {
            const auto x0 = static_cast<std::uint32_t>(b.x),
                       x1 = static_cast<std::uint32_t>(b.x + b.w);
            // Fractions are cut off at both ends: the second row's box, from 22.6 to 42.2, covers
            // rows 22 to 41.
            const auto y0 = static_cast<std::uint32_t>(b.y),
                       y1 = static_cast<std::uint32_t>(b.y + b.h);
            for (std::uint32_t y = y0; y < y1 && y < p.image.height(); ++y) {
                const std::uint8_t* row = p.image.row(y);
                // x counts bytes, not pixels, so the bounds are multiplied by 4 and alpha is
                // summed too. The second test stops at the image's right edge.
                for (std::uint32_t x = x0 * 4; x < x1 * 4 && x < p.image.width() * 4; ++x)
                    sum += row[x];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.boxes.size()));
}
BENCHMARK(style_estimate_sum)
    ->Name("style_estimate/peer:one-sum-pass")
    ->Unit(benchmark::kMillisecond);

}  // namespace
