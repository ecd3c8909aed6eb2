/*
 * Checks the values of the built-in effect list and the equality rules of Effect and
 * WatermarkSource. Equality goes by variant first and then field by field, with floats compared as
 * numbers, so NaN is unequal to itself and the two zeros are equal. Pictures are the exception, as
 * they match by identity and not by id or pixels. The last test shows why this matters: removing
 * an effect from a list by value depends on that same equality.
 */
#include "core/model/effect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qy::core;

// Put into one number field at a time, so a field left out of the comparison would show up as an
// effect equal to itself.
const float k_nan = std::numeric_limits<float>::quiet_NaN();

TEST(Effect, DefaultsFollowTheCatalogue) {
    const std::vector<Effect> d = Effect::defaults();
    // ASSERT is needed because the lines below index up to d[11], which a shorter list would not
    // have.
    ASSERT_EQ(d.size(), 12u);
    // Ties list position to variant index, so d[9] is the watermark. Other tests pick defaults by
    // number and break if this order changes.
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].index(), i) << d[i].tag();

    EXPECT_EQ(d[0], (Effect{Effect::Border{Color{90, 90, 90, 255}, 4.0f}}));
    // std::get throws when the variant holds another type, so a wrong kind fails the test before
    // its fields are read.
    const auto& shadow = std::get<Effect::Shadow>(d[1]);
    EXPECT_EQ(shadow.color, (Color{0, 0, 0, 255}));
    EXPECT_EQ(shadow.opacity, 0.45f);
    EXPECT_EQ(shadow.offset_x, 6.0f);
    EXPECT_EQ(shadow.offset_y, 8.0f);
    EXPECT_EQ(shadow.blur, 12.0f);
    const auto& edges = std::get<Effect::Edges>(d[2]);
    EXPECT_EQ(edges.style, EdgeStyle::Torn);
    // The order is top, right, bottom, left, so only the bottom edge is torn by default.
    EXPECT_EQ(edges.sides, (Sides{false, false, true, false}));
    EXPECT_EQ(edges.size, 14.0f);
    EXPECT_EQ(edges.seed, 7u);
    EXPECT_EQ(d[3], (Effect{Effect::Perspective{-20.0f, 10.0f}}));
    EXPECT_EQ(d[4], (Effect{Effect::Reflection{0.35f, 0.4f, 2.0f}}));
    EXPECT_EQ(d[5], (Effect{Effect::Filter{ColorFilter::Grayscale}}));
    EXPECT_EQ(d[6], (Effect{Effect::ColorAdjust{}}));
    EXPECT_EQ(d[7], (Effect{Effect::Fade{Sides{true, true, true, true}, 30.0f}}));
    const auto& info = std::get<Effect::CaptureInfo>(d[8]);
    EXPECT_EQ(info.fields, (CaptureInfoFields{true, true, true, true, true, false, false}));
    EXPECT_EQ(info.position, InfoPosition::Bottom);
    EXPECT_EQ(info.background.to_hex(), "#F2F2F2");
    EXPECT_EQ(info.text_color.to_hex(), "#303030");
    EXPECT_EQ(info.font_size, 13.0f);
    const auto& mark = std::get<Effect::Watermark>(d[9]);
    const auto& text = std::get<WatermarkSource::Text>(mark.source);
    EXPECT_EQ(text.text, "CONFIDENTIAL");
    EXPECT_EQ(text.color.to_hex(), "#FF0000");
    EXPECT_EQ(text.size, 48.0f);
    EXPECT_EQ(mark.anchor, Anchor::Center);
    EXPECT_EQ(mark.opacity, 0.25f);
    EXPECT_FALSE(mark.underlay);
    EXPECT_FALSE(mark.tiled);
    EXPECT_EQ(d[10], (Effect{Effect::PageCurl{CurlCorner::BottomRight, 60.0f}}));
    EXPECT_EQ(d[11], (Effect{Effect::RoundCorners{16.0f}}));
}

// Each call builds its own list, so editing one result must not change another.
TEST(Effect, DefaultListsAreEqualButIndependent) {
    std::vector<Effect> a = Effect::defaults();
    const std::vector<Effect> b = Effect::defaults();
    EXPECT_EQ(a, b);
    // Reaches through two nested variants, first the effect and then its source, and changes the
    // text in place in a only.
    std::get<WatermarkSource::Text>(std::get<Effect::Watermark>(a[9]).source).text = "DRAFT";
    EXPECT_NE(a, b);
    EXPECT_EQ(std::get<WatermarkSource::Text>(std::get<Effect::Watermark>(b[9]).source).text,
              "CONFIDENTIAL");
}

