#include "app/library/item_menu.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/util.hpp"
#include "core/basics/log.hpp"
#include "core/library/store.hpp"

#include <imgui.h>

#include <algorithm>

namespace qy::app::library_ui {
namespace {

namespace lib = core::library;
constexpr std::string_view k_target = "quillotype::library";

bool entry(const char* label) {
    const bool clicked = ImGui::Selectable(label, false);
    frame::note_item(label);
    return clicked;
}

// The item's file, or nothing (logged) when its index entry leads out of
// the library.
std::optional<std::filesystem::path> item_path(const lib::Library& store,
                                               const lib::LibraryItem& item) {
    auto path = model::confined_path(store.root(), item.file);
    if (!path) {
        log::warn(k_target, "{}: {}", item.id, path.error().to_string());
        return std::nullopt;
    }
    return *path;
}

}  // namespace

void item_menu(model::AppModel& app, const lib::LibraryItem& item, FrameWork& work) {
    lib::Library& store = *app.library->store();
    auto& selected = app.library_view.selected;
    menu_select(selected, item.id);
    const bool trash_view = app.library_view.query.trash;
    bool changed = false;

    if (entry("Open in Editor")) work.open.push_back(item.id);
    if (entry("Open with Default App"))
        if (auto path = item_path(store, item)) shell::open_path(path->string());
    if (entry("Reveal File"))
        if (auto path = item_path(store, item)) shell::reveal(*path);
    if (entry(item.flagged ? "Unflag" : "Flag")) {
        store.dirty = true;
        if (auto* it = store.get(item.id)) it->flagged = !it->flagged;
        changed = true;
    }
    if (entry(item.pinned ? "Unpin from Sidebar" : "Pin to Sidebar")) {
        store.dirty = true;
        if (auto* it = store.get(item.id)) it->pinned = !it->pinned;
        changed = true;
    }
    ImGui::Separator();
    if (trash_view) {
        if (entry("Restore")) {
            for (auto& it : store.items)
                if (app.library_view.is_selected(it.id)) it.trashed.reset();
            store.dirty = true;
            changed = true;
        }
        if (entry("Delete Permanently")) {
            // After the grid: the listing still points into the items.
            work.delete_ids.insert(work.delete_ids.end(), selected.begin(), selected.end());
            selected.clear();
        }
    } else if (entry("Move to Trash")) {
        const auto now = core::LocalDateTime::now();
        for (auto& it : store.items)
            if (app.library_view.is_selected(it.id)) {
                it.trashed = now;
                it.pinned = false;
            }
        store.dirty = true;
        changed = true;
        // Their open tabs close, as from the toolbar.
        work.actions.emplace_back(vocabulary::action::CloseLibraryItems{selected});
        selected.clear();
    }
    // Saved only when an entry changed the index (not in every frame the
    // menu is open); a failure leaves it dirty for the periodic save.
    if (changed) work.save = true;
}

}  // namespace qy::app::library_ui
