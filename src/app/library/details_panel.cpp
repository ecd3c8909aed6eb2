/*
 * Draws one library item as a preview, a table of facts and a set of editors, and writes changes
 * back to the store. Each frame details_panel copies the item's tags, flag and name into locals,
 * lets the widgets change those, and passes the results to apply_details_edit and rename_item.
 * Both look their targets up by id in the store, since the item drawn is const. The facts arrive
 * from meta_rows as label and value pairs, and the labels also steer the drawing.
 */
#include "app/library/details_panel.hpp"

#include "app/frame/items.hpp"
#include "app/frame/textures.hpp"
#include "app/library/library_ui.hpp"
#include "app/model/app_model.hpp"
#include "app/panels/tags_editor.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/util.hpp"
#include "app/video/video_doc.hpp"
#include "core/library/local_time.hpp"
#include "core/library/store.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace qy::app::library_ui {

namespace lib = core::library;

// The smallest of the width factor, the height factor and 1 wins, which keeps the aspect ratio.
// For 1920 × 1080 in 300 points the factors are 0.156 and 0.185, giving 300 × 168.75. Sides below
// 1 count as 1, so an empty texture divides by no zero.
ImVec2 preview_size(float w, float h, float avail) {
    const float s = std::min({avail / std::max(w, 1.0f), 200.0f / std::max(h, 1.0f), 1.0f});
    return ImVec2(w * s, h * s);
}

namespace {

std::string_view kind_label(lib::ItemKind kind) {
    switch (kind) {
        case lib::ItemKind::Image: return "Image";
        case lib::ItemKind::Video: return "Video";
        case lib::ItemKind::Gif: return "GIF";
    }
    return "";
}

std::string captured_text(const core::LocalDateTime& t) {
    const auto f = lib::local_fields(t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour,
                       f.minute, f.second);
}

}  // namespace

// Labels are more than display text: details_panel compares against "URL" to draw a link and
// builds its "meta:" item names from them, so rewording one changes both.
std::vector<std::pair<std::string, std::string>> meta_rows(const lib::LibraryItem& item,
                                                           const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Name", item.display_name());
    rows.emplace_back("Type", fmt::format("{} ({})", kind_label(item.kind), core::label(item.capture_type)));
    rows.emplace_back("Size", fmt::format("{} \u00D7 {}", item.width, item.height));
    if (item.duration_secs > 0) rows.emplace_back("Duration", video_tab::clock_text(item.duration_secs));
    rows.emplace_back("Captured", captured_text(item.created));
    if (item.app_name) rows.emplace_back("Application", *item.app_name);
    if (item.window_title) rows.emplace_back("Window", *item.window_title);
    if (item.url) rows.emplace_back("URL", *item.url);
    if (auto path = model::confined_path(root, item.file)) {
        // The error_code overload reports a missing or unreadable file without throwing, and the
        // row is then left out.
        std::error_code ec;
        const auto size = std::filesystem::file_size(*path, ec);
        if (!ec) rows.emplace_back("File size", shell::human_bytes(size));
    }
    return rows;
}

bool openable_url(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// The flag is written whichever of the two changed, so a tag edit also gives every selected item
// the flag state passed in. Selected ids the store no longer holds are skipped.
bool apply_details_edit(lib::Library& library, const model::LibraryView& view,
                        const lib::LibraryItem& shown, const std::vector<std::string>& tags,
                        bool flagged) {
    const bool tags_changed = tags != shown.tags;
    if (!tags_changed && flagged == shown.flagged) return false;
    for (const auto& id : view.selected) {
        library.dirty = true;
        auto* item = library.get(id);
        if (!item) continue;
        if (tags_changed) item->tags = tags;
        item->flagged = flagged;
    }
    (void)library.save();
    return true;
}

void rename_item(model::AppModel& app, const std::string& id, const std::string& text) {
    lib::Library* store = app.library ? app.library->store() : nullptr;
    lib::LibraryItem* item = store ? store->get(id) : nullptr;
    if (!item) return;
    store->dirty = true;
    if (text.empty())
        item->name.reset();
    else
        item->name = text;
    // Read after the change, so clearing the name gives the tabs the title the item has without a
    // custom one.
    const std::string title = item->display_name();
    for (auto& tab : app.tabs.items)
        if (auto* video = std::get_if<model::VideoDoc>(&tab); video && video->library_id == id)
            video->name = title;
}

// The library and its store must exist here: both are dereferenced unchecked.
void details_panel(model::AppModel& app, const LibraryUi& ui, const lib::LibraryItem& shown) {
    lib::Library& store = *app.library->store();
    ImGui::PushFont(shell::font({15.0f}));
    ImGui::TextUnformatted("Details");
    ImGui::PopFont();
    if (const frame::TextureHandle* tex = ui.loaded(shown.id)) {
        const ImVec2 size = preview_size(static_cast<float>(tex->width),
                                         static_cast<float>(tex->height),
                                         ImGui::GetContentRegionAvail().x);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        frame::draw_texture(ImGui::GetWindowDrawList(), *tex, at, ImVec2(at.x + size.x, at.y + size.y));
        // Drawing into the draw list does not move the layout cursor, so this reserves the
        // preview's space and is the item noted next.
        ImGui::Dummy(size);
        frame::note_item("lib-preview");
    }
    if (ImGui::BeginTable("lib-meta", 2, ImGuiTableFlags_RowBg)) {
        for (const auto& [label, value] : meta_rows(shown, store.root())) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label.c_str());
            ImGui::TableNextColumn();
            if (label == "URL") {
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.04f, 0.52f, 1.0f, 1.0f));
                ImGui::TextWrapped("%s", value.c_str());
                ImGui::PopStyleColor();
                // Hover and click tests refer to the last submitted item, so they must directly
                // follow the text.
                if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                // Only web addresses go to the opener; others are shown.
                if (ImGui::IsItemClicked() && openable_url(value)) shell::open_path(value);
                frame::note_item("lib-url");
            } else {
                ImGui::TextWrapped("%s", value.c_str());
            }
            frame::note_item("meta:" + label);
        }
        ImGui::EndTable();
    }
    ImGui::Separator();
    std::vector<std::string> tags = shown.tags;
    panels::tags_ui(tags);
    bool flagged = shown.flagged;
    ImGui::Checkbox("Flagged", &flagged);
    frame::note_item("Flagged");
    // Runs every frame; with nothing edited the copies equal the shown item and it returns before
    // saving.
    apply_details_edit(store, app.library_view, shown, tags, flagged);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    char buffer[256];
    // The custom name only, not display_name(), so a fallback title never appears as editable
    // text. Names beyond 255 bytes are shown cut, leaving room for the terminator.
    const std::string name = shown.name.value_or("");
    const std::size_t n = std::min(name.size(), sizeof buffer - 1);
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    ImGui::SetNextItemWidth(-1);
    // InputText returns true on each change of the text, so a rename runs per keystroke.
    if (ImGui::InputText("##lib-name", buffer, sizeof buffer)) rename_item(app, shown.id, buffer);
    frame::note_item("lib-name");
}

}  // namespace qy::app::library_ui
