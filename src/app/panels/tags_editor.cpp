/*
 * Shows the tags as chips that a click removes, followed by a field whose text becomes a tag on
 * Enter. The list is the caller's and is edited in place, while the half-typed text is kept
 * between frames in the window's UI state. Chips are drawn first and a removal takes effect after
 * them, so the field below already works on the shortened list.
 */
#include "app/panels/tags_editor.hpp"

#include "app/frame/items.hpp"
#include "app/frame/ui_state.hpp"
#include "app/panels/widgets.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <map>
#include <optional>

namespace qy::app::panels {
namespace {

// Pending texts by the identity of the area holding each editor.
struct PendingTags {
    // Looking up an unknown identity creates an empty text, so a new editor needs no set-up.
    std::map<ImGuiID, std::string> text;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns a view into the same characters, valid only as long as the source text.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool same_tag(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool confirm_tag(std::vector<std::string>& tags, std::string_view pending) {
    const std::string_view word = trim(pending);
    if (word.empty()) return false;
    if (std::none_of(tags.begin(), tags.end(),
                     [&](const std::string& t) { return same_tag(t, word); }))
        tags.emplace_back(word);
    return true;
}

void tags_ui(std::vector<std::string>& tags) {
    ImGui::PushID("tags");
    label("Tags");
    // Erasing inside the loop would shift the tags under the index that the rest of the chip's
    // drawing still uses.
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // "{tag} ✕": the UI font has no ✕, so the mark is drawn over room
        // left for it after the tag.
        const std::string chip = tags[i] + "    ";
        wrap_same_line(ImGui::CalcTextSize(chip.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::SmallButton(chip.c_str())) removed = i;
        frame::note_item("tag:" + tags[i]);
        const ImVec2 max = ImGui::GetItemRectMax(), min = ImGui::GetItemRectMin();
        const float s = (max.y - min.y) * 0.22f;
        const ImVec2 c(max.x - ImGui::GetStyle().FramePadding.x - s - 1, (min.y + max.y) / 2);
        const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddLine(ImVec2(c.x - s, c.y - s), ImVec2(c.x + s, c.y + s), ink, 1.3f);
        list->AddLine(ImVec2(c.x - s, c.y + s), ImVec2(c.x + s, c.y - s), ink, 1.3f);
        ImGui::PopID();
    }
    if (removed) tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(*removed));

    std::string& pending = frame::ui_state<PendingTags>().text[ImGui::GetID("add")];
    wrap_same_line(80);
    text_field("Add tag", pending, 80, "Add tag");
    // Leaving the field by a click elsewhere also deactivates it; the key test keeps the text
    // pending then. Both tests concern the field just drawn, so no other item may come between.
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
        if (confirm_tag(tags, pending)) pending.clear();
    }
    frame::note_item("tag-pending:" + pending);
    ImGui::PopID();
}

}  // namespace qy::app::panels
