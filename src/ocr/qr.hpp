#pragma once
// QR codes in an RGBA image: their texts and boxes, from up to three passes
// of the ZXing reader (as is, inverted for light codes on dark ground, and
// three times enlarged for small images).

#include "ocr/text_line.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qy::ocr::qr {

using Code = std::pair<std::string, core::Rect>;

// Never fails; codes that do not decode or hold no valid UTF-8 are left out.
std::vector<Code> scan(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// Luminance over white, one byte a pixel.
std::vector<std::uint8_t> grey(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// The codes of one grey image, boxes multiplied by `scale`.
std::vector<Code> scan_grey(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                            float scale);

}  // namespace qy::ocr::qr
