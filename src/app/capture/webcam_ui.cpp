/*
 * Draws the webcam settings in two layouts, labelled rows and one compact row, built from the same
 * corner buttons and shape_and_size. Both edit the caller's VideoOptions in place during the
 * frame, so a change made by one control is seen by whatever is drawn after it. A camera is
 * identified by its position in the list of names passed in, which may be shorter than the stored
 * index. The helpers for names, stepping and colours draw nothing.
 */
#include "app/capture/webcam_ui.hpp"

#include "app/frame/items.hpp"
#include "app/shell/palette.hpp"
#include "capture/video/webcam/feed.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

namespace qy::app::capture_ui::webcam_ui {

namespace {

// Indexed by corner number, so the order has to match the positions corner_button draws.
constexpr std::array<const char*, 4> k_corner_tips = {"Top left", "Top right", "Bottom left",
                                                      "Bottom right"};

void corner_buttons(core::VideoOptions& video) {
    for (int c = 0; c < 4; ++c) {
        if (c > 0) ImGui::SameLine();
        // Every corner_button uses the same "##corner" label; the pushed number is what gives the
        // four of them separate ids.
        ImGui::PushID(c);
        const bool chosen = static_cast<int>(video.webcam_corner) == c;
        if (corner_button(c, chosen, k_corner_tips[static_cast<std::size_t>(c)]).clicked)
            video.webcam_corner = static_cast<core::WebcamCorner>(c);
        ImGui::PopID();
    }
}

}  // namespace

const std::vector<std::string>& cameras() { return qy::capture::video::webcam_devices(); }

std::string camera_name(std::uint32_t device, const std::vector<std::string>& cameras) {
    if (device < cameras.size()) return cameras[device];
    // Counts from 1 for the reader: index 4 in a list of two shows as "Camera 5". Widened first so
    // that adding 1 to the largest index does not wrap to 0.
    return fmt::format("Camera {}", static_cast<std::uint64_t>(device) + 1);
}

std::uint32_t next_camera(std::uint32_t device, std::size_t count) {
    // Keeps the choice when there are no cameras and avoids a remainder by zero.
    if (count == 0) return device;
    // With three cameras 1 goes to 2 and 2 goes to 0. An index beyond the list lands inside it
    // again: 7 gives 8 % 3 = 2.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(device) + 1) % count);
}

std::string first_chars(std::string_view utf8, std::size_t n) {
    // Stops at the start of character n + 1, so the last one kept retains all its bytes. For "aéb"
    // and n = 2 the loop breaks at byte 3, the "b", and returns the three bytes of "aé". Shorter
    // text comes back whole.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < utf8.size(); ++i) {
        // A code point starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == n) break;
    }
    return std::string(utf8.substr(0, i));
}

CornerColors corner_colors(bool dark, bool chosen, bool hovered) {
    const shell::UiPalette p = shell::ui_palette(dark);
    CornerColors c;
    // Being chosen wins over being hovered. With neither, the background keeps its default, and
    // corner_button fills it only when alpha is above zero.
    if (chosen)
        c.background = p.entry(shell::k_palette_selected);
    else if (hovered)
        c.background = p.entry(shell::k_palette_hover);
    c.screen = p.entry(shell::k_palette_icon);
    c.mark = chosen ? shell::k_white : c.screen;
    return c;
}

