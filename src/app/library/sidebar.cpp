// [SECTION] Texts and geometry
// [SECTION] Header and footer
// [SECTION] Recent list
// [SECTION] Sidebar

#include "app/library/sidebar.hpp"

#include "app/model/app_model.hpp"
#include "app/frame/items.hpp"
#include "app/frame/frame.hpp"
#include "app/library/library_ui.hpp"
#include "app/library/open_items.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "core/library/local_time.hpp"
#include "core/library/store.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdio>

namespace qy::app::library_ui {

// [SECTION] Texts and geometry

std::string when_label(const core::LocalDateTime& created, const core::LocalDateTime& now) {
    // The table is indexed with month - 1, so the fields' month must run from 1 to 12.
    static constexpr std::array<const char*, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto c = core::library::local_fields(created);
    const auto today = core::library::local_fields(now).days;
    char buf[32];
    // Calendar day numbers are compared, not elapsed hours: a capture from 23:59 looked at two
    // minutes later is already "Yesterday". A capture dated after today matches neither test and
    // gets the month form.
    if (c.days == today) {
        std::snprintf(buf, sizeof buf, "%02u:%02u", c.hour, c.minute);
        return buf;
    }
    if (c.days == today - 1) return "Yesterday";
    std::snprintf(buf, sizeof buf, "%s %u", months[c.month - 1], c.day);
    return buf;
}

std::string when_label(const core::LocalDateTime& created) {
    return when_label(created, core::LocalDateTime::now());
}

// Every row is labelled against the one `now` passed in, so a list built across midnight can't mix
// two ideas of today. The entries own their strings and stay usable after the library's items
// change.
std::vector<RecentEntry> recent_entries(const core::library::Library* library,
                                        const core::LocalDateTime& now) {
    std::vector<RecentEntry> out;
    if (!library) return out;
    const auto listed =
        library->query(core::library::Query{}, core::library::SortOrder::NewestFirst, now);
    for (const auto* item : listed) {
        if (out.size() == k_recent_rows) break;
        out.push_back({item->id, item->display_name(), when_label(item->created, now)});
    }
    return out;
}

// The items are walked on each call, and the sidebar calls this for every frame it draws, so the
// predicate has to stay cheap.
std::size_t live_count(const core::library::Library* library) {
    if (!library) return 0;
    return static_cast<std::size_t>(std::count_if(
        library->items.begin(), library->items.end(),
        [](const core::library::LibraryItem& item) { return !item.in_trash(); }));
}

std::string header_title(std::size_t open_items) {
    if (open_items == 0) return "RECENT";
    return "OPEN \u00B7 " + std::to_string(open_items);
}

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a
// stray continuation byte, so a cut never splits or stalls).
std::size_t sequence_length(unsigned char lead) {
    // The tests must go from the highest bound down: 0xE2, the lead byte of "…", also passes the
    // 0xC0 test and would give 2 instead of 3 if that came first.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

// Grows the prefix one character at a time and keeps the last trial that fitted. With 6 units per
// character and a limit of 30, "capture" measures 42; "capt…" is 30 and is kept, "captu…" is 36
// and ends the loop. Stopping at the first misfit relies on `width` not shrinking as text is
// added.
std::string elided(std::string_view text, float max_width,
                   const std::function<float(std::string_view)>& width) {
    if (width(text) <= max_width) return std::string(text);
    static constexpr std::string_view ellipsis = "\u2026";
    std::string best;
    std::string trial;
    for (std::size_t i = 0; i < text.size();) {
        // A sequence cut off by the end of the text is clamped to the bytes that remain, so the
        // index can't run past the end.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])),
                                       text.size() - i);
        trial.assign(text.substr(0, i + n));
        trial += ellipsis;
        if (width(trial) > max_width) break;
        best = trial;
        i += n;
    }
    // Reached with nothing kept when even the first character plus the ellipsis was too wide, or
    // when the text is empty.
    if (best.empty() && width(ellipsis) <= max_width) best = ellipsis;
    return best;
}

// The end pointer is passed explicitly because a string_view need not be null-terminated; FLT_MAX
// and a wrap width of 0 give the width of the unwrapped text.
std::string elided(std::string_view text, float max_width, ImFont* font, float size) {
    return elided(text, max_width, [&](std::string_view s) {
        return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
    });
}

core::Rect image_fit(float w, float h, ImVec2 min, ImVec2 max) {
    // Sides below 1 are raised to 1, so an empty image can't cause a division by zero below.
    w = std::max(w, 1.0f);
    h = std::max(h, 1.0f);
    const float rw = max.x - min.x, rh = max.y - min.y;
    // The tighter side decides. A 320 × 200 image in a 36 × 24 box has ratios 0.1125 and 0.12, so
    // it becomes 36 × 22.5 with 0.75 left above and below. The 1.0 keeps a 10 × 10 image at its
    // own size.
    const float scale = std::min({rw / w, rh / h, 1.0f});
    const float iw = w * scale, ih = h * scale;
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    return core::Rect::from_edges(c.x - iw / 2, c.y - ih / 2, c.x + iw / 2, c.y + ih / 2);
}

void paint_image_fit(ImDrawList* list, frame::Context& context, std::string_view texture,
                     ImVec2 min, ImVec2 max) {
    const auto handle = context.textures().get(texture);
    // With no texture under the name nothing is drawn, and whatever the caller painted beneath
    // stays visible.
    if (!handle) return;
    const core::Rect r =
        image_fit(static_cast<float>(handle->width), static_cast<float>(handle->height), min, max);
    frame::draw_texture(list, *handle, ImVec2(r.x, r.y), ImVec2(r.right(), r.bottom()));
}

namespace {

using shell::Color32;

// Three colours are held in two forms: ImU32 for the ImGui draw list and Color32 for shell::paint,
// which draws the icons. Both forms must come from the same palette entry or an icon and its label
// will differ.
struct Colors {
    ImU32 background, text, secondary, faint, icon, hover, selected, button;
    Color32 icon32, text32, secondary32;
};

// Built anew for each sidebar frame from the current theme, so a switch between light and dark
// needs no invalidation here.
Colors colors(bool dark) {
    const auto p = shell::ui_palette(dark);
    Colors c{};
    c.background = shell::to_imgui(p.entry(shell::k_palette_panel));
    c.text = shell::to_imgui(p.entry(shell::k_palette_text));
    c.secondary = shell::to_imgui(p.entry(shell::k_palette_secondary_text));
    c.faint = shell::to_imgui(p.entry(shell::k_palette_hint));
    c.icon = shell::to_imgui(p.entry(shell::k_palette_icon));
    c.hover = shell::to_imgui(p.entry(shell::k_palette_hover));
    c.selected = shell::to_imgui(p.entry(shell::k_palette_selected));
    c.button = shell::to_imgui(p.entry(shell::k_palette_secondary_button));
    c.icon32 = p.entry(shell::k_palette_icon);
    c.text32 = p.entry(shell::k_palette_text);
    c.secondary32 = p.entry(shell::k_palette_secondary_text);
    return c;
}

void text_at(ImDrawList* list, shell::FontId font, ImVec2 at, ImU32 colour, std::string_view s) {
    list->AddText(shell::font(font), font.size, at, colour, s.data(), s.data() + s.size());
}

float text_width(shell::FontId font, std::string_view s) {
    return shell::font(font)->CalcTextSizeA(font.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

// [SECTION] Header and footer

void header(ImVec2 min, float width, std::size_t open, const Colors& c,
            std::vector<vocabulary::Action>& actions) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + width, min.y + k_header_height);
    list->AddRectFilled(min, max, c.background);
    const float cy = min.y + k_header_height / 2;

    // ImGui has no letter spacing: the title is set one character at a time.
    const shell::FontId title_font = shell::bold(11);
    const std::string title = header_title(open);
    float x = min.x + 12;
    const float y = cy - title_font.size / 2;
    for (std::size_t i = 0; i < title.size();) {
        // The step is a whole UTF-8 character, since the "·" in the title takes two bytes and
        // would be broken if drawn byte by byte.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(title[i])),
                                       title.size() - i);
        const std::string_view ch(title.data() + i, n);
        text_at(list, title_font, ImVec2(x, y), c.secondary, ch);
        x += text_width(title_font, ch) + 0.5f;
        i += n;
    }

