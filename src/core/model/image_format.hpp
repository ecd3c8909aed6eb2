#pragma once
// The file formats a capture can be written in, as settings and presets name
// them; what each one means for the bytes is export/formats.hpp's.

#include <cstdint>

namespace qy::core::export_ {

// The order is also the ordinal under which the value is stored as a number.
enum class ImageFormat : std::uint8_t { png, jpeg, gif, bmp, tiff, webp, ico, pdf, project };

inline constexpr ImageFormat k_image_formats[] = {
    ImageFormat::png,  ImageFormat::jpeg, ImageFormat::gif, ImageFormat::bmp,    ImageFormat::tiff,
    ImageFormat::webp, ImageFormat::ico,  ImageFormat::pdf, ImageFormat::project};

}  // namespace qy::core::export_
