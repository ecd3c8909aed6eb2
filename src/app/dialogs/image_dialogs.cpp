/*
 * Draws the forms of the image dialogs and hands their values to the model. The functions run
 * again every frame and keep nothing themselves: what the user has entered lives in the dialog
 * struct `d`, which the widgets edit in place. The image is changed only in the frame in which the
 * primary button is clicked, and that click, like Cancel, clears `b.keep` to close the dialog.
 * Apart from New Image, which opens a new tab, the dialogs act on the image active at that moment.
 */
#include "app/dialogs/image_dialogs.hpp"

#include "app/frame/items.hpp"
#include "app/model/app_model.hpp"
#include "app/model/image_dialogs.hpp"
#include "app/panels/style_editing.hpp"

#include <fmt/format.h>

#include <imgui.h>

namespace qy::app::dialogs {

namespace dialog = vocabulary::dialog;
namespace apply = model::image_dialogs;

namespace {

// The size row of New Image and Canvas Size: width × height.
void size_row(std::uint32_t& width, std::uint32_t& height, std::uint32_t max) {
    // The "##" labels are invisible and serve only as widget ids, so this row can appear just once
    // per id scope. The lower limit of 1 keeps dragging from producing an empty image.
    drag_u32("##width", width, 1, max, "%u px");
    ImGui::SameLine();
    ImGui::TextUnformatted("\u00D7");
    ImGui::SameLine();
    drag_u32("##height", height, 1, max, "%u px");
}

void toast_if(model::AppModel& app, std::optional<std::string> text) {
    if (text) app.toast(std::move(*text));
}

}  // namespace

void new_image(const Body& b, dialog::NewImage& d) {
    heading("New Image");
    size_row(d.width, d.height, 20000);
    struct Preset {
        const char* label;
        std::uint32_t width, height;
    };
    static constexpr Preset k_presets[] = {{"HD", 1280, 720},
                                           {"Full HD", 1920, 1080},
                                           {"Square", 1080, 1080},
                                           {"Letter", 816, 1056},
                                           {"A4", 794, 1123}};
    // A row that wraps when the dialog is narrow.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < std::size(k_presets); ++i) {
        const Preset& p = k_presets[i];
        if (i > 0) {
            // The button's width has to be known before it is drawn: text plus padding on both
            // sides. SameLine first moves the cursor to where the button would start, and NewLine
            // takes that back if it would not fit. With a 40-pixel label, padding 4, the cursor at
            // 300 and the edge at 340, 300 + 48 = 348 is too far, so the button wraps.
            const float w = ImGui::CalcTextSize(p.label).x + ImGui::GetStyle().FramePadding.x * 2;
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
        }
        if (ImGui::SmallButton(p.label)) {
            d.width = p.width;
            d.height = p.height;
        }
        frame::note_item(p.label);
    }
    panels::color_button("Background", d.background, b.app.settings.my_colors);
    const auto row = buttons("Create");
    if (row.primary) {
        // Cleared before the attempt, so a failure closes the dialog as well and is reported by a
        // toast. The document may be moved into the tab only after the error check.
        b.keep = false;
        auto doc = apply::create_new_image(b.app.settings, d);
        if (!doc) {
            b.app.toast("Could not create the image: " + doc.error().to_string());
            return;
        }
        b.app.tabs.add_capture(std::move(*doc), model::Tabs::Show::Now);
    }
    if (row.cancel) b.keep = false;
}

