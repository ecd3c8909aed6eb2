#pragma once
// The plain records every capture exchanges: a screen rectangle in logical
// pixels, one monitor, one top-level window. Right and bottom edges are
// always computed with saturating arithmetic (right(), bottom()).

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qy::capture {

// A screen rectangle (logical pixels unless a field says otherwise).
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Rect&) const = default;
};

// x + width and y + height, saturating at the i32 limits.
std::int32_t right(const Rect& r);
std::int32_t bottom(const Rect& r);
// Saturating i32 + i64 (offsets and sums of edges).
std::int32_t sat_add(std::int32_t a, std::int64_t b);
// x0 <= x < right and y0 <= y < bottom.
bool contains(const Rect& r, std::int32_t x, std::int32_t y);
// Area of the intersection, 0 when the two do not overlap.
std::uint64_t overlap(const Rect& a, const Rect& b);

// "Rect { x: 10, y: 20, width: 300, height: 200 }": the form error messages print.
std::string debug_string(const Rect& r);

struct MonitorInfo {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;  // finite and > 0
    bool is_primary = false;

    Rect rect() const { return {x, y, width, height}; }
    bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
    std::string title;
    std::string app_name;
    std::optional<std::uint32_t> monitor;  // id of the monitor it overlaps most
    std::uint32_t id = 0;
    std::uint32_t pid = 0;  // 0 when not known
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t z_order = 0;  // largest for the front-most window
    bool minimized = false;     // always false in a list

    Rect rect() const { return {x, y, width, height}; }
    bool operator==(const WindowInfo&) const = default;
};

}  // namespace qy::capture

template <>
struct fmt::formatter<qy::capture::Rect> : fmt::formatter<std::string> {
    auto format(const qy::capture::Rect& r, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(qy::capture::debug_string(r), ctx);
    }
};
