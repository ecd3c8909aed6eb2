// Step-capture documents: one editable document per click, with the ring,
// the numbered badge and the optional title label at fixed offsets.

#include "core/export/step_guide.hpp"
#include "core/model/document.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

namespace qy::core::templates {
namespace {

// Builds one step from a click and a title. Each picture is the same plain 200 by 120 one, so the
// positions expected below can be held against its edges.
StepItem item(Point click, std::string title) {
    return {ImageRef::make(test::flat_image(200, 120, {250, 250, 250, 255})), click, std::move(title)};
}

TEST(StepGuide, OneDocumentPerStepWithMarkerBadgeAndLabel) {
    // The empty title covers the document without a label. The second and third clicks lie so near
    // an edge that their marks reach outside the picture.
    const std::vector<StepItem> items{item({100, 60}, "Click in Files"), item({10, 20}, ""),
                                      item({190, 5}, "Click in Edge")};
    const auto docs = step_guide(items, "Step Capture");
    ASSERT_EQ(docs.size(), 3u);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        const Document& doc = docs[i];
        const Point c = items[i].click;
        EXPECT_EQ(doc.base.width(), 200u);
        EXPECT_EQ(doc.meta.capture_type, CaptureType::StepCapture);
        EXPECT_EQ(doc.meta.window_title, fmt::format("Step Capture \u2014 Step {}", i + 1));
        // This has to stop the test on a mismatch, because the code below reads the objects by
        // position: ring, badge, then the label if the step has a title.
        ASSERT_EQ(doc.objects.size(), items[i].title.empty() ? 2u : 3u);
        for (const auto& o : doc.objects) {
            EXPECT_NE(o.id, 0u);
            EXPECT_EQ(o.rotation, 0.0f);
            EXPECT_EQ(o.opacity, 1.0f);
            EXPECT_FALSE(o.locked || o.hidden);
        }

        const auto* ring = std::get_if<ShapeObj>(&doc.objects[0].kind);
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->shape, ShapeKind::Ellipse);
        // A box reaching 22 to each side keeps the ring centred on the click: (100, 60) gives a
        // box from (78, 38), and (10, 20) gives one from (-12, -2), outside the picture.
        EXPECT_EQ(ring->rect, (Rect{c.x - 22, c.y - 22, 44, 44}));
        EXPECT_FALSE(ring->fill);
        EXPECT_EQ(ring->stroke, (Stroke{Color{0xEF, 0x3B, 0x2D, 255}, 4, DashStyle::Solid}));
        EXPECT_EQ(ring->corner_radius, 0.0f);
        EXPECT_EQ(doc.objects[0].shadow, (Shadow{Color{0, 0, 0, 110}, 3, 3, 6}));

        const auto* badge = std::get_if<StepObj>(&doc.objects[1].kind);
        ASSERT_TRUE(badge);
        // Near the top or right edge the badge is not pulled back inside.
        EXPECT_EQ(badge->center, (Point{c.x + 30, c.y - 30}));
        EXPECT_EQ(badge->size, 38.0f);
        // Badges count from 1 while the list counts from 0, in step with the number in the window
        // title.
        EXPECT_EQ(badge->value, i + 1);
        EXPECT_EQ(badge->sequence, StepSequence::Numbers);
        EXPECT_EQ(badge->shape, StepShape::Circle);
        EXPECT_EQ(badge->fill, Paint(SolidPaint{Color{0x1F, 0x7A, 0xEB, 255}}));
        EXPECT_EQ(badge->text_color, (Color{255, 255, 255, 255}));
        EXPECT_FALSE(badge->stroke || badge->font_family || doc.objects[1].shadow);

        // Without a title there is no third object to read.
        if (items[i].title.empty()) continue;
        const auto* label = std::get_if<TextObj>(&doc.objects[2].kind);
        ASSERT_TRUE(label);
        // Click (100, 60) puts the label at (156, 8). Click (190, 5) puts it at (246, -47), beyond
        // the picture, so the label is not pulled back inside either.
        EXPECT_EQ(label->rect, (Rect{c.x + 56, c.y - 52, 360, 40}));
        EXPECT_EQ(label->text, items[i].title);
        EXPECT_EQ(label->style.font, (FontSpec{"Inter", 18, true, false, false, false}));
        EXPECT_EQ(label->style.color, (Color{255, 255, 255, 255}));
        EXPECT_EQ(label->style.align, HAlign::Left);
        EXPECT_EQ(label->style.valign, VAlign::Top);
        EXPECT_EQ(label->background, Paint(SolidPaint{Color{0x22, 0x26, 0x2E, 230}}));
        EXPECT_FALSE(label->border);
        EXPECT_EQ(label->padding, 8.0f);
        EXPECT_EQ(label->corner_radius, 6.0f);
        EXPECT_TRUE(label->auto_height);
    }
    // No steps give an empty list, not an error or a blank document.
    EXPECT_TRUE(step_guide({}, "Step Capture").empty());
}

}  // namespace
}  // namespace qy::core::templates
