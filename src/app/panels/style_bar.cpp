/*
 * Lays out the bar anew in each frame. The right side is drawn first, because its left edge
 * decides where the left side is clipped. The left side then depends on what is open: the Library,
 * no tab, a video, a tab still opening or an image. For an image, edit_target chooses between the
 * first selected object and the current tool, the controls change a copy, and a changed copy goes
 * to commit_style together with the gesture kept in the app model. Menu entries and panel buttons
 * queue actions, while the zoom field writes to the document directly.
 */
#include "app/panels/style_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/frame/items.hpp"
#include "app/panels/style_bar_controls.hpp"
#include "app/panels/style_editing.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/theme.hpp"
#include "core/basics/numeric.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::app::panels {

using core::Tool;

// [SECTION] What is edited

std::string size_zoom_label(std::uint32_t width, std::uint32_t height, float scale, float zoom) {
    // 1920, 1080, scale 2 and zoom 0.5 give "1920 × 1080 @2x · 50%". The scale is rounded to a
    // whole number, and at 1.01 or below it is left out.
    std::string text = fmt::format("{} \xC3\x97 {}", width, height);
    if (scale > 1.01f) text += fmt::format(" @{:.0f}x", scale);
    text += fmt::format(" \xC2\xB7 {:.0f}%", zoom * 100.0f);
    return text;
}

Tool tool_for_object(const core::Object& object) {
    // The branch is chosen at compile time for each kind. A kind without a branch of its own ends
    // up in the last one and counts as Pointer, so a new drawable kind needs its own line here.
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            // One head at either end is enough for Arrow; only an arrow with neither is a Line.
            if constexpr (std::is_same_v<K, core::ArrowObj>)
                return k.start_head == core::ArrowHead::None && k.end_head == core::ArrowHead::None
                           ? Tool::Line
                           : Tool::Arrow;
            else if constexpr (std::is_same_v<K, core::ShapeObj>)
                return Tool::Shape;
            else if constexpr (std::is_same_v<K, core::TextObj>)
                return Tool::Text;
            else if constexpr (std::is_same_v<K, core::CalloutObj>)
                return Tool::Callout;
            else if constexpr (std::is_same_v<K, core::StampObj>)
                return Tool::Stamp;
            else if constexpr (std::is_same_v<K, core::StepObj>)
                return Tool::Step;
            else if constexpr (std::is_same_v<K, core::BlurObj>)
                return Tool::Blur;
            else if constexpr (std::is_same_v<K, core::MagnifyObj>)
                return Tool::Magnify;
            else if constexpr (std::is_same_v<K, core::SpotlightObj>)
                return Tool::Spotlight;
            else if constexpr (std::is_same_v<K, core::SimplifyObj>)
                return Tool::Simplify;
            else if constexpr (std::is_same_v<K, core::PenObj>)
                return Tool::Pen;
            else if constexpr (std::is_same_v<K, core::HighlighterObj>)
                return Tool::Highlighter;
            else
                return Tool::Pointer;  // a placed image
        },
        object.kind.base());
}

EditTarget edit_target(const editor::EditorDoc& doc, Tool current) {
    EditTarget t;
    // Counts ids, whether or not the document still holds an object for them. If the first id
    // finds nothing, the target falls back to the current tool but keeps this count.
    t.selected = doc.selected.size();
    if (!doc.selected.empty())
        if (const core::Object* o = doc.document.find(doc.selected.front())) {
            // A copy, so the controls can change it freely; the document is not touched until the
            // result is committed.
            t.object = *o;
            t.tool = tool_for_object(*o);
            return t;
        }
    t.tool = current;
    return t;
}

std::string edit_title(const EditTarget& target) {
    const std::string_view name = core::tools::label(target.tool);
    // The name comes from the first selected object alone, even when the others are of different
    // kinds; the number covers the whole selection.
    if (target.selected >= 2) return fmt::format("{} ({})", name, target.selected);
    return std::string(name);
}

// [SECTION] Drawing

