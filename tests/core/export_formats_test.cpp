/*
 * Runs the image exporters end to end and checks what comes out, mostly by decoding the bytes
 * again and comparing pixels, sometimes by reading header fields at fixed offsets. The early tests
 * cover how a path, a format and a JSON name map to one another, which the later saving tests rely
 * on. The middle ones send synthetic pictures through encode and a decoder, covering matting,
 * scaling and size limits. The last ones write into a temporary folder and check file names,
 * contents and error texts. Tests share no state; the two must_ helpers turn a failed Result into
 * a test failure plus an empty value.
 */
#include "core/model/document.hpp"
#include "core/formats/codecs.hpp"
#include "core/export/formats.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "export_test_util.hpp"
#include "object_fixtures.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <fstream>

namespace {

using namespace qy::core;
using namespace qy::core::export_;
using qy::Result;
using qy::test::flat_image;
using qy::test::noise_image;

// A failure is recorded with EXPECT, so the test goes on with an empty vector. That is why callers
// assert a minimum size before they index into the bytes.
std::vector<std::uint8_t> must_encode(const RgbaImage& img, ImageFormat f, EncodeOptions o = {}) {
    auto r = encode(img, f, o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r ? std::move(r).value() : std::vector<std::uint8_t>{};
}

// Takes the Result by value so that a decoder call can be passed straight in and its image moved
// out. After a failure the empty image also makes the caller's size or pixel comparison fail.
RgbaImage must_decode(Result<RgbaImage> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r ? std::move(r).value() : RgbaImage{};
}

TEST(ExportFormats, FromPath) {
    struct Case {
        const char* path;
        std::optional<ImageFormat> want;
    };
    // The extension is taken from the last path component and matched without regard to case. A
    // leading dot belongs to the name, so ".png" has no extension, and "dir.png/notes" must not
    // pick up the folder's. In "a.p\xFFg" the hex escape ends before the g, which leaves a byte
    // that is not valid UTF-8 and has to give no format.
    const Case cases[] = {
        {"shot.png", ImageFormat::Png},
        {"/a/b/Photo.JPG", ImageFormat::Jpeg},
        {"x.jpeg", ImageFormat::Jpeg},
        {"scan.TIF", ImageFormat::Tiff},
        {"scan.tiff", ImageFormat::Tiff},
        {"a.gif", ImageFormat::Gif},
        {"a.bmp", ImageFormat::Bmp},
        {"a.webp", ImageFormat::Webp},
        {"a.ico", ImageFormat::Ico},
        {"a.pdf", ImageFormat::Pdf},
        {"work.qyproj", ImageFormat::Project},
        {"dir.png/notes", std::nullopt},
        {".png", std::nullopt},
        {"photo", std::nullopt},
        {"x.jpe", std::nullopt},
        {"archive.tar.gz", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"folder/", std::nullopt},
        {"a.p\xFFg", std::nullopt},
        {"a.PnG", ImageFormat::Png},
        {"a.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(from_path(c.path), c.want);
    }
}

// An extension that names another known format is replaced, while an unknown one counts as part of
// the name and is kept. So "shot.png" as JPEG becomes "shot.jpg", but "report.v2" as PDF becomes
// "report.v2.pdf". A match keeps the user's spelling, as with ".JPEG".
TEST(ExportFormats, PathForFormatKeepsOnlyAMatchingExtension) {
    struct Case {
        const char* path;
        ImageFormat format;
        const char* want;
    };
    const Case cases[] = {
        {"/a/shot.png", ImageFormat::Png, "/a/shot.png"},
        {"/a/shot.JPEG", ImageFormat::Jpeg, "/a/shot.JPEG"},
        {"/a/shot.png", ImageFormat::Jpeg, "/a/shot.jpg"},
        {"/a/shot.png", ImageFormat::Project, "/a/shot.qyproj"},
        {"/a/shot", ImageFormat::Webp, "/a/shot.webp"},
        {"/a/report.v2", ImageFormat::Pdf, "/a/report.v2.pdf"},
        {"/a/.png", ImageFormat::Png, "/a/.png.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_for_format(c.path, c.format), c.want);
        // The resulting path must lead back to the same format, because saving by extension would
        // otherwise write something else than was chosen.
        EXPECT_EQ(from_path(path_for_format(c.path, c.format)), c.format);
    }
}

TEST(ExportFormats, JsonNamesAreExactAndInOrder) {
    const char* names[] = {"png", "jpeg", "gif", "bmp", "tiff", "webp", "ico", "pdf", "project"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const ImageFormat f = k_image_formats[i];
        // The enumerator's value is its index in k_image_formats, so reordering either one alone
        // breaks this.
        EXPECT_EQ(static_cast<std::size_t>(f), i);
        EXPECT_EQ(json_name(f), names[i]);
        EXPECT_EQ(from_json_name(names[i]), f);
    }
    // Parsing is exact: other cases, file extensions and the empty string are refused. The JSON
    // name and the extension differ for two formats, "jpeg" against "jpg" and "project" against
    // "qyproj".
    for (const char* bad : {"jpg", "PNG", "Png", "", "qyproj", "tif"})
        EXPECT_EQ(from_json_name(bad), std::nullopt) << bad;
    EXPECT_EQ(extension(ImageFormat::Jpeg), "jpg");
    EXPECT_EQ(extension(ImageFormat::Project), "qyproj");
    EXPECT_EQ(label(ImageFormat::Project), "Quillotype Project");
    EXPECT_EQ(label(ImageFormat::Webp), "WebP");
}

TEST(ExportFormats, LosslessFormatsRoundTripExactly) {
    const RgbaImage img = noise_image(47, 33, true);
    struct Case {
        ImageFormat format;
        // The decoders share one signature, so a plain function pointer lets a single loop cover
        // the four formats.
        Result<RgbaImage> (*decode)(std::span<const std::uint8_t>);
    };
    const Case cases[] = {{ImageFormat::Png, decode_png},
                          {ImageFormat::Tiff, decode_tiff},
                          {ImageFormat::Webp, decode_webp},
                          {ImageFormat::Ico, decode_ico}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(json_name(c.format)));
        const auto bytes = must_encode(img, c.format);
        EXPECT_EQ(must_decode(c.decode(bytes)), img);
    }
}

TEST(ExportFormats, BmpIsMattedTwentyFourBit) {
    // 47 pixels of 3 bytes make 141 bytes, which BMP pads to 144, so the odd width also exercises
    // row padding. The noise must be opaque here, since the expected image differs from it in one
    // pixel only.
    RgbaImage img = noise_image(47, 33, false);
    img.set_pixel(3, 4, {10, 20, 30, 0});  // becomes the background
    EncodeOptions o;
    o.background = {1, 2, 3, 255};
    const auto bytes = must_encode(img, ImageFormat::Bmp, o);
    // 54 bytes are the 14-byte file header plus the 40-byte info header. The check keeps the read
    // at offset 28 in range when encoding failed.
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[28], 24);  // bits a pixel
    RgbaImage want = img;
    want.set_pixel(3, 4, {1, 2, 3, 255});
    EXPECT_EQ(must_decode(decode_bmp(bytes)), want);
}

TEST(ExportFormats, MatteRoundsAndIgnoresBackgroundAlpha) {
    struct Case {
        Rgba8 px;
        Color bg;
        std::array<std::uint8_t, 3> want;
    };
    // Each channel is the pixel weighted by alpha / 255 plus the background weighted by the rest,
    // then rounded. With alpha 51 the weight is 0.2, so {255, 0, 100} over black gives {51, 0,
    // 20}. The second case has a background alpha of 128 and still yields full red.
    const Case cases[] = {
        {{10, 20, 30, 255}, {255, 255, 255, 255}, {10, 20, 30}},
        {{10, 20, 30, 0}, {255, 0, 0, 128}, {255, 0, 0}},
        {{0, 0, 0, 128}, {255, 255, 255, 255}, {127, 127, 127}},  // 0.498 × 255 = 126.99 → 127
        {{255, 0, 100, 51}, {0, 0, 0, 255}, {51, 0, 20}},
    };
    for (const Case& c : cases) {
        RgbaImage img = flat_image(1, 1, c.px);
        const RgbImage out = matte(img, c.bg);
        EXPECT_EQ((std::array{out.bytes[0], out.bytes[1], out.bytes[2]}), c.want)
            << int(c.px.r) << "," << int(c.px.a);
    }
}

TEST(ExportFormats, ScaleRule) {
    struct Case {
        std::uint32_t w, h;
        float scale;
        std::uint32_t want_w, want_h;
    };
    // A scale very close to 1 leaves the size alone: 0.999 keeps 1000 where rounding would give
    // 999. A scale of 1.001 is applied, and 500 becomes 500.5 and then 501. Each side is at least
    // 1 pixel, which also covers a scale that is not a number.
    const Case cases[] = {
        {1000, 500, 0.999f, 1000, 500}, {1000, 500, 1.001f, 1001, 501}, {100, 100, 0.0001f, 1, 1},
        {40, 30, 0.5f, 20, 15},         {40, 30, 2.0f, 80, 60},         {5, 3, std::nanf(""), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " * " << c.scale);
        EncodeOptions o;
        o.scale = c.scale;
        const RgbaImage out = must_decode(
            decode_png(must_encode(flat_image(c.w, c.h, {9, 8, 7, 255}), ImageFormat::Png, o)));
        EXPECT_EQ(out.width(), c.want_w);
        EXPECT_EQ(out.height(), c.want_h);
        // A failed decode has already been reported and returns an empty image, which has no pixel
        // to read.
        if (!out.empty()) {
            EXPECT_EQ(out.pixel(0, 0), (Rgba8{9, 8, 7, 255}));  // a flat image stays flat
        }
    }
}

TEST(ExportFormats, JpegQualityIsClampedAndStreamIsBaseline444WithoutDpi) {
    const RgbaImage img = noise_image(40, 24, false);
    auto with_quality = [&](std::uint8_t q) {
        EncodeOptions o;
        o.quality = q;
        return must_encode(img, ImageFormat::Jpeg, o);
    };
    // Equal bytes show the clamping at both ends, 0 to 1 and 255 to 100. The unequal pair below
    // shows that quality has an effect at all, without which the two equalities would prove
    // nothing.
    EXPECT_EQ(with_quality(0), with_quality(1));
    EXPECT_EQ(with_quality(255), with_quality(100));
    EXPECT_NE(with_quality(50), with_quality(100));

    const auto bytes = with_quality(90);
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = -1, cs = -1;
    ASSERT_EQ(tjDecompressHeader3(h, bytes.data(), bytes.size(), &w, &hh, &sub, &cs), 0);
    tjDestroy(h);
    EXPECT_EQ(sub, TJSAMP_444);
    // JFIF header: density unit 0 (aspect ratio only), 1:1.
    ASSERT_GT(bytes.size(), 20u);
    // The identifier sits at offset 6, after the start marker, the APP0 marker and the segment
    // length, 2 bytes each. Comparing 5 bytes includes its terminating zero. The density fields
    // that follow are big-endian.
    ASSERT_EQ(std::memcmp(bytes.data() + 6, "JFIF", 5), 0);
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ((bytes[14] << 8 | bytes[15]), 1);
    EXPECT_EQ((bytes[16] << 8 | bytes[17]), 1);
    // Baseline: a SOF0 marker and no progressive SOF2.
    bool sof0 = false, sof2 = false;
    // Searching byte pairs works without parsing segments, because in entropy-coded data an 0xFF
    // is followed by a zero or a restart marker and so cannot look like a frame header.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF) continue;
        sof0 = sof0 || bytes[i + 1] == 0xC0;
        sof2 = sof2 || bytes[i + 1] == 0xC2;
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(sof2);
}

TEST(ExportFormats, TransparentJpegTakesTheOpaqueBackground) {
    // The hidden colour is blue, so a matte that let it through would show up in the blue channel.
    const RgbaImage clear = flat_image(16, 16, {0, 0, 255, 0});
    struct Case {
        Color bg;
        Rgba8 want;
    };
    for (const Case& c : {Case{{255, 255, 255, 255}, {255, 255, 255, 255}},
                          Case{{255, 0, 0, 128}, {254, 0, 0, 255}}}) {
        EncodeOptions o;
        o.background = c.bg;
        const RgbaImage out = must_decode(decode_jpeg(must_encode(clear, ImageFormat::Jpeg, o)));
        ASSERT_EQ(out.width(), 16u);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const Rgba8 p = out.pixel(x, y);
                // The tolerance of 3 is for the three channel differences together. The 8-bit
                // values are promoted to int before subtracting, so a negative difference does not
                // wrap.
                ASSERT_LE(
                    std::abs(p.r - c.want.r) + std::abs(p.g - c.want.g) + std::abs(p.b - c.want.b),
                    3)
                    << x << "," << y;
                ASSERT_EQ(p.a, 255);
            }
    }
}

TEST(ExportFormats, JpegBeyondCodecLimitIsTheCodecsError) {
    // JPEG stores each side in 16 bits, so 70000 cannot be represented. Unlike GIF and ICO, the
    // image is not shrunk to fit, and the error arrives without any context added on the way.
    const RgbaImage wide = flat_image(70000, 1, {1, 2, 3, 255});
    auto r = encode(wide, ImageFormat::Jpeg, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().contexts().empty());
}

TEST(ExportFormats, IcoSizes) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // The longer side is limited to 256 and the other follows in proportion, rounded and at least
    // 1. For 300 × 100 the height is 100 × 256 / 300 = 85.3, so 85; for 1 × 3000 the width would
    // round to 0 and is raised to 1.
    const Case cases[] = {{256, 256, 256, 256}, {257, 10, 256, 10}, {1000, 2000, 128, 256},
                          {300, 100, 256, 85},  {16, 16, 16, 16},   {1, 3000, 1, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const auto bytes = must_encode(flat_image(c.w, c.h, {200, 100, 50, 128}), ImageFormat::Ico);
        // A 6-byte header and one 16-byte directory entry make 22 bytes.
        ASSERT_GE(bytes.size(), 22u);
        EXPECT_EQ(bytes[4], 1);  // one entry
        // An ICO entry has one byte for each side and writes 256 as 0, which is what the mask
        // yields for 256.
        EXPECT_EQ(bytes[6], c.want_w & 0xFF);
        EXPECT_EQ(bytes[7], c.want_h & 0xFF);
        const RgbaImage out = must_decode(decode_ico(bytes));
        EXPECT_EQ(out.width(), c.want_w);
        EXPECT_EQ(out.height(), c.want_h);
        EXPECT_EQ(out.pixel(0, 0), (Rgba8{200, 100, 50, 128}));  // averaging keeps a flat colour
    }
}

TEST(ExportFormats, AreaDownscaleAveragesWholeBlocks) {
    // 512 × 2 columns of alternating black and white average to mid grey.
    RgbaImage img = QY_MUST(RgbaImage::create(512, 2));
    for (std::uint32_t x = 0; x < 512; ++x)
        for (std::uint32_t y = 0; y < 2; ++y)
            img.set_pixel(x, y, x % 2 ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255});
    // ICO is used because its limit of 256 forces a reduction by exactly two. Each output pixel
    // covers two black and two white ones, and 510 / 4 = 127.5 rounds up to 128. Picking a single
    // source pixel would give 0 or 255 instead.
    const RgbaImage out = must_decode(decode_ico(must_encode(img, ImageFormat::Ico)));
    ASSERT_EQ(out.width(), 256u);
    ASSERT_EQ(out.height(), 1u);
    for (std::uint32_t x = 0; x < 256; ++x) EXPECT_EQ(out.pixel(x, 0).r, 128) << x;
}

