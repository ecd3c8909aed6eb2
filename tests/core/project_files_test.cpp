// The project file's building blocks that need no document: PNG codec,
// the replacing write and the thumbnail reduction.
#include "core/basics/limits.hpp"
#include "core/basics/parallel.hpp"
#include "core/formats/project.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace project = qy::core::project;
using qy::core::Rgba8;
using qy::core::RgbaImage;
using Bytes = std::vector<std::uint8_t>;

// The generator's sequence is fixed by the C++ standard, so one seed gives the same picture on
// every run. Alpha is random too, which means that partly transparent pixels with arbitrary colour
// take part in the round trips.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// Owns one folder for the length of a test. The process id separates test processes that run side
// by side, and the counter separates the folders of one process.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("qy-project-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// A file that cannot be opened yields an empty result, not an error, so comparisons against
// non-empty expected bytes still fail.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes a PNG of another colour type with libpng itself.
Bytes write_other_png(int color_type, int depth, bool interlaced, std::uint32_t w,
                      std::uint32_t h) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over the encoded bytes in pieces. The callback appends each piece to the vector
    // passed as the I/O pointer, which therefore has to outlive the write struct.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    // The header fields come first: the palette and transparency belong to this colour type, and
    // png_write_info then writes what has been set.
    png_set_IHDR(png, info, w, h, depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    // One alpha value covers palette entry 0 only. Entry 1 has none and is therefore opaque.
    png_byte trans[1] = {0};
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 2);
        png_set_tRNS(png, info, trans, 1, nullptr);
    }
    png_write_info(png, info);
    const int channels = color_type == PNG_COLOR_TYPE_GRAY ? 1 : 1;
    // Rounds a row up to whole bytes: 3 samples of 16 bits give (48 + 7) / 8 = 6 bytes, and 9
    // indices of 8 bits give 79 / 8 = 9.
    const std::size_t row_bytes = (std::size_t{w} * channels * depth + 7) / 8;
    std::vector<Bytes> rows(h, Bytes(row_bytes));
    // Palette rows alternate between entries 0 and 1 like a chessboard. Grey bytes are y * 16 + i,
    // so row 1 starts with 16, 17, which is one 16-bit sample whose high byte is 16.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < row_bytes; ++i)
            rows[y][i] = color_type == PNG_COLOR_TYPE_PALETTE ? ((y + i) % 2) : (y * 16 + i);
    // The pointers refer into the row buffers, which must not be resized until the image is
    // written. png_write_image takes full rows and makes the interlace passes itself.
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ProjectPng, RoundTripIsExact) {
    // An odd-sized picture, a single pixel and a very flat one, each seeded from its own size.
    for (auto [w, h] : {std::pair{47u, 33u}, {1u, 1u}, {300u, 2u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const RgbaImage img = noise(w, h, w * 31 + h);
        const Bytes bytes = QY_MUST(project::encode_png(img));
        // The signature takes 8 bytes and the chunk length and type 4 each, so the header data
        // starts at 16. Width and height fill 16 to 23, leaving depth at 24 and colour type at 25.
        EXPECT_EQ(bytes[25], 6) << "colour type RGBA";
        EXPECT_EQ(bytes[24], 8) << "8 bits";
        EXPECT_EQ(QY_MUST(project::decode_png(bytes)), img);
        EXPECT_EQ(QY_MUST(project::encode_png(img)), bytes) << "deterministic";
    }
    // A default-constructed image has no pixels and is refused, not written as an empty PNG.
    EXPECT_FALSE(project::encode_png(RgbaImage{}));
}

TEST(ProjectPng, OtherColourTypesBecomeRgba8) {
    // 16-bit grey: the high byte of each sample survives.
    const Bytes grey16 = write_other_png(PNG_COLOR_TYPE_GRAY, 16, false, 3, 2);
    const RgbaImage g = QY_MUST(project::decode_png(grey16));
    ASSERT_EQ(g.width(), 3u);
    // The first sample of row 1 is 0x1011. Its high byte 0x10 is 16, which is copied to red, green
    // and blue, and the missing alpha becomes 255.
    EXPECT_EQ(g.pixel(0, 1), (Rgba8{16, 16, 16, 255}));
    // Palette with a transparent entry, interlaced.
    const Bytes pal = write_other_png(PNG_COLOR_TYPE_PALETTE, 8, true, 9, 9);
    const RgbaImage p = QY_MUST(project::decode_png(pal));
    // Pixel (0, 0) uses index 0 and keeps its palette colour although its alpha is 0. Its right
    // neighbour uses index 1 and is opaque.
    EXPECT_EQ(p.pixel(0, 0), (Rgba8{10, 20, 30, 0}));
    EXPECT_EQ(p.pixel(1, 0), (Rgba8{200, 100, 50, 255}));
}

TEST(ProjectPng, RefusesBadInput) {
    const Bytes good = QY_MUST(project::encode_png(noise(20, 20, 1)));
    Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    // A huge size in the header must be refused before any allocation.
    Bytes huge = good;
    // PNG stores sizes with the high byte first, so these bytes read as 0x00010000. They replace
    // both width and height, which announces 65536 × 65536 pixels.
    const std::uint8_t side[4] = {0x00, 0x01, 0x00, 0x00};  // 65536
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    // A chunk's checksum covers its 4 type bytes and 13 data bytes, starting at offset 12. It is
    // recomputed so that the size is what the decoder objects to, and not a checksum mismatch.
    const uLong crc = crc32(0, huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    struct Case {
        const char* name;
        // A reference is enough even for the empty case: the temporary bound in the braced
        // initialiser lives as long as the array.
        const Bytes& bytes;
        const char* message;
    };
    const Case cases[] = {
        {"truncated", truncated, ""},
        {"jpeg", jpeg, "not a PNG image"},
        {"empty", Bytes{}, "not a PNG image"},
        {"huge", huge, "image too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = project::decode_png(c.bytes);
        ASSERT_FALSE(r);
        // An empty expected text is found in any message, so the truncated file has to be refused
        // without its wording being fixed.
        EXPECT_NE(r.error().to_string().find(c.message), std::string::npos)
            << r.error().to_string();
    }
}

TEST(ProjectFiles, WriteReplacesThroughTheTemporarySibling) {
    TempDir dir;
    const fs::path target = dir.path / "b";
    // The second content differs in both length and bytes, so neither a leftover of the first nor
    // a partial write could pass.
    const Bytes first = {1, 2, 3}, second(100000, 7);
    ASSERT_TRUE(project::write_replacing(target, first));
    ASSERT_TRUE(project::write_replacing(target, second));
    EXPECT_EQ(read_file(target), second);
    std::vector<fs::path> left;
    // Listing the folder shows that the temporary sibling is gone after success, whatever it was
    // called.
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"b"});
}

TEST(ProjectFiles, FailuresKeepTheOldFile) {
    TempDir dir;
    // No folder for the temporary file: the context names it.
    const fs::path missing = dir.path / "nope" / "x.qyproj";
    // The missing parent folder is not created. The start and the end of the message are compared
    // separately, which leaves room for a varying part between "x." and ".qyproj.tmp".
    auto r = project::write_replacing(missing, Bytes{1});
    ASSERT_FALSE(r);
    const std::string message = r.error().to_string();
    EXPECT_TRUE(message.starts_with("writing " + (dir.path / "nope" / "x.").string())) << message;
    EXPECT_TRUE(message.ends_with(".qyproj.tmp: No such file or directory")) << message;

    // A target that is a non-empty folder cannot be renamed over: the folder
    // stays as it was and no temporary file is left behind.
    const fs::path folder = dir.path / "c.qyproj";
    // The inner folder makes the target non-empty, and its survival is what proves that the failed
    // rename removed nothing.
    fs::create_directories(folder / "inside");
    auto renamed = project::write_replacing(folder, Bytes{1, 2});
    ASSERT_FALSE(renamed);
    // The message has to come from the rename step, which shows that the temporary file had been
    // written by then and so had to be cleaned up.
    EXPECT_NE(renamed.error().to_string().find("renaming onto"), std::string::npos)
        << renamed.error().to_string();
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"c.qyproj"});
}

