// [SECTION] Colours and palette
// [SECTION] Visuals and their mapping onto ImGui's style
// [SECTION] Fonts
// [SECTION] Pill buttons

#include "app/shell/theme.hpp"
#include "app/shell/recorder_fonts.hpp"

#include "app/shell/fallback_glyphs.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/palette.hpp"
#include "app/frame/items.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/ui_state.hpp"
#include "core/basics/numeric.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qy::app::shell {

// [SECTION] Colours and palette

Color32 multiply(Color32 c, float f) {
    auto m = [f](std::uint8_t v) {
        return qy::saturate_cast<std::uint8_t>(static_cast<float>(v) * f + 0.5f);
    };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

ImU32 to_imgui(Color32 c) {
    if (c.a == 0) return imgui_rgba(0, 0, 0, 0);
    if (c.a == 255) return imgui_rgba(c.r, c.g, c.b, 255);
    auto un = [a = c.a](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255u, (v * 255u + a / 2u) / a));
    };
    return imgui_rgba(un(c.r), un(c.g), un(c.b), c.a);
}

ImVec4 to_imgui_vec(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

UiPalette ui_palette(bool dark) {
    if (dark)
        return {{rgb(43, 43, 45), rgb(35, 35, 37), rgb(28, 28, 30), rgb(28, 28, 30), rgb(0, 0, 0),
                 rgb(242, 242, 242), rgb(154, 154, 158), rgb(110, 110, 115), rgb(242, 242, 242),
                 rgb(51, 51, 54), rgb(72, 72, 74), rgb(0, 0, 0), rgb(58, 58, 60), rgb(28, 28, 30),
                 rgb(72, 72, 74), rgb(72, 72, 74), white_alpha(36)}};
    return {{rgb(228, 228, 231), rgb(238, 238, 240), rgb(245, 245, 247), rgb(245, 245, 247),
             rgb(216, 216, 220), rgb(29, 29, 31), rgb(110, 110, 115), rgb(142, 142, 147),
             rgb(29, 29, 31), rgb(222, 222, 226), rgb(209, 209, 214), rgb(199, 199, 204),
             rgb(218, 218, 223), rgb(222, 222, 226), rgb(255, 255, 255), rgb(199, 199, 204),
             black_alpha(40)}};
}

// [SECTION] Visuals and their mapping onto ImGui's style

Visuals visuals(bool dark) {
    // Strong fills of pressed and open widgets keep the toolkit's own.
    ImGuiStyle base;
    if (dark)
        ImGui::StyleColorsDark(&base);
    else
        ImGui::StyleColorsLight(&base);
    auto base_color = [&](ImGuiCol slot) {
        const ImU32 c = ImGui::ColorConvertFloat4ToU32(base.Colors[slot]);
        return multiply(Color32{static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT),
                                static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
                                static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), 255},
                        static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f);
    };
    const Color32 strong_active = base_color(ImGuiCol_ButtonActive);
    Visuals v;
    v.dark = dark;
    if (dark) {
        v.panel_fill = rgb(28, 28, 30);
        v.window_fill = rgb(44, 44, 46);
        v.window_outline = white_alpha(24);
        v.faint_bg = rgb(28, 28, 30);
        v.extreme_bg = rgb(22, 22, 24);
        v.weak_text = rgb(154, 154, 158);
        v.selection_fill = multiply(k_accent, 0.6f);
        v.noninteractive = {v.panel_fill, v.panel_fill, rgb(0, 0, 0), 1, rgb(242, 242, 242), 0};
        v.inactive = {rgb(58, 58, 60), rgb(58, 58, 60), {}, 0, rgb(242, 242, 242), 6};
        v.hovered = {rgb(72, 72, 74), rgb(72, 72, 74), {}, 0, rgb(242, 242, 242), 6};
        v.active = {strong_active, rgb(72, 72, 74), {}, 0, rgb(242, 242, 242), 6};
        v.open = {strong_active, rgb(72, 72, 74), {}, 0, rgb(242, 242, 242), 6};
    } else {
        v.panel_fill = rgb(245, 245, 247);
        v.window_fill = rgb(246, 246, 248);
        v.window_outline = rgb(199, 199, 204);
        v.faint_bg = rgb(222, 222, 226);
        v.extreme_bg = rgb(255, 255, 255);
        v.weak_text = rgb(110, 110, 115);
        v.selection_fill = multiply(k_accent, 0.35f);
        v.noninteractive = {v.panel_fill, v.panel_fill, rgb(199, 199, 204), 1, rgb(29, 29, 31), 0};
        v.inactive = {rgb(218, 218, 223), rgb(218, 218, 223), {}, 0, rgb(29, 29, 31), 6};
        v.hovered = {rgb(209, 209, 214), rgb(209, 209, 214), {}, 0, rgb(29, 29, 31), 6};
        v.active = {strong_active, rgb(209, 209, 214), {}, 0, rgb(29, 29, 31), 6};
        v.open = {strong_active, rgb(209, 209, 214), {}, 0, rgb(29, 29, 31), 6};
    }
    v.hyperlink = k_accent;
    v.selection_outline = k_accent;
    return v;
}

