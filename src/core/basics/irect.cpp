/*
 * Edge arithmetic on whole-pixel rectangles: containment and overlap both take their far edges
 * from the same saturating sum, so a rectangle reaching past the 32-bit range is cut off at the
 * limit instead of wrapping.
 */
#include "core/basics/irect.hpp"

#include <algorithm>
#include <limits>

namespace qy::core {

std::int32_t sat_add(std::int32_t a, std::int64_t b) {
    const std::int64_t s = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t right(const IRect& r) { return sat_add(r.x, r.w); }
std::int32_t bottom(const IRect& r) { return sat_add(r.y, r.h); }

bool contains(const IRect& r, std::int32_t x, std::int32_t y) {
    return r.x <= x && x < right(r) && r.y <= y && y < bottom(r);
}

std::uint64_t overlap(const IRect& a, const IRect& b) {
    // Held in 64 bits because rt - left can reach 2^32 - 1. Spans 0..10 and 5..15 give left 5 and
    // rt 10.
    const std::int64_t left = std::max(a.x, b.x), rt = std::min(right(a), right(b));
    const std::int64_t top = std::max(a.y, b.y), bot = std::min(bottom(a), bottom(b));
    if (rt <= left || bot <= top) return 0;
    return static_cast<std::uint64_t>(rt - left) * static_cast<std::uint64_t>(bot - top);
}

std::string debug_string(const IRect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.w, r.h);
}

}  // namespace qy::core
