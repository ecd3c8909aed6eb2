#pragma once
// The webcam picture of a recording: a centred circle or a rounded rectangle
// in one corner of every frame, optionally with a white ring, drawn on top of
// everything else the recorder paints.

#include "capture/screen_frame.hpp"
#include "capture/video/webcam_settings.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>

namespace qy::capture::video {

// Where and how large the picture lands in a frame of the given size, or
// nothing (w == 0) when the frame or the picture is too small to hold one.
struct WebcamPlacement {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    float radius = 0.0f;  // corner radius; half the short side when circular
    float ring = 0.0f;    // white ring width when the border is on
};
WebcamPlacement webcam_placement(std::uint32_t frame_width, std::uint32_t frame_height,
                                 std::uint32_t picture_width, std::uint32_t picture_height,
                                 const WebcamSettings& settings);

// The picture resized to the placement and cut to its shape (alpha), with
// the ring painted when `settings.border`; nothing when `placement.w` is 0
// or the resize fails.
std::optional<core::RgbaImage> webcam_overlay(const core::RgbaImage& picture,
                                              const WebcamPlacement& placement,
                                              const WebcamSettings& settings);

// Draws `picture` (straight alpha) into `frame` as `settings` say; frames
// under 16 pixels on a side and empty pictures are left alone.
void compose_webcam(core::RgbaImage& frame, const core::RgbaImage& picture,
                    const WebcamSettings& settings);
void compose_webcam(const FramePixels& frame, const core::RgbaImage& picture,
                    const WebcamSettings& settings);

}  // namespace qy::capture::video