bool resolve_dark(UiTheme theme, std::optional<bool> desktop_dark) {
    switch (theme) {
        case UiTheme::Dark:
            return true;
        case UiTheme::Light:
            return false;
        case UiTheme::System:
            return desktop_dark.value_or(true);
    }
    return true;
}

std::optional<bool> desktop_prefers_dark() {
    // GLFW 3.3 has no way to ask the desktop; without a report the program
    // looks dark.
    return std::nullopt;
}

namespace {

// The visuals last applied to a window, kept with its context.
struct Applied {
    std::optional<Visuals> visuals;
};

// The mapping of the visuals onto ImGui's colour slots:
//   panel fill        -> our panels' own background (ImGui has no panels)
//   window fill       -> WindowBg, PopupBg, MenuBarBg
//   window outline    -> Border (window and popup border 1 pt)
//   faint background  -> TableRowBgAlt
//   extreme background-> FrameBg (text fields, checkboxes, combos)
//   weak text         -> TextDisabled
//   selection         -> TextSelectedBg, Header (selected entries), NavHighlight
//   non-interactive   -> Separator (outline), Text
//   inactive fill     -> Button, ScrollbarGrab, Tab
//   hovered fill      -> ButtonHovered, FrameBgHovered, HeaderHovered, ScrollbarGrabHovered,
//   TabHovered active weak fill  -> FrameBgActive, HeaderActive (strong fill: ButtonActive keeps
//   the base) open weak fill    -> kept in Visuals for our combo and menu buttons
void set_colors(ImGuiStyle& style, const Visuals& v) {
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = to_imgui_vec(v.window_fill);
    c[ImGuiCol_PopupBg] = to_imgui_vec(v.window_fill);
    c[ImGuiCol_MenuBarBg] = to_imgui_vec(v.panel_fill);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Border] = to_imgui_vec(v.window_outline);
    c[ImGuiCol_TableRowBgAlt] = to_imgui_vec(v.faint_bg);
    c[ImGuiCol_FrameBg] = to_imgui_vec(v.extreme_bg);
    c[ImGuiCol_TextDisabled] = to_imgui_vec(v.weak_text);
    c[ImGuiCol_TextSelectedBg] = to_imgui_vec(v.selection_fill);
    c[ImGuiCol_Header] = to_imgui_vec(v.selection_fill);
    c[ImGuiCol_NavHighlight] = to_imgui_vec(v.selection_outline);
    c[ImGuiCol_Separator] = to_imgui_vec(v.noninteractive.outline);
    c[ImGuiCol_Text] = to_imgui_vec(v.noninteractive.text);
    c[ImGuiCol_Button] = to_imgui_vec(v.inactive.fill);
    c[ImGuiCol_ScrollbarGrab] = to_imgui_vec(v.inactive.fill);
    c[ImGuiCol_Tab] = to_imgui_vec(v.inactive.fill);
    for (ImGuiCol slot : {ImGuiCol_ButtonHovered, ImGuiCol_FrameBgHovered, ImGuiCol_HeaderHovered,
                          ImGuiCol_ScrollbarGrabHovered, ImGuiCol_TabHovered})
        c[slot] = to_imgui_vec(v.hovered.fill);
    c[ImGuiCol_FrameBgActive] = to_imgui_vec(v.active.weak_fill);
    c[ImGuiCol_HeaderActive] = to_imgui_vec(v.active.weak_fill);
}

}  // namespace

