// A finished step capture as the application takes it in: one document per
// readable screenshot, each with the click ringed, its number beside it and
// "Click in {title}" when the helper named the window.

#include "app/capture/helper/protocol.hpp"
#include "app/model/capture_intake.hpp"
#include "app/model_run.hpp"
#include "core/export/formats.hpp"

namespace qy::app::test {
namespace {

using namespace model;
namespace helper = capture_ui::helper;

TEST(StepCaptureIntake, DocumentsCarryMarkerBadgeAndClickCaption) {
    ModelRun r;
    r.make_library();
    ASSERT_TRUE(r.start());
    helper::response::Steps steps;
    // One click position per step, in image pixels. The first and third lie near an edge on
    // purpose, so their rings reach past the image.
    const std::array<std::array<float, 2>, 3> clicks{{{30, 20}, {150, 90}, {5, 110}}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto png = r.dir.path / ("step-" + std::to_string(i) + ".png");
        ASSERT_TRUE(core::export_::save_image(solid(160, 120, {250, 250, 250, 255}), png, {}));
        // The middle step gets an empty window title and must therefore come out without a
        // caption.
        steps.items.push_back({png.string(), clicks[i], i == 1 ? "" : "Files", "files"});
    }
    // The event owns its own copy of the preset and takes the steps by move, so steps must not be
    // used after this.
    capture_ui::CaptureEvent event{std::move(steps), std::make_unique<core::CapturePreset>(
                                                      core::CapturePreset::defaults()[1])};
    EXPECT_EQ(take_capture(*r.app, std::move(event)), CaptureWindow::Show);
    ASSERT_EQ(r.app->tabs.items.size(), 3u);
    // The first step is the one in front, although the others were added after it.
    EXPECT_EQ(r.app->tabs.active, 0u);
    EXPECT_EQ(r.library->entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& doc = std::get<EditorDoc>(r.app->tabs.items[i]).document;
        EXPECT_EQ(doc.meta.capture_type, core::CaptureType::StepCapture);
        EXPECT_EQ(doc.meta.window_title, "Step Capture \u2014 Step " + std::to_string(i + 1));
        // The objects come in a fixed order: ring, number, then the caption if there is one.
        ASSERT_EQ(doc.objects.size(), i == 1 ? 2u : 3u);
        const auto* ring = std::get_if<core::ShapeObj>(&doc.objects[0].kind);
        ASSERT_TRUE(ring);
        // The ring's box starts 22 left of and above the click and is not clamped to the image:
        // the click at (30, 20) gives (8, -2).
        EXPECT_EQ(ring->rect.x, clicks[i][0] - 22);
        EXPECT_EQ(ring->rect.y, clicks[i][1] - 22);
        const auto* badge = std::get_if<core::StepObj>(&doc.objects[1].kind);
        ASSERT_TRUE(badge);
        // Step numbers start at 1, the loop at 0.
        EXPECT_EQ(badge->value, i + 1);
        if (i == 1) continue;
        const auto* label = std::get_if<core::TextObj>(&doc.objects[2].kind);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text, "Click in Files");
    }
    ASSERT_FALSE(r.app->toasts.empty());
    EXPECT_EQ(r.app->toasts.back().text, "Step Capture: 3 steps added");
}

}  // namespace
}  // namespace qy::app::test
