// [SECTION] Geometry
// [SECTION] Selection
// [SECTION] Texts
// [SECTION] Drawing

#include "app/library/library_grid.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/library/item_menu.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "app/video/video_doc.hpp"
#include "core/library/store.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qy::app::library_ui {

namespace lib = core::library;

// [SECTION] Geometry

GridGeometry grid_geometry(float width, float tile, std::size_t count, float spacing) {
    GridGeometry g;
    // n tiles need n * tile + (n - 1) * gap, so one gap is added to the width before dividing. A
    // width of 800 with tiles of 160 gives 812 / 172 = 4.7, so 4 columns.
    const float c = std::floor((width + k_tile_gap) / (tile + k_tile_gap));
    // At least one column, even when the width is smaller than a tile or the division gives no
    // finite number; rows are divided by this value next. The upper bound keeps the conversion to
    // an integer in range.
    g.columns = std::isfinite(c) && c >= 1 ? static_cast<std::size_t>(std::min(c, 1e6f)) : 1;
    // Rounds up, so a partly filled last row counts: 10 items in 4 columns make 13 / 4 = 3 rows.
    g.rows = (count + g.columns - 1) / g.columns;
    g.row_height = tile * 0.75f + 46;
    g.pitch = g.row_height + spacing;
    // The last row has no spacing below it. With tiles of 160 and a spacing of 4 the pitch is 170,
    // and 3 rows take 3 * 170 - 4 = 506. No rows would give a negative height, hence the lower
    // bound of 0.
    g.content_height = std::max(static_cast<float>(g.rows) * g.pitch - spacing, 0.0f);
    return g;
}

RowSpan visible_rows(const GridGeometry& g, float y0, float y1) {
    if (g.rows == 0 || !(g.pitch > 0)) return {};
    // Negative, infinite and NaN positions become row 0, as converting them to an unsigned integer
    // is undefined.
    auto row = [](float v) { return v > 0 && std::isfinite(v) ? static_cast<std::size_t>(v) : 0; };
    std::size_t first = row(std::floor(y0 / g.pitch));
    // `last` is exclusive and includes a spare row below the span. At a pitch of 170, the span 500
    // to 1100 gives first = 2 and last = 7 + 1 = 8.
    std::size_t last = row(std::ceil(y1 / g.pitch)) + 1;
    if (last < first) last = first;
    // Past the end the span moves up and keeps its length. With 10 rows, the span 1400 to 2000
    // starts as 8 to 13 and becomes 5 to 10. When there are fewer rows than the span is long, it
    // starts at 0.
    if (last > g.rows) {
        const std::size_t n = last - first;
        last = g.rows;
        first = g.rows > n ? g.rows - n : 0;
    }
    return {first, last};
}

// [SECTION] Selection

void apply_click(std::vector<std::string>& selected,
                 std::span<const lib::LibraryItem* const> listing, std::size_t index,
                 ClickMods mods) {
    if (index >= listing.size()) return;
    const std::string& id = listing[index]->id;
    // Ctrl is tested first, so it wins when Shift is held as well. An id added here goes to the
    // back of the list, which makes it the anchor of a later Shift click.
    if (mods.command) {
        if (auto it = std::find(selected.begin(), selected.end(), id); it != selected.end())
            selected.erase(it);
        else
            selected.push_back(id);
        return;
    }
    if (mods.shift && !selected.empty()) {
        // A copy, not a reference: the push_back calls below may move the vector's storage.
        const std::string anchor = selected.back();
        // Starting from the clicked index makes the range a single tile when the anchor is not in
        // the listing.
        std::size_t a = index;
        for (std::size_t k = 0; k < listing.size(); ++k)
            if (listing[k]->id == anchor) {
                a = k;
                break;
            }
        // The anchor may lie on either side of the click. Ids already selected are skipped, so the
        // list holds no duplicates: with the anchor at 2, a click on 5 appends 3, 4 and 5.
        for (std::size_t k = std::min(a, index); k <= std::max(a, index); ++k)
            if (std::find(selected.begin(), selected.end(), listing[k]->id) == selected.end())
                selected.push_back(listing[k]->id);
        return;
    }
    selected = {id};
}

