#pragma once
// The small enumerations of the image operations that the tool settings
// keep: how a cleared hole is filled, and the direction and seam of a cut.

#include <cstdint>

namespace qy::core {

// How pixels lifted out of or cleared from the base image are filled. In
// JSON the names keep their capitals: "Transparent", "Canvas", "Smart".
enum class HoleFill : std::uint8_t { Transparent, Canvas, Smart };

// Which band a cut removes: `vertical` a range of columns (the image gets
// narrower, the seam runs top to bottom), `horizontal` a range of rows.
enum class CutOrientation : std::uint8_t { Vertical, Horizontal };

// The seam drawn where the band was removed.
enum class CutStyle : std::uint8_t { Straight, Sawtooth, Wave, Torn };

}  // namespace qy::core
