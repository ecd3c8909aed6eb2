// [SECTION] Thumbnails
// [SECTION] Colours and rows
// [SECTION] Frame

#include "app/library/library_ui.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/library/details_panel.hpp"
#include "app/library/filter_panel.hpp"
#include "app/library/library_grid.hpp"
#include "app/library/library_toolbar.hpp"
#include "app/shell/palette.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/theme.hpp"
#include "core/library/store.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qy::app::library_ui {

namespace lib = core::library;

// [SECTION] Thumbnails

namespace {

// Draws the Library view as side panels around a toolbar and grid, and keeps the thumbnail
// textures the grid shows. The first thumbnail request of an ImGui frame uploads finished loads,
// renews the load budget and evicts old textures; requests then look up an entry or start a load
// on the loader. A serial in each entry tells its own answer from a late one, and textures are
// stored under a name derived from the item id. While drawing, toolbar and grid collect their
// requests in a FrameWork; the deletions among them run once the listing is out of scope, followed
// by one save.
std::string texture_name(std::string_view id) { return "lib-" + std::string(id); }

}  // namespace

// Reached through thumb(), possibly many times a frame; the ImGui frame count lets the first call
// through. In a frame that asks for no thumbnail, finished loads stay with the loader and nothing
// is evicted.
void LibraryUi::new_frame(frame::Context& context) {
    const int now = ImGui::GetFrameCount();
    if (now == m_imgui_frame) return;
    m_imgui_frame = now;
    ++m_frame;
    loads_this_frame = 0;
    work_ms_this_frame = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!m_wake_set) {
        // Set here and not at construction because the handle comes from the frame context. The
        // callback holds its own copy of the handle.
        m_loader.set_wake([gui = context.frame().handle()] { gui.wake(); });
        m_wake_set = true;
    }
    auto& textures = context.textures();
    for (ThumbResult& r : m_loader.take_finished()) {
        auto it = thumbs.find(r.id);
        // Invalidated or replaced meanwhile: the answer is stale.
        if (it == thumbs.end() || !it->second.loading || it->second.serial != r.serial) continue;
        ThumbEntry& e = it->second;
        e.loading = false;
        if (!r.image) continue;  // failed: remembered, not read again
        frame::TextureOptions o;  // linear both ways, no mipmaps
        // If the upload fails, the entry is left neither loading nor holding a texture, the same
        // state as a failed read, so it is not retried until invalidated.
        if (auto handle = textures.set_rgba(texture_name(r.id), *r.image, o)) e.texture = *handle;
    }
    // Runs after the uploads so that textures which just arrived count towards the cap.
    evict(textures);
    work_ms_this_frame += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void LibraryUi::evict(frame::Textures& textures) {
    std::vector<std::pair<std::uint64_t, std::string_view>> loaded;
    for (const auto& [id, e] : thumbs)
        if (e.texture) loaded.emplace_back(e.drawn, id);
    if (loaded.size() <= max_textures) return;
    // Pairs sort by the frame last drawn, then by id, so the oldest come first. With a cap of 1000
    // and 1003 loaded textures, the first three go. Entries that are loading or failed hold no
    // texture and are not counted.
    std::sort(loaded.begin(), loaded.end());
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < loaded.size() - max_textures; ++i)
        gone.emplace_back(loaded[i].second);
    // An evicted thumbnail is "not loaded" (no entry), never "failed".
    for (const auto& id : gone) invalidate_thumb(id, textures);
}

