#pragma once
// The program's look in every window: the embedded UI fonts and the "bold"
// family, the Dark and Light visuals applied to ImGui's style, the palette
// views read directly, and the pill-shaped buttons.

#include "app/frame/response.hpp"
#include "app/shell/settings.hpp"  // UiTheme

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qy::app::shell {

// An 8-bit colour with premultiplied alpha.
struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};
constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
// White or black at an alpha, premultiplied.
constexpr Color32 white_alpha(std::uint8_t a) { return {a, a, a, a}; }
constexpr Color32 black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }
// Every channel, alpha included, × f rounded half up and clamped.
Color32 multiply(Color32 c, float f);
// ImGui's packed straight-alpha colour.
ImU32 to_imgui(Color32 c);
ImVec4 to_imgui_vec(Color32 c);

inline constexpr Color32 k_accent = rgb(10, 132, 255);
// Interactive widgets are at least this tall.
inline constexpr float k_min_interact_height = 24;
// The fill that marks a prominent pill button.
inline constexpr Color32 k_prominent = rgb(255, 59, 48);

// The seventeen colours views read directly; entry(n) for n = 1..17.
struct UiPalette {
    std::array<Color32, 17> entries;
    Color32 entry(int n) const { return entries[static_cast<std::size_t>(n - 1)]; }
};
UiPalette ui_palette(bool dark);
// Entries with a use outside the bars.
inline constexpr int k_palette_canvas = 5;
inline constexpr int k_palette_text = 6;
inline constexpr int k_palette_secondary_text = 7;
inline constexpr int k_palette_hint = 8;
inline constexpr int k_palette_secondary_button = 13;
inline constexpr int k_palette_note_fill = 14;
inline constexpr int k_palette_note_outline = 17;

struct WidgetVisuals {
    Color32 fill;       // strong fill (buttons)
    Color32 weak_fill;  // frames, menu entries
    Color32 outline;
    float outline_width = 0;
    Color32 text;
    float rounding = 0;
};

// The visuals as the table sets them; what ImGui has no slot for (panel
// fill, hyperlinks, open widgets) is read from here by our own widgets.
struct Visuals {
    bool dark = true;
    Color32 panel_fill, window_fill, window_outline;
    float window_outline_width = 1;
    float window_rounding = 10, menu_rounding = 8;
    Color32 faint_bg, extreme_bg, weak_text, hyperlink;
    Color32 selection_fill, selection_outline;
    float selection_outline_width = 1;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
};
Visuals visuals(bool dark);

// Whether `System` resolves to dark: the desktop's report when there is
// one, else dark.
bool resolve_dark(UiTheme theme, std::optional<bool> desktop_dark);
// The desktop's theme as GLFW can learn it: none on this platform.
std::optional<bool> desktop_prefers_dark();

// Applies the visuals and spacing to the current ImGui context.
void apply(UiTheme theme);
// The visuals last applied to the current context (Dark before any).
const Visuals& current();

// [SECTION] Fonts
enum class Family : std::uint8_t { Proportional, Monospace, Bold };
struct FontId {
    float size = 13;
    Family family = Family::Proportional;
};
// Fills the current context's font atlas with Inter, Inter Bold and Hack at
// the sizes the views use, rasterised for the screen's pixels per point, and
// makes Inter 13 the context's default. The frame layer's windows share one
// atlas: the first call fills it, later ones only pick the default. Call
// outside an ImGui frame (before the first one).
//
// What is baked: every face and size with the full character set, or only
// what the capture overlay's fixed texts draw (Inter at 13 and 14 points,
// Hack at 11.5; printable ASCII, × and •), which bakes in a fraction of the
// time for a helper process that shows nothing else. The first call of a
// process decides for all its windows.
enum class FontSet : std::uint8_t { Full, Overlay };
void install_fonts(FontSet set = FontSet::Full);
// The family "bold" at a size.
FontId bold(float size);
// The baked font nearest the size (the larger one on a tie).
ImFont* font(FontId id);
// Pushes the font nearest the size; pop with ImGui::PopFont().
void push_font(FontId id);
// The sizes baked into the atlas.
std::span<const float> baked_sizes();

// [SECTION] Buttons
// A button that stands for a choice or a toggle shows whether it is on.
enum class ButtonLook : std::uint8_t { Plain, Selected };
constexpr ButtonLook selected_if(bool on) { return on ? ButtonLook::Selected : ButtonLook::Plain; }
// A disabled button is drawn faded and takes no click.
enum class ButtonState : std::uint8_t { Enabled, Disabled };
constexpr ButtonState enabled_if(bool on) {
    return on ? ButtonState::Enabled : ButtonState::Disabled;
}

// [SECTION] Pill buttons
// Allocates exactly (label width + padding) × height at the cursor: padding
// 28 for the prominent fill #FF3B30, 32 otherwise.
frame::Response pill_button(std::string_view label, Color32 fill, ButtonState state, float height);
// The width pill_button gives `label` with `fill`.
float pill_width(std::string_view label, Color32 fill);
// The fill a pill shows for its state, before the opacity.
Color32 pill_fill(Color32 fill, bool dark, bool enabled, bool hovered, bool held);

}  // namespace qy::app::shell