TEST(ProjectFiles, ConcurrentSavesOfOnePathDoNotMix) {
    TempDir dir;
    const fs::path target = dir.path / "same.qyproj";
    std::vector<Bytes> payloads;
    // Each payload has its own length, 300000 to 305000 bytes, and its own fill byte. A file
    // blended from two writers would match none of them.
    for (int i = 0; i < 6; ++i)
        payloads.emplace_back(300000 + i * 1000, static_cast<std::uint8_t>(i));
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    // Six threads make five writes each, 30 in all, onto one path. The index is captured by value
    // because the loop variable moves on while the threads run.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k)
                if (!project::write_replacing(target, payloads[i])) ++failures;
        });
    // Joining first makes the failure count final and ensures that no writer still has a temporary
    // file in the folder when it is listed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    const Bytes final_bytes = read_file(target);
    // Which thread renames last is not determined, so any complete payload is a valid outcome.
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), final_bytes), payloads.end());
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"same.qyproj"});
}

TEST(ProjectThumbnail, ReducesByAreaAverage) {
    struct Case {
        std::uint32_t w, h, ew, eh;
    };
    // The longer side is brought down to 256 and the other follows in proportion, with at least
    // one pixel: 3 × 256 / 10000 is about 0.08 and becomes 1. A picture that already fits, such as
    // 100 × 50, keeps its size.
    const Case sizes[] = {{512, 256, 256, 128},
                          {100, 50, 100, 50},
                          {10000, 3, 256, 1},
                          {257, 257, 256, 256},
                          {1, 4000, 1, 256}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        RgbaImage img = QY_MUST(RgbaImage::create(c.w, c.h));
        img.fill({40, 80, 120, 255});
        const RgbaImage t = project::reduce_to_fit(img, 256);
        EXPECT_EQ(t.width(), c.ew);
        EXPECT_EQ(t.height(), c.eh);
        // The last pixel lies where the averaged area meets the picture's edge. A wrong weight
        // there would darken it, although the source is one flat colour.
        EXPECT_EQ(t.pixel(t.width() - 1, t.height() - 1), (Rgba8{40, 80, 120, 255}));
    }
    // Transparent pixels lend no colour: opaque red beside transparent green
    // averages to half-transparent red.
    RgbaImage pair = QY_MUST(RgbaImage::create(2, 1));
    pair.set_pixel(0, 0, {255, 0, 0, 255});
    pair.set_pixel(1, 0, {0, 255, 0, 0});
    // Colours are weighted by alpha, so red gives 255 × 255 / 255 = 255 and green adds 255 × 0 =
    // 0. Alpha itself is the plain mean, 127.5, rounded up to 128.
    EXPECT_EQ(project::reduce_to_fit(pair, 1).pixel(0, 0), (Rgba8{255, 0, 0, 128}));
}

// The reduction runs in row bands on the pool: the split must not show.
TEST(ProjectThumbnail, ParallelEqualsSerial) {
    // Neither side is a multiple of the result, about 5.98 source columns per thumbnail column, so
    // averaged areas share source pixels at their borders, where a band split could show.
    RgbaImage img = QY_MUST(RgbaImage::create(1531, 977));
    std::mt19937 rng(4);
    for (std::size_t i = 0; i < img.bytes().size(); ++i) img.data()[i] = std::uint8_t(rng());
    RgbaImage one, eight;
    qy::core::with_thread_count(1, [&] { one = project::reduce_to_fit(img, 256); });
    qy::core::with_thread_count(8, [&] { eight = project::reduce_to_fit(img, 256); });
    // Rules out a pass in which both results are empty and therefore equal.
    EXPECT_EQ(one.width(), 256u);
    EXPECT_EQ(one, eight);
}

}  // namespace
