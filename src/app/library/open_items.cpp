// [SECTION] Geometry and texts
// [SECTION] Requests and library edits
// [SECTION] Cards

#include "app/library/open_items.hpp"

#include "app/model/background.hpp"
#include "app/model/app_model.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/library/library_ui.hpp"
#include "app/library/thumb_loader.hpp"
#include "app/shell/palette.hpp"
#include "app/library/sidebar.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/fallback_glyphs.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/util.hpp"
#include "core/export/open.hpp"
#include "core/library/store.hpp"
#include "core/basics/log.hpp"
#include "core/render/render.hpp"
#include "core/basics/utf8.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace qy::app::library_ui {

// [SECTION] Geometry and texts

CardGeometry card_geometry(float width) {
    CardGeometry g;
    // Rounded so that the title starts on a whole pixel offset. A width of 220 gives a picture 130
    // high and a card 149 high, the extra 19 holding the title.
    g.thumb_height = std::round(width * 0.59090906f);
    g.card_height = g.thumb_height + 19;
    return g;
}

std::string video_length_text(double duration_secs,
                              const std::vector<std::pair<double, double>>& cuts) {
    return video_tab::clock_text(video_tab::kept_length(duration_secs, cuts));
}

// The pointer must pass a full card plus 7 pixels from the card's centre, and a call moves the
// card by one place at most. With cards 149 high the limit is 156: a dy of 157 on card 1 of 3
// gives the pair 1 and 2, a dy of exactly 156 gives nothing. The first card cannot go up nor the
// last one down.
std::optional<std::pair<std::size_t, std::size_t>> drag_swap(std::size_t index,
                                                             std::size_t count, float dy,
                                                             float card_height) {
    if (dy > card_height + 7 && index + 1 < count) return std::pair{index, index + 1};
    if (dy < -(card_height + 7) && index > 0) return std::pair{index, index - 1};
    return std::nullopt;
}

// The index must be in range. The last line assumes an image: a new kind of item without a branch
// of its own would make std::get throw.
std::string item_title(const model::AppModel& app, std::size_t index) {
    const model::Item& item = app.tabs.items[index];
    if (const auto* video = std::get_if<model::VideoDoc>(&item)) return video->title();
    if (const auto* pending = std::get_if<model::PendingDoc>(&item)) return pending->title;
    return std::get<model::EditorDoc>(item).title();
}

// [SECTION] Requests and library edits

void apply_requests(model::AppModel& app, const CardRequests& r) {
    // Activation comes before the swap so that the active index can then follow the moved card:
    // activating 2 and swapping 2 with 3 leaves 3 active.
    if (r.activate && *r.activate < app.tabs.items.size()) {
        // Must run before the active index changes, because active_image() goes by that index and
        // the open text edit belongs to the tab being left.
        if (auto* image = app.tabs.active_image()) image->commit_text_edit();
        app.tabs.active = *r.activate;
        app.show_library = false;
    }
    if (r.swap) {
        const auto [a, b] = *r.swap;
        if (a < app.tabs.items.size() && b < app.tabs.items.size()) {
            std::swap(app.tabs.items[a], app.tabs.items[b]);
            // Keeps the same item active, not the same position. The else matters: with 1 active
            // and a swap of 1 and 2, two separate checks would set 2 and then turn it back to 1.
            if (app.tabs.active == a)
                app.tabs.active = b;
            else if (app.tabs.active == b)
                app.tabs.active = a;
        }
    }
    if (r.close) app.tabs.request_close(*r.close);
}

bool is_pinned(const core::library::Library* library, const std::string& id) {
    if (!library) return false;
    const auto* item = library->get(id);
    return item && item->pinned;
}

namespace {

void save_index(core::library::Library& library) {
    // A failed save keeps `dirty`, and the periodic save writes it later.
    if (auto saved = library.save(); !saved)
        log::warn("quillotype::sidebar", "saving the library index: {}",
                  saved.error().to_string());
}

}  // namespace