void apply(UiTheme theme) {
    const bool dark = resolve_dark(theme, desktop_prefers_dark());
    ImGuiStyle style;  // the toolkit's defaults for the base
    if (dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    const Visuals v = visuals(dark);
    set_colors(style, v);
    style.WindowBorderSize = v.window_outline_width;
    style.PopupBorderSize = v.window_outline_width;
    style.WindowRounding = v.window_rounding;
    style.PopupRounding = v.menu_rounding;
    style.FrameRounding = v.inactive.rounding;
    style.GrabRounding = v.inactive.rounding;
    style.TabRounding = v.inactive.rounding;
    style.ScrollbarRounding = v.inactive.rounding;
    style.ItemSpacing = ImVec2(8, 6);
    // Button padding 10 × 4; ImGui has no minimum widget height, so the
    // vertical padding grows until a frame is 24 tall at the default 13 pt.
    const float font_size = 13.0f;
    style.FramePadding = ImVec2(10, std::max(4.0f, (k_min_interact_height - font_size) / 2));
    ImGui::GetStyle() = style;
    frame::set_panel_fill(to_imgui(v.panel_fill));
    frame::ui_state<Applied>().visuals = v;
}

const Visuals& current() {
    static const Visuals fallback = visuals(true);
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return fallback;
    const auto& applied = frame::ui_state<Applied>(ctx).visuals;
    return applied ? *applied : fallback;
}

// [SECTION] Fonts

namespace {

constexpr float k_sizes[] = {11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 15.0f, 20.0f, 22.0f};
constexpr float k_mono_sizes[] = {12.0f, 13.0f};

// Every window shares one atlas; each baked font is found again by the name
// its first face carries ("Inter-Bold, 13.0pt"), so no window keeps pointers
// of its own into the atlas.
const char* family_key(Family f) {
    switch (f) {
        case Family::Proportional:
            return "Inter";
        case Family::Bold:
            return "Inter-Bold";
        case Family::Monospace:
            return "Hack";
    }
    return "Inter";
}

void font_name(char (&out)[40], Family family, float size) {
    std::snprintf(out, sizeof out, "%s, %.1fpt", family_key(family), static_cast<double>(size));
}

// The family and size (in points) of a font of our atlas.
std::optional<std::pair<Family, float>> font_key(const ImFont* f) {
    if (!f->ConfigData) return std::nullopt;
    const char* name = f->ConfigData->Name;
    for (Family family : {Family::Proportional, Family::Bold, Family::Monospace}) {
        const char* key = family_key(family);
        const std::size_t n = std::strlen(key);
        if (std::strncmp(name, key, n) != 0 || std::strncmp(name + n, ", ", 2) != 0) continue;
        // Read on every font lookup: from_chars, not sscanf's locale and format.
        const char* digits = name + n + 2;
        float size = 0;
        if (std::from_chars(digits, digits + std::strlen(digits), size).ec == std::errc{})
            return std::pair{family, size};
    }
    return std::nullopt;
}

const ImWchar* glyph_ranges(FontSet set) {
    // Latin with its supplements, punctuation, currency, letter-like
    // symbols, arrows, maths, technical symbols and geometric shapes.
    static const ImWchar full[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0x20A0,
                                   0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF,
                                   0x2300, 0x23FF, 0x2500, 0x25FF, 0};
    static const ImWchar overlay[] = {0x0020, 0x007E, 0x00D7, 0x00D7, 0x2022, 0x2022, 0};
    return set == FontSet::Overlay ? overlay : full;
}

// Adds one face at `size` points, rasterised at `pixel_scale` pixels a point.
void add_face(ImFontAtlas* atlas, std::span<const std::uint8_t> data, float size,
              float pixel_scale, const char* name, FontSet set) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the bytes live in the executable
    cfg.MergeMode = name == nullptr;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    if (name) std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
    atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()),
                                static_cast<int>(data.size()), size * pixel_scale, &cfg,
                                glyph_ranges(set));
}

ImFont* find_font(const ImFontAtlas* atlas, Family family, float size) {
    ImFont* best = nullptr;
    float best_gap = 1e9f, best_size = 0;
    for (ImFont* f : atlas->Fonts) {
        const auto key = font_key(f);
        if (!key || key->first != family) continue;
        const float gap = std::abs(key->second - size);
        if (gap < best_gap || (gap == best_gap && key->second > best_size))
            best = f, best_gap = gap, best_size = key->second;
    }
    return best;
}

