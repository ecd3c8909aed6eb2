// Fills a capture library for the start-up benchmarks: N image captures of
// 320 × 200, then the `big` newest as 3840 × 2160 screenshots, with the
// `pinned` oldest pinned. Usage: qy_seed_library ROOT [N] [big] [pinned]

#include "core/model/document.hpp"
#include "core/library/store.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace qy::core;

namespace {

// The seed fixes the tint, so the same index and size give the same picture on every run. Red
// steps every 16 pixels across, green every 9 down, and the byte casts wrap past 255: at x = 3200
// with tint 100, 300 becomes 44.
RgbaImage picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    const auto tint = static_cast<std::uint8_t>(rng());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)  // window-like bands, compressible
            img.set_pixel(x, y, {std::uint8_t(x / 16 + tint), std::uint8_t(y / 9), tint, 255});
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [N] [big] [pinned]\n", argv[0]);
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int big = argc > 3 ? std::atoi(argv[3]) : 8;
    const int pinned = argc > 4 ? std::atoi(argv[4]) : 3;
    auto lib = library::Library::open(argv[1]);
    if (!lib) {
        std::fprintf(stderr, "%s\n", lib.error().to_string().c_str());
        return 1;
    }
    // Widened to 64 bits before multiplying, so a large N can't overflow int. Captures lie an hour
    // apart: with N = 1000 the first is 1000 hours old, the last one hour.
    const std::int64_t start = qy::json::DateTime::now().unix_seconds - std::int64_t{n} * 3600;
    for (int i = 0; i < n; ++i) {
        // With 1000 and 8, indices 992 to 999 are large; a `big` of N or more makes them all
        // large.
        const bool large = i >= n - big;
        Document doc = Document::create(picture(large ? 3840 : 320, large ? 2160 : 200, i));
        doc.meta.created = qy::json::DateTime{start + std::int64_t{i} * 3600, 0};
        if (auto id = lib->add_document(doc); !id) {
            std::fprintf(stderr, "%s\n", id.error().to_string().c_str());
            return 1;
        }
    }
    // The flags are set directly on the items in memory, so the save has to follow.
    for (int i = 0; i < pinned && i < int(lib->items.size()); ++i) lib->items[i].pinned = true;
    if (auto saved = lib->save(); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().to_string().c_str());
        return 1;
    }
    return 0;
}
