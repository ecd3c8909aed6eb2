#include "core/render/text.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

using qy::core::Color;
using qy::core::HAlign;
using qy::core::Pixmap;
using qy::core::Rgba8;
using qy::core::Stroke;
using qy::core::TextStyle;
namespace text = qy::core::render::text;

TextStyle style_of(float size, std::string family = "Inter") {
    TextStyle s;
    s.font.family = std::move(family);
    s.font.size = size;
    return s;
}

TEST(Text, EmptyTextIsOneLineOfTheLineHeight) {
    for (float spacing : {1.0f, 2.0f}) {
        TextStyle s = style_of(20);
        s.line_spacing = spacing;
        const auto l = text::layout("", s);
        ASSERT_EQ(l->lines.size(), 1u);
        EXPECT_FLOAT_EQ(l->height, 1.25f * 20 * spacing);
        EXPECT_FLOAT_EQ(l->lines[0].height, 1.25f * 20 * spacing);
        EXPECT_FALSE(l->outline_path().has_value());
    }
}

TEST(Text, SizeAndSpacingAreClampedButKeyedUnchanged) {
    struct Case {
        float size, spacing, clamped_size, clamped_spacing;
    };
    const Case cases[] = {{0, 1, 1, 1}, {5000, 1, 2000, 1}, {20, 0.1f, 20, 0.5f}, {20, 10, 20, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.spacing);
        TextStyle raw = style_of(c.size), clamped = style_of(c.clamped_size);
        raw.line_spacing = c.spacing;
        clamped.line_spacing = c.clamped_spacing;
        const auto a = text::layout("Ag", raw), b = text::layout("Ag", clamped);
        EXPECT_NE(a.get(), b.get());  // two cache entries
        EXPECT_FLOAT_EQ(a->height, 1.25f * c.clamped_size * c.clamped_spacing);
        EXPECT_FLOAT_EQ(a->width, b->width);
        EXPECT_EQ(a->outline_path(), b->outline_path());
    }
}

TEST(Text, CacheSharesAcrossColoursAndKeepsRecentlyUsed) {
    TextStyle red = style_of(18), blue = style_of(18);
    red.color = {255, 0, 0, 255};
    blue.color = {0, 0, 255, 255};
    blue.outline = Stroke{{0, 0, 0, 255}, 3};
    EXPECT_EQ(text::layout("shared", red).get(), text::layout("shared", blue).get());
    // A different wrap width is a different entry.
    EXPECT_NE(text::layout("shared", red, 100.0f).get(), text::layout("shared", red).get());

    // A small budget: fill it with layouts while using "shared" between
    // them. The oldest filler goes; the one in use stays.
    const std::size_t old_budget = text::set_layout_cache_budget(64 << 10);
    const auto kept = text::layout("shared", red);
    const auto first = text::layout("filler 0", red);
    const void* const first_address = first.get();
    for (int i = 1; i < 1000; ++i) {
        text::layout("filler " + std::to_string(i), red);
        ASSERT_EQ(text::layout("shared", red).get(), kept.get()) << i;
    }
    EXPECT_LT(text::layout_cache_size(), 500u) << "the budget bounds the cache";
    EXPECT_GT(text::layout_cache_size(), 10u);
    // The evicted layout stays valid for its holder; asking again lays it
    // out anew, with the same result.
    const auto again = text::layout("filler 0", red);
    EXPECT_NE(again.get(), first_address);
    EXPECT_EQ(again->outline_path(), first->outline_path());
    text::set_layout_cache_budget(old_budget);
}

TEST(Text, GenericFamiliesSelectInter) {
    const auto inter = text::layout("Family", style_of(30, "Inter"));
    for (const char* family : {"SANS-SERIF", "System-UI", "", "sans-serif"}) {
        SCOPED_TRACE(family);
        const auto l = text::layout("Family", style_of(30, family));
        EXPECT_EQ(l->outline_path(), inter->outline_path());
        EXPECT_FLOAT_EQ(l->width, inter->width);
    }
    // Bold is another face: wider strokes, different outlines.
    TextStyle bold = style_of(30);
    bold.font.bold = true;
    EXPECT_NE(text::layout("Family", bold)->outline_path(), inter->outline_path());
}