TEST(Effect, EqualityComparesNumbersAsNumbers) {
    const Effect border{Effect::Border{Color{90, 90, 90, 255}, 4.0f}};
    EXPECT_EQ(border, Effect::defaults()[0]);
    EXPECT_NE(border, (Effect{Effect::Border{Color{90, 90, 90, 254}, 4.0f}}));
    EXPECT_NE(border, (Effect{Effect::Border{Color{90, 90, 90, 255}, 4.5f}}));
    // Different variants never match, whatever they hold.
    EXPECT_NE(Effect{Effect::Border{}}, Effect{Effect::Fade{}});
    // Both hold a 1 among their numbers, but the variant is part of the value, so they differ.
    EXPECT_NE((Effect{Effect::Perspective{1, 2}}), (Effect{Effect::Fade{Sides{}, 1}}));

    // Equal here although JSON writes them differently, as -0.0 and 0.0. Equality is therefore not
    // a comparison of bytes or of written text.
    EXPECT_EQ(Effect{Effect::RoundCorners{-0.0f}}, Effect{Effect::RoundCorners{0.0f}});
    // A NaN in any number field makes the effect unequal to itself.
    std::vector<Effect> with_nan = {
        {Effect::Border{Color{}, k_nan}},
        {Effect::Shadow{Color{}, 0, 0, k_nan, 0}},
        {Effect::Edges{EdgeStyle::Wave, Sides{}, k_nan, 0}},
        {Effect::Perspective{0, k_nan}},
        {Effect::Reflection{0, 0, k_nan}},
        {Effect::ColorAdjust{0, 0, 0, k_nan}},
        {Effect::Fade{Sides{}, k_nan}},
        {Effect::CaptureInfo{{}, InfoPosition::Top, {}, {}, k_nan}},
        {Effect::Watermark{WatermarkSource{WatermarkSource::Text{"x", {}, k_nan}}, Anchor::Top, 0,
                           false, false}},
        {Effect::Watermark{WatermarkSource{WatermarkSource::Text{"x", {}, 1}}, Anchor::Top, k_nan,
                           false, false}},
        {Effect::PageCurl{CurlCorner::TopLeft, k_nan}},
        {Effect::RoundCorners{k_nan}},
    };
    for (const Effect& e : with_nan) {
        SCOPED_TRACE(e.tag());
        // Both comparisons are needed: a shortcut that treats the same object as equal would fail
        // on e == e, and a bytewise one would fail on the copy.
        const Effect copy = e;
        EXPECT_FALSE(e == e);
        EXPECT_FALSE(e == copy);
    }
}

TEST(Effect, WatermarkSourcesCompareTextByValueAndPicturesByIdentity) {
    using Text = WatermarkSource::Text;
    using Image = WatermarkSource::Image;
    // Text sources match only if text, colour and size all agree. The rows below change alpha by
    // one and then the case of one letter, and both count as different.
    const WatermarkSource red{Text{"Secret", Color{255, 0, 0, 255}, 12}};
    EXPECT_TRUE(red.eq(WatermarkSource{Text{"Secret", Color{255, 0, 0, 255}, 12}}));
    EXPECT_FALSE(red.eq(WatermarkSource{Text{"Secret", Color{255, 0, 0, 254}, 12}}));
    EXPECT_FALSE(red.eq(WatermarkSource{Text{"secret", Color{255, 0, 0, 255}, 12}}));

    RgbaImage pixels = QY_MUST(RgbaImage::create(2, 2));
    const WatermarkSource picture{Image{ImageRef::with_id("logo", pixels), 1.5f}};
    // Copying a source keeps the picture's identity, so the copy equals the original.
    const WatermarkSource copy = picture;
    EXPECT_TRUE(picture.eq(copy));
    // Same id and same pixels, but loaded separately: not the same picture.
    const WatermarkSource reloaded{Image{ImageRef::with_id("logo", pixels), 1.5f}};
    EXPECT_FALSE(picture.eq(reloaded));
    // Text against image is checked in both directions, so the result cannot depend on which side
    // is asked.
    EXPECT_FALSE(red.eq(picture));
    EXPECT_FALSE(picture.eq(red));
}

TEST(Effect, RemovingByEqualityTakesEveryEqualEffect) {
    std::vector<Effect> preset = {Effect::defaults()[0], Effect::defaults()[11],
                                  Effect::defaults()[0]};
    // Held outside the list because std::erase shifts elements while it compares, and a reference
    // into the list could change its value midway.
    const Effect chosen = Effect::defaults()[0];
    // Removes both borders, the first and the third entry, and leaves the one between them. An
    // effect holding NaN could not be removed this way, as it equals nothing.
    std::erase(preset, chosen);
    ASSERT_EQ(preset.size(), 1u);
    EXPECT_EQ(preset[0].tag(), "round_corners");
}

}  // namespace
