#pragma once
// QR codes made by qrencode, drawn into RGBA images at a chosen module size.

#include "support/run_tool.hpp"

#include <cstdio>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qy::ocr::testing {

// The module grid of `payload` (true = dark), without a quiet zone; `eight_bit`
// passes the bytes as they are (qrencode -8).
inline std::vector<std::vector<bool>> qr_modules(const std::string& payload, bool eight_bit = false) {
    std::string hex;
    for (unsigned char c : payload) {
        char b[8];
        std::snprintf(b, sizeof b, "\\%03o", c);
        hex += b;
    }
    const std::string cmd = "printf '" + hex + "' | qrencode " + (eight_bit ? "-8 " : "") + "-t ASCII -m 0";
    std::vector<std::vector<bool>> grid;
    std::istringstream out(qy::test::shell_output(cmd));
    std::string line;
    while (std::getline(out, line)) {
        std::vector<bool> row;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) row.push_back(line[i] == '#');
        if (!row.empty()) grid.push_back(std::move(row));
    }
    return grid;
}

struct RgbaCanvas {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    RgbaCanvas(std::uint32_t w, std::uint32_t h, std::uint8_t v = 255, std::uint8_t a = 255)
        : width(w), height(h), rgba(std::size_t{w} * h * 4, v) {
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = a;
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
        if (x >= width || y >= height) return;
        std::uint8_t* q = rgba.data() + (std::size_t{y} * width + x) * 4;
        q[0] = q[1] = q[2] = v;
        q[3] = 255;
    }
    // Draws the grid with its top-left module at (x, y), `module` pixels a
    // module, dark modules `ink` and light ones `paper` (quiet zone included).
    void draw_qr(const std::vector<std::vector<bool>>& grid, int x, int y, int module, std::uint8_t ink = 0,
                 std::uint8_t paper = 255) {
        const int n = static_cast<int>(grid.size());
        for (int r = -4; r < n + 4; ++r)
            for (int c = -4; c < n + 4; ++c) {
                const bool dark = r >= 0 && c >= 0 && r < n && c < n && grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                for (int dy = 0; dy < module; ++dy)
                    for (int dx = 0; dx < module; ++dx) {
                        const int px = x + c * module + dx, py = y + r * module + dy;
                        if (px >= 0 && py >= 0) set(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), dark ? ink : paper);
                    }
            }
    }
};

}  // namespace qy::ocr::testing
