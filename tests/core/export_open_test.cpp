/*
 * Checks that files on disk turn into documents and pixel images as expected, and that bad ones
 * fail with the right message. Most tests build bytes in memory, either with the project's
 * encoders or by hand from header fields, write them into a temporary directory and read them back
 * through open_image or open_document. The bitmap and icon tests skip the disk and call decode_bmp
 * and decode_ico directly. Helpers further down build orientation tags, test pictures and
 * little-endian headers; several tests patch fixed byte offsets in what these return, so layout
 * changes there must be carried through.
 */
#include "core/model/document.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/orientation.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "export_test_util.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace qy::core;
using namespace qy::core::export_;
using qy::test::TempDir;

// Opening for output truncates, so a test may write the same name again, as the orientation loop
// does. The stream closes on return, so the file is complete before anything opens it. An empty
// vector leaves an empty file.
void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ExportOpen, ImageFileBecomesAFileDocument) {
    TempDir dir;
    const RgbaImage img = qy::test::noise_image(21, 13, true);
    // The upper-case extension checks that the format lookup ignores case, while the window title
    // below must keep the name exactly as spelled.
    write(dir / "Shot.PNG", QY_MUST(encode(img, ImageFormat::Png, {})));
    // Read after the write and before the open, so the creation time in the metadata is compared
    // with the file's own modification time, down to the nanosecond.
    struct stat st;
    ASSERT_EQ(::stat((dir / "Shot.PNG").c_str(), &st), 0);

    auto doc = open_document(dir / "Shot.PNG");
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    EXPECT_EQ(doc->base.image(), img);
    EXPECT_EQ(doc->meta.capture_type, CaptureType::File);
    EXPECT_EQ(doc->meta.window_title, "Shot.PNG");
    EXPECT_EQ(doc->meta.created.unix_seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(doc->meta.created.nanoseconds, st.st_mtim.tv_nsec);
    EXPECT_FALSE(doc->has_unsaved_changes());
}

TEST(ExportOpen, EveryFormatOpens) {
    TempDir dir;
    const RgbaImage img = qy::test::noise_image(19, 11, false);
    struct Case {
        const char* name;
        ImageFormat format;
        // True where the round trip must return identical pixels. For the other formats only the
        // size is compared.
        bool exact;
    };
    const Case cases[] = {
        {"a.png", ImageFormat::Png, true},    {"a.jpeg", ImageFormat::Jpeg, false},
        {"a.jfif", ImageFormat::Jpeg, false}, {"a.tif", ImageFormat::Tiff, true},
        {"a.webp", ImageFormat::Webp, true},  {"a.bmp", ImageFormat::Bmp, true},
        {"a.ico", ImageFormat::Ico, true},    {"a.gif", ImageFormat::Gif, false},
        {"a.apng", ImageFormat::Png, true}};
    // The sides differ, 19 against 11, so a decoder that swapped width and height would be caught
    // even for the formats whose pixels are not compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(dir / c.name, QY_MUST(encode(img, c.format, {})));
        auto out = open_image(dir / c.name);
        ASSERT_TRUE(out.has_value()) << out.error().to_string();
        EXPECT_EQ(out->width(), 19u);
        EXPECT_EQ(out->height(), 11u);
        if (c.exact) {
            EXPECT_EQ(*out, img);
        }
    }
}

