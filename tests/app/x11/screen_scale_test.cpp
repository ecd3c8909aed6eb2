// Windows on a dense screen draw in points at the monitor's content scale,
// and full-screen windows really cover their monitor.

#include "scoped_dpi.hpp"
#include "app/frame/window.hpp"
#include "app/shell/theme.hpp"
#include "test_apps.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <xcb/xcb.h>

#include <cstring>

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qy::app::test {
namespace {

TEST(ScreenScale, TwiceTheDpiDrawsPointsAtTwoPixelsWithSharpFonts) {
    ScopedXftDpi dpi(192);
    auto h = make_harness();
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(h->frame().font_pixel_scale(), 2.0f);
    frame::WindowId id = 0;
    ScriptedApp* app = nullptr;
    auto opened = h->open(small_window("dense", 100, 100), [&](frame::Context&) {
        shell::install_fonts();
        shell::apply(shell::UiTheme::Dark);
        auto a = std::make_unique<ScriptedApp>();
        app = a.get();
        return a;
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    id = *opened;
    float width = 0, height = 0, ppp = 0, font_size = 0, baked = 0, spacing = 0;
    ImVec2 mouse;
    app->on_ui = [&](frame::Context& c) {
        width = c.width(), height = c.height(), ppp = c.pixels_per_point();
        font_size = ImGui::GetFontSize();
        baked = ImGui::GetFont()->FontSize;
        spacing = ImGui::GetStyle().ItemSpacing.x;
        mouse = ImGui::GetIO().MousePos;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Quillotype");
        ImGui::End();
    };
    h->draw(2);
    // 400 × 300 points on 800 × 600 pixels.
    EXPECT_FLOAT_EQ(ppp, 2.0f);
    EXPECT_FLOAT_EQ(width, 400.0f);
    EXPECT_FLOAT_EQ(height, 300.0f);
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(h->window(id).glfw(), &fb_w, &fb_h);
    EXPECT_EQ(fb_w, 800);
    EXPECT_EQ(fb_h, 600);
    // Text is 13 points, rasterised at 26 pixels; spacing stays in points.
    EXPECT_FLOAT_EQ(font_size, 13.0f);
    EXPECT_FLOAT_EQ(baked, 26.0f);
    EXPECT_FLOAT_EQ(spacing, 8.0f);
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width(), 800u);
    ASSERT_TRUE(frame::write_png(*shot, std::string(QY_BUILD_DIR) + "/screen-scale-2x.png").has_value());

    // A real pointer 200 × 100 pixels into the window is at (100, 50) points.
    auto [sx, sy] = h->screen_position(id);
    ASSERT_TRUE(h->x_move(sx + 200, sy + 100).has_value());
    h->draw();
    EXPECT_FLOAT_EQ(mouse.x, 100.0f);
    EXPECT_FLOAT_EQ(mouse.y, 50.0f);
}

// The X server's map state and override-redirect flag of a window.
std::pair<std::uint8_t, bool> x_attributes(GLFWwindow* w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* attrs = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(glfwGetX11Window(w))), nullptr);
    std::pair<std::uint8_t, bool> out{0xff, false};
    if (attrs) out = {attrs->map_state, attrs->override_redirect != 0};
    free(attrs);
    xcb_disconnect(c);
    return out;
}

// A full-screen window covers its monitor exactly, from its origin.
void expect_covers_its_monitor(frame::Harness& h, frame::WindowId id) {
    GLFWwindow* w = h.window(id).glfw();
    ASSERT_NE(glfwGetWindowMonitor(w), nullptr);
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetWindowMonitor(w));
    int width = 0, height = 0;
    glfwGetWindowSize(w, &width, &height);
    EXPECT_EQ(width, mode->width);
    EXPECT_EQ(height, mode->height);
    EXPECT_EQ(h.screen_position(id), (std::pair{0, 0}));
}

TEST(FullScreen, CoversTheWholeMonitorAboveEverything) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowOptions o = small_window("overlay", 10, 10);
    o.fullscreen = true;
    o.decorated = false;
    frame::WindowId id = 0;
    open_scripted(*h, o, &id);
    h->draw(2);
    expect_covers_its_monitor(*h, id);
    // Without a window manager the window is override-redirect: no panel
    // or other window is stacked over it by anyone.
    GLFWwindow* w = h->window(id).glfw();
    const auto [map_state, override_redirect] = x_attributes(w);
    EXPECT_EQ(map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(override_redirect);
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width(), static_cast<std::uint32_t>(glfwGetVideoMode(glfwGetWindowMonitor(w))->width));
}

// Opened hidden (as the capture overlay opens its windows before the screen
// is grabbed), a full-screen window must stay off the screen until shown,
// then cover its monitor as one opened visible does.
TEST(FullScreen, OpenedHiddenStaysUnmappedUntilShown) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowOptions o = small_window("hidden overlay", 10, 10);
    o.fullscreen = true;
    o.decorated = false;
    o.visible = false;
    frame::WindowId id = 0;
    open_scripted(*h, o, &id);
    h->frame().pump(frame::Frame::Redraw::Due);
    GLFWwindow* w = h->window(id).glfw();
    EXPECT_EQ(x_attributes(w).first, XCB_MAP_STATE_UNMAPPED);
    EXPECT_FALSE(h->window(id).context().visible());

    h->frame().show_window(id);
    h->draw(2);
    const auto [map_state, override_redirect] = x_attributes(w);
    EXPECT_EQ(map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(override_redirect);
    expect_covers_its_monitor(*h, id);
}

}  // namespace
}  // namespace qy::app::test