namespace {

ImU32 col(shell::Color32 c) { return shell::to_imgui(c); }


// A bold title in a box at least 64 points wide and 20 high.
void tool_label(std::string_view text, shell::Color32 color, float spacing) {
    // The font is pushed before measuring, since the size must be that of the bold text.
    shell::push_font(shell::bold(12));
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    next_bar_item(spacing, 20);
    // The Dummy reserves the box, so titles narrower than 64 all leave the next control at the
    // same place. The text is then painted over it, left-aligned and centred in height.
    ImGui::Dummy(ImVec2(std::max(size.x, 64.0f), 20));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddText(ImVec2(a.x, (a.y + b.y - size.y) / 2), col(color),
                                        text.data(), text.data() + text.size());
    ImGui::PopFont();
    frame::note_item(fmt::format("title {}", text), a, b, false, false);
}

model::EditorDoc* editing(model::AppModel& app) {
    // The index is checked before it is used, as there may be no tab at all. The result points
    // into the tab's variant and is good only while that tab stays in place; it is null for tabs
    // of other types.
    if (app.show_library || app.tabs.active >= app.tabs.items.size()) return nullptr;
    return std::get_if<model::EditorDoc>(&app.tabs.items[app.tabs.active]);
}

// Right to left from `right`; returns the left edge of what it drew.
float right_side(model::AppModel& app, model::EditorDoc& doc,
                 const StyleBarColors& c, float right, std::vector<Action>& actions) {
    const float height = ImGui::GetWindowHeight();
    const std::string text =
        size_zoom_label(doc.document.base.width(), doc.document.base.height(),
                        doc.document.meta.scale_factor, doc.zoom);
    shell::push_font(shell::FontId{12, shell::Family::Proportional});
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    const ImVec2 size(ts.x + 12, ts.y + 8);
    // `right` is a moving edge: each item subtracts its gap and width and is then placed there.
    // Positions are relative to the window.
    right -= size.x;
    ImGui::SetCursorPos(ImVec2(right, std::floor((height - size.y) / 2)));
    const bool clicked = ImGui::InvisibleButton("##size-zoom", size);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (hovered) list->AddRectFilled(a, b, col(c.hover), 5);
    list->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), col(c.secondary),
                  text.c_str());
    ImGui::PopFont();
    if (hovered) ImGui::SetTooltip("Zoom");
    // The item is recorded under the label text itself, so its name changes with the image size
    // and the zoom.
    frame::note_item(text, a, b, hovered, clicked);
    toggle_popup("zoom-menu", clicked);
    if (ImGui::BeginPopup("zoom-menu")) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Zoom");
        ImGui::SameLine();
        // The field works in percent and the document in a factor, so the limits 2 to 3200 stand
        // for a zoom of 0.02 to 32. AlwaysClamp applies them to typed numbers as well as to drags.
        float percent = doc.zoom * 100.0f;
        ImGui::SetNextItemWidth(90);
        if (ImGui::DragFloat("##zoom", &percent, 1.0f, 2.0f, 3200.0f, "%.0f%%",
                             ImGuiSliderFlags_AlwaysClamp))
            doc.zoom = percent / 100.0f;
        frame::note_item("Zoom field");
        ImGui::Separator();
        // Queues the action and closes the menu; the zoom itself is not changed here.
        const auto entry = [&](const char* name, Action a) {
            if (ImGui::Selectable(name)) {
                actions.push_back(std::move(a));
                ImGui::CloseCurrentPopup();
            }
            frame::note_item(name);
        };
        entry("Zoom In", vocabulary::action::ZoomIn{});
        entry("Zoom Out", vocabulary::action::ZoomOut{});
        entry("Actual Size", vocabulary::action::ActualSize{});
        entry("Zoom to Fit", vocabulary::action::ZoomToFit{});
        ImGui::EndPopup();
    }

    // A gap of 6, then a button 26 wide. The second button below follows after a gap of 4, and its
    // left edge is what the caller receives.
    right -= 6 + 26;
    ImGui::SetCursorPos(ImVec2(right, std::floor((height - 26) / 2)));
    if (shell::icon_button(shell::Icon::Properties,
                           shell::selected_if(app.settings.show_properties),
                           "Show/Hide Properties (Cmd+3)", 26)
            .clicked)
        actions.emplace_back(vocabulary::action::ToggleProperties{});
    right -= 4 + 26;
    ImGui::SetCursorPos(ImVec2(right, std::floor((height - 26) / 2)));
    if (shell::icon_button(shell::Icon::Effects,
                           shell::selected_if(app.settings.show_effects_panel),
                           "Show/Hide Effects (Cmd+2)", 26)
            .clicked)
        actions.emplace_back(vocabulary::action::ToggleEffects{});
    return right;
}

