/*
 * Draws the Smart Redact dialog for one frame from the rows already found and stored in d. Ticks,
 * style and colour are written back into d, and nothing in the image is touched until Redact hands
 * d to model::smart_redact. With no rows, a short notice takes the place of the list and the style
 * choices.
 */
#include "app/dialogs/smart_redact.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/model/smart_redact.hpp"
#include "app/panels/style_editing.hpp"
#include "app/shell/theme.hpp"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>

namespace qy::app::dialogs {

namespace dialog = vocabulary::dialog;

void smart_redact(const Body& b, dialog::SmartRedact& d) {
    heading("Smart Redact");
    if (d.rows.empty()) {
        ImGui::TextUnformatted("No sensitive information was found.");
        frame::note_item("No sensitive information was found.");
    } else {
        const std::string found =
            fmt::format("Found {} item(s). Choose what to redact:", d.rows.size());
        ImGui::TextUnformatted(found.c_str());
        frame::note_item(found);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float row_h = ImGui::GetFrameHeight() + style.ItemSpacing.y;
        // The list is as tall as its rows, up to 300 points. With a row of 25 and a padding of 8,
        // three rows give 83; twelve would give 308 and are cut to 300, so the child scrolls.
        const float list_h =
            std::min(300.0f, row_h * static_cast<float>(d.rows.size()) + style.WindowPadding.y);
        ImGui::BeginChild("##redact-rows", ImVec2(460, list_h), false);
        for (std::size_t i = 0; i < d.rows.size(); ++i) {
            dialog::RedactRow& row = d.rows[i];
            // The check boxes share one label, so the row index keeps their ids apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::Checkbox("##chosen", &row.chosen);
            frame::note_item(fmt::format("redact-row-{}", i));
            ImGui::SameLine();
            shell::push_font(shell::bold(13));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(row.label.c_str());
            ImGui::PopFont();
            frame::note_item(row.label);
            ImGui::SameLine();
            ImGui::TextUnformatted(row.text.c_str());
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Style");
        // The order must follow the values of RedactStyle, because the index is compared with the
        // style and cast back to it.
        static constexpr const char* k_styles[] = {"Pixelate", "Blur", "Solid"};
        for (std::uint8_t i = 0; i < 3; ++i) {
            ImGui::SameLine();
            if (choice(k_styles[i], static_cast<std::uint8_t>(d.style) == i))
                d.style = static_cast<dialog::RedactStyle>(i);
        }
        // The colour stays in the dialog while another style is chosen.
        if (d.style == dialog::RedactStyle::Solid)
            panels::color_button("Color", d.color, b.app.settings.my_colors);
    }
    const auto row = buttons("Redact");
    if (row.primary) {
        // Cleared before the attempt, so the dialog closes even when apply refuses; the reason it
        // returns is then shown as a toast.
        b.keep = false;
        if (auto refused = model::smart_redact::apply(b.app.tabs, d))
            b.app.toast(std::move(*refused));
    }
    if (row.cancel) b.keep = false;
}

}  // namespace qy::app::dialogs
