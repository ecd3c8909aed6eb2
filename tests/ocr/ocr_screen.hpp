/*
 * Builds images whose text is known beforehand and scores what a recogniser read from them. Both
 * builders take the same path: make a cairo image surface, paint the background, draw the text,
 * then copy the pixels out through read_surface. make_screen picks its words with a seeded
 * generator and records a box for each, which word_recall can take as the truth. make_lines draws
 * the strings it is given and leaves the word list empty, so its callers compare whole lines.
 */
#pragma once
// Synthetic screens of known text for the recognition tests and benchmarks:
// lines of words in Inter and DejaVu Sans at 12-18 px, drawn by cairo over
// a light page and over dark panels (white text), with every word's box.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qy::ocr::testing {

// The box is that of the word's ink in screen pixels, with (x, y) its top-left corner, so it is
// tighter than the line the word stands on.
struct ScreenWord {
    std::string text;
    float x = 0, y = 0, w = 0, h = 0;
};

struct Screen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Four bytes a pixel, row after row without padding: pixel (x, y) starts at (y * width + x) *
    // 4.
    std::vector<std::uint8_t> rgba;
    std::vector<ScreenWord> words;  // in reading order
};

// make_screen picks entries by a number modulo the list's length, so adding, removing or moving a
// word changes the screens that existing seeds give. Entries hold no spaces, which lets
// word_recall compare them with single recognised words.
inline const std::vector<std::string>& screen_vocabulary() {
    static const std::vector<std::string> words = {
        "File", "Edit", "View", "Window", "Help", "Settings", "Account", "Invoice", "Total", "Amount",
        "Customer", "Order", "Shipping", "Address", "Payment", "Status", "Pending", "Delivered", "Return",
        "Search", "Results", "Library", "Capture", "Screen", "Record", "Export", "Import", "Share", "Upload",
        "Download", "Network", "Server", "Client", "Request", "Response", "Error", "Warning", "Notice",
        "Monday", "Tuesday", "Friday", "January", "March", "October", "2024", "1080", "48213", "15.99",
        "quick", "brown", "jumps", "over", "lazy", "dog", "table", "column", "report", "summary", "project",
        "review", "meeting", "calendar", "message", "inbox", "folder", "document", "picture", "music",
        "video", "backup", "restore", "update", "install", "remove", "profile", "privacy", "security"};
    return words;
}

// The opaque surface's pixels as RGBA into s.rgba (s.width × s.height).
inline void read_surface(cairo_surface_t* surface, Screen& s) {
    // Cairo may still hold drawing back, so the flush has to come before the pixels are read. The
    // caller must have set width and height to the surface's own size.
    cairo_surface_flush(surface);
    s.rgba.resize(std::size_t{s.width} * s.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo chooses the row length in bytes and may pad it, so the source steps by stride while
    // the output steps by width * 4.
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            std::uint32_t p;
            // ARGB32 is a 32-bit word in the machine's own byte order, so the shifts work on the
            // whole integer, not on single bytes: 0xFF102030 gives 16, 32, 48.
            std::copy_n(data + y * stride + std::size_t{x} * 4, 4, reinterpret_cast<unsigned char*>(&p));
            std::uint8_t* o = s.rgba.data() + (std::size_t{y} * s.width + x) * 4;
            o[0] = (p >> 16) & 0xFF;
            o[1] = (p >> 8) & 0xFF;
            o[2] = p & 0xFF;
            // Cairo keeps colours multiplied by alpha. On an opaque surface that changes nothing,
            // so they need no division here.
            o[3] = 255;
        }
}

