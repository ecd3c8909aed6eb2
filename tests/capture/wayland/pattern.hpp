#pragma once
// The picture the Wayland fixture client paints, pixel (x, y) of its buffer:
// every pixel of a 4096-wide area differs from its neighbours, so a shifted,
// scaled or flipped grab cannot match by accident.

#include <array>
#include <cstdint>

namespace qy::test::wayland {

inline std::array<std::uint8_t, 3> pattern_rgb(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
            static_cast<std::uint8_t>((((x >> 8) << 4) | ((y >> 8) & 15)) ^ 0x5a)};
}

}  // namespace qy::test::wayland
