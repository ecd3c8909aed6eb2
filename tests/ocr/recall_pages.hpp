#pragma once
// Pages of known text for the recognition recall tests, drawn by the
// program's own text renderer (core's font store, shaping and coverage): a
// face, a size, dark text on a light page or light text on a dark one, and
// rows of cells, each cell left-aligned at its column or, in a receipt,
// the last one right-aligned at the page's right margin.

#include "core/model/style.hpp"
#include "core/render/text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qy::ocr::testing {

enum class Polarity : std::uint8_t { dark_on_light, light_on_dark };

struct PageSpec {
    std::string face;
    float size = 16;
    Polarity polarity = Polarity::dark_on_light;
    // Each row's cells; a row of one cell is a line of prose.
    std::vector<std::vector<std::string>> rows;
    // Where the cells after the first start, in multiples of the size; a
    // receipt right-aligns its last cell instead.
    bool receipt = false;
};

struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::vector<std::string> lines;  // each row's cells joined by spaces
};

inline Page render_page(const PageSpec& spec) {
    using qy::core::Color;
    using qy::core::Pixmap;
    using qy::core::Rgba8;
    using qy::core::TextStyle;
    namespace text = qy::core::render::text;
    TextStyle style;
    style.font.family = spec.face;
    style.font.size = spec.size;
    const bool dark = spec.polarity == Polarity::light_on_dark;
    const Color ink = dark ? Color{236, 238, 240, 255} : Color{28, 28, 32, 255};
    const Rgba8 paper = dark ? Rgba8{32, 36, 44, 255} : Rgba8{250, 250, 248, 255};
    const float margin = 24 + spec.size, pitch = spec.size * 2.2f;
    // Columns: the widest cell of each column sets where the next starts.
    std::vector<float> widths;
    for (const auto& row : spec.rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], text::layout(row[c], style)->width);
        }
    float page_w = margin;
    for (float w : widths) page_w += w + spec.size * 3;
    page_w += margin;
    Page page;
    page.width = static_cast<std::uint32_t>(page_w);
    page.height = static_cast<std::uint32_t>(2 * margin + pitch * static_cast<float>(spec.rows.size()));
    Pixmap pm = Pixmap::create(page.width, page.height).value();
    pm.fill(paper);
    float y = margin;
    for (const auto& row : spec.rows) {
        float x = margin;
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const auto l = text::layout(row[c], style);
            float at = x;
            if (spec.receipt && c + 1 == row.size() && c > 0) at = page_w - margin - l->width;
            text::draw_layout(pm, *l, {}, ink, std::nullopt, at, y, 1);
            x += widths[c] + spec.size * 3;
            line += (line.empty() ? "" : " ") + row[c];
        }
        page.lines.push_back(line);
        y += pitch;
    }
    page.rgba.resize(std::size_t{page.width} * page.height * 4);
    for (std::uint32_t py = 0; py < page.height; ++py)
        for (std::uint32_t px = 0; px < page.width; ++px) {
            const Rgba8 p = pm.pixel(px, py);
            std::uint8_t* o = page.rgba.data() + (std::size_t{py} * page.width + px) * 4;
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            o[3] = 255;
        }
    return page;
}

}  // namespace qy::ocr::testing
