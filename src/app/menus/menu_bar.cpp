#include "app/menus/menu_bar.hpp"

#include "app/application/quillotype_app.hpp"
#include "app/frame/items.hpp"
#include "app/menus/menus.hpp"

#include <imgui.h>

namespace qy::app::menus {

std::vector<MenuEntry> menu_body(std::string_view title, application::QuillotypeApp& app) {
    if (title == "File") return file_menu(app.settings.recent_files);
    if (title == "Edit") return edit_menu();
    if (title == "Capture") return capture_menu(app.settings.presets);
    if (title == "Image") return image_menu();
    if (title == "Tools") return tools_menu(app.tool);
    if (title == "View") return view_menu();
    if (title == "Share") return share_menu(app);
    if (title == "Help") return help_menu(app.dialog);
    return {};
}

void menu_bar(application::QuillotypeApp& app, std::vector<Action>& actions) {
    // ImGui draws menu bars only in windows made for one: a borderless
    // child filling the panel, over the panel's own fill.
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::BeginChild("menubar-row", ImGui::GetContentRegionAvail(), false, flags) &&
        ImGui::BeginMenuBar()) {
        for (std::string_view title : k_menu_titles) {
            const std::string t(title);
            // Recorded by hand: an open menu leaves its pop-up as the last item.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size(ImGui::CalcTextSize(t.c_str()).x + ImGui::GetStyle().ItemSpacing.x,
                              ImGui::GetFrameHeight());
            const bool open = ImGui::BeginMenu(t.c_str());
            frame::note_item("menu:" + t, at, ImVec2(at.x + size.x, at.y + size.y), false, false);
            if (!open) continue;
            auto entries = menu_body(title, app);
            draw_entries(entries, actions);
            ImGui::EndMenu();
        }
        ImGui::EndMenuBar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

}  // namespace qy::app::menus