    // The 26-pixel square sits 12 from the right edge and is centred vertically. The invisible
    // button only takes the input; its look is drawn afterwards, once hovering is known, so the
    // highlight appears in the same frame.
    const ImVec2 bmin(max.x - 12 - 26, cy - 13);
    ImGui::SetCursorScreenPos(bmin);
    const bool clicked = ImGui::InvisibleButton("New capture", ImVec2(26, 26));
    const bool hovered = ImGui::IsItemHovered();
    frame::note_item("New capture");
    list->AddRectFilled(bmin, ImVec2(bmin.x + 26, bmin.y + 26), hovered ? c.selected : c.button,
                        6);
    shell::DrawListPainter painter(list);
    shell::paint(painter, bmin.x + 6, bmin.y + 6, 14, 14, shell::Icon::Plus, c.icon32);
    if (hovered) ImGui::SetTooltip("New capture");
    if (clicked) actions.emplace_back(vocabulary::action::RepeatLastCapture{});
}

void footer(ImVec2 min, float width, bool library_shown, std::size_t count, const Colors& c,
            std::vector<vocabulary::Action>& actions) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, ImVec2(min.x + width, min.y + k_footer_height), c.background);
    const ImVec2 bmin(min.x + 6, min.y + 6);
    // ImGui asserts on an invisible button of zero size, so a very narrow panel still gets a width
    // of 1. The height is 40 - 12 = 28.
    const ImVec2 size(std::max(1.0f, width - 12), k_footer_height - 12);
    const ImVec2 bmax(bmin.x + size.x, bmin.y + size.y);
    ImGui::SetCursorScreenPos(bmin);
    const bool clicked = ImGui::InvisibleButton("Library", size);
    const bool hovered = ImGui::IsItemHovered();
    frame::note_item("Library");
    if (library_shown)
        list->AddRectFilled(bmin, bmax, c.selected, 6);
    else if (hovered)
        list->AddRectFilled(bmin, bmax, c.hover, 6);
    const float cy = (bmin.y + bmax.y) / 2;
    shell::DrawListPainter painter(list);
    shell::paint(painter, bmin.x + 16 - 8, cy - 8, 16, 16, shell::Icon::Library,
                 library_shown ? c.text32 : c.secondary32);
    text_at(list, {12}, ImVec2(bmin.x + 32, cy - 6), c.text, "Library");
    const std::string n = std::to_string(count);
    // The count is right-aligned: its measured width is taken off the edge, which lies 10 inside
    // the button.
    text_at(list, {11}, ImVec2(bmax.x - 10 - text_width({11}, n), cy - 5.5f), c.secondary, n);
    if (hovered) ImGui::SetTooltip("Library (Ctrl+1)");
    if (!clicked) return;
    // The button is a toggle that depends on what is shown now. It only queues an action;
    // `library_shown` doesn't change here.
    if (library_shown)
        actions.emplace_back(vocabulary::action::ShowEditor{});
    else
        actions.emplace_back(vocabulary::action::ShowLibrary{});
}

