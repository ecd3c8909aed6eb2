/*
 * Decides in each frame what the panel edits, draws the controls for it and passes changes on. The
 * subject is the first selected object if the document has it, else the current tool; a tool that
 * makes no annotations gets tool_body, which edits the settings in place or queues actions. An
 * annotation style is edited as a copy, which object_props_ui changes and commit_style then
 * stores. The edit gesture in the panel state spans frames: it is left open while a mouse button
 * is held, so the steps of one drag belong together.
 */
#include "app/panels/properties_panel.hpp"

#include "app/model/app_actions.hpp"
#include "app/frame/items.hpp"
#include "app/panels/canvas_props.hpp"
#include "app/panels/object_props.hpp"
#include "app/panels/quick_styles.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/style_fields.hpp"
#include "app/panels/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qy::app::panels {
namespace {

namespace action = vocabulary::action;

constexpr std::array<std::string_view, 4> k_selection_shapes = {"Rectangle", "Ellipse", "Freehand",
                                                                "Polygon"};
constexpr std::array<std::string_view, 4> k_cut_styles = {"Straight", "Sawtooth", "Wave", "Torn"};
// One entry longer than the values below, because "Free" has no ratio: row i + 1 belongs to value
// i, so "16:9" is row 3 and value 2.
constexpr std::array<std::string_view, 5> k_aspects = {"Free", "1:1", "4:3", "16:9", "3:2"};
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> k_aspect_values = {
    {{1, 1}, {4, 3}, {16, 9}, {3, 2}}};

// True while any mouse button is down, not only the left one. It tells a pause within a drag from
// the end of the drag.
bool pointer_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
}

// The setting can't be empty, so clearing the paint stores a fully transparent solid colour.
bool paint_setting(const char* text, core::Paint& paint, CustomColors custom) {
    std::optional<core::Paint> edited = paint;
    if (!paint_ui(text, edited, custom)) return false;
    paint = edited ? *edited : core::Paint{core::SolidPaint{core::Color{0, 0, 0, 0}}};
    return true;
}

// The slider needs an int, so the value goes through a copy. Both lo and hi must lie within 0 to
// 255, or the cast back would wrap.
bool u8_slider(const char* text, std::uint8_t& value, int lo, int hi) {
    int v = value;
    if (!slider_int(text, v, lo, hi)) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

// Edits the settings in place, so the widgets' results are mostly ignored. Larger operations are
// queued in actions and not run while the panel is being drawn. doc may be null; the parts that
// need a document are then left out.
void tool_body(shell::Settings& settings, core::Tool tool, std::vector<vocabulary::Action>& actions,
               editor::EditorDoc* doc, CustomColors custom) {
    core::ToolSettings& ts = settings.tool_settings;
    using T = core::Tool;
    switch (tool) {
        case T::Pointer:
            if (doc) canvas_props(*doc, custom);
            break;
        case T::Fill:
            paint_setting("Fill", ts.fill_paint, custom);
            u8_slider("Tolerance", ts.fill_tolerance, 0, 128);
            hint("Click an area of the image to fill it.");
            break;
        case T::Move:
            hint("Smart Move: click a button, text or other element in the image and drag it. "
                 "The background is filled automatically.");
            break;
        case T::Selection:
            choice_enum("selection-shape", k_selection_shapes, ts.selection_shape);
            hole_fill_ui(ts.hole_fill);
            hint("Shift adds, Option/Alt subtracts. Drag inside a selection to move it.");
            selection_buttons(actions);
            break;
        case T::MagicWand:
            u8_slider("Tolerance", ts.wand_tolerance, 0, 128);
            checkbox("Contiguous", ts.wand_contiguous);
            selection_buttons(actions);
            break;
        case T::Crop: {
            label("Aspect ratio");
            std::size_t current = 0;
            // Finds the row of the stored ratio: 16:9 matches value 2 and gives row 3, no ratio
            // leaves row 0, and 5:4 matches nothing and leaves 5, one past the last row.
            if (ts.crop_aspect) {
                current = k_aspects.size();  // a ratio outside the row shows none selected
                for (std::size_t i = 0; i < k_aspect_values.size(); ++i)
                    if (*ts.crop_aspect == k_aspect_values[i]) current = i + 1;
            }
            if (choice_row("crop-aspect", k_aspects, current)) {
                if (current == 0)
                    ts.crop_aspect.reset();
                else
                    ts.crop_aspect = k_aspect_values[current - 1];
            }
            if (doc) {
                label(crop_size_text(*doc));
                // Cropping is queued, while "Cancel" drops the crop rectangle at once and leaves
                // the image alone.
                if (button("Crop")) actions.emplace_back(action::Crop{});
                ImGui::SameLine();
                if (button("Cancel")) doc->crop.reset();
            }
            break;
        }
        case T::CutOut:
            choice_enum("cut-style", k_cut_styles, ts.cut_style);
            hint("Drag across the image: horizontally to remove a vertical strip, vertically to "
                 "remove a horizontal strip.");
            break;
        case T::Eraser:
            slider("Size", ts.eraser_width, 2, 200);
            checkbox("Square brush", ts.eraser_square);
            hint("Erases the flattened image to the canvas color.");
            break;
        case T::GrabText:
            hint("Drag over text in the image to recognize it, or click to recognize the whole "
                 "image.");
            if (button("Grab all text")) actions.emplace_back(action::GrabText{});
            break;
        case T::EditText:
            hint("Click on text that is part of the image to edit it. Quillotype matches the font "
                 "size and colors.");
            break;
        // The annotation tools show their style, not a body of their own.
        case T::Arrow:
        case T::Line:
        case T::Text:
        case T::Callout:
        case T::Shape:
        case T::Stamp:
        case T::Blur:
        case T::Simplify:
        case T::Step:
        case T::Magnify:
        case T::Spotlight:
        case T::Pen:
        case T::Highlighter:
            break;
    }
}

}  // namespace

