#pragma once
// The file formats a capture can be written in, and turning an RGBA image
// into the bytes of such a file.

#include "core/model/color.hpp"
#include "core/formats/pdf.hpp"
#include "core/model/image_format.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qy::core {
class Document;
}

namespace qy::core::export_ {

// The name offered to the user ("PNG", "Quillotype Project").
std::string_view label(ImageFormat f);
// The extension written for the format, without the dot ("jpg" for jpeg).
std::string_view extension(ImageFormat f);
// The JSON form: the bare lower-case name ("png", "jpeg", ...).
std::string_view json_name(ImageFormat f);
// Reads the JSON form, case-sensitively; anything else gives nothing.
std::optional<ImageFormat> from_json_name(std::string_view name);
// The format named by the extension of the path's last component (ASCII
// case-insensitive); nothing for no extension, a leading-dot-only name or
// an unknown extension.
std::optional<ImageFormat> from_path(const std::filesystem::path& path);

// The path under which a file of `format` is written when the user chose
// `path`: kept when its extension already names the format (in any case),
// the extension replaced when it names another format, ".{ext}" appended
// when it names none. Opening picks the codec by extension, so bytes under
// another format's name could not be opened again.
std::filesystem::path path_for_format(const std::filesystem::path& path, ImageFormat format);

struct EncodeOptions {
    Color background{255, 255, 255, 255};  // matte for formats without alpha; alpha ignored
    float scale = 1.0f;                    // pixel-size factor
    std::uint8_t quality = 90;             // JPEG, clamped to 1..100
    PdfPage pdf_page = PdfPage::FitImage;
};

// Straight RGB, 3 bytes a pixel, rows without gaps.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// Composites every pixel over the opaque background colour.
RgbImage matte(const RgbaImage& image, Color background);

// The complete file contents of `image` in `format`. The project format is
// refused: project files are written by the project store.
Result<std::vector<std::uint8_t>> encode(const RgbaImage& image, ImageFormat format,
                                         const EncodeOptions& options);

// Encodes in the format of the path's extension and replaces the file
// (write_file); a project extension gets a project file holding a new document over
// the image. Fails with "unknown file type: {path}" and writes nothing when
// the extension names no format.
Result<void> save_image(const RgbaImage& image, const std::filesystem::path& path,
                        const EncodeOptions& options);

// The document itself as a project file when the extension names the
// project format, otherwise its flattened image as `save_image` writes it.
Result<void> save_document(const Document& document, const std::filesystem::path& path,
                           const EncodeOptions& options);

// Exporting in a chosen format: the document goes to
// path_for_format(path, format), so the file always holds the format its
// name announces. Returns the path written.
Result<std::filesystem::path> export_document(const Document& document,
                                              const std::filesystem::path& path, ImageFormat format,
                                              const EncodeOptions& options);

// Replaces the file with `bytes` through a temporary sibling
// (file::replace): a failed write leaves the old file as it was. Errors read
// "writing {path}: {reason}" ("the file is read-only" for such a file).
Result<void> write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace qy::core::export_
