// The library-backed codecs: PNG (libpng), JPEG (TurboJPEG), TIFF (libtiff)
// and WebP (libwebp). BMP, ICO and GIF live in their own files.
//
// [SECTION] Size check
// [SECTION] PNG
// [SECTION] JPEG
// [SECTION] TIFF
// [SECTION] WebP

#include "core/formats/codecs.hpp"

#include "core/formats/orientation.hpp"

#include "core/basics/limits.hpp"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace qy::core::export_ {

// [SECTION] Size check

Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height) {
    // Decoders call this before they allocate the image, so the dimensions a file claims are
    // checked before they cost memory. Zero is refused here, which also catches dimensions a
    // decoder could not read and left at zero.
    if (width == 0 || height == 0) return fail("image has no pixels");
    if (!limits::fits_pixel_budget(width, height))
        return fail("image too large: {} × {} pixels", width, height);
    return ok();
}

// [SECTION] PNG
//
// libpng reports errors by longjmp. The functions that call it hold no
// objects with destructors between setjmp and the calls, so nothing is
// skipped when it jumps; buffers are allocated by the callers.

namespace {

// The state libpng's callbacks share. It is registered as both the error pointer and the I/O
// pointer, so it must stay at one address while the png struct lives. Reading uses in and pos,
// writing uses out. It owns none of these; the Guard in each caller destroys png and info.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> in;
    std::size_t pos = 0;
    Bytes* out = nullptr;
    char message[256] = "PNG error";
};

// libpng does not allow its error handler to return. The text is copied into the state first, so
// the caller can report it after the jump has left libpng's stack.
void png_on_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "PNG error");
    // The value 1 makes the matching setjmp return nonzero, which turns into a false result from
    // the function that set it.
    png_longjmp(png, 1);
}

// Warnings are dropped; the picture is decoded or encoded regardless.
void png_on_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    // pos never passes the end of the data, so the subtraction cannot wrap. png_error does not
    // return, so a short read never reaches the copy.
    if (s->in.size() - s->pos < length) png_error(png, "unexpected end of PNG data");
    std::memcpy(data, s->in.data() + s->pos, length);
    s->pos += length;
}

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + length);
}

void png_flush(png_structp) {}

