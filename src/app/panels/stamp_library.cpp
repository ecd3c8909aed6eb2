/*
 * Draws the category names, a wrapping grid of picture tiles for the chosen category, and the
 * controls for a typed key, an emoji and an image import. The chosen category, the custom key text
 * and the preview cache sit in PanelState and so last from frame to frame, while the list of tiles
 * is rebuilt on each call. A pick overwrites the caller's stamp source in place and sets
 * `changed`, which is never cleared here, so the caller has to start it at false. The import
 * leaves the source alone and only queues an action.
 */
#include "app/panels/stamp_library.hpp"

#include "app/frame/items.hpp"
#include "app/frame/textures.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/widgets.hpp"
#include "app/shell/palette.hpp"
#include "core/render/stamps.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace qy::app::panels {
namespace stamps = core::render::stamps;
namespace {

constexpr std::string_view k_keys = "Keys";
constexpr std::string_view k_default_emoji = "\U0001F642";
constexpr float k_tile_height = 46;

// Both the alternative and the id must match, so an emoji or image source marks no tile as in use.
bool is_builtin(const core::StampSource& s, std::string_view id) {
    const auto* b = std::get_if<core::BuiltinStamp>(&s);
    return b && b->id == id;
}

// Strips the prefix in a loop, so an id that repeats it still shows only the bare label. The
// result is a view into `id` and lives no longer than it does.
std::string_view hover_name(std::string_view id) {
    while (id.starts_with(stamps::k_key_prefix)) id.remove_prefix(stamps::k_key_prefix.size());
    return id;
}

// One picture tile; true when clicked.
bool tile(const std::string& id, const core::StampSource& source, PreviewTextures* textures,
          PreviewCache& cache) {
    const int w = stamp_tile_width(id);
    ImGui::PushID(id.c_str());
    // Read before the button is made, because the button moves the cursor.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(float(w + 6), k_tile_height));
    const bool hovered = ImGui::IsItemHovered();
    frame::note_item("stamp:" + id);
    const ImVec2 end(at.x + float(w + 6), at.y + k_tile_height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The tile in use keeps its tint under the mouse; the hover fill is for the other tiles.
    if (is_builtin(source, id)) {
        list->AddRectFilled(at, end, shell::to_imgui(shell::k_selection_tint), 6);
        frame::note_item("stamp-in-use:" + id, at, end, hovered, clicked);
    }
    else if (hovered)
        list->AddRectFilled(at, end, shell::to_imgui(shell::k_stamp_tile_hover), 6);
    if (textures) {
        // A throwaway stamp object, w by 40, is what gets rendered into the preview. The tile is 6
        // larger each way, which leaves a margin of 3 around the picture.
        core::StampObj stamp;
        stamp.rect = core::Rect{0, 0, float(w), 40};
        stamp.source = core::BuiltinStamp{id};
        core::Object o;
        o.kind = stamp;
        if (auto tex = preview_tex(*textures, cache, o, std::uint32_t(w))) {
            const ImVec2 p(at.x + 3, at.y + 3);
            frame::draw_texture(list, *tex, p, ImVec2(p.x + float(w), p.y + 40));
        }
    }
    // The name goes through "%s", so a percent sign in it is not read as a format, and through a
    // std::string, because a view need not end in a zero.
    if (hovered) ImGui::SetTooltip("%s", std::string(hover_name(id)).c_str());
    ImGui::PopID();
    return clicked;
}

}  // namespace

const std::vector<std::string_view>& key_cap_labels() {
    static const std::vector<std::string_view> labels = {
        "\u2318", "\u2325", "\u2303", "\u21e7", "Esc",   "Tab",   "Enter",  "Return",
        "Space",  "Delete", "Ctrl",   "Alt",    "Shift", "Cmd",   "Fn",     "\u2191",
        "\u2193", "\u2190", "\u2192", "A",      "C",     "V",     "X",      "Z",
        "S",      "F1",     "Home",   "End",    "PgUp",  "PgDn",  "Win"};
    return labels;
}

int stamp_tile_width(std::string_view id) {
    // A key cap with ratio 1.25 gives 50; from 1.6 upwards the width stays at 64.
    if (!id.starts_with(stamps::k_key_prefix)) return 40;
    // The ratio counts the label's code points, never its bytes.
    return static_cast<int>(std::floor(40.0f * std::min(stamps::aspect(id), 1.6f)));
}

void stamp_library_ui(core::StampSource& source, PanelState& state, frame::Textures* textures,
                      std::vector<vocabulary::Action>& actions, bool& changed) {
    const std::vector<std::string_view> cats = stamps::categories();
    // Picks the first category when none has been chosen yet; with no categories the name stays
    // empty.
    if (state.stamp_category.empty() && !cats.empty()) state.stamp_category = cats.front();
    ImGui::PushID("stamps");

    for (std::size_t i = 0; i < cats.size(); ++i) {
        const std::string name(cats[i]);
        if (i > 0)
            wrap_same_line(ImGui::CalcTextSize(name.c_str()).x +
                           ImGui::GetStyle().FramePadding.x * 2);
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 size = ImGui::CalcTextSize(name.c_str());
        if (ImGui::Selectable(name.c_str(), state.stamp_category == name, 0, ImVec2(size.x, 0)))
            state.stamp_category = name;
        frame::note_item("category:" + name);
        ImGui::PopID();
    }

    std::vector<std::string> ids;
    if (state.stamp_category == k_keys) {
        for (auto cap : key_cap_labels()) ids.push_back(std::string(stamps::k_key_prefix) + std::string(cap));
    } else {
        for (const auto& def : stamps::k_stamps)
            if (def.category == state.stamp_category) ids.emplace_back(def.key);
    }
    // Declared outside the loop so one loader serves all tiles; without textures it stays empty
    // and the tiles get a null pointer.
    std::optional<WindowPreviewTextures> loader;
    if (textures) loader.emplace(*textures);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) wrap_same_line(float(stamp_tile_width(ids[i]) + 6));
        // The source changes in the middle of the loop, so later tiles already compare with the
        // new pick while earlier ones follow in the next frame. Clicking the tile in use also sets
        // `changed`.
        if (tile(ids[i], source, loader ? &*loader : nullptr, state.previews)) {
            source = core::BuiltinStamp{ids[i]};
            changed = true;
        }
    }
    ImGui::PopStyleVar();

    if (state.stamp_category == k_keys) {
        label("Custom key");
        ImGui::SameLine();
        text_field("custom-key", state.stamp_custom_key, 80);
        ImGui::SameLine();
        // The button is tested first, so it is drawn even while the text is empty; a click then
        // does nothing.
        if (button("Use") && !state.stamp_custom_key.empty()) {
            source = core::BuiltinStamp{std::string(stamps::k_key_prefix) + state.stamp_custom_key};
            changed = true;
        }
    }

    if (button("Emoji\u2026", "Use any character or emoji as a stamp")) {
        source = core::EmojiStamp{std::string(k_default_emoji)};
        changed = true;
    }
    // Tested after the button above, so the text field appears in the same frame in which the
    // source becomes an emoji. The field edits the text inside `source` directly.
    if (auto* emoji = std::get_if<core::EmojiStamp>(&source)) {
        ImGui::SameLine();
        if (text_field("emoji", emoji->text, 60)) changed = true;
    }
    ImGui::SameLine();
    if (button("Import image\u2026")) actions.emplace_back(vocabulary::action::ImportStamp{});
    ImGui::PopID();
}

}  // namespace qy::app::panels
