/*
 * Builds menu entries as plain values and turns a click on one into a command or an effect. The
 * builders fill a MenuEntry, taking label, shortcut and built state from the command table where
 * the entry stands for a table row. draw_entries walks the list, going down into sub-menus, and
 * moves a clicked entry's action into the caller's vector. That uses the entry up, so the lists
 * are meant to be built anew for each frame. choose does the same for one entry without drawing.
 */
#include "app/vocabulary/menu.hpp"

#include "app/frame/items.hpp"
#include "app/vocabulary/commands.hpp"

#include <imgui.h>

namespace qy::app::vocabulary {

std::string display_shortcut(std::string_view shortcut) {
    static constexpr std::string_view from = "Cmd+";
    std::string out;
    out.reserve(shortcut.size() + 4);
    for (std::size_t i = 0; i < shortcut.size();) {
        // Near the end substr gives a shorter piece, which cannot match, so no bounds check is
        // needed.
        if (shortcut.substr(i, from.size()) == from) {
            out += "Ctrl+";
            i += from.size();
            continue;
        }
        out += shortcut[i++];
    }
    return out;
}

MenuEntry item(std::string label, std::string_view shortcut, Action action) {
    MenuEntry e;
    e.label = std::move(label);
    e.shortcut = display_shortcut(shortcut);
    e.action = std::move(action);
    return e;
}

MenuEntry entry(std::string label, Action action) {
    // Looked up before the action is moved from below; the row depends on which alternative it
    // holds.
    const Command& row = command(action);
    MenuEntry e;
    e.label = std::move(label);
    e.action = std::move(action);
    if (!row.built) {
        e.enabled = false;
        e.tooltip = k_not_available_tooltip;
    }
    return e;
}

MenuEntry entry(Action action) {
    const Command& row = command(action);
    MenuEntry e = entry(std::string(row.label), std::move(action));
    e.shortcut = display_shortcut(row.shortcut);
    return e;
}

MenuEntry button(std::string label, Action action, std::string shortcut) {
    MenuEntry e;
    e.label = std::move(label);
    e.shortcut = std::move(shortcut);
    e.action = std::move(action);
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Separator;
    return e;
}

MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Submenu;
    e.label = std::move(label);
    e.children = std::move(children);
    return e;
}

namespace {

void show_tooltip(const MenuEntry& e) {
    // Entries that are not built are disabled and carry the tooltip, so hovering must count for
    // disabled items too. The test refers to the item drawn last, so this has to follow its
    // MenuItem call.
    if (e.tooltip.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::SetTooltip("%s", e.tooltip.c_str());
    frame::note_item("tooltip:" + e.tooltip);
}

}  // namespace

void choose(MenuEntry& entry, std::vector<Action>& actions) {
    if (!entry.enabled) return;
    if (entry.action) actions.push_back(std::move(*entry.action));
    entry.action.reset();
    if (entry.effect) entry.effect();
}

void draw_entries(std::vector<MenuEntry>& entries, std::vector<Action>& actions) {
    // Effects run after the loop: a picker that blocks must find the menu
    // already closed.
    std::vector<std::function<void()>> effects;
    int n = 0;
    for (MenuEntry& e : entries) {
        // The position serves as ID, which keeps two entries with the same label apart.
        ImGui::PushID(n++);
        switch (e.kind) {
            case MenuEntry::Kind::Separator:
                ImGui::Separator();
                break;
            case MenuEntry::Kind::Submenu:
                // EndMenu may be called only when BeginMenu returned true.
                if (ImGui::BeginMenu(e.label.c_str(), e.enabled)) {
                    draw_entries(e.children, actions);
                    ImGui::EndMenu();
                }
                frame::note_item(e.label);
                break;
            case MenuEntry::Kind::Item: {
                const bool clicked =
                    ImGui::MenuItem(e.label.c_str(), e.shortcut.empty() ? nullptr : e.shortcut.c_str(),
                                    e.selected, e.enabled);
                frame::note_item(e.label);
                show_tooltip(e);
                // Leaves only the switch, so PopID below still runs.
                if (!clicked) break;
                // The toolkit closes the drop-down with every parent menu.
                if (e.action) actions.push_back(std::move(*e.action));
                // A moved-from optional still counts as holding a value; the reset makes it empty.
                e.action.reset();
                if (e.effect) effects.push_back(std::move(e.effect));
                break;
            }
        }
        ImGui::PopID();
    }
    for (auto& effect : effects) effect();
}

}  // namespace qy::app::vocabulary
