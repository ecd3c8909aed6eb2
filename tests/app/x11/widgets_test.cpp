// Pill buttons, icon buttons and the icon sheet as ImGui draws them in a
// real window, read back from the framebuffer.

#include "app/shell/icons.hpp"
#include "app/shell/theme.hpp"
#include "test_apps.hpp"

#include <imgui.h>

namespace qy::app::test {
namespace {

using shell::Color32;
using shell::rgb;

// Draws pill buttons, icon buttons and the icon sheet through ImGui and compares recorded item
// boxes and framebuffer pixels with fixed figures. open_themed puts a ScriptedApp with fonts and
// theme into a 640 × 360 window, and the test then sets its on_ui, which draws the widgets in the
// frames that follow. find has boxes to return only once such a frame has been drawn, and a
// pointer move is settled before the next screenshot. body lays its ImGui window over the whole
// display from (0, 0), so cursor positions, boxes and pixels share one set of coordinates.
frame::WindowOptions themed_window(const char* title) {
    frame::WindowOptions o = small_window(title);
    o.width = 640;
    o.height = 360;
    return o;
}

// Opens a window whose app installs the fonts and a theme first.
ScriptedApp* open_themed(frame::Harness& h, const char* title, shell::UiTheme look, frame::WindowId* id) {
    // The returned unique_ptr hands the app over to the harness and raw only borrows it, so the
    // caller must not delete it or use it after the harness has gone.
    ScriptedApp* raw = nullptr;
    auto opened = h.open(themed_window(title), [&raw, look](frame::Context&) {
        shell::install_fonts();
        shell::apply(look);
        auto app = std::make_unique<ScriptedApp>();
        raw = app.get();
        return app;
    });
    EXPECT_TRUE(opened.has_value());
    *id = *opened;
    return raw;
}

// Both SetNextWindow calls have to come before Begin, because ImGui applies them to the next
// window begun. End is called whatever Begin returned, as ImGui requires.
void body(const std::function<void()>& draw) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
}

// The casts cut the fraction off, so x = 26.9 reads column 26. The point must be non-negative and
// inside the image.
core::Rgba8 px(const core::RgbaImage& img, ImVec2 p) {
    return img.pixel(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
}

TEST(PillButton, WidthHoverPressAndDisabledState) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_themed(*h, "pills", shell::UiTheme::Dark, &id);
    const Color32 grey = rgb(58, 58, 60);
    float label_capture = 0, label_open = 0;
    int clicks = 0, disabled_clicks = 0;
    bool hand = false;
    app->on_ui = [&](frame::Context&) {
        body([&] {
            // The label widths are measured inside the frame, with the bold font for the prominent
            // pill and the proportional one for "Open…", so the width checks below do not depend
            // on fixed font metrics.
            label_capture =
                shell::font(shell::bold(13))->CalcTextSizeA(13, FLT_MAX, 0, "Capture").x;
            label_open = shell::font({13, shell::Family::Proportional})
                             ->CalcTextSizeA(13, FLT_MAX, 0, "Open…")
                             .x;
            ImGui::SetCursorPos(ImVec2(20, 20));
            if (shell::pill_button("Capture", shell::k_prominent, shell::ButtonState::Enabled, 32)
                    .clicked)
                ++clicks;
            ImGui::SetCursorPos(ImVec2(20, 80));
            shell::pill_button("Open…", grey, shell::ButtonState::Enabled, 32);
            ImGui::SetCursorPos(ImVec2(20, 140));
            if (shell::pill_button("Paste", grey, shell::ButtonState::Disabled, 32).clicked)
                ++disabled_clicks;
            ImGui::SetCursorPos(ImVec2(20, 200));
            shell::pill_button("", rgb(255, 59, 49), shell::ButtonState::Enabled, 20);
            frame::note_item("empty");
        });
        // Read after the body has been drawn, so between frames it holds the cursor the latest
        // frame asked for.
        hand = ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
    };
    h->draw(2);
    auto capture = h->find(id, "Capture"), open = h->find(id, "Open…"),
         paste = h->find(id, "Paste");
    ASSERT_TRUE(capture && open && paste);
    // A prominent pill is 28 wider than its label, any other 32. The pill without a label is
    // therefore 0 + 32 wide, which shows that it got the ordinary padding although its red is
    // close to the prominent one.
    EXPECT_FLOAT_EQ(capture->box.w, label_capture + 28);
    EXPECT_FLOAT_EQ(open->box.w, label_open + 32);
    EXPECT_FLOAT_EQ(capture->box.h, 32);
    auto empty = h->find(id, "");
    ASSERT_TRUE(empty);
    EXPECT_FLOAT_EQ(empty->box.w, 32) << "not prominent: one channel differs";

    // Resting fills; the disabled pill at 40 % over the window fill.
    auto shot = *h->screenshot(id);
    // Six pixels in and half of the 32 px height down lies inside the rounded end and left of the
    // label, so the sample is pure fill without any text.
    const ImVec2 edge_of_open(open->box.x + 6, open->box.y + 16);
    EXPECT_EQ(px(shot, edge_of_open), (core::Rgba8{58, 58, 60, 255}));
    const core::Rgba8 dim = px(shot, ImVec2(paste->box.x + 6, paste->box.y + 16));
    // 0.4 × 58 + 0.6 × 44 ≈ 49.6
    EXPECT_NEAR(dim.r, 50, 1);

    // Hovered: +14 in dark visuals.
    h->move(id, open->box.x + 6, open->box.y + 16);
    h->settle();
    shot = *h->screenshot(id);
    EXPECT_EQ(px(shot, edge_of_open), (core::Rgba8{72, 72, 74, 255}));
    // Hovering the disabled pill changes nothing and shows no hand.
    h->move(id, paste->box.x + 6, paste->box.y + 16);
    h->settle();
    shot = *h->screenshot(id);
    // If the hover step were applied here too, the red channel would be 0.4 × 72 + 0.6 × 44 ≈ 55,
    // outside the tolerance of 1.
    EXPECT_NEAR(px(shot, ImVec2(paste->box.x + 6, paste->box.y + 16)).r, 50, 1);
    EXPECT_FALSE(hand);
    h->click(id, paste->box.x + 6, paste->box.y + 16);
    EXPECT_EQ(disabled_clicks, 0);

    // Pressed: × 0.85 while the button is down, alpha included, so the
    // window fill (44, 44, 46) shows through: 217 + 44 × 38/255 ≈ 224.
    const ImVec2 on_capture(capture->box.x + 5, capture->box.y + 16);
    h->move(id, on_capture.x, on_capture.y);
    h->settle();
    // The same flag was false over the disabled pill, so the hand follows the enabled state and
    // not just the pointer being over a pill.
    EXPECT_TRUE(hand);
    h->press(id, on_capture.x, on_capture.y);
    h->settle();
    shot = *h->screenshot(id);
    EXPECT_EQ(px(shot, on_capture), (core::Rgba8{224, 57, 48, 255}));
    h->release(id, on_capture.x, on_capture.y);
    h->settle();
    // The button was held over settled frames, yet press and release together count as one click.
    EXPECT_EQ(clicks, 1);
}

TEST(IconButton, SelectedAndHoveredColoursInLightVisuals) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_themed(*h, "icon buttons", shell::UiTheme::Light, &id);
    app->on_ui = [&](frame::Context&) {
        body([] {
            ImGui::SetCursorPos(ImVec2(20, 20));
            shell::icon_button(shell::tool_icon(0), shell::ButtonLook::Selected, "Select", 40);
            ImGui::SetCursorPos(ImVec2(80, 20));
            shell::icon_button(shell::Icon::Plus, shell::ButtonLook::Plain, "", 40);
        });
    };
    h->draw(2);
    // The second button has an empty tooltip, so there is no text to find it by; it is looked up
    // as "icon 51" instead.
    auto selected = h->find(id, "Select"), plain = h->find(id, "icon 51");
    ASSERT_TRUE(selected && plain);
    auto shot = *h->screenshot(id);
    // Background corner area (inside the rounding) and the icon's accent.
    EXPECT_EQ(px(shot, ImVec2(selected->box.x + 4, selected->box.bottom() - 8)),
              (core::Rgba8{209, 209, 214, 255}));
    // The icon's exact place in the box is left open: one pixel of the full accent colour anywhere
    // is enough. Blended edge pixels do not match, as the comparison is exact.
    bool accent = false;
    for (float y = selected->box.y; y < selected->box.bottom(); ++y)
        for (float x = selected->box.x; x < selected->box.right(); ++x)
            accent |= px(shot, ImVec2(x, y)) == core::Rgba8{10, 132, 255, 255};
    EXPECT_TRUE(accent);
    // Unselected and not hovered: the window fill shows through.
    EXPECT_EQ(px(shot, ImVec2(plain->box.x + 3, plain->box.y + 3)),
              (core::Rgba8{246, 246, 248, 255}));
    // Half-way down the 40 px button the left edge is straight, so 3 px in is already background,
    // clear of the rounded corners.
    h->move(id, plain->box.x + 3, plain->box.y + 20);
    h->settle();
    shot = *h->screenshot(id);
    EXPECT_EQ(px(shot, ImVec2(plain->box.x + 3, plain->box.y + 20)),
              (core::Rgba8{222, 222, 226, 255}));
    EXPECT_FALSE(h->find(id, "")) << "an empty tooltip records no label";
}

