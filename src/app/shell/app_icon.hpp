#pragma once
// The application icon: an embedded SVG rendered at any size, for the
// window icon and for --write-icon.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <string_view>

namespace qy::app::shell {

// 128 × 128 view box: a red rounded square, white corner brackets, a dot.
extern const std::string_view k_icon_svg;

// The icon as s × s straight RGBA, s = size clamped to 16..4096; opaque
// white when the SVG cannot be rendered.
core::RgbaImage icon_data_sized(std::uint32_t size);

}  // namespace qy::app::shell