TEST(Text, WrapsAtWordsThenInsideWords) {
    const TextStyle s = style_of(20);
    const auto one = text::layout("alpha beta gamma delta", s);
    ASSERT_EQ(one->lines.size(), 1u);
    const auto wrapped = text::layout("alpha beta gamma delta", s, one->width * 0.6f);
    EXPECT_EQ(wrapped->lines.size(), 2u);
    EXPECT_LE(wrapped->width, one->width * 0.6f);
    // Each line box follows the one above it.
    for (std::size_t i = 0; i < wrapped->lines.size(); ++i)
        EXPECT_FLOAT_EQ(wrapped->lines[i].top, 25.0f * i);

    // A width of 0.5 is keyed as 1 and wraps at the font size: a word wider
    // than that breaks between its letters.
    const auto narrow = text::layout("WWWW", s, 0.5f);
    EXPECT_EQ(narrow.get(), text::layout("WWWW", s, 1.0f).get());
    EXPECT_GE(narrow->lines.size(), 2u);
    EXPECT_LE(narrow->width, 20.0f + 0.01f);

    // Line breaks start new lines; an empty line still has its box.
    const auto breaks = text::layout("a\n\nb", s);
    ASSERT_EQ(breaks->lines.size(), 3u);
    EXPECT_FLOAT_EQ(breaks->height, 75.0f);
}

TEST(Text, AlignmentPlacesLinesInTheWrapWidth) {
    auto glyph_right = [](HAlign align) {
        TextStyle s = style_of(20);
        s.align = align;
        const auto l = text::layout("Hi", s, 200.0f);
        const auto b = l->outline_path()->bounds();
        return std::pair{b->x, b->x + b->w};
    };
    const auto [l0, l1] = glyph_right(HAlign::Left);
    const auto [c0, c1] = glyph_right(HAlign::Center);
    const auto [r0, r1] = glyph_right(HAlign::Right);
    EXPECT_LT(l0, 3.0f);
    EXPECT_NEAR((c0 + c1) / 2, 100.0f, 2.0f);
    EXPECT_NEAR(r1, 200.0f, 2.0f);
    EXPECT_NEAR(r1 - r0, l1 - l0, 0.01f);
}

TEST(Text, DecorationBars) {
    TextStyle s = style_of(28);
    s.font.underline = true;
    s.font.strikethrough = true;
    const auto l = text::layout("Line one\nLine two", s);
    ASSERT_EQ(l->decorations.size(), 4u);  // two bars a line
    const auto& under = l->decorations[0];
    const auto& strike = l->decorations[1];
    EXPECT_NEAR(under.h, 2.0f, 1e-4);  // 28 / 14
    EXPECT_NEAR(under.y - strike.y, 0.42f * 28, 1e-3);
    EXPECT_NEAR(l->decorations[2].y - under.y, 35.0f, 1e-3);  // next line
    EXPECT_NEAR(under.w, l->width, 1.0f);
    // Thin text keeps a 1-pixel bar.
    TextStyle small = s;
    small.font.size = 7;
    const auto& bar = text::layout("x", small)->decorations.at(0);
    EXPECT_NEAR(bar.h, 1.0f, 1e-4);
}

TEST(Text, RenderLabelHasOnePixelMargin) {
    TextStyle s = style_of(40);
    const auto l = text::layout("I", s);
    const auto pm = text::render_label("I", s);
    ASSERT_TRUE(pm.has_value());
    EXPECT_EQ(pm->width(), std::uint32_t(std::ceil(l->width)) + 2);
    EXPECT_EQ(pm->height(), std::uint32_t(std::ceil(l->height)) + 2);
    int ink = 0;
    for (std::uint32_t y = 0; y < pm->height(); ++y)
        for (std::uint32_t x = 0; x < pm->width(); ++x) {
            const Rgba8 p = pm->pixel(x, y);
            if (x == 0 || y == 0 || x + 1 == pm->width() || y + 1 == pm->height()) {
                EXPECT_EQ(p.a, 0) << x << "," << y;
            }
            ink += p.a == 255;
            EXPECT_EQ(p.r, 0);  // black text
        }
    EXPECT_GT(ink, 40);
}