// Works from the state the menu showed, not the stored one, so the result is what the chosen label
// offered. The dirty flag is set before saving, and also when the id is unknown.
void toggle_pin(core::library::Library* library, const std::string& id, bool shown_pinned) {
    if (!library) return;
    library->dirty = true;
    if (auto* item = library->get(id)) item->pinned = !shown_pinned;
    save_index(*library);
}

// Trashing stamps the item with a time and unpins it; the item stays in the list, which is why it
// can be restored. Closing its tab is left to the caller.
void move_to_trash(core::library::Library* library, const std::string& id,
                   const core::LocalDateTime& now) {
    if (!library) return;
    for (auto& item : library->items) {
        if (item.id != id) continue;
        item.trashed = now;
        item.pinned = false;
    }
    library->dirty = true;
    save_index(*library);
}

// [SECTION] Cards

struct CardThumbs::Render {
    // The document's revision when the snapshot was taken; stays 0 for a pending tab, which has no
    // document yet.
    std::uint64_t revision = 0;
    // Set by the worker after its last write to the pixels. The GUI thread may read them once it
    // has seen this as true.
    std::atomic<bool> done{false};
    // Belongs to the worker until done is set. Stays empty when a stored thumbnail could not be
    // read.
    core::RgbaImage pixels;
    // Has to be joined before the job is let go: destroying a std::thread that is still joinable
    // ends the program.
    std::thread worker;
};

// The prefix keeps image tabs apart from the "pending:" and "video:" keys that share the same
// maps.
std::string card_key(vocabulary::TabId tab) {
    return "tab:" + std::to_string(tab.value);
}

CardThumbs::CardThumbs() = default;
// Waits for renders still out, so closing can take as long as the slowest of them.
CardThumbs::~CardThumbs() {
    for (auto& [key, job] : rendering)
        if (job->worker.joinable()) job->worker.join();
}

