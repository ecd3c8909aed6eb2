/*
 * Draws the list of image effects with ImGui and turns the user's changes into edits of the
 * document. Each frame the panel copies the effect list, lets the widgets change the copy, and
 * writes it back only if one of them reported a change. The widget functions therefore all return
 * whether anything changed, and that answer must not get lost on the way up. A gesture kept
 * between frames joins the changes of one drag; adding an effect and clearing the list are edits
 * of their own.
 */
#include "app/panels/effects_panel.hpp"

#include "app/frame/items.hpp"
#include "app/frame/ui_state.hpp"
#include "core/basics/overload.hpp"
#include "core/model/edit.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace qy::app::panels {
namespace {

// Indexed by the effect's variant index, so the order must follow the alternatives of
// EffectVariant. The assertion below checks the count alone; two swapped labels would still
// compile.
constexpr std::array<std::string_view, 12> k_labels = {
    "Border",           "Shadow", "Edges",        "Perspective", "Reflection", "Color Filter",
    "Color Adjustment", "Fade",   "Capture Info", "Watermark",   "Page Curl",  "Corner Rounding"};
static_assert(k_labels.size() == std::variant_size_v<core::EffectVariant>);
// This table and the ones down to k_corners are handed to a chooser together with an enum value,
// so each has to stay in step with its enum.
constexpr std::array<std::string_view, 4> k_edge_styles = {"Torn", "Wave", "Sawtooth", "Scallop"};
constexpr std::array<std::string_view, 6> k_filters = {
    "Grayscale", "Sepia Tone", "Invert", "Black & White", "Blueprint", "Vintage"};
constexpr std::array<std::string_view, 2> k_positions = {"Top", "Bottom"};
constexpr std::array<std::string_view, 9> k_anchors = {
    "Top Left", "Top",         "Top Right", "Left",        "Center",
    "Right",    "Bottom Left", "Bottom",    "Bottom Right"};
constexpr std::array<std::string_view, 4> k_corners = {"TL", "TR", "BL", "BR"};

// The current slider gesture: a drag is one undo step, taken at its first
// change, instead of none at all.
struct EffectsGesture {
    core::EditGesture edit;
};

// Looks at every mouse button, wherever the pointer is, so a drag that leaves its slider still
// counts as held.
bool pointer_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
}

bool capture_info_ui(core::Effect::CaptureInfo& e, CustomColors custom) {
    // The results are joined with |= because it always evaluates its right side. With a
    // short-circuiting || the rows after a changed one would not be drawn in that frame.
    bool c = false;
    auto& f = e.fields;
    c |= checkbox("Date & time", f.date_time);
    c |= checkbox("Application", f.application);
    c |= checkbox("Window title", f.window_title);
    c |= checkbox("URL", f.url);
    c |= checkbox("Operating system", f.os);
    c |= checkbox("Dimensions", f.dimensions);
    c |= checkbox("User", f.user);
    c |= choice_enum("info-pos", k_positions, e.position);
    c |= color_row("Background", e.background, custom);
    c |= color_row("Text", e.text_color, custom);
    c |= slider("Font size", e.font_size, 8, 40);
    return c;
}

bool watermark_ui(core::Effect::Watermark& e, CustomColors custom) {
    bool c = false;
    // The source decides the first rows: text has its wording, colour and size, an image just its
    // scale. The rows after the branch apply to both.
    if (auto* text = std::get_if<core::WatermarkText>(&e.source)) {
        c |= text_field("wm-text", text->text, -1);
        c |= color_row("Color", text->color, custom);
        c |= slider("Size", text->size, 8, 200);
    } else if (auto* image = std::get_if<core::WatermarkImage>(&e.source)) {
        c |= slider("Scale", image->scale, 0.05f, 3);
    }
    c |= drop_down_enum("wm-anchor", k_anchors, e.anchor);
    c |= slider("Opacity", e.opacity, 0, 1);
    c |= checkbox("Tile", e.tiled);
    c |= checkbox("Underlay (behind image)", e.underlay);
    return c;
}

}  // namespace

std::string_view effect_label(std::size_t kind) {
    // An index past the table gives an empty label instead of reading out of bounds.
    return kind < k_labels.size() ? k_labels[kind] : std::string_view{};
}

bool sides_ui(core::Sides& s) {
    // The ID scope keeps these toggles apart from other widgets with the same labels in the same
    // effect.
    ImGui::PushID("sides");
    bool c = toggle("Top", s.top);
    ImGui::SameLine();
    c |= toggle("Right", s.right);
    ImGui::SameLine();
    c |= toggle("Bottom", s.bottom);
    ImGui::SameLine();
    c |= toggle("Left", s.left);
    ImGui::PopID();
    return c;
}

