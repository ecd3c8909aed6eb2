/*
 * Turns a path into pixels, an image reference or a whole document. The extension alone picks the
 * decoder and is checked before the file is read, so a name with no known format costs no read.
 * Both image openers share one reading step, whose result also carries the "opening ..." text they
 * put on decoding errors. A document made from an image gets its metadata here, while project
 * files go straight to the project store.
 */
#include "core/export/open.hpp"

#include "core/model/document.hpp"
#include "core/formats/codecs.hpp"
#include "core/export/filenames.hpp"
#include "core/export/formats.hpp"
#include "core/basics/file.hpp"
#include "core/basics/limits.hpp"
#include "core/formats/project.hpp"

#include <sys/stat.h>

namespace qy::core::export_ {

Result<ImageCodec> codec_for(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, so ".png" has no extension, while "a.b.PNG" gives "png".
    // A trailing dot, as in "shot.", passes this test with an empty extension and fails below as
    // an unsupported format.
    if (name.empty() || dot == std::string::npos || dot == 0)
        return fail("file name has no extension");
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "png" || ext == "apng") return ImageCodec::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageCodec::Jpeg;
    if (ext == "gif") return ImageCodec::Gif;
    if (ext == "webp") return ImageCodec::Webp;
    if (ext == "tif" || ext == "tiff") return ImageCodec::Tiff;
    if (ext == "bmp") return ImageCodec::Bmp;
    if (ext == "ico") return ImageCodec::Ico;
    return fail("unsupported image format \"{}\"", lossy_utf8(ext));
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, ImageCodec codec) {
    switch (codec) {
        case ImageCodec::Png:
            return decode_png(data);
        case ImageCodec::Jpeg:
            return decode_jpeg(data);
        case ImageCodec::Gif:
            return decode_gif(data);
        case ImageCodec::Webp:
            return decode_webp(data);
        case ImageCodec::Tiff:
            return decode_tiff(data);
        case ImageCodec::Bmp:
            return decode_bmp(data);
        case ImageCodec::Ico:
            return decode_ico(data);
    }
    // Reached only by a value outside the enum, since each codec above returns.
    return fail("unsupported image format");
}

namespace {

// An image file's bytes and codec, and the context its errors carry.
struct ImageFile {
    std::string context;
    ImageCodec codec;
    Bytes bytes;
};

Result<ImageFile> read_image_file(const std::filesystem::path& path) {
    std::string context = fmt::format("opening {}", lossy_utf8(path.string()));
    const ImageCodec codec = QY_TRY_CTX(codec_for(path), "{}", context);
    Bytes bytes = QY_TRY_CTX(file::read(path, limits::k_max_image_file_bytes), "{}", context);
    return ImageFile{std::move(context), codec, std::move(bytes)};
}

}  // namespace

Result<RgbaImage> open_image(const std::filesystem::path& path) {
    const ImageFile f = QY_TRY(read_image_file(path));
    return QY_TRY_CTX(decode_image(f.bytes, f.codec), "{}", f.context);
}

Result<ImageRef> open_image_ref(const std::filesystem::path& path) {
    ImageFile f = QY_TRY(read_image_file(path));
    // The PNG bytes are moved on, which is why f is not const here; the context is a separate
    // member and stays usable for the error.
    if (f.codec == ImageCodec::Png)
        return QY_TRY_CTX(project::image_from_png(std::move(f.bytes)), "{}", f.context);
    return ImageRef::make(QY_TRY_CTX(decode_image(f.bytes, f.codec), "{}", f.context));
}

Result<Document> open_document(const std::filesystem::path& path) {
    if (from_path(path) == ImageFormat::Project) return project::load(path);
    RgbaImage image = QY_TRY(open_image(path));
    Document doc = Document::create(std::move(image));
    doc.meta.capture_type = CaptureType::File;
    doc.meta.window_title = lossy_utf8(path.filename().native());
    struct stat st;
    // A failed stat is not an error: the creation time then stays as Document::create left it. The
    // nanoseconds are checked before the cast, as a negative value would wrap to a huge unsigned
    // one.
    if (::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_nsec >= 0 &&
        st.st_mtim.tv_nsec < 1'000'000'000)
        doc.meta.created =
            LocalDateTime::local(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    // Comes last, so the revision marked as saved is that of the finished document.
    doc.set_saved_revision(doc.revision());
    return doc;
}

}  // namespace qy::core::export_
