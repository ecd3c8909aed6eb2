/*
 * Builds PDFs in memory, searches their raw bytes for expected objects and drawing operators, and
 * has external tools confirm them. Layout tests turn an image into text with pdf_of, assert on
 * that text and pass it to expect_valid, which writes it to a temporary folder and starts qpdf and
 * pdftoppm through run. Page-break tests call page_breaks directly, without a tool. The last test
 * goes the whole way: save, rasterise, decode the PNG and compare pixels. Both tools must be found
 * on the PATH, or run returns -1 and the assertion fails.
 */
#include "core/formats/codecs.hpp"
#include "core/export/formats.hpp"
#include "core/formats/pdf.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

extern char** environ;

namespace {

using namespace qy::core;
using namespace qy::core::export_;
using qy::test::flat_image;
using qy::test::TempDir;

// Runs a program with its output sent to `log`; returns its exit status.
int run(std::vector<std::string> argv, const std::filesystem::path& log) {
    // The pointers refer to the strings in argv, which is taken by value so that they are mutable
    // and live until the child has started. The array must end in a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is opened before 2 is duplicated from it, so both share one file offset and
    // land in one log. In the other order, stderr would stay on the parent's stdout.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program that was killed by a signal gives -1, like one that could not start, so it can't
    // be mistaken for an exit status of 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::string pdf_of(const RgbaImage& img, PdfPage page) {
    const auto bytes = pdf_bytes(std::span<const RgbaImage>(&img, 1), page);
    return std::string(bytes.begin(), bytes.end());
}

bool has_object(const std::string& pdf, int num) {
    // The leading newline keeps a search for object 5 from matching inside "15 0 obj".
    return pdf.find("\n" + std::to_string(num) + " 0 obj\n") != std::string::npos;
}

int count_of(const std::string& s, const std::string& needle) {
    int n = 0;
    for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

// The xref line of object `num` ("0000000000 00000 f ").
std::string xref_entry(const std::string& pdf, int num) {
    // Steps over the "xref" line and the subsection header to the first entry. Entries are 20
    // bytes each, so object 5 starts 100 bytes further on; 19 bytes are returned, without the
    // newline. This holds only for a single subsection that starts at object 0.
    const auto at = pdf.rfind("\nxref\n") + 1;
    const auto first = pdf.find('\n', pdf.find('\n', at) + 1) + 1;
    return pdf.substr(first + static_cast<std::size_t>(num) * 20, 19);
}

// qpdf --check passes and pdftoppm renders `pages` pages.
void expect_valid(const std::string& pdf, int pages) {
    TempDir dir;
    {
        // The inner scope closes the stream, so all bytes are on disk before qpdf opens the file.
        std::ofstream f(dir / "t.pdf", std::ios::binary);
        f << pdf;
    }
    EXPECT_EQ(run({"qpdf", "--check", (dir / "t.pdf").string()}, dir / "qpdf.log"), 0)
        << read_text(dir / "qpdf.log");
    if (pages == 0) return;
    ASSERT_EQ(
        run({"pdftoppm", "-r", "36", "-png", (dir / "t.pdf").string(), (dir / "page").string()},
            dir / "ppm.log"),
        0)
        << read_text(dir / "ppm.log");
    int rendered = 0;
    // pdftoppm adds page numbers to the prefix, so pages are counted by extension; the logs in the
    // same folder end in .log.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".png") ++rendered;
    EXPECT_EQ(rendered, pages);
}

TEST(ExportPdf, FitImageOpaqueLeavesTheMaskNumberFree) {
    const std::string pdf = pdf_of(flat_image(800, 600, {10, 200, 30, 255}), PdfPage::FitImage);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.7\n");
    // At 0.75 point a pixel, 800 by 600 pixels become 600 by 450 points.
    EXPECT_NE(pdf.find("/MediaBox [0 0 600 450]"), std::string::npos);
    EXPECT_NE(pdf.find("stream\nq\n600 0 0 450 0 0 cm\n/Im1 Do\nQ\nendstream"), std::string::npos);
    for (int n : {1, 2, 3, 4, 6}) EXPECT_TRUE(has_object(pdf, n)) << n;
    EXPECT_FALSE(has_object(pdf, 5));
    // Entry 0 heads the list of free objects and names 5 as the next; entry 5 points back to 0,
    // which ends the list.
    EXPECT_EQ(xref_entry(pdf, 0), "0000000005 65535 f ");
    EXPECT_EQ(xref_entry(pdf, 5), "0000000000 00000 f ");
    EXPECT_EQ(pdf.find("/SMask"), std::string::npos);
    EXPECT_NE(pdf.find("/Pages 2 0 R"), std::string::npos);
    EXPECT_NE(pdf.find("/Kids [3 0 R] /Count 1"), std::string::npos);
    EXPECT_NE(pdf.find("/Root 1 0 R"), std::string::npos);
    expect_valid(pdf, 1);
}

TEST(ExportPdf, TranslucentPixelAddsTheMask) {
    RgbaImage img = flat_image(800, 600, {10, 200, 30, 255});
    // One pixel of 480,000 with alpha 254 is enough to require the mask.
    img.set_pixel(5, 5, {10, 200, 30, 254});
    const std::string pdf = pdf_of(img, PdfPage::FitImage);
    EXPECT_TRUE(has_object(pdf, 5));
    EXPECT_NE(pdf.find("/BitsPerComponent 8 /SMask 5 0 R >>"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace /DeviceGray"), std::string::npos);
    expect_valid(pdf, 1);
}

TEST(ExportPdf, PaperLayouts) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        PdfPage page;
        int pages;
        const char* last_content;  // of the last page
        const char* media_box;
    };
    // Paper pages have 36 point margins. On Letter, 800 pixels would take 600 points, so they
    // shrink to the 540 available; the height becomes 405 and the lower edge 792 - 36 - 405 = 351.
    // A4 leaves 770 points, which hold 1026 whole rows at 0.75, so row 1027 starts a second page.
    const Case cases[] = {
        {"letter wide", 800, 600, PdfPage::Letter, 1, "540 0 0 405 36 351 cm", "[0 0 612 792]"},
        {"letter tall", 400, 3000, PdfPage::Letter, 4, "300 0 0 90 156 666 cm", "[0 0 612 792]"},
        {"a4 exact", 100, 1026, PdfPage::A4, 1, "75 0 0 769.5 260 36.5 cm", "[0 0 595 842]"},
        {"a4 one more row", 100, 1027, PdfPage::A4, 2, "75 0 0 0.75 260 805.25 cm",
         "[0 0 595 842]"},
        {"other numbers mean a4", 100, 1027, static_cast<PdfPage>(7), 2,
         "75 0 0 0.75 260 805.25 cm", "[0 0 595 842]"},
        {"fractional fit", 3, 3, PdfPage::FitImage, 1, "2.25 0 0 2.25 0 0 cm", "[0 0 2.25 2.25]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = pdf_of(flat_image(c.w, c.h, {90, 90, 200, 255}), c.page);
        // The closing brackets keep "/Count 1" from matching a longer number.
        EXPECT_NE(pdf.find("/Count " + std::to_string(c.pages) + " >>"), std::string::npos);
        EXPECT_EQ(count_of(pdf, std::string("/MediaBox ") + c.media_box), c.pages);
        // The last matrix in the file is taken as the last page's, which relies on pages being
        // written in order with uncompressed content.
        const auto last = pdf.rfind(" cm\n");
        ASSERT_NE(last, std::string::npos);
        const auto start = pdf.rfind("q\n", last) + 2;
        EXPECT_EQ(pdf.substr(start, last + 3 - start), c.last_content);
        expect_valid(pdf, c.pages);
    }
}

TEST(ExportPdf, FlatTallImageBreaksAtPlainCuts) {
    const RgbaImage img = flat_image(400, 3000, {1, 2, 3, 255});
    EXPECT_EQ(page_breaks(img, 960), (std::vector<std::uint32_t>{0, 960, 1920, 2880, 3000}));
    const std::string pdf = pdf_of(img, PdfPage::Letter);
    // Letter leaves 720 points, or 960 rows at 0.75. The fourth strip holds the remaining 3000 -
    // 2880 = 120 rows.
    EXPECT_EQ(count_of(pdf, "/Height 960 "), 3);
    EXPECT_EQ(count_of(pdf, "/Height 120 "), 1);
}

TEST(ExportPdf, BreaksSeekTheQuietRowWithinTheWindow) {
    // Noise everywhere except one flat row.
    auto image_with_flat_row = [](std::uint32_t flat) {
        RgbaImage img = qy::test::noise_image(50, 2000, false, 7);
        for (std::uint32_t x = 0; x < 50; ++x) img.set_pixel(x, flat, {4, 4, 4, 255});
        return img;
    };
    struct Case {
        std::uint32_t flat_row;
        bool chosen;
    };
    // Window for 960 rows: 160 rows, so rows 800..960 are candidates.
    for (const Case c :
         {Case{860, true}, Case{800, true}, Case{960, true}, Case{799, false}, Case{961, false}}) {
        SCOPED_TRACE(c.flat_row);
        const auto breaks = page_breaks(image_with_flat_row(c.flat_row), 960);
        ASSERT_GE(breaks.size(), 3u);
        // The break is the first row of the next page. With flat row 860, the following break must
        // fall between 1660 and 1820.
        EXPECT_EQ(breaks[1] == c.flat_row, c.chosen) << breaks[1];
        EXPECT_LE(breaks[2] - breaks[1], 960u);  // the next page is measured from the chosen break
        EXPECT_GE(breaks[2], breaks[1] + 800);
    }
    EXPECT_EQ(page_breaks(flat_image(0, 0, {}), 10), (std::vector<std::uint32_t>{0}));
    // A page height of zero still advances by one row, so five rows give six breaks.
    EXPECT_EQ(page_breaks(flat_image(3, 5, {}), 0), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(ExportPdf, ImagesWithoutPixels) {
    // Paper layouts produce no page for an empty image, while FitImage still produces one, of zero
    // size.
    const RgbaImage empty;
    const std::string letter = pdf_of(empty, PdfPage::Letter);
    EXPECT_NE(letter.find("/Kids [] /Count 0"), std::string::npos);
    expect_valid(letter, 0);
    const std::string fit = pdf_of(empty, PdfPage::FitImage);
    EXPECT_NE(fit.find("/MediaBox [0 0 0 0]"), std::string::npos);
    EXPECT_NE(fit.find("/Count 1 >>"), std::string::npos);
}

TEST(ExportPdf, RenderedPageShowsTheImage) {
    RgbaImage img = flat_image(96, 48, {255, 0, 0, 255});
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 48; x < 96; ++x) img.set_pixel(x, y, {0, 0, 255, 255});
    TempDir dir;
    ASSERT_TRUE(save_image(img, dir / "two.pdf", {}).has_value());
    ASSERT_EQ(run({"pdftoppm", "-r", "96", "-png", "-singlefile", (dir / "two.pdf").string(),
                   (dir / "out").string()},
                  dir / "log"),
              0);
    const std::string png = read_text(dir / "out.png");
    const RgbaImage page = QY_MUST(
        decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())));
    ASSERT_EQ(page.width(), 96u);  // 0.75 pt a pixel at 96 dpi is one pixel a pixel
    ASSERT_EQ(page.height(), 48u);
    // Both samples lie far from the colour edge at x = 48, so smoothing there can't affect them;
    // swapped channels or a mirrored page would.
    EXPECT_EQ(page.pixel(10, 20), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(page.pixel(80, 20), (Rgba8{0, 0, 255, 255}));
}

}  // namespace
