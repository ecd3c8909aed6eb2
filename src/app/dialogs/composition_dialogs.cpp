/*
 * Draws three dialog bodies that turn a list of pictures into a template image, a combined image
 * or a slide video. Each call draws one frame: the widgets read and write the dialog passed in, so
 * choices last from frame to frame in its fields. A primary press clears the caller's keep flag
 * and hands those fields to the composition model, while Cancel clears the flag and starts
 * nothing.
 */
#include "app/dialogs/composition_dialogs.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/panels/style_editing.hpp"
#include "core/export/templates.hpp"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace qy::app::dialogs {

namespace dialog = vocabulary::dialog;

void from_template(const Body& b, dialog::FromTemplate& d) {
    heading("Create Image from Template");
    const std::string count = fmt::format("{} image(s) selected", d.images.size());
    ImGui::TextUnformatted(count.c_str());
    frame::note_item(count);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Title");
    ImGui::SameLine();
    input_text("##title", d.title, 300);
    for (const auto& t : core::templates::k_templates) {
        const std::string label = fmt::format("{} \u2014 {}", t.title, t.description);
        // Too few pictures for the layout: shown, dimmed, not clickable.
        const bool enabled = d.images.size() >= t.min_images;
        if (!enabled) ImGui::BeginDisabled();
        // The mark follows the stored id, so at most the row with that id shows as chosen, and
        // none does while the id matches no template.
        if (ImGui::RadioButton(label.c_str(), d.template_id == t.id))
            d.template_id = std::string(t.id);
        frame::note_item(label);
        if (!enabled) ImGui::EndDisabled();
    }
    const auto row = buttons("Create");
    if (row.primary) {
        b.keep = false;
        b.app.composition.create_from_template(d);
    }
    if (row.cancel) b.keep = false;
}

void combine_images(const Body& b, dialog::CombineImages& d) {
    heading("Combine Images");
    const std::string count = fmt::format("{} image(s)", d.images.size());
    ImGui::TextUnformatted(count.c_str());
    frame::note_item(count);
    if (choice("Vertical", d.direction == 1)) d.direction = 1;
    ImGui::SameLine();
    if (choice("Horizontal", d.direction == 0)) d.direction = 0;
    // The limit is applied before the cast, so a huge unsigned value cannot turn negative:
    // 4000000000 becomes 100.
    int spacing = static_cast<int>(std::min<std::uint32_t>(d.spacing, 100));
    ImGui::SetNextItemWidth(220);
    // AlwaysClamp also holds typed values to 0–100, so the cast back to unsigned cannot wrap.
    if (ImGui::SliderInt("Spacing", &spacing, 0, 100, "%d px", ImGuiSliderFlags_AlwaysClamp))
        d.spacing = static_cast<std::uint32_t>(std::clamp(spacing, 0, 100));
    frame::note_item("Spacing");
    panels::color_button("Background", d.background, b.app.settings.my_colors);
    const auto row = buttons("Combine");
    if (row.primary) {
        b.keep = false;
        b.app.composition.combine(d);
    }
    if (row.cancel) b.keep = false;
}

void video_from_images(const Body& b, dialog::VideoFromImages& d) {
    heading("Create Video from Images");
    const std::string count =
        fmt::format("{} image(s) \u2014 each shown as a slide", d.images.size());
    ImGui::TextUnformatted(count.c_str());
    frame::note_item(count);
    ImGui::SetNextItemWidth(220);
    // The slider writes straight into the dialog; a typed 60 is stored as 20.0.
    ImGui::SliderFloat("Seconds per image", &d.seconds_per_image, 0.5f, 20.0f, "%.1f",
                       ImGuiSliderFlags_AlwaysClamp);
    frame::note_item("Seconds per image");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Frame rate");
    // A stored rate outside this list, such as 25, marks no entry and stays until one is clicked.
    for (const std::uint32_t fps : {10u, 15u, 24u, 30u}) {
        ImGui::SameLine();
        const std::string label = std::to_string(fps);
        if (choice(label.c_str(), d.fps == fps)) d.fps = fps;
    }
    const auto row = buttons("Create Video");
    if (row.primary) {
        b.keep = false;
        // The worker owns the pictures from here; the dialog keeps none.
        b.app.composition.create_video_from_images(std::exchange(d.images, {}), d.seconds_per_image,
                                                   d.fps);
    }
    if (row.cancel) b.keep = false;
}

}  // namespace qy::app::dialogs
