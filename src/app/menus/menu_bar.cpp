#include "app/menus/menu_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/frame/items.hpp"
#include "app/menus/menus.hpp"
#include "app/shell/palette.hpp"

#include <imgui.h>

namespace qy::app::menus {

std::vector<MenuEntry> menu_body(std::string_view title, model::AppModel& app) {
    if (title == "File") return file_menu(app.settings.recent_files, !app.tabs.items.empty());
    if (title == "Edit") return edit_menu();
    if (title == "Capture") return capture_menu(app.settings.presets);
    if (title == "Image") return image_menu();
    if (title == "Tools") return tools_menu(app.tool);
    if (title == "View") return view_menu();
    if (title == "Share") return share_menu(app);
    if (title == "Help") return help_menu(app.dialog);
    return {};
}

void menu_bar(model::AppModel& app, std::vector<Action>& actions) {
    // ImGui draws menu bars only in windows made for one: a borderless
    // child filling the panel, over the panel's own fill.
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, shell::to_imgui(shell::k_clear));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, shell::to_imgui(shell::k_clear));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::BeginChild("menubar-row", ImGui::GetContentRegionAvail(), false, flags) &&
        ImGui::BeginMenuBar()) {
        // Which menu is open and whether a click on its title opened it,
        // kept in the bar's memory. A menu opened by moving onto its title
        // stays open when that title is then clicked: the click meant
        // "open this one", not "close it again".
        ImGuiStorage* memory = ImGui::GetStateStorage();
        const ImGuiID open_key = ImGui::GetID("##open-menu");
        const ImGuiID by_click_key = ImGui::GetID("##opened-by-click");
        const ImGuiID pressed_key = ImGui::GetID("##pressed-title");
        const int was_open = memory->GetInt(open_key, -1);
        const int pressed_before = memory->GetInt(pressed_key, -1);
        bool by_click = memory->GetBool(by_click_key, false);
        int open_now = -1, pressed_now = -1;
        for (std::size_t i = 0; i < k_menu_titles.size(); ++i) {
            const std::string_view title = k_menu_titles[i];
            const std::string t(title);
            const int index = static_cast<int>(i);
            // Recorded by hand: an open menu leaves its pop-up as the last item.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size(ImGui::CalcTextSize(t.c_str()).x + ImGui::GetStyle().ItemSpacing.x,
                              ImGui::GetFrameHeight());
            const ImVec2 end(at.x + size.x, at.y + size.y);
            const bool press = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                               ImGui::IsMouseHoveringRect(at, end, false);
            if (press) pressed_now = index;
            const bool open = ImGui::BeginMenu(t.c_str());
            frame::note_item("menu:" + t, at, end, false, false);
            if (!open && press && was_open == index && !by_click) {
                ImGui::OpenPopup(t.c_str());
                open_now = index;
                by_click = true;
            }
            if (!open) continue;
            open_now = index;
            auto entries = menu_body(title, app);
            draw_entries(entries, actions);
            ImGui::EndMenu();
        }
        if (open_now != was_open && open_now >= 0)
            by_click = pressed_before == open_now || pressed_now == open_now;
        memory->SetInt(open_key, open_now);
        memory->SetBool(by_click_key, by_click);
        memory->SetInt(pressed_key, pressed_now);
        ImGui::EndMenuBar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

}  // namespace qy::app::menus
