/*
 * Draws the editors for paint, stroke, text, shadow and region shape, and holds the small
 * conversions behind them. Each editor changes the caller's value while it draws and reports the
 * change through its result or by setting the caller's flag, so a control further down already
 * works on what one above it changed in the same frame. The larger editors are built from the
 * smaller ones: text style from the font row and the optional stroke, the optional stroke from the
 * plain stroke fields. ID scopes keep rows with equal labels, such as "Color", apart when several
 * editors share a window.
 */
#include "app/panels/style_fields.hpp"

#include "app/frame/items.hpp"
#include "core/model/object.hpp"
#include "core/render/text.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qy::app::panels {

// Builds the mode from scratch, so settings of the mode in use before are not carried over. Index
// 3 and anything above it give Frosted, which means an index out of range still yields a valid
// mode.
core::BlurMode picked_blur_mode(std::size_t index) {
    switch (index) {
        case 0:
            return core::BlurMode::Gaussian{};
        case 1:
            return core::BlurMode::Pixelate{};
        case 2:
            return core::BlurMode::Solid{core::Color{0, 0, 0, 255}};
        default:
            return core::BlurMode::Frosted{};
    }
}
namespace {

// The colour a paint starts from when there is none to take it from; see base_color.
constexpr core::Color k_default_color{0xEF, 0x3B, 0x2D, 255};
// The drop-down gets only these labels and the enum value, so position alone ties them together:
// the order must stay that of PaintKind. The label lists below depend on their enums in the same
// way.
constexpr std::array<std::string_view, 4> k_paint_kinds = {"None", "Solid", "Linear", "Radial"};
constexpr std::array<std::string_view, 5> k_dashes = {"Solid", "Dash", "Dot", "Dash Dot",
                                                      "Long Dash"};
constexpr std::array<std::string_view, 3> k_haligns = {"Left", "Center", "Right"};
constexpr std::array<std::string_view, 3> k_valigns = {"Top", "Middle", "Bottom"};
constexpr std::array<std::string_view, 3> k_region_shapes = {"Rectangle", "Rounded", "Ellipse"};

// Gives switch_paint a colour even when there is no paint. The old colour does not survive None: a
// blue Solid switched to None and back to Solid comes out in k_default_color.
core::Color base_color(const std::optional<core::Paint>& paint) {
    if (!paint) return k_default_color;
    return core::main_color(*paint);
}

}  // namespace

PaintKind paint_kind(const std::optional<core::Paint>& paint) {
    if (!paint) return PaintKind::None;
    // The variant's index counts from 0 without a None, hence the shift by one: index 0 becomes
    // Solid (1), index 2 Radial (3). This holds only while the alternatives of core::Paint stand
    // in the order Solid, Linear, Radial; reordering them would mislabel paints without a compile
    // error.
    return static_cast<PaintKind>(paint->index() + 1);
}

core::Color light(core::Color c) {
    auto up = [](std::uint8_t v) {
        // Worked in double so that halves round away from zero: 0 gives 127.5 and so 128, 59 gives
        // 157, and 255 stays 255.
        const double x = std::round((255.0 - v) * 0.5 + v);
        return static_cast<std::uint8_t>(std::clamp(x, 0.0, 255.0));
    };
    return {up(c.r), up(c.g), up(c.b), c.a};
}

// Keeps only the base colour; further stops and the angle of the old paint are dropped. Linear
// runs from the colour to its lighter form, Radial from the lighter form to the colour.
std::optional<core::Paint> switch_paint(const std::optional<core::Paint>& paint, PaintKind kind) {
    const core::Color c = base_color(paint);
    switch (kind) {
        case PaintKind::None: return std::nullopt;
        case PaintKind::Solid: return core::Paint{core::SolidPaint{c}};
        case PaintKind::Linear:
            return core::Paint{core::LinearPaint{{{0.0f, c}, {1.0f, light(c)}}, 90.0f}};
        case PaintKind::Radial: return core::Paint{core::RadialPaint{{{0.0f, light(c)}, {1.0f, c}}}};
    }
    // Reached only with a value outside the enumerators, which then counts as None.
    return std::nullopt;
}