// Draws `lines` of words; `seed` varies the words, fonts and sizes. The
// screen's lower-right quarter holds a dark panel with white text.
inline Screen make_screen(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1,
                          bool dark_panel = true, double line_spacing = 2.2) {
    Screen s;
    s.width = width;
    s.height = height;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                          static_cast<int>(height));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
    cairo_paint(cr);
    // At 1280 × 720 the panel starts at (704, 396) and ends 20 px short of the right and bottom
    // edges, at (1260, 700). The second column's text then runs from x = 720 to 1240, inside the
    // panel's sides.
    const double panel_x = width * 0.55, panel_y = height * 0.55;
    if (dark_panel) {
        cairo_set_source_rgb(cr, 0.13, 0.15, 0.18);
        cairo_rectangle(cr, panel_x, panel_y, width - panel_x - 20, height - panel_y - 20);
        cairo_fill(cr);
    }
    // A linear congruential generator in wrapping 32-bit arithmetic. The low bits of such a
    // generator repeat after few steps, so next() drops the lowest eight.
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const auto& vocab = screen_vocabulary();
    const char* fonts[] = {"Inter", "DejaVu Sans"};
    // Two columns; each line one font and size.
    for (int column = 0; column < 2; ++column) {
        const double x0 = column == 0 ? 24 : width * 0.55 + 16;
        const double x1 = column == 0 ? width * 0.5 - 16 : width - 40;
        double y = 40;
        while (y < height - 40) {
            const bool in_panel = dark_panel && column == 1 && y > panel_y + 10;
            const double size = 12 + next() % 7;
            cairo_select_font_face(cr, fonts[next() % 2], CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, size);
            if (in_panel)
                cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
            else
                cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            double x = x0;
            // Asks for 2 to 10 words; the column's width may cut the line shorter.
            const int count = 2 + static_cast<int>(next() % 9);
            for (int k = 0; k < count; ++k) {
                const std::string& word = vocab[next() % vocab.size()];
                cairo_text_extents_t te;
                cairo_text_extents(cr, word.c_str(), &te);
                // Leaving early also skips the remaining draws from next(), so text widths steer
                // everything picked afterwards. The same seed can give another screen where cairo
                // finds other fonts.
                if (x + te.x_advance > x1) break;
                cairo_move_to(cr, x, y);
                cairo_show_text(cr, word.c_str());
                // (x, y) is the pen position on the baseline. The bearings lead from there to the
                // ink's top-left corner, and y_bearing is negative for ink above the baseline.
                s.words.push_back({word, static_cast<float>(x + te.x_bearing), static_cast<float>(y + te.y_bearing),
                                   static_cast<float>(te.width), static_cast<float>(te.height)});
                x += te.x_advance + size * 0.33;
            }
            // About one line in three is followed by an extra gap of one text size: at 12 px and
            // the default spacing the step is 26.4 px, or 38.4 px with the gap.
            y += size * line_spacing + (next() % 3 == 0 ? size : 0);
        }
    }
    read_surface(surface, s);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return s;
}

// The share of the screen's words that occur in `recognised` (as multisets).
// Lines of text in one face and size, dark on white, one below the other
// (`size` × 2.5 apart), each starting 24 px in.
inline Screen make_lines(const char* face, double size, const std::vector<std::string>& lines,
                         std::uint32_t width = 1000) {
    Screen s;
    s.width = width;
    // One step more than there are lines leaves room below the last baseline: two lines at 12 px
    // give a height of 90 with baselines at 30 and 60.
    s.height = static_cast<std::uint32_t>(size * 2.5 * static_cast<double>(lines.size() + 1));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(s.width),
                                                          static_cast<int>(s.height));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cr, 24, size * 2.5 * static_cast<double>(i + 1));
        cairo_show_text(cr, lines[i].c_str());
    }
    read_surface(surface, s);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return s;
}

// Takes recognised by value because each match is erased from it, so one recognised word can't
// count for two drawn ones. Truth {dog, dog, File} against {dog, File} gives 2/3. Surplus
// recognised words don't lower the result, order plays no part, and an empty truth gives 1.
inline double word_recall(const std::vector<ScreenWord>& truth, std::vector<std::string> recognised) {
    if (truth.empty()) return 1.0;
    std::size_t hit = 0;
    for (const ScreenWord& w : truth) {
        auto it = std::find(recognised.begin(), recognised.end(), w.text);
        if (it == recognised.end()) continue;
        recognised.erase(it);
        ++hit;
    }
    return static_cast<double>(hit) / static_cast<double>(truth.size());
}

}  // namespace qy::ocr::testing
