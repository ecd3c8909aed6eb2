#pragma once
// A deterministic scrolling scene for the stitcher's tests and benchmarks: a
// tall page of text-like lines and picture blocks seen through a window with
// a fixed toolbar and status bar, a noisy scroll bar down the right edge, an
// optional blinking caret in the toolbar and an optional pointer sprite over
// the content.

#include "core/basics/pixels.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qy::test {

using core::RgbaImage;

inline std::uint32_t mix32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

struct SceneOptions {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t header = 50;      // fixed toolbar rows at the top
    std::uint32_t footer = 30;      // fixed status bar rows at the bottom
    std::uint32_t scrollbar = 12;   // noisy scroll-bar columns at the right (0: none)
    bool caret = false;             // a block caret in the toolbar, shown on odd frames
    bool pointer = false;           // an arrow sprite moving over the upper content
    bool dense = false;             // the page is texture in every row (no blank rows)
    std::uint32_t seed = 1;
};

class SyntheticPage {
public:
    SyntheticPage(SceneOptions options, std::uint32_t page_rows)
        : m_o(options), m_page_rows(page_rows) {
        m_page = QY_MUST(RgbaImage::create(content_width(), page_rows));
        paint_page();
    }

    std::uint32_t view_rows() const { return m_o.height - m_o.header - m_o.footer; }
    std::uint32_t content_width() const { return m_o.width - m_o.scrollbar; }
    const RgbaImage& page() const { return m_page; }
    const SceneOptions& options() const { return m_o; }

    // The window showing page rows offset .. offset + view_rows; `index`
    // numbers the frame (it drives the caret, the pointer and the noise).
    RgbaImage frame(std::uint32_t offset, std::uint32_t index) const {
        const std::uint32_t w = m_o.width, h = m_o.height;
        RgbaImage f = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = f.row(y);
            if (y < m_o.header || y >= h - m_o.footer) {
                paint_chrome(row, y, y < m_o.header, index);
                continue;
            }
            const std::uint32_t py = offset + (y - m_o.header);
            std::memcpy(row, m_page.row(std::min(py, m_page_rows - 1)), std::size_t{content_width()} * 4);
            paint_scrollbar(row, y, offset, index);
        }
        if (m_o.pointer) paint_pointer(f, index);
        return f;
    }

