#include "core/imageops/smart_move.hpp"

#include "core/parallel.hpp"
#include "core/pixels.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qy::core::imageops {
namespace {

constexpr std::int64_t k_sample_reach = 40;  // the 81 × 81 square's border
constexpr std::int64_t k_seed_radius = 11;
constexpr std::uint32_t k_window = 3;  // 7 × 7 growth window
constexpr std::int64_t k_margin = 2;

// Mask bytes: whether the pixel stands out, and whether it was queued.
constexpr std::uint8_t k_out = 1;
constexpr std::uint8_t k_queued = 2;

bool stands_out(const std::uint8_t* px, const std::uint8_t* bg) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(int{px[c]} - int{bg[c]}) > k_element_threshold) return true;
    return false;
}

// The median of the sample square's border by R + G + B (stable, so ties
// keep the sampling order).
std::optional<Rgba8> background(const RgbaImage& image, std::int64_t sx, std::int64_t sy) {
    const std::int64_t W = image.width(), H = image.height();
    std::vector<Rgba8> sample;
    sample.reserve(4 * (2 * k_sample_reach + 1));
    const auto take = [&](std::int64_t x, std::int64_t y) {
        if (x >= 0 && y >= 0 && x < W && y < H)
            sample.push_back(image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    };
    for (std::int64_t j = 0; j <= 2 * k_sample_reach; ++j) {
        take(sx - k_sample_reach + j, sy - k_sample_reach);
        take(sx - k_sample_reach + j, sy + k_sample_reach);
        take(sx - k_sample_reach, sy - k_sample_reach + j);
        take(sx + k_sample_reach, sy - k_sample_reach + j);
    }
    if (sample.empty()) return std::nullopt;
    std::stable_sort(sample.begin(), sample.end(), [](const Rgba8& a, const Rgba8& b) {
        return int{a.r} + a.g + a.b < int{b.r} + b.g + b.b;
    });
    return sample[sample.size() / 2];
}

// The candidates among 8 mask bytes: standing out and not yet queued, one
// bit per byte at the byte's lowest bit.
std::uint64_t candidates(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v & ~(v >> 1) & 0x0001'0101'0101'0101ull;  // the first 7 bytes only
}

}  // namespace

std::optional<Rect> find_element(const RgbaImage& image, std::int64_t sx, std::int64_t sy) {
    const std::uint32_t W = image.width(), H = image.height();
    if (W == 0 || H == 0) return std::nullopt;
    const auto bg = background(image, sx, sy);
    if (!bg) return std::nullopt;
    const std::uint8_t bgc[4] = {bg->r, bg->g, bg->b, bg->a};

    std::optional<std::pair<std::uint32_t, std::uint32_t>> seed;
    for (std::int64_t r = 0; r <= k_seed_radius && !seed; ++r)
        for (std::int64_t y = sy - r; y <= sy + r && !seed; ++y)
            for (std::int64_t x = sx - r; x <= sx + r; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
                if (stands_out(image.data() + uy * image.stride() + std::size_t{ux} * 4, bgc)) {
                    seed = {ux, uy};
                    break;
                }
            }
    if (!seed) return std::nullopt;

    // One mask byte a pixel, padded by the window on every side (and enough
    // on the right for 8-byte reads) so the growth needs no bounds checks.
    const std::uint32_t pw = W + 2 * k_window + 2, ph = H + 2 * k_window;
    std::vector<std::uint8_t> mask(std::size_t{pw} * ph, 0);
    parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = image.data() + y * image.stride();
            std::uint8_t* dst = mask.data() + std::size_t{y + k_window} * pw + k_window;
            for (std::uint32_t x = 0; x < W; ++x)
                dst[x] = stands_out(src + std::size_t{x} * 4, bgc) ? k_out : 0;
        }
    });

    // Grow the region, marking each pixel when it is queued so the stack
    // never holds more than the region itself.
    const std::uint64_t limit = std::uint64_t{W} * H / 3;
    std::vector<std::uint32_t> stack;
    const auto start = (seed->second + k_window) * pw + seed->first + k_window;
    mask[start] |= k_queued;
    stack.push_back(start);
    std::uint64_t count = 1;
    if (count > limit) return std::nullopt;
    std::uint32_t lowest = start, highest = start;
    std::uint8_t* m = mask.data();
    while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        lowest = std::min(lowest, at);
        highest = std::max(highest, at);
        for (std::uint32_t dy = 0; dy <= 2 * k_window; ++dy) {
            const std::uint32_t row = at + dy * pw - k_window * pw - k_window;
            std::uint64_t c = candidates(m + row);
            if (!c) continue;
            count += static_cast<std::uint64_t>(std::popcount(c));
            if (count > limit) return std::nullopt;
            while (c) {
                const std::uint32_t i = row + static_cast<std::uint32_t>(std::countr_zero(c) / 8);
                m[i] |= k_queued;
                stack.push_back(i);
                c &= c - 1;
            }
        }
    }

    // Rows from the extreme indices, columns from the queued bytes between.
    const std::uint32_t top = lowest / pw, bottom = highest / pw;
    std::uint32_t left = pw, right = 0;
    for (std::uint32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* r = m + std::size_t{y} * pw;
        std::uint32_t a = 0;
        while (a < left && !(r[a] & k_queued)) ++a;
        left = std::min(left, a);
        std::uint32_t b = pw;
        while (b > right + 1 && !(r[b - 1] & k_queued)) --b;
        if (b > 0 && (r[b - 1] & k_queued)) right = std::max(right, b - 1);
    }
    const std::int64_t minx = std::int64_t{left} - k_window, maxx = std::int64_t{right} - k_window;
    const std::int64_t miny = std::int64_t{top} - k_window, maxy = std::int64_t{bottom} - k_window;
    const auto x = static_cast<float>(std::max<std::int64_t>(minx - k_margin, 0));
    const auto y = static_cast<float>(std::max<std::int64_t>(miny - k_margin, 0));
    return Rect{x, y, static_cast<float>(maxx - minx + 2 * k_margin + 1),
                static_cast<float>(maxy - miny + 2 * k_margin + 1)};
}

}  // namespace qy::core::imageops
