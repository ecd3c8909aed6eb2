#pragma once
// Resampling of straight-alpha RGBA images to a new size. Filtering runs on
// premultiplied values so transparent pixels do not bleed their colour, and
// every output row is computed on its own, so any thread count gives the
// same bytes.

#include "core/basics/pixels.hpp"

#include <cstdint>

namespace qy::core::resample {

enum class Filter : std::uint8_t {
    Nearest,
    Bilinear,     // triangle, radius 1
    CatmullRom,  // bicubic, radius 2
    Lanczos3,     // three-lobe Lanczos, radius 3
    Area,         // box averaging where each source pixel feeds one target pixel
};

// Resamples to width × height (each at least 1). Downscaling widens the
// kernel by the scale factor. `area` falls back to nearest along an axis that
// grows. Fails when the target exceeds the pixel budget; an image with no
// pixels gives a transparent image of the target size.
Result<RgbaImage> resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                         Filter filter);

// The image scaled by min(max_side / longer side, 1), each side rounded and
// at least 1, by area averaging (never enlarged). Project thumbnails are
// made with it, so its bytes must stay as they are.
RgbaImage reduce_to_fit(const RgbaImage& image, std::uint32_t max_side);

namespace detail {
// `resize` as machines without AVX2 run it, for tests that compare the two.
Result<RgbaImage> resize_without_avx2(const RgbaImage& image, std::uint32_t width,
                                      std::uint32_t height, Filter filter);
}  // namespace detail

}  // namespace qy::core::resample