void image_controls(model::AppModel& app, model::EditorDoc& doc,
                    const StyleBarColors& c, std::vector<Action>& actions) {
    const EditTarget target = edit_target(doc, app.tool);
    tool_label(edit_title(target), c.primary, 0);
    bool changed = false;
    std::optional<core::Object> edited;
    // Object mode edits a copy of the selected object; otherwise a tool with a prototype edits a
    // copy of its stored style, which may be absent. The last argument of object_controls tells
    // the two apart. The remaining tools write to their settings directly, so `edited` stays empty
    // and nothing is committed.
    if (target.object) {
        edited = *target.object;
        changed = object_controls(*edited, app.settings.my_colors, c, false);
    } else if (is_annotation_tool(target.tool)) {
        edited = app.settings.style_for(target.tool);
        if (edited) changed = object_controls(*edited, app.settings.my_colors, c, true);
    } else {
        tool_controls(target.tool, doc, app.settings.tool_settings, app.settings.my_colors, c,
                      actions);
    }
    // Returns before the gesture can be ended below, so successive changes during a drag reach
    // commit_style with the same gesture still open.
    if (changed && edited) {
        commit_style(app.style_gesture, &doc, app.settings, target.tool,
                     target.object.has_value(), *edited);
        return;
    }
    // A pause in a drag gives frames without a change. The gesture therefore ends only in an
    // unchanged frame with every mouse button up; ending it earlier would split one drag in two.
    const ImGuiIO& io = ImGui::GetIO();
    const bool held =
        std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
    if (!held) app.style_gesture.end();
}

void left_side(model::AppModel& app, const StyleBarColors& c,
               std::vector<Action>& actions) {
    // Tested before the tabs, because the Library view hides whichever tab is active.
    if (app.show_library) {
        tool_label("Library", c.primary, 0);
        // The largest possible limit asks for the full list, as only its size is needed. Without a
        // library the count is 0 and no path is shown.
        const std::size_t count =
            app.library ? app.library->newest(std::numeric_limits<std::size_t>::max()).size() : 0;
        bar_text(fmt::format("{} captures", count), c.secondary, 18);
        if (app.library) bar_text(app.library->root().string(), c.hint, 18);
        return;
    }
    if (app.tabs.active >= app.tabs.items.size()) {
        bar_text("Tool settings appear here", c.hint, 0);
        return;
    }
    if (const auto* video = std::get_if<model::VideoDoc>(&app.tabs.items[app.tabs.active])) {
        tool_label("Video", c.primary, 0);
        bar_text(video->info_label(), c.secondary, 18);
        return;
    }
    auto* image = std::get_if<model::EditorDoc>(&app.tabs.items[app.tabs.active]);
    if (!image) {  // a tab still being opened
        bar_text("Tool settings appear here", c.hint, 0);
        return;
    }
    image_controls(app, *image, c, actions);
}

}  // namespace

void style_bar(model::AppModel& app, std::vector<Action>& actions) {
    const StyleBarColors c = StyleBarColors::for_theme(shell::current().dark);
    const ImVec2 start = ImGui::GetCursorPos();
    // Without an image there is no right side, and the left side may use the full content width.
    float left_end = ImGui::GetWindowContentRegionMax().x;
    if (model::EditorDoc* doc = editing(app))
        left_end = right_side(app, *doc, c, left_end, actions) - 14;

    // The left side is clipped 14 points before the right side.
    const ImVec2 origin = ImGui::GetWindowPos();
    // Clip rectangles are in screen coordinates, hence the added window origin, whereas `start`
    // and `left_end` are relative to the window. The last argument intersects it with the clip
    // already in force.
    ImGui::PushClipRect(ImVec2(origin.x + start.x, origin.y),
                        ImVec2(origin.x + left_end, origin.y + ImGui::GetWindowHeight()), true);
    // The right side has moved the cursor, so it is put back at the start. The empty Dummy gives
    // the first item on the left something to follow, because next_bar_item continues the line of
    // the previous item.
    ImGui::SetCursorPos(ImVec2(start.x, std::floor(ImGui::GetWindowHeight() / 2)));
    ImGui::Dummy(ImVec2(0, 0));
    left_side(app, c, actions);
    ImGui::PopClipRect();
}

}  // namespace qy::app::panels
