/*
 * Lays out the window's top bar from both ends: capture, favourites and tools run from the left
 * through Row, while share, copy and the busy labels run from the right edge inwards. Clicks are
 * appended to the caller's action list, and the toolbar does not carry them out itself. What
 * appears depends on the state: without library and tabs only Share remains, disabled, beside any
 * busy label, and the tools need an active editor tab. Every widget is positioned by hand, so its
 * place must be reserved immediately before it is drawn.
 */
#include "app/panels/toolbar.hpp"

#include "app/model/app_model.hpp"
#include "app/frame/items.hpp"
#include "app/menus/menus.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace qy::app::panels {

using core::Tool;
using shell::Color32;

namespace {

// Looked up anew on every call, so a switch between dark and light shows in the next frame.
struct ToolbarColors {
    Color32 text, hover, muted, share;
    static ToolbarColors for_theme(bool dark) {
        const shell::UiPalette p = shell::ui_palette(dark);
        return {p.entry(shell::k_palette_text), p.entry(shell::k_palette_hover),
                p.entry(shell::k_palette_secondary_text),
                p.entry(shell::k_palette_secondary_button)};
    }
};

constexpr float k_spacing = 2;   // between widgets of the left side
constexpr float k_gap = 10;      // between groups
constexpr float k_right_gap = 6;  // between widgets of the right side

// Places widgets left to right, each centred on the row's middle.
class Row {
public:
    Row(float x, float height) : m_x(x), m_height(height) {}
    // Sets the cursor for the one widget drawn next, then moves on by its width and k_spacing. The
    // height is floored to keep widgets on whole pixels: 32 in a row of 45 starts at 6, not 6.5.
    // The width must match what is really drawn, or the following widgets overlap or drift.
    void place(float width, float height) {
        ImGui::SetCursorPos(ImVec2(m_x, std::floor((m_height - height) / 2)));
        m_x += width + k_spacing;
    }
    void space(float width) { m_x += width; }
    float x() const { return m_x; }

private:
    float m_x, m_height;
};

// Belongs to the last item submitted, so it has to follow its widget directly. The end pointer is
// passed because a string_view need not end in a null.
void tooltip(std::string_view text) {
    if (!ImGui::IsItemHovered() || text.empty()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

// Draws an open arc of 4.2 radians, about two thirds of a circle, whose start advances 6 radians a
// second, roughly one turn per second. It submits no item; the caller reserves the room. At size
// 16 the radius is 6.5, so the line of width 2 reaches 7.5 and stays inside.
void spinner(ImVec2 min, float size, Color32 color) {
    const float t = static_cast<float>(ImGui::GetTime());
    const ImVec2 c(min.x + size / 2, min.y + size / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float start = t * 6.0f;
    list->PathArcTo(c, size / 2 - 1.5f, start, start + 4.2f, 16);
    list->PathStroke(shell::to_imgui(color), 0, 2.0f);
}

char tool_key(Tool tool) { return core::tools::entry(tool).key; }

}  // namespace

int tool_group(Tool tool) { return core::tools::entry(tool).group; }

std::string tool_tip(Tool tool) {
    // These two return before the shortcut is formatted, so their tips never show an Alt key.
    if (tool == Tool::Pointer) return "Select";
    if (tool == Tool::EditText) return "Edit Text";
    return fmt::format("{} (Alt+{})", core::tools::label(tool), tool_key(tool));
}

// An invisible button takes the input and the look is painted over it. `icon` is both the picture
// and the ID, so two buttons with the same icon in one ID scope would clash. Tools are passed by
// their own number, which therefore has to be the number of their icon as well.
frame::Response tool_button(std::uint8_t icon, shell::ButtonLook look, std::string_view tip) {
    const ToolbarColors colors = ToolbarColors::for_theme(shell::current().dark);
    frame::Response r;
    ImGui::PushID(icon);
    r.clicked = ImGui::InvisibleButton("##tool", ImVec2(34, 32));
    ImGui::PopID();
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    r.rect = core::Rect::from_edges(min.x, min.y, max.x, max.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    Color32 icon_color = colors.text;
    if (look == shell::ButtonLook::Selected) {
        // A selected button keeps its tint and outline under the pointer; the hover fill is for
        // plain ones only. The outline is inset by half a pixel so that its one-pixel line falls
        // on whole pixels.
        list->AddRectFilled(min, max, shell::to_imgui(shell::multiply(shell::k_prominent, 0.18f)),
                            7.0f);
        list->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                      shell::to_imgui(shell::k_prominent), 7.0f, 0, 1.0f);
    } else {
        if (r.hovered) list->AddRectFilled(min, max, shell::to_imgui(colors.hover), 7.0f);
        icon_color = shell::multiply(colors.text, 0.78f);
    }
    const float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
    shell::DrawListPainter painter(list);
    // Half of 17 is 8.5, which centres the icon in the 34 × 32 button.
    shell::paint(painter, cx - 8.5f, cy - 8.5f, 17, 17, static_cast<shell::Icon>(icon), icon_color);
    tooltip(tip);
    frame::note_item(tip, min, max, r.hovered, r.clicked);
    return r;
}

void toolbar(model::AppModel& app, std::vector<Action>& actions) {
    const bool dark = shell::current().dark;
    const ToolbarColors colors = ToolbarColors::for_theme(dark);
    // No library and no tab: there is nothing to share or copy, and the Capture pill is left out
    // too.
    const bool empty = !app.show_library && app.tabs.items.empty();
    // The bounds test must come before the index: with no tabs an active index of 0 already lies
    // outside.
    const bool editing = !app.show_library && app.tabs.active < app.tabs.items.size() &&
                         std::holds_alternative<model::EditorDoc>(app.tabs.items[app.tabs.active]);
    const float height = ImGui::GetWindowHeight();
    const float left = ImGui::GetCursorPosX();
    Row row(left, height);

    if (!empty) {
        const std::string_view label = "Capture";
        // Measured with the same label and colour as the pill drawn next, so the row advances by
        // the pill's real width.
        row.place(shell::pill_width(label, shell::k_prominent), 32);
        const frame::Response capture =
            shell::pill_button(label, shell::k_prominent, shell::ButtonState::Enabled, 32);
        tooltip("Capture with the last used preset (right-click for presets)");
        if (capture.clicked) actions.emplace_back(vocabulary::action::RepeatLastCapture{});
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("capture-menu");
        if (ImGui::BeginPopup("capture-menu")) {
            capture_context_menu(app.settings, actions);
            ImGui::EndPopup();
        }
        // place() has already added k_spacing, so only the difference is added: 2 + 8 makes the
        // group gap of 10.
        row.space(k_gap - k_spacing);
    }

    if (editing) {
        // Without favourites the button and its gap are both left out, and the pointer button
        // moves up.
        if (!app.settings.favorites.empty()) {
            row.place(34, 32);
            const frame::Response fav =
                tool_button(static_cast<std::uint8_t>(shell::Icon::Favorites),
                            shell::ButtonLook::Plain, "Favorites");
            // Works on the last item, so it must come straight after the button and before the
            // popup's own contents.
            toggle_popup("favorites-menu", fav.clicked);
            if (ImGui::BeginPopup("favorites-menu")) {
                favorites_menu(app.settings, actions);
                ImGui::EndPopup();
            }
            row.space(k_gap - k_spacing);
        }
        row.place(34, 32);
        if (tool_button(0, shell::selected_if(app.tool == Tool::Pointer), "Select and move objects")
                .clicked)
            actions.emplace_back(vocabulary::action::SelectTool{Tool::Pointer});

        // A copy, because the menu below receives the live list as well: what was drawn this frame
        // and the `listed` test stay consistent even if that list changes meanwhile.
        const std::vector<Tool> strip = app.settings.toolbar;
        // Starting with the pointer's group means a first tool of that same group follows it
        // without a gap. A gap marks each change of group along the strip, so groups 1, 2, 1 in a
        // row give two gaps.
        int previous = tool_group(Tool::Pointer);
        for (std::size_t i = 0; i < strip.size(); ++i) {
            const Tool t = strip[i];
            if (tool_group(t) != previous) {
                row.space(k_gap);
                previous = tool_group(t);
            }
            row.place(34, 32);
            // The position keeps the IDs apart even if the strip names a tool twice, or one whose
            // icon appears on another button of the bar.
            ImGui::PushID(static_cast<int>(i));
            if (tool_button(static_cast<std::uint8_t>(t), shell::selected_if(t == app.tool),
                            tool_tip(t))
                    .clicked)
                actions.emplace_back(vocabulary::action::SelectTool{t});
            ImGui::PopID();
        }

        row.space(k_gap);
        row.place(34, 32);
        // The pointer has its own button and so counts as listed. Any other active tool outside
        // the strip is shown in place of the "More" icon, selected and with its own tip, so the
        // current tool stays visible; the click still opens the menu.
        const bool listed = app.tool == Tool::Pointer ||
                            std::find(strip.begin(), strip.end(), app.tool) != strip.end();
        const frame::Response more =
            listed ? tool_button(static_cast<std::uint8_t>(shell::Icon::More),
                                 shell::ButtonLook::Plain, "More tools")
                   : tool_button(static_cast<std::uint8_t>(app.tool), shell::ButtonLook::Selected,
                                 tool_tip(app.tool));
        toggle_popup("more-tools", more.clicked);
        if (ImGui::BeginPopup("more-tools")) {
            more_tools_menu(strip, app.settings.toolbar, app.tool, actions);
            ImGui::EndPopup();
        }
    }

    // Right-hand group, drawn from the right edge leftwards.
    float right = ImGui::GetWindowContentRegionMax().x;
    const auto place_right = [&](float width, float h) {
        // The width comes off first because the cursor needs the left edge: from 800, a widget of
        // 32 is drawn at 768, and the next one ends at 762.
        right -= width;
        ImGui::SetCursorPos(ImVec2(right, std::floor((height - h) / 2)));
        right -= k_right_gap;
    };
    const std::string_view share = "Share\xE2\x80\xA6";
    place_right(shell::pill_width(share, colors.share), 32);
    const frame::Response share_button =
        shell::pill_button(share, colors.share, shell::enabled_if(!empty), 32);
    toggle_popup("share-menu", share_button.clicked);
    if (ImGui::BeginPopup("share-menu")) {
        // Built only while the popup is open, from the state of this frame.
        auto entries = menus::share_menu(app);
        menus::draw_entries(entries, actions);
        ImGui::EndPopup();
    }

    if (!empty) {
        place_right(32, 32);
        const bool clicked = ImGui::InvisibleButton("##copy-all", ImVec2(32, 32));
        // Read before the tooltip, which submits an item of its own while the pointer is over the
        // button.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* list = ImGui::GetWindowDrawList();
        if (hovered) list->AddRectFilled(min, max, shell::to_imgui(colors.hover), 6.0f);
        shell::DrawListPainter painter(list);
        shell::paint(painter, min.x + 8, min.y + 8, 16, 16, shell::Icon::Copy,
                     shell::multiply(colors.text, 0.8f));
        tooltip("Copy All (flattened image)");
        frame::note_item("Copy All (flattened image)", min, max, hovered, clicked);
        if (clicked) actions.emplace_back(vocabulary::action::CopyAll{});
    }

    // A 6-point space, a spinner, then the label to its left.
    const auto busy_label = [&](std::string_view text) {
        // The widget to the right has already left k_right_gap, so this doubles it to 12 and sets
        // the label apart from the buttons.
        right -= k_right_gap;
        place_right(16, 16);
        // Gives the spinner an item of its own, whose rectangle says where to draw.
        ImGui::Dummy(ImVec2(16, 16));
        spinner(ImGui::GetItemRectMin(), 16, colors.muted);
        // The text grows leftwards, so its width has to be known before it can be placed.
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        place_right(size.x, size.y);
        ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui(colors.muted));
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopStyleColor();
        frame::note_item(text);
    };
    // Drawn first and so nearer the buttons; a status text goes to its left when both are present.
    // The pointer is tested before busy() because the capture service may be absent.
    if (app.services.capture && app.services.capture->busy()) busy_label("Capturing\xE2\x80\xA6");
    if (app.status) busy_label(*app.status);
}

}  // namespace qy::app::panels