// Three of the files hold a valid PNG under a name that does not fit it, which shows that good
// content does not rescue a wrong, absent or unsupported extension.
TEST(ExportOpen, Failures) {
    TempDir dir;
    const auto png =
        QY_MUST(encode(qy::test::flat_image(4, 4, {1, 2, 3, 255}), ImageFormat::Png, {}));
    write(dir / "fake.jpg", png);
    write(dir / "README", png);
    write(dir / "scan.pdf", png);
    // 40 bytes cover the 8-byte signature and the 25-byte IHDR chunk, then stop 7 bytes into the
    // next chunk, so the header is readable but the picture is not.
    write(dir / "cut.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 40));
    write(dir / "empty.gif", {});
    for (const char* name :
         {"fake.jpg", "README", "scan.pdf", "cut.png", "missing.png", "empty.gif"}) {
        SCOPED_TRACE(name);
        auto r = open_document(dir / name);
        ASSERT_FALSE(r.has_value());
        // Exactly one context is allowed: a lower layer that also added the path would make the
        // message name the file twice. The size must be asserted before element 0 is read.
        ASSERT_EQ(r.error().contexts().size(), 1u) << r.error().to_string();
        EXPECT_EQ(r.error().contexts()[0], "opening " + (dir / name).string());
    }
    EXPECT_EQ(open_image(dir / "missing.png").error().message(), "No such file or directory");
}

// Minimal headers that announce 60000 × 60000 pixels: every decoder must
// refuse them before allocating gigabytes.
TEST(ExportOpen, HugeDeclaredSizesAreRefused) {
    auto le16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    // Low half first, then high half: 60000 is 0x0000EA60 and becomes 60 EA 00 00.
    auto le32 = [&](std::vector<std::uint8_t>& b, std::uint32_t v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    // A 14-byte file header whose pixel offset is 54, that is 14 + 40, followed by a 40-byte info
    // header for one plane at 24 bits. The six zeros fill the rest of that header; no pixel data
    // follows.
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    le32(bmp, 0), le32(bmp, 0), le32(bmp, 54), le32(bmp, 40), le32(bmp, 60000), le32(bmp, 60000);
    le16(bmp, 1), le16(bmp, 24);
    for (int i = 0; i < 6; ++i) le32(bmp, 0);

    // Both the screen and the single frame claim the full size. The frame flag 0x80 announces a
    // local palette of two colours, whose six bytes come next, then two bytes of compressed data
    // and the trailer.
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    le16(gif, 60000), le16(gif, 60000);
    gif.insert(gif.end(), {0x00, 0, 0, ',', 0, 0, 0, 0});
    le16(gif, 60000), le16(gif, 60000);
    gif.insert(gif.end(), {0x80, 0, 0, 0, 255, 255, 255, 2, 2, 0x44, 0x01, 0, ';'});

    // A PNG whose IHDR says 60000 × 60000, made with libpng and cut short.
    RgbaImage tiny = qy::test::flat_image(1, 1, {});
    std::vector<std::uint8_t> png = QY_MUST(encode_png(tiny));
    // IHDR data starts at byte 16, after the signature, the chunk length and the chunk type. Sizes
    // are big-endian, so 60000 is 00 00 EA 60.
    png[16] = 0, png[17] = 0, png[18] = 0xEA, png[19] = 0x60;  // width
    png[20] = 0, png[21] = 0, png[22] = 0xEA, png[23] = 0x60;  // height
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from byte 12.
    // It has to be computed after the sizes are patched, or the file could be refused for a bad
    // checksum instead of its size.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    png[29] = crc >> 24, png[30] = (crc >> 16) & 0xFF, png[31] = (crc >> 8) & 0xFF,
    png[32] = crc & 0xFF;

    // One directory entry whose image starts at 22, right after the 6-byte header and the 16-byte
    // entry. A side of 0 in the entry means 256, so the large size shows up only in the bitmap
    // header.
    std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    le32(ico, 40), le32(ico, 22);
    // An icon's bitmap header counts the colour rows and the mask rows together, so a height of
    // 120000 means a picture 60000 high.
    le32(ico, 40), le32(ico, 60000), le32(ico, 120000), le16(ico, 1), le16(ico, 32);
    for (int i = 0; i < 6; ++i) le32(ico, 0);

    // A real JPEG with 60000 × 60000 in its frame header.
    std::vector<std::uint8_t> jpeg = QY_MUST(encode(tiny, ImageFormat::Jpeg, {}));
    // Looks for the baseline frame marker FF C0. Two length bytes and one precision byte follow
    // it, so the height sits at i + 5 and the width at i + 7, both big-endian. The loop bound
    // keeps i + 8 inside the buffer. Without a match the picture would stay 1 × 1 and the check
    // below would fail.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
            break;
        }
    }

    // A grey TIFF directory with one strip that is not there.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    le32(tiff, 8);
    // Each row is tag, field type and value, in the ascending tag order TIFF asks for. The strip
    // offset of 200 lies past the end of the file, which is 8 + 2 + 9 × 12 + 4 = 122 bytes long.
    const std::uint32_t tags[][3] = {{256, 4, 60000}, {257, 4, 60000}, {258, 3, 8},
                                     {259, 3, 1},     {262, 3, 1},     {273, 4, 200},
                                     {277, 3, 1},     {278, 4, 60000}, {279, 4, 3600000000u}};
    le16(tiff, std::size(tags));
    // The count is 1 for each tag. Writing a 16-bit value as 32 bits works because in
    // little-endian order its two bytes still come first in the value field.
    for (const auto& t : tags) le16(tiff, t[0]), le16(tiff, t[1]), le32(tiff, 1), le32(tiff, t[2]);
    le32(tiff, 0);

    // An animated WebP whose canvas is 60000 × 60000, without frames.
    std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows it: 4 bytes of WEBP, an 8-byte chunk header and 10 bytes
    // of chunk data.
    le32(webp, 4 + 8 + 10);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
    le32(webp, 10);
    webp.insert(webp.end(), {0x02, 0, 0, 0});  // animation
    // The canvas sides are stored as size minus one in 24 bits, so 60000 is written as 59999, or
    // 5F EA 00.
    for (int side = 0; side < 2; ++side)
        webp.insert(webp.end(), {(59999 & 0xFF), ((59999 >> 8) & 0xFF), 0});

    TempDir dir;
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
    };
    for (const Case c : {Case{"big.bmp", &bmp}, Case{"big.gif", &gif}, Case{"big.png", &png},
                         Case{"big.ico", &ico}, Case{"big.jpg", &jpeg}, Case{"big.tif", &tiff},
                         Case{"big.webp", &webp}}) {
        SCOPED_TRACE(c.name);
        write(dir / c.name, *c.bytes);
        auto r = open_image(dir / c.name);
        ASSERT_FALSE(r.has_value());
        // The whole text is compared, so the size check must word its refusal the same way for all
        // seven formats, and a failure for some other reason does not pass.
        EXPECT_EQ(r.error().message(), "image too large: 60000 × 60000 pixels");
    }
}

