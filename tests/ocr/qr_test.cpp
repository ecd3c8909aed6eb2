/*
 * Checks QR scanning from RGBA pixels to decoded texts and boxes. Most tests get a module grid
 * from qr_modules, draw it with RgbaCanvas and compare what qr::scan returns with the payload and
 * the place drawn. The grids come from the qrencode command, so it must be installed. Others call
 * qr::grey and qr::scan_grey directly to pin the grey conversion and the scaling of boxes.
 */
#include "ocr/qr.hpp"
#include "ocr/qr_fixture.hpp"

#include <gtest/gtest.h>

namespace qy::ocr {
namespace {

using testing::qr_modules;
using testing::RgbaCanvas;

const std::string k_url = "https://example.com/q";

TEST(Qr, EmptyAndTransparentImagesHoldNoCodes) {
    EXPECT_TRUE(qr::scan({}, 0, 10).empty());
    // Black with alpha 0: composited over white it must turn into 255, not 0.
    RgbaCanvas clear(64, 64, 0, 0);
    EXPECT_EQ(qr::grey(clear.rgba, 64, 64)[0], 255);
    EXPECT_TRUE(qr::scan(clear.rgba, 64, 64).empty());
}

// Pure red gives 0.299 * 255 = 76, black at alpha 128 lets 127 of the white through, and (10, 20,
// 30) weighs 2.99 + 11.74 + 3.42 = 18.
TEST(Qr, GreyIsLuminanceOverWhite) {
    const std::uint8_t px[] = {255, 0, 0, 255, 0, 0, 0, 128, 10, 20, 30, 255};
    EXPECT_EQ(qr::grey(px, 3, 1), (std::vector<std::uint8_t>{76, 127, 18}));
}

TEST(Qr, EachPassFindsWhatItIsFor) {
    const auto grid = qr_modules(k_url);
    ASSERT_FALSE(grid.empty()) << "qrencode is needed";
    const int n = static_cast<int>(grid.size());
    struct Case {
        const char* name;
        std::uint32_t w, h;
        int module;
        bool light_on_dark;
        bool found;
    };
    const Case cases[] = {
        {"dark on light", 600, 500, 6, false, true},
        {"light on dark, by the inverted pass", 600, 500, 6, true, true},
        {"one pixel a module in a small image", 300, 200, 1, false, true},
        {"light on dark, one pixel a module", 300, 200, 1, true, true},
    };
    for (const Case& c : cases) {
        RgbaCanvas img(c.w, c.h, c.light_on_dark ? 0 : 255);
        // draw_qr adds a quiet zone of four modules around the grid, so this offset keeps it 10 px
        // clear of the edges: the grid starts at 34 for 6 px modules and at 14 for 1 px ones.
        const int at = 4 * c.module + 10;
        img.draw_qr(grid, at, at, c.module, c.light_on_dark ? 255 : 0, c.light_on_dark ? 0 : 255);
        const auto codes = qr::scan(img.rgba, c.w, c.h);
        if (!c.found) {
            EXPECT_TRUE(codes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(codes.size(), 1u) << c.name;
        EXPECT_EQ(codes[0].first, k_url) << c.name;
        const core::Rect b = codes[0].second;
        // The box is expected to span the modules without the quiet zone. Tolerances grow with the
        // module size, from 1.5 px at one pixel a module to 9 px at six.
        const float side = static_cast<float>(n * c.module);
        EXPECT_NEAR(b.x, at, c.module * 1.5f) << c.name;
        EXPECT_NEAR(b.y, at, c.module * 1.5f) << c.name;
        EXPECT_NEAR(b.w, side, c.module * 3.0f) << c.name;
        EXPECT_LE(b.x + b.w, static_cast<float>(c.w)) << c.name;
    }
}

TEST(Qr, ScaledScansGiveBoxesInTheOriginalPixels) {
    // What the enlarged pass does: three times the pixels, a third the box.
    const auto grid = qr_modules(k_url);
    RgbaCanvas img(100, 100);
    img.draw_qr(grid, 10, 10, 2);
    const auto g = qr::grey(img.rgba, 100, 100);
    std::vector<std::uint8_t> big(300 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) big[std::size_t(y) * 300 + x] = g[std::size_t(y / 3) * 100 + x / 3];
    // Each grey pixel became a 3 × 3 block in the enlarged copy, so a factor of 1/3 must bring its
    // box back to where the plain scan finds it.
    const auto plain = qr::scan_grey(g, 100, 100, 1.0f);
    const auto scaled = qr::scan_grey(big, 300, 300, 1.0f / 3.0f);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_NEAR(scaled[0].second.x, plain[0].second.x, 1.0f);
    EXPECT_NEAR(scaled[0].second.w, plain[0].second.w, 1.5f);
}

// Two codes with the same text 460 px apart are two results, so duplicates can't be dropped by
// text alone. The texts are sorted because the order of the results isn't part of the check.
TEST(Qr, EqualTextsAtTwoPlacesAndDifferentTextsAreKept) {
    const auto a = qr_modules(k_url), b = qr_modules("second code");
    RgbaCanvas img(900, 400);
    img.draw_qr(a, 40, 40, 5);
    img.draw_qr(a, 500, 40, 5);
    img.draw_qr(b, 300, 250, 3);
    auto codes = qr::scan(img.rgba, img.width, img.height);
    std::vector<std::string> texts;
    for (auto& c : codes) texts.push_back(c.first);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{k_url, k_url, "second code"}));
}

TEST(Qr, PayloadsThatAreNotUtf8AreLeftOut) {
    RgbaCanvas img(700, 400);
    // 0xFF can't occur in UTF-8. The space after \x80 also ends the escape, as the b of "bytes"
    // would otherwise be read as another hex digit. The second code shows that a bad payload
    // doesn't cost its neighbour.
    img.draw_qr(qr_modules("\xff\xfe\x80 bytes", true), 40, 40, 5);
    img.draw_qr(qr_modules("plain", true), 400, 40, 5);
    const auto codes = qr::scan(img.rgba, img.width, img.height);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].first, "plain");
}

TEST(Qr, BoxesStayInsideTheImage) {
    // A code whose quiet zone and edge run off the image.
    const auto grid = qr_modules(k_url);
    RgbaCanvas img(200, 200);
    // With the grid at (0, 0) the quiet zone would start at -24, and draw_qr skips those pixels. A
    // box that reaches past the code's edge would therefore leave the image unless it is clamped.
    img.draw_qr(grid, 0, 0, 6);
    for (const auto& [text, b] : qr::scan(img.rgba, img.width, img.height)) {
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.x + b.w, 200);
        EXPECT_LE(b.y + b.h, 200);
    }
}

}  // namespace
}  // namespace qy::ocr