// Reads up to the first image data and sets the conversions that turn every colour type into 8-bit
// RGBA. It must run before png_read_pixels, and the caller sizes the image from the width and
// height it returns.
bool png_read_header(PngState& s, png_uint_32& width, png_uint_32& height) {
    // Each function that calls libpng sets its own jump target, because a target is no longer
    // valid once the function that set it has returned.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s, png_read_bytes);
    // libpng's own limit is a million pixels a side; ours is the budget,
    // checked once the header is read. Ancillary chunks stay small.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    // Limits the memory one chunk may take to 8 MiB.
    png_set_chunk_malloc_max(s.png, 8u << 20);
    png_read_info(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    const int type = png_get_color_type(s.png, s.info);
    png_set_expand(s.png);  // palette, low-depth grey and tRNS
    if (depth == 16) png_set_scale_16(s.png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    // Adds an opaque alpha byte only where the pixels have none. Alpha from the file, or from a
    // tRNS chunk expanded above, is kept.
    png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image run all the passes of an interlaced file on its own.
    png_set_interlace_handling(s.png);
    // Applies the conversions to the info struct, so the row size queried below describes the
    // converted pixels and not the stored ones.
    png_read_update_info(s.png, s.info);
    width = png_get_image_width(s.png, s.info);
    height = png_get_image_height(s.png, s.info);
    // The caller's rows hold four bytes a pixel. Any other row size is refused here, since libpng
    // would write past them or leave gaps. No libpng error was raised in that case, so the message
    // is the default text.
    return png_get_rowbytes(s.png, s.info) == std::size_t{width} * 4;
}

// rows needs one pointer for each image row, each with room for the four bytes a pixel that
// png_read_header confirmed.
bool png_read_pixels(PngState& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    return true;
}

bool png_write_all(PngState& s, const RgbaImage& image, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, png_write_bytes, png_flush);
    png_set_IHDR(s.png, s.info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Lets libpng choose a filter for each row, which costs time but usually gives a smaller file.
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, nullptr);
    return true;
}

// Reads a big-endian number. The bytes are widened to unsigned before shifting, as a byte of 0x80
// or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the compressed image data could inflate to every row the header
// announces: deflate expands at most about 1032 times, so a file that is
// too short for its canvas is refused before the canvas is allocated.
bool png_data_can_fill(std::span<const std::uint8_t> data) {
    // 33 bytes are the 8-byte signature and the complete IHDR chunk: length, type, 13 bytes of
    // data and checksum. IHDR has to come first, so its fields sit at fixed offsets: width at 16,
    // height at 20, depth at 24, colour type at 25.
    if (data.size() < 33 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return false;
    const std::uint64_t w = be32(data.data() + 16), h = be32(data.data() + 20);
    const std::uint64_t depth = data[24];
    // Grey and palette images store one value a pixel, so they keep this default.
    std::uint64_t channels = 1;
    switch (data[25]) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: break;
    }
    // Each row carries one filter byte before its pixels. For 100 × 100 in 8-bit RGBA that is 100
    // * (1 + 400) = 40100 bytes, which needs at least 38 bytes of IDAT: 38 * 1032 + 1024 = 40240.
    const std::uint64_t rows = h * (1 + (w * channels * depth + 7) / 8);
    std::uint64_t compressed = 0;
    for (std::size_t pos = 8; pos + 8 <= data.size();) {
        const std::uint64_t length = be32(data.data() + pos);
        if (std::memcmp(data.data() + pos + 4, "IDAT", 4) == 0) compressed += length;
        if (std::memcmp(data.data() + pos + 4, "IEND", 4) == 0) break;
        // A chunk adds 12 bytes to its data for length, type and checksum. Capping the step at the
        // data size ends the loop on an oversized length instead of letting pos wrap on a 32-bit
        // size_t.
        pos += static_cast<std::size_t>(std::min<std::uint64_t>(length + 12, data.size()));
    }
    return rows <= compressed * 1032 + 1024;
}

}  // namespace

// Works in two steps around the allocation: the header is read and checked against the pixel
// budget and the file's own length, and only then are the image and its row pointers created and
// filled.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> data) {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return fail("not a PNG image");
    PngState s;
    s.in = data;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_on_error, png_on_warning);
    if (!s.png) return fail("out of memory");
    s.info = png_create_info_struct(s.png);
    // Destroys the libpng structs on every return below. It lives here and not in the functions
    // that call setjmp, so a jump never skips its destructor. The info pointer may still be null
    // when creating it failed.
    struct Guard {
        PngState& s;
        ~Guard() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
    } guard{s};
    if (!s.info) return fail("out of memory");
    png_uint_32 w = 0, h = 0;
    if (!png_read_header(s, w, h)) return fail("{}", s.message);
    QY_TRY(check_decoded_size(w, h));
    if (!png_data_can_fill(data)) return fail("PNG data too short for {} × {} pixels", w, h);
    RgbaImage image = QY_TRY(RgbaImage::create(w, h));
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.row(y);
    if (!png_read_pixels(s, rows.data())) return fail("{}", s.message);
    return image;
}

Result<Bytes> encode_png(const RgbaImage& image) {
    Bytes out;
    PngState s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_on_error, png_on_warning);
    if (!s.png) return fail("out of memory");
    s.info = png_create_info_struct(s.png);
    struct Guard {
        PngState& s;
        ~Guard() { png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr); }
    } guard{s};
    if (!s.info) return fail("out of memory");
    // libpng takes row pointers that are not const, although writing only reads from them. The
    // vector stays in this function, outside the reach of the longjmp in png_write_all.
    std::vector<png_bytep> rows(image.height());
    for (std::uint32_t y = 0; y < image.height(); ++y)
        rows[y] = const_cast<png_bytep>(image.row(y));
    if (!png_write_all(s, image, rows.data())) return fail("{}", s.message);
    return out;
}

