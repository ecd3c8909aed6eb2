/*
 * Draws the rows for one document and writes what the user changes back into it. The canvas colour
 * goes through core::edit, while the URL, tags and flag are written directly into the document's
 * metadata. The capture time is turned into text by a separate function that does not depend on
 * the machine's time zone.
 */
#include "app/panels/canvas_props.hpp"

#include "app/frame/items.hpp"
#include "app/panels/tags_editor.hpp"
#include "core/model/edit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <ctime>

namespace qy::app::panels {

std::string captured_text(const core::LocalDateTime& t) {
    // The offset is added first and the sum read as UTC, so the local zone plays no part: 23:30
    // UTC with an offset of 7200 seconds shows 01:30 of the next day. A time gmtime_r cannot
    // convert gives an empty string.
    const std::time_t local = static_cast<std::time_t>(t.unix_seconds + t.utc_offset);
    std::tm parts{};
    if (!::gmtime_r(&local, &parts)) return {};
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return std::string(text, n);
}

void canvas_props(editor::EditorDoc& editor, CustomColors custom) {
    core::Document& doc = editor.document;
    ImGui::PushID("canvas");
    label(fmt::format("Canvas: {} \u00d7 {} px", doc.base.width(), doc.base.height()));

    // The widget works on a copy, so the document still holds the old colour when the edit begins.
    core::Color color = doc.canvas_color;
    if (color_row("Canvas color", color, custom)) {
        core::edit(doc, "Canvas Color", [&](core::Document& d) {
            d.canvas_color = color;
            d.mark_full();
        });
    }
    caption(fmt::format("{} objects", doc.objects.size()));
    ImGui::Separator();
    caption("Capture info");

    core::CaptureMetadata& meta = doc.meta;
    if (ImGui::BeginTable("meta", 2)) {
        auto row = [](std::string_view name, std::string_view value) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(name.data(), name.data() + name.size());
            frame::note_item(name);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(value.data(), value.data() + value.size());
            frame::note_item(std::string(name) + ":value");
        };
        row("Captured", captured_text(meta.created));
        row("Type", core::label(meta.capture_type));
        if (meta.app_name) row("App", *meta.app_name);
        if (meta.window_title) row("Window", *meta.window_title);
        ImGui::EndTable();
    }

    label("URL");
    ImGui::SameLine();
    // A missing URL shows as an empty field, and emptying the field removes it again, so an empty
    // string is never stored here.
    std::string url = meta.url.value_or("");
    if (text_field("url", url, -1)) {
        if (url.empty())
            meta.url.reset();
        else
            meta.url = url;
    }
    tags_ui(meta.tags);
    checkbox("Flagged", meta.flagged);
    ImGui::PopID();
}

}  // namespace qy::app::panels
