// Zoom steps, alignment and the clipboard fingerprint.

#include "app/model/app_actions.hpp"
#include "core/basics/siphash.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace qy::app::model {
namespace {

TEST(NextZoom, Ladder) {
    struct Case {
        ZoomStep step;
        float from, to;
    };
    constexpr ZoomStep In = ZoomStep::In, Out = ZoomStep::Out;
    const Case cases[] = {
        {In, 1.0f, 1.25f},   {In, 0.999f, 1.25f},   {In, 0.998f, 1.0f},  {In, 0.329f, 0.33f},
        {In, 0.02f, 0.05f},  {In, 16.0f, 32.0f},    {In, 40.0f, 32.0f},  {In, 32.0f, 32.0f},
        {Out, 1.0f, 0.75f},  {Out, 1.0009f, 0.75f}, {Out, 1.3f, 1.25f},  {Out, 0.051f, 0.02f},
        {Out, 0.05f, 0.02f}, {Out, 0.02f, 0.02f},   {Out, 32.0f, 16.0f}, {Out, 100.0f, 16.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(next_zoom(c.step, c.from), c.to)
            << (c.step == In ? "in from " : "out from ") << c.from;
}

core::Object rect_obj(float x, float y, float w, float h, float stroke = 2) {
    core::ShapeObj s;
    s.rect = {x, y, w, h};
    s.stroke = core::Stroke{core::Color{0, 0, 0, 255}, stroke};
    core::Object o;
    o.kind = s;
    return o;
}

struct Fixture {
    core::Document doc = core::Document::create(*core::RgbaImage::create(200, 200));
    // Ids in the order of the add calls, so index i in bounds and cx means the i-th object added.
    std::vector<std::uint64_t> ids;
    void add(core::Object o) { ids.push_back(doc.add_object(std::move(o))); }
    // The result of find is dereferenced unchecked, so the object must still be in the document.
    core::Rect bounds(std::size_t i) const { return doc.find(ids[i])->kind.bounds(); }
    float cx(std::size_t i) const { return bounds(i).x + bounds(i).w * 0.5f; }
};

TEST(Align, LeftMovesAllToTheGroupEdgeInOneUndoStep) {
    Fixture f;
    f.add(rect_obj(40, 5, 10, 10, 1));
    f.add(rect_obj(10, 30, 30, 10, 9));  // a thick stroke does not count
    f.add(rect_obj(100, 60, 5, 10, 4));
    const auto before = f.doc.history().undo.size();
    align(f.doc, f.ids, vocabulary::action::AlignMode::Left);
    // The group edge is the smallest x, 10. Had the stroke of 9 counted, half of it would have
    // pushed the edge out to 5.5.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(f.bounds(i).x, 10);
    EXPECT_EQ(f.doc.history().undo.size(), before + 1);
    ASSERT_TRUE(f.doc.undo());
    EXPECT_FLOAT_EQ(f.bounds(0).x, 40);
    EXPECT_FLOAT_EQ(f.bounds(2).x, 100);
}

TEST(Align, EveryModeAgainstTheGroupRectangle) {
    struct Case {
        vocabulary::action::AlignMode mode;
        // The group spans x 0..50 and y 0..60, so Middle centres on y = 30: the tops become 30 - 5
        // = 25 and 30 - 10 = 20.
        core::Rect a, b;  // expected bounds after aligning (0,0,10,10) and (30,40,20,20)
    };
    const Case cases[] = {
        {vocabulary::action::AlignMode::Center, {20, 0, 10, 10}, {15, 40, 20, 20}},  // centre of 0..50 is 25
        {vocabulary::action::AlignMode::Right, {40, 0, 10, 10}, {30, 40, 20, 20}},
        {vocabulary::action::AlignMode::Top, {0, 0, 10, 10}, {30, 0, 20, 20}},
        {vocabulary::action::AlignMode::Middle, {0, 25, 10, 10}, {30, 20, 20, 20}},
        {vocabulary::action::AlignMode::Bottom, {0, 50, 10, 10}, {30, 40, 20, 20}},
    };
    for (const auto& c : cases) {
        // align changes the document, so each mode starts from a fresh one.
        Fixture f;
        f.add(rect_obj(0, 0, 10, 10));
        f.add(rect_obj(30, 40, 20, 20));
        align(f.doc, f.ids, c.mode);
        EXPECT_EQ(f.bounds(0), c.a) << int(c.mode);
        EXPECT_EQ(f.bounds(1), c.b) << int(c.mode);
    }
}

TEST(Align, TooFewObjectsOrUnknownIdsDoNothing) {
    Fixture f;
    f.add(rect_obj(10, 10, 10, 10));
    f.add(rect_obj(50, 50, 10, 10));
    const auto rev = f.doc.revision();
    align(f.doc, std::vector<std::uint64_t>{f.ids[0]}, vocabulary::action::AlignMode::Left);
    align(f.doc, std::vector<std::uint64_t>{77, 78}, vocabulary::action::AlignMode::Left);
    // Both ids are valid here, so only the mode can make this call do nothing.
    align(f.doc, f.ids, static_cast<vocabulary::action::AlignMode>(8));
    // Zero holds because add_object leaves no undo step of its own.
    EXPECT_EQ(f.doc.history().undo.size(), 0u);
    EXPECT_EQ(f.doc.revision(), rev);
}

TEST(Distribute, EvenCentresStableForTies) {
    {
        Fixture f;  // centres 0, 100, 10 in document order
        f.add(rect_obj(-5, 0, 10, 10));
        f.add(rect_obj(95, 0, 10, 10));
        f.add(rect_obj(5, 0, 10, 10));
        // The outermost centres stay and the rest are spaced evenly in order of position, not of
        // document: 10 lies between 0 and 100, so it moves to 50.
        align(f.doc, f.ids, vocabulary::action::AlignMode::DistributeHorizontally);
        EXPECT_FLOAT_EQ(f.cx(0), 0);
        EXPECT_FLOAT_EQ(f.cx(1), 100);
        EXPECT_FLOAT_EQ(f.cx(2), 50);
    }
    {
        Fixture f;  // centres 0, 0, 30, 90: the lower of the two at 0 stays
        f.add(rect_obj(-5, 0, 10, 10));
        f.add(rect_obj(-5, 20, 10, 10));
        f.add(rect_obj(25, 0, 10, 10));
        f.add(rect_obj(85, 0, 10, 10));
        // The step is (90 - 0) / 3 = 30. The sort must be stable, or the two objects at 0 could
        // swap places.
        align(f.doc, f.ids, vocabulary::action::AlignMode::DistributeHorizontally);
        EXPECT_FLOAT_EQ(f.cx(0), 0);
        EXPECT_FLOAT_EQ(f.cx(1), 30);
        EXPECT_FLOAT_EQ(f.cx(2), 60);
        EXPECT_FLOAT_EQ(f.cx(3), 90);
    }
    {
        Fixture f;  // two objects: neither moves (vertically here)
        f.add(rect_obj(0, 0, 10, 10));
        f.add(rect_obj(0, 70, 10, 30));
        align(f.doc, f.ids, vocabulary::action::AlignMode::DistributeVertically);
        EXPECT_EQ(f.bounds(0), (core::Rect{0, 0, 10, 10}));
        EXPECT_EQ(f.bounds(1), (core::Rect{0, 70, 10, 30}));
    }
}

std::uint64_t sip(int c, int d, std::size_t len) {
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
        // Key bytes are packed little-endian, giving k0 = 0x0706050403020100, with k1 continuing
        // from 08 to 0f.
        k0 |= std::uint64_t(i) << (8 * i);
        k1 |= std::uint64_t(i + 8) << (8 * i);
    }
    core::SipHasher h(k0, k1, c, d);
    std::vector<std::uint8_t> m(len);
    std::iota(m.begin(), m.end(), std::uint8_t{0});
    // Split writes must give what one write gives.
    h.write(std::span(m).first(len / 2));
    // For length 15 the split is 7 and 8 bytes, so this write must first complete the 8-byte word
    // left partly filled by the previous one.
    h.write(std::span(m).subspan(len / 2));
    return h.finish();
}

TEST(SipHash, ReferenceVectorsWithTheStandardRounds) {
    // Key 00..0f, message 00 01 … of the given length.
    EXPECT_EQ(sip(2, 4, 0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(sip(2, 4, 1), 0x74f839c593dc67fdULL);
    EXPECT_EQ(sip(2, 4, 15), 0xa129ca6149be45e5ULL);
    // Fewer rounds give another function over the same stream.
    EXPECT_NE(sip(1, 3, 15), sip(2, 4, 15));
}

TEST(HashImage, SamplesEvery97thByteAndTheSize) {
    auto a = *core::RgbaImage::create(50, 10);
    auto b = a;
    b.data()[98] = 7;  // not a multiple of 97
    EXPECT_EQ(hash_image(a), hash_image(b));
    // 194 is 2 * 97, within the 50 * 10 * 4 = 2000 bytes, so this change is sampled.
    b.data()[194] = 7;
    EXPECT_NE(hash_image(a), hash_image(b));

    // Both images hold 24 bytes, so only offset 0 is sampled and the dimensions must tell them
    // apart.
    auto wide = *core::RgbaImage::create(2, 3);
    auto tall = *core::RgbaImage::create(3, 2);
    EXPECT_NE(hash_image(wide), hash_image(tall));
    // An image without pixels must still hash, and differently from a small one.
    EXPECT_NE(hash_image(core::RgbaImage{}), hash_image(wide));
}

}  // namespace
}  // namespace qy::app::model