// [SECTION] JPEG

namespace {

// Owns a TurboJPEG handle and destroys it at the end of the scope. A null handle, from a failed
// init, is allowed.
struct TjHandle {
    tjhandle h;
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// With a null handle TurboJPEG returns its global error text, which is how a failed init is
// reported.
std::string tj_message(tjhandle h) {
    const char* m = tjGetErrorStr2(h);
    return m ? m : "JPEG error";
}

}  // namespace

Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                          int quality) {
    TjHandle tj{tjInitCompress()};
    if (!tj.h) return fail("{}", tj_message(nullptr));
    if (width > 65535 || height > 65535)
        return fail("image is {} × {} pixels; JPEG allows at most 65535 on a side", width, height);
    // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
    // tjFree.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. 4:4:4 keeps colour at full resolution, which
    // preserves thin coloured lines and text. A quality outside 1 to 100 is clamped, so 0 becomes
    // 1.
    const int rc = tjCompress2(tj.h, rgb, static_cast<int>(width), 0, static_cast<int>(height),
                               TJPF_RGB, &buf, &size, TJSAMP_444, std::clamp(quality, 1, 100), 0);
    // Takes ownership before the result is checked, so a buffer allocated by a failed call is
    // released too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
    if (rc != 0) return fail("{}", tj_message(tj.h));
    return Bytes(buf, buf + size);
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> data) {
    TjHandle tj{tjInitDecompress()};
    if (!tj.h) return fail("{}", tj_message(nullptr));
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data.data(), data.size(), &w, &h, &subsamp, &colorspace) != 0)
        return fail("{}", tj_message(tj.h));
    // A negative size would turn into a huge unsigned number; raised to 0 it is refused as an
    // image without pixels.
    QY_TRY(check_decoded_size(static_cast<std::uint64_t>(std::max(w, 0)),
                              static_cast<std::uint64_t>(std::max(h, 0))));
    RgbaImage image =
        QY_TRY(RgbaImage::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)));
    // TurboJPEG cannot convert CMYK or YCCK to RGB, so these are decoded as four CMYK bytes into
    // the same RGBA buffer and converted in place below.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // A damaged stream still decodes what it can; only fatal errors fail.
    const int rc = tjDecompress2(tj.h, data.data(), data.size(), image.data(), w, 0, h,
                                 cmyk ? TJPF_CMYK : TJPF_RGBA, 0);
    if (rc != 0 && tjGetErrorCode(tj.h) == TJERR_FATAL) return fail("{}", tj_message(tj.h));
    if (cmyk) {
        // Adobe writes CMYK JPEGs inverted (255 means no ink), which is what
        // the codec hands back, so the product with K gives the colour.
        std::uint8_t* p = image.data();
        // All four bytes are read before any is written, since the result replaces them. The 127
        // rounds: c = 128 with k = 128 gives (16384 + 127) / 255 = 64. The byte that held K
        // becomes opaque alpha.
        for (std::size_t i = 0; i < image.bytes().size(); i += 4) {
            const unsigned c = p[i], m = p[i + 1], y = p[i + 2], k = p[i + 3];
            p[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
            p[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            p[i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
            p[i + 3] = 255;
        }
    }
    // The pixels are decoded as stored and then turned the way the file's metadata asks; 1, the
    // fallback, means no change.
    return apply_orientation(std::move(image), jpeg_orientation(data).value_or(1));
}

// [SECTION] TIFF

namespace {

// The in-memory file behind libtiff's I/O callbacks. Decoding sets read and size, encoding sets
// write. pos is the file position, and size is the logical length that writes extend. The buffers
// belong to the caller.
struct TiffMemory {
    const std::uint8_t* read = nullptr;  // decoding
    Bytes* write = nullptr;              // encoding
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    std::string message;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // Being at or past the end counts as a read of zero bytes, not as an error. The test also
    // keeps the subtraction below from wrapping, as a seek may leave pos beyond size.
    if (n <= 0 || m->pos >= m->size) return 0;
    const std::uint64_t take =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->size - m->pos);
    // While encoding, libtiff may read back what it has already written, so reads then come from
    // the output buffer.
    const std::uint8_t* src = m->read ? m->read : m->write->data();
    std::memcpy(buf, src + m->pos, take);
    m->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (!m->write || n < 0) return -1;
    const std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
    // A write past the end grows the buffer, including any gap left by a seek. With 100 bytes
    // stored, writing 10 at position 120 makes it 130 long. A write inside the existing data
    // replaces bytes and leaves the length alone.
    if (end > m->write->size()) m->write->resize(end);
    std::memcpy(m->write->data() + m->pos, buf, static_cast<std::size_t>(n));
    m->pos = end;
    m->size = std::max<std::uint64_t>(m->size, end);
    return n;
}

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = m->size;
    // The offset is unsigned, so a backward seek arrives as a wrapped value and the addition wraps
    // back: from 10, an offset of -4 gives 6. Any whence other than current or end counts from the
    // start.
    m->pos = base + off;
    return m->pos;
}

// There is nothing to close, as the memory belongs to the caller.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// Returning 0 reports that the data cannot be mapped, so libtiff goes through tiff_read instead.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMemory*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // Only the first message is kept, since later ones are often just consequences of it.
    if (m->message.empty()) m->message = module && *module ? std::string(module) + ": " + buf : buf;
    // A nonzero result tells libtiff that the error is handled, so its global handler does not
    // print it as well.
    return 1;
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Opens a TIFF over mem. The handle keeps a pointer to mem for both I/O and errors, so mem must
// outlive it; callers declare mem first. The result is null when opening fails, with the reason in
// mem.message.
TiffPtr tiff_open(TiffMemory& mem, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &mem);
    // One strip or tile buffer never needs more than the budget's bytes.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limits::k_pixel_budget * 4));
    TIFF* t = TIFFClientOpenExt("memory", mode, &mem, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap, opts);
    // libtiff copies what it needs while opening, so the options can be freed whether or not that
    // succeeded.
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

std::string tiff_message(const TiffMemory& m, const char* fallback) {
    return m.message.empty() ? fallback : m.message;
}

// Plain 8-bit interleaved RGB(A) strips: read the samples as stored, so
// unassociated alpha survives exactly (the generic reader premultiplies).
bool tiff_is_plain_rgb(TIFF* t, std::uint16_t& samples) {
    // samples is filled in even when the answer is no, so the caller may use it only after a true
    // result.
    std::uint16_t bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // Photometric has no default value, so a file without it goes to the general reader.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG) return false;
    if (TIFFIsTiled(t)) return false;
    if (samples == 3) return true;
    if (samples != 4) return false;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    // Four samples without an ExtraSamples tag are accepted, and the fourth is then used as alpha.
    if (!TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra)) return true;
    // Associated alpha means that the colours are already multiplied by it. Such files go to the
    // general path, which divides it out again.
    return extra_count == 1 && extra[0] != EXTRASAMPLE_ASSOCALPHA;
}

}  // namespace

