#pragma once
// The one whole-pixel rectangle of the program: crops, dirty areas and
// render regions in document pixels, screen regions in capture, the capture
// helper's wire protocol and the last capture region in the settings. Right
// and bottom edges are computed with saturating arithmetic (right(),
// bottom()) wherever containment or overlap is tested.

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace qy::core {

struct Rect;

// Top-left corner and size.
struct IRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    // The smallest pixel rectangle covering every pixel `r` overlaps: floor of
    // the origin, ceiling of the far edges, saturating; a non-positive extent
    // gives 0. Defined with the float rectangle (model/geom).
    static IRect from_rect(const Rect& r);

    bool operator==(const IRect&) const = default;
};

// x + w and y + h, saturating at the i32 limits.
std::int32_t right(const IRect& r);
std::int32_t bottom(const IRect& r);
// Saturating i32 + i64 (offsets and sums of edges).
std::int32_t sat_add(std::int32_t a, std::int64_t b);
// x0 <= x < right and y0 <= y < bottom.
bool contains(const IRect& r, std::int32_t x, std::int32_t y);
// Area of the intersection, 0 when the two do not overlap.
std::uint64_t overlap(const IRect& a, const IRect& b);

// "Rect { x: 10, y: 20, width: 300, height: 200 }": the form error messages
// print.
std::string debug_string(const IRect& r);

}  // namespace qy::core

template <>
struct fmt::formatter<qy::core::IRect> : fmt::formatter<std::string> {
    auto format(const qy::core::IRect& r, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(qy::core::debug_string(r), ctx);
    }
};
