// The canvas view's geometry: fitting, zooming about the pointer, the image
// origin, the eyedropper's pick and when the effects preview shows.

#include "app/editor/canvas.hpp"

#include <gtest/gtest.h>

namespace qy::app::editor {
namespace {

// Checks the canvas arithmetic on plain documents, with no window. Each test sets zoom, pan or
// editing state directly on an EditorDoc and compares what the canvas functions return or write
// back into it. Zoom counts device pixels per image pixel, while pan, pointer and canvas size are
// in points, so the scale on screen is zoom / ppp.
EditorDoc doc_of(std::uint32_t w, std::uint32_t h) {
    return EditorDoc(core::Document::create(QY_MUST(core::RgbaImage::create(w, h))));
}

// The expected values fit a margin of 40 points in all per axis, which leaves 960 by 560 here. The
// strip gives 960 / 5000 = 0.192, and with two device pixels to a point 960 * 2 / 4000 = 0.48.
// FitIfLarger stops at 1, while ActualSize goes up to 960 / 96 = 10.
TEST(CanvasFit, FitsIntoTheCanvasWithMarginsCapsAndFloors) {
    struct Case {
        const char* name;
        float w, h;
        ImVec2 canvas;
        float ppp;
        shell::ZoomOnOpen mode;
        float expected;
    } cases[] = {
        {"wide strip", 5000, 100, {1000, 600}, 1, shell::ZoomOnOpen::FitIfLarger, 0.192f},
        {"fits: one to one", 300, 200, {1000, 600}, 1, shell::ZoomOnOpen::FitIfLarger, 1.0f},
        {"fits on HiDPI: one device pixel", 300, 200, {1000, 600}, 2, shell::ZoomOnOpen::FitIfLarger, 1.0f},
        {"actual size enlarges", 96, 56, {1000, 600}, 1, shell::ZoomOnOpen::ActualSize, 10.0f},
        {"never below 0.02", 200000, 100, {1000, 600}, 1, shell::ZoomOnOpen::FitIfLarger, 0.02f},
        {"points to device pixels", 4000, 2000, {1000, 600}, 2, shell::ZoomOnOpen::FitIfLarger, 0.48f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fit_zoom(c.w, c.h, c.canvas, c.ppp, c.mode), c.expected, 1e-5) << c.name;
}

TEST(CanvasZoom, KeepsTheImagePointUnderThePointerAndClamps) {
    const ImVec2 centre(500, 300);
    for (const float ppp : {1.0f, 1.5f, 2.0f}) {
        EditorDoc d = doc_of(3840, 2160);
        d.zoom = 0.3f;
        d.pan = {17, -9};
        const ImVec2 pointer(712, 133);
        auto image_point = [&] {
            // Unsnapped origin: the pure relation the zoom keeps.
            const float s = d.zoom / ppp;
            const float ox = centre.x + d.pan.x - s * 3840 / 2, oy = centre.y + d.pan.y - s * 2160 / 2;
            return core::Point{(pointer.x - ox) / s, (pointer.y - oy) / s};
        };
        const core::Point before = image_point();
        // The pointer is off centre, so pan has to change with the zoom. At ppp 1 it lies 212
        // points right of the centre, and pan.x goes from 17 to 212 - 1.7 * (212 - 17) = -119.5.
        zoom_about(d, 1.7f, pointer, centre, ppp);
        const core::Point after = image_point();
        EXPECT_NEAR(after.x, before.x, 1e-2) << ppp;
        EXPECT_NEAR(after.y, before.y, 1e-2) << ppp;
        zoom_about(d, 1 / 1.7f, pointer, centre, ppp);
        EXPECT_NEAR(d.zoom, 0.3f, 1e-5);
        EXPECT_NEAR(d.pan.x, 17, 1e-3);
        EXPECT_NEAR(d.pan.y, -9, 1e-3);
    }
    EditorDoc d = doc_of(100, 100);
    d.zoom = 32;
    // 32 is the upper limit: 32 * 1.25 = 40 is cut back to 32. Pan must follow the zoom really
    // applied, not the factor asked for, or the image would slide at the limit.
    zoom_about(d, 1.25f, {10, 10}, centre, 1);
    EXPECT_EQ(d.zoom, 32.0f);
    EXPECT_EQ(d.pan, (core::Point{}));  // nothing moves when the zoom cannot change
    d.zoom = 0.021f;
    zoom_about(d, 0.5f, {10, 10}, centre, 1);
    EXPECT_EQ(d.zoom, 0.02f);
}

TEST(CanvasOrigin, SnapsToWholeDevicePixels) {
    EditorDoc d = doc_of(101, 51);
    d.zoom = 1;
    d.pan = {0.3f, 0.2f};
    // The unrounded origin is (449.8, 274.7), which snaps to (450, 275).
    const ImVec2 o1 = image_origin(d, {500, 300}, 1);
    EXPECT_EQ(o1.x, std::round(500 + 0.3f - 50.5f));
    EXPECT_EQ(o1.y, std::round(300 + 0.2f - 25.5f));
    // With two device pixels to a point, half points are allowed, so the doubled value must be
    // whole.
    const ImVec2 o2 = image_origin(d, {500, 300}, 2);
    EXPECT_EQ(o2.x * 2, std::round(o2.x * 2));
    EXPECT_EQ(o2.y * 2, std::round(o2.y * 2));
}

TEST(CanvasEyedropper, PicksOpaqueColoursInsideOnly) {
    auto image = QY_MUST(core::RgbaImage::create(4, 3));
    image.set_pixel(2, 1, {10, 20, 30, 40});
    struct Case {
        core::Point at;
        std::optional<core::Color> expected;
    } cases[] = {
        {{2.9f, 1.1f}, core::Color{10, 20, 30, 255}},
        {{0, 0}, core::Color{0, 0, 0, 255}},
        {{-0.5f, 1}, std::nullopt},
        {{4, 1}, std::nullopt},
        {{1, 3}, std::nullopt},
        {{NAN, 1}, std::nullopt},
    };
    // Coordinates round down, so (2.9, 1.1) reads pixel (2, 1), and its alpha of 40 becomes 255.
    // The right and bottom edges are exclusive, and -0.5 must not be cut to 0.
    for (const Case& c : cases) EXPECT_EQ(pick_color(image, c.at), c.expected) << c.at.x << "," << c.at.y;
}

TEST(CanvasPreview, HiddenDuringAGestureATextEditOrACrop) {
    struct Case {
        const char* name;
        bool effect, interaction, text_edit, crop, shown;
    } cases[] = {
        {"idle with an effect", true, false, false, false, true},
        {"no effect", false, false, false, false, false},
        {"dragging", true, true, false, false, false},
        {"editing text", true, false, true, false, false},
        {"cropping", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        EditorDoc d = doc_of(10, 10);
        if (c.effect) d.document.effects.push_back(core::Effect{});
        if (c.interaction) d.interaction = Interaction{};
        if (c.text_edit) d.text_edit = TextEditState{};
        if (c.crop) d.crop = core::Rect{0, 0, 5, 5};
        EXPECT_EQ(shows_effects_preview(d), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace qy::app::editor