const frame::TextureHandle* LibraryUi::thumb(frame::Context& context,
                                              const std::filesystem::path& root,
                                              const std::string& id) {
    // Must come before the lookup, since eviction can erase the very entry asked for. The returned
    // pointer refers into the map entry, so it is good until that entry is invalidated, evicted or
    // cleared.
    new_frame(context);
    if (auto it = thumbs.find(id); it != thumbs.end()) {
        // Stamped while loading too, so a texture that arrives later is not ranked as long unused.
        it->second.drawn = m_frame;
        return it->second.texture ? &*it->second.texture : nullptr;
    }
    // Over budget, no entry is made, so the item simply asks again in a later frame. With 20 new
    // items in view, 8, 8 and 4 loads start over three frames, if the loader accepts them all.
    if (loads_this_frame >= k_thumb_loads_per_frame) return nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    // If an item is invalidated while load 5 is out and then asked for again as load 6, answer 5
    // finds serial 6 in the entry and is dropped.
    const std::uint64_t serial = ++m_serial;
    const bool started = m_loader.start(id, serial, root);
    work_ms_this_frame += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A refused start leaves no entry and uses none of the budget, so the next request can try
    // again.
    if (!started) return nullptr;
    ++loads_this_frame;
    ++loads_started;
    ThumbEntry& e = thumbs[id];
    e.loading = true;
    e.serial = serial;
    e.drawn = m_frame;
    return nullptr;
}

// Does not stamp the entry as drawn, so a lookup here does not protect the texture from eviction.
const frame::TextureHandle* LibraryUi::loaded(std::string_view id) const {
    auto it = thumbs.find(id);
    return it != thumbs.end() && it->second.texture ? &*it->second.texture : nullptr;
}

void LibraryUi::invalidate_thumb(std::string_view id, frame::Textures& textures) {
    auto it = thumbs.find(id);
    if (it == thumbs.end()) return;
    if (it->second.texture) textures.remove(texture_name(id));
    thumbs.erase(it);
}

// Loads still out are not cancelled; their answers find no entry. The serial counter is not reset,
// so an old answer cannot match even if the next library has an item of the same id.
void LibraryUi::clear(frame::Textures& textures) {
    for (const auto& [id, e] : thumbs)
        if (e.texture) textures.remove(texture_name(id));
    thumbs.clear();
}

void LibraryUi::sync(model::AppModel& app, frame::Textures& textures) {
    if (app.library_generation != m_generation) {
        m_generation = app.library_generation;
        clear(textures);
    }
    // The exchange empties the model's list, so each rewritten thumbnail is dropped once and not
    // again every frame.
    for (const auto& id : std::exchange(app.refreshed_thumbs, {})) invalidate_thumb(id, textures);
}

// [SECTION] Colours and rows

namespace {

ImU32 im(shell::Color32 c) { return shell::to_imgui(c); }

}  // namespace

ViewColors ViewColors::for_theme(bool dark) {
    const auto p = shell::ui_palette(dark);
    // Filled by position: the order must match the members of ViewColors. They all have the same
    // type, so a swapped pair would still compile.
    return ViewColors{
        im(p.entry(shell::k_palette_panel)),          im(p.entry(shell::k_palette_canvas)),
        im(p.entry(shell::k_palette_placeholder)),    im(p.entry(shell::k_palette_text)),
        im(p.entry(shell::k_palette_secondary_text)), im(p.entry(shell::k_palette_hint)),
        im(p.entry(shell::k_palette_hover)),          im(p.entry(shell::k_palette_selected))};
}

bool sidebar_item(bool selected, std::string_view label, std::optional<std::size_t> count) {
    // Selectable takes a width of 0 as automatic, hence the lower bound of 1.
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float height = ImGui::GetFrameHeight();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const std::string text(label);
    // The ImGui id comes from the label, so two rows with the same label in one id scope would
    // clash. The visible text is drawn by hand over the row, at the position read before this call
    // moved the cursor.
    const bool clicked = ImGui::Selectable(("##" + text).c_str(), selected, 0, ImVec2(width, height));
    frame::note_item("row:" + text);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float y = min.y + (height - ImGui::GetTextLineHeight()) / 2;
    list->AddText(ImVec2(min.x + 6, y), ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
    if (count) {
        const std::string n = std::to_string(*count);
        const float size = 11.5f;
        ImFont* font = shell::font({size});
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0, n.c_str()).x;
        // Ends 6 pixels inside the right edge: in a row 200 wide, a count 15 wide starts at 179.
        list->AddText(font, size, ImVec2(min.x + width - 6 - w, min.y + (height - size) / 2),
                      ImGui::GetColorU32(ImGuiCol_TextDisabled), n.c_str());
    }
    return clicked;
}

// [SECTION] Frame