namespace {

using shell::Color32;

// The longest side of a card's thumbnail picture.
constexpr std::uint32_t k_thumb_side = 320;
// Thumbnail renders out at once: a start-up with many large tabs queues
// them rather than flattening every picture together beside the first
// frames.
constexpr std::size_t k_thumb_renders = 2;

// Differs from card_key even for the same tab number, so a stored thumbnail is not taken for the
// render of the opened image.
std::string pending_key(const model::PendingDoc& pending) {
    return "pending:" + std::to_string(pending.tab.value);
}

// Serves as the ImGui id of a card and as the key of its thumbnail. Images and pending tabs go by
// tab number, a video by its path.
std::string item_key(const model::Item& item) {
    if (const auto* image = std::get_if<model::EditorDoc>(&item)) return card_key(image->tab);
    if (const auto* pending = std::get_if<model::PendingDoc>(&item))
        return pending_key(*pending);
    return "video:" + std::get<model::VideoDoc>(item).path.string();
}

// The thumbnail texture of an open image, rendered again on a worker once
// its revision moved on and no pointer gesture or text edit runs; the
// previous texture stays until the new one is back.
std::optional<std::string> image_thumb(frame::Context& context, CardThumbs& thumbs,
                                       const model::EditorDoc& image) {
    const std::string key = card_key(image.tab);
    const std::string name = "thumb-" + key;
    auto& textures = context.textures();
    const std::uint64_t revision = image.document.revision();
    // A finished render is collected before deciding on a new one, so the free slot can be used
    // again in the same call.
    if (auto r = thumbs.rendering.find(key); r != thumbs.rendering.end()) {
        CardThumbs::Render& job = *r->second;
        if (job.done.load(std::memory_order_acquire)) {
            job.worker.join();
            // Records the revision that was rendered, not the current one. If the render began at
            // 7 and the document is now at 9, the entry says 7, the check below finds it out of
            // date and another render can start. A failed upload erases the entry, which also
            // leads to another attempt.
            if (textures.set_rgba(name, job.pixels))
                thumbs.revisions[key] = job.revision;
            else
                thumbs.revisions.erase(key);
            thumbs.rendering.erase(r);
        }
    }
    const auto it = thumbs.revisions.find(key);
    // A matching revision is not enough: the texture itself must still exist under its name.
    const bool current = it != thumbs.revisions.end() && it->second == revision && textures.get(name);
    // The check on the key allows one worker per tab, and the size check holds across all tabs,
    // pending ones included. A card turned away here asks again the next time it is drawn.
    if (!current && !image.interaction && !image.text_edit && !thumbs.rendering.contains(key) &&
        thumbs.rendering.size() < k_thumb_renders) {
        auto job = std::make_shared<CardThumbs::Render>();
        job->revision = revision;
        try {
            // The captures are evaluated on the GUI thread before the worker starts, so the worker
            // gets its own Document built from the state and does not touch the open one. The
            // shared pointer keeps the job alive until both sides are finished with it.
            job->worker = std::thread(
                [job, doc = core::Document::from_state(image.document.state()),
                 gui = context.frame().handle()] {
                    model::run_in_background(model::background_threads(), [&] {
                        job->pixels = core::render::thumbnail(doc, k_thumb_side);
                    });
                    // The release store pairs with the acquire load on the GUI thread and makes
                    // the pixels visible there. The wake comes after it, so the frame it brings
                    // about finds the job done.
                    job->done.store(true, std::memory_order_release);
                    gui.wake();
                });
            // Added once the thread exists, so a failed start leaves no job behind that would hold
            // a slot.
            thumbs.rendering.emplace(key, std::move(job));
        } catch (const std::system_error&) {
            // No thread now: tried again next frame.
        }
    }
    if (textures.get(name)) return name;
    return std::nullopt;
}

// The library's stored thumbnail of a tab still being opened, read from its
// file on a worker once; none when the library has none.
std::optional<std::string> pending_thumb(frame::Context& context, model::AppModel& app,
                                         CardThumbs& thumbs, const model::PendingDoc& pending) {
    const std::string key = pending_key(pending);
    const std::string name = "thumb-" + key;
    auto& textures = context.textures();
    if (auto r = thumbs.rendering.find(key); r != thumbs.rendering.end()) {
        CardThumbs::Render& job = *r->second;
        if (!job.done.load(std::memory_order_acquire)) return std::nullopt;
        job.worker.join();
        // A width of 0 means that the read gave no picture, so there is nothing to upload.
        if (job.pixels.width() > 0) (void)textures.set_rgba(name, job.pixels);
        thumbs.rendering.erase(r);
        // The 0 is no real revision: it marks the read as done, with or without a picture, so the
        // file is not read each frame. It also lets prune_thumbs find the texture once the tab is
        // gone.
        thumbs.revisions[key] = 0;
    }
    // No check for a running job is needed: the block above has either returned or recorded the
    // key by now.
    if (!thumbs.revisions.contains(key) && pending.library_id && app.library &&
        thumbs.rendering.size() < k_thumb_renders) {
        auto job = std::make_shared<CardThumbs::Render>();
        try {
            // Folder and id are captured by value, so the worker can finish even if the tab closes
            // or the library changes meanwhile.
            job->worker = std::thread([job, root = app.library->root(), id = *pending.library_id,
                                       gui = context.frame().handle()] {
                model::run_in_background(1, [&] {
                    // The same checked read as the Library grid's.
                    if (auto read = read_thumbnail(root, id)) job->pixels = std::move(*read);
                });
                job->done.store(true, std::memory_order_release);
                gui.wake();
            });
            thumbs.rendering.emplace(key, std::move(job));
        } catch (const std::system_error&) {
            // No thread now: tried again next frame.
        }
    }
    if (textures.get(name)) return name;
    return std::nullopt;
}

// A video's poster frame, uploaded once.
std::optional<std::string> video_thumb(frame::Context& context, CardThumbs& thumbs,
                                       model::VideoDoc& video) {
    const std::string key = "video:" + video.path.string();
    const std::string name = "thumb-" + key;
    auto& textures = context.textures();
    if (textures.get(name)) return name;
    const core::RgbaImage* poster =
        video.poster_image([gui = context.frame().handle()] { gui.wake(); });
    // Nothing is recorded while the poster is missing or its upload fails, so the next frame asks
    // again.
    if (!poster || !textures.set_rgba(name, *poster)) return std::nullopt;
    thumbs.revisions[key] = 0;  // so it goes with the tab
    return name;
}

// Drops the thumbnails of items that are no longer open.
void prune_thumbs(frame::Context& context, model::AppModel& app, CardThumbs& thumbs) {
    // Builds the keys of all open items, then drops whatever is stored under another key. A
    // pending tab that has become an image loses its "pending:" entry here.
    std::set<std::string> open;
    for (const auto& item : app.tabs.items)
        if (const auto* image = std::get_if<model::EditorDoc>(&item))
            open.insert(card_key(image->tab));
        else if (const auto* pending = std::get_if<model::PendingDoc>(&item))
            open.insert(pending_key(*pending));
        else
            open.insert(item_key(item));
    for (auto it = thumbs.rendering.begin(); it != thumbs.rendering.end();) {
        if (open.contains(it->first)) {
            ++it;
            continue;
        }
        // Blocks the GUI thread until the closed tab's worker ends. The job cannot be dropped
        // earlier, as its thread is still joinable.
        it->second->worker.join();
        it = thumbs.rendering.erase(it);
    }
    for (auto it = thumbs.revisions.begin(); it != thumbs.revisions.end();) {
        if (open.contains(it->first)) {
            ++it;
            continue;
        }
        // The name must be formed as in the three thumbnail functions, or the texture would stay
        // behind.
        context.textures().remove("thumb-" + it->first);
        it = thumbs.revisions.erase(it);
    }
}

struct CardColors {
    ImU32 box, text, secondary, hairline;
};

const ImVec2 k_menu_padding(10, 8);

// A menu entry the harness can find by its label.
bool entry(const char* label) {
    const bool clicked = ImGui::MenuItem(label);
    frame::note_item(label);
    return clicked;
}

void card_menu(model::AppModel& app, std::size_t i, bool pinned, ImVec2 spacing,
               CardRequests& requests, std::vector<vocabulary::Action>& actions) {
    // The list is drawn without window padding; the menu takes a popup's own,
    // or its entries start at its left edge and the last one at its bottom.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, k_menu_padding);
    const bool open = frame::begin_context_menu("card-menu");
    // The popup takes its window padding when it begins, so both styles can go at once. Popping
    // before the early return keeps the style stack balanced while the menu is closed; the spacing
    // is pushed again for the entries.
    ImGui::PopStyleVar(2);
    if (!open) return;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    const auto& id = model::library_identity(app.tabs.items[i]);
    core::library::Library* store = app.library ? app.library->store() : nullptr;
    if (entry("Open")) requests.activate = i;
    // An item without a library identity gets just Open and Close. With one, the entries appear
    // even when there is no store; the pin and trash functions accept null and do nothing.
    if (id) {
        if (entry(pinned ? "Unpin from Sidebar" : "Pin to Sidebar"))
            toggle_pin(store, *id, pinned);
        if (entry("Show in Library")) {
            app.library_view.selected = {*id};
            actions.emplace_back(vocabulary::action::ShowLibrary{});
        }
        // The entry comes first in the condition because calling it is what draws it; testing the
        // store first would hide it when there is none.
        if (entry("Reveal File") && store)
            if (const auto* item = store->get(*id)) shell::reveal(store->file_path(*item));
        if (entry("Move to Trash")) {
            // The library changes at once, while the tab closes through the request after all
            // cards are drawn.
            move_to_trash(store, *id, core::LocalDateTime::now());
            requests.close = i;
        }
    }
    if (entry("Close")) requests.close = i;
    ImGui::PopStyleVar();
    frame::end_popup();
}

void card(frame::Context& context, model::AppModel& app, LibraryUi& ui, CardThumbs& thumbs,
          std::size_t i, float width,
          const CardGeometry& g, const CardColors& c, ImVec2 spacing, CardRequests& requests,
          std::vector<vocabulary::Action>& actions) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const model::Item& item = app.tabs.items[i];
    const bool active = i == app.tabs.active && !app.show_library;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + g.card_height);
    const ImVec2 tmax(max.x, min.y + g.thumb_height);

    // The id comes from the item and not from its index, so after a swap ImGui still holds the
    // same card and the drag goes on from its new place.
    ImGui::PushID(item_key(item).c_str());
    // One button covers the whole card, the close cross included, and reports a press when the
    // mouse is released over it. Which part was meant is worked out from the mouse position
    // further down.
    const bool pressed = ImGui::InvisibleButton("##card", ImVec2(width, g.card_height));
    const bool hovered = ImGui::IsItemHovered();
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    frame::note_item("card:" + std::to_string(i));

    list->AddRectFilled(min, tmax, c.box, 5);
    std::optional<std::string> texture;
    if (const auto* image = std::get_if<model::EditorDoc>(&item))
        texture = image_thumb(context, thumbs, *image);
    else if (const auto* pending = std::get_if<model::PendingDoc>(&item))
        texture = pending_thumb(context, app, thumbs, *pending);
    else if (auto* video = std::get_if<model::VideoDoc>(&app.tabs.items[i]))
        texture = video_thumb(context, thumbs, *video);
    if (texture)
        paint_image_fit(list, context, *texture, ImVec2(min.x + 1, min.y + 1),
                        ImVec2(tmax.x - 1, tmax.y - 1));

    // The frame lies just outside the picture box. The active one is drawn another pixel out and 2
    // thick, so it does not cover the picture.
    const ImVec2 bmin(min.x - 1, min.y - 1), bmax(tmax.x + 1, tmax.y + 1);
    if (active)
        list->AddRect(ImVec2(bmin.x - 1, bmin.y - 1), ImVec2(bmax.x + 1, bmax.y + 1),
                      shell::to_imgui(shell::k_prominent), 6, 0, 2);
    else
        list->AddRect(bmin, bmax, hovered ? c.secondary : c.hairline, 6, 0, 1);

    // A length only for a video that has one: one that cannot be read (or
    // is still opening) shows no "0:00.0" as if it were empty.
    if (const auto* video = std::get_if<model::VideoDoc>(&item); video && video->info) {
        const ImVec2 b0(min.x + 6, tmax.y - 22), b1(min.x + 48, tmax.y - 6);
        list->AddRectFilled(b0, b1, shell::to_imgui(shell::k_badge_fill), 4);
        const std::string len = video_tab::clock_text(video->kept_length());
        const ImVec2 ts = shell::font({10})->CalcTextSizeA(10, FLT_MAX, 0, len.c_str());
        list->AddText(shell::font({10}), 10,
                      ImVec2((b0.x + b1.x - ts.x) / 2, (b0.y + b1.y - ts.y) / 2), IM_COL32_WHITE,
                      len.c_str());
    }

    const std::string title = item_title(app, i);
    shell::want_glyphs(title);
    const std::string shown = elided(title, width, shell::font({11}), 11);
    if (!shown.empty())
        list->AddText(shell::font({11}), 11, ImVec2(min.x, tmax.y + 5), active ? c.text : c.secondary,
                      shown.c_str());

    if (const auto* image = std::get_if<model::EditorDoc>(&item); image && image->file_dirty())
        list->AddCircleFilled(ImVec2(min.x + 9, min.y + 9), 4, shell::to_imgui(shell::k_accent));

    const auto& id = model::library_identity(item);
    core::library::Library* store = app.library ? app.library->store() : nullptr;
    const bool pinned = id && is_pinned(store, *id);
    shell::DrawListPainter painter(list);
    if (pinned) {
        list->AddCircleFilled(ImVec2(min.x + 13, min.y + 13), 9,
                              shell::to_imgui(shell::k_card_pin_disc));
        shell::paint(painter, min.x + 7, min.y + 7, 12, 12, shell::Icon::Pin, shell::k_white);
    }

    bool closing = false;
    if (hovered) {
        const ImVec2 cc(max.x - 11, min.y + 11);
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The target is a square of 8 pixels to each side of the centre, slightly smaller than the
        // disc of radius 9 drawn for it.
        const bool in_close = std::abs(mouse.x - cc.x) <= 8 && std::abs(mouse.y - cc.y) <= 8;
        frame::note_item("card-close:" + std::to_string(i), ImVec2(cc.x - 8, cc.y - 8),
                         ImVec2(cc.x + 8, cc.y + 8), in_close, pressed && in_close);
        list->AddCircleFilled(
            cc, 9,
            shell::to_imgui(in_close ? shell::k_card_close_disc_hover : shell::k_card_close_disc));
        shell::paint(painter, cc.x - 4, cc.y - 4, 8, 8, shell::Icon::Close, shell::k_white);
        if (pressed && in_close) {
            requests.close = i;
            closing = true;
        }
    }
    // A press on the cross must not count as a press on the card as well, or the tab would be
    // activated just before it is closed.
    if (!closing) {
        if (pressed) requests.activate = i;
        if (dragging) {
            // Measured from the middle of the card as drawn in this frame. For a card from 100 to
            // 249 the middle is 174.5; a pointer at 340 gives 165.5, beyond the limit of 156, so
            // the card trades places with the next one. After the swap the distance is taken from
            // the new place, which stops it from swapping back at once.
            const float dy = ImGui::GetIO().MousePos.y - (min.y + max.y) / 2;
            if (auto s = drag_swap(i, app.tabs.items.size(), dy, g.card_height)) requests.swap = s;
        }
        if (hovered) ImGui::SetTooltip("%s", title.c_str());
        card_menu(app, i, pinned, spacing, requests, actions);
    }
    ImGui::PopID();
}

}  // namespace

