/*
 * Chooses an image format from a path, encodes pixels in it and writes the file. save_document
 * flattens the document and hands the pixels to save_image, which encodes them with encode and
 * stores them through write_file. Project files leave this path early and go to project::save,
 * since encode refuses them. export_document first adjusts the path to the wanted format, because
 * the saving functions take the format from the extension alone.
 */
#include "core/export/formats.hpp"

#include "core/model/document.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"
#include "core/basics/numeric.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "core/basics/resample.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qy::core::export_ {

namespace {

struct FormatRow {
    ImageFormat format;
    std::string_view json, label, extension;
};

// Indexed by the numeric value of ImageFormat, so the rows must stay in the order of the
// enumeration. Each extension must also be one from_path knows, or export_document could not save
// under the name it made.
constexpr FormatRow k_rows[] = {
    {ImageFormat::Png, "png", "PNG", "png"},
    {ImageFormat::Jpeg, "jpeg", "JPEG", "jpg"},
    {ImageFormat::Gif, "gif", "GIF", "gif"},
    {ImageFormat::Bmp, "bmp", "BMP", "bmp"},
    {ImageFormat::Tiff, "tiff", "TIFF", "tiff"},
    {ImageFormat::Webp, "webp", "WebP", "webp"},
    {ImageFormat::Ico, "ico", "ICO", "ico"},
    {ImageFormat::Pdf, "pdf", "PDF", "pdf"},
    {ImageFormat::Project, "project", "Quillotype Project", "qyproj"},
};

const FormatRow& row_of(ImageFormat f) {
    const auto i = static_cast<std::size_t>(f);
    QY_ASSERT(i < std::size(k_rows));
    return k_rows[i];
}

// The lead byte sets the length, and the decoded value then exposes overlong forms: C0 80 decodes
// to 0, which is below 0x80 and so is rejected.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Width or height times a factor: rounded half away from zero, saturated,
// and at least 1.
std::uint32_t scaled_side(std::uint32_t side, float factor) {
    // The floor of 1 keeps thin images alive: a side of 3 times 0.1 is 0.3, rounds to 0 and
    // becomes 1.
    return std::max<std::uint32_t>(saturate_round<std::uint32_t>(static_cast<float>(side) * factor),
                                   1);
}

}  // namespace

std::string_view label(ImageFormat f) { return row_of(f).label; }
std::string_view extension(ImageFormat f) { return row_of(f).extension; }
std::string_view json_name(ImageFormat f) { return row_of(f).json; }

std::optional<ImageFormat> from_json_name(std::string_view name) {
    for (const FormatRow& r : k_rows)
        if (r.json == name) return r.format;
    return std::nullopt;
}

std::optional<ImageFormat> from_path(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    // A name that only starts with a dot has no extension: ".png" gives no format, while "a.b.png"
    // is read from its last dot.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return std::nullopt;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "png") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "ico") return ImageFormat::Ico;
    if (ext == "pdf") return ImageFormat::Pdf;
    if (ext == "qyproj") return ImageFormat::Project;
    return std::nullopt;
}

// Keeps an accepted spelling, replaces the extension of another known format and otherwise
// appends. For Jpeg, "a.jpeg" stays, "a.png" becomes "a.jpg", and "notes.v2" becomes
// "notes.v2.jpg", because v2 is no known format and may belong to the name.
std::filesystem::path path_for_format(const std::filesystem::path& path, ImageFormat format) {
    const auto named = from_path(path);
    if (named == format) return path;
    std::filesystem::path out = path;
    if (named) {
        out.replace_extension(extension(format));
        return out;
    }
    out += ".";
    out += std::string(extension(format));
    return out;
}

// Blends over an opaque background, whose own alpha is not used. With alpha 128, a channel of 200
// over 255 gives about 127 + 100.4 and is stored as 227.
RgbImage matte(const RgbaImage& image, Color background) {
    RgbImage out;
    out.width = image.width();
    out.height = image.height();
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
    const std::size_t n = std::size_t{out.width} * out.height;
    out.bytes.resize(n * 3);
    const std::uint8_t bg[3] = {background.r, background.g, background.b};
    const std::uint8_t* src = image.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = src + i * 4;
        std::uint8_t* d = out.bytes.data() + i * 3;
        if (p[3] == 255) {
            d[0] = p[0], d[1] = p[1], d[2] = p[2];
            continue;
        }
        const float a = static_cast<float>(p[3]) / 255.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = (1.0f - a) * static_cast<float>(bg[c]) + static_cast<float>(p[c]) * a;
            d[c] = static_cast<std::uint8_t>(std::clamp(saturate_round<int>(v), 0, 255));
        }
    }
    return out;
}