// Changes the effect in place and returns true if any widget did, so the caller passes a copy and
// commits it itself.
bool effect_props(core::Effect& effect, CustomColors custom) {
    // There is one handler per alternative and no catch-all, so a new effect type does not compile
    // until it gets its controls here.
    return std::visit(
        qy::Overload{
            [&](core::Effect::Border& e) {
                bool c = color_row("Color", e.color, custom);
                // The slider stands left of || so that it is drawn even when the colour has just
                // changed; the other handlers end the same way.
                return slider("Width", e.width, 1, 60) || c;
            },
            [&](core::Effect::Shadow& e) {
                bool c = color_row("Color", e.color, custom);
                c |= slider("Opacity", e.opacity, 0, 1);
                c |= slider("Offset X", e.offset_x, -60, 60);
                c |= slider("Offset Y", e.offset_y, -60, 60);
                return slider("Blur", e.blur, 0, 80) || c;
            },
            [&](core::Effect::Edges& e) {
                bool c = choice_enum("edge-style", k_edge_styles, e.style);
                c |= sides_ui(e.sides);
                c |= slider("Size", e.size, 2, 80);
                if (button("Randomize")) {
                    // The new seed is derived from the current one, and c is set by hand because
                    // the button changes nothing itself.
                    e.seed = next_edge_seed(e.seed);
                    c = true;
                }
                return c;
            },
            [&](core::Effect::Perspective& e) {
                bool c = slider("Rotation", e.rotation, -60, 60);
                return slider("Tilt", e.tilt, -60, 60) || c;
            },
            [&](core::Effect::Reflection& e) {
                bool c = slider("Size", e.size, 0.05f, 1);
                c |= slider("Opacity", e.opacity, 0, 1);
                return slider("Gap", e.gap, 0, 40) || c;
            },
            [&](core::Effect::Filter& e) {
                return choice_enum("filter", k_filters, e.filter, true);
            },
            [&](core::Effect::ColorAdjust& e) {
                bool c = slider("Brightness", e.brightness, -100, 100);
                c |= slider("Contrast", e.contrast, -100, 100);
                c |= slider("Saturation", e.saturation, -100, 100);
                return slider("Hue", e.hue, -180, 180) || c;
            },
            [&](core::Effect::Fade& e) {
                bool c = sides_ui(e.sides);
                return slider("Size", e.size, 2, 200) || c;
            },
            [&](core::Effect::CaptureInfo& e) { return capture_info_ui(e, custom); },
            [&](core::Effect::Watermark& e) { return watermark_ui(e, custom); },
            [&](core::Effect::PageCurl& e) {
                bool c = choice_enum("curl-corner", k_corners, e.corner);
                return slider("Size", e.size, 10, 300) || c;
            },
            [&](core::Effect::RoundCorners& e) { return slider("Radius", e.radius, 1, 120); },
        },
        static_cast<core::EffectVariant&>(effect));
}

// The kind is used both as a position in defaults() and as a variant index, so defaults() must
// list the effects in variant order. An effect already in the list is reset to its defaults where
// it stands, not added twice: kind 1 on a list of Shadow, Border resets the Shadow and keeps it
// first.
void add_effect(core::Document& doc, std::size_t kind) {
    std::vector<core::Effect> defaults = core::Effect::defaults();
    if (kind >= defaults.size()) return;
    std::vector<core::Effect> list = doc.effects;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const core::Effect& e) { return e.index() == kind; });
    if (same != list.end())
        *same = defaults[kind];
    else
        list.push_back(defaults[kind]);
    core::edit(doc, "Add Effect", [&](core::Document& d) { d.effects = std::move(list); });
}

void effects_panel(core::Document& doc, CustomColors custom) {
    heading("Effects");
    caption("Effects apply to the whole image and stay editable.");
    ImGui::Dummy(ImVec2(0, 4));

    const std::vector<core::Effect> defaults = core::Effect::defaults();
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        const std::string text(effect_label(defaults[i].index()));
        // The button's width is worked out before it is drawn, as text plus padding on both sides,
        // because the choice between staying on the row and wrapping comes first.
        if (i > 0)
            wrap_same_line(ImGui::CalcTextSize(text.c_str()).x +
                           ImGui::GetStyle().FramePadding.x * 2);
        ImGui::PushID(static_cast<int>(i));
        // Takes effect at once, before the list is copied below, so the new effect gets its
        // controls in this same frame.
        if (ImGui::Button(text.c_str())) add_effect(doc, i);
        frame::note_item("add:" + text);
        ImGui::PopID();
    }
    ImGui::Separator();

    // The widgets change this copy, which leaves the document in its old state until the edit is
    // made.
    std::vector<core::Effect> list = doc.effects;
    bool changed = false;
    // Noted in the loop and applied after it, since erasing or swapping inside would shift the
    // entries still to be drawn.
    std::optional<std::size_t> remove, move_up;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The extra "fx" level keeps these indices from clashing with the add buttons, which use
        // the bare index as their ID.
        ImGui::PushID("fx");
        ImGui::PushID(static_cast<int>(i));
        const std::string title(effect_label(list[i].index()));
        const bool open =
            ImGui::CollapsingHeader((title + "###header").c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        frame::note_item("fx:" + std::to_string(i));
        if (open) {
            changed |= effect_props(list[i], custom);
            if (button("Remove")) remove = i;
            frame::note_item("remove:" + std::to_string(i));
            if (i > 0) {
                ImGui::SameLine();
                if (button("Move up")) move_up = i;
                frame::note_item("move-up:" + std::to_string(i));
            }
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    if (remove) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*remove));
        changed = true;
    }
    // A removal may have shortened the list, hence the upper bound. The button is drawn only for i
    // above 0, so the entry before it exists.
    if (move_up && *move_up < list.size()) {
        std::swap(list[*move_up - 1], list[*move_up]);
        changed = true;
    }

    EffectsGesture& gesture = frame::ui_state<EffectsGesture>();
    const bool held = pointer_held();
    if (changed) {
        // Closes a running gesture first; otherwise the removal would be merged into the step
        // before it.
        if (remove) gesture.edit.end();  // a removal is a step of its own
        gesture.edit.change(doc, "Edit Effect",
                            [&](core::Document& d) { d.effects = std::move(list); });
    }
    // Comes after the change, so a change reported with no button down, such as a typed character,
    // is closed as a step in its own frame. While a button is held the gesture stays open for the
    // next frame.
    if (!held) gesture.edit.end();

    // Asks the document and not list, which may have been moved from above.
    if (!doc.effects.empty()) {
        ImGui::Separator();
        if (button("Remove all effects")) {
            core::edit(doc, "Remove Effects", [](core::Document& d) { d.effects.clear(); });
        }
    }
}

}  // namespace qy::app::panels
