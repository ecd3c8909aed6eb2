#pragma once
// Opening files as documents: image files by the codec their extension
// names, project files through the project store.

#include "core/basics/pixels.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace qy::core {
class Document;
class ImageRef;
}

namespace qy::core::export_ {

// The image codecs, chosen by extension alone.
enum class ImageCodec : std::uint8_t { Png, Jpeg, Gif, Webp, Tiff, Bmp, Ico };

// The codec of the path's extension (png, apng, jpg, jpeg, jfif, gif, webp,
// tif, tiff, bmp, ico; ASCII case ignored), or an error naming the problem.
Result<ImageCodec> codec_for(const std::filesystem::path& path);

// Decodes the first or default image of `data` with one codec.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, ImageCodec codec);

// Reads and decodes an image file; errors carry "opening {path}".
Result<RgbaImage> open_image(const std::filesystem::path& path);
// The same as a new image; a PNG keeps the bytes it was read from
// (project::image_from_png), so storing it in a project encodes nothing.
Result<ImageRef> open_image_ref(const std::filesystem::path& path);

// A project file as stored, or an image file as a new document of capture
// type file titled with the file name, created at the file's modification
// time and without unsaved changes.
Result<Document> open_document(const std::filesystem::path& path);

}  // namespace qy::core::export_