core::Tool tool_of_object(const core::Object& o) {
    using T = core::Tool;
    // Indexed by the variant index of the object's kind, so the entries must stay in the order of
    // its alternatives. A new kind needs an entry at its own position.
    static constexpr std::array<T, 13> by_kind = {
        T::Arrow, T::Shape,       T::Text, T::Callout, T::Stamp,     T::Pointer,  T::Pen,
        T::Highlighter, T::Step,  T::Blur, T::Magnify, T::Spotlight, T::Simplify};
    // One object kind serves two tools, so the table can't decide here. A head at either end is
    // enough for Arrow; only when both are None is it Line.
    if (const auto* a = std::get_if<core::ArrowObj>(&o.kind))
        return a->start_head != core::ArrowHead::None || a->end_head != core::ArrowHead::None
                   ? T::Arrow
                   : T::Line;
    return by_kind[o.kind.index()];
}

std::string crop_size_text(const editor::EditorDoc& doc) {
    std::int64_t w = doc.document.base.width(), h = doc.document.base.height();
    if (doc.crop) w = std::llround(doc.crop->w), h = std::llround(doc.crop->h);
    return fmt::format("{} \u00d7 {} px", w, h);
}

// Pairs labels and values by position in two arrays, so the display order doesn't depend on how
// the enum is numbered. Both arrays must change together.
void hole_fill_ui(core::HoleFill& hole_fill) {
    static constexpr std::array<std::string_view, 3> labels = {"Auto-fill", "Canvas",
                                                               "Transparent"};
    static constexpr std::array<core::HoleFill, 3> values = {
        core::HoleFill::Smart, core::HoleFill::Canvas, core::HoleFill::Transparent};
    label("Fill hole");
    ImGui::SameLine();
    std::size_t current = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == hole_fill) current = i;
    if (choice_row("hole-fill", labels, current)) hole_fill = values[current];
}

void selection_buttons(std::vector<vocabulary::Action>& actions) {
    struct Entry {
        const char* label;
        vocabulary::Action queued;
    };
    const Entry entries[] = {{"Crop", action::CropToSelection{}},
                             {"Delete", action::DeletePixels{}},
                             {"Fill", action::FillSelection{}},
                             {"Blur", action::BlurSelection{}},
                             {"Invert", action::InvertSelection{}},
                             {"Copy", action::Copy{}}};
    // A scope of its own keeps short labels such as "Fill" and "Crop" from clashing with other
    // controls in the same window.
    ImGui::PushID("selection-buttons");
    bool first = true;
    for (const Entry& e : entries) {
        // The width has to be known before the button exists, so it is worked out as the text plus
        // the frame padding on both sides. The first button has nothing before it to share a line
        // with.
        if (!first)
            wrap_same_line(ImGui::CalcTextSize(e.label).x + ImGui::GetStyle().FramePadding.x * 2);
        first = false;
        if (button(e.label)) actions.push_back(e.queued);
    }
    ImGui::PopID();
}

