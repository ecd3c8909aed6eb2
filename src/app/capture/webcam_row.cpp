/*
 * Finds the cameras in sysfs and draws a single row of ImGui controls that edit the webcam fields
 * of a VideoOptions. The two halves meet in the device index: list_cameras takes it from the
 * entry's name, and the row matches it against webcam_device and stores it on a choice. The caller
 * keeps the list between frames, so drawing does not touch the file system.
 */
#include "app/capture/webcam_row.hpp"

#include "app/frame/items.hpp"
#include "core/basics/file.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace qy::app::capture {

std::vector<Camera> list_cameras() {
    namespace fs = std::filesystem;
    std::vector<Camera> out;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no entries, and the list
    // comes back empty.
    for (const auto& entry : fs::directory_iterator("/sys/class/video4linux", ec)) {
        const std::string leaf = entry.path().filename().string();
        if (!leaf.starts_with("video")) continue;
        std::uint32_t index = 0;
        const char* digits = leaf.data() + 5;
        // Skips names with no number after "video"; "video10" gives 10.
        if (std::from_chars(digits, leaf.data() + leaf.size(), index).ec != std::errc{}) continue;
        std::string name = core::file::read_text((entry.path() / "name").string(), 256).value_or("");
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        out.push_back({index, name.empty() ? fmt::format("Camera {}", index) : name});
    }
    // Directory order is unspecified; sorting by number puts 2 before 10, which sorting by name
    // would not.
    std::ranges::sort(out, {}, &Camera::index);
    return out;
}

void webcam_row_ui(core::VideoOptions& video, const std::vector<Camera>& cameras) {
    const auto current = std::ranges::find(cameras, video.webcam_device, &Camera::index);
    // A chosen camera that is not listed keeps its index and shows as, say, "Camera 4".
    const std::string shown =
        current != cameras.end() ? current->name : fmt::format("Camera {}", video.webcam_device);
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##camera", shown.c_str())) {
        for (const Camera& c : cameras)
            if (ImGui::Selectable(c.name.c_str(), c.index == video.webcam_device)) video.webcam_device = c.index;
        if (cameras.empty()) ImGui::TextDisabled("No camera found");
        ImGui::EndCombo();
    }
    frame::note_item("Camera");
    ImGui::SameLine();
    static constexpr const char* k_corners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
    int corner = static_cast<int>(video.webcam_corner);
    ImGui::SetNextItemWidth(110);
    if (ImGui::Combo("##corner", &corner, k_corners, 4))
        video.webcam_corner = static_cast<core::WebcamCorner>(std::clamp(corner, 0, 3));
    frame::note_item("Corner");
    ImGui::SameLine();
    ImGui::Checkbox("Circle", &video.webcam_circular);
    frame::note_item("Circle");
    ImGui::SameLine();
    ImGui::Checkbox("Border", &video.webcam_border);
    frame::note_item("Border");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    // Stored as a fraction, shown as a percentage: 0.25 appears as 25. It is written back only on
    // an edit.
    float percent = video.webcam_size * 100;
    if (ImGui::SliderFloat("##size", &percent, 8, 50, "%.0f %%", ImGuiSliderFlags_AlwaysClamp))
        video.webcam_size = percent / 100;
    frame::note_item("Size");
}

}  // namespace qy::app::capture