// Canvases within the pixel budget whose data could never fill them: a
// few bytes must not cost a gigabyte before the decoder finds out.
TEST(ExportOpen, DataTooShortForItsCanvasIsRefusedBeforeAllocating) {
    auto le16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    // 16000 × 16000 is 256,000,000 pixels, under the budget of 16384 × 16384 = 268,435,456, so the
    // size check lets it through. Only the two bytes of compressed data give it away.
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    le16(gif, 16000), le16(gif, 16000);
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0});
    le16(gif, 16000), le16(gif, 16000);
    gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});

    // 16384 × 16384 is the whole pixel budget; the IDAT holds a few bytes.
    std::vector<std::uint8_t> png = QY_MUST(encode_png(qy::test::flat_image(1, 1, {})));
    // 0x4000 is 16384. The CRC is renewed below for the same reason as in the test above.
    png[16] = 0, png[17] = 0, png[18] = 0x40, png[19] = 0;
    png[20] = 0, png[21] = 0, png[22] = 0x40, png[23] = 0;
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    png[29] = crc >> 24, png[30] = (crc >> 16) & 0xFF, png[31] = (crc >> 8) & 0xFF,
    png[32] = crc & 0xFF;

    TempDir dir;
    const std::pair<const char*, const std::vector<std::uint8_t>*> cases[] = {
        {"short.gif", &gif}, {"short.png", &png}};
    for (auto [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write(dir / name, *bytes);
        auto r = open_image(dir / name);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find("data too short for"), std::string::npos)
            << r.error().to_string();
    }
    // A real picture that compresses very well still opens.
    const RgbaImage flat = qy::test::flat_image(4000, 3000, {10, 20, 30, 255});
    write(dir / "flat.png", QY_MUST(encode_png(flat)));
    write(dir / "flat.gif", QY_MUST(encode(flat, ImageFormat::Gif, {})));
    for (const char* name : {"flat.png", "flat.gif"}) {
        auto r = open_image(dir / name);
        ASSERT_TRUE(r) << name << ": " << r.error().to_string();
        EXPECT_EQ(r->width(), 4000u);
    }
}

