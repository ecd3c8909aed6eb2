// The recognition pipeline's own rules, over a scripted text engine.

#include "ocr/engine.hpp"
#include "ocr/scripted_engine.hpp"

#include <gtest/gtest.h>

namespace qy::ocr {
namespace {

// An RGBA page for drawing blocks that stand in for text. The constructor's v fills all four
// bytes, alpha included, so a page made with 0 is transparent, not black. fill sets alpha to 255
// but checks no bounds, so its rectangle must lie within the page.
struct Canvas {
    std::uint32_t w, h;
    std::vector<std::uint8_t> rgba;
    Canvas(std::uint32_t w_, std::uint32_t h_, std::uint8_t v = 255) : w(w_), h(h_), rgba(std::size_t{w_} * h_ * 4, v) {}
    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t fw, std::uint32_t fh, std::uint8_t v) {
        for (std::uint32_t yy = y; yy < y + fh; ++yy)
            for (std::uint32_t xx = x; xx < x + fw; ++xx) {
                std::uint8_t* p = rgba.data() + (std::size_t{yy} * w + xx) * 4;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
    }
};

// Hands back the scripted engine next to the OcrEngine that uses it, so a test can set its
// behaviour before recognize and read its records afterwards.
std::pair<std::shared_ptr<testing::ScriptedEngine>, OcrEngine> scripted(DetectionInput input = {800, 600}) {
    auto text = std::make_shared<testing::ScriptedEngine>();
    return {text, OcrEngine(text, OcrOptions{}, input)};
}

// An image with a zero side is a success with no lines, not an error, and must not reach the text
// engine's prepare. That count is checked before the white page runs, because a page with pixels
// may well be prepared.
TEST(Pipeline, EmptyAndBlankImagesGiveNoLines) {
    auto [text, engine] = scripted();
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 100u}, {100u, 0u}}) {
        auto lines = engine.recognize({}, w, h);
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->empty());
    }
    EXPECT_EQ(text->prepares, 0);
    Canvas white(300, 200);
    auto lines = engine.recognize(white.rgba, white.w, white.h);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->empty());
}

// Each channel is c * a + 255 * (255 - a), divided by 255 and rounded to nearest. In the last case
// 200 at alpha 1 gives 64970 / 255 = 254.8, so 255, while 100 gives 254.4, so 254; cutting off the
// fraction would fail the first.
TEST(Pipeline, AlphaIsCompositedOverWhite) {
    struct Case {
        std::array<std::uint8_t, 4> rgba;
        std::array<std::uint8_t, 3> rgb;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, {10, 20, 30}},
        {{0, 0, 0, 0}, {255, 255, 255}},
        {{0, 255, 0, 128}, {127, 255, 127}},
        {{200, 100, 0, 1}, {255, 254, 254}},
    };
    for (const Case& c : cases) {
        const auto w = working_image(c.rgba, 1, 1);
        EXPECT_EQ(w.rgb[0], c.rgb[0]);
        EXPECT_EQ(w.rgb[1], c.rgb[1]);
        EXPECT_EQ(w.rgb[2], c.rgb[2]);
    }
}

// The limit is a pixel count and is itself allowed: 5000 × 5000 stays as it is. 6000 × 5000 is 30
// million, so both sides shrink by sqrt(25 / 30) = 0.9129 to 5477 × 4564. Sides never drop below
// 1, and a 1 × 1 image has nothing left to shrink.
TEST(Pipeline, DownscaleSizes) {
    EXPECT_EQ(downscaled_size(5000, 5000, 25'000'000), std::nullopt);
    EXPECT_EQ(downscaled_size(6000, 5000, 25'000'000), (std::pair{5477u, 4564u}));
    EXPECT_EQ(downscaled_size(3, 3, 0), (std::pair{1u, 1u}));
    EXPECT_EQ(downscaled_size(1, 1, 0), std::nullopt);
}

// The page exceeds 25 million pixels, and the detection input of 8000 × 8000 is larger than the
// 5477 × 4564 left after downscaling. One downscaled pixel covers about 1.1 input pixels, hence
// the tolerances of 3 and 4.
TEST(Pipeline, LargeImagesAreDownscaledAndBoxesMappedBack) {
    auto [text, engine] = scripted({8000, 8000});
    Canvas big(6000, 5000);
    big.fill(3000, 2500, 600, 100, 0);
    auto lines = engine.recognize(big.rgba, big.w, big.h);
    ASSERT_TRUE(lines) << lines.error().to_string();
    ASSERT_EQ(lines->size(), 1u);
    const core::Rect b = (*lines)[0].bbox;
    // Within a couple of input pixels of the block, after a 0.913 downscale.
    EXPECT_NEAR(b.x, 3000, 3);
    EXPECT_NEAR(b.y, 2500, 3);
    EXPECT_NEAR(b.w, 600, 4);
    EXPECT_NEAR(b.h, 100, 4);
}

