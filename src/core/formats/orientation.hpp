#pragma once
// The orientation a photo's metadata asks for (the EXIF/TIFF Orientation
// tag, 1 to 8), found in a JPEG's APP1, a WebP's EXIF chunk or a TIFF's own
// tag, and the turn or mirror that shows the stored pixels upright.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace qy::core::export_ {

// The Orientation of a TIFF-structured EXIF block ("II*\0" or "MM\0*"
// header, then IFD0); none when absent, malformed or outside 1..8.
std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff);
// The Orientation in a JPEG's "Exif" APP1 segment, before its scan data.
std::optional<int> jpeg_orientation(std::span<const std::uint8_t> jpeg);
// The Orientation in a WebP's EXIF chunk.
std::optional<int> webp_orientation(std::span<const std::uint8_t> webp);

// The image as it is to be shown: 2 mirrors it left to right, 3 turns it
// half round, 4 mirrors it top to bottom, 5 transposes it, 6 turns it a
// quarter clockwise, 7 transverses it, 8 turns it a quarter
// counter-clockwise; 5 to 8 swap width and height. 1 (or any other value)
// gives the image back unchanged.
RgbaImage apply_orientation(RgbaImage image, int orientation);

}  // namespace qy::core::export_
