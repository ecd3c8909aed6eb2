#pragma once
// Encoders and decoders of the image file formats. Decoders check the size a
// file announces against the pixel budget before they allocate, and deliver
// straight 8-bit RGBA upright: a JPEG's, TIFF's or WebP's orientation tag is
// applied (as every photo viewer shows it); no colour profile is.

#include "core/basics/pixels.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qy::core::export_ {

using Bytes = std::vector<std::uint8_t>;

Result<Bytes> encode_png(const RgbaImage& image);
// RGB bytes (3 a pixel), baseline, 4:4:4, quality 1..100.
Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                          int quality);
Result<Bytes> encode_tiff(const RgbaImage& image);
Result<Bytes> encode_webp_lossless(const RgbaImage& image);
// 24-bit BMP of RGB bytes.
Result<Bytes> encode_bmp(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
// An ICO holding one PNG entry; the image must be at most 256 × 256.
Result<Bytes> encode_ico(const RgbaImage& image);
// A single-frame GIF with a local palette built at `speed` (1..30).
Result<Bytes> encode_gif(const RgbaImage& image, int speed);

// The default (first) image of each format.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> data);
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> data);
Result<RgbaImage> decode_gif(std::span<const std::uint8_t> data);
Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> data);
Result<RgbaImage> decode_tiff(std::span<const std::uint8_t> data);
Result<RgbaImage> decode_webp(std::span<const std::uint8_t> data);
// The largest entry (then the deepest), PNG or DIB payload.
Result<RgbaImage> decode_ico(std::span<const std::uint8_t> data);

// Fails with "image too large" unless w × h fits the pixel budget, and with
// "image has no pixels" for a zero side.
Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height);

}  // namespace qy::core::export_
