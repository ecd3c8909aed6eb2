// What windows share and what each owns: one font atlas, per-window UI state
// freed with the window, one window pacing the frame, work posted to the GUI
// thread, and windows opened from inside another window's frame.

#include "app/frame/panels.hpp"
#include "app/frame/ui_state.hpp"
#include "app/frame/window.hpp"
#include "app/frame/window_system.hpp"
#include "app/shell/theme.hpp"
#include "test_apps.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <thread>

extern "C" {
unsigned long glfwGetX11Window(GLFWwindow* window);
}

namespace qy::app::test {
namespace {

// A window as the program's own open: fonts, a theme, panels and a
// recorded widget, all of which leave per-window state behind.
struct ThemedApp final : frame::App {
    shell::UiTheme look;
    explicit ThemedApp(shell::UiTheme t) : look(t) {
        shell::install_fonts();
        shell::apply(look);
    }
    void ui(frame::Context&) override {
        frame::begin_side_panel("side", frame::Side::Left, 120);
        shell::push_font(shell::bold(15));
        ImGui::TextUnformatted("Side");
        ImGui::PopFont();
        frame::note_item("side text");
        frame::end_panel();
        frame::begin_central_panel();
        ImGui::Button("Central");
        frame::note_item("Central");
        frame::end_panel();
    }
};

TEST(Windows, FiftyOpenAndCloseSharingOneAtlasAndFreeingTheirState) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    // One window stays open the whole time, as the main window does.
    auto main_id = h->open(small_window("main"),
                           [](frame::Context&) { return std::make_unique<ThemedApp>(shell::UiTheme::Dark); });
    ASSERT_TRUE(main_id.has_value()) << main_id.error().to_string();
    h->draw(2);
    ImFontAtlas& atlas = h->frame().font_atlas();
    const int fonts = atlas.Fonts.Size;
    ASSERT_GT(fonts, 1);

    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const shell::UiTheme look = i % 2 ? shell::UiTheme::Light : shell::UiTheme::Dark;
        auto id = h->open(small_window("dialog", 420, 0),
                          [look](frame::Context&) { return std::make_unique<ThemedApp>(look); });
        ASSERT_TRUE(id.has_value()) << id.error().to_string();
        ImGuiContext* ctx = h->imgui(*id);
        ImGui::SetCurrentContext(ctx);
        EXPECT_EQ(ImGui::GetIO().Fonts, &atlas) << "every window draws from the one atlas";
        EXPECT_EQ(shell::current().dark, look == shell::UiTheme::Dark)
            << "a new window never sees an earlier window's visuals";
        EXPECT_TRUE(frame::recorded_items(ctx).empty());
        h->draw();
        EXPECT_TRUE(h->find(*id, "Central").has_value());
        h->request_close(*id);
        h->settle();
        ASSERT_EQ(h->frame().window(*id), nullptr);
    }
    // Nothing was added to or rebuilt in the atlas, and the main window
    // still draws with the fonts it has.
    EXPECT_EQ(atlas.Fonts.Size, fonts);
    ImGui::SetCurrentContext(h->imgui(*main_id));
    EXPECT_TRUE(shell::current().dark);
    EXPECT_EQ(ImGui::GetIO().FontDefault, shell::font({13, shell::Family::Proportional}));
    auto shot = h->screenshot(*main_id);
    ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
    EXPECT_TRUE(h->find(*main_id, "side text").has_value());
}

// The window's pixel at (x, y) as the X server shows it: B, G, R.
std::array<int, 3> server_pixel(GLFWwindow* window, int x, int y) {
    std::array<int, 3> out{-1, -1, -1};
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    const auto xwindow = static_cast<xcb_window_t>(glfwGetX11Window(window));
    auto* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xwindow, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr);
    if (image && xcb_get_image_data_length(image) >= 3) {
        const std::uint8_t* p = xcb_get_image_data(image);
        out = {p[0], p[1], p[2]};
    }
    std::free(image);
    xcb_disconnect(c);
    return out;
}

// A window drawn while hidden, whose shared image the server mapped ahead,
// shows its frames as before: the server's reading of it leaves the
// renderer's own attachment and the pixels in place, frame after frame.
TEST(Windows, SharedImagesMappedAheadStillCarryTheFramesShown) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowOptions options = small_window("hidden ahead", 40, 40);
    options.visible = false;
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, options, &id);
    ASSERT_NE(app, nullptr);
    ImU32 fill = IM_COL32(10, 200, 30, 255);
    app->on_ui = [&fill](frame::Context& c) {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(c.width(), c.height()), fill);
    };
    h->frame().prime_window(id);
    frame::map_shared_images_in_server();
    // Twice: a second call finds the segments mapped already.
    frame::map_shared_images_in_server();
    h->frame().show_window(id);
    GLFWwindow* window = h->window(id).glfw();
    for (const ImU32 colour : {IM_COL32(10, 200, 30, 255), IM_COL32(220, 40, 90, 255)}) {
        fill = colour;
        h->draw(2);
        frame::sync_window_system();
        const auto got = server_pixel(window, 200, 150);
        const std::array<int, 3> want{static_cast<int>((colour >> IM_COL32_B_SHIFT) & 0xFF),
                                      static_cast<int>((colour >> IM_COL32_G_SHIFT) & 0xFF),
                                      static_cast<int>((colour >> IM_COL32_R_SHIFT) & 0xFF)};
        EXPECT_EQ(got, want);
    }
}