Result<Bytes> encode_tiff(const RgbaImage& image) {
    Bytes out;
    TiffMemory mem;
    mem.write = &out;
    {
        // The inner scope closes the TIFF before the output is used, because closing can still
        // write to it or report an error.
        TiffPtr t = tiff_open(mem, "w");
        if (!t) return fail("{}", tiff_message(mem, "cannot start TIFF"));
        // Marks the fourth sample as unassociated alpha, matching the pixels, which are written
        // without multiplying. It is also what tiff_is_plain_rgb looks for when the file is read
        // back.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, image.width());
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, image.height());
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // libtiff derives the default strip height from the size of a row, so width, depth and
        // sample count have to be set before this.
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
        for (std::uint32_t y = 0; y < image.height(); ++y) {
            if (TIFFWriteScanline(t.get(), const_cast<std::uint8_t*>(image.row(y)), y, 0) < 0)
                return fail("{}", tiff_message(mem, "TIFF write failed"));
        }
        if (!TIFFWriteDirectory(t.get())) return fail("{}", tiff_message(mem, "TIFF write failed"));
    }
    // Checked after the close above, whose errors show up only in this message.
    if (!mem.message.empty()) return fail("{}", mem.message);
    out.resize(mem.size);
    return out;
}

Result<RgbaImage> decode_tiff(std::span<const std::uint8_t> data) {
    TiffMemory mem;
    mem.read = data.data();
    mem.size = data.size();
    TiffPtr t = tiff_open(mem, "rm");
    if (!t) return fail("{}", tiff_message(mem, "not a TIFF file"));
    // These stay 0 when a tag is missing, and the size check then refuses the file.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    QY_TRY(check_decoded_size(w, h));
    RgbaImage image = QY_TRY(RgbaImage::create(w, h));

    // Pixels are read as stored, then shown the way the file asks.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
    std::uint16_t samples = 0;
    if (tiff_is_plain_rgb(t.get(), samples)) {
        const tmsize_t line = TIFFScanlineSize(t.get());
        // The loop below reads w * samples bytes from each line, so a shorter scanline would make
        // it run past the buffer.
        if (line < static_cast<tmsize_t>(std::size_t{w} * samples))
            return fail("{}", tiff_message(mem, "bad TIFF scanline size"));
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(line));
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t.get(), buf.data(), y, 0) < 0)
                return fail("{}", tiff_message(mem, "TIFF read failed"));
            std::uint8_t* dst = image.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = buf.data() + std::size_t{x} * samples;
                dst[x * 4 + 0] = p[0];
                dst[x * 4 + 1] = p[1];
                dst[x * 4 + 2] = p[2];
                // Three samples have no alpha, so the pixel is opaque.
                dst[x * 4 + 3] = samples == 4 ? p[3] : 255;
            }
        }
        return apply_orientation(std::move(image), orientation);
    }

    // Everything else through libtiff's RGBA reader, asked for the file's
    // own orientation so that rows come out as stored.
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(t.get(), emsg)) return fail("{}", emsg[0] ? emsg : "unsupported TIFF");
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, t.get(), 0, emsg))
        return fail("{}", emsg[0] ? emsg : "unsupported TIFF");
    // The reader would otherwise put the bottom row first. Asking for the orientation the file
    // already has prevents any flip, so raster row y is stored row y and apply_orientation does
    // the turning once.
    img.req_orientation = orientation;
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    const int got = TIFFRGBAImageGet(&img, raster.data(), w, h);
    // Releases the reader's state before the result is tested, so the failure path does not leak
    // it.
    TIFFRGBAImageEnd(&img);
    if (!got) return fail("{}", tiff_message(mem, "TIFF read failed"));
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* dst = image.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = raster[std::size_t{y} * w + x];
            // Dividing by alpha undoes the premultiplication: c = 64 with a = 128 gives (64 * 255
            // + 64) / 128 = 128. The cap at 255 covers colours larger than their alpha. With a = 0
            // there is nothing to divide by, and with 255 nothing changes.
            const std::uint32_t a = TIFFGetA(v);
            std::uint32_t c[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
            // The reader hands back premultiplied colour.
            if (a != 0 && a != 255)
                for (auto& ch : c) ch = std::min<std::uint32_t>(255, (ch * 255 + a / 2) / a);
            dst[x * 4 + 0] = static_cast<std::uint8_t>(c[0]);
            dst[x * 4 + 1] = static_cast<std::uint8_t>(c[1]);
            dst[x * 4 + 2] = static_cast<std::uint8_t>(c[2]);
            dst[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return apply_orientation(std::move(image), orientation);
}

// [SECTION] WebP

Result<Bytes> encode_webp_lossless(const RgbaImage& image) {
    if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION)
        return fail("image is {} × {} pixels; WebP allows at most {} on a side", image.width(),
                    image.height(), WEBP_MAX_DIMENSION);
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("WebP encoding failed");
    config.lossless = 1;
    config.exact = 1;  // keep the colour of fully transparent pixels
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return fail("WebP encoding failed");
    // Lossless encoding works on ARGB pixels, so the import below must fill those and not YUV
    // planes.
    pic.use_argb = 1;
    pic.width = static_cast<int>(image.width());
    pic.height = static_cast<int>(image.height());
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // Declared after both structs are initialised, so each return from here on frees them,
    // including a failed import or encode.
    struct Cleanup {
        WebPPicture& pic;
        WebPMemoryWriter& writer;
        ~Cleanup() {
            WebPPictureFree(&pic);
            WebPMemoryWriterClear(&writer);
        }
    } cleanup{pic, writer};
    if (!WebPPictureImportRGBA(&pic, image.data(), static_cast<int>(image.stride())))
        return fail("WebP encoding failed: out of memory");
    if (!WebPEncode(&config, &pic))
        return fail("WebP encoding failed (error {})", static_cast<int>(pic.error_code));
    // The bytes are copied into the result before the cleanup runs and frees the writer's memory.
    return Bytes(writer.mem, writer.mem + writer.size);
}

