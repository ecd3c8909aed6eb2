#include "app/frame/items.hpp"

#include <imgui_internal.h>

#include <map>

namespace qy::app::frame {
namespace {

struct Records {
    std::vector<ItemRecord> current;  // being drawn
    std::vector<ItemRecord> last;     // the last finished frame
};

// GUI thread only, like ImGui itself.
std::map<ImGuiContext*, Records>& all_records() {
    static std::map<ImGuiContext*, Records> records;
    return records;
}

}  // namespace

void note_item(std::string_view label) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    note_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemHovered(),
              ImGui::IsItemClicked());
}

void note_item(std::string_view label, ImVec2 min, ImVec2 max, bool hovered, bool clicked) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    all_records()[ctx].current.push_back(
        ItemRecord{std::string(label), min, max, hovered, clicked});
}

const std::vector<ItemRecord>& recorded_items(ImGuiContext* context) {
    return all_records()[context].last;
}

std::optional<ItemRecord> find_item(ImGuiContext* context, std::string_view label) {
    const auto& items = recorded_items(context);
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->label == label) return *it;
    // Panels, popups and other toolkit windows are found by their names.
    for (ImGuiWindow* w : context->Windows) {
        if (!w->Active && !w->WasActive) continue;
        if (std::string_view(w->Name) == label)
            return ItemRecord{w->Name, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y),
                              false, false};
    }
    return std::nullopt;
}

void begin_item_frame(ImGuiContext* context) { all_records()[context].current.clear(); }

void end_item_frame(ImGuiContext* context) {
    Records& r = all_records()[context];
    r.last = std::move(r.current);
    r.current.clear();
}

void forget_items(ImGuiContext* context) { all_records().erase(context); }

}  // namespace qy::app::frame
