#pragma once
// What one screen recording is asked to do, and the frame rate and movie
// timescale derived from it.

#include "capture/types.hpp"
#include "capture/video/recorder/clock.hpp"
#include "capture/video/webcam_settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qy::capture::video::recorder {

struct RecordOptions {
    // The movie to produce; its extension chooses MP4 or QuickTime MOV.
    std::filesystem::path output;
    // The microphone's device name; absent: no microphone.
    std::optional<std::string> microphone_device;
    // The recording ends by itself after this long.
    std::optional<Duration> max_duration;
    // In screen units (logical pixels).
    core::IRect region;
    std::optional<WebcamSettings> webcam;
    std::uint32_t fps = 30;
    bool record_cursor = false;
    bool highlight_clicks = false;
    bool system_audio = false;
    bool reduce_noise = false;
};

inline constexpr std::uint32_t k_max_frame_rate = 60;
// A recording's frames land in the channel to the encoder; the capture
// waits while this many are queued.
inline constexpr std::size_t k_frame_queue = 3;

// Frames per second actually recorded: 1 for 0, at most 60.
constexpr std::uint32_t frame_rate(std::uint32_t fps) {
    if (fps == 0) return 1;
    return fps < k_max_frame_rate ? fps : k_max_frame_rate;
}

// Ticks per second of the video track: 90000 when the rate divides it (so a
// frame is a whole number of 90 kHz ticks), else 1000 per frame.
constexpr std::uint32_t movie_timescale(std::uint32_t rate) {
    if (rate == 0) rate = 1;
    return 90000 % rate == 0 ? 90000 : rate * 1000;
}

}  // namespace qy::capture::video::recorder
