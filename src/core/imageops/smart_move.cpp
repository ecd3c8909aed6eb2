#include "core/imageops/smart_move.hpp"

#include "core/basics/parallel.hpp"
#include "core/basics/pixels.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr std::uint64_t k_low_bits = 0x0101'0101'0101'0101ull;

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

void store8(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, sizeof v);
}

// The candidates among 8 mask bytes: standing out and not yet queued, one
// bit per byte at the byte's lowest bit.
std::uint64_t candidates(const std::uint8_t* p) {
    const std::uint64_t v = load8(p);
    return v & ~(v >> 1) & k_low_bits;
}

// A run of the region within one mask row: standing-out pixels of which
// each lies within the growth window's reach (3) of the one before. From
// `first` to `last` inclusive, as indices into the padded mask.
struct Span {
    std::uint32_t first, last;
};

bool is_out(const std::uint8_t* m, std::uint32_t i) { return m[i] & k_out; }

// The run through the standing-out pixel at `at`. The zero padding (three
// bytes on the left, five on the right) ends every run inside its row.
Span run_through(const std::uint8_t* m, std::uint32_t at) {
    std::uint32_t a = at;
    for (;;) {
        if (is_out(m, a - 1)) a -= 1;
        else if (is_out(m, a - 2)) a -= 2;
        else if (is_out(m, a - 3)) a -= 3;
        else break;
    }
    std::uint32_t b = at;
    for (;;) {
        if (is_out(m, b + 1)) b += 1;
        else if (is_out(m, b + 2)) b += 2;
        else if (is_out(m, b + 3)) b += 3;
        else break;
    }
    return {a, b};
}

// Marks the standing-out pixels of [first, last] queued; returns how many.
std::uint64_t queue_run(std::uint8_t* m, Span s) {
    std::uint64_t n = 0;
    std::uint32_t i = s.first;
    for (; i + 8 <= s.last + 1; i += 8) {
        const std::uint64_t v = load8(m + i), out = v & k_low_bits;
        n += static_cast<std::uint64_t>(std::popcount(out));
        store8(m + i, v | (out << 1));
    }
    for (; i <= s.last; ++i)
        if (m[i] & k_out) {
            m[i] |= k_queued;
            ++n;
        }
    return n;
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
    // on the right and at the end for 8-byte reads) so the growth needs no
    // bounds checks. Written whole by the bands, padding included, so the
    // pages are first touched by the workers rather than by a serial clear.
    const std::uint32_t pw = W + 2 * k_window + 2, ph = H + 2 * k_window;
    const std::size_t mask_size = std::size_t{pw} * ph + 8;
    const auto mask = std::make_unique_for_overwrite<std::uint8_t[]>(mask_size);
    std::memset(mask.get(), 0, std::size_t{pw} * k_window);
    std::memset(mask.get() + std::size_t{pw} * (H + k_window), 0, mask_size - std::size_t{pw} * (H + k_window));
    parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = image.data() + std::size_t{y} * image.stride();
            std::uint8_t* row = mask.get() + std::size_t{y + k_window} * pw;
            std::memset(row, 0, k_window);
            std::uint8_t* dst = row + k_window;
            for (std::uint32_t x = 0; x < W; ++x)
                dst[x] = stands_out(src + std::size_t{x} * 4, bgc) ? k_out : 0;
            std::memset(dst + W, 0, pw - W - k_window);
        }
    });

    // Grow the region run by run: a run reaches every standing-out pixel
    // of the rows up to the window's reach above and below whose column lies
    // within the reach of the run's ends. A run is marked when it is queued,
    // so the stack never holds more runs than the region has.
    const std::uint64_t limit = std::uint64_t{W} * H / 3;
    std::uint8_t* m = mask.get();
    std::vector<Span> stack;
    const Span first = run_through(m, (seed->second + k_window) * pw + seed->first + k_window);
    std::uint64_t count = queue_run(m, first);
    if (count > limit) return std::nullopt;
    stack.push_back(first);
    std::uint32_t top = first.first / pw, bottom = top, left = pw, right = 0;
    while (!stack.empty()) {
        const Span s = stack.back();
        stack.pop_back();
        const std::uint32_t row = s.first / pw;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, s.first - row * pw);
        right = std::max(right, s.last - row * pw);
        for (std::uint32_t dy = 0; dy <= 2 * k_window; ++dy) {
            if (dy == k_window) continue;  // the run is maximal in its own row
            const std::uint32_t shift = dy * pw;
            const std::uint32_t from = s.first + shift - k_window * pw - k_window;
            const std::uint32_t to = s.last + shift - k_window * pw + k_window;  // inclusive
            for (std::uint32_t i = from; i <= to; i += 8) {
                std::uint64_t c = candidates(m + i);
                if (to - i < 7) c &= k_low_bits >> (8 * (7 - (to - i)));
                if (!c) continue;
                const std::uint32_t at = i + static_cast<std::uint32_t>(std::countr_zero(c) / 8);
                const Span next = run_through(m, at);
                count += queue_run(m, next);
                if (count > limit) return std::nullopt;
                stack.push_back(next);
                // Go on after the run (its pixels are queued now).
                i = next.last + 1 - 8;
            }
        }
    }

    const std::int64_t minx = std::int64_t{left} - k_window, maxx = std::int64_t{right} - k_window;
    const std::int64_t miny = std::int64_t{top} - k_window, maxy = std::int64_t{bottom} - k_window;
    const auto x = static_cast<float>(std::max<std::int64_t>(minx - k_margin, 0));
    const auto y = static_cast<float>(std::max<std::int64_t>(miny - k_margin, 0));
    return Rect{x, y, static_cast<float>(maxx - minx + 2 * k_margin + 1),
                static_cast<float>(maxy - miny + 2 * k_margin + 1)};
}

}  // namespace qy::core::imageops