void menu_select(std::vector<std::string>& selected, const std::string& id) {
    if (std::find(selected.begin(), selected.end(), id) == selected.end()) selected = {id};
}

// [SECTION] Texts

std::optional<std::string> badge_text(const lib::LibraryItem& item) {
    switch (item.kind) {
        case lib::ItemKind::Image: return std::nullopt;
        case lib::ItemKind::Gif: return std::string("GIF");
        case lib::ItemKind::Video: return video_tab::clock_text(item.duration_secs);
    }
    return std::nullopt;
}

// Counts UTF-8 characters by their lead bytes: after each one, the bytes of the form 10xxxxxx that
// continue it are taken along, so a character is not cut in half. In "é1" the first character ends
// after 2 bytes. A text with fewer than `n` characters comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

ImVec2 fit_size(float w, float h, float box_w, float box_h) {
    // The smallest ratio keeps the proportions and fits both sides, and the 1 prevents enlarging.
    // A 320 × 160 picture in a 144 × 108 box gets min(0.45, 0.675, 1) = 0.45 and becomes 144 × 72.
    // Sides below 1 are divided as 1, which avoids a division by zero.
    const float s = std::min({box_w / std::max(w, 1.0f), box_h / std::max(h, 1.0f), 1.0f});
    return ImVec2(w * s, h * s);
}

// [SECTION] Drawing

namespace {

void centred_text(ImDrawList* list, float size, ImVec2 centre, ImU32 colour, std::string_view s) {
    ImFont* font = shell::font({size});
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size());
    // Rounded to whole pixels so that the glyphs stay sharp.
    list->AddText(font, size, ImVec2(std::round(centre.x - extent.x / 2), std::round(centre.y - extent.y / 2)),
                  colour, s.data(), s.data() + s.size());
}

shell::Color32 color32(ImU32 c) {
    return {static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
            static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT)};
}