TEST(ExportFormats, GifWithFewColoursKeepsThemExactly) {
    // Eight reds times four greens make 32 colours, and transparency needs one more entry, so the
    // picture fits a 256-entry palette without any loss.
    RgbaImage img = QY_MUST(RgbaImage::create(37, 21));
    for (std::uint32_t y = 0; y < 21; ++y)
        for (std::uint32_t x = 0; x < 37; ++x)
            img.set_pixel(
                x, y,
                {static_cast<std::uint8_t>(x % 8 * 30), static_cast<std::uint8_t>(y % 4 * 60), 3,
                 static_cast<std::uint8_t>((x + y) % 5 == 0 ? 0 : 200)});
    const auto bytes = must_encode(img, ImageFormat::Gif);
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    // Offset 10 holds the packed flags of the screen descriptor, whose top bit announces a global
    // table. The palette therefore has to be stored with the image itself.
    EXPECT_EQ(bytes[10] & 0x80, 0);  // no global colour table
    EXPECT_EQ(bytes.back(), 0x3B);
    const std::string all(bytes.begin(), bytes.end());
    // This application block makes an animation loop, and a still picture has no use for it.
    EXPECT_EQ(all.find("NETSCAPE2.0"), std::string::npos);

    // Alpha is two-level: 0 stays transparent, the rest becomes opaque.
    RgbaImage want = img;
    for (std::uint32_t y = 0; y < 21; ++y)
        for (std::uint32_t x = 0; x < 37; ++x) {
            Rgba8 p = want.pixel(x, y);
            // The colour under a transparent pixel is not kept: it decodes as all zeros, whatever
            // was there before.
            want.set_pixel(x, y, p.a == 0 ? Rgba8{0, 0, 0, 0} : Rgba8{p.r, p.g, p.b, 255});
        }
    EXPECT_EQ(must_decode(decode_gif(bytes)), want);
}

