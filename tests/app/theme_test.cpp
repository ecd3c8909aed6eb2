// The theme tables and their mapping onto ImGui's style, without a window.

#include "app/shell/theme.hpp"

#include "app/frame/colours.hpp"
#include "app/shell/palette.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace qy::app::shell {
namespace {

// Checks the theme's colour arithmetic, palettes, style mapping, fonts and pill fills against
// fixed numbers. Colours are held premultiplied and turned into straight alpha for ImGui, so many
// checks compare the packed value after that conversion. The tests that apply a theme or install
// fonts write into ImGui's current context, so they first open a scope that creates a private one
// and destroys it at the end. The other tests are plain value checks and run with no context.
struct ImGuiScope {
    ImGuiContext* ctx = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so the new one has to be selected
    // explicitly.
    ImGuiScope() { ImGui::SetCurrentContext(ctx); }
    // The style and font atlas go with the context, so no ImFont pointer may be kept beyond the
    // scope.
    ~ImGuiScope() { ImGui::DestroyContext(ctx); }
};

// Packs the float colour back to 8 bits per channel so that it compares exactly. It reads the
// current context, so a scope must be alive.
ImU32 slot(ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[c]); }

TEST(Theme, PremultipliedArithmeticRoundsHalfUp) {
    EXPECT_EQ(multiply(k_accent, 0.6f), (Color32{6, 79, 153, 153}));
    // The rounding shows later: with alpha divided out, red is 4 × 255 / 89, which gives 11, while
    // the 0.6 case gives 6 × 255 / 153 = 10.
    EXPECT_EQ(multiply(k_accent, 0.35f), (Color32{4, 46, 89, 89}));
    // Alpha is scaled with the channels: 255 × 0.85 = 216.75 gives 217, 59 gives 50.15 and so 50,
    // 48 gives 40.8 and so 41.
    EXPECT_EQ(multiply(rgb(255, 59, 48), 0.85f), (Color32{217, 50, 41, 217}));
    // ImGui wants straight alpha: premultiplied white at 24 is white at 24.
    EXPECT_EQ(to_imgui(white_alpha(24)), IM_COL32(255, 255, 255, 24));
    // With zero alpha there is no straight colour to recover, so the result must be plain zero and
    // not a division by zero.
    EXPECT_EQ(to_imgui(Color32{}), IM_COL32(0, 0, 0, 0));
}

