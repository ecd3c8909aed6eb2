#pragma once
// The file formats a capture can be written in, as settings and presets name
// them; what each one means for the bytes is export/formats.hpp's.

#include <cstdint>

namespace qy::core::export_ {

// The order is also the ordinal under which the value is stored as a number.
enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, Tiff, Webp, Ico, Pdf, Project };

inline constexpr ImageFormat k_image_formats[] = {
    ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp,    ImageFormat::Tiff,
    ImageFormat::Webp, ImageFormat::Ico,  ImageFormat::Pdf, ImageFormat::Project};

}  // namespace qy::core::export_
