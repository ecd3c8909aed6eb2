// A step capture as a user makes it from the main window: Capture ▸ "Step
// Capture", three clicks on another program's window, "■ Finish" on the
// helper's small window, and one document per click open in the editor
// with the click ringed, its number and "Click in {title}".

#include "app_fixture.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "support/wait.hpp"

#include <array>
#include <cstring>
#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::window_geometry;

constexpr const char* k_steps_window = "Quillotype Step Capture";

TEST(StepCaptureEndToEnd, CaptureMenuThreeClicksAndFinishOpenThreeMarkedSteps) {
    ::setenv("QUILLOTYPE_LOG", "off", 1);
    const qy::test::Records records;
    // The program the steps are made in: known pixels and a known title.
    auto client = qy::capture::test::start_client(
        {"--window", "100", "100", "600", "400", "--pattern", "--net-name", "Workflow"});
    ASSERT_TRUE(client);
    AppRun app;
    app.controller = std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(app.start({}, false, [](shell::Settings& s) {
        s.hide_while_capturing = true;
        s.show_capture_help = false;
    }));
    app.frame(2);
    ASSERT_TRUE(app.app->model.tabs.items.empty());

    app.click("menu:Capture");
    app.click("Step Capture");
    // The helper's window, drawn and its session watching the button.
    std::optional<std::array<int, 4>> g;
    ASSERT_TRUE(pump_until(app, [&] { return (g = window_geometry(k_steps_window)).has_value(); }))
        << "the step capture did not start";
    ASSERT_TRUE(records.wait("looked step-capture")) << "the step session never looked at the button";
    EXPECT_FALSE(frame::Context(app.h->window(app.id)).visible()) << "hidden while capturing";

    // Each click held until the session has seen it go down and up: its
    // step is taken by then. All three are on the fixture, away from the
    // helper's window in the top right corner.
    const std::array<std::array<float, 2>, 3> clicks{{{200, 150}, {400, 300}, {650, 450}}};
    for (const auto& c : clicks)
        ASSERT_TRUE(qy::test::held_click(records, static_cast<int>(c[0]), static_cast<int>(c[1]),
                                         "step-capture"));
    // "■ Finish" sits at the left of the window's button row.
    ASSERT_TRUE(qy::test::window_click(records, k_steps_window, (*g)[0] + 40, (*g)[1] + 70));
    ASSERT_TRUE(pump_until(app, [&] { return app.app->model.tabs.items.size() == 3; }))
        << "the steps did not arrive";

    const auto& tabs = app.app->model.tabs;
    EXPECT_EQ(tabs.active, 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto* step = std::get_if<model::EditorDoc>(&tabs.items[i]);
        ASSERT_NE(step, nullptr);
        const auto& doc = step->document;
        EXPECT_EQ(doc.meta.capture_type, core::CaptureType::StepCapture);
        EXPECT_EQ(doc.meta.window_title, "Step Capture \u2014 Step " + std::to_string(i + 1));
        // The whole monitor, with the fixture's pattern under the click.
        ASSERT_EQ(doc.base.width(), 1920u);
        const auto x = static_cast<std::uint32_t>(clicks[i][0]), y = static_cast<std::uint32_t>(clicks[i][1]);
        const auto want = qy::capture::test::pattern_at(x - 100, y - 100);
        const auto got = doc.base.image().pixel(x, y);
        EXPECT_EQ((std::array{got.r, got.g, got.b}), (std::array{want[0], want[1], want[2]}));
        // The ring round the click, the step's number, the window's title.
        ASSERT_EQ(doc.objects.size(), 3u);
        const auto* ring = std::get_if<core::ShapeObj>(&doc.objects[0].kind);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->rect.x, clicks[i][0] - 22);
        EXPECT_EQ(ring->rect.y, clicks[i][1] - 22);
        const auto* badge = std::get_if<core::StepObj>(&doc.objects[1].kind);
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->value, i + 1);
        const auto* label = std::get_if<core::TextObj>(&doc.objects[2].kind);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, "Click in Workflow");
        EXPECT_TRUE(step->library_id.has_value()) << "stored in the library";
    }
    ASSERT_FALSE(app.app->model.toasts.empty());
    EXPECT_EQ(app.app->model.toasts.back().text, "Step Capture: 3 steps added");
    EXPECT_TRUE(frame::Context(app.h->window(app.id)).visible()) << "shown again";
    app.h->settle();
    if (auto shot = app.h->screenshot(app.id))
        (void)frame::write_png(*shot, fs::path(QY_BUILD_DIR) / "step-capture-opened.png");
}

}  // namespace
}  // namespace qy::app::test
