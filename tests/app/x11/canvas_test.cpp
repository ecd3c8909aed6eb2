// The canvas view in a real window: a 4K capture with annotations and a
// shadow effect, fitted and at 400 %, written as screenshots to look at.

#include "app/editor/canvas.hpp"
#include "app/frame/panels.hpp"
#include "test_apps.hpp"

#include <imgui.h>

#include <chrono>
#include <thread>

namespace qy::app::test {
namespace {

constexpr std::uint32_t k_w = 3840, k_h = 2160;
// A block of one-pixel checks whose sharpness shows at 400 %.
constexpr std::uint32_t k_fine_x = 1900, k_fine_y = 1060, k_fine = 64;

core::Rgba8 fine_check(std::uint32_t x, std::uint32_t y) {
    return ((x + y) & 1) ? core::Rgba8{250, 250, 250, 255} : core::Rgba8{20, 20, 20, 255};
}

core::Document capture_4k() {
    auto image = QY_MUST(core::RgbaImage::create(k_w, k_h));
    for (std::uint32_t y = 0; y < k_h; ++y)
        for (std::uint32_t x = 0; x < k_w; ++x) {
            const bool fine = x >= k_fine_x && x < k_fine_x + k_fine && y >= k_fine_y &&
                              y < k_fine_y + k_fine;
            image.set_pixel(x, y,
                            fine ? fine_check(x, y)
                                 : core::Rgba8{static_cast<std::uint8_t>(x * 255 / k_w), 90,
                                               static_cast<std::uint8_t>(y * 255 / k_h), 255});
        }
    core::Document d = core::Document::create(std::move(image));
    for (int i = 0; i < 12; ++i) {
        core::ShapeObj s;
        s.rect = {200.0f + i * 280.0f, 300.0f + (i % 3) * 400.0f, 220, 160};
        s.stroke = core::Stroke{};
        s.stroke->color = core::Color{255, 59, 48, 255};
        s.stroke->width = 8;
        core::Object o;
        o.kind = s;
        d.add_object(o);
    }
    core::TextObj t;
    t.rect = {300, 1700, 1400, 200};
    t.text = "Quillotype canvas at 4K";
    t.style.font.size = 120;
    t.style.color = {255, 255, 255, 255};
    core::Object text;
    text.kind = t;
    d.add_object(text);
    core::Effect::Shadow shadow;
    shadow.color = {0, 0, 0, 255};
    shadow.opacity = 0.6f;
    shadow.offset_x = 30;
    shadow.offset_y = 30;
    shadow.blur = 40;
    d.effects.push_back(core::Effect(shadow));
    return d;
}

TEST(CanvasView, FourKCaptureFittedAndAtFourHundredPercent) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    frame::WindowOptions o = small_window("canvas");
    o.width = 1280;
    o.height = 800;
    ScriptedApp* app = open_scripted(*h, o, &id);
    ASSERT_TRUE(app);
    editor::EditorDoc doc(capture_4k());
    editor::CanvasShared shared;
    shell::Settings settings;
    std::vector<vocabulary::Action> actions;
    ImVec2 canvas_pos, canvas_size;
    float ppp = 1;
    app->on_ui = [&](frame::Context& c) {
        ppp = c.pixels_per_point();
        frame::PanelOptions po;
        po.padding = ImVec2(0, 0);
        frame::begin_central_panel("central", po);
        canvas_pos = ImGui::GetWindowPos();
        canvas_size = ImGui::GetWindowSize();
        editor::canvas_ui(c, canvas_pos, canvas_size, doc, settings, core::Tool::Arrow, shared,
                          actions);
        frame::end_panel();
    };