TEST(ExportFormats, GifOfAPhotoIsQuantisedClosely) {
    // Red and green together differ for every pixel, giving 12288 distinct colours, so the palette
    // must be reduced. None of the channels wraps: green reaches at most 190 + 31 = 221 and blue
    // falls no lower than 33.
    RgbaImage img = QY_MUST(RgbaImage::create(128, 96));
    for (std::uint32_t y = 0; y < 96; ++y)
        for (std::uint32_t x = 0; x < 128; ++x)
            img.set_pixel(
                x, y,
                {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2 + x / 4),
                 static_cast<std::uint8_t>(255 - x - y), 255});
    const RgbaImage out = must_decode(decode_gif(must_encode(img, ImageFormat::Gif)));
    ASSERT_EQ(out.width(), 128u);
    double err = 0;
    for (std::uint32_t y = 0; y < 96; ++y)
        for (std::uint32_t x = 0; x < 128; ++x) {
            const Rgba8 a = img.pixel(x, y), b = out.pixel(x, y);
            err += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            ASSERT_EQ(b.a, 255);
        }
    EXPECT_LT(err / (128 * 96 * 3),
              7.0);  // mean error per channel; a uniform 256-colour cube gives about 12
}

TEST(ExportFormats, GifSidesAreCappedAt65535) {
    // The long side is cut to the largest 16-bit value while the height stays 10. Scaling in
    // proportion, as ICO does, would give 10 × 65535 / 70000 = 9.4 and so 9. Both sides are stored
    // little-endian.
    const auto bytes = must_encode(flat_image(70000, 10, {5, 6, 7, 255}), ImageFormat::Gif);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes[6] | (bytes[7] << 8), 65535);
    EXPECT_EQ(bytes[8] | (bytes[9] << 8), 10);
}

