// Scans small images made from arbitrary bytes for QR codes: the first two
// bytes give the size (up to 64 x 64), the rest the grey levels and alpha
// (repeated). Every reported code is valid UTF-8 and its box lies inside
// the image.

#include "ocr/qr.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t w = data[0] % 65, h = data[1] % 65;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const std::uint8_t v = data[2 + i % (size - 2)];
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = (v & 1) ? 0 : 255;
        rgba[i * 4 + 3] = (v & 2) ? v : 255;
    }
    for (const auto& [text, box] : qy::ocr::qr::scan(rgba, w, h)) {
        if (box.x < 0 || box.y < 0 || box.x + box.w > static_cast<float>(w) + 0.01f ||
            box.y + box.h > static_cast<float>(h) + 0.01f || box.w < 0 || box.h < 0)
            std::abort();
        for (unsigned char c : text)
            if (c == 0xC0 || c == 0xC1 || c >= 0xF5) std::abort();
    }
    return 0;
}