// [SECTION] Recent list

void recent_list(frame::Context& context, model::AppModel& app, LibraryUi& ui, const Colors& c,
                 std::vector<vocabulary::Action>& actions) {
    core::library::Library* store = app.library ? app.library->store() : nullptr;
    const auto entries = recent_entries(store, core::LocalDateTime::now());
    // With no item spacing the rows stack at exactly their own height and the Dummy items give
    // exact gaps. The push is undone at the end of the function, so an early return in between
    // would leave ImGui's style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Dummy(ImVec2(0, 8));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (entries.empty()) {
        ImGui::Dummy(ImVec2(0, 8));
        text_at(list, {12}, ImGui::GetCursorScreenPos(), c.faint, "  No captures yet");
        ImGui::Dummy(ImVec2(0, 14));
    }
    const float left = ImGui::GetCursorScreenPos().x + 6;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 12);
    for (const RecentEntry& e : entries) {
        // The top of each row is where ImGui's cursor stands after the previous button; x is set
        // again every time because ImGui returns the cursor to the window's left edge.
        const ImVec2 min(left, ImGui::GetCursorScreenPos().y);
        const ImVec2 max(min.x + width, min.y + k_recent_row_height);
        ImGui::SetCursorScreenPos(min);
        // All rows share the label "##recent", so the item id on the ID stack is what keeps their
        // button states apart.
        ImGui::PushID(e.id.c_str());
        const bool clicked = ImGui::InvisibleButton("##recent", ImVec2(width, k_recent_row_height));
        const bool hovered = ImGui::IsItemHovered();
        const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        ImGui::PopID();
        frame::note_item("recent:" + e.id);
        const bool selected = app.library_view.is_selected(e.id);
        if (selected)
            list->AddRectFilled(min, max, c.selected, 6);
        else if (hovered)
            list->AddRectFilled(min, max, c.hover, 6);
        const float y = (min.y + max.y) / 2;
        // The thumbnail box is 36 × 24, centred on the row. Text starts at 54: 8 of margin, 36 of
        // box and 10 of gap. A 200-wide row leaves the name 200 - 54 - 6 = 140.
        const ImVec2 box(min.x + 8, y - 12);
        list->AddRectFilled(box, ImVec2(box.x + 36, box.y + 24), c.button, 3);
        // The filled box above serves as the placeholder while there is no store or `thumb`
        // returns null.
        if (store)
            if (const auto* tex = ui.thumb(context, store->root(), e.id)) {
                const core::Rect fit =
                    image_fit(static_cast<float>(tex->width), static_cast<float>(tex->height), box,
                              ImVec2(box.x + 36, box.y + 24));
                frame::draw_texture(list, *tex, ImVec2(fit.x, fit.y),
                                    ImVec2(fit.right(), fit.bottom()));
            }
        const std::string name =
            elided(e.name, max.x - (min.x + 54) - 6, shell::font({12}), 12);
        if (!name.empty()) text_at(list, {12}, ImVec2(min.x + 54, y - 15), c.text, name);
        text_at(list, {11}, ImVec2(min.x + 54, y + 1), c.secondary, e.when);
        // The tooltip shows the full name even when the row shows a shortened one. It goes through
        // "%s" so a percent sign in a name isn't read as a format.
        if (hovered) ImGui::SetTooltip("%s", e.name.c_str());
        // ImGui reports a button click on release but a double click on the second press, so the
        // first click selects the row and the second opens it. A plain click replaces the whole
        // selection with this one item.
        if (double_clicked)
            actions.emplace_back(vocabulary::action::OpenLibraryItem{e.id});
        else if (clicked)
            app.library_view.selected = {e.id};
    }
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PopStyleVar();
}

}  // namespace

