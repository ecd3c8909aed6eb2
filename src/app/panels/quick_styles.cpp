/*
 * Fills, shows and edits the lists of ready styles kept for each annotation tool. Choosing a theme
 * replaces the lists of all these tools together with the custom colours. The tile row shows the
 * list of one tool: a click on a tile sets that tool's current style and, if a document is given,
 * restyles its selection. Clicks are only noted while the tiles are drawn and carried out
 * afterwards. A true result means a style was picked and the caller's copy is outdated.
 */
#include "app/panels/quick_styles.hpp"

#include "app/frame/items.hpp"
#include "app/frame/textures.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/widgets.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <functional>

namespace qy::app::panels {
namespace {

// Size of a tile, used for its click area, its drawing and the line wrapping alike.
const ImVec2 k_tile(60, 44);

}  // namespace

const std::vector<core::Color>& default_custom_colors() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<core::Color> colors = [] {
        std::vector<core::Color> out;
        // Each string must be one that from_hex accepts, since its result is dereferenced at once.
        for (const char* hex : {"#EF3B2D", "#F58B1F", "#FFE12B", "#2EB84F", "#00A7A7", "#1F7AEB",
                                "#8E44D8", "#E91E8C", "#FFFFFF", "#D9D9D9", "#808080", "#2B2B2B",
                                "#000000", "#7A4A21", "#FFF4B3", "#C7E3FF"})
            out.push_back(*core::Color::from_hex(hex));
        return out;
    }();
    return colors;
}

const std::vector<core::Tool>& annotation_tools() {
    static const std::vector<core::Tool> tools = [] {
        std::vector<core::Tool> out;
        // Relies on the tools being numbered from 0 without gaps. The result keeps the order of
        // the enum.
        for (std::size_t i = 0; i < core::k_tool_count; ++i)
            if (is_annotation_tool(static_cast<core::Tool>(i))) out.push_back(static_cast<core::Tool>(i));
        return out;
    }();
    return tools;
}

void choose_theme(std::size_t index, core::QuickStyleMap& quick_styles,
                  const std::vector<core::Theme>& themes, std::vector<core::Color>& my_colors) {
    // An index past the end changes nothing.
    if (index >= themes.size()) return;
    const core::Theme& theme = themes[index];
    // Replaces each list as a whole, including styles the user added to it.
    for (core::Tool tool : annotation_tools())
        quick_styles[tool] = core::tools::generate_quick_styles(tool, theme.colors);
    // The theme's colours come first and the 16 defaults fill up the rest, so the result has
    // exactly 16 entries: a theme of 6 colours is followed by the first 10 defaults.
    std::vector<core::Color> colors = theme.colors;
    const auto& defaults = default_custom_colors();
    colors.insert(colors.end(), defaults.begin(), defaults.end());
    colors.resize(std::min<std::size_t>(colors.size(), 16));
    my_colors = std::move(colors);
}

void add_quick_style(core::QuickStyleMap& quick_styles, core::Tool tool, const core::Object& style) {
    auto& list = quick_styles[tool];
    // The name uses the length before the insertion: a list of 5 gets "Custom 6". It is a label
    // and not a key, as a number can recur after a deletion.
    list.push_back(core::QuickStyle{fmt::format("Custom {}", list.size() + 1), style});
}

core::Object picked_tool_style(const std::optional<core::Object>& tool_style,
                               const core::Object& picked) {
    // Starts from the tool's own style, so whatever apply_style doesn't carry over is kept. A tool
    // without a style takes the picked one whole.
    core::Object out = tool_style.value_or(picked);
    core::tools::apply_style(out, picked);
    return out;
}

