// The Word and PowerPoint guides as other programs read them: the office
// suite turns a three-step document and deck into PDFs (one run for both),
// whose text and pictures are checked with poppler's tools, and python-docx
// reads the document's headings.

#include "core/export/guide.hpp"
#include "core/export/office.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace qy::core::guide {
namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path path;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "qy-office-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Three opaque pictures of different colours and sizes (transparency would
// add a mask image per picture to the PDF).
std::vector<GuideStep> three_steps() {
    std::vector<GuideStep> steps(3);
    const std::uint8_t shades[3][3] = {{220, 40, 40}, {40, 160, 60}, {40, 80, 220}};
    for (std::size_t i = 0; i < 3; ++i) {
        steps[i].image = QY_MUST(RgbaImage::create(160 + 40 * static_cast<std::uint32_t>(i), 90));
        steps[i].image.fill({shades[i][0], shades[i][1], shades[i][2], 255});
        for (std::uint32_t x = 0; x < steps[i].image.width(); x += 7)
            steps[i].image.set_pixel(x, 10, {255, 255, 255, 255});
    }
    steps[0].caption = "Open the Files app";
    steps[1].caption = "  Choose \"Documents\" & <Recent>  ";
    steps[2].caption = "";
    return steps;
}

// Rows of `pdfimages -list` whose type is "image".
int picture_count(const std::string& listing) {
    int n = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string page, num, type;
        words >> page >> num >> type;
        if (type == "image") ++n;
    }
    return n;
}

TEST(GuideOfficeOracle, TheOfficeSuiteAndPythonDocxReadTheGuides) {
    Scratch dir;
    const auto steps = three_steps();
    const std::string title = "Filing a report";
    const fs::path docx = dir.path / "report.docx";
    const fs::path pptx = dir.path / "report-deck.pptx";
    ASSERT_TRUE(export_guide(title, steps, docx));
    ASSERT_TRUE(export_guide(title, steps, pptx));

    // A profile of its own, so no other run's office suite is reused.
    const auto converted = test::run_tool(
        {"soffice", "-env:UserInstallation=file://" + (dir.path / "profile").string(), "--headless",
         "--norestore", "--convert-to", "pdf", "--outdir", (dir.path / "pdf").string(),
         docx.string(), pptx.string()});
    if (!converted.started) GTEST_SKIP() << "no office suite (libreoffice-writer-nogui, -impress-nogui)";
    ASSERT_EQ(converted.status, 0) << converted.output;

    for (const char* name : {"report.pdf", "report-deck.pdf"}) {
        SCOPED_TRACE(name);
        const fs::path pdf = dir.path / "pdf" / name;
        ASSERT_TRUE(fs::exists(pdf)) << converted.output;
        const auto text = test::run_tool({"pdftotext", "-layout", pdf.string(), "-"});
        ASSERT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find(title), std::string::npos) << text.output;
        EXPECT_NE(text.output.find("Step 1. Open the Files app"), std::string::npos) << text.output;
        EXPECT_NE(text.output.find("Step 2. Choose \"Documents\" & <Recent>"), std::string::npos)
            << text.output;
        EXPECT_NE(text.output.find("Step 3"), std::string::npos) << text.output;
        const auto images = test::run_tool({"pdfimages", "-list", pdf.string()});
        ASSERT_EQ(images.status, 0) << images.output;
        EXPECT_EQ(picture_count(images.output), 3) << images.output;
    }
    const auto deck_text = test::run_tool({"pdftotext", (dir.path / "pdf" / "report-deck.pdf").string(), "-"});
    EXPECT_NE(deck_text.output.find("3 steps"), std::string::npos) << deck_text.output;

    const auto headings = test::run_tool(
        {"/usr/bin/python3", "-c",
         "import sys, docx\n"
         "for p in docx.Document(sys.argv[1]).paragraphs:\n"
         "    print(p.style.name + '|' + p.text)\n",
         docx.string()});
    ASSERT_EQ(headings.status, 0) << headings.output;
    EXPECT_EQ(headings.output,
              "Title|Filing a report\n"
              "Heading 1|Step 1. Open the Files app\n"
              "Normal|\n"
              "Heading 1|Step 2. Choose \"Documents\" & <Recent>\n"
              "Normal|\n"
              "Heading 1|Step 3\n"
              "Normal|\n");
}

}  // namespace
}  // namespace qy::core::guide