Result<std::vector<std::uint8_t>> encode(const RgbaImage& source, ImageFormat format,
                                         const EncodeOptions& options) {
    if (format == ImageFormat::Project) return fail("use project::save for project files");

    // Resample only when the factor is not 1 within single precision.
    RgbaImage scaled;
    // Points at source or at scaled, so unscaled input is encoded without a copy. scaled is
    // declared outside the branches because it must outlive them.
    const RgbaImage* image = &source;
    if (!(std::fabs(options.scale - 1.0f) < 0.001f)) {
        scaled = QY_TRY(resample::resize(source, scaled_side(source.width(), options.scale),
                                         scaled_side(source.height(), options.scale),
                                         resample::Filter::Lanczos3));
        image = &scaled;
    }

    switch (format) {
        case ImageFormat::Png:
            return encode_png(*image);
        case ImageFormat::Jpeg: {
            // The encoder receives three bytes per pixel with no alpha, so transparency has to be
            // settled here; the same holds for BMP.
            const RgbImage rgb = matte(*image, options.background);
            const int q = std::clamp<int>(options.quality, 1, 100);
            return encode_jpeg(rgb.bytes.data(), rgb.width, rgb.height, q);
        }
        case ImageFormat::Gif: {
            // GIF stores each side in 16 bits. The sides are capped separately, so 70000 x 100
            // becomes 65535 x 100 and the proportions change.
            if (image->width() >= 65536 || image->height() >= 65536) {
                // The new image is complete before it is assigned, which matters when image
                // already points at scaled.
                scaled = QY_TRY(resample::resize(
                    *image, std::min<std::uint32_t>(image->width(), 65535),
                    std::min<std::uint32_t>(image->height(), 65535), resample::Filter::Bilinear));
                image = &scaled;
            }
            return encode_gif(*image, 10);
        }
        case ImageFormat::Bmp: {
            const RgbImage rgb = matte(*image, options.background);
            return encode_bmp(rgb.bytes.data(), rgb.width, rgb.height);
        }
        case ImageFormat::Tiff:
            return encode_tiff(*image);
        case ImageFormat::Webp:
            return encode_webp_lossless(*image);
        case ImageFormat::Ico: {
            // ICO entries reach 256 pixels a side. One factor serves both sides to keep the
            // proportions: 1024 x 512 gives 0.25 and so 256 x 128.
            if (image->width() > 256 || image->height() > 256) {
                const float f = std::min(
                    256.0f / static_cast<float>(std::max({image->width(), image->height(), 1u})),
                    1.0f);
                scaled = QY_TRY(resample::resize(*image, scaled_side(image->width(), f),
                                                 scaled_side(image->height(), f),
                                                 resample::Filter::Area));
                image = &scaled;
            }
            return encode_ico(*image);
        }
        case ImageFormat::Pdf:
            return pdf_bytes(std::span<const RgbaImage>(image, 1), options.pdf_page);
        case ImageFormat::Project:
            break;
    }
    return fail("use project::save for project files");
}

Result<void> write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // On failure only the message of the error is carried over, and the chosen path is added as
    // context.
    auto written = file::replace(path, bytes);
    if (written) return ok();
    // The user chose the path; the temporary's name would only puzzle them.
    return Failure{error(written.error().message()).context(fmt::format("writing {}", path.string()))};
}

Result<void> save_image(const RgbaImage& image, const std::filesystem::path& path,
                        const EncodeOptions& options) {
    const auto format = from_path(path);
    if (!format) return fail("unknown file type: {}", path.string());
    // The bare image is wrapped in a new document; options are not used for projects.
    if (*format == ImageFormat::Project) return project::save(Document::create(image), path);
    const std::vector<std::uint8_t> bytes = QY_TRY(encode(image, *format, options));
    return write_file(path, bytes);
}

Result<void> save_document(const Document& document, const std::filesystem::path& path,
                           const EncodeOptions& options) {
    const auto format = from_path(path);
    if (!format) return fail("unknown file type: {}", path.string());
    // Must come before the flattening below, which would merge the objects into the pixels and
    // leave nothing separate to store.
    if (*format == ImageFormat::Project) return project::save(document, path);
    return save_image(render::flatten(document), path, options);
}

Result<std::filesystem::path> export_document(const Document& document,
                                              const std::filesystem::path& path, ImageFormat format,
                                              const EncodeOptions& options) {
    std::filesystem::path target = path_for_format(path, format);
    // A failed save returns its error here, so the caller gets target only after the save has
    // succeeded.
    QY_TRY(save_document(document, target, options));
    return target;
}

}  // namespace qy::core::export_