void themes_ui(core::QuickStyleMap& quick_styles, const std::vector<core::Theme>& themes,
               std::vector<core::Color>& my_colors, std::size_t& theme_index) {
    label("Theme");
    ImGui::SameLine();
    const std::string preview_text = theme_index < themes.size() ? themes[theme_index].name : "";
    const bool open = ImGui::BeginCombo("##theme", preview_text.c_str());
    frame::note_item("theme");
    frame::note_item("theme-current:" + preview_text);
    // ImGui wants EndCombo only after a BeginCombo that returned true.
    if (open) {
        for (std::size_t i = 0; i < themes.size(); ++i) {
            // The index as ID keeps two themes with the same name apart.
            ImGui::PushID(static_cast<int>(i));
            // The theme already shown regenerates all the same.
            if (ImGui::Selectable(themes[i].name.c_str(), i == theme_index)) {
                theme_index = i;
                choose_theme(i, quick_styles, themes, my_colors);
            }
            frame::note_item("theme:" + themes[i].name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

bool quick_styles_ui(core::Tool tool, core::QuickStyleMap& quick_styles,
                     core::PrototypeMap& current_styles, const core::Object& edited,
                     const std::optional<core::Object>& tool_style, PanelState& state,
                     frame::Textures* textures, editor::EditorDoc* doc) {
    caption("Quick Styles");
    const auto found = quick_styles.find(tool);
    // A copy, so the tiles and the picked style don't depend on later changes to the map. Using
    // find avoids creating an empty entry just by looking.
    const std::vector<core::QuickStyle> list =
        found == quick_styles.end() ? std::vector<core::QuickStyle>{} : found->second;
    std::optional<std::size_t> picked, deleted;
    bool add = false;

    // A tile is highlighted when its style has the same hash. The width is 0 on both sides because
    // only equality matters here.
    const std::uint64_t edited_key = hash_obj(edited, 0);
    std::optional<WindowPreviewTextures> loader;
    if (textures) loader.emplace(*textures);
    ImGui::PushID("quick-styles");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Runs one step past the last style; that extra step draws the "+" tile.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i > 0) wrap_same_line(k_tile.x);
        ImGui::PushID(static_cast<int>(i));
        // Taken before the button, which moves the cursor on. The button only catches the mouse;
        // the tile is painted separately at this position.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("##tile", k_tile);
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 end(at.x + k_tile.x, at.y + k_tile.y);
        if (i == list.size()) {
            frame::note_item("qs-add");
            draw->AddRect(at, end, shell::to_imgui(shell::k_add_tile_outline), 6, 0, 1);
            shell::DrawListPainter painter(draw);
            shell::paint(painter, at.x + k_tile.x / 2 - 8, at.y + k_tile.y / 2 - 8, 16, 16,
                         shell::Icon::Plus, shell::k_add_tile_icon);
            if (hovered) ImGui::SetTooltip("Add current style to Quick Styles");
            if (clicked) add = true;
            // The break skips the PopID at the end of the loop body, so this branch needs its own.
            ImGui::PopID();
            break;
        }
        frame::note_item("qs:" + std::to_string(i));
        const bool same = hash_obj(list[i].proto, 0) == edited_key;
        if (same) frame::note_item("qs-highlighted:" + std::to_string(i), at, end, hovered, false);
        draw->AddRectFilled(at, end,
                            shell::to_imgui(same      ? shell::k_selection_tint
                                            : hovered ? shell::k_style_tile_hover
                                                      : shell::k_style_tile),
                            6);
        // Inset by 2 on each side, the picture is 60 - 4 = 56 wide, the width asked for here.
        // Without textures the tile stays plain.
        if (auto tex = loader ? preview_tex(*loader, state.previews, list[i].proto, 56)
                              : std::nullopt)
            frame::draw_texture(draw, *tex, ImVec2(at.x + 2, at.y + 2),
                                ImVec2(end.x - 2, end.y - 2));
        // The name goes through "%s" because a percent sign in it would otherwise be read as a
        // format.
        if (hovered) ImGui::SetTooltip("%s", list[i].name.c_str());
        if (clicked) picked = i;
        // Opens on a right click on the tile's button; the ID scope of the tile gives each its own
        // menu.
        if (ImGui::BeginPopupContextItem("menu")) {
            if (ImGui::MenuItem("Delete Quick Style")) {
                deleted = i;
                ImGui::CloseCurrentPopup();
            }
            frame::note_item("Delete Quick Style");
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();

    // A pick takes precedence: it returns before an addition or deletion noted in the same frame.
    if (picked) {
        const core::Object& style = list[*picked].proto;
        current_styles[tool] = picked_tool_style(tool_style, style);
        if (doc) doc->apply_style_to_selection(style);
        return true;
    }
    if (add) add_quick_style(quick_styles, tool, edited);
    if (deleted) {
        auto& stored = quick_styles[tool];
        // The index comes from the copy, so it is checked against the stored list. An addition
        // just before goes to the end and doesn't shift it.
        if (*deleted < stored.size()) stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*deleted));
    }
    return false;
}

}  // namespace qy::app::panels
