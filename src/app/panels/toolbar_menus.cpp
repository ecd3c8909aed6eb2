/*
 * Draws the contents of the toolbar's popups and turns clicks into queued actions, edits of the
 * settings or both. Choosing a favorite, for instance, stores its style in the settings and then
 * queues the selection of its tool. The drawing functions expect a popup to be open already, and
 * the loops walk a copied list, a freshly built one or the tool numbers, so an edit never disturbs
 * the walk. Tool lists are plain vectors whose order is kept, and membership is looked up in them
 * anew on each frame.
 */
#include "app/panels/toolbar_menus.hpp"

#include "app/frame/items.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/theme.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <optional>

namespace qy::app::panels {

// [SECTION] What the entries do

std::string favorite_label(const shell::Favorite& favorite) {
    return fmt::format("{} \xE2\x80\x94 {}", core::tools::label(favorite.tool),
                       favorite.style.name);
}

void choose_favorite(shell::Settings& settings, std::size_t index, std::vector<Action>& actions) {
    if (index >= settings.favorites.size()) return;
    const shell::Favorite& f = settings.favorites[index];
    // Replaces a style already stored for this tool; a plain insert would keep the old one.
    settings.current_styles.insert_or_assign(f.tool, f.style.proto);
    actions.emplace_back(vocabulary::action::SelectTool{f.tool});
}

void remove_favorite(shell::Settings& settings, std::size_t index) {
    if (index >= settings.favorites.size()) return;
    // Later entries move down by one, so an index taken before this call no longer fits them.
    settings.favorites.erase(settings.favorites.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<core::Tool> more_tools(const std::vector<core::Tool>& strip) {
    std::vector<core::Tool> out;
    // Starts at 1 to leave out tool 0, the pointer. With tools 1 and 3 on the strip, the result
    // begins with 2 and 4.
    for (std::size_t t = 1; t < core::k_tool_count; ++t) {
        const auto tool = static_cast<core::Tool>(t);
        if (std::find(strip.begin(), strip.end(), tool) == strip.end()) out.push_back(tool);
    }
    return out;
}

void set_on_toolbar(std::vector<core::Tool>& live, core::Tool tool, bool ticked) {
    if (ticked) {
        // Does not look for an existing copy: the customize menu passes true only after its search
        // found none.
        live.push_back(tool);
        return;
    }
    std::erase(live, tool);
}

// [SECTION] Contents

void capture_context_menu(const shell::Settings& settings, std::vector<Action>& actions) {
    const std::vector<core::CapturePreset> presets = settings.presets;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // The index as ID keeps two presets with the same name apart.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ImGui::MenuItem(presets[i].name.c_str());
        frame::note_item(presets[i].name);
        if (clicked) actions.emplace_back(vocabulary::action::CaptureWithPreset{presets[i]});
        ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Capture Window\xE2\x80\xA6"))
        actions.emplace_back(vocabulary::action::ShowCaptureWindow{});
    frame::note_item("Capture Window\xE2\x80\xA6");
}

void favorites_menu(shell::Settings& settings, std::vector<Action>& actions) {
    const std::vector<shell::Favorite> favorites = settings.favorites;
    // One click per frame: the index taken from the copy is still in the
    // live list when it is removed.
    std::optional<std::size_t> chosen, removed;
    for (std::size_t i = 0; i < favorites.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string label = favorite_label(favorites[i]);
        // The button call comes first in the condition, so the remaining entries are still drawn
        // after a click; only the first click counts.
        if (ImGui::Button(label.c_str()) && !chosen && !removed) chosen = i;
        frame::note_item(label);
        ImGui::SameLine();
        if (ImGui::SmallButton("\xE2\x9C\x95") && !chosen && !removed) removed = i;
        frame::note_item(fmt::format("remove favorite {}", i));
        ImGui::PopID();
    }
    // Acts after the loop, while the popup is still current, as closing it requires. Choosing
    // closes the menu; removing leaves it open for further edits.
    if (chosen) {
        choose_favorite(settings, *chosen, actions);
        ImGui::CloseCurrentPopup();
    }
    if (removed) remove_favorite(settings, *removed);
}

// `strip` decides which tools are listed, while `live` is only handed on to the submenu, which
// edits it.
void more_tools_menu(const std::vector<core::Tool>& strip, std::vector<core::Tool>& live,
                     core::Tool current, std::vector<Action>& actions) {
    // Has no height; it just keeps the menu's content at least 220 wide.
    ImGui::Dummy(ImVec2(220, 0));
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec4 tc = ImGui::ColorConvertU32ToFloat4(text);
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 127.5, then 128.
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    // The channels are multiplied by alpha: white text at half opacity becomes 128, 128, 128, 128.
    const shell::Color32 icon_color{byte(tc.x * tc.w), byte(tc.y * tc.w), byte(tc.z * tc.w),
                                    byte(tc.w)};
    for (const core::Tool tool : more_tools(strip)) {
        ImGui::PushID(static_cast<int>(tool));
        ImGui::Dummy(ImVec2(18, 18));
        shell::DrawListPainter painter(ImGui::GetWindowDrawList());
        // Must be read before the label is submitted, because it refers to the last item, here the
        // square reserved for the icon.
        const ImVec2 at = ImGui::GetItemRectMin();
        shell::paint(painter, at.x, at.y, 18, 18, shell::tool_icon(static_cast<std::uint8_t>(tool)),
                     icon_color);
        ImGui::SameLine();
        const std::string label(core::tools::label(tool));
        if (ImGui::Selectable(label.c_str(), tool == current)) {
            actions.emplace_back(vocabulary::action::SelectTool{tool});
            ImGui::CloseCurrentPopup();
        }
        frame::note_item(label);
        ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Customize Toolbar")) {
        customize_toolbar_menu(live);
        ImGui::EndMenu();
    }
    frame::note_item("Customize Toolbar");
}

void customize_toolbar_menu(std::vector<core::Tool>& live) {
    for (std::size_t t = 1; t < core::k_tool_count; ++t) {
        const auto tool = static_cast<core::Tool>(t);
        // Read from the list each frame, so the box holds no state of its own. The checkbox flips
        // this local value, which then says whether to append or erase.
        bool ticked = std::find(live.begin(), live.end(), tool) != live.end();
        const std::string label(core::tools::label(tool));
        // A checkbox, not a menu item: ticking keeps the menus open.
        if (ImGui::Checkbox(label.c_str(), &ticked)) set_on_toolbar(live, tool, ticked);
        frame::note_item(fmt::format("customize {}", label));
    }
    // The boxes above are already drawn by now, so they show the default set from the next frame
    // on.
    if (ImGui::Button("Reset to default")) live = shell::default_toolbar();
    frame::note_item("Reset to default");
}

}  // namespace qy::app::panels