TEST(Icons, ImGuiSheetOfEveryIcon) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_themed(*h, "icon sheet", shell::UiTheme::Dark, &id);
    app->on_ui = [](frame::Context&) {
        // The background list needs no ImGui window and takes display coordinates, so the
        // positions below are also the pixels read back.
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        shell::DrawListPainter painter(list);
        // Sixteen 40 px cells fill the 640 px width. A 14 px icon is centred by 13 and a 28 px one
        // by 6, the large sheet starting 160 lower. Icon 51 is in column 3, row 3: small at (133,
        // 133), large at (126, 286). The 160 px hold four rows, so a 65th icon would draw its
        // small copy over the large sheet.
        for (int i = 0; i < shell::k_icon_count; ++i) {
            const float x = static_cast<float>((i % 16) * 40),
                        y = static_cast<float>((i / 16) * 40);
            shell::paint(painter, x + 13, y + 13, 14, 14, static_cast<shell::Icon>(i),
                         rgb(242, 242, 242));
            shell::paint(painter, x + 6, y + 166, 28, 28, static_cast<shell::Icon>(i),
                         rgb(242, 242, 242));
        }
    };
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    ASSERT_TRUE(
        frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "icon_sheet_imgui.png")
            .has_value());
    // Every 28-pt cell has some light ink.
    for (int i = 0; i < shell::k_icon_count; ++i) {
        SCOPED_TRACE(i);
        // Counts pixels whose red is above 120, about half of the ink's 242, so faint edge pixels
        // are left out. At least 6 of the cell's 784 must pass.
        int lit = 0;
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 28; ++x)
                lit += shot->pixel(static_cast<std::uint32_t>((i % 16) * 40 + 6 + x),
                                   static_cast<std::uint32_t>((i / 16) * 40 + 166 + y))
                           .r > 120;
        EXPECT_GT(lit, 5);
    }
}

}  // namespace
}  // namespace qy::app::test