TEST(Text, OutlineIsTwiceTheWidthUnderTheFill) {
    TextStyle s = style_of(120);
    s.color = {0, 0, 0, 255};
    s.outline = Stroke{{255, 0, 0, 255}, 2};
    const auto l = text::layout("l", s);
    auto pm = text::render_label("l", s);
    ASSERT_TRUE(pm.has_value());
    // The stem's left edge in label pixels, at mid height; the rim spans
    // [edge − 2, edge], so the pixel just left of floor(edge) lies wholly
    // in it and the one two further out wholly beyond it.
    const auto b = l->outline_path()->bounds();
    const auto edge = static_cast<std::uint32_t>(std::floor(b->x + 1));
    const auto y = static_cast<std::uint32_t>(b->y + b->h / 2 + 1);
    EXPECT_EQ(pm->pixel(edge - 1, y), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(pm->pixel(edge - 3, y).a, 0);
    EXPECT_EQ(pm->pixel(edge + 2, y), (Rgba8{0, 0, 0, 255}));  // the fill covers the inner half
}

TEST(Text, LocaleFromLang) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de-DE"}, {"en_GB", "en-GB"}, {"C.UTF-8", "en-US"}, {"POSIX", "en-US"},
        {"C", "en-US"},           {"", "en-US"},      {".UTF-8", "en-US"},  {"fr\xff", "en-US"},
    };
    for (const auto& [lang, want] : cases) EXPECT_EQ(text::locale_from_lang(lang), want) << lang;
    EXPECT_EQ(text::locale_from_lang(nullptr), "en-US");
}

TEST(Text, AnyInputShapesAndFamiliesAreSortedUnique) {
    // Invalid UTF-8, right-to-left and combining text, a family that does
    // not exist, and a character Inter lacks.
    for (const char* t : {"\xff\xfe\xc3", "שלום עולם", "e\u0301\u0301", "\u05d0x\u0627",
                          "\U0001F600", "\t\t", "\xe2\x80\xa8"}) {
        const auto l = text::layout(t, style_of(16, "No Such Family 123"), 50.0f);
        EXPECT_GE(l->lines.size(), 1u) << t;
        EXPECT_TRUE(std::isfinite(l->width) && std::isfinite(l->height));
    }
    const auto fams = text::font_families();
    ASSERT_FALSE(fams.empty());
    EXPECT_TRUE(std::is_sorted(fams.begin(), fams.end()));
    EXPECT_EQ(std::adjacent_find(fams.begin(), fams.end()), fams.end());
    EXPECT_NE(std::find(fams.begin(), fams.end(), "Inter"), fams.end());
}

TEST(Text, ConcurrentLayoutsAgree) {
    const TextStyle s = style_of(17);
    std::vector<std::shared_ptr<const text::TextLayout>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { got[i] = text::layout("Threads agree on this text", s, 90.0f); });
    for (auto& t : threads) t.join();
    for (const auto& l : got) EXPECT_EQ(l->outline_path(), got[0]->outline_path());
}

// A paragraph met again, in another text or at another size, is laid out
// as if it were new: its own size, its own byte offsets.
TEST(Text, ParagraphsSharedBetweenTextsKeepTheirSizeAndOffsets) {
    const auto xs = [](const text::LineBox& line, std::uint32_t shift) {
        std::vector<std::pair<std::uint32_t, float>> out;
        for (const auto& c : line.carets) out.emplace_back(c.byte - shift, c.x);
        return out;
    };
    const std::string para = "Shared words";
    const auto small = text::layout(para, style_of(12)), large = text::layout(para, style_of(24));
    EXPECT_NEAR(large->width, 2 * small->width, 0.01f);
    for (const float size : {12.0f, 24.0f}) {
        SCOPED_TRACE(size);
        const auto alone = text::layout(para, style_of(size));
        const auto within = text::layout("First line\n" + para + "\nlast", style_of(size));
        ASSERT_EQ(within->lines.size(), 3u);
        EXPECT_EQ(xs(within->lines[1], 11), xs(alone->lines[0], 0));
    }
    // A key typed into the second paragraph changes that one only.
    const auto before = text::layout("One\nTwo", style_of(16));
    const auto after = text::layout("One\nTwos", style_of(16));
    EXPECT_EQ(xs(after->lines[0], 0), xs(before->lines[0], 0));
    EXPECT_GT(after->lines[1].carets.back().x, before->lines[1].carets.back().x);
}

// Runs in a child process, since the font store is built once per process.
TEST(Text, NoSystemFontsLeavesOnlyInter) {
    if (!std::getenv("QUILLOTYPE_NO_SYSTEM_FONTS")) {
        std::string filter = "--gtest_filter=Text.NoSystemFontsLeavesOnlyInter";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
        std::vector<std::string> env_store = {"QUILLOTYPE_NO_SYSTEM_FONTS="};
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(env_store[0].data());
        env.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    EXPECT_EQ(text::font_families(), std::vector<std::string>{"Inter"});
    // Text still lays out, from the embedded faces alone.
    EXPECT_TRUE(text::layout("Embedded", style_of(20, "serif"))->outline_path().has_value());
}

}  // namespace