private:
    static void put(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
    }

    // Lines of "words" made of random glyph cells, paragraph gaps and now
    // and then a picture block; every line is unique, so no shift but the
    // true one lines the page up with itself.
    void paint_page() {
        const std::uint32_t w = content_width();
        if (m_o.dense) {
            for (std::uint32_t y = 0; y < m_page_rows; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint32_t n = mix32(x * 2246822519u + y * 3266489917u + m_o.seed);
                    put(m_page.row(y) + std::size_t{x} * 4, static_cast<std::uint8_t>(n),
                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16));
                }
            return;
        }
        std::uint32_t y = 0, line = 0;
        while (y < m_page_rows) {
            const std::uint32_t kind = mix32(m_o.seed * 7919u + line) % 12;
            if (kind == 0) {
                // A picture: a colour gradient with texture.
                const std::uint32_t rows = 60 + mix32(line) % 90;
                const std::uint32_t x0 = 40 + mix32(line + 1) % (w / 3);
                const std::uint32_t x1 = std::min(w - 20, x0 + 200 + mix32(line + 2) % (w / 2));
                for (std::uint32_t r = 0; r < rows && y < m_page_rows; ++r, ++y) {
                    std::uint8_t* row = m_page.row(y);
                    fill_row(row, w, 252, 252, 250);
                    for (std::uint32_t x = x0; x < x1; ++x) {
                        const std::uint32_t n = mix32(x * 131u + y * 7u + m_o.seed) & 31;
                        put(row + std::size_t{x} * 4, static_cast<std::uint8_t>((x * 3 + y) & 255),
                            static_cast<std::uint8_t>((y * 2 + n * 4) & 255),
                            static_cast<std::uint8_t>((x + 4 * n) & 255));
                    }
                }
            } else {
                // A text line: 14-row glyphs and a gap of 6 to 14 rows.
                const std::uint32_t gap = 6 + mix32(line * 3u + m_o.seed) % 9;
                const std::uint32_t indent = 30 + (mix32(line * 5u) % 4) * 20;
                for (std::uint32_t r = 0; r < 14 + gap && y < m_page_rows; ++r, ++y) {
                    std::uint8_t* row = m_page.row(y);
                    fill_row(row, w, 252, 252, 250);
                    if (r >= 14) continue;
                    std::uint32_t x = indent;
                    std::uint32_t word = 0;
                    while (x + 8 < w - 30) {
                        const std::uint32_t letters = 2 + mix32(line * 977u + word) % 9;
                        for (std::uint32_t l = 0; l < letters && x + 8 < w - 30; ++l, x += 8) {
                            const std::uint32_t glyph = mix32(line * 65537u + word * 31u + l + m_o.seed);
                            const std::uint32_t bits = mix32(glyph + r * 0x9e3779b9u);
                            for (std::uint32_t c = 0; c < 6; ++c)
                                if ((bits >> c) & 1) put(row + std::size_t{x + c} * 4, 30, 30, 40);
                        }
                        x += 8;
                        ++word;
                    }
                }
            }
            ++line;
        }
    }

    static void fill_row(std::uint8_t* row, std::uint32_t w, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (std::uint32_t x = 0; x < w; ++x) put(row + std::size_t{x} * 4, r, g, b);
    }

    void paint_chrome(std::uint8_t* row, std::uint32_t y, bool top, std::uint32_t index) const {
        const std::uint32_t w = m_o.width;
        fill_row(row, w, top ? 222 : 200, top ? 224 : 202, top ? 228 : 206);
        // A plain address field across the toolbar's middle rows (where the
        // caret blinks), icons and status text elsewhere: fixed detail.
        const std::uint32_t mid = m_o.header / 2;
        if (top && y + 9 >= mid && y < mid + 9) {
            fill_row(row, w, 255, 255, 255);
        } else {
            for (std::uint32_t x = 8; x + 20 < w; x += 37)
                if (mix32(x * 17u + y * 3u + (top ? 1u : 2u)) % 3 == 0)
                    put(row + std::size_t{x} * 4, 60, 70, 90);
        }
        // A block caret (a terminal's), 8 pixels wide per 1920 columns:
        // wider than the few pixels a row may change and still count as
        // static.
        if (top && m_o.caret && (index & 1)) {
            const std::uint32_t caret_w = 8 * std::max(1u, w / 1920);
            if (y + 7 >= mid && y < mid + 7)
                for (std::uint32_t x = w / 3; x < w / 3 + caret_w; ++x) put(row + std::size_t{x} * 4, 0, 0, 0);
        }
    }

    void paint_scrollbar(std::uint8_t* row, std::uint32_t y, std::uint32_t offset, std::uint32_t index) const {
        if (m_o.scrollbar == 0) return;
        const std::uint32_t view = view_rows();
        const std::uint32_t len = std::max<std::uint32_t>(
            20, static_cast<std::uint32_t>(std::uint64_t{view} * view / std::max(m_page_rows, 1u)));
        const std::uint32_t top = m_o.header + static_cast<std::uint32_t>(std::uint64_t{offset} * view / std::max(m_page_rows, 1u));
        const bool thumb = y >= top && y < top + len;
        for (std::uint32_t x = content_width(); x < m_o.width; ++x) {
            std::uint8_t* p = row + std::size_t{x} * 4;
            if (mix32(x * 2654435761u + y * 40503u + index * 97u + m_o.seed) % 100 < 20)
                put(p, 20, 160, 60);  // noise
            else if (thumb)
                put(p, 140, 140, 145);
            else
                put(p, 235, 235, 235);
        }
    }

    void paint_pointer(RgbaImage& f, std::uint32_t index) const {
        // An arrow 12 wide and 19 tall, black outline and white fill, kept in
        // the upper third of the content so that it never reaches the rows
        // a push appends.
        const std::uint32_t px = 200 + (index * 173u) % (content_width() - 400);
        const std::uint32_t py = m_o.header + 10 + (index * 53u) % std::max(1u, view_rows() / 3);
        for (std::uint32_t dy = 0; dy < 19; ++dy)
            for (std::uint32_t dx = 0; dx <= std::min(dy, 11u); ++dx) {
                std::uint8_t* p = f.row(py + dy) + std::size_t{px + dx} * 4;
                const bool edge = dx == 0 || dx == std::min(dy, 11u) || dy == 18;
                put(p, edge ? 0 : 255, edge ? 0 : 255, edge ? 0 : 255);
            }
    }

    SceneOptions m_o;
    std::uint32_t m_page_rows;
    RgbaImage m_page;
};

}  // namespace qy::test