bool paint_ui(const char* label_text, std::optional<core::Paint>& paint, CustomColors custom) {
    bool changed = false;
    // Two paints edited in one window both have a "Color" or "Stop 1" row; the label's scope keeps
    // their IDs distinct, so labels must differ between neighbours.
    ImGui::PushID(label_text);
    label(label_text);
    ImGui::SameLine();
    const std::string id = std::string("paint-") + label_text;
    // A copy for the drop-down to edit. The paint itself is replaced only on a reported pick, so
    // an untouched gradient keeps its own stops and angle.
    PaintKind kind = paint_kind(paint);
    if (drop_down_enum(id.c_str(), k_paint_kinds, kind, 90)) {
        paint = switch_paint(paint, kind);
        changed = true;
    }
    if (paint) {
        // get_if points into the caller's paint, so the rows below edit it directly. The kind is
        // looked up again here because the drop-down may just have replaced the paint.
        if (auto* solid = std::get_if<core::SolidPaint>(&*paint)) {
            changed |= color_row("Color", solid->color, custom);
        } else {
            auto stops_ui = [&](std::vector<core::GradientStop>& stops) {
                for (std::size_t i = 0; i < stops.size(); ++i) {
                    const std::string name = fmt::format("Stop {}", i + 1);
                    // The |= form evaluates its right side even when a change is already noted.
                    // With || the remaining rows would vanish for the frame in which one changed.
                    changed |= color_row(name.c_str(), stops[i].color, custom);
                }
            };
            if (auto* linear = std::get_if<core::LinearPaint>(&*paint)) {
                stops_ui(linear->stops);
                changed |= slider("Angle", linear->angle, 0, 360);
            } else if (auto* radial = std::get_if<core::RadialPaint>(&*paint)) {
                stops_ui(radial->stops);
            }
        }
    }
    ImGui::PopID();
    return changed;
}

// Opens no ID scope of its own, so a caller showing two strokes must wrap each in one, as
// opt_stroke_ui does.
bool stroke_fields(core::Stroke& stroke, CustomColors custom, float max_width) {
    bool changed = color_row("Color", stroke.color, custom);
    changed |= slider("Width", stroke.width, 0.5f, max_width);
    label("Dash");
    ImGui::SameLine();
    changed |= drop_down_enum("dash", k_dashes, stroke.dash, 100);
    return changed;
}

bool opt_stroke_ui(const char* label_text, std::optional<core::Stroke>& stroke,
                   CustomColors custom, float max_width) {
    ImGui::PushID(label_text);
    bool on = stroke.has_value();
    bool changed = false;
    if (checkbox(label_text, on)) {
        // A fresh stroke each time: an earlier one is not remembered.
        if (on)
            stroke = core::Stroke{core::Color{0, 0, 0, 255}, 2.0f, core::DashStyle::Solid};
        else
            stroke.reset();
        changed = true;
    }
    // Tested after the checkbox, so the fields appear in the very frame the box is ticked and are
    // gone in the one it is cleared.
    if (stroke) changed |= stroke_fields(*stroke, custom, max_width);
    ImGui::PopID();
    return changed;
}

const std::vector<std::string>& font_family_list(PanelState& state) {
    // An empty list stands for "not loaded yet"; should the font database return no family, it is
    // asked again on the next call.
    if (state.font_families.empty()) state.font_families = core::render::text::font_families();
    return state.font_families;
}