void tile(frame::Context& context, model::AppModel& app, LibraryUi& ui, const Listing& listing,
          std::size_t index, ImVec2 min, float t, float h, const ViewColors& colors,
          FrameWork& work) {
    const lib::LibraryItem& item = *listing[index];
    auto& view = app.library_view;
    lib::Library& store = *app.library->store();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + t, min.y + h - 8);

    ImGui::SetCursorScreenPos(min);
    // The item's id scopes "##tile" and the context menu, which have the same names in each tile.
    ImGui::PushID(item.id.c_str());
    // PressedOnClick reports the press, not the release, so the selection changes as soon as the
    // button goes down.
    const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(t, h - 8),
                                                ImGuiButtonFlags_MouseButtonLeft | static_cast<int>(ImGuiButtonFlags_PressedOnClick));
    const bool hovered = ImGui::IsItemHovered();
    const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    frame::note_item("tile:" + item.id);

    // 1. Background.
    if (view.is_selected(item.id)) {
        list->AddRectFilled(min, max, shell::to_imgui(shell::k_library_selected_fill), 8);
        list->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                      shell::to_imgui(shell::k_accent), 7, 0, 2);
    } else if (hovered) {
        list->AddRectFilled(min, max, colors.hover, 8);
    }
    // 2–5. Thumbnail or placeholder.
    const ImVec2 bmin(min.x + 8, min.y + 8);
    // For a tile of 160 the box is 144 × 108. It ends 42 pixels above the tile's bottom edge,
    // which leaves room for the two text lines.
    const ImVec2 bmax(bmin.x + t - 16, bmin.y + t * 0.75f - 12);
    // Without a thumbnail the placeholder is drawn for this frame; the lookup is repeated in each
    // frame the tile is drawn.
    if (const frame::TextureHandle* tex = ui.thumb(context, store.root(), item.id)) {
        const ImVec2 size = fit_size(static_cast<float>(tex->width), static_cast<float>(tex->height),
                                     bmax.x - bmin.x, bmax.y - bmin.y);
        const ImVec2 c((bmin.x + bmax.x) / 2, (bmin.y + bmax.y) / 2);
        const ImVec2 imin(c.x - size.x / 2, c.y - size.y / 2), imax(c.x + size.x / 2, c.y + size.y / 2);
        list->AddRectFilled(ImVec2(imin.x - 1, imin.y - 1), ImVec2(imax.x + 1, imax.y + 1),
                            shell::to_imgui(shell::k_picture_shadow), 2);
        frame::draw_texture(list, *tex, imin, imax);
    } else {
        list->AddRectFilled(bmin, bmax, colors.placeholder, 4);
        const ImVec2 c((bmin.x + bmax.x) / 2, (bmin.y + bmax.y) / 2);
        shell::DrawListPainter painter(list);
        shell::paint(painter, c.x - 16, c.y - 16, 32, 32,
                     item.kind == lib::ItemKind::Image ? shell::Icon::CaptureImage : shell::Icon::RecordVideo,
                     color32(colors.secondary));
    }
    // 6. Badge.
    if (auto badge = badge_text(item)) {
        const ImVec2 a(bmin.x + 4, bmax.y - 20), b(bmin.x + 52, bmax.y - 4);
        list->AddRectFilled(a, b, shell::to_imgui(shell::k_badge_fill), 4);
        centred_text(list, 10, ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), IM_COL32_WHITE, *badge);
    }
    // 7. Flag.
    if (item.flagged) {
        shell::DrawListPainter painter(list);
        shell::paint(painter, bmax.x - 18, bmin.y + 2, 14, 14, shell::Icon::Flag, shell::k_prominent);
    }
    // 8–9. Title and pixel size.
    const float cx = (min.x + max.x) / 2;
    centred_text(list, 11, ImVec2(cx, max.y - 26), colors.text, first_chars(item.display_name(), 32));
    centred_text(list, 10, ImVec2(cx, max.y - 11), colors.secondary,
                 std::to_string(item.width) + " \u00D7 " + std::to_string(item.height));

    // Clicks.
    if (double_clicked) {
        work.open.push_back(item.id);
    } else if (clicked) {
        const ImGuiIO& io = ImGui::GetIO();
        apply_click(view.selected, listing, index, ClickMods{io.KeyCtrl, io.KeyShift});
    }
    if (frame::begin_context_menu("lib-menu")) {
        item_menu(app, item, work);
        frame::end_popup();
    }
    ImGui::PopID();
}

}  // namespace

void library_grid(frame::Context& context, model::AppModel& app, LibraryUi& ui,
                  const Listing& listing, const ViewColors& colors, FrameWork& work) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float t = app.library_view.tile_size;
    if (!ImGui::BeginChild("lib-grid", avail, false)) {
        // ImGui wants EndChild() after BeginChild() even when that returns false.
        ImGui::EndChild();
        return;
    }
    // Measured again inside the child, where a vertical scroll bar has already been taken off the
    // width.
    const float width = ImGui::GetContentRegionAvail().x;
    const GridGeometry g = grid_geometry(width, t, listing.size(), spacing);
    // The cursor position already includes the scroll offset, so tiles are placed from it in
    // content coordinates without subtracting y0.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float y0 = ImGui::GetScrollY();
    const RowSpan rows = visible_rows(g, y0, y0 + ImGui::GetWindowHeight());
    for (std::size_t r = rows.first; r < rows.last; ++r)
        for (std::size_t c = 0; c < g.columns; ++c) {
            const std::size_t i = r * g.columns + c;
            // Only the last row can be partly filled.
            if (i >= listing.size()) break;
            const ImVec2 min(origin.x + static_cast<float>(c) * (t + k_tile_gap),
                             origin.y + static_cast<float>(r) * g.pitch);
            tile(context, app, ui, listing, i, min, t, g.row_height, colors, work);
        }
    // The scroll area's content ends at the last row's band.
    ImGui::SetCursorScreenPos(origin);
    // Only visible rows were submitted, so this item of the full content height is what gives the
    // scroll area its true range.
    ImGui::Dummy(ImVec2(width, g.content_height));
    ImGui::EndChild();
}

}  // namespace qy::app::library_ui