void resize_image(const Body& b, dialog::ResizeImage& d) {
    heading("Resize Image");
    // With no image open any more, for instance because its tab was closed, there is no size to
    // work from and the dialog closes itself.
    editor::EditorDoc* image = b.app.tabs.active_image();
    if (!image) {
        b.keep = false;
        return;
    }
    // Read every frame: the image may change under the dialog (an undo).
    const std::uint32_t wb = image->document.base.width(), hb = image->document.base.height();
    weak_label(fmt::format("Current size: {} \u00D7 {} px", wb, hb));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Scale");
    ImGui::SameLine();
    // An edit in any of the three fields goes to that field's own model function together with the
    // image's current size, so the model knows which value the user set. The scale is a
    // percentage: 100 stands for the current size.
    if (drag_float("##scale", d.scale, 1.0f, 1000.0f, "%.0f %%")) apply::scale_changed(d, wb, hb);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Width");
    ImGui::SameLine();
    if (drag_u32("##width", d.width, 1, 30000)) apply::width_changed(d, wb, hb);
    ImGui::SameLine();
    ImGui::TextUnformatted("Height");
    ImGui::SameLine();
    if (drag_u32("##height", d.height, 1, 30000)) apply::height_changed(d, wb, hb);
    ImGui::Checkbox("Keep proportions", &d.keep_proportions);
    frame::note_item("Keep proportions");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Resampling");
    // `d.filter` stores the position in this list, from 0 for Nearest to 3 for Lanczos. The order
    // must therefore agree with what the model expects, and the loop bound with the list's length.
    static constexpr const char* k_filters[] = {"Nearest", "Bilinear", "Bicubic", "Lanczos"};
    for (std::uint8_t i = 0; i < 4; ++i) {
        ImGui::SameLine();
        if (choice(k_filters[i], d.filter == i)) d.filter = i;
    }
    const auto row = buttons("Resize");
    if (row.primary) {
        b.keep = false;
        toast_if(b.app, apply::apply_resize(b.app.tabs.active_image(), d));
    }
    if (row.cancel) b.keep = false;
}

void canvas_size(const Body& b, dialog::CanvasSize& d) {
    heading("Canvas Size");
    size_row(d.width, d.height, 30000);
    ImGui::TextUnformatted("Anchor");
    ImGui::PushID("anchor");
    // Lays nine cells out in three rows: a new row starts at 0, 3 and 6. `d.anchor` thus counts
    // from the top left, with 4 in the middle and 8 at the bottom right.
    for (std::uint8_t i = 0; i < 9; ++i) {
        if (i % 3 != 0) ImGui::SameLine();
        const bool selected = d.anchor == i;
        // The cells share the same two labels, so without an id of their own ImGui could not tell
        // them apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(selected ? "\u25CF" : "\u25CB", selected, 0, ImVec2(26, 22)))
            d.anchor = i;
        frame::note_item(fmt::format("anchor-{}", i));
        ImGui::PopID();
    }
    ImGui::PopID();
    panels::color_button("Fill", d.fill, b.app.settings.my_colors);
    const auto row = buttons("Apply");
    if (row.primary) {
        b.keep = false;
        toast_if(b.app, apply::apply_canvas_size(b.app.tabs.active_image(), d));
    }
    if (row.cancel) b.keep = false;
}

void rotate_image(const Body& b, dialog::RotateImage& d) {
    heading("Rotate Image");
    ImGui::SetNextItemWidth(280);
    // AlwaysClamp also holds a typed angle to the range; without it a slider limits only dragging.
    ImGui::SliderFloat("##angle", &d.angle, -180.0f, 180.0f, "%.1f\u00B0",
                       ImGuiSliderFlags_AlwaysClamp);
    frame::note_item("##angle");
    const auto row = buttons("Rotate");
    if (row.primary) {
        b.keep = false;
        toast_if(b.app, apply::apply_rotate(b.app.tabs.active_image(), d.angle, b.app.settings.canvas_color));
    }
    if (row.cancel) b.keep = false;
}

void step_value(const Body& b, dialog::StepValue& d) {
    heading("Step Value");
    ImGui::TextUnformatted("Enter a number (1\u20139999) or letters (A\u2013ZZZZZ).");
    // Typing goes into the field at once, every frame.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    input_text("##step-value", d.text, 240);
    const auto row = buttons("OK");
    if (row.primary) {
        b.keep = false;
        // Unlike the other dialogs, this one shows no toast: the field's text is passed on and the
        // dialog closes either way.
        apply::apply_step_value(b.app.tabs.active_image(), d);
    }
    if (row.cancel) b.keep = false;
}

}  // namespace qy::app::dialogs
