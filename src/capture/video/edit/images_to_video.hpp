#pragma once
// A slide-show movie from still images, each shown for its own time: every
// image starts on a key frame, sized onto one frame that fits the encoder.

#include "capture/video/edit/ranges.hpp"
#include "capture/video/h264.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qy::capture::video::edit {

struct ShownImage {
    core::RgbaImage image;
    Duration duration;
};

// How a slide show is timed at a requested frame rate.
struct SlideTiming {
    std::uint32_t fps = 1;        // 1 for 0, at most 60
    std::uint32_t timescale = 1;  // 90,000 when it divides evenly, else fps × 1000
    std::uint32_t frame_duration = 1;
    bool operator==(const SlideTiming&) const = default;
};
SlideTiming slide_timing(std::uint32_t fps);

// How many frames each image gets: image i ends on the frame nearest its
// running end time, and every image gets at least one.
std::vector<std::uint64_t> frames_per_image(std::span<const Duration> durations, std::uint32_t fps);

// The first image's size decides the movie's (see encoded_size); each image
// is then padded or scaled onto it. The container follows the extension.
// Errors: "no images given", and those of the encoder and the writer.
Result<void> images_to_video(std::span<const ShownImage> images, std::uint32_t fps,
                             const std::filesystem::path& output);

// One image as a `width` × `height` frame: padded by edge replication when
// it is at most one pixel smaller each way, else scaled down to fit (never
// up) and centred on opaque black. An image of that very size is borrowed.
Result<FittedFrame> slide_frame(const core::RgbaImage& image, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace qy::capture::video::edit
