// Text drawn from cached glyph coverage: the same pixels as filling the
// glyph outlines as one path, up to the anti-aliasing of a glyph placed at
// a sixteenth-pixel phase; turned text is filled from its outlines.

#include "core/render/text.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using qy::core::Color;
using qy::core::Pixmap;
using qy::core::Rgba8;
using qy::core::TextStyle;
namespace render = qy::core::render;
namespace text = qy::core::render::text;

// The colour changes with column and row, so text blended with the wrong background pixel can show
// up. The sums peak at 249 and fit a byte.
Pixmap background(std::uint32_t w, std::uint32_t h) {
    Pixmap pm = Pixmap::create(w, h).value();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            pm.set_pixel(x, y, {std::uint8_t(200 + x % 50), std::uint8_t(180 + y % 70), 90, 255});
    return pm;
}

// The layout's outline filled as one path, as text was drawn before glyph
// coverage was cached.
Pixmap outline_fill(const Pixmap& under, const text::TextLayout& l, const render::Affine& base,
                    Color color, float x, float y, float opacity) {
    Pixmap out = under;
    // Opacity is folded into the colour's alpha and rounded to the nearest step: 0.7 with alpha
    // 128 gives 89.6, so 90.
    color.a = static_cast<std::uint8_t>(std::clamp(std::lround(opacity * color.a), 0L, 255L));
    render::DrawOptions options;
    // The offset is applied before base and is therefore scaled with the text. In the "zoomed in"
    // case x is 2.7 × 1.5 + 0.4 = 4.45 pixels.
    options.transform = render::Affine::translate(x, y).then(base);
    render::fill_path(out, *l.outline_path(), render::solid_paint(color), options);
    return out;
}

struct Diff {
    int max = 0;
    std::size_t changed = 0;  // pixels the text changed at all
};

// max is the largest difference in a single channel between a and b, while changed compares b with
// the untouched background. Callers pass the reference as b. The loops take their size from a, so
// the other two must be at least as large.
Diff compare(const Pixmap& a, const Pixmap& b, const Pixmap& under) {
    Diff d;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            const Rgba8 p = a.pixel(x, y), q = b.pixel(x, y);
            const int m = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g),
                                    std::abs(p.b - q.b), std::abs(p.a - q.a)});
            d.max = std::max(d.max, m);
            d.changed += !(q == under.pixel(x, y));
        }
    return d;
}

TEST(TextCoverage, MatchesTheOutlineFill) {
    struct Case {
        const char* name;
        float size;
        render::Affine base;
        float x, y;
        Color color;
        float opacity;
    };
    // These transforms scale by positive factors and shift, without turning or mirroring, which
    // the next test covers. "large glyphs" comes to 700 × 2 = 1400 pixels on a 260 × 150 pixmap.
    const Case cases[] = {
        {"whole pixels", 18, {}, 4, 6, {0, 0, 0, 255}, 1},
        {"fractions", 18, {}, 3.3f, 7.61f, {0, 0, 0, 255}, 1},
        {"zoomed in", 24, render::Affine::scale(1.5, 1.5).then(render::Affine::translate(0.4, 2.2)),
         2.7f, 1.1f, {20, 40, 200, 255}, 1},
        {"zoomed out", 30, render::Affine::scale(0.37, 0.37), 5, 9, {0, 0, 0, 255}, 1},
        {"stretched", 20, render::Affine::scale(1.25, 0.8), 1, 1, {0, 0, 0, 255}, 1},
        {"translucent", 22, {}, 2.5f, 3.25f, {200, 30, 60, 128}, 0.7f},
        {"cut by the edges", 40, {}, -17.4f, -9.8f, {0, 0, 0, 255}, 1},
        {"large glyphs", 700, render::Affine::scale(2, 2), -300, -200, {0, 0, 0, 255}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextStyle style;
        style.font.size = c.size;
        const auto l = text::layout("Quillotype draws text, fast: ÅÉ gy 0123", style, 200.0f);
        const Pixmap under = background(260, 150);
        Pixmap ours = under;
        text::draw_layout(ours, *l, c.base, c.color, std::nullopt, c.x, c.y, c.opacity);
        const Pixmap want = outline_fill(under, *l, c.base, c.color, c.x, c.y, c.opacity);
        const Diff d = compare(ours, want, under);
        // This counts pixels of the outline reference, so it proves the case has text in view.
        // Missing black text in ours would then break the limit below, since the background's red
        // is at least 200.
        EXPECT_GT(d.changed, 200u) << "the text is drawn";
        EXPECT_LE(d.max, 32) << "within an edge pixel's phase error";
    }
}

TEST(TextCoverage, TurnedTextIsFilledFromItsOutline) {
    TextStyle style;
    style.font.size = 20;
    const auto l = text::layout("Turned text", style);
    const Pixmap under = background(160, 120);
    // No tolerance here, since both sides fill the same outline. The second transform mirrors: x
    // 10 goes to -10 + 150 = 140, which keeps the text on the pixmap.
    for (const render::Affine& base :
         {render::Affine::rotate_about(0.4, 60, 40), render::Affine::scale(-1, 1).then(
                                                         render::Affine::translate(150, 0))}) {
        Pixmap ours = under;
        text::draw_layout(ours, *l, base, {0, 0, 0, 255}, std::nullopt, 10, 30, 1);
        EXPECT_EQ(ours, outline_fill(under, *l, base, {0, 0, 0, 255}, 10, 30, 1));
    }
}

TEST(TextCoverage, ThreadsDrawTheSamePixels) {
    TextStyle style;
    style.font.size = 15;
    const Pixmap under = background(200, 80);
    // i % 4 fixes both the string and the x offset, from 1.0 to 1.375, so the eight threads make
    // four different drawings, each of them twice.
    auto draw = [&](int i) {
        Pixmap pm = under;
        const auto l = text::layout("Tiles draw this text at once " + std::to_string(i % 2), style,
                                    180.0f);
        text::draw_layout(pm, *l, {}, {0, 0, 0, 255}, std::nullopt, 1.0f + 0.125f * (i % 4),
                          2.5f, 1);
        return pm;
    };
    std::vector<Pixmap> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = draw(i); });
    for (auto& t : threads) t.join();
    // The serial drawings come after the threads, so in this file the threads are the first to
    // draw text at size 15.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], draw(i)) << i;
}

}  // namespace
