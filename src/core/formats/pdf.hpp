#pragma once
// Images as a PDF file: one page per image at 0.75 pt a pixel, or Letter and
// A4 pages with margins on which tall images are cut at quiet rows.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qy::core::export_ {

// Page layout, held as a number: 0 FitImage, 1 Letter, any other value A4.
enum class PdfPage : std::uint8_t { FitImage = 0, Letter = 1, A4 = 2 };

// The whole file. Images with no pixels give no page on paper layouts and a
// 0 × 0 page with FitImage.
std::vector<std::uint8_t> pdf_bytes(std::span<const RgbaImage> images, PdfPage page);

// Row numbers of the cuts for pages of `rows` rows: 0, each break in
// increasing order, then the height; [0] for an image with no pixels. Each
// break is the quietest row at most rows / 6 above where a plain cut would
// fall (ties go to the lowest row).
std::vector<std::uint32_t> page_breaks(const RgbaImage& image, std::uint32_t rows);

}  // namespace qy::core::export_