TEST(ExportFormats, ProjectIsRefusedByEncode) {
    // encode receives pixels only, whereas a project holds a document, so it answers with a
    // pointer to the other function.
    auto r = encode(flat_image(2, 2, {}), ImageFormat::Project, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "use project::save for project files");
}

TEST(ExportFormats, SaveImageWritesByExtensionAndRefusesUnknown) {
    qy::test::TempDir dir;
    const RgbaImage img = noise_image(9, 7, true);
    ASSERT_TRUE(save_image(img, dir / "a.PNG", {}).has_value());
    std::ifstream f(dir / "a.PNG", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(must_decode(decode_png(bytes)), img);

    auto bad = save_image(img, dir / "notes.txt", {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), "unknown file type: " + (dir / "notes.txt").string());
    // The format has to be settled before the file is opened, otherwise a refused name would leave
    // an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));

    // A missing parent folder is reported and not created. The message is the context with the
    // path, followed by the system's own text.
    auto unwritable = save_image(img, dir / "missing" / "a.png", {});
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().to_string(),
              "writing " + (dir / "missing" / "a.png").string() + ": No such file or directory");
}

// A file that cannot be opened gives an empty vector, which then shows up as a decoding failure.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// The base is opaque noise, so even BMP, which has no alpha here, can reproduce the flattened
// picture exactly. The single rectangle lets a test tell a stored document from a flattened one by
// counting objects.
Document annotated_document() {
    Document doc = Document::create(noise_image(40, 30, false));
    doc.add_object(qy::core::testing::object_of(qy::core::testing::shape(
        ShapeKind::Rectangle, Rect{5, 5, 20, 10}, Paint{SolidPaint{Color{0, 200, 0, 255}}})));
    return doc;
}