TEST(Windows, UiStateBelongsToItsContext) {
    struct Counter {
        int value = 0;
    };
    ImGuiContext* a = ImGui::CreateContext();
    ImGuiContext* b = ImGui::CreateContext();
    frame::ui_state<Counter>(a).value = 7;
    EXPECT_EQ(frame::ui_state<Counter>(b).value, 0);
    ImGui::DestroyContext(a);
    // A context made after the first one is gone (often at its address)
    // starts empty.
    ImGuiContext* c = ImGui::CreateContext();
    EXPECT_EQ(frame::ui_state<Counter>(c).value, 0);
    ImGui::DestroyContext(c);
    ImGui::DestroyContext(b);
}

TEST(Pacing, OnlyOneWindowWaitsForTheDisplayInEachPass) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    open_scripted(*h, small_window("a"));
    open_scripted(*h, small_window("b", 420, 0));
    frame::WindowOptions hidden = small_window("hidden", 840, 0);
    hidden.visible = false;
    open_scripted(*h, hidden);
    const auto before = h->frame().stats();
    h->draw(4);
    const auto after = h->frame().stats();
    EXPECT_EQ(after.frames - before.frames, 12u);
    EXPECT_EQ(after.vsync_swaps - before.vsync_swaps, 4u);
}

TEST(Post, RunsOnTheGuiThreadAtTheStartOfTheNextPassFromEightThreads) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("post"), &id);
    h->settle();
    const auto gui = std::this_thread::get_id();
    constexpr int k_threads = 8, k_each = 500;
    // Touched only by posted work, without a lock: work run anywhere but
    // the GUI thread shows in the counts (and to AddressSanitizer).
    int ran = 0, off_thread = 0, out_of_order = 0, late = 0;
    int last_seen[k_threads];
    std::fill(std::begin(last_seen), std::end(last_seen), -1);
    const int frames_before = app->frames;
    std::vector<std::thread> threads;
    const frame::GuiHandle handle = h->frame().handle();
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i)
                handle.post([&, t, i] {
                    ++ran;
                    if (std::this_thread::get_id() != gui) ++off_thread;
                    if (last_seen[t] != i - 1) ++out_of_order;
                    last_seen[t] = i;
                    if (app->frames != frames_before) ++late;
                });
        });
    for (auto& t : threads) t.join();
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(ran, k_threads * k_each);
    EXPECT_EQ(off_thread, 0);
    EXPECT_EQ(out_of_order, 0) << "one thread's posts run in the order it posted them";
    EXPECT_EQ(late, 0) << "posted work runs before the windows draw";
    EXPECT_EQ(app->frames, frames_before + 1) << "a post redraws the windows";

    // Work posted by posted work runs one pass later.
    int second = 0;
    h->frame().post([&] { h->frame().post([&] { ++second; }); });
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(second, 0);
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(second, 1);
}

TEST(Post, WakesARunningLoopAndIsIgnoredOnceTheFrameIsGone) {
    frame::GuiHandle handle;
    {
        auto h = make_harness();
        ASSERT_TRUE(h);
        open_scripted(*h, small_window("run"));
        handle = h->frame().handle();
        bool quit_ran = false;
        // The loop sleeps with nothing to do until the post arrives.
        std::thread poster([&] {
            handle.post([&] {
                quit_ran = true;
                h->frame().quit();
            });
        });
        ASSERT_TRUE(h->frame().run().has_value());
        poster.join();
        EXPECT_TRUE(quit_ran);
    }
    bool ran = false;
    handle.post([&] { ran = true; });
    handle.wake();
    EXPECT_FALSE(ran);
}

TEST(OpenWindow, FromInsideAFrameOpensAtOnceAndReportsFailure) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("opener"), &id);
    h->settle();
    std::optional<Result<frame::WindowId>> opened, refused;
    ImGuiContext* after_open = nullptr;
    app->on_ui = [&](frame::Context& c) {
        if (opened) return;
        opened = c.frame().open_window(small_window("child", 420, 0), [](frame::Context&) {
            return std::make_unique<ScriptedApp>();
        });
        refused = c.frame().open_window(small_window("broken", 840, 0),
                                        [](frame::Context&) { return nullptr; });
        after_open = ImGui::GetCurrentContext();
        // The caller's frame goes on with its own context.
        ImGui::Button("after");
        frame::note_item("after");
    };
    h->draw();
    ASSERT_TRUE(opened && refused);
    ASSERT_TRUE(opened->has_value()) << opened->error().to_string();
    EXPECT_NE(h->frame().window(**opened), nullptr);
    EXPECT_EQ(after_open, h->imgui(id));
    EXPECT_TRUE(h->find(id, "after").has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_NE(refused->error().to_string().find("broken"), std::string::npos)
        << refused->error().to_string();
    EXPECT_EQ(h->frame().window_ids().size(), 2u);
    h->draw(2);
}

}  // namespace
}  // namespace qy::app::test