    // Fitted: the preview of the shadow effect is built off the GUI thread
    // and shows once it is back.
    // The worker's time depends on the machine's load; the cap only keeps a
    // broken rebuild from hanging the run.
    for (int i = 0; i < 6000 && doc.fx_revision != doc.document.revision(); ++i) {
        h->settle(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the effects worker has no signal
    }
    ASSERT_EQ(doc.fx_revision, doc.document.revision()) << "the effects preview never arrived";
    EXPECT_FALSE(doc.fit_pending);
    EXPECT_NEAR(doc.zoom, editor::fit_zoom(k_w, k_h, canvas_size, ppp, shell::ZoomOnOpen::FitIfLarger), 1e-5);
    EXPECT_GT(doc.fx_offset.x, 0) << "the shadow grows the preview";
    auto fitted = h->screenshot(id);
    ASSERT_TRUE(fitted.has_value()) << fitted.error().to_string();
    ASSERT_TRUE(frame::write_png(*fitted, std::string(QY_BUILD_DIR) + "/canvas-4k-fit.png").has_value());
    // The image's centre shows the picture (minified through mipmaps: the
    // fine block averages to mid grey rather than aliasing to one extreme).
    const ImVec2 centre(canvas_pos.x + canvas_size.x / 2, canvas_pos.y + canvas_size.y / 2);
    const core::Point fine_centre{k_fine_x + k_fine / 2.0f, k_fine_y + k_fine / 2.0f};
    const float s = doc.zoom / ppp;
    const ImVec2 origin = editor::image_origin(doc, centre, ppp);
    const auto fx = static_cast<std::uint32_t>((origin.x + s * fine_centre.x) * ppp);
    const auto fy = static_cast<std::uint32_t>((origin.y + s * fine_centre.y) * ppp);
    const core::Rgba8 avg = fitted->pixel(fx, fy);
    EXPECT_GT(avg.r, 80);
    EXPECT_LT(avg.r, 190);

    // 400 %, the fine block at the canvas centre: each image pixel is a
    // sharp 4 × 4 device-pixel square.
    doc.zoom = 4;
    const float s4 = doc.zoom / ppp;
    doc.pan = {s4 * (k_w / 2.0f - fine_centre.x), s4 * (k_h / 2.0f - fine_centre.y)};
    auto zoomed = h->screenshot(id);
    ASSERT_TRUE(zoomed.has_value()) << zoomed.error().to_string();
    ASSERT_TRUE(frame::write_png(*zoomed, std::string(QY_BUILD_DIR) + "/canvas-4k-400.png").has_value());
    const ImVec2 o4 = editor::image_origin(doc, centre, ppp);
    int checked = 0;
    for (std::uint32_t iy = k_fine_y + 20; iy < k_fine_y + 24; ++iy)
        for (std::uint32_t ix = k_fine_x + 20; ix < k_fine_x + 24; ++ix) {
            const core::Rgba8 want = fine_check(ix, iy);
            for (std::uint32_t dy = 0; dy < 4; ++dy)
                for (std::uint32_t dx = 0; dx < 4; ++dx) {
                    const auto px = static_cast<std::uint32_t>(std::lround(o4.x * ppp + ix * 4.0f)) + dx;
                    const auto py = static_cast<std::uint32_t>(std::lround(o4.y * ppp + iy * 4.0f)) + dy;
                    const core::Rgba8 got = zoomed->pixel(px, py);
                    EXPECT_NEAR(got.r, want.r, 3) << ix << "," << iy << " +" << dx << "," << dy;
                    ++checked;
                }
        }
    EXPECT_EQ(checked, 256);

    // A gesture hides the effects: the preview's shadow to the lower right of
    // the picture goes.
    doc.fit_pending = true;
    doc.interaction = editor::Interaction{};
    // The document's own tiles came in behind the preview, some per frame.
    for (int i = 0; i < 500 && !doc.doc_tiles.complete(); ++i) h->settle(2);
    EXPECT_TRUE(doc.doc_tiles.complete());
    auto dragging = h->screenshot(id);
    ASSERT_TRUE(dragging.has_value());
    ASSERT_TRUE(frame::write_png(*dragging, std::string(QY_BUILD_DIR) + "/canvas-4k-dragging.png").has_value());
    EXPECT_EQ(doc.fx_revision, doc.document.revision());
    EXPECT_TRUE(actions.empty());
}

TEST(CanvasView, EyedropperPressPicksOpaqueColourOrNothingOutside) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    frame::WindowOptions o = small_window("eyedropper");
    ScriptedApp* app = open_scripted(*h, o, &id);
    ASSERT_TRUE(app);
    auto image = QY_MUST(core::RgbaImage::create(100, 60));
    image.fill({200, 100, 50, 128});
    editor::EditorDoc doc(core::Document::create(std::move(image)));
    editor::CanvasShared shared;
    bool waiting = true;
    std::vector<std::optional<core::Color>> finished;
    shared.eyedropper_pending = [&] { return waiting; };
    shared.finish_eyedropper = [&](std::optional<core::Color> c) {
        finished.push_back(c);
        waiting = false;
    };
    bool tool_pressed = false;
    shared.tools.press = [&](editor::EditorDoc&, core::Tool, const editor::CanvasTools::Pointer&,
                             std::vector<vocabulary::Action>&) { tool_pressed = true; };
    shell::Settings settings;
    std::vector<vocabulary::Action> actions;
    app->on_ui = [&](frame::Context& c) {
        frame::PanelOptions po;
        po.padding = ImVec2(0, 0);
        frame::begin_central_panel("central", po);
        editor::canvas_ui(c, ImGui::GetWindowPos(), ImGui::GetWindowSize(), doc, settings,
                          core::Tool::Arrow, shared, actions);
        frame::end_panel();
    };
    h->settle();
    // 100 × 60 fits a 400 × 300 window at 1:1, centred.
    h->move(id, 200, 150);
    h->settle();
    ASSERT_TRUE(doc.hover_pos.has_value());
    EXPECT_TRUE(doc.eyedropper_image.has_value());
    h->click(id, 200, 150);
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0].has_value());
    EXPECT_NEAR(finished[0]->r, 200, 1);  // through premultiplied alpha 128
    EXPECT_NEAR(finished[0]->g, 100, 1);
    EXPECT_EQ(finished[0]->a, 255) << "picked colours are opaque";
    EXPECT_FALSE(tool_pressed) << "the press only picks";
    h->settle();
    EXPECT_FALSE(doc.eyedropper_image.has_value()) << "dropped once the pick ends";

    waiting = true;
    h->click(id, 10, 10);  // on the canvas, outside the picture
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_FALSE(finished[1].has_value());

    // Without the eyedropper the press goes to the tools.
    h->click(id, 200, 150);
    EXPECT_TRUE(tool_pressed);
}

}  // namespace
}  // namespace qy::app::test