frame::Response corner_button(int corner, bool chosen, std::string_view tooltip) {
    frame::Response r;
    // The invisible button takes the space and the clicks; the picture is then painted over its
    // rectangle through the draw list.
    r.clicked = ImGui::InvisibleButton("##corner", ImVec2(26, 22));
    r.hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    r.rect = core::Rect::from_edges(min.x, min.y, max.x, max.y);
    const CornerColors c = corner_colors(shell::current().dark, chosen, r.hovered);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (c.background.a > 0) list->AddRectFilled(min, max, shell::to_imgui(c.background), 4);
    const ImVec2 lt(min.x + 5, min.y + 5), rb(max.x - 5, max.y - 5);
    list->AddRect(lt, rb, shell::to_imgui(c.screen), 2, 0, 1.2f);
    // The mark is 6 by 5 and sits 1.5 inside the outline, so the far sides subtract 7.5 and 6.5.
    // For a button at (0, 0) the outline runs from (5, 5) to (21, 17), and corner 3 puts the mark
    // at (13.5, 10.5) to (19.5, 15.5).
    const float x = corner == 0 || corner == 2 ? lt.x + 1.5f : rb.x - 7.5f;
    const float y = corner == 0 || corner == 1 ? lt.y + 1.5f : rb.y - 6.5f;
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + 6, y + 5), shell::to_imgui(c.mark), 1);
    if (r.hovered && !tooltip.empty()) {
        ImGui::BeginTooltip();
        // A string_view need not end in a zero byte, so the end is passed explicitly.
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::EndTooltip();
    }
    frame::note_item(tooltip, min, max, r.hovered, r.clicked);
    return r;
}

void shape_and_size(core::VideoOptions& video, float slider_width) {
    ImGui::SetNextItemWidth(slider_width);
    float percent = video.webcam_size * 100;
    // The size is kept as a fraction, so 30 on the slider is stored as 0.3. Nothing is written
    // until the slider is moved.
    if (ImGui::SliderFloat("##webcam-size", &percent, 8, 50, "%.0f%%", ImGuiSliderFlags_AlwaysClamp))
        video.webcam_size = std::clamp(percent, 8.0f, 50.0f) / 100;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Size");
    frame::note_item("webcam-size");
    ImGui::SameLine();
    // "Circle" and "Rounded" are two faces of one flag, so exactly one is highlighted. The
    // explicit text size keeps each from stretching across the rest of the row.
    if (ImGui::Selectable("Circle", video.webcam_circular, 0, ImGui::CalcTextSize("Circle")))
        video.webcam_circular = true;
    frame::note_item("Circle");
    ImGui::SameLine();
    if (ImGui::Selectable("Rounded", !video.webcam_circular, 0, ImGui::CalcTextSize("Rounded")))
        video.webcam_circular = false;
    frame::note_item("Rounded");
    ImGui::SameLine();
    ImGui::Checkbox("Border", &video.webcam_border);
    frame::note_item("Border");
}

void webcam_options_ui(core::VideoOptions& video, const std::vector<std::string>& cameras) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Camera");
    ImGui::SameLine();
    if (cameras.empty()) {
        ImGui::TextDisabled("No camera found");
        frame::note_item("No camera found");
    } else {
        const std::string shown = camera_name(video.webcam_device, cameras);
        if (ImGui::BeginCombo("##webcam-device", shown.c_str())) {
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                // Two cameras may carry the same name; the index keeps their entries apart.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(cameras[i].c_str(), i == video.webcam_device))
                    video.webcam_device = static_cast<std::uint32_t>(i);
                frame::note_item(cameras[i]);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        frame::note_item("webcam-device");
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Position");
    ImGui::SameLine();
    corner_buttons(video);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Size");
    ImGui::SameLine();
    shape_and_size(video, 110);
}

void webcam_row_ui(core::VideoOptions& video, const std::vector<std::string>& cameras) {
    // Narrows only the horizontal gaps; the matching pop at the end has to be reached on every
    // path.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5, ImGui::GetStyle().ItemSpacing.y));
    if (cameras.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("No camera");
        frame::note_item("No camera");
    } else {
        const std::string name = camera_name(video.webcam_device, cameras);
        // Shortened for the button only; the tooltip shows the full name.
        const std::string shown = first_chars(name, 14);
        if (ImGui::Button(fmt::format("{}##webcam-next", shown).c_str()))
            video.webcam_device = next_camera(video.webcam_device, cameras.size());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", fmt::format("{} (click for the next camera)", name).c_str());
        frame::note_item("webcam-next");
    }
    ImGui::SameLine();
    corner_buttons(video);
    ImGui::SameLine();
    shape_and_size(video, 70);
    ImGui::PopStyleVar();
}

}  // namespace qy::app::capture_ui::webcam_ui