// A project extension hands the whole document (or a new one over the image)
// to the project store; anything else is the flattened image.
TEST(ExportFormats, SavingDocumentsAndImagesByExtension) {
    qy::test::TempDir dir;
    const Document doc = annotated_document();

    ASSERT_TRUE(save_document(doc, dir / "doc.qyproj", {}).has_value());
    const Document loaded = QY_MUST(project::load(dir / "doc.qyproj"));
    EXPECT_EQ(loaded.objects.size(), 1u);
    EXPECT_EQ(loaded.base.image(), doc.base.image());

    // The bare image is wrapped in a new document without objects. Its alpha must survive, and the
    // upper-case extension must still select the project store.
    const RgbaImage img = noise_image(12, 8, true);
    ASSERT_TRUE(save_image(img, dir / "img.QYPROJ", {}).has_value());
    const Document wrapped = QY_MUST(project::load(dir / "img.QYPROJ"));
    EXPECT_TRUE(wrapped.objects.empty());
    EXPECT_EQ(wrapped.base.image(), img);

    ASSERT_TRUE(save_document(doc, dir / "flat.png", {}).has_value());
    EXPECT_EQ(must_decode(decode_png(read_bytes(dir / "flat.png"))), render::flatten(doc));

    auto bad = save_document(doc, dir / "notes.txt", {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), "unknown file type: " + (dir / "notes.txt").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
}

// The chosen format decides the bytes; the typed name only keeps an
// extension that already names that format.
TEST(ExportFormats, ExportWritesTheChosenFormat) {
    qy::test::TempDir dir;
    const Document doc = annotated_document();
    struct Case {
        const char* typed;
        ImageFormat format;
        const char* written;
    };
    const Case cases[] = {
        {"shot.png", ImageFormat::Jpeg, "shot.jpg"},
        {"shot.JPEG", ImageFormat::Jpeg, "shot.JPEG"},
        {"shot", ImageFormat::Webp, "shot.webp"},
        {"shot.v2", ImageFormat::Bmp, "shot.v2.bmp"},
        {"keep.png", ImageFormat::Project, "keep.qyproj"},
    };
    // The cases share one folder, so their written names have to stay distinct for the reads after
    // the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto written = export_document(doc, dir / c.typed, c.format, {});
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        EXPECT_EQ(*written, dir / c.written);
        // When the name was changed, nothing may exist under the typed one. Building a std::string
        // makes this compare text, not two pointers.
        EXPECT_FALSE(std::filesystem::exists(dir / c.typed) && c.typed != std::string(c.written));
    }
    const RgbaImage flat = render::flatten(doc);
    EXPECT_EQ(must_decode(decode_webp(read_bytes(dir / "shot.webp"))), flat);
    EXPECT_EQ(must_decode(decode_bmp(read_bytes(dir / "shot.v2.bmp"))), flat);
    // JPEG is lossy, so only the width is compared here, while WebP and BMP must match every
    // pixel.
    EXPECT_EQ(must_decode(decode_jpeg(read_bytes(dir / "shot.jpg"))).width(), flat.width());
    EXPECT_EQ(QY_MUST(project::load(dir / "keep.qyproj")).objects.size(), 1u);
}

}  // namespace
