#pragma once
// How the webcam picture sits in a recording's frames: the settings a
// recording carries, separate from the started camera feed.

#include "core/model/presets.hpp"

#include <cstdint>

namespace qy::capture::video {

using core::WebcamCorner;

struct WebcamSettings {
    std::uint32_t device = 0;  // index into the camera list
    float size = 0.22f;        // picture width as a fraction of the frame width
    WebcamCorner corner = WebcamCorner::BottomRight;
    bool circular = true;
    bool border = true;
};

}  // namespace qy::capture::video
