#pragma once
// The webcam options row: which camera, which corner, round or square, with
// or without a border, and how large. Shared by every window that sets up a
// screen recording.

#include "core/model/presets.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qy::app::capture {

struct Camera {
    std::uint32_t index = 0;  // /dev/video{index}
    std::string name;
};
// The cameras the system lists, by device index; empty when none.
std::vector<Camera> list_cameras();

// Draws the row, editing the webcam fields of `video` in place; the camera
// list is the caller's, read once.
void webcam_row_ui(core::VideoOptions& video, const std::vector<Camera>& cameras);

}  // namespace qy::app::capture