TEST(Pipeline, OnlyLightTextOnDarkIsReadInverted) {
    {
        auto [text, engine] = scripted();
        text->grow = 4;
        Canvas page(400, 200);
        page.fill(20, 20, 200, 30, 0);  // dark text block on a white page
        ASSERT_TRUE(engine.recognize(page.rgba, page.w, page.h));
        // A list with the single element 3: one entry is expected, for three channels. The
        // light-on-dark case below expects one entry of 1 instead.
        EXPECT_EQ(text->recognition_channels, std::vector<std::uint32_t>{3});
    }
    {
        auto [text, engine] = scripted();
        text->find_light_blocks = true;
        text->grow = 4;
        Canvas page(400, 200, 0);
        // Needed for the alpha as much as for the shade: the page was made with alpha 0, which
        // composites to white, and this turns it into an opaque dark one.
        page.fill(0, 0, 400, 200, 20);
        page.fill(40, 40, 200, 30, 250);  // white text on a dark button
        auto lines = engine.recognize(page.rgba, page.w, page.h);
        ASSERT_TRUE(lines);
        EXPECT_EQ(text->recognition_channels, std::vector<std::uint32_t>{1});
    }
}

// Length counts in characters, not bytes: the euro sign takes three bytes and is dropped, while
// the two-byte é is kept as a letter. Spaces around a mark don't help it, but one letter or digit
// is enough to keep a line.
TEST(Pipeline, NoiseFilter) {
    struct Case {
        const char* text;
        bool kept;
    };
    const Case cases[] = {{"|", false}, {"a", true}, {"7", true}, {"\xc3\xa9", true}, {"--", false},
                          {"---", true}, {"  ", false}, {" | ", false}, {"\xe2\x82\xac", false}, {"a|", true}};
    for (const Case& c : cases) EXPECT_EQ(keeps_line(c.text), c.kept) << c.text;

    auto [text, engine] = scripted();
    // The left block's centre is at x = 70 and the right one's at 300, so only the left reads as
    // noise and must vanish from the result.
    text->text = [](const RectLine& l) { return l[0].cx < 200 ? std::string("|") : std::string("ok go"); };
    Canvas page(400, 100);
    page.fill(20, 20, 100, 20, 0);
    page.fill(250, 20, 100, 20, 0);
    auto lines = engine.recognize(page.rgba, page.w, page.h);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].text, "ok go");
    EXPECT_EQ((*lines)[0].words.size(), 2u);
}

TEST(Pipeline, LinesComeBackInReadingOrder) {
    auto [text, engine] = scripted();
    // Names each block after its place, a letter for the row and a digit for the column: the block
    // at (210, 60) has 60 / 40 = 1 and 210 / 100 = 2, so it reads "b2". The expected list is then
    // simply reading order.
    text->text = [](const RectLine& l) {
        const auto b = l[0].bounds();
        return std::string(1, static_cast<char>('a' + static_cast<int>(b[1]) / 40)) +
               std::string(1, static_cast<char>('0' + static_cast<int>(b[0]) / 100));
    };
    Canvas page(400, 200);
    for (std::uint32_t y : {100u, 20u, 60u})
        for (std::uint32_t x : {210u, 10u}) page.fill(x, y, 80, 16, 0);
    auto lines = engine.recognize(page.rgba, page.w, page.h);
    ASSERT_TRUE(lines);
    std::vector<std::string> texts;
    for (const auto& l : *lines) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a0", "a2", "b0", "b2", "c0", "c2"}));
}

// An exception in the text engine must come back as an error result that names the stage. The page
// needs a block on it, since a blank page yields no line to recognise.
TEST(Pipeline, FaultsInsideTheEngineNameTheirStage) {
    Canvas page(300, 100);
    page.fill(20, 20, 100, 20, 0);
    for (auto [mode, message] : {std::pair{1, "OCR text recognition failed: boom"},
                                 {2, "OCR text recognition failed: unknown panic"}}) {
        auto [text, engine] = scripted();
        text->throw_in_recognition = mode;
        auto lines = engine.recognize(page.rgba, page.w, page.h);
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().to_string(), message);
    }
}

}  // namespace
}  // namespace qy::ocr