TEST(Theme, TranslucentNamedColoursReachImGuiAsTheStraightColoursTheViewsDraw) {
    // At a low alpha one premultiplied colour stands for several straight
    // ones: each named tint has to come out as the one its view means.
    struct Case {
        const char* name;
        Color32 named;
        ImU32 straight;
    } cases[] = {
        {"curve guide", k_curve_guide, IM_COL32(10, 132, 255, 153)},
        {"selection tint", k_selection_tint, IM_COL32(11, 132, 255, 89)},
        {"library selected fill", k_library_selected_fill, IM_COL32(10, 132, 255, 77)},
        {"picture shadow", k_picture_shadow, IM_COL32(0, 0, 0, 60)},
        {"pointer catcher", k_pointer_catcher, IM_COL32(0, 0, 0, 1)},
        {"crop thirds", k_crop_thirds, IM_COL32(255, 255, 255, 120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_imgui(c.named), c.straight);
    }
}

TEST(Theme, PaletteEntriesForBothLooks) {
    const UiPalette dark = ui_palette(true), light = ui_palette(false);
    struct Case {
        int entry;
        // Light comes first in each row, the reverse of the declaration order of the two palettes
        // above.
        Color32 light, dark;
    } cases[] = {
        {1, rgb(228, 228, 231), rgb(43, 43, 45)},      {5, rgb(216, 216, 220), rgb(0, 0, 0)},
        {6, rgb(29, 29, 31), rgb(242, 242, 242)},      {8, rgb(142, 142, 147), rgb(110, 110, 115)},
        {12, rgb(199, 199, 204), rgb(0, 0, 0)},        {15, rgb(255, 255, 255), rgb(72, 72, 74)},
        {17, black_alpha(40), Color32{36, 36, 36, 36}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(light.entry(c.entry), c.light);
        EXPECT_EQ(dark.entry(c.entry), c.dark);
    }
    // Entry 17 is left out because it is translucent: its dark value of 36 in all four channels is
    // premultiplied white at alpha 36.
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(dark.entry(i).a, 255) << i;
}

TEST(Theme, TheFramesPanelFillBeforeAnyThemeIsTheDarkThemes) {
    // A window is Dark until a theme is applied; its first frame must not
    // flash another fill.
    EXPECT_EQ(frame::k_default_panel_fill, to_imgui(visuals(true).panel_fill));
}

TEST(Theme, SystemWithoutADesktopReportIsDark) {
    EXPECT_TRUE(resolve_dark(shell::UiTheme::System, std::nullopt));
    EXPECT_FALSE(resolve_dark(shell::UiTheme::System, false));
    EXPECT_TRUE(resolve_dark(shell::UiTheme::System, true));
    // An explicit choice wins over the desktop, so these last two cases pass a report that
    // contradicts it.
    EXPECT_FALSE(resolve_dark(shell::UiTheme::Light, true));
    EXPECT_TRUE(resolve_dark(shell::UiTheme::Dark, false));
}

TEST(Theme, ApplyingLightAfterDarkRestoresEveryColourAndKeepsTheSpacing) {
    ImGuiScope scope;
    struct Case {
        ImGuiCol slot;
        ImU32 light, dark;
    } cases[] = {
        {ImGuiCol_WindowBg, IM_COL32(246, 246, 248, 255), IM_COL32(44, 44, 46, 255)},
        {ImGuiCol_Border, IM_COL32(199, 199, 204, 255), IM_COL32(255, 255, 255, 24)},
        {ImGuiCol_FrameBg, IM_COL32(255, 255, 255, 255), IM_COL32(22, 22, 24, 255)},
        {ImGuiCol_TextDisabled, IM_COL32(110, 110, 115, 255), IM_COL32(154, 154, 158, 255)},
        {ImGuiCol_Text, IM_COL32(29, 29, 31, 255), IM_COL32(242, 242, 242, 255)},
        {ImGuiCol_Button, IM_COL32(218, 218, 223, 255), IM_COL32(58, 58, 60, 255)},
        {ImGuiCol_ButtonHovered, IM_COL32(209, 209, 214, 255), IM_COL32(72, 72, 74, 255)},
        {ImGuiCol_FrameBgActive, IM_COL32(209, 209, 214, 255), IM_COL32(72, 72, 74, 255)},
        {ImGuiCol_Separator, IM_COL32(199, 199, 204, 255), IM_COL32(0, 0, 0, 255)},
        {ImGuiCol_TableRowBgAlt, IM_COL32(222, 222, 226, 255), IM_COL32(28, 28, 30, 255)},
        // The accent × 0.35 / × 0.6, unpremultiplied for ImGui.
        {ImGuiCol_TextSelectedBg, IM_COL32(11, 132, 255, 89), IM_COL32(10, 132, 255, 153)},
    };
    apply(shell::UiTheme::Dark);
    for (const auto& c : cases) EXPECT_EQ(slot(c.slot), c.dark) << "dark slot " << c.slot;
    // Light goes on top of Dark in the same context. Every row has different values for the two
    // looks, so a slot that Light failed to write would still hold its dark colour and fail below.
    apply(shell::UiTheme::Light);
    for (const auto& c : cases) EXPECT_EQ(slot(c.slot), c.light) << "light slot " << c.slot;
    EXPECT_FALSE(current().dark);
    // The panel fill is one step darker than the light WindowBg of 246, 246, 248, so the two are
    // not interchangeable.
    EXPECT_EQ(current().panel_fill, rgb(245, 245, 247));

    // Read after two applies, so a metric that grew with each apply would show up here.
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.ItemSpacing.x, 8);
    EXPECT_EQ(s.ItemSpacing.y, 6);
    EXPECT_EQ(s.FramePadding.x, 10);
    // Only a lower bound: the vertical padding depends on the font height, and the font test
    // checks the exact sum.
    EXPECT_GE(s.FramePadding.y, 4);
    EXPECT_EQ(s.WindowRounding, 10);
    EXPECT_EQ(s.PopupRounding, 8);
    EXPECT_EQ(s.FrameRounding, 6);
    EXPECT_EQ(s.WindowBorderSize, 1);
}

TEST(Theme, FontsCoverBothWeightsTheMonospaceFallbackAndTheBakedSizes) {
    ImGuiScope scope;
    install_fonts();
    apply(shell::UiTheme::Dark);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The fonts must be added before the atlas is built, and glyphs and metrics are looked up only
    // after it. Nothing below means anything if the build fails.
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_GT(w, 0);

    ImFont* regular = font({13, Family::Proportional});
    ImFont* heavy = font(bold(13));
    // Stops here on a null font, since both pointers are dereferenced below.
    ASSERT_TRUE(regular && heavy);
    EXPECT_NE(regular, heavy);
    EXPECT_EQ(ImGui::GetIO().FontDefault, regular);
    EXPECT_FLOAT_EQ(regular->FontSize, 13);
    // The nearest baked size; 22 is the largest.
    EXPECT_FLOAT_EQ(font({14.9f, Family::Proportional})->FontSize, 15);
    EXPECT_FLOAT_EQ(font({40, Family::Bold})->FontSize, 22);
    // Bold text is wider than regular text of the same size.
    const float wr = regular->CalcTextSizeA(13, FLT_MAX, 0, "Capture").x;
    // FLT_MAX and 0 turn off the width limit and wrapping, so both strings are measured as one
    // line.
    const float wb = heavy->CalcTextSizeA(13, FLT_MAX, 0, "Capture").x;
    EXPECT_GT(wb, wr);
    // Box drawing is not in Inter: it comes from the merged monospace face.
    EXPECT_NE(regular->FindGlyphNoFallback(0x2500), nullptr);
    // The no-fallback lookup returns null for a missing glyph, where the ordinary one would hand
    // back a substitute and hide the gap.
    EXPECT_NE(regular->FindGlyphNoFallback(U'é'), nullptr);
    // Frames reach the minimum interactive height.
    EXPECT_FLOAT_EQ(regular->FontSize + 2 * ImGui::GetStyle().FramePadding.y,
                    k_min_interact_height);
}

TEST(Theme, PillFillFollowsPressHoverAndEnabled) {
    const Color32 f = rgb(58, 58, 60);
    // Press wins over hover, and the multiply scales alpha too, so a pressed pill turns slightly
    // translucent: 58, 58, 60 becomes 49, 49, 51 at alpha 217.
    EXPECT_EQ(pill_fill(f, true, true, true, true), multiply(f, 0.85f));
    EXPECT_EQ(pill_fill(f, true, true, true, false), rgb(72, 72, 74));
    // The first flag sets the direction of the hover change: 14 is added to each channel when it
    // is true, 10 is taken away when it is false. Alpha stays at 255.
    EXPECT_EQ(pill_fill(f, false, true, true, false), rgb(48, 48, 50));
    // Channels clamp instead of wrapping: 250 + 14 stops at 255 here, and 4 - 10 stops at 0 in the
    // next case.
    EXPECT_EQ(pill_fill(rgb(250, 5, 0), true, true, true, false), rgb(255, 19, 14));
    EXPECT_EQ(pill_fill(rgb(4, 250, 0), false, true, true, false), rgb(0, 240, 0));
    EXPECT_EQ(pill_fill(f, true, false, true, true), f) << "a disabled pill does not react";
}

}  // namespace
}  // namespace qy::app::shell