void properties_panel(shell::Settings& settings, core::Tool current_tool, PanelState& state,
                      frame::Textures* textures, std::vector<vocabulary::Action>& actions,
                      editor::EditorDoc* doc) {
    // A copy, because themes_ui may replace settings.my_colors further down while custom is still
    // in use for the controls after it.
    const std::vector<core::Color> custom = settings.my_colors;

    // The subject is the object selected first, whatever the z-order.
    std::optional<core::Object> edited;
    // From here on t is the tool whose style is shown, which may differ from the active tool: with
    // an ellipse selected it is Shape, whatever tool is current.
    core::Tool t = current_tool;
    if (doc && !doc->selected.empty())
        if (const core::Object* o = doc->document.find(doc->selected.front())) {
            // The document's object is not touched by the controls; they work on this copy until
            // commit_style. If the selected object can't be found, the panel falls back to the
            // tool.
            edited = *o;
            t = tool_of_object(*o);
        }
    const bool object_mode = edited.has_value();
    heading(core::tools::label(t));

    if (!object_mode && !is_annotation_tool(t)) {
        tool_body(settings, current_tool, actions, doc, custom);
        // Ends the gesture on this path too, or one begun on an annotation style would stay open
        // after a switch to such a tool.
        if (!pointer_held()) state.style_edit.end();
        return;
    }
    const std::optional<core::Object> tool_style =
        is_annotation_tool(t) ? settings.style_for(t) : std::nullopt;
    if (!object_mode) {
        // Without an object, the tool's style is the only thing to edit, so there is nothing to
        // draw if it has none.
        if (!tool_style) return;
        edited = *tool_style;
    }

    if (is_annotation_tool(t)) {
        themes_ui(settings.quick_styles, settings.themes, settings.my_colors, state.theme_index);
        // The document is passed only when an object is shown, so a pick for a tool leaves the
        // selection alone. After a pick, edited is out of date, and going on could commit the old
        // style over the new one.
        if (quick_styles_ui(t, settings.quick_styles, settings.current_styles, *edited, tool_style,
                            state, textures, object_mode ? doc : nullptr))
            return;  // the pick shows from the next frame on
        ImGui::Separator();
    }
    caption("Tool Properties");
    const bool changed = object_props_ui(state, textures, *edited, custom, actions);

    if (object_mode) {
        ImGui::Separator();
        const std::string kind(model::object_kind_label(*edited));
        if (button(fmt::format("Select all {} objects", kind).c_str()))
            actions.emplace_back(action::SelectAllOfKind{kind});
    }
    // Depends on t, so a selected blur object offers "Smart Redact…" even while another tool is
    // active.
    switch (t) {
        case core::Tool::Blur:
            if (button("Smart Redact\u2026", "Find and redact emails, phone numbers, cards\u2026"))
                actions.emplace_back(action::SmartRedact{});
            break;
        case core::Tool::Simplify:
            if (button("Auto Simplify", "Replace text with simplified bars"))
                actions.emplace_back(action::AutoSimplify{});
            break;
        case core::Tool::Step:
            if (button("Restart sequence", "Next step starts again at 1 / A"))
                settings.tool_settings.step_sequence_restart = true;
            break;
        // The other tools are listed instead of using default, which lets a compiler warn here
        // when a new tool is missing.
        case core::Tool::Pointer:
        case core::Tool::Arrow:
        case core::Tool::Line:
        case core::Tool::Text:
        case core::Tool::Callout:
        case core::Tool::Shape:
        case core::Tool::Stamp:
        case core::Tool::Fill:
        case core::Tool::Move:
        case core::Tool::Selection:
        case core::Tool::MagicWand:
        case core::Tool::Magnify:
        case core::Tool::Spotlight:
        case core::Tool::Pen:
        case core::Tool::Highlighter:
        case core::Tool::Crop:
        case core::Tool::CutOut:
        case core::Tool::Eraser:
        case core::Tool::GrabText:
        case core::Tool::EditText:
            break;
    }

    // While a slider is held still nothing changes, but the button is down and the gesture stays
    // open. It ends in the first frame without a change after the release.
    if (changed)
        commit_style(state.style_edit, doc, settings, t, object_mode, *edited);
    else if (!pointer_held())
        state.style_edit.end();
}

}  // namespace qy::app::panels
