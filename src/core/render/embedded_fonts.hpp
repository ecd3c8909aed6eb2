#pragma once
// The four Inter faces compiled into the program, so text looks the same on
// every machine whatever fonts it has installed.

#include <cstdint>
#include <span>

namespace qy::core::render {

// Each span is a whole OpenType file, valid for the life of the process.
std::span<const std::uint8_t> inter_regular();
std::span<const std::uint8_t> inter_bold();
std::span<const std::uint8_t> inter_italic();
std::span<const std::uint8_t> inter_bold_italic();

}  // namespace qy::core::render