// Written with libpng directly because the test needs a 16-bit grey file without an alpha channel.
TEST(ExportOpen, SixteenBitGreyBecomesOpaqueRgba) {
    TempDir dir;
    FILE* f = std::fopen((dir / "grey.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 3, 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three samples of two bytes each. 0x8080 is 128 × 257, so dropping the low byte and scaling
    // by 255/65535 both give 128, and the test does not depend on which one the decoder uses.
    std::uint8_t row[6] = {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF};  // big-endian samples
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // libpng does not close a FILE handed to it, and buffered bytes reach the disk only here, so
    // this must come before the open.
    std::fclose(f);
    const RgbaImage img = QY_MUST(open_image(dir / "grey.png"));
    EXPECT_EQ(img.pixel(0, 0), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(img.pixel(1, 0), (Rgba8{128, 128, 128, 255}));
    EXPECT_EQ(img.pixel(2, 0), (Rgba8{255, 255, 255, 255}));
}

// An EXIF block (TIFF header, IFD0 holding only Orientation), little- or
// big-endian.
std::vector<std::uint8_t> exif_block(int orientation, bool little = true) {
    // The block is 26 bytes: an 8-byte header, the entry count at 8, the tag at 10, its type at
    // 12, its count at 14, the value at 18 and the next-directory link at 22. Tests below patch
    // bytes 4 to 7 and byte 12 of the little-endian form.
    const auto o = static_cast<std::uint8_t>(orientation);
    if (little)
        return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0};
    // A 16-bit value is packed to the start of its 4-byte field, so in big-endian order the
    // orientation is the second byte there, not the last.
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
}

// Adds an EXIF segment directly after the two-byte start marker. Quality 100 keeps the colours
// close enough to the source for near() to match them.
std::vector<std::uint8_t> jpeg_with_orientation(const RgbaImage& img, int orientation,
                                                 bool little = true) {
    std::vector<std::uint8_t> jpeg = QY_MUST(encode(img, ImageFormat::Jpeg, {.quality = 100}));
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const auto block = exif_block(orientation, little);
    app1.insert(app1.end(), block.begin(), block.end());
    // The length is big-endian and counts itself but not the two marker bytes, so it can be filled
    // in only once the block is appended: 10 + 26 = 36 bytes give a length of 34.
    app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A WebP of `img` with an EXIF chunk (VP8X header, as writers do).
std::vector<std::uint8_t> webp_with_orientation(const RgbaImage& img, int orientation) {
    const std::vector<std::uint8_t> plain = QY_MUST(encode(img, ImageFormat::Webp, {}));
    auto le32 = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    std::vector<std::uint8_t> chunks = {'V', 'P', '8', 'X'};
    le32(chunks, 10);
    chunks.push_back(0x08 | 0x10);  // EXIF and alpha flags
    chunks.insert(chunks.end(), {0, 0, 0});
    // The extended header stores sides minus one in three bytes each, so the 48 × 32 picture gives
    // 47 and 31.
    const std::uint32_t w1 = img.width() - 1, h1 = img.height() - 1;
    for (std::uint32_t v : {w1, h1})
        for (int i = 0; i < 3; ++i) chunks.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    chunks.insert(chunks.end(), plain.begin() + 12, plain.end());  // the VP8L chunk
    const auto block = exif_block(orientation);
    chunks.insert(chunks.end(), {'E', 'X', 'I', 'F'});
    // The EXIF block has an even length of 26 bytes, so no padding byte is needed after it; RIFF
    // chunks of odd length would need one.
    le32(chunks, static_cast<std::uint32_t>(block.size()));
    chunks.insert(chunks.end(), block.begin(), block.end());
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The extra 4 counts the WEBP tag, which is written after this size but is not part of chunks.
    le32(out, static_cast<std::uint32_t>(chunks.size() + 4));
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// A 3 × 2 picture of six far-apart colours, so every turn and mirror is told
// apart even through JPEG.
RgbaImage six_corners() {
    // Blocks of 16 pixels line up with JPEG's coding units even when chroma is halved both ways,
    // so neighbouring colours do not bleed into each other.
    RgbaImage img = QY_MUST(RgbaImage::create(48, 32));
    const Rgba8 colours[2][3] = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
                                 {{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}}};
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) img.set_pixel(x, y, colours[y / 16][x / 16]);
    return img;
}

// The colour of the 16 × 16 block (bx, by), sampled at its centre.
Rgba8 block(const RgbaImage& img, std::uint32_t bx, std::uint32_t by) {
    return img.pixel(bx * 16 + 8, by * 16 + 8);
}

// Alpha is not compared. Two different block colours are 255 apart in at least one channel, so a
// tolerance of 40 absorbs JPEG loss without ever taking one for another.
bool near(Rgba8 a, Rgba8 b) {
    return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

TEST(ExportOpen, OrientationTagsShowThePictureUpright) {
    const RgbaImage img = six_corners();
    // The stored block shown at each of the 6 displayed positions: for the
    // displayed block (dx, dy), the stored block (sx, sy).
    struct Case {
        int orientation;
        std::uint32_t w, h;
        std::array<std::pair<int, int>, 6> source;  // displayed blocks in row order
    };
    // Orientations 1 to 4 keep the size and 5 to 8 swap the sides. Example for 6, a quarter turn
    // clockwise: the top-left displayed block comes from stored block (0, 1), the lower left one.
    const Case cases[] = {
        {1, 48, 32, {{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}}},
        {2, 48, 32, {{{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}}},
        {3, 48, 32, {{{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}}},
        {4, 48, 32, {{{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}}},
        // 32 wide and 48 high: two blocks a row, three rows.
        {5, 32, 48, {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}}},
        {6, 32, 48, {{{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}}},
        {7, 32, 48, {{{2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}}},
        {8, 32, 48, {{{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        for (const bool little : {true, false}) {
            SCOPED_TRACE(fmt::format("orientation {}, {}", c.orientation, little ? "II" : "MM"));
            write(dir / "o.jpg", jpeg_with_orientation(img, c.orientation, little));
            const RgbaImage out = QY_MUST(open_image(dir / "o.jpg"));
            ASSERT_EQ(out.width(), c.w);
            ASSERT_EQ(out.height(), c.h);
            // Turns the index into a displayed position. With 32 pixels across there are 2 blocks
            // a row, so index 3 is column 1, row 1.
            const std::uint32_t across = c.w / 16;
            for (std::uint32_t i = 0; i < 6; ++i) {
                const auto [sx, sy] = c.source[i];
                EXPECT_TRUE(near(block(out, i % across, i / across), block(img, sx, sy)))
                    << "displayed block " << i;
            }
        }
        // The lossless formats give exactly the turned pixels.
        SCOPED_TRACE(fmt::format("WebP, orientation {}", c.orientation));
        write(dir / "o.webp", webp_with_orientation(img, c.orientation));
        const RgbaImage webp = QY_MUST(open_image(dir / "o.webp"));
        // The expected picture comes from apply_orientation itself, so this shows that the WebP
        // tag is read and applied once. The directions are pinned by the hand-written table above.
        EXPECT_EQ(webp, apply_orientation(img, c.orientation));
        ASSERT_EQ(webp.width(), c.w);
    }
    // A photo as the issue met it: 300 × 200 with Orientation 6 opens 200 × 300.
    write(dir / "photo.jpg", jpeg_with_orientation(qy::test::flat_image(300, 200, {9, 9, 9, 255}), 6));
    const RgbaImage photo = QY_MUST(open_image(dir / "photo.jpg"));
    EXPECT_EQ(photo.width(), 200u);
    EXPECT_EQ(photo.height(), 300u);
}

TEST(ExportOpen, BrokenOrUnusualOrientationTagsLeaveThePixelsAsStored) {
    const RgbaImage img = six_corners();
    const auto jpeg = jpeg_with_orientation(img, 6);
    // Values outside 1..8, a tag of the wrong type and blocks cut short.
    EXPECT_FALSE(exif_orientation(exif_block(0)));
    EXPECT_FALSE(exif_orientation(exif_block(9)));
    auto long_type = exif_block(6);
    // Byte 12 is the low byte of the field type: 4 is a 32-bit value where the tag must be a
    // 16-bit one, type 3.
    long_type[12] = 4;
    EXPECT_FALSE(exif_orientation(long_type));
    // The value occupies bytes 18 and 19, so each length from 0 to 19 cuts off at least part of
    // it. Longer cuts are left out because the value is then complete and only padding and the
    // link are lost.
    for (std::size_t n = 0; n < exif_block(6).size() - 6; ++n) {
        const auto cut = exif_block(6);
        EXPECT_FALSE(exif_orientation(std::span(cut).first(n))) << n << " bytes";
    }
    auto far = exif_block(6);
    // At 0xFFFFFFFF, adding the 2-byte entry count in 32 bits would wrap round to 1, so a bounds
    // check has to allow for that.
    far[4] = 0xFF, far[5] = 0xFF, far[6] = 0xFF, far[7] = 0xFF;  // IFD past the end
    EXPECT_FALSE(exif_orientation(far));
    // Shows that the intact file is readable, so the failure on the next line comes from the cut.
    // Its 20 bytes end after the TIFF header, before the directory, though the segment claims 34.
    EXPECT_EQ(jpeg_orientation(jpeg), 6);
    EXPECT_FALSE(jpeg_orientation(std::span(jpeg).first(20)));
    // A JPEG with no EXIF segment has none.
    EXPECT_FALSE(jpeg_orientation(QY_MUST(encode(img, ImageFormat::Jpeg, {}))));

    // A TIFF stored bottom-up shows its last row first.
    TempDir dir;
    RgbaImage two = qy::test::flat_image(4, 2, {255, 0, 0, 255});
    // Row 0 stays red and row 1 becomes blue, so a vertical flip is visible.
    for (std::uint32_t x = 0; x < 4; ++x) two.set_pixel(x, 1, {0, 0, 255, 255});
    TIFF* t = TIFFOpen((dir / "flip.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    for (std::uint32_t y = 0; y < 2; ++y) {
        std::uint8_t line[12];
        // Copies three of each pixel's four bytes, dropping alpha, since the file has three
        // samples per pixel: 4 × 3 = 12 bytes fill the line.
        for (std::uint32_t x = 0; x < 4; ++x) std::memcpy(line + x * 3, two.row(y) + x * 4, 3);
        TIFFWriteScanline(t, line, y, 0);
    }
    // Closing writes the directory, without which the file cannot be read back.
    TIFFClose(t);
    EXPECT_EQ(QY_MUST(open_image(dir / "flip.tif")), apply_orientation(two, 4));
}

// Project files come back from the project store as saved, objects and
// metadata included, and its errors pass through without another context.
TEST(ExportOpen, ProjectFilesOpenThroughTheProjectStore) {
    TempDir dir;
    Document doc = Document::create(qy::test::noise_image(16, 9, true));
    doc.add_object(qy::core::testing::object_of(
        qy::core::testing::shape(ShapeKind::Ellipse, Rect{1, 1, 8, 5})));
    doc.meta.window_title = "Editor";
    // The mixed-case extension must be recognised as a project file, as image extensions are.
    ASSERT_TRUE(project::save(doc, dir / "a.QyProj").has_value());

    const Document opened = QY_MUST(open_document(dir / "a.QyProj"));
    EXPECT_EQ(opened.objects.size(), 1u);
    EXPECT_EQ(opened.base.image(), doc.base.image());
    EXPECT_EQ(opened.meta.window_title, "Editor");
    EXPECT_EQ(opened.meta.capture_type, doc.meta.capture_type);
    EXPECT_FALSE(opened.has_unsaved_changes());

    write(dir / "notes.qyproj", {'h', 'i', '\n'});
    auto bad = open_document(dir / "notes.qyproj");
    ASSERT_FALSE(bad.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix test. An added
    // "opening" context would come first and break it.
    EXPECT_EQ(bad.error().to_string().rfind(
                  "reading " + (dir / "notes.qyproj").string() + ": not a Quillotype project", 0),
              0u)
        << bad.error().to_string();
}

// Little-endian builders for hand-made bitmaps.
struct Le {
    std::vector<std::uint8_t> b;
    // Keeps the low 8 bits, which is why u16 can pass v >> 8 without masking. Each builder returns
    // the object itself so fields can be chained in file order.
    Le& u8(std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Le& u16(std::uint32_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Le& bytes(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
};

// BITMAPINFOHEADER (or a longer one padded with zeros).
Le info_header(std::int32_t w, std::int32_t h, std::uint32_t bpp, std::uint32_t compression = 0,
               std::uint32_t colors = 0, std::uint32_t size = 40) {
    // Writes 40 bytes whatever size says, so a caller announcing a longer header must append the
    // rest. A negative height keeps its bit pattern: -2 becomes 0xFFFFFFFE, which a reader takes
    // as top-down.
    Le l;
    l.u32(size).u32(static_cast<std::uint32_t>(w)).u32(static_cast<std::uint32_t>(h)).u16(1);
    l.u16(bpp).u32(compression).u32(0).u32(0).u32(0).u32(colors).u32(0);
    return l;
}

// Palettes and colour masks must already be appended to dib, because the pixel offset is 14 plus
// its whole length.
std::vector<std::uint8_t> bmp_file(const Le& dib, std::initializer_list<std::uint8_t> pixels) {
    Le f;
    f.bytes({'B', 'M'}).u32(14 + static_cast<std::uint32_t>(dib.b.size() + pixels.size()));
    f.u32(0).u32(14 + static_cast<std::uint32_t>(dib.b.size()));
    f.b.insert(f.b.end(), dib.b.begin(), dib.b.end());
    f.b.insert(f.b.end(), pixels);
    return f.b;
}

// The bitmap layouts other programs write, decoded by our own reader.
TEST(ExportOpen, BitmapLayouts) {
    constexpr Rgba8 k{0, 0, 0, 255}, w{255, 255, 255, 255};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::uint32_t width;
        std::vector<Rgba8> want;  // row by row from the top
    };
    std::vector<Case> cases;

    Le mono = info_header(9, 1, 1);
    mono.u32(0).u32(0x00FFFFFF);  // palette: black, white
    cases.push_back({"1 bit, bits from the left",
                     bmp_file(mono, {0b10110010, 0x80, 0, 0}),
                     9,
                     {w, k, w, w, k, k, w, k, w}});

    // Three 4-bit pixels take two bytes, padded to a 4-byte row: 01 20 reads as colours 0, 1, 2
    // and 22 10 as 2, 2, 1. Palette entries are stored blue first, so 0x000000FF is blue.
    Le four = info_header(3, -2, 4, 0, 3);
    four.u32(0x000000FF).u32(0x0000FF00).u32(0x00FF0000);  // blue, green, red
    cases.push_back({"4 bit top-down, 3 colours used",
                     bmp_file(four, {0x01, 0x20, 0, 0, 0x22, 0x10, 0, 0}),
                     3,
                     {{0, 0, 255, 255},
                      {0, 255, 0, 255},
                      {255, 0, 0, 255},
                      {255, 0, 0, 255},
                      {255, 0, 0, 255},
                      {0, 255, 0, 255}}});

    // The last pixel is 0x8410, or 16, 32, 16 in 5, 6 and 5 bits. Scaled to 8 bits, 16 × 255 / 31
    // is about 132 and 32 × 255 / 63 about 130.
    Le rgb565 = info_header(4, 1, 16, 3);
    rgb565.u32(0xF800).u32(0x07E0).u32(0x001F);
    cases.push_back({"16 bit 5-6-5 bit fields",
                     bmp_file(rgb565, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84}),
                     4,
                     {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 130, 132, 255}}});

    // The first stored row, 0x7C00 or red, is the bottom one, so blue is expected on top. Each
    // 2-byte row is padded to 4.
    cases.push_back({"16 bit default 5-5-5, bottom-up",
                     bmp_file(info_header(1, 2, 16), {0x00, 0x7C, 0, 0, 0x1F, 0x00, 0, 0}),
                     1,
                     {{0, 0, 255, 255}, {255, 0, 0, 255}}});

    Le v4 = info_header(2, 1, 32, 3, 0, 108);
    v4.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF).u32(0xFF000000);
    // The 40-byte header and four masks make 56 bytes; the remaining fields up to the announced
    // 108 are zero.
    v4.b.resize(108, 0);
    cases.push_back({"32 bit with an alpha mask in a V4 header",
                     bmp_file(v4, {0x30, 0x20, 0x10, 0x80, 0x03, 0x02, 0x01, 0x00}),
                     2,
                     {{0x10, 0x20, 0x30, 0x80}, {0x01, 0x02, 0x03, 0x00}}});

    cases.push_back({"32 bit without masks: the fourth byte is padding",
                     bmp_file(info_header(1, 1, 32), {0x30, 0x20, 0x10, 0x00}),
                     1,
                     {{0x10, 0x20, 0x30, 255}}});

    // This older header is 12 bytes with 16-bit sides. Its palette is also blue first, so the
    // bytes 9, 8, 7 are expected as red 7, green 8, blue 9.
    Le os2;
    os2.u32(12).u16(2).u16(1).u16(1).u16(1);
    os2.bytes({9, 8, 7}).bytes({1, 2, 3});  // 3-byte palette entries
    cases.push_back({"OS/2 core header, 1 bit",
                     bmp_file(os2, {0x40, 0, 0, 0}),
                     2,
                     {{7, 8, 9, 255}, {3, 2, 1, 255}}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode_bmp(c.file);
        ASSERT_TRUE(img.has_value()) << img.error().to_string();
        ASSERT_EQ(img->width(), c.width);
        // The case stores no height, so the pixel count checks it, and it also keeps the loop
        // below inside the picture.
        ASSERT_EQ(std::size_t{img->width()} * img->height(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(img->pixel(static_cast<std::uint32_t>(i % c.width),
                                 static_cast<std::uint32_t>(i / c.width)),
                      c.want[i])
                << "pixel " << i;
    }
}

// Icon entries stored as bitmaps: alpha from the 32-bit pixels, or from the
// AND mask when there is no alpha; the largest entry inside the file wins.
TEST(ExportOpen, IconBitmapEntries) {
    // Builds an icon file from pairs of side and bitmap. With first_outside set, the first entry
    // points far past the end and its data is left out, so it must not move the offset of the
    // entries after it.
    auto icon = [](std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries,
                   bool first_outside) {
        Le f;
        f.u16(0).u16(1).u16(static_cast<std::uint32_t>(entries.size()));
        std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [side, data] = entries[i];
            const bool outside = first_outside && i == 0;
            // The side is one byte, where 0 stands for 256.
            f.u8(side & 0xFF).u8(side & 0xFF).u8(0).u8(0).u16(1).u16(32);
            f.u32(static_cast<std::uint32_t>(data.size())).u32(outside ? 0x7FFFFFF0 : offset);
            if (!outside) offset += static_cast<std::uint32_t>(data.size());
        }
        for (std::size_t i = first_outside ? 1 : 0; i < entries.size(); ++i)
            f.b.insert(f.b.end(), entries[i].second.begin(), entries[i].second.end());
        return f.b;
    };
    // 2 × 2 at 32 bits, bottom row first, then a 1-bit AND mask (4-byte rows).
    Le alpha = info_header(2, 4, 32);
    alpha.bytes({1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255});
    alpha.bytes({0x80, 0, 0, 0, 0x80, 0, 0, 0});  // ignored: the pixels carry alpha
    Le masked = info_header(2, 4, 24);
    // Each 24-bit row is 6 bytes of colour and 2 of padding, bottom row first. A set mask bit
    // makes its pixel transparent.
    masked.bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    masked.bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0});  // bottom row: right clear; top: left clear

    const RgbaImage a = QY_MUST(decode_ico(icon({{2, alpha.b}}, false)));
    EXPECT_EQ(a.pixel(0, 1), (Rgba8{3, 2, 1, 255}));
    // A fully transparent pixel must keep its colour bytes.
    EXPECT_EQ(a.pixel(1, 1), (Rgba8{6, 5, 4, 0}));
    EXPECT_EQ(a.bytes()[3], 128);  // top left keeps its own alpha
    const RgbaImage m = QY_MUST(decode_ico(icon({{2, masked.b}}, false)));
    EXPECT_EQ(m.bytes()[3], 0);                       // top left masked
    EXPECT_EQ(m.bytes()[7], 255);                     // top right shown
    EXPECT_EQ(m.pixel(0, 1), (Rgba8{3, 2, 1, 255}));  // bottom left shown
    // Row 1 starts at byte 8, its second pixel 4 bytes later, and alpha is the fourth byte there:
    // index 15.
    EXPECT_EQ(m.bytes()[2 * 4 * 1 + 4 + 3], 0);       // bottom right masked
    // The first entry claims 256 × 256 and would win on size, but its data lies outside the file,
    // so the 2 × 2 entry must be chosen.
    const RgbaImage big = QY_MUST(decode_ico(icon({{0, alpha.b}, {2, masked.b}}, true)));
    EXPECT_EQ(big, m) << "an entry outside the file is passed over";
}

}  // namespace