namespace {

void centred_label(const char* text, ImU32 colour) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 t = ImGui::CalcTextSize(text);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(std::round(pos.x + (size.x - t.x) / 2), std::round(pos.y + (size.y - t.y) / 2)),
        colour, text);
    frame::note_item(text, ImVec2(pos.x + (size.x - t.x) / 2, pos.y + (size.y - t.y) / 2),
                     ImVec2(pos.x + (size.x + t.x) / 2, pos.y + (size.y + t.y) / 2), false, false);
}

frame::PanelOptions panel(ImU32 fill) {
    frame::PanelOptions o;
    o.fill = fill;
    o.padding = ImVec2(10, 10);
    o.resizable = true;
    o.min_size = 96;
    o.scroll = true;
    return o;
}

}  // namespace

void library_ui(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                std::vector<vocabulary::Action>& actions) {
    const ViewColors colors = ViewColors::for_theme(shell::current().dark);
    lib::Library* store = app.library ? app.library->store() : nullptr;
    if (!store) {
        frame::PanelOptions o;
        o.fill = colors.central;
        frame::begin_central_panel("central", o);
        centred_label("The Library folder could not be opened. Check Preferences \u2192 Library.",
                      colors.text);
        frame::end_panel();
        return;
    }
    auto& view = app.library_view;

    frame::begin_side_panel("lib-sidebar", frame::Side::Left, 220, panel(colors.panel));
    filter_panel(view.query, *store);
    frame::end_panel();

    if (!view.selected.empty())
        if (const lib::LibraryItem* shown = store->get(view.selected.front())) {
            // A copy, so the panel does not depend on an element of the store's item list while it
            // works with the mutable model.
            const lib::LibraryItem copy = *shown;
            frame::begin_side_panel("lib-details", frame::Side::Right, 260, panel(colors.panel));
            details_panel(app, ui, copy);
            frame::end_panel();
        }

    frame::PanelOptions central;
    central.fill = colors.central;
    central.padding = ImVec2(10, 10);
    frame::begin_central_panel("central", central);
    FrameWork work{actions, {}, {}};
    {
        // Built after the filter panel, so it reflects the query as that panel left it. The
        // enclosing block ends its life before the deletions below.
        const Listing listing = view.listing(*store);
        library_toolbar(app, listing, work);
        ImGui::Separator();
        if (listing.empty()) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const char* text = "No captures here yet. Press Capture to take one.";
            const ImVec2 t = ImGui::CalcTextSize(text);
            ImGui::GetWindowDrawList()->AddText(
                ImVec2(std::round(at.x + (avail.x - t.x) / 2), std::round(at.y + (avail.y - t.y) / 2)),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
            frame::note_item(text, at, ImVec2(at.x + avail.x, at.y + avail.y), false, false);
        } else {
            library_grid(context, app, ui, listing, colors, work);
            for (const auto& id : work.open) actions.emplace_back(vocabulary::action::OpenLibraryItem{id});
            // The details panel is already drawn by now, so it disappears in the next frame.
            if (context.input().key_pressed(frame::Key::Escape)) view.selected.clear();
        }
    }
    frame::end_panel();

    // The listing is gone: deletions can change the items now.
    namespace a = vocabulary::action;
    if (!work.delete_ids.empty()) {
        store->delete_permanently(work.delete_ids);
        for (const auto& id : work.delete_ids) ui.invalidate_thumb(id, context.textures());
        actions.emplace_back(a::CloseLibraryItems{work.delete_ids});
        work.save = true;
    }
    if (work.empty_trash) {
        std::vector<std::string> trashed;
        // The ids are gathered first because the items are gone after empty_trash, and their
        // thumbnails and tabs still have to be dropped. This covers the whole store, not just what
        // the filter lists.
        for (const auto& item : store->items)
            if (item.in_trash()) trashed.push_back(item.id);
        store->empty_trash();
        for (const auto& id : trashed) ui.invalidate_thumb(id, context.textures());
        actions.emplace_back(a::CloseLibraryItems{std::move(trashed)});
        work.save = true;
    }
    if (work.save) (void)store->save();
}

}  // namespace qy::app::library_ui
