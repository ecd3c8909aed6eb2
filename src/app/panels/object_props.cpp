/*
 * Draws the controls for one annotation object and writes each edit straight into the object it is
 * given. object_props_ui dispatches on the object's kind to a section for that kind, then adds the
 * opacity slider and, except for blur and spotlight objects, the shadow controls. The sections
 * report whether a control changed a value in this frame, and these answers are combined into the
 * one flag the caller gets. The controls are immediate-mode ImGui ones, drawn and read in the same
 * call, so the order of statements is the order on screen. The geometry and alpha arithmetic sits
 * apart in small functions that draw nothing.
 */
#include "app/panels/object_props.hpp"

#include "app/frame/items.hpp"
#include "app/panels/stamp_library.hpp"
#include "app/panels/style_fields.hpp"
#include "core/basics/overload.hpp"

#include <imgui.h>

#include <array>
#include <cmath>

namespace qy::app::panels {
namespace {

// In these label tables the position of a label stands for the enumerator: the widgets get only
// the labels and the enum value. Reordering a table, or the enum behind it, makes a row select
// something other than what it says.
constexpr std::array<std::string_view, 3> k_line_styles = {"Uniform", "Tapered", "Sketch"};
constexpr std::array<std::string_view, 8> k_heads = {"None",   "Arrow",  "Swept",   "Open",
                                                     "Circle", "Square", "Diamond", "Bar"};
constexpr std::array<std::string_view, 5> k_dashes = {"Solid", "Dash", "Dot", "Dash Dot",
                                                      "Long Dash"};
constexpr std::array<std::string_view, 13> k_shapes = {
    "Rectangle", "Rounded Rectangle", "Ellipse", "Triangle", "Right Triangle",
    "Diamond",   "Pentagon",          "Hexagon", "Octagon",  "Star",
    "Heart",     "Block Arrow",       "Cross"};
constexpr std::array<std::string_view, 8> k_callouts = {
    "Rounded Rectangle", "Rectangle", "Oval", "Cloud", "Thought", "Arrow Box", "Pill",
    "Underline"};
constexpr std::array<std::string_view, 5> k_step_shapes = {"Circle", "Square", "Rounded Square",
                                                           "Diamond", "Pin"};
constexpr std::array<std::string_view, 5> k_sequences = {"1, 2, 3", "A, B, C", "a, b, c",
                                                         "I, II, III", "i, ii, iii"};
constexpr std::array<std::string_view, 3> k_highlight = {"Rectangle", "Freehand", "Line"};
constexpr std::array<std::string_view, 4> k_simplify = {"Text Bar", "Block", "Outline", "Circle"};
// The blur modes' rows, by their index in the mode: Frosted shows above
// Solid here.
constexpr std::array<std::size_t, 4> k_blur_variant_of_row = {0, 1, 3, 2};
// Built through the row table, so the labels can't drift from the mapping: row 2 takes label 3 and
// row 3 takes label 2.
constexpr std::array<std::string_view, 4> k_blur_modes = {
    k_blur_mode_labels[k_blur_variant_of_row[0]], k_blur_mode_labels[k_blur_variant_of_row[1]],
    k_blur_mode_labels[k_blur_variant_of_row[2]], k_blur_mode_labels[k_blur_variant_of_row[3]]};

// The colour a stamp gets when "Tint" is switched on.
constexpr core::Color k_tint{0xEF, 0x3B, 0x2D, 255};

// A colour row on the red, green and blue of `c` only.
bool rgb_row(const char* text, core::Color& c, CustomColors custom) {
    // The row edits an opaque copy, and the write-back takes the alpha from c instead. A
    // highlighter colour with alpha 100 is shown with 255 and still has 100 after a new colour is
    // picked.
    core::Color shown = c;
    shown.a = 255;
    if (!color_row(text, shown, custom)) return false;
    c = core::Color{shown.r, shown.g, shown.b, c.a};
    return true;
}

// Starts at 5 percent, so the slider can't make the colour vanish: 5 becomes 12.75 and is stored
// as 12. The alpha is written only after a change, because converting to a percentage and back
// cuts the fraction and might lower an untouched value.
bool alpha_slider(const char* text, std::uint8_t& alpha) {
    float v = alpha_percent(alpha);
    if (!slider(text, v, 5, 100)) return false;
    alpha = alpha_from_percent(v);
    return true;
}

// Works like alpha_slider but reaches down to 0, so the dimming can be turned off entirely.
bool dim_slider(const char* text, std::uint8_t& alpha) {
    float v = alpha_percent(alpha);
    if (!slider(text, v, 0, 100)) return false;
    alpha = alpha_from_percent(v);
    return true;
}

// A paint that can't be absent, edited as an optional one.
bool required_paint(const char* text, core::Paint& paint, CustomColors custom) {
    // paint_ui may clear the optional. A cleared paint comes back as a fully transparent solid
    // colour, so the field holds a paint in every case.
    std::optional<core::Paint> edited = paint;
    if (!paint_ui(text, edited, custom)) return false;
    paint = edited ? *edited : core::Paint{core::SolidPaint{core::Color{0, 0, 0, 0}}};
    return true;
}

// The results are joined with |= and not with ||, here and in the other sections: || would skip
// the call once c is true, and the remaining controls would disappear for that frame.
bool arrow_ui(core::ArrowObj& a, CustomColors custom) {
    bool c = color_row("Color", a.stroke.color, custom);
    c |= slider("Width", a.stroke.width, 1, 40);
    c |= choice_enum("line-style", k_line_styles, a.style);
    label("Start");
    ImGui::SameLine();
    c |= drop_down_enum("head-Start", k_heads, a.start_head, 100);
    label("End");
    ImGui::SameLine();
    c |= drop_down_enum("head-End", k_heads, a.end_head, 100);
    c |= slider("Head size", a.head_scale, 1, 6);
    label("Dash");
    ImGui::SameLine();
    c |= drop_down_enum("arrow-dash", k_dashes, a.stroke.dash, 100);
    // Whether the arrow is curved is not stored separately; it follows from the presence of the
    // control point. Unticking discards that point, so ticking again starts from the default bow
    // of curve_handle.
    bool curved = a.control.has_value();
    if (checkbox("Curved", curved)) {
        if (curved)
            a.set_mid_handle(curve_handle(a));
        else
            a.control.reset();
        c = true;
    }
    return c;
}

bool shape_ui(core::ShapeObj& s, CustomColors custom) {
    label("Shape");
    ImGui::SameLine();
    bool c = drop_down_enum("shape-kind", k_shapes, s.shape, 150);
    c |= paint_ui("Fill", s.fill, custom);
    c |= opt_stroke_ui("Outline", s.stroke, custom, 40);
    // Only the slider depends on the shape. The radius itself stays in the object when another
    // shape is chosen and applies again on return.
    if (s.shape == core::ShapeKind::RoundedRectangle)
        c |= slider("Corner radius", s.corner_radius, 0, 100);
    return c;
}

bool text_ui(PanelState& state, core::TextObj& t, CustomColors custom) {
    bool c = text_style_ui(state, t.style, custom);
    c |= paint_ui("Background", t.background, custom);
    c |= opt_stroke_ui("Border", t.border, custom, 20);
    c |= slider("Padding", t.padding, 0, 40);
    c |= slider("Corner radius", t.corner_radius, 0, 40);
    c |= checkbox("Auto-fit height", t.auto_height);
    return c;
}

bool callout_ui(PanelState& state, core::CalloutObj& o, CustomColors custom) {
    label("Shape");
    ImGui::SameLine();
    bool c = drop_down_enum("callout-shape", k_callouts, o.shape, 150);
    c |= paint_ui("Fill", o.fill, custom);
    c |= opt_stroke_ui("Outline", o.stroke, custom, 20);
    ImGui::Separator();
    c |= text_style_ui(state, o.text_style, custom);
    c |= slider("Tail width", o.tail_width, 0.05f, 0.9f);
    c |= slider("Corner radius", o.corner_radius, 0, 60);
    c |= slider("Padding", o.padding, 0, 40);
    if (button("Add tail")) {
        o.tails.push_back(new_tail(o.rect));
        c = true;
    }
    // Tested after "Add tail", so the button appears in the frame that adds the first tail. The
    // test also keeps pop_back away from an empty list; the tail removed is the last one in it.
    if (!o.tails.empty()) {
        ImGui::SameLine();
        if (button("Remove tail")) {
            o.tails.pop_back();
            c = true;
        }
    }
    return c;
}

bool stamp_ui(PanelState& state, frame::Textures* textures, core::StampObj& s,
              CustomColors custom, std::vector<vocabulary::Action>& actions) {
    bool c = false;
    // Reports a change by setting c, its last argument, instead of returning it.
    stamp_library_ui(s.source, state, textures, actions, c);
    bool tinted = s.tint.has_value();
    if (checkbox("Tint", tinted)) {
        if (tinted)
            s.tint = k_tint;
        else
            s.tint.reset();
        c = true;
    }
    // Tested after the checkbox has acted, so the row appears at once when the tint is switched on
    // and never reads a tint that was just reset.
    if (s.tint) c |= color_row("Tint color", *s.tint, custom);
    return c;
}

bool image_ui(core::ImageObj& i, CustomColors custom) {
    bool c = opt_stroke_ui("Border", i.border, custom, 30);
    c |= slider("Corner radius", i.corner_radius, 0, 80);
    c |= toggle("Flip H", i.flip_h);
    ImGui::SameLine();
    c |= toggle("Flip V", i.flip_v);
    ImGui::SameLine();
    if (button("Original size")) {
        // Changes the size as well as the position, since the centre is what stays fixed.
        i.rect = original_size_rect(i.rect, i.image.width(), i.image.height());
        c = true;
    }
    return c;
}

bool highlighter_ui(core::HighlighterObj& h, CustomColors custom) {
    bool c = choice_enum("highlight-mode", k_highlight, h.mode);
    c |= rgb_row("Color", h.color, custom);
    // The object's own opacity slider further down has the same text, "Opacity %". The extra ID
    // scope keeps ImGui from taking the two for one control.
    ImGui::PushID("alpha");
    c |= alpha_slider("Opacity %", h.color.a);
    ImGui::PopID();
    c |= slider("Width", h.width, 2, 80);
    return c;
}

bool step_ui(core::StepObj& s, CustomColors custom) {
    label("Shape");
    ImGui::SameLine();
    bool c = drop_down_enum("step-shape", k_step_shapes, s.shape);
    label("Sequence");
    ImGui::SameLine();
    c |= drop_down_enum("step-seq", k_sequences, s.sequence);
    c |= required_paint("Fill", s.fill, custom);
    c |= color_row("Number color", s.text_color, custom);
    c |= opt_stroke_ui("Outline", s.stroke, custom, 10);
    c |= slider("Size", s.size, 14, 160);
    return c;
}

// Translates the mode's variant index to a row for display and the picked row back to a variant. A
// mode with index 3 is shown in row 2, and picking row 2 asks picked_blur_mode for variant 3.
bool blur_ui(core::BlurObj& b, CustomColors custom) {
    std::size_t row = 0;
    for (std::size_t i = 0; i < k_blur_variant_of_row.size(); ++i)
        if (k_blur_variant_of_row[i] == b.mode.index()) row = i;
    bool c = false;
    if (choice_row("blur-mode", k_blur_modes, row)) {
        b.mode = picked_blur_mode(k_blur_variant_of_row[row]);
        c = true;
    }
    // Looks at the mode after a possible pick, so the control drawn already belongs to the new
    // mode. The intensity is a field of the object and not of the mode, so it outlasts a change of
    // mode.
    if (auto* solid = std::get_if<core::SolidBlur>(&b.mode))
        c |= color_row("Color", solid->color, custom);
    else
        c |= slider("Intensity", b.intensity, 1, 100);
    region_shape_ui(b.shape, c);
    return c;
}

bool magnify_ui(core::MagnifyObj& m, CustomColors custom) {
    bool c = slider("Magnification", m.zoom, 1.1f, 8);
    region_shape_ui(m.shape, c);
    c |= opt_stroke_ui("Border", m.stroke, custom, 20);
    return c;
}

bool spotlight_ui(core::SpotlightObj& s, CustomColors custom) {
    bool c = rgb_row("Dim color", s.dim, custom);
    c |= dim_slider("Dim %", s.dim.a);
    c |= slider("Blur outside", s.blur, 0, 20);
    region_shape_ui(s.shape, c);
    c |= opt_stroke_ui("Outline", s.stroke, custom, 20);
    return c;
}

bool simplify_ui(core::SimplifyObj& s, CustomColors custom) {
    bool c = choice_enum("simplify-kind", k_simplify, s.kind);
    // color_row stands on the left of || so that it is drawn even when the kind has just changed.
    return color_row("Color", s.color, custom) || c;
}

}  // namespace

// Goes from the midpoint at right angles to the arrow by 0.2 of its length. From (0, 0) to (100,
// 0) the direction is (1, 0), the midpoint (50, 0) and the result (50, 20).
core::Point curve_handle(const core::ArrowObj& arrow) {
    const float dx = arrow.end.x - arrow.start.x, dy = arrow.end.y - arrow.start.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    float ux = 1, uy = 0;
    // Guards the division for an arrow whose ends coincide. The offset is scaled by the length
    // too, so the handle then falls on the midpoint.
    if (length > 1.1920929e-7f) ux = dx / length, uy = dy / length;
    const float mx = arrow.start.x + dx / 2, my = arrow.start.y + dy / 2;
    return core::Point{mx + 0.2f * length * -uy, my + 0.2f * length * ux};
}

// The factors exceed 1, which puts the point outside the box: for x 10, y 20, width 100 and height
// 50 it is (130, 100), past the right edge at 110 and the bottom at 70.
core::Point new_tail(const core::Rect& box) {
    return core::Point{box.x + 1.2f * box.w, box.y + 1.6f * box.h};
}

// A 200 by 100 rectangle at (0, 0) has its centre at (100, 50); with a 400 by 300 image the result
// starts at (-100, -100).
core::Rect original_size_rect(const core::Rect& rect, std::uint32_t width, std::uint32_t height) {
    const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    const float w = float(width), h = float(height);
    return core::Rect{cx - w / 2, cy - h / 2, w, h};
}

float alpha_percent(std::uint8_t alpha) { return float(alpha) / 255.0f * 100.0f; }

// 50 percent gives 127.5 and is stored as 127. Infinite input is limited by the clamp, but NaN
// isn't, and converting NaN to an integer is undefined, so it becomes 0.
std::uint8_t alpha_from_percent(float percent) {
    const float a = std::clamp(percent / 100.0f * 255.0f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(std::isfinite(a) ? a : 0.0f);  // cut, not rounded
}

bool object_props_ui(PanelState& state, frame::Textures* textures, core::Object& object,
                     CustomColors custom, std::vector<vocabulary::Action>& actions) {
    ImGui::PushID("object");
    // There is a handler for each kind and no catch-all, so a kind added to the variant fails to
    // compile here until it gets a section.
    bool changed = std::visit(
        qy::Overload{
            [&](core::ArrowObj& a) { return arrow_ui(a, custom); },
            [&](core::ShapeObj& s) { return shape_ui(s, custom); },
            [&](core::TextObj& t) { return text_ui(state, t, custom); },
            [&](core::CalloutObj& o) { return callout_ui(state, o, custom); },
            [&](core::StampObj& s) { return stamp_ui(state, textures, s, custom, actions); },
            [&](core::ImageObj& i) { return image_ui(i, custom); },
            [&](core::PenObj& p) {
                // The checkbox comes first in the || below, so it is drawn whether or not a stroke
                // field changed.
                bool c = stroke_fields(p.stroke, custom, 60);
                return checkbox("Smooth", p.smooth) || c;
            },
            [&](core::HighlighterObj& h) { return highlighter_ui(h, custom); },
            [&](core::StepObj& s) { return step_ui(s, custom); },
            [&](core::BlurObj& b) { return blur_ui(b, custom); },
            [&](core::MagnifyObj& m) { return magnify_ui(m, custom); },
            [&](core::SpotlightObj& s) { return spotlight_ui(s, custom); },
            [&](core::SimplifyObj& s) { return simplify_ui(s, custom); },
        },
        object.kind.base());

    ImGui::Separator();
    // Stored as a fraction and shown as a percentage: 40 on the slider is stored as 0.4. Only a
    // change writes it back.
    float opacity = object.opacity * 100.0f;
    if (slider("Opacity %", opacity, 5, 100)) {
        object.opacity = opacity / 100.0f;
        changed = true;
    }
    // These two kinds get no shadow controls; a shadow such an object already has is left as it
    // is.
    const bool region = std::holds_alternative<core::BlurObj>(object.kind) ||
                        std::holds_alternative<core::SpotlightObj>(object.kind);
    if (!region) {
        bool shadow = object.shadow.has_value();
        if (checkbox("Shadow", shadow)) {
            if (shadow)
                object.shadow = core::tools::standard_shadow();
            else
                object.shadow.reset();
            changed = true;
        }
        // Read again after the checkbox, so the fields follow it in the same frame and an absent
        // shadow is never dereferenced.
        if (object.shadow) {
            ImGui::Indent();
            shadow_ui(*object.shadow, custom, changed);
            ImGui::Unindent();
        }
    }
    ImGui::PopID();
    return changed;
}

}  // namespace qy::app::panels