// find_font for every push_font of every frame: each answer is kept as a
// position in the atlas's font list and given again while the font there
// still has the family and size found (an atlas baked anew is searched
// again). GUI thread only; a few dozen sizes at most are asked for, and
// the memo starts over past that.
ImFont* find_font_memo(ImFontAtlas* atlas, Family family, float size) {
    struct Entry {
        const ImFontAtlas* atlas;
        Family family;
        float size;
        int index;
        float found;
    };
    static std::vector<Entry> memo;
    Entry* entry = nullptr;
    for (Entry& e : memo) {
        if (e.atlas != atlas || e.family != family || e.size != size) continue;
        if (e.index >= 0 && e.index < atlas->Fonts.Size) {
            ImFont* f = atlas->Fonts[e.index];
            const auto key = font_key(f);
            if (key && key->first == family && key->second == e.found) return f;
        }
        entry = &e;
        break;
    }
    ImFont* f = find_font(atlas, family, size);
    if (!f) return nullptr;
    const int index = atlas->Fonts.index_from_ptr(std::find(atlas->Fonts.begin(), atlas->Fonts.end(), f));
    const float found = font_key(f)->second;
    if (!entry) {
        if (memo.size() >= 64) memo.clear();
        entry = &memo.emplace_back();
    }
    *entry = Entry{atlas, family, size, index, found};
    return f;
}

void bake_all_fonts(ImFontAtlas* atlas, float scale) {
    const auto inter = shell::inter_regular();
    const auto inter_bold = shell::inter_bold();
    const auto mono = shell::monospace();
    char name[40];
    // Proportional first, so the atlas's first font is Inter.
    for (float size : k_sizes) {
        font_name(name, Family::Proportional, size);
        add_face(atlas, inter, size, scale, name, FontSet::Full);
        add_face(atlas, mono, size, scale, nullptr, FontSet::Full);
    }
    for (float size : k_sizes) {
        font_name(name, Family::Bold, size);
        add_face(atlas, inter_bold, size, scale, name, FontSet::Full);
        add_face(atlas, inter, size, scale, nullptr, FontSet::Full);
        add_face(atlas, mono, size, scale, nullptr, FontSet::Full);
    }
    for (float size : k_mono_sizes) {
        font_name(name, Family::Monospace, size);
        add_face(atlas, mono, size, scale, name, FontSet::Full);
        add_face(atlas, inter, size, scale, nullptr, FontSet::Full);
    }
}

// The overlay's size label and tooltips (13), help box (14) and magnifier
// readout (Hack 11.5): three faces of a hundred characters each.
void bake_overlay_fonts(ImFontAtlas* atlas, float scale) {
    char name[40];
    for (float size : {13.0f, 14.0f}) {
        font_name(name, Family::Proportional, size);
        add_face(atlas, shell::inter_regular(), size, scale, name, FontSet::Overlay);
    }
    font_name(name, Family::Monospace, 11.5f);
    add_face(atlas, shell::monospace(), 11.5f, scale, name, FontSet::Overlay);
}

// The recorder toolbar's texts find Inter 11.5, 13, 15 and 20 (for 11, 13,
// 15 and 18 points) and Hack 13 (its 16-point timer) among the full set;
// those faces are baked here as the full set bakes them, with the overlay's
// Inter 14 and Hack 11.5 beside them: a fifth of the full set's faces.
void bake_recorder_fonts(ImFontAtlas* atlas, float scale) {
    const auto inter = shell::inter_regular();
    const auto mono = shell::monospace();
    char name[40];
    for (float size : {11.5f, 13.0f, 15.0f, 20.0f}) {
        font_name(name, Family::Proportional, size);
        add_face(atlas, inter, size, scale, name, FontSet::Full);
        add_face(atlas, mono, size, scale, nullptr, FontSet::Full);
    }
    font_name(name, Family::Proportional, 14.0f);
    add_face(atlas, inter, 14.0f, scale, name, FontSet::Overlay);
    font_name(name, Family::Monospace, 13.0f);
    add_face(atlas, mono, 13.0f, scale, name, FontSet::Full);
    add_face(atlas, inter, 13.0f, scale, nullptr, FontSet::Full);
    font_name(name, Family::Monospace, 11.5f);
    add_face(atlas, mono, 11.5f, scale, name, FontSet::Overlay);
}

}  // namespace

