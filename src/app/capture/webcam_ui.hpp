#pragma once
// How the webcam picture sits on a screen recording: which camera, which
// corner, how large, round or rounded, with or without a border. Two
// layouts over the same fields of a VideoOptions: three labelled rows for
// the Capture window, one compact row for the recorder's toolbar.

#include "app/frame/response.hpp"
#include "app/shell/theme.hpp"
#include "core/model/presets.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::capture_ui::webcam_ui {

// The camera names of this process, listed on the first call and kept: a
// camera attached later shows in a program started later.
const std::vector<std::string>& cameras();

// Rows "Camera", "Position" and "Size".
void webcam_options_ui(core::VideoOptions& video, const std::vector<std::string>& cameras);
// One row: the camera button that steps through the cameras, the corners,
// size, shape and border.
void webcam_row_ui(core::VideoOptions& video, const std::vector<std::string>& cameras);

// A small screen with a mark in `corner` (0 top left … 3 bottom right).
frame::Response corner_button(int corner, bool chosen, std::string_view tooltip);
// The size slider (percent), "Circle" / "Rounded" and "Border".
void shape_and_size(core::VideoOptions& video, float slider_width);

// [SECTION] What the controls show and do

// The chosen camera's name, or "Camera {n}" when the index lies beyond the list.
std::string camera_name(std::uint32_t device, const std::vector<std::string>& cameras);
// The camera after `device`, back to the first after the last.
std::uint32_t next_camera(std::uint32_t device, std::size_t count);
// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// The colours of a corner button under a theme (alpha 0: no background).
struct CornerColors {
    shell::Color32 background, screen, mark;
};
CornerColors corner_colors(bool dark, bool chosen, bool hovered);

}  // namespace qy::app::capture_ui::webcam_ui
