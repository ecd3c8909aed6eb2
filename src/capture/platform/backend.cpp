/*
 * Chooses the display-server backend and holds the geometry shared around it. `thread_backend`
 * returns the override if one is set, otherwise a backend built once per thread by `make_backend`.
 * The two geometry functions go opposite ways: `logical_geometry` divides physical values by a
 * scale, while `crop_to_region` multiplies a logical rectangle up to the pixels of a captured
 * image.
 */
#include "capture/platform/backend.hpp"

#include "capture/platform/session.hpp"
#include "capture/platform/wayland/wayland_backend.hpp"
#include "capture/platform/x11/x11_backend.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace qy::capture::platform {

namespace {
std::atomic<Backend*> g_override{nullptr};
}

std::unique_ptr<Backend> make_backend() {
    if (is_wayland()) return std::make_unique<wayland::WaylandBackend>();
    return std::make_unique<x11::X11Backend>();
}

Backend& thread_backend() {
    // Checked on every call and before the thread's own backend is made, so a thread that only
    // ever sees the override never builds a real one.
    if (Backend* b = g_override.load(std::memory_order_acquire)) return *b;
    thread_local std::unique_ptr<Backend> own = make_backend();
    return *own;
}

void set_backend_override(Backend* backend) {
    g_override.store(backend, std::memory_order_release);
}

core::IRect logical_geometry(std::int64_t x, std::int64_t y, std::int64_t width,
                             std::int64_t height, float scale) {
    // A zero, negative, infinite or NaN scale counts as 1. With scale 1.5, a width of 3840 becomes
    // 2560.
    const double s = (std::isfinite(scale) && scale > 0) ? scale : 1.0;
    return {saturate_cast<std::int32_t>(static_cast<double>(x) / s),
            saturate_cast<std::int32_t>(static_cast<double>(y) / s),
            saturate_cast<std::uint32_t>(static_cast<double>(width) / s),
            saturate_cast<std::uint32_t>(static_cast<double>(height) / s)};
}

Result<core::RgbaImage> crop_to_region(const core::RgbaImage& full, const MonitorInfo& m,
                                       const core::IRect& rect) {
    const std::uint32_t w = full.width(), h = full.height();
    // The image's actual scale, which can differ from what the monitor reports.
    const float f = static_cast<float>(w) / static_cast<float>(std::max<std::uint32_t>(m.width, 1));
    // The monitor's origin is widened before negation, since the lowest 32-bit value has no 32-bit
    // opposite.
    const std::int32_t rx = core::sat_add(rect.x, -std::int64_t{m.x});
    const std::int32_t ry = core::sat_add(rect.y, -std::int64_t{m.y});
    // Both edges are rounded, not the size, so neighbouring rectangles meet without a gap. At
    // factor 1.25, x 5 and width 10 give edges 6.25 and 18.75, hence columns 6 to 19; a neighbour
    // starting at 15 begins at 19.
    std::int32_t x0 = saturate_round<std::int32_t>(static_cast<float>(rx) * f);
    std::int32_t x1 =
        saturate_round<std::int32_t>(static_cast<float>(std::int64_t{rx} + rect.w) * f);
    std::int32_t y0 = saturate_round<std::int32_t>(static_cast<float>(ry) * f);
    std::int32_t y1 =
        saturate_round<std::int32_t>(static_cast<float>(std::int64_t{ry} + rect.h) * f);
    x1 = std::max(x1, x0);
    y1 = std::max(y1, y0);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = static_cast<std::int32_t>(std::min<std::int64_t>(x1, w));
    y1 = static_cast<std::int32_t>(std::min<std::int64_t>(y1, h));
    // A rectangle wholly to the left, say -100 to -20, has its start clamped to 0 and so ends
    // before it begins.
    if (x1 <= x0 || y1 <= y0) return fail("region outside captured monitor image");

    const auto cw = static_cast<std::uint32_t>(x1 - x0), ch = static_cast<std::uint32_t>(y1 - y0);
    auto out = core::RgbaImage::create(cw, ch);
    if (!out) return fail("allocating image");
    // Bands write separate rows of the output, so they need no lock.
    core::parallel_rows(
        ch,
        [&](std::uint32_t a, std::uint32_t b) {
            for (std::uint32_t y = a; y < b; ++y)
                std::memcpy(out->row(y), full.row(static_cast<std::uint32_t>(y0) + y) + x0 * 4,
                            std::size_t{cw} * 4);
        },
        64);
    return out;
}

}  // namespace qy::capture::platform
