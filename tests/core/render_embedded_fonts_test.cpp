/*
 * Compares the four Inter faces built into the program with the font files installed on the
 * system, then lets FreeType open the embedded bytes and report family and style. It needs those
 * files under the path used below.
 */
#include "core/render/embedded_fonts.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace render = qy::core::render;

// A file that cannot be opened yields an empty vector, not an error, so the caller has to check
// for that.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each embedded face is the installed file byte for byte and FreeType opens
// it with the style it claims.
TEST(EmbeddedFonts, FacesMatchTheirFilesAndOpen) {
    struct Case {
        std::span<const std::uint8_t> (*bytes)();
        const char* file;
        const char* style;
    };
    const Case cases[] = {
        {render::inter_regular, "Inter-Regular.otf", "Regular"},
        {render::inter_bold, "Inter-Bold.otf", "Bold"},
        {render::inter_italic, "Inter-Italic.otf", "Italic"},
        {render::inter_bold_italic, "Inter-BoldItalic.otf", "Bold Italic"},
    };
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto span = c.bytes();
        const auto file = read_file(std::string("/usr/share/fonts/opentype/inter/") + c.file);
        ASSERT_FALSE(file.empty());
        // Equal sizes must be established first: std::equal gets no end for the file and would
        // read past it.
        ASSERT_EQ(span.size(), file.size());
        EXPECT_TRUE(std::equal(span.begin(), span.end(), file.begin()));

        FT_Face face = nullptr;
        // FreeType does not copy this memory, so the bytes must outlive the face.
        ASSERT_EQ(FT_New_Memory_Face(lib, span.data(), static_cast<FT_Long>(span.size()), 0, &face),
                  0);
        EXPECT_STREQ(face->family_name, "Inter");
        EXPECT_STREQ(face->style_name, c.style);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

}  // namespace