void open_items_list(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                     CardThumbs& thumbs, std::vector<vocabulary::Action>& actions) {
    // Comes before the cards, so workers of closed tabs give up their render slots before new
    // renders are considered.
    prune_thumbs(context, app, thumbs);
    const auto p = shell::ui_palette(shell::current().dark);
    // Filled by position in the order box, text, secondary, hairline.
    CardColors c{shell::to_imgui(shell::multiply(p.entry(shell::k_palette_secondary_button), 0.6f)),
                 shell::to_imgui(p.entry(shell::k_palette_text)),
                 shell::to_imgui(p.entry(shell::k_palette_secondary_text)),
                 shell::to_imgui(p.entry(shell::k_palette_note_outline))};
    const float left = ImGui::GetCursorScreenPos().x + 12;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 24);
    const CardGeometry g = card_geometry(width);
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;  // for the card menus
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, k_card_gap));
    ImGui::Dummy(ImVec2(0, 0));  // the top margin: 14 with the spacing
    // Shared by all cards and applied after the loop: closing or swapping during it would shift
    // the indexes the remaining cards are drawn with. If two cards set the same request in one
    // frame, the later card wins.
    CardRequests requests;
    for (std::size_t i = 0; i < app.tabs.items.size(); ++i) {
        // ImGui puts the cursor back at the window's left edge after each item, so the margin of
        // 12 is set again for each card.
        ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
        card(context, app, ui, thumbs, i, width, g, c, spacing, requests, actions);
    }
    // An empty item that adds one more gap below the last card.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopStyleVar();
    apply_requests(app, requests);
}

}  // namespace qy::app::library_ui