// Still images are decoded straight into the result. Animated ones need the animation decoder,
// because a frame may cover only part of the canvas. Both paths check the size before allocating
// and finish with the orientation from the metadata.
Result<RgbaImage> decode_webp(std::span<const std::uint8_t> data) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        return fail("not a valid WebP file");
    if (!features.has_animation) {
        QY_TRY(check_decoded_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                  static_cast<std::uint64_t>(std::max(features.height, 0))));
        RgbaImage image = QY_TRY(RgbaImage::create(static_cast<std::uint32_t>(features.width),
                                                   static_cast<std::uint32_t>(features.height)));
        // The buffer size and stride are passed along, so libwebp refuses to write when the image
        // would not fit.
        if (!WebPDecodeRGBAInto(data.data(), data.size(), image.data(), image.bytes().size(),
                                static_cast<int>(image.stride())))
            return fail("WebP decoding failed");
        return apply_orientation(std::move(image), webp_orientation(data).value_or(1));
    }
    // Animated: the first frame composited on the canvas, whose size the
    // features already give, so it is checked before the decoder allocates.
    QY_TRY(check_decoded_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                              static_cast<std::uint64_t>(std::max(features.height, 0))));
    // Only points at the input, so data has to stay alive as long as the decoder.
    WebPData wd{data.data(), data.size()};
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return fail("WebP decoding failed");
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts),
                                                                     WebPAnimDecoderDelete);
    if (!dec) return fail("WebP decoding failed");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return fail("WebP decoding failed");
    // The copy below is sized from the decoder's own canvas, so these numbers are checked too and
    // not only the ones from the features.
    QY_TRY(check_decoded_size(info.canvas_width, info.canvas_height));
    // The decoder owns this frame buffer, so it must not be freed here and is gone once dec is
    // destroyed.
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
        return fail("WebP decoding failed");
    // The width is widened first so that the product is computed in size_t and not in 32 bits.
    // Each pixel takes four bytes, as MODE_RGBA was requested.
    const std::size_t n = std::size_t{info.canvas_width} * info.canvas_height * 4;
    // The vector copies the frame out of the decoder's buffer, so the image remains valid after
    // the decoder is deleted.
    RgbaImage first = QY_TRY(RgbaImage::from_bytes(info.canvas_width, info.canvas_height,
                                                   std::vector<std::uint8_t>(frame, frame + n)));
    return apply_orientation(std::move(first), webp_orientation(data).value_or(1));
}

}  // namespace qy::core::export_