// [SECTION] Sidebar

void sidebar(frame::Context& context, model::AppModel& app, LibraryUi& ui, CardThumbs& thumbs,
             std::vector<vocabulary::Action>& actions) {
    const Colors c = colors(shell::current().dark);
    // The window's own position and size are used rather than its content region, so header and
    // footer span the full panel and stay put while the child between them scrolls.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    header(pos, size.x, app.tabs.items.size(), c, actions);

    // A panel 600 high leaves 600 - 56 - 40 = 504 for the list; below 96 the result is held at 0.
    const float middle = std::max(0.0f, size.y - k_header_height - k_footer_height);
    ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + k_header_height));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(c.background));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    if (ImGui::BeginChild("sidebar-list", ImVec2(size.x, middle), false)) {
        if (app.tabs.items.empty())
            recent_list(context, app, ui, c, actions);
        else
            open_items_list(context, app, ui, thumbs, actions);
    }
    // EndChild must be called even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    // Counted after the list has run, so anything the list changed in the library during this
    // frame is already in the footer's number.
    core::library::Library* store = app.library ? app.library->store() : nullptr;
    footer(ImVec2(pos.x, pos.y + size.y - k_footer_height), size.x, app.show_library,
           live_count(store), c, actions);
}

}  // namespace qy::app::library_ui