namespace {

// install_fonts with the faces `bake` adds; `fallbacks`: characters the
// faces lack are added when drawn.
void install_baked(void (*bake)(ImFontAtlas*, float), bool fallbacks) {
    [[maybe_unused]] ImGuiContext* ctx = ImGui::GetCurrentContext();
    IM_ASSERT(ctx && !ctx->WithinFrameScope && "install_fonts runs outside a frame");
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    const float scale = frame::font_pixel_scale();
    // The first window fills the shared atlas; the others find it filled.
    // While another window is inside its frame the atlas is locked: a
    // window opened then keeps the toolkit's font.
    if (!find_font(atlas, Family::Proportional, 13.0f) && !atlas->Locked) {
        atlas->Clear();
        bake(atlas, scale);
        // Characters of names and paths the faces lack are added later.
        if (fallbacks) enable_fallback_glyphs();
        // Built now so the fonts can be found by name; the frame layer
        // uploads the texture before the next frame.
        atlas->Build();
    }
    if (ImFont* f = find_font(atlas, Family::Proportional, 13.0f)) {
        io.FontDefault = f;
        // Fonts are baked at the screen's pixel size and drawn at points.
        io.FontGlobalScale = 1.0f / scale;
    }
}

}  // namespace

void install_recorder_fonts() { install_baked(&bake_recorder_fonts, true); }

void install_fonts(FontSet set) {
    install_baked(set == FontSet::Overlay ? &bake_overlay_fonts : &bake_all_fonts, set == FontSet::Full);
}

FontId bold(float size) { return FontId{size, Family::Bold}; }

ImFont* font(FontId id) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    ImFont* f = find_font_memo(ImGui::GetIO().Fonts, id.family, id.size);
    return f ? f : ImGui::GetFont();
}

void push_font(FontId id) { ImGui::PushFont(font(id)); }

std::span<const float> baked_sizes() { return k_sizes; }

// [SECTION] Pill buttons

Color32 pill_fill(Color32 fill, bool dark, bool enabled, bool hovered, bool held) {
    if (enabled && held) return multiply(fill, 0.85f);
    if (enabled && hovered) {
        const int d = dark ? 14 : -10;
        auto add = [d](std::uint8_t v) {
            return static_cast<std::uint8_t>(std::clamp(v + d, 0, 255));
        };
        return {add(fill.r), add(fill.g), add(fill.b), fill.a};
    }
    return fill;
}

float pill_width(std::string_view label, Color32 fill) {
    const bool prominent = fill == k_prominent;
    ImFont* f = font(prominent ? bold(13) : FontId{13, Family::Proportional});
    return f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x +
           (prominent ? 28.0f : 32.0f);
}

frame::Response pill_button(std::string_view label, Color32 fill, ButtonState state, float height) {
    const Visuals& v = current();
    const bool enabled = state == ButtonState::Enabled;
    const bool prominent = fill == k_prominent;
    const Color32 text_color = prominent ? rgb(255, 255, 255)
                               : v.dark  ? rgb(242, 242, 242)
                                         : rgb(29, 29, 31);
    const float opacity = enabled ? 1.0f : 0.4f;
    ImFont* f = font(prominent ? bold(13) : FontId{13, Family::Proportional});
    const char* begin = label.data();
    const char* end = label.data() + label.size();
    const ImVec2 text_size = f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, begin, end);
    const float padding = prominent ? 28.0f : 32.0f;
    const ImVec2 size(text_size.x + padding, height);

    frame::Response r;
    ImGui::PushID(begin, end);
    if (enabled) {
        r.clicked = ImGui::InvisibleButton("##pill", size);
        r.hovered = ImGui::IsItemHovered();
        r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    } else {
        ImGui::Dummy(size);
        r.hovered = ImGui::IsItemHovered();
    }
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    r.rect = core::Rect::from_edges(min.x, min.y, max.x, max.y);

    const Color32 shown = multiply(pill_fill(fill, v.dark, enabled, r.hovered, r.held), opacity);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, to_imgui(shown), 7.0f);
    if (!label.empty()) {
        const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
        list->AddText(f, 13.0f, ImVec2(centre.x - text_size.x / 2, centre.y - text_size.y / 2),
                      to_imgui(multiply(text_color, opacity)), begin, end);
    }
    if (enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    frame::note_item(label, min, max, r.hovered, r.clicked);
    return r;
}

}  // namespace qy::app::shell
