#pragma once
// Saving an open video: the cut video as H.264 or H.265, and a time range as
// an animated GIF, each on a detached worker that gets copies of everything
// it needs, reports its outcome exactly once and then wakes the GUI.
// Neither worker touches the original before its new file is complete.

#include "app/video/filmstrip.hpp"
#include "capture/video/edit/ranges.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::app::video_tab {

using qy::capture::video::edit::TimeRange;

// GIF frame rates are limited to this (and at least 1).
inline constexpr std::uint32_t k_gif_max_fps = 50;

// Writes `source` without its cuts to `target`: as H.264 a copy of the file
// (contents and permission bits, through a temporary and a rename) when
// nothing is cut, else the kept ranges encoded again; as H.265 transcoded by
// ffmpeg, from the source or, with cuts, from an H.264 temporary beside the
// target that is always removed. A target that is the source itself (any
// spelling, a link, a hard link) counts as saved when nothing is cut.
Result<void> save_video(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::optional<std::vector<TimeRange>>& kept, bool hevc);

// The H.264 temporary of the `n`-th H.265 save with cuts in this process:
// ".qy-save-{pid}.{n}.{ext}" beside the target, ext being the target's
// extension, or "mp4" when it has none or it is not UTF-8.
std::filesystem::path hevc_temporary(const std::filesystem::path& target, std::uint64_t n);

// [SECTION] The GIF's frames

// The frame rate a GIF is made at: 1 … k_gif_max_fps.
std::uint32_t gif_frame_rate(std::uint32_t fps);

// The GIF's size: `max_width` wide (height in proportion, at least 1) when
// that is not 0 and narrower than the video, else the video's size.
std::pair<std::uint32_t, std::uint32_t> gif_size(std::uint32_t max_width, std::uint32_t width,
                                                 std::uint32_t height);

struct GifFrame {
    std::uint64_t frame = 0;  // display index in the source
    std::uint16_t delay = 0;  // centiseconds
};

// The frames of a GIF of [start, end) seconds at `fps` (already limited):
// ceil(length × fps) of them, each the source frame on screen at its time
// (by `times`, in `timescale` units), with delays rounded from the range's
// start so they add up to its length.
std::vector<GifFrame> plan_gif(double start, double end, std::uint32_t fps,
                               std::span<const std::uint64_t> times, std::uint32_t timescale);

struct GifSettings {
    std::uint32_t max_width = 800;  // 0: no limit
    std::uint32_t fps = 12;
    bool loop_forever = true;
    bool dither = true;
    std::optional<TimeRange> range;  // the whole video when absent
};

// Writes the GIF of `source`; a failure leaves an existing target as it was.
// Errors: those of reading the source and writing the GIF, "empty GIF range".
Result<void> export_gif(const std::filesystem::path& source, const std::filesystem::path& target,
                        const GifSettings& settings);

// [SECTION] Workers

// Told a worker's outcome, on its thread: the target's path, or the failure.
// The GUI it reports to may be gone by then.
using SaveDone = std::function<void(const Result<std::string>&)>;

struct SaveOrder {
    SaveDone done;
    std::filesystem::path source;
    std::filesystem::path target;
    std::optional<std::vector<TimeRange>> kept;
    Wake wake;
    bool hevc = false;
};

struct GifOrder {
    SaveDone done;
    std::filesystem::path source;
    std::filesystem::path target;
    GifSettings settings;
    Wake wake;
};

// Each does its work on the calling thread, reports once to `done` (the
// target path, or the failure) and wakes the GUI.
void run_save_worker(const SaveOrder& order);
void run_gif_worker(const GifOrder& order);

// The same on a detached thread of their own; when none can be started the
// failure is reported at once, so the job still arrives.
void start_save_worker(SaveOrder order);
void start_gif_worker(GifOrder order);

}  // namespace qy::app::video_tab
