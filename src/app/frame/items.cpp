/*
 * Keeps two lists of widget records for each ImGui context: one filled while a frame is drawn, and
 * one holding the last finished frame. Widgets add to the first through note_item between
 * begin_item_frame and end_item_frame, and lookups read the second, so a record can be found only
 * after its frame has ended.
 */
#include "app/frame/items.hpp"

#include "app/frame/ui_state.hpp"

#include <imgui_internal.h>

namespace qy::app::frame {
namespace {

struct Records {
    std::vector<ItemRecord> current;  // being drawn
    std::vector<ItemRecord> last;     // the last finished frame
};

}  // namespace

void note_item(std::string_view label) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    note_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemHovered(),
              ImGui::IsItemClicked());
    // The context is not null here, so the call above has just added a record and back() is that
    // one.
    if ((ctx->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0)
        ui_state<Records>(ctx).current.back().enabled = false;
}

void note_item(std::string_view label, ImVec2 min, ImVec2 max, bool hovered, bool clicked) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    ui_state<Records>(ctx).current.push_back(
        ItemRecord{std::string(label), core::Rect::from_edges(min.x, min.y, max.x, max.y), hovered,
                   clicked});
}

const std::vector<ItemRecord>& recorded_items(ImGuiContext* context) {
    return ui_state<Records>(context).last;
}

std::optional<ItemRecord> find_item(ImGuiContext* context, std::string_view label) {
    const auto& items = recorded_items(context);
    // Searched from the end, so the item drawn last wins when labels repeat.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->label == label) return *it;
    // Panels, popups and other toolkit windows are found by their names.
    for (ImGuiWindow* w : context->Windows) {
        // ImGui keeps windows that are no longer drawn; only those active in this frame or the
        // last count.
        if (!w->Active && !w->WasActive) continue;
        if (std::string_view(w->Name) == label)
            return ItemRecord{w->Name, core::Rect{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}, false,
                              false};
    }
    return std::nullopt;
}

void begin_item_frame(ImGuiContext* context) { ui_state<Records>(context).current.clear(); }

void end_item_frame(ImGuiContext* context) {
    Records& r = ui_state<Records>(context);
    r.last = std::move(r.current);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    r.current.clear();
}

}  // namespace qy::app::frame
