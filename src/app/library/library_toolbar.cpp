/*
 * Draws one row above a capture listing: count, sorting and tile size on the left, and on the
 * right the buttons that fit the current selection or the trash view. Sorting, size and selection
 * are written straight into the shared LibraryView, and flags and trash marks into the store's
 * items. Steps that must wait go into FrameWork: the save, emptying the trash and commands such as
 * opening items. The selection functions mark the store dirty themselves, and the toolbar then
 * asks for the save.
 */
#include "app/library/library_toolbar.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/util.hpp"
#include "core/basics/log.hpp"
#include "core/library/store.hpp"

#include <imgui.h>

#include <algorithm>

namespace qy::app::library_ui {

namespace lib = core::library;
namespace a = vocabulary::action;

std::string items_label(std::size_t n) { return std::to_string(n) + " items"; }

std::string_view sort_label(lib::SortOrder order) {
    switch (order) {
        case lib::SortOrder::NewestFirst: return "Newest first";
        case lib::SortOrder::OldestFirst: return "Oldest first";
        case lib::SortOrder::Name: return "Name";
        case lib::SortOrder::Size: return "Size";
    }
    return "";
}

// The value that a toggle gives to the whole selection: true unless all items are flagged already.
// With two of three flagged the answer is true, and once all three are flagged it is false. An id
// without an item counts as not flagged, and an empty selection gives false.
bool flag_value(const lib::Library& library, const std::vector<std::string>& selected) {
    return !std::all_of(selected.begin(), selected.end(), [&](const std::string& id) {
        const auto* item = library.get(id);
        return item && item->flagged;
    });
}

void trash_selection(lib::Library& library, model::LibraryView& view,
                     std::vector<vocabulary::Action>& actions) {
    // Read once, so all items trashed together carry the same time.
    const auto now = core::LocalDateTime::now();
    for (auto& item : library.items)
        if (view.is_selected(item.id)) {
            item.trashed = now;
            item.pinned = false;
        }
    library.dirty = true;
    // The action is built from the selection, so this has to come before the clear.
    actions.emplace_back(a::CloseLibraryItems{view.selected});
    view.selected.clear();
}

// Leaves the selection in place for the caller to clear. Pins do not come back, since trashing
// removed them.
void restore_selection(lib::Library& library, const model::LibraryView& view) {
    for (auto& item : library.items)
        if (view.is_selected(item.id)) item.trashed.reset();
    library.dirty = true;
}

void toggle_flags(lib::Library& library, const model::LibraryView& view) {
    // Decided once before the loop: asked again for each id, the answer could change as the flags
    // are being set.
    const bool value = flag_value(library, view.selected);
    for (const auto& id : view.selected) {
        library.dirty = true;
        if (auto* item = library.get(id)) item->flagged = value;
    }
}

namespace {

// Right-aligned widgets: each placed left of the previous one.
struct RightToLeft {
    // The right edge available to the next widget; it moves left with each placement.
    float x;
    float y;
    float height;
    void place(float width) {
        x -= width;
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        // After this, x lies one spacing left of the widget just placed. From x = 500, a width of
        // 80 and a spacing of 8 put the widget at 420 and leave x at 412.
        x -= ImGui::GetStyle().ItemSpacing.x;
    }
    float button_width(const char* label) const {
        // The width ImGui gives a button without an explicit size; it has to be known beforehand
        // because the button is placed by its right edge.
        return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
    }
};

bool button(RightToLeft& r, const char* label) {
    r.place(r.button_width(label));
    // Adding the spacing back gives the left edge that place() had set; the cursor is set again
    // only to centre the button in the row's height.
    ImGui::SetCursorScreenPos(ImVec2(r.x + ImGui::GetStyle().ItemSpacing.x,
                                     r.y + (r.height - ImGui::GetFrameHeight()) / 2));
    const bool clicked = ImGui::Button(label);
    frame::note_item(label);
    return clicked;
}

bool icon(RightToLeft& r, shell::Icon which, const char* tooltip) {
    r.place(26);
    ImGui::SetCursorScreenPos(ImVec2(r.x + ImGui::GetStyle().ItemSpacing.x, r.y + (r.height - 26) / 2));
    const bool clicked = shell::icon_button(which, shell::ButtonLook::Plain, tooltip, 26).clicked;
    frame::note_item(tooltip);
    return clicked;
}

}  // namespace

void library_toolbar(model::AppModel& app, const Listing& listing, FrameWork& work) {
    lib::Library& store = *app.library->store();
    auto& view = app.library_view;
    const float height = ImGui::GetFrameHeight();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;

    // Left part.
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", items_label(listing.size()).c_str());
    frame::note_item("lib-count");
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(130);
    if (ImGui::BeginCombo("##lib-sort", std::string(sort_label(view.sort)).c_str())) {
        for (auto order : {lib::SortOrder::NewestFirst, lib::SortOrder::OldestFirst,
                           lib::SortOrder::Name, lib::SortOrder::Size}) {
            const std::string label(sort_label(order));
            if (ImGui::Selectable(label.c_str(), view.sort == order)) view.sort = order;
            frame::note_item("sort:" + label);
        }
        ImGui::EndCombo();
    }
    frame::note_item("lib-sort");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    ImGui::SliderFloat("Size", &view.tile_size, model::k_tile_size_min, model::k_tile_size_max, "%.0f");
    // A slider's range does not bind a value typed in after Ctrl+click, so the limits are enforced
    // here before the grid uses the size.
    view.tile_size = std::clamp(view.tile_size, model::k_tile_size_min, model::k_tile_size_max);
    frame::note_item("lib-size");
    const float left_end = ImGui::GetItemRectMax().x;

    // Right part, from the right edge leftwards.
    RightToLeft r{right, start.y, height};
    (void)left_end;
    if (view.query.trash) {
        if (button(r, "Empty Trash")) {
            // Only requested here, because the listing still points into the store's items.
            // Clearing the selection also skips the Restore button for the rest of this frame.
            work.empty_trash = true;
            view.selected.clear();
        }
        if (!view.selected.empty() && button(r, "Restore")) {
            restore_selection(store, view);
            work.save = true;
            view.selected.clear();
        }
    } else if (!view.selected.empty()) {
        if (icon(r, shell::Icon::Trash, "Move to Trash")) {
            trash_selection(store, view, work.actions);
            work.save = true;
        }
        // The selection is tested again before each button, since moving to the trash just above
        // empties it within the same frame.
        if (!view.selected.empty() && icon(r, shell::Icon::Flag, "Flag / unflag")) {
            toggle_flags(store, view);
            work.save = true;
        }
        // Only the first selected item is revealed, and only when its path stays inside the
        // library; otherwise the refusal is logged.
        if (!view.selected.empty() && icon(r, shell::Icon::Folder, "Reveal in folder"))
            if (const auto* item = store.get(view.selected.front())) {
                if (auto path = model::confined_path(store.root(), item->file))
                    shell::reveal(*path);
                else
                    log::warn("quillotype::library", "reveal {}: {}", item->id,
                              path.error().to_string());
            }
        if (!view.selected.empty() && button(r, "Open"))
            for (const auto& id : view.selected) work.actions.emplace_back(a::OpenLibraryItem{id});
        // The popup is submitted only while two or more items are selected, so it goes away when
        // the selection shrinks.
        if (view.selected.size() >= 2) {
            if (button(r, "Create \u25BE")) ImGui::OpenPopup("lib-create");
            if (ImGui::BeginPopup("lib-create")) {
                auto entry = [&](const char* label, vocabulary::Action action) {
                    if (ImGui::Selectable(label)) work.actions.push_back(std::move(action));
                    frame::note_item(label);
                };
                entry("Combine Images", a::CombineImages{});
                entry("Image from Template\u2026", a::CreateFromTemplate{});
                entry("Video from Images\u2026", a::CreateVideoFromImages{});
                ImGui::EndPopup();
            }
        }
    }
    // The row takes the full width and one interaction height.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
    ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace qy::app::library_ui