void font_ui(core::FontSpec& font, const std::vector<std::string>& families, bool& changed) {
    ImGui::SetNextItemWidth(150);
    const bool open = ImGui::BeginCombo("##font-family", font.family.c_str(),
                                        ImGuiComboFlags_HeightLargest);
    frame::note_item("font-family");
    if (open) {
        // The child is as tall as its rows plus 8, up to 320, and scrolls beyond that. With rows
        // of 17, ten families take 178, while thirty would need 518 and get 320.
        ImGui::BeginChild("families", ImVec2(0, std::min(320.0f, ImGui::GetTextLineHeightWithSpacing() * float(families.size()) + 8)));
        for (const std::string& family : families) {
            const bool current = family == font.family;
            // Picking the family already in use closes the list without counting as a change.
            if (ImGui::Selectable(family.c_str(), current) && !current) {
                font.family = family;
                changed = true;
            }
            frame::note_item("font-family:" + family);
        }
        ImGui::EndChild();
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    // Compared after the limits below are applied, so a stored size out of range is reported as a
    // change even without a drag: 500 becomes 400 once and is steady afterwards.
    const float before = font.size;
    ImGui::DragFloat("##font-size", &font.size, 0.5f, 6.0f, 400.0f, "%.1f",
                     ImGuiSliderFlags_AlwaysClamp);
    frame::note_item("font-size");
    // Has to precede the clamp, since std::clamp passes a NaN through unchanged.
    if (!std::isfinite(font.size)) font.size = 6.0f;
    font.size = std::clamp(font.size, 6.0f, 400.0f);
    changed |= font.size != before;

    auto emphasis = [&](const char* text, bool& flag, auto&& style) {
        // The state before the click decides both the push and the pop of the colour. Testing the
        // flag itself at the pop would unbalance the style stack on the frame it flips.
        const bool on = flag;
        if (on)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        // Read before the button, which moves the cursor on. The button's own label is hidden by
        // "##", and the style callback draws the letter over it from this corner.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float side = ImGui::GetFrameHeight();
        if (ImGui::Button((std::string("##") + text).c_str(), ImVec2(side, side))) {
            flag = !flag;
            changed = true;
        }
        frame::note_item(text);
        if (on) ImGui::PopStyleColor();
        style(ImGui::GetWindowDrawList(), at, side, text);
    };
    const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
    auto centred = [](ImVec2 at, float side, const char* text) {
        const ImVec2 size = ImGui::CalcTextSize(text);
        return ImVec2(at.x + (side - size.x) / 2, at.y + (side - size.y) / 2);
    };
    emphasis("B", font.bold, [&](ImDrawList* l, ImVec2 at, float side, const char* t) {
        const ImVec2 p = centred(at, side, t);
        l->AddText(p, ink, t);
        l->AddText(ImVec2(p.x + 1, p.y), ink, t);  // strong
    });
    ImGui::SameLine();
    emphasis("I", font.italic, [&](ImDrawList* l, ImVec2 at, float side, const char* t) {
        const ImVec2 p = centred(at, side, t);
        // The UI has no italic face: the glyph is sheared instead.
        const int first = l->VtxBuffer.Size;
        l->AddText(p, ink, t);
        const float base = p.y + ImGui::GetFontSize();
        // Moves only the vertices added by this AddText, each by 0.22 of its height above the base
        // line: 13 pixels up shifts 2.86 to the right, and a point on the line stays put.
        for (int i = first; i < l->VtxBuffer.Size; ++i)
            l->VtxBuffer[i].pos.x += (base - l->VtxBuffer[i].pos.y) * 0.22f;
    });
    ImGui::SameLine();
    emphasis("U", font.underline, [&](ImDrawList* l, ImVec2 at, float side, const char* t) {
        const ImVec2 p = centred(at, side, t);
        const ImVec2 size = ImGui::CalcTextSize(t);
        l->AddText(p, ink, t);
        l->AddLine(ImVec2(p.x, p.y + size.y), ImVec2(p.x + size.x, p.y + size.y), ink);
    });
    ImGui::SameLine();
    emphasis("S", font.strikethrough, [&](ImDrawList* l, ImVec2 at, float side, const char* t) {
        const ImVec2 p = centred(at, side, t);
        const ImVec2 size = ImGui::CalcTextSize(t);
        l->AddText(p, ink, t);
        l->AddLine(ImVec2(p.x - 1, p.y + size.y / 2), ImVec2(p.x + size.x + 1, p.y + size.y / 2),
                   ink);
    });
}

bool text_style_ui(PanelState& state, core::TextStyle& style, CustomColors custom) {
    bool changed = false;
    ImGui::PushID("text-style");
    // The font row sets the flag by reference where the other rows return theirs; neither way
    // clears a change noted earlier.
    font_ui(style.font, font_family_list(state), changed);
    changed |= color_row("Text Color", style.color, custom);
    changed |= choice_enum("align", k_haligns, style.align);
    changed |= choice_enum("valign", k_valigns, style.valign);
    changed |= slider("Line spacing", style.line_spacing, 0.6f, 3.0f);
    changed |= opt_stroke_ui("Text outline", style.outline, custom, 10);
    ImGui::PopID();
    return changed;
}

// Only ever adds to `changed`, so the caller must initialise it and can pass one flag through
// several editors.
void shadow_ui(core::Shadow& shadow, CustomColors custom, bool& changed) {
    ImGui::PushID("shadow");
    changed |= color_row("Color", shadow.color, custom);
    changed |= slider("Offset X", shadow.offset_x, -30, 30);
    changed |= slider("Offset Y", shadow.offset_y, -30, 30);
    changed |= slider("Blur", shadow.blur, 0, 40);
    ImGui::PopID();
}

void region_shape_ui(core::RegionShape& shape, bool& changed) {
    changed |= choice_enum("region-shape", k_region_shapes, shape);
}

}  // namespace qy::app::panels
