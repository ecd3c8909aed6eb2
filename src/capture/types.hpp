#pragma once
// The plain records every capture exchanges: one monitor, one top-level
// window. Screen rectangles are core::IRect in logical pixels, their right
// and bottom edges always computed with saturating arithmetic (right(),
// bottom()).

#include "core/basics/geom.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qy::capture {

struct MonitorInfo {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;  // finite and > 0
    bool is_primary = false;

    core::IRect rect() const { return {x, y, width, height}; }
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

    core::IRect rect() const { return {x, y, width, height}; }
    bool operator==(const WindowInfo&) const = default;
};

}  // namespace qy::capture
