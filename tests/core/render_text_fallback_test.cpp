// Characters the chosen face lacks: colour emoji as premultiplied bitmaps,
// other scripts from a system face that has them.

#include "core/render/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using qy::core::Rgba8;
using qy::core::TextStyle;
namespace text = qy::core::render::text;

TEST(TextFallback, EmojiAreColourBitmapsPremultiplied) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        GTEST_SKIP() << "no colour emoji font installed";
    TextStyle style;
    style.font.size = 40;
    const auto l = text::layout("ok \xF0\x9F\x98\x80\xF0\x9F\x8E\x89", style);  // 😀🎉
    std::size_t colour = 0;
    for (const auto& s : l->shapes) {
        if (s.kind != text::GlyphShape::Kind::Color) continue;
        ++colour;
        ASSERT_TRUE(s.pixmap);
        // Roughly the font size, and every pixel a valid premultiplied one.
        EXPECT_GT(s.pixmap->width(), 20u);
        EXPECT_LT(s.pixmap->width(), 80u);
        bool coloured = false;
        for (std::uint32_t y = 0; y < s.pixmap->height(); ++y)
            for (std::uint32_t x = 0; x < s.pixmap->width(); ++x) {
                const Rgba8 p = s.pixmap->pixel(x, y);
                ASSERT_LE(std::max({p.r, p.g, p.b}), p.a) << x << "," << y;
                coloured |= p.r != p.g || p.g != p.b;
            }
        EXPECT_TRUE(coloured);
    }
    EXPECT_EQ(colour, 2u);
    EXPECT_TRUE(l->outline_path().has_value());  // "ok" stays an outline
    // Drawn, the emoji keep their colours whatever the text colour.
    auto pm = text::render_label("\xF0\x9F\x98\x80", style);
    ASSERT_TRUE(pm);
    bool yellowish = false;
    for (std::uint32_t y = 0; y < pm->height(); ++y)
        for (std::uint32_t x = 0; x < pm->width(); ++x) {
            const Rgba8 p = pm->pixel(x, y);
            yellowish |= p.a == 255 && p.r > 200 && p.g > 150 && p.b < 100;
        }
    EXPECT_TRUE(yellowish);
}

// Inter has no Arabic: a system face must draw it. Two letters drawn as the
// missing-glyph box would have the same outline.
TEST(TextFallback, MissingScriptsComeFromASystemFace) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no system face with Arabic installed";
    TextStyle style;
    style.font.size = 30;
    const auto seen = text::layout("\xD8\xB3", style);  // س
    const auto lam = text::layout("\xD9\x84", style);   // ل
    ASSERT_TRUE(seen->outline_path().has_value());
    ASSERT_TRUE(lam->outline_path().has_value());
    EXPECT_NE(*seen->outline_path(), *lam->outline_path());
    EXPECT_TRUE(seen->shapes.empty());
    const auto word = text::layout("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", style);  // سلام
    EXPECT_GT(word->width, seen->width);
}

}  // namespace
