#pragma once
// The font files compiled into the program for its interface: Inter (shared
// with the document renderer) and the Hack monospace face.

#include <cstdint>
#include <span>

namespace qy::app::shell {

std::span<const std::uint8_t> inter_regular();
std::span<const std::uint8_t> inter_bold();
std::span<const std::uint8_t> monospace();

}  // namespace qy::app::shell
